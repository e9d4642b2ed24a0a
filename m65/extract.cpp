// m65 extract: the files of a disk image, byte for byte, into a folder.

#include "host_names.hpp"
#include "m65.hpp"
#include "support.hpp"

#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* ExtractHelp = R"(Usage: m65 extract IMAGE [NAME]... [-C DIR] [--deleted] [--force]
Copy the files of an Atari disk image (ATR or XFD: Atari DOS 2, MyDOS, SpartaDOS) into a
folder, each byte for byte as the disk holds it; with NAMEs, only those files
(letter case does not matter).

  -C, --directory=DIR  write into DIR, made when missing (default: the
                       current folder)
      --deleted        also recover every deleted file whose data is still
                       whole, as DIR/deleted/NN-NAME.EXT (NN its slot)
      --force          replace files that exist already
  -h, --help           display this help and exit

File names are made safe: NAME.EXT without padding, every character but
A-Z a-z 0-9 _ @ - written as _, a name that Windows reserves (CON, NUL, ...)
with a _ after it, and a name that an earlier file of the disk has already
(letter case aside) with ~NN after it. Nothing is written outside DIR, and
an existing file is kept unless --force.

Exit status: 0 when every file asked for was written, 1 when the image or a
file failed (the others are still written), 2 for a usage error.
)";

} // namespace

int runExtract(int argc, char** argv) {
    enum { Deleted = 256, Force };
    static const option options[] = {{"directory", required_argument, nullptr, 'C'},
                                     {"deleted", no_argument, nullptr, Deleted},
                                     {"force", no_argument, nullptr, Force},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool deleted = false, force = false;
    std::string root = ".";
    OptionParser parser(argc, argv, "C:h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'C': root = optarg; break;
        case Deleted: deleted = true; break;
        case Force: force = true; break;
        case 'h': print(ExtractHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("extract", "expects an IMAGE");
    if (root.empty()) return usageError("extract", "the folder after -C is empty");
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
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const disk::FileEntry& entry = entries[i];
        wanted[i] = all && !entry.folder &&
                    (entry.state == disk::EntryState::InUse ||
                     (deleted && entry.state == disk::EntryState::Deleted && entry.problem.empty()));
        // A folder whose directory cannot be read keeps its files.
        if (all && entry.folder && !entry.problem.empty()) {
            report(path + ": " + disk::displayPath(entries, i) + ": " + entry.problem);
            status = Failure;
        }
    }
    for (int n = 1; n < parser.operandCount(); ++n) {
        const std::string name = parser.operand(n);
        const std::vector<std::size_t> found = findEntries(entries, hostPaths, name, deleted);
        for (std::size_t i : found)
            wanted[i] = true;
        if (found.empty()) {
            report(path + ": " + name + ": no such file on the disk");
            status = Failure;
        }
    }

    bool rootMade = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!wanted[i]) continue;
        const disk::FileEntry& entry = entries[i];
        const std::string shown = disk::displayPath(entries, i);
        const disk::FileContent content = disk->fileSystem->read(entry);
        if (!content.ok()) {
            const char* what = entry.state == disk::EntryState::InUse ? "" : "cannot be recovered: ";
            report(path + ": " + shown + ": " + what + content.error);
            status = Failure;
            continue;
        }
        if (!rootMade && !(rootMade = makeRoot(root))) return Failure;
        if (const std::string problem = writeBelow(root, hostPaths[i], content.bytes, force); !problem.empty()) {
            report(problem);
            status = Failure;
        }
    }
    return status;
}

} // namespace m65
