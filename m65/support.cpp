/*
 * Carries what the commands share between the command line and the disk library: output to stdout
 * and stderr, option parsing, reading images out of gzip and zip wrappings, telling kinds of file
 * apart, finding entries by name and writing files to the host. A disk goes from readNamed, which
 * unwraps the bytes, through openDisk, which builds the image and then the file system on it, to
 * loadDisk, which reports a failure. Failures travel upwards as text, in `why` or a `problem`
 * string. The first stdout error, the quiet flag and the known folders are kept for the whole
 * process; of these only the folders have a lock.
 */
#include "support.hpp"
#include "basic_program.hpp"

#include "containers.hpp"
#include "describe.hpp"
#include "host.hpp"
#include "host_names.hpp"
#include "listing.hpp"
#include "m65.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <mutex>
#include <unordered_set>

namespace m65 {

namespace {

// The folders that this run has found or made below a root, so that each
// is looked at once however many files go into it.
class KnownFolders {
public:
    // The answer can be out of date at once: two workers may both hear false for one folder and
    // both go on to make it. makeFoldersBelow allows for that by accepting EEXIST.
    bool has(const std::string& path) {
        const std::lock_guard<std::mutex> held(lock_);
        return folders_.count(path) != 0;
    }
    void add(const std::string& path) {
        const std::lock_guard<std::mutex> held(lock_);
        folders_.insert(path);
    }

private:
    std::mutex lock_;
    std::unordered_set<std::string> folders_;
};

// One set serves every root, as the keys are whole paths that begin with the root.
KnownFolders knownFolders;

// Makes every folder of `relative` below `root` that is missing; gives
// "PATH: why" when one cannot be made, otherwise nothing.
std::string makeFoldersBelow(const std::string& root, const std::string& relative) {
    // Only what stands before the last slash is a folder; the rest is the file's name. For
    // "a/b/c.txt" the quick test asks for root/a/b, and a name without a slash needs no folder at
    // all.
    const std::size_t last = relative.rfind('/');
    if (last == std::string::npos || knownFolders.has(root + "/" + relative.substr(0, last))) return {};
    std::string path = root;
    // With root "out" and "a/b/c.txt", the slashes at 1 and 3 give "out/a" and then "out/a/b"; the
    // search from 4 finds no more and "c.txt" is left alone. Parents come first, as a folder can
    // be made only in one that exists.
    for (std::size_t start = 0, slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        path += "/" + relative.substr(start, slash - start);
        if (knownFolders.has(path)) continue;
        // Made here, or there already (by the user, an earlier run or
        // another worker): then it must be a folder, never a link or a file.
        int error = host::makeFolder(path);
        if (error == EEXIST) error = host::kindOf(path) == host::PathKind::Folder ? 0 : ENOTDIR;
        if (error != 0) return path + ": " + host::errorText(error);
        // Remembered only once it is known to be a folder, so one that failed is tried again, and
        // reported again, for the next file.
        knownFolders.add(path);
    }
    return {};
}

} // namespace

namespace {
// The first failed write's error, and whether it meant a closed pipe
// (which the system says only at once, on Windows).
int stdoutError = 0;
bool stdoutPipeClosed = false;

// Must run straight after the failed call, before anything else changes errno. Where errno is 0,
// EIO stands in, because 0 in stdoutError means that nothing has failed yet. Later failures are
// dropped, as they tend to follow from the first.
void failedNow() {
    if (stdoutError != 0) return;
    stdoutError = errno != 0 ? errno : EIO;
    stdoutPipeClosed = host::closedPipe(stdoutError);
}
} // namespace

void print(std::string_view text) {
    // Success here may only mean that the text reached the stream's buffer; flushStdout finds what
    // fails later. The stream's error flag stays set, so it also shows a failure from an earlier
    // call.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) failedNow();
}

// For a caller that has the error and the answer about the pipe in hand already. As in failedNow,
// the first error recorded stays.
void noteStdoutError(int error, bool closedPipe) {
    if (stdoutError != 0) return;
    stdoutError = error;
    stdoutPipeClosed = closedPipe;
}

// Gives the first error of the whole run, not just that of this flush, so one call at the end is
// enough to learn whether all output got out.
StdoutState flushStdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failedNow();
    return {stdoutError, stdoutPipeClosed};
}

