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
    // Only the reason at the end of the problem is kept, since the line names the whole folder and
    // not one file: "a/b: disk full" gives "disk full". The problem must hold a colon and a blank.
    const std::size_t colon = result.problem.rfind(": ");
    report(root + ": " + result.problem.substr(colon + 2) + ": " + disk::counted(written, "file", "files") +
           " written, the rest not");
    // runExtract returns at once with this status and does not reach its own call of this.
    removeEmptyMadeFolders();
    return Failure;
}

} // namespace

namespace {

struct ExtractOptions {
    bool deleted = false, force = false, verbose = false, partial = false, toStdout = false, text = false;
    std::string root = ".";
};

// The entries asked for: every file in use (and, with --deleted, every
// deleted one whose data is whole), or those that the NAMEs give; a folder
// whose directory cannot be read, or a NAME that names nothing, is said.
struct Wanted {
    // One flag for each entry, at the same index as in the disk's entries and the host paths.
    std::vector<bool> entries;
    unsigned overwritten = 0; // deleted files left out, of all of them
    bool failed = false;
};

Wanted wantedEntries(const std::string& path, const std::vector<disk::FileEntry>& entries,
                     const std::vector<std::string>& hostPaths, const std::vector<std::string>& names, bool deleted) {
    Wanted wanted;
    wanted.entries.resize(entries.size());
    const bool all = names.empty();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const disk::FileEntry& entry = entries[i];
        // Without NAMEs, folders and titles are passed over, and a deleted file counts as whole
        // when its entry has no problem. With NAMEs every flag starts false and the loop below
        // sets them.
        wanted.entries[i] = all && !entry.folder && !entry.title &&
                            (entry.state == disk::EntryState::InUse ||
                             (deleted && entry.state == disk::EntryState::Deleted && entry.problem.empty()));
        wanted.overwritten += all && deleted && !entry.folder && entry.state == disk::EntryState::Overwritten;
        // A folder whose directory cannot be read keeps its files.
        if (all && entry.folder && !entry.problem.empty()) {
            report(path + ": " + disk::messagePath(entries, i) + ": " + entry.problem);
            wanted.failed = true;
        }
    }
    for (const std::string& name : names) {
        // The flags gather the matches of all NAMEs, so a file that two patterns match is still
        // written once, and in the disk's order rather than that of the NAMEs.
        const FoundEntries found = findEntries(entries, hostPaths, name, deleted);
        for (std::size_t i : found.indexes)
            wanted.entries[i] = true;
        if (found.indexes.empty()) {
            report(path + ": " + found.problem);
            wanted.failed = true;
        }
    }
    return wanted;
}

// The files of one image written out, one by one.
class Extraction {
public:
    // Path, disk, host paths and options are kept as references and must outlive the object, as
    // the locals of runExtract do.
    Extraction(const std::string& path, const LoadedDisk& disk, const std::vector<std::string>& hostPaths,
               const ExtractOptions& o)
        : path_(path), disk_(disk), entries_(disk.fileSystem->entries()), hostPaths_(hostPaths), o_(o) {}

    // With -O the files' bytes are all that standard output gets.
    void said(const std::string& line) const { o_.toStdout ? report(line) : print(line + "\n"); }

    // Entry i written; false where the run ends there (`stop` its status).
    bool write(std::size_t i, int& status, int& stop) {
        // There are two kinds of failure. One that concerns this file sets `status` and returns
        // true, so the loop goes on; one that would meet every later file sets `stop` and returns
        // false. `status` is never set back to Success, so one failed file decides the exit
        // status.
        const disk::FileEntry& entry = entries_[i];
        const std::string shown = disk::messagePath(entries_, i);
        const disk::FileContent content = disk_.fileSystem->read(entry);
        if (!content.ok()) {
            status = Failure;
            return unreadable(i, content, stop);
        }
        std::vector<std::uint8_t> bytes = content.bytes;
        if (o_.text) {
            // The refusal comes before the folder is made, so an image with nothing but refused
            // files leaves no new folder behind.
            if (!isAtariText(bytes) && !o_.force) {
                report(path_ + ": " + shown + ": no Atari text: --force converts it anyway");
                status = Failure;
                return true;
            }
            // This may change the length: 0x41 0x9B becomes A and LF, or A, CR and LF on Windows.
            bytes = hostTextOf(bytes, host::textLineEnd());
        }
        recovered_ += entry.state != disk::EntryState::InUse;
        if (o_.toStdout) {
            print(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (o_.verbose) said(path_ + ": " + shown + " -> standard output");
            return true;
        }
        // The folder is made only when there are bytes to put in it, and after the -O branch has
        // returned, so -O never makes one.
        if (!rootReady(stop)) return false;
        const WriteResult result = writeBelow(o_.root, hostPaths_[i], bytes, o_.force);
        // This must be asked before ok(), which would treat a full file system as the failure of
        // one file and go on to the next. written_ does not yet count this file.
        if (result.noRoom) return stop = noRoom(o_.root, result, written_), false;
        if (!result.ok()) {
            report(path_ + ": " + result.problem);
            status = Failure;
            return true;
        }
        // A file that was there already with the same bytes is counted too.
        ++written_;
        if (o_.verbose)
            said(path_ + ": " + shown + " -> " + o_.root + "/" + hostPaths_[i] + (result.unchanged ? " (unchanged)" : ""));
        return true;
    }

    unsigned recovered() const { return recovered_; }

private:
    // rootMade_ turns true at the first success, so makeRoot runs once however many files follow.
    // Its failure ends the run, as no file could be written.
    bool rootReady(int& stop) {
        if (!rootMade_ && !(rootMade_ = makeRoot(o_.root))) return stop = Failure, false;
        return true;
    }

    // A file that cannot be read whole: said; with --partial, what its chain
    // proves, under a name that says it is no whole file.
    bool unreadable(std::size_t i, const disk::FileContent& content, int& stop) {
        const disk::FileEntry& entry = entries_[i];
        const std::string shown = disk::messagePath(entries_, i);
        const bool inUse = entry.state == disk::EntryState::InUse;
        // A partial file is made only for a file in use whose chain broke. A deleted file, or
        // another kind of read error, is just reported; the caller has already set `status` to
        // Failure, so even a partial file written well leaves exit status 1.
        if (!(o_.partial && content.broken && inUse)) {
            report(path_ + ": " + shown + ": " + (inUse ? "" : "cannot be recovered: ") + content.error +
                   (inUse ? partialHint(content, "writes", hostPaths_[i] + ".partial") : ""));
            return true;
        }
        if (!rootReady(stop)) return false;
        const std::string relative = hostPaths_[i] + ".partial";
        // The partial bytes go out as they were read: --text does not convert them.
        const WriteResult result = writeBelow(o_.root, relative, content.partial, o_.force);
        // The read error is said first, since the success message below, which would otherwise
        // carry it, is not reached. The reason for the failed write follows on its own line.
        if (!result.ok()) {
            report(path_ + ": " + shown + ": " + content.error);
            if (result.noRoom) return stop = noRoom(o_.root, result, written_), false;
            report(path_ + ": " + result.problem);
            return true;
        }
        report(path_ + ": " + shown + ": " + partialWritten(content, o_.root + "/" + relative));
        return true;
    }

    const std::string& path_;
    const LoadedDisk& disk_;
    const std::vector<disk::FileEntry>& entries_;
    const std::vector<std::string>& hostPaths_;
    const ExtractOptions& o_;
    bool rootMade_ = false;
    unsigned written_ = 0, recovered_ = 0;
};

} // namespace

