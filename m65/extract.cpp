// m65 extract: the files of a disk image, byte for byte, into a folder.

#include "host_names.hpp"
#include "m65.hpp"
#include "command_line.hpp"
#include "describe.hpp"
#include "host.hpp"
#include "loading.hpp"
#include "output_files.hpp"

#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* ExtractHelp = R"(Usage: m65 extract IMAGE [NAME]... [OPTION]...
Copy the files of an Atari disk image (ATR, XFD, DCM or ATX, also in a gzip
file or a zip archive; Atari DOS 1 to XE, MyDOS, LiteDOS, SpartaDOS) into a
folder, each byte for byte as the disk holds it; with NAMEs, only those
files (letter case does not matter). A NAME may be a pattern as DOS takes
it (*.*, *.BAS, DEMO?.M65, SUB/*; without a dot, any extension), and D: or
Dn: before it is DOS's device.

  -C, --directory=DIR  write into DIR, made when missing (default: the
                       current folder)
  -O, --to-stdout      write the files' bytes to standard output instead,
                       one after another, and nothing else there
      --text           write Atari text as a text of this system: 0x9B
                       becomes LF (CR LF on Windows), 0x7F a TAB; a file
                       that is no Atari text is refused unless --force
      --deleted        also recover every deleted file whose data is still
                       whole, as DIR/deleted/NN-NAME.EXT (NN its slot); a
                       NAME may then be a deleted file's, as dir shows it
      --partial        of a file whose chain breaks (a link to a sector that the
                       image lacks or that is blank, or past the disk's end),
                       write the bytes of the sectors before the break, which
                       the chain proves, as NAME.EXT.partial
      --force          replace files that exist already
  -v, --verbose        say each file written, and each deleted file left
                       out because it was overwritten
  -q, --quiet          say only errors on standard error
  -h, --help           display this help and exit

File names are made safe: NAME.EXT without padding, every character but
A-Z a-z 0-9 _ @ - written as _, a name that Windows reserves (CON, NUL, ...)
with a _ after it, and a name that an earlier file of the disk has already
(letter case aside) with ~NN after it. Nothing is written outside DIR: a
link inside it is never followed, and --force replaces the link itself. An
existing file is kept unless --force; one that holds the very same bytes
already is left as it is. Where DIR's file system runs out of room, extract
stops there and says so once; folders it made that hold nothing are removed.

Exit status: 0 when every file asked for was written, 1 when the image or a
file failed (the others are still written; a .partial file is no file
written whole), 2 for a usage error.
)";

// A full file system ends the run: every later write would fail the same way.
int noRoom(const std::string& root, const WriteResult& result, unsigned written) {
    const std::size_t colon = result.problem.rfind(": ");
    report(root + ": " + result.problem.substr(colon + 2) + ": " + disk::counted(written, "file", "files") +
           " written, the rest not");
    removeEmptyMadeFolders();
    return Failure;
}

} // namespace

int runExtract(int argc, char** argv) {
    enum { Deleted = 256, Force, Partial, Text };
    static const option options[] = {{"directory", required_argument, nullptr, 'C'},
                                     {"to-stdout", no_argument, nullptr, 'O'},
                                     {"text", no_argument, nullptr, Text},
                                     {"deleted", no_argument, nullptr, Deleted},
                                     {"partial", no_argument, nullptr, Partial},
                                     {"force", no_argument, nullptr, Force},
                                     {"verbose", no_argument, nullptr, 'v'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool deleted = false, force = false, verbose = false, partial = false, toStdout = false, rootGiven = false,
         text = false;
    std::string root = ".";
    OptionParser parser(argc, argv, "C:Ovh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'C': root = optarg, rootGiven = true; break;
        case 'O': toStdout = true; break;
        case Text: text = true; break;
        case Deleted: deleted = true; break;
        case Force: force = true; break;
        case Partial: partial = true; break;
        case 'v': verbose = true; break;
        case 'h': print(ExtractHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("extract", "expects an IMAGE");
    if (root.empty()) return usageError("extract", "the folder after -C is empty");
    if (toStdout && rootGiven) return usageError("extract", "-O writes to standard output: -C does not go with it");
    if (toStdout && partial) return usageError("extract", "--partial writes NAME.partial files: it does not go with -O");
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string path = parser.operand(0);

    const auto disk = loadDisk(path);
    if (!disk) return Failure;
    const auto& entries = disk->fileSystem->entries();
    const std::vector<std::string> hostPaths = disk::hostPaths(entries);

    // The entries asked for: every file in use (and, with --deleted, every
    // deleted one whose data is whole), or those that the NAMEs give.
    std::vector<bool> wanted(entries.size());
    int status = Success;
    const bool all = parser.operandCount() == 1;
    unsigned recovered = 0, overwritten = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const disk::FileEntry& entry = entries[i];
        wanted[i] = all && !entry.folder && !entry.title &&
                    (entry.state == disk::EntryState::InUse ||
                     (deleted && entry.state == disk::EntryState::Deleted && entry.problem.empty()));
        overwritten += all && deleted && !entry.folder && entry.state == disk::EntryState::Overwritten;
        // A folder whose directory cannot be read keeps its files.
        if (all && entry.folder && !entry.problem.empty()) {
            report(path + ": " + disk::messagePath(entries, i) + ": " + entry.problem);
            status = Failure;
        }
    }
    for (int n = 1; n < parser.operandCount(); ++n) {
        const std::string name = parser.operand(n);
        const FoundEntries found = findEntries(entries, hostPaths, name, deleted);
        for (std::size_t i : found.indexes)
            wanted[i] = true;
        if (found.indexes.empty()) {
            report(path + ": " + found.problem);
            status = Failure;
        }
    }

    if (toStdout) host::binaryStandardOutput();
    // With -O the files' bytes are all that standard output gets.
    const auto said = [&](const std::string& line) { toStdout ? report(line) : print(line + "\n"); };
    bool rootMade = false;
    unsigned written = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const disk::FileEntry& entry = entries[i];
        if (verbose && all && deleted && !entry.folder && entry.state == disk::EntryState::Overwritten)
            said(path + ": " + hostPaths[i] + ": left out, overwritten: " + entry.problem);
        if (!wanted[i]) continue;
        const std::string shown = disk::messagePath(entries, i);
        const disk::FileContent content = disk->fileSystem->read(entry);
        if (!content.ok()) {
            const char* what = entry.state == disk::EntryState::InUse ? "" : "cannot be recovered: ";
            status = Failure;
            if (partial && content.broken && entry.state == disk::EntryState::InUse) {
                // What the chain proves, under a name that says it is no whole file.
                if (!rootMade && !(rootMade = makeRoot(root))) return Failure;
                const std::string relative = hostPaths[i] + ".partial";
                const WriteResult result = writeBelow(root, relative, content.partial, force);
                if (!result.ok()) {
                    report(path + ": " + shown + ": " + content.error);
                    if (result.noRoom) return noRoom(root, result, written);
                    report(path + ": " + result.problem);
                    continue;
                }
                report(path + ": " + shown + ": " + partialWritten(content, root + "/" + relative));
                continue;
            }
            const bool inUse = entry.state == disk::EntryState::InUse;
            report(path + ": " + shown + ": " + what + content.error +
                   (inUse ? partialHint(content, "writes", hostPaths[i] + ".partial") : ""));
            continue;
        }
        std::vector<std::uint8_t> bytes = content.bytes;
        if (text) {
            if (!isAtariText(bytes) && !force) {
                report(path + ": " + shown + ": no Atari text: --force converts it anyway");
                status = Failure;
                continue;
            }
            bytes = hostTextOf(bytes, host::textLineEnd());
        }
        recovered += entry.state != disk::EntryState::InUse;
        if (toStdout) {
            print(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (verbose) said(path + ": " + shown + " -> standard output");
            continue;
        }
        if (!rootMade && !(rootMade = makeRoot(root))) return Failure;
        const WriteResult result = writeBelow(root, hostPaths[i], bytes, force);
        if (result.noRoom) return noRoom(root, result, written);
        if (!result.ok()) {
            report(path + ": " + result.problem);
            status = Failure;
            continue;
        }
        ++written;
        if (verbose)
            said(path + ": " + shown + " -> " + root + "/" + hostPaths[i] + (result.unchanged ? " (unchanged)" : ""));
    }
    removeEmptyMadeFolders();
    if (overwritten > 0 && !verbose)
        note("extract: " + std::to_string(recovered) + (recovered == 1 ? " deleted file" : " deleted files") +
               " recovered, " + std::to_string(overwritten) + " overwritten (dir --deleted says why)");
    return status;
}

} // namespace m65