// Stdout is flushed first so that, where both streams go to one terminal, the message comes after
// the output printed before it. The line is built whole and handed over in one call, which keeps
// its pieces together.
void report(std::string_view text) {
    std::string line = "m65: ";
    line += text;
    line += '\n';
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {
// Set while OptionParser::next reads the options, so a note given before that is still shown.
// Errors go through report and are never silenced.
bool quietRun = false;
} // namespace

bool quiet() { return quietRun; }

void note(std::string_view text) {
    if (!quietRun) report(text);
}

// For command "dir" and text "T" this prints "m65: dir: T" and then "Try 'm65 dir --help' for more
// information."; without a command both leave the name out. The status is returned so that a
// caller can end with it directly.
int usageError(std::string_view command, std::string_view text) {
    std::string hint = "Try 'm65";
    if (!command.empty()) hint += " " + std::string(command);
    hint += " --help' for more information.\n";
    report(command.empty() ? std::string(text) : std::string(command) + ": " + std::string(text));
    std::fwrite(hint.data(), 1, hint.size(), stderr);
    return UsageError;
}

// The leading ':' makes getopt_long return ':' for a missing value and '?' for an unknown option,
// which next needs to word the two differently. The 'q' gives every command --quiet's short form.
OptionParser::OptionParser(int argc, char** argv, const char* shortOptions, const option* longOptions)
    : argc_(argc), argv_(argv), shortOptions_(std::string(":q") + shortOptions) {
    // The caller's table ends at the entry without a name. That entry is not copied, since "quiet"
    // has to come before the end mark that is added afterwards.
    for (const option* o = longOptions; o->name != nullptr; ++o)
        longOptions_.push_back(*o);
    longOptions_.push_back({"quiet", no_argument, nullptr, 'q'});
    longOptions_.push_back({nullptr, 0, nullptr, 0});
    // The command's name stands where a program's would; parsing starts anew.
    optind = 0;
    // The library must stay silent because next words the message itself. Both variables belong to
    // the whole process, so one parser has to be done before another is made.
    opterr = 0;
}

// Gives the next option's value, or -1 after the last. The quiet option is used up here and never
// reaches the caller. Any mistake has been reported by the time '?' is returned, a missing value
// included, so the caller need only stop.
int OptionParser::next() {
    int c;
    while ((c = getopt_long(argc_, argv_, shortOptions_.c_str(), longOptions_.data(), nullptr)) == 'q')
        quietRun = true;
    if (c != '?' && c != ':') return c;
    // The C libraries differ in what they report and how; the message is
    // made here from the option as written.
    const std::string seen = optind > 0 && optind - 1 < argc_ ? argv_[optind - 1] : "";
    std::string text;
    if (seen.starts_with("--")) {
        const std::size_t equals = seen.find('=');
        // For "--out=x" the '=' is at 5, so three characters from 2 on give "out"; without '=' the
        // rest of the argument is the name.
        const std::string name = seen.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const option* known = nullptr;
        // getopt_long also takes a shortened name that fits one option, so the table is searched
        // in the same way. A name that begins several options counts more than one match and is
        // reported as unknown.
        int matches = 0;
        for (const option* o = longOptions_.data(); o->name != nullptr; ++o)
            if (std::string_view(o->name).starts_with(name) && !name.empty()) {
                known = o, ++matches;
                if (name == o->name) {
                    // A full name wins over longer ones that begin with it: "out" means "out" even
                    // if "output" is in the table too.
                    matches = 1;
                    break;
                }
            }
        const std::string shown = "--" + name;
        // `known` may be used only after this test, as it is null without a match. A known option
        // can fail in two ways: it was given a value it does not take, or it lacks one it needs.
        if (matches != 1) text = "unknown option '" + shown + "'";
        else if (equals != std::string::npos && known->has_arg == no_argument)
            text = "option '" + shown + "' takes no value";
        else text = "option '" + shown + "' needs a value";
    } else {
        // Short options can be run together in one argument, so the letter comes from optopt and
        // not from the argument's text.
        const std::string shown = std::string("-") + static_cast<char>(optopt);
        text = c == ':' ? "option '" + shown + "' needs a value" : "unknown option '" + shown + "'";
    }
    usageError(argv_[0], text);
    return '?';
}

namespace {

bool sameName(const std::string& a, const std::string& b) { return disk::sameNameIgnoringCase(a, b); }

// The bytes of a gzip file or a zip member looked into, as far as they
// are one of these.
bool unwrapGzip(disk::ImageBuffer& bytes, std::uint64_t& size, std::string& why) {
    auto inner = disk::gunzip(bytes.bytes);
    if (auto* problem = std::get_if<std::string>(&inner)) {
        why = *problem;
        return false;
    }
    // Taken before the next line moves the bytes away. When unpacking fails, `bytes` and `size`
    // keep what they had.
    size = std::get<disk::Bytes>(inner).size();
    bytes = disk::ImageBuffer::of(std::move(std::get<disk::Bytes>(inner)));
    return true;
}

// Looks through gzip within gzip by calling itself on the unpacked bytes. Gzip data that cannot be
// unpacked counts as no image, not as an error.
bool isImage(const disk::Bytes& bytes) {
    if (disk::looksLikeGzip(bytes)) {
        auto inner = disk::gunzip(bytes);
        return std::holds_alternative<disk::Bytes>(inner) && isImage(std::get<disk::Bytes>(inner));
    }
    return disk::looksLikeImage(bytes, bytes.size());
}

} // namespace

// Messages list names with blanks between them, so one that holds a blank or a tab is quoted to be
// read as one name.
std::string quotedName(const std::string& name) {
    return name.find_first_of(" \t") == std::string::npos ? name : "'" + name + "'";
}

// Gives paths of the form ARCHIVE/MEMBER, which readNamed can open one by one. The list is empty
// for anything else: no file, no zip archive, one that cannot be read, or one with fewer than two
// images.
std::vector<std::string> imagesOfArchive(const std::string& path) {
    disk::ImageBuffer bytes;
    std::uint64_t size = 0;
    // Only a zip archive is read whole.
    const auto zipOnly = [](std::span<const std::uint8_t> head, std::uint64_t) { return disk::looksLikeZip(head); };
    if (host::kindOf(path, true) != host::PathKind::File ||
        host::readImage(path, disk::LargestImage, bytes, size, zipOnly) != 0 || !disk::looksLikeZip(bytes.bytes))
        return {};
    auto opened = disk::ZipArchive::open(bytes.bytes);
    if (!std::holds_alternative<disk::ZipArchive>(opened)) return {};
    const disk::ZipArchive& zip = std::get<disk::ZipArchive>(opened);
    std::vector<std::string> images;
    for (std::size_t i = 0; i < zip.members().size(); ++i) {
        const disk::ZipMember& member = zip.members()[i];
        if (member.folder || member.appleDouble) continue;
        auto read = zip.read(i);
        // A member that cannot be read is passed over, so one damaged member does not hide the
        // others.
        if (auto* inner = std::get_if<disk::Bytes>(&read); inner && isImage(*inner))
            images.push_back(path + "/" + member.name);
    }
    // A single image needs no member name, since readNamed picks it when given the archive's own
    // path.
    if (images.size() < 2) images.clear();
    return images;
}

// On success `bytes` holds the unwrapped content and `size` its length. On failure `why` says what
// went wrong, and `readFailed` tells a path that could not be read from content that could not be
// used. `bytes` may then be left partly unwrapped.
bool readNamed(const std::string& path, disk::ImageBuffer& bytes, std::uint64_t& size, std::string& why,
               bool& readFailed) {
    readFailed = false;
    // ARCHIVE/MEMBER: the longest part of the path that is a file.
    std::string file = path, member;
    // Looked into only when the whole path is missing, so a real file of that name goes first. In
    // "set.zip/games/a.atr" the first part that is a file is "set.zip", leaving "games/a.atr" as
    // the member. Nothing can lie below a file, so the first such part is also the longest.
    if (host::kindOf(path, true) == host::PathKind::Missing)
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (host::kindOf(path.substr(0, slash), true) == host::PathKind::File) {
                file = path.substr(0, slash);
                member = path.substr(slash + 1);
                break;
            }
    if (int error = host::readImage(file, disk::LargestImage, bytes, size)) {
        why = host::errorText(error);
        readFailed = true;
        return false;
    }
    // Each turn takes off one layer, at most four in all, which bounds the work on nested
    // archives. A zip member that is itself gzipped takes two turns, and the third finds neither
    // wrapping and stops.
    for (int depth = 0; depth < 4; ++depth) {
        if (disk::looksLikeGzip(bytes.bytes)) {
            if (!unwrapGzip(bytes, size, why)) return false;
            continue;
        }
        if (!disk::looksLikeZip(bytes.bytes)) break;
        auto opened = disk::ZipArchive::open(bytes.bytes);
        if (auto* problem = std::get_if<std::string>(&opened)) {
            why = *problem;
            return false;
        }
        const disk::ZipArchive& zip = std::get<disk::ZipArchive>(opened);
        const auto& members = zip.members();
        std::optional<std::size_t> chosen;
        std::optional<disk::Bytes> image; // the one image found, read already
        if (!member.empty()) {
            // By its path in the archive, letter case aside where that is
            // unique, or by its name alone where only one member has it.
            for (int pass = 0; pass < 3 && !chosen; ++pass) {
                // Pass 0 wants the exact path, pass 1 the path with letter case aside, pass 2 the
                // name alone with case aside. Each starts with an empty list, so a looser match
                // counts only where the stricter ones settled nothing.
                std::vector<std::size_t> matches;
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members[i].folder || members[i].appleDouble) continue;
                    const std::string& name = members[i].name;
                    // "games/a.atr" has its last slash at 5, so the base is "a.atr"; without a
                    // slash the whole name is the base.
                    const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
                    if (pass == 0 ? name == member : pass == 1 ? sameName(name, member) : sameName(base, member))
                        matches.push_back(i);
                }
                if (matches.size() == 1) chosen = matches.front();
                // Several exact matches in pass 0 mean that one path occurs more than once in the
                // archive. Pass 1 finds those same members again and reports them.
                if (matches.size() > 1 && pass > 0) {
                    why = quotedName(member) + ": " + std::to_string(matches.size()) +
                          " members of the zip archive have that name; name one by its path:";
                    for (std::size_t i : matches)
                        why += " " + quotedName(members[i].name);
                    return false;
                }
            }
            if (!chosen) {
                why = quotedName(member) + ": no such member of the zip archive";
                return false;
            }
            // The name is used up: a further archive inside this member is searched for its single
            // image, and the check after the loop sees that the member was found.
            member.clear();
        } else {
            std::vector<std::size_t> images;
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].folder || members[i].appleDouble) continue;
                auto read = zip.read(i);
                if (auto* inner = std::get_if<disk::Bytes>(&read); inner && isImage(*inner)) {
                    // The first image is kept so that it need not be unpacked a second time if it
                    // proves to be the only one.
                    if (images.empty()) image = std::move(*inner);
                    images.push_back(i);
                }
            }
            if (images.empty()) {
                why = "a zip archive that holds no disk image (name a member of it as " + path + "/NAME)";
                return false;
            }
            if (images.size() > 1) {
                why = "a zip archive of " + std::to_string(images.size()) + " disk images; name one of them as " + path +
                      "/NAME:";
                for (std::size_t i : images)
                    why += " " + quotedName(members[i].name);
                return false;
            }
            size = image->size();
            bytes = disk::ImageBuffer::of(std::move(*image));
            continue;
        }
        auto read = zip.read(*chosen);
        if (auto* problem = std::get_if<std::string>(&read)) {
            why = *problem;
            return false;
        }
        size = std::get<disk::Bytes>(read).size();
        bytes = disk::ImageBuffer::of(std::move(std::get<disk::Bytes>(read)));
    }
    // A member was named, but no zip archive turned up to hold it, so the path leads below an
    // ordinary file. It is reported with the system's own words for that and counted as a failed
    // read.
    if (!member.empty()) {
        why = host::errorText(ENOTDIR);
        readFailed = true;
        return false;
    }
    return true;
}