// The options are checked for conflicts before the image is loaded, so a usage error touches no
// file. Then the wanted entries are chosen once, and one Extraction writes them in the disk's
// order, carrying its counts and the state of the folder from file to file.
int runExtract(int argc, char** argv) {
    // Options without a short letter start at 256, above every character code, so they cannot be
    // taken for 'C' or 'v' in the switch.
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
    ExtractOptions o;
    // The default "." cannot be told from a given -C ., which -O must refuse too.
    bool rootGiven = false;
    OptionParser parser(argc, argv, "C:Ovh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'C': o.root = optarg, rootGiven = true; break;
        case 'O': o.toStdout = true; break;
        case Text: o.text = true; break;
        case Deleted: o.deleted = true; break;
        case Force: o.force = true; break;
        case Partial: o.partial = true; break;
        case 'v': o.verbose = true; break;
        case 'h': print(ExtractHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("extract", "expects an IMAGE");
    if (o.root.empty()) return usageError("extract", "the folder after -C is empty");
    if (o.toStdout && rootGiven) return usageError("extract", "-O writes to standard output: -C does not go with it");
    if (o.toStdout && o.partial)
        return usageError("extract", "--partial writes NAME.partial files: it does not go with -O");
    // "out//" becomes "out", so that joining with a slash gives no doubled one; "/" alone stays as
    // it is.
    while (o.root.size() > 1 && o.root.back() == '/')
        o.root.pop_back();
    const std::string path = parser.operand(0);
    std::vector<std::string> names;
    for (int n = 1; n < parser.operandCount(); ++n)
        names.push_back(parser.operand(n));

    const auto disk = loadDisk(path);
    if (!disk) return Failure;
    const auto& entries = disk->fileSystem->entries();
    // Made once for all entries, wanted or not, so that an index means the same file when NAMEs
    // are matched and when files are written.
    const std::vector<std::string> hostPaths = disk::hostPaths(entries);
    const Wanted wanted = wantedEntries(path, entries, hostPaths, names, o.deleted);
    int status = wanted.failed ? Failure : Success;

    // This must come before the first byte is printed. Where standard output turns LF into CR LF,
    // a disk file's bytes would change, and the CR LF that --text has already made would become CR
    // CR LF.
    if (o.toStdout) host::binaryStandardOutput();
    Extraction extraction(path, *disk, hostPaths, o);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const disk::FileEntry& entry = entries[i];
        if (o.verbose && names.empty() && o.deleted && !entry.folder && entry.state == disk::EntryState::Overwritten)
            extraction.said(path + ": " + hostPaths[i] + ": left out, overwritten: " + entry.problem);
        int stop = Success;
        // A stop status leaves at once, past the closing note, since its cause has ended the run;
        // an ordinary failure only stays in `status` until the last entry.
        if (wanted.entries[i] && !extraction.write(i, status, stop)) return stop;
    }
    removeEmptyMadeFolders();
    // With -v the loop has named each overwritten file already. The count is above 0 only with
    // --deleted and no NAMEs, so other runs end without this note.
    if (wanted.overwritten > 0 && !o.verbose)
        note("extract: " + std::to_string(extraction.recovered()) +
             (extraction.recovered() == 1 ? " deleted file" : " deleted files") + " recovered, " +
             std::to_string(wanted.overwritten) + " overwritten (dir --deleted says why)");
    return status;
}

} // namespace m65
