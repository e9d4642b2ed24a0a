/*
 * Puts finished bytes where they belong and decides what may be replaced on the way. writeBelow
 * writes files under a root folder, making the folders they need; the run remembers which folders
 * it made and which hold a file, so that removeEmptyMadeFolders can clear away the rest.
 * NamedOutput stands for one output: open or openMade finds what is at the path, prepare applies
 * the rules on replacing and readies the bytes, and finish delivers them. writeAllNamed drives
 * several of them, preparing all before finishing any.
 */
#include "output_files.hpp"

#include "command_line.hpp"
#include "host_names.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace m65 {

namespace {

// The folders that this run has found or made below a root, so that each
// is looked at once however many files go into it.
class KnownFolders {
public:
    // The answer can be out of date at once, as another worker may add the folder next.
    // makeFoldersBelow allows for that by accepting a folder that is already there.
    bool has(const std::string& path) {
        const std::lock_guard<std::mutex> held(lock_);
        return folders_.count(path) != 0;
    }
    void add(const std::string& path) {
        const std::lock_guard<std::mutex> held(lock_);
        folders_.insert(path);
    }

private:
    // Workers share the set, so it may only be touched with this held.
    std::mutex lock_;
    std::unordered_set<std::string> folders_;
};

// A path goes in only after it was made or found to be a folder, and is then not looked at again.
KnownFolders knownFolders;

// The folders that this run made, in the order it made them, and those
// that a file written holds (with those above them): never empty.
std::mutex madeLock;
// Parents stand before the folders inside them, which removeEmptyMadeFolders needs in order to go
// the other way.
std::vector<std::string> madeFolders;
// Paths are compared as text with those in madeFolders, so both are built in the same way, root,
// slash and relative part.
std::unordered_set<std::string> filledFolders;

// The folders from the one holding `relative` up to `root` hold a file now.
void filled(const std::string& root, const std::string& relative) {
    const std::lock_guard<std::mutex> held(madeLock);
    // For "a/b/c.txt" this enters a/b and then a, both below the root. It stops at a folder
    // already entered, since those above it went in at the same time. The test for 0 keeps end - 1
    // from wrapping round.
    for (std::size_t end = relative.rfind('/'); end != std::string::npos && end > 0; end = relative.rfind('/', end - 1))
        if (!filledFolders.insert(root + "/" + relative.substr(0, end)).second) break;
}

void made(const std::string& path) {
    const std::lock_guard<std::mutex> held(madeLock);
    madeFolders.push_back(path);
}

// Makes every folder of `relative` below `root` that is missing; gives
// "PATH: why" when one cannot be made, otherwise nothing.
std::string makeFoldersBelow(const std::string& root, const std::string& relative) {
    // A file directly in the root needs no folder made. Otherwise it is enough to ask for the
    // innermost folder: it is known only after all those above it.
    const std::size_t last = relative.rfind('/');
    if (last == std::string::npos || knownFolders.has(root + "/" + relative.substr(0, last))) return {};
    std::string path = root;
    // For "a/b/c.txt" the path grows to root/a and then root/a/b; the loop ends there, as no slash
    // follows the file's name.
    for (std::size_t start = 0, slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        path += "/" + relative.substr(start, slash - start);
        if (knownFolders.has(path)) continue;
        // Made here, or there already (by the user, an earlier run or
        // another worker): then it must be a folder, never a link or a file.
        int error = host::makeFolder(path);
        // Only a folder that this call really made is recorded, so one that was there before is
        // never removed at the end.
        if (error == 0) made(path);
        if (error == EEXIST) error = host::kindOf(path) == host::PathKind::Folder ? 0 : ENOTDIR;
        if (error != 0) return path + ": " + host::errorText(error);
        knownFolders.add(path);
    }
    return {};
}

} // namespace

// Gives an empty problem on success, with the stamp of the file as it now stands. A file that
// exists is left alone unless `replace` is set; if it holds the same bytes already, that is a
// success marked `unchanged`.
WriteResult writeBelow(const std::string& root, const std::string& relative, std::span<const std::uint8_t> bytes,
                       bool replace) {
    if (std::string problem = makeFoldersBelow(root, relative); !problem.empty()) return {problem, false, {}};
    const std::string target = root + "/" + relative;
    WriteResult result;
    const int error = host::writeWholeFile(target, bytes, replace, &result.stamp);
    if (error == EEXIST) {
        // These very bytes are what a run before this one wrote.
        if (holdsExactly(target, bytes) && host::stampOf(target, result.stamp) == 0) {
            result.unchanged = true;
            // A file left as it was fills its folders too, just as one written now does.
            filled(root, relative);
            return result;
        }
        return {target + ": exists already with other bytes (--force replaces it)", false, {}};
    }
    if (error != 0) {
        WriteResult failed{target + ": " + host::errorText(error), false, {}};
        // Lets the caller tell a full disk, which will stop the next files as well, from trouble
        // with this one file.
        failed.noRoom = outOfRoom(error);
        return failed;
    }
    filled(root, relative);
    return result;
}