std::unique_ptr<LoadedDisk> openDisk(const std::string& path, std::string& why, bool& readFailed) {
    disk::ImageBuffer bytes;
    std::uint64_t size = 0;
    if (!readNamed(path, bytes, size, why, readFailed)) return nullptr;
    return openDisk(std::move(bytes), size, why);
}

std::unique_ptr<LoadedDisk> openDisk(disk::ImageBuffer bytes, std::uint64_t size, std::string& why) {
    auto image = disk::openDiskImage(std::move(bytes), size);
    if (auto* error = std::get_if<disk::ImageError>(&image)) {
        why = error->message;
        return nullptr;
    }
    // The image is put in its lasting place on the heap before the file system is opened on it.
    // Its address then stays the same when the pointer is handed on, so any reference the file
    // system keeps to it holds.
    auto loaded = std::make_unique<LoadedDisk>(LoadedDisk{std::move(std::get<disk::DiskImage>(image)), nullptr});
    auto fileSystem = disk::openFileSystem(loaded->image);
    if (auto* error = std::get_if<disk::FileSystemError>(&fileSystem)) {
        why = error->message;
        return nullptr;
    }
    loaded->fileSystem = std::move(std::get<std::unique_ptr<disk::FileSystem>>(fileSystem));
    return loaded;
}

// Gives null after reporting the reason, so a caller must not report it again.
std::unique_ptr<LoadedDisk> loadDisk(const std::string& path) {
    std::string why;
    bool readFailed;
    auto loaded = openDisk(path, why, readFailed);
    if (!loaded) report(path + ": " + why);
    return loaded;
}

// The first test that fits decides, so the order matters. Two 0xFF bytes at the front are enough
// for an executable; then come the source check, saved BASIC and text, and what fits none is data.
FileKind kindOf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFF) return FileKind::Executable;
    switch (checkSource(bytes, bytes.size()).kind) {
    case SourceCheck::Source: return FileKind::Mac65;
    case SourceCheck::WrongLength: return FileKind::Mac65BadLength;
    case SourceCheck::NotTokenized: break;
    }
    if (basic::isBasicProgram(bytes)) return FileKind::Basic;
    return isAtariText(bytes) ? FileKind::AtariText : FileKind::Data;
}

// The forms run from longest to shortest, so a table can take the first that fits its width.
// "executable, x, y, cut short" is followed by "executable, x, cut short" and "executable, cut
// short".
std::vector<std::string> describeKindShorter(std::span<const std::uint8_t> bytes, FileKind kind) {
    // An executable is "executable, ..." in every row of dir's table, so
    // that the rows of one kind read alike however wide their names are.
    const std::string described = describeKind(bytes, kind);
    // Drops the first six characters, which counts on executableKind beginning its text with
    // "Atari ".
    const std::string full = kind == FileKind::Executable ? described.substr(std::string_view("Atari ").size()) : described;
    std::vector<std::string> forms{full};
    // A program's lines are said in every row alike.
    if (kind == FileKind::Basic) return forms;
    // Each shorter form leaves out the part after the last comma, but a
    // program's being cut short, which is said to the end.
    std::string form = full;
    const std::string cut = ", cut short";
    const bool cutShort = form.ends_with(cut);
    // The ending is taken off first; otherwise the loop would remove it as the last part. Each
    // shorter form gets it back.
    if (cutShort) form.resize(form.size() - cut.size());
    for (std::size_t comma; (comma = form.rfind(", ")) != std::string::npos;) {
        form.resize(comma);
        forms.push_back(form + (cutShort ? cut : ""));
    }
    return forms;
}