void removeEmptyMadeFolders() {
    const std::lock_guard<std::mutex> held(madeLock);
    // Goes backwards so that inner folders are removed before those that hold them, which could
    // not be empty until then.
    for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder)
        if (!filledFolders.count(*folder)) host::removeEmptyFolder(*folder);
    madeFolders.clear();
    filledFolders.clear();
}

bool outOfRoom(int error) {
#ifdef EDQUOT
    // A quota used up counts as a full disk. The constant does not exist on every platform, hence
    // the condition around it.
    if (error == EDQUOT) return true;
#endif
    return error == ENOSPC;
}

// Finds out what `path` is and keeps the rules for later; whether a file may be replaced is
// settled in prepare. Gives the reason as text, or an empty string when all is well.
std::string NamedOutput::open(const std::string& path, bool replace, bool splitLinks, bool binary) {
    named_ = path;
    replace_ = replace;
    splitLinks_ = splitLinks;
    binary_ = binary;
    // "-" is standard output, wherever a file is named.
    if (path == "-") {
        // One name, so that the rule on hard links does not apply.
        target_ = {host::OutputTarget::Kind::StandardOutput, path, 1};
        return {};
    }
    const int error = host::outputTargetOf(path, target_);
    if (error == EISDIR) return path + " is a folder";
    // In this case target_.path is where the link points, which the message names beside the link
    // itself.
    if (error == host::LinkToNothing) return path + ": a link to " + target_.path + ", which does not exist";
    if (error != 0) return path + ": " + host::errorText(error);
    return {};
}

// The stricter sister of open: "-" is an ordinary file name here, and whatever is neither missing
// nor a folder is treated as a file to replace, so this output never becomes a stream.
std::string NamedOutput::openMade(const std::string& path, bool replace) {
    named_ = path;
    replace_ = replace;
    splitLinks_ = true;
    binary_ = true;
    target_ = {};
    target_.path = path;
    switch (host::kindOf(path)) {
    case host::PathKind::Missing: target_.kind = host::OutputTarget::Kind::Missing; break;
    case host::PathKind::Folder: return path + " is a folder";
    default: target_.kind = host::OutputTarget::Kind::File; break;
    }
    return {};
}

// Keeps a view of the bytes, not a copy, so they have to stay in place until finish is done. For a
// stream nothing else happens here.
std::string NamedOutput::prepare(std::span<const std::uint8_t> bytes) {
    bytes_ = bytes;
    using Kind = host::OutputTarget::Kind;
    if (target_.kind != Kind::File && target_.kind != Kind::Missing) return {};
    if (target_.kind == Kind::File && !replace_) {
        // With the same bytes there already, the missing permission to replace does not matter;
        // finish then has nothing to do.
        if (leaveIdentical_ && holdsExactly(target_.path, bytes)) {
            unchanged_ = true;
            return {};
        }
        return named_ + ": exists already (--force replaces it)";
    }
    if (target_.kind == Kind::File && target_.names > 1 && !splitLinks_)
        return named_ + ": the file has " + std::to_string(target_.names) +
               " names (hard links): replacing it would leave the others with the old bytes (--force replaces it under "
               "this name alone)";
    // The bytes go into file_ now, but the name is given to it only in finish. Until then a
    // failure of another output can still leave this path as it was.
    if (const int error = host::startWholeFile(target_.path, bytes, target_.kind == Kind::File, file_))
        return named_ + ": " + host::errorText(error);
    return {};
}