// `kind` must be what kindOf gave for these same bytes: the executable or program read again here
// is used without asking whether the reading worked.
std::string describeKind(std::span<const std::uint8_t> bytes, FileKind kind) {
    if (kind == FileKind::Executable) return executableKind(*readExecutable(bytes));
    if (kind == FileKind::Basic) {
        return "Atari BASIC program, " +
               disk::counted(basic::lineSpan(*basic::SavedProgram::read(bytes)).lines, "line", "lines");
    }
    if (kind != FileKind::AtariText) return std::string(kindText(kind));
    const std::size_t lines = atariTextLines(bytes);
    return "Atari text, " + std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

std::string_view kindId(FileKind kind) {
    switch (kind) {
    case FileKind::Mac65: return "mac65";
    case FileKind::Mac65BadLength: return "mac65-bad-length";
    case FileKind::Executable: return "executable";
    case FileKind::Basic: return "basic";
    case FileKind::AtariText: return "atari-text";
    case FileKind::Data: break;
    }
    return "data";
}

std::string_view kindText(FileKind kind) {
    switch (kind) {
    case FileKind::Mac65: return "MAC/65 source";
    case FileKind::Mac65BadLength: return "MAC/65 source, wrong length field";
    case FileKind::Executable: return "Atari executable";
    case FileKind::Basic: return "Atari BASIC program";
    case FileKind::AtariText: return "Atari text";
    case FileKind::Data: break;
    }
    return "data";
}

// `hostPaths` must run parallel to `entries`, as one index serves both. The result holds either
// the indexes found or a `problem` to show. More than one index can come back where several
// entries match in the same pass.
FoundEntries findEntries(const std::vector<disk::FileEntry>& entries, const std::vector<std::string>& hostPaths,
                         const std::string& name, bool deleted) {
    FoundEntries found;
    std::vector<std::size_t> deletedByName;
    // A name as extract writes it; only where it is none of those is it
    // taken as the name that dir shows.
    for (int pass = 0; pass < 2 && found.indexes.empty(); ++pass) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const disk::FileEntry& entry = entries[i];
            const bool inUse = entry.state == disk::EntryState::InUse;
            if (entry.folder || entry.title) continue;
            // Noted even when deleted files are not wanted, so that the message can point to
            // --deleted.
            if (pass == 1 && !inUse && disk::sameNameIgnoringCase(name, disk::displayPath(entries, i)))
                deletedByName.push_back(i);
            if (!inUse && !deleted) continue;
            // A deleted entry can match here only by its host path. Matches by the shown name are
            // judged after the loop, because several deleted files may share one.
            const bool match = pass == 0 ? disk::sameNameIgnoringCase(name, hostPaths[i])
                                         : inUse && disk::sameNameIgnoringCase(name, disk::displayPath(entries, i));
            if (match) found.indexes.push_back(i);
        }
    }
    if (!found.indexes.empty()) return found;
    if (deletedByName.empty()) {
        found.problem = name + ": no such file on the disk";
    } else if (!deleted) {
        found.problem = name + ": no such file on the disk (a deleted one has that name: --deleted reads it)";
    } else if (deletedByName.size() == 1) {
        found.indexes = deletedByName;
    } else {
        // The host paths are listed because pass 0 accepts exactly these, so the user can copy one
        // to name a single file.
        found.problem = name + ": " + std::to_string(deletedByName.size()) + " deleted files have that name:";
        for (std::size_t i : deletedByName)
            found.problem += " " + hostPaths[i];
        found.problem += "; name one of them";
    }
    return found;
}