bool NamedOutput::finish(std::string& problem) {
    using Kind = host::OutputTarget::Kind;
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    switch (target_.kind) {
    case Kind::StandardOutput:
        // What was printed earlier is flushed first, so that the change to binary affects these
        // bytes and not those before them.
        if (binary_) {
            flushStdout();
            host::binaryStandardOutput();
        }
        print(text);
        if (flushStdout().error != 0) {
            problem.clear(); // the run's end says it
            return false;
        }
        return true;
    case Kind::StandardError:
        // Sends waiting standard output on its way first, which keeps the order right where both
        // go to the same place.
        std::fflush(stdout);
        if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0) {
            // errno may be 0 after a failed write, and then a general input/output error is
            // reported.
            problem = named_ + ": " + host::errorText(errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    case Kind::Stream:
        if (const int error = host::writeIntoStream(target_.path, bytes_)) {
            problem = named_ + ": " + host::errorText(error);
            return false;
        }
        return true;
    case Kind::File:
    case Kind::Missing:
        break;
    }
    // prepare started no file in this case, so there is none to name.
    if (unchanged_) return true;
    // Where the name was free, nothing may be replaced: EEXIST then means that it was taken
    // between prepare and now.
    const int error = host::nameWholeFile(file_, target_.kind == Kind::File);
    if (error != 0) {
        problem = named_ + ": " + (error == EEXIST ? std::string("exists already (--force replaces it)") : host::errorText(error));
        return false;
    }
    if (target_.kind == Kind::File && target_.names > 1) note(named_ + ": " + splitText(target_.names, "bytes"));
    return true;
}

// bytes[i] belongs to outputs[i], so there must be at least as many of the first as of the second.
bool writeAllNamed(std::span<NamedOutput* const> outputs, std::span<const std::span<const std::uint8_t>> bytes,
                   std::string& problem) {
    // Everything that can be refused is refused here, before the first output is delivered.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (problem = outputs[i]->prepare(bytes[i]); !problem.empty()) return false;
    // Streams go first because they can fail halfway: if one does, no file has yet been given its
    // name. A file that fails later does not undo those named before it.
    for (NamedOutput* output : outputs)
        if (output->stream() && !output->finish(problem)) return false;
    for (NamedOutput* output : outputs)
        if (!output->stream() && !output->finish(problem)) return false;
    return true;
}

bool writeNamed(const std::string& path, std::span<const std::uint8_t> bytes, bool force, bool binary,
                std::string& problem) {
    NamedOutput output;
    if (problem = output.open(path, force, force, binary); !problem.empty()) return false;
    // Has to be set before writeAllNamed, as prepare is what looks at it.
    output.leaveIdentical();
    NamedOutput* const outputs[] = {&output};
    const std::span<const std::uint8_t> all[] = {bytes};
    return writeAllNamed(outputs, all, problem);
}

// Differs from writeNamed in using openMade, which takes the path literally and needs no choice of
// binary.
bool writeMade(const std::string& path, std::span<const std::uint8_t> bytes, bool force, std::string& problem) {
    NamedOutput output;
    if (problem = output.openMade(path, force); !problem.empty()) return false;
    output.leaveIdentical();
    NamedOutput* const outputs[] = {&output};
    const std::span<const std::uint8_t> all[] = {bytes};
    return writeAllNamed(outputs, all, problem);
}

// With 2 names it says "its other name keeps", with 3 "its 2 other names keep".
std::string splitText(unsigned names, const char* what) {
    return std::string("replaced under this name alone: ") +
           (names == 2 ? std::string("its other name keeps") : "its " + std::to_string(names - 1) + " other names keep") +
           " the old " + what;
}

std::string imageToChange(const std::string& named, bool force, std::string& path, unsigned& names) {
    host::OutputTarget target;
    // Set before anything can fail, so that even after an error the caller has a path to hold and
    // gets the message from there.
    path = named;
    names = 1;
    const int error = host::outputTargetOf(named, target);
    if (error == host::LinkToNothing) return named + ": a link to " + target.path + ", which does not exist";
    if (error != 0 || target.kind != host::OutputTarget::Kind::File) return {}; // as holding it says
    path = target.path;
    names = target.names;
    if (target.names > 1 && !force)
        return named + ": the image has " + std::to_string(target.names) +
               " names (hard links): changing it would leave the others with the old disk (--force changes it under "
               "this name alone)";
    return {};
}

// Accepts both kinds of slash. A path that ends in one gives an empty string.
std::string lastPart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string partialWritten(const disk::FileContent& content, const std::string& written) {
    return content.error + "; the " + disk::counted(content.partial.size(), "byte", "bytes") + " before it written as " +
           written;
}

// Empty unless the file is broken and at least one byte of it could be read, so the option is only
// offered where it would give something.
std::string partialHint(const disk::FileContent& content, const std::string& does, const std::string& as) {
    if (!content.broken || content.partial.empty()) return {};
    return " (--partial " + does + " its " + disk::counted(content.partial.size(), "readable byte", "readable bytes") +
           (as.empty() ? "" : " as " + as) + ")";
}

bool endsWithIgnoringCase(const std::string& name, std::string_view suffix) {
    // The length is compared first, since for a shorter name the subtraction would wrap round.
    return name.size() >= suffix.size() && disk::sameNameIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

bool holdsExactly(const std::string& path, std::span<const std::uint8_t> bytes) {
    disk::Bytes there;
    std::uint64_t size = 0;
    // Only a regular file is opened. Reading one byte beyond the expected length is enough to
    // notice a longer file without reading all of it.
    return host::kindOf(path) == host::PathKind::File && host::readFile(path, bytes.size() + 1, there, size) == 0 &&
           size == bytes.size() && std::equal(there.begin(), there.end(), bytes.begin(), bytes.end());
}

bool makeRoot(const std::string& root) {
    // The folders leading to DIR are the user's; only missing ones are made.
    std::string path;
    // For "out/text" it looks at "out" and then at "out/text". A leading slash gives an empty path
    // first, which is skipped.
    for (std::size_t start = 0, slash;; start = slash + 1) {
        slash = root.find('/', start);
        path = root.substr(0, slash);
        if (!path.empty() && host::kindOf(path) == host::PathKind::Missing) {
            const int error = host::makeFolder(path);
            if (error == 0) made(path);
            // EEXIST is no failure: someone else made the folder in the meantime. Whether it
            // really is a folder is decided by the check after the loop.
            if (error != 0 && error != EEXIST) {
                report(path + ": " + host::errorText(error));
                return false;
            }
        }
        if (slash == std::string::npos) break;
    }
    // DIR is where every file goes: a file or a device there is said once.
    if (host::kindOf(root, true) != host::PathKind::Folder) {
        report(root + ": " + host::errorText(ENOTDIR));
        return false;
    }
    return true;
}

} // namespace m65