WriteResult writeBelow(const std::string& root, const std::string& relative, std::span<const std::uint8_t> bytes,
                       bool replace) {
    if (std::string problem = makeFoldersBelow(root, relative); !problem.empty()) return {problem, false, {}};
    const std::string target = root + "/" + relative;
    WriteResult result;
    // The write itself tells whether the file exists. A look beforehand could be overtaken by
    // another worker between the look and the write.
    const int error = host::writeWholeFile(target, bytes, replace, &result.stamp);
    if (error == EEXIST) {
        // These very bytes are what a run before this one wrote.
        if (holdsExactly(target, bytes) && host::stampOf(target, result.stamp) == 0) {
            result.unchanged = true;
            return result;
        }
        return {target + ": exists already with other bytes (--force replaces it)", false, {}};
    }
    if (error != 0) return {target + ": " + host::errorText(error), false, {}};
    return result;
}

// "a/b\c.txt" gives "c.txt", as either kind of slash counts on every platform. A path that ends in
// a slash gives an empty name.
std::string lastPart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string partialWritten(const disk::FileContent& content, const std::string& written) {
    return content.error + "; the " + disk::counted(content.partial.size(), "byte", "bytes") + " before it written as " +
           written;
}

// The length is tested first: for "a" and ".txt", 1 - 4 would wrap round to a huge position and
// substr would throw.
bool endsWithIgnoringCase(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() && disk::sameNameIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

bool holdsExactly(const std::string& path, std::span<const std::uint8_t> bytes) {
    disk::Bytes there;
    std::uint64_t size = 0;
    // The kind is asked first, so a link is turned down unread. The limit is one byte more than
    // needed: for 10 bytes at most 11 are asked for, enough to tell a longer file without reading
    // all of it.
    return host::kindOf(path) == host::PathKind::File && host::readFile(path, bytes.size() + 1, there, size) == 0 &&
           size == bytes.size() && std::equal(there.begin(), there.end(), bytes.begin(), bytes.end());
}

bool makeRoot(const std::string& root) {
    // The folders leading to DIR are the user's; only missing ones are made.
    std::string path;
    // For "a/b/c" this looks at "a", "a/b" and "a/b/c" in turn. A leading slash gives an empty
    // first part, which is skipped.
    for (std::size_t start = 0, slash;; start = slash + 1) {
        slash = root.find('/', start);
        path = root.substr(0, slash);
        if (!path.empty() && host::kindOf(path) == host::PathKind::Missing) {
            const int error = host::makeFolder(path);
            // EEXIST means that someone else made it after the look above, which is as good as
            // making it here.
            if (error != 0 && error != EEXIST) {
                report(path + ": " + host::errorText(error));
                return false;
            }
        }
        if (slash == std::string::npos) return true;
    }
}

} // namespace m65
