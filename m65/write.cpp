// m65 put, rm, mkdir, rmdir, mv, lock and unlock: writing disks of DOS 2,
// DOS 2.5 and MyDOS, and of SpartaDOS and BW-DOS.
// Each command reads the image under a lock, plans the whole change in
// memory and replaces the image whole, or changes nothing.

#include "boot_disks.hpp"
#include "command_line.hpp"
#include "containers.hpp"
#include "dates.hpp"
#include "describe.hpp"
#include "disk_changes.hpp"
#include "host.hpp"
#include "host_names.hpp"
#include "loading.hpp"
#include "m65.hpp"
#include "output_files.hpp"
#include "tokenize.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace m65 {

namespace {

// The raw string is printed as it stands, so its line breaks and indentation are the layout the
// user sees. It states the option rules twice over with runPut: a change to the options table, the
// checks after the parse loop or the exit statuses has to be made here as well.
constexpr const char* PutHelp = R"(Usage: m65 put IMAGE FILE... [--to FOLDER] [--as [FOLDER/]NAME] [--locked]
                     [--text | --tokenize [--renumber] [--utf8 | --raw]]
                     [--date DATE] [--boot] [--force] [-v]
Copy files onto a disk of Atari DOS 2 (single or double density), DOS 2.5
(enhanced density), MyDOS (any size, folders too) or SpartaDOS and BW-DOS
(any size, folders too), in an ATR or XFD image or a gzip file of one, each
under its DOS name: the file's name in capitals, up to 8 letters and digits
(the first a letter; on SpartaDOS also _, and any of them first), a dot and
up to 3 more. All of them are written, or none.

      --to FOLDER  put the files into FOLDER of a MyDOS or SpartaDOS disk
                   (SUB/INNER)
      --as NAME    the DOS name of the one FILE, a folder's path before it
      --locked     write the files locked
      --date DATE  the date of the files on a SpartaDOS disk, YYYY-MM-DD
                   [HH:MM[:SS]] from 1980 to 2079; without it each gets the
                   time its FILE was last written
      --text       turn each text of this system into Atari text on the
                   way: LF and CR LF become 0x9B, TAB 0x7F; a file that is
                   then no Atari text is refused unless --force
      --boot       make the disk boot straight into the one FILE, an Atari
                   executable, with m65's loader in its boot sectors (which
                   takes $0700-$097F while it loads, on SpartaDOS
                   $0700-$0AFF; see m65 new --help)
      --tokenize   turn each text into a tokenized MAC/65 source first, as
                   m65 tokenize does, named as it names it; --renumber,
                   --utf8 and --raw as tokenize takes them
      --force      replace files of the same names (never a locked one);
                   change an image that has other names (hard links) under
                   this name alone, the others keeping the old disk
  -v, --verbose    say each file written, and each deleted file whose slot
                   a new file takes
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

On the DOS 2 family a new file takes a slot never used first, and a deleted
file's slot only when there is none, so that deleted files stay recoverable
while there is room; on SpartaDOS it takes the first deleted entry, as
SpartaDOS does. The files' sectors are found from their chains or sector
maps, never taken on the VTOC's or bitmap's word; the VTOC or bitmap
written is the one the files make true, and one that said otherwise is
reported. The image is replaced whole: a failure leaves it as it was, and a
write-protected image is never changed.

Exit status: 0 when the files were put, 1 when nothing was changed because
of a failure, 2 for a usage error.
)";

constexpr const char* RmHelp = R"(Usage: m65 rm IMAGE PATH... [--force] [-v]
Delete files of a disk of DOS 2, DOS 2.5, MyDOS or SpartaDOS (in an ATR or
XFD image or a gzip file of one) as DOS deletes them: their entries are
marked deleted and their sectors freed, the sectors themselves left as they
are, so that on the DOS 2 family m65 extract --deleted brings a file back
until a later file takes one of its sectors. A PATH is a name, or a name in
a folder as dir shows it (SUB/NAME.EXT), or a pattern of DOS's (*.BAK,
SUB/TEMP?.*, D:OLD*). All of them are deleted, or none.

      --force      delete locked files too; change an image that has other
                   names (hard links) under this name alone
  -v, --verbose    say each file deleted
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when the files were deleted, 1 when nothing was changed
because of a failure, 2 for a usage error.
)";

constexpr const char* MkdirHelp = R"(Usage: m65 mkdir IMAGE PATH [--force] [-v]
Make a folder on a MyDOS disk (SUB, or SUB/INNER inside a folder): an entry
and 8 sectors of an empty directory, the first 8 free sectors in a row; or
on a SpartaDOS disk: an entry, a sector map and a sector of the folder's
header, dated now.

      --force      change an image that has other names (hard links) under
                   this name alone, the others keeping the old disk
  -v, --verbose    say where the folder's directory went
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when the folder was made, 1 when nothing was changed because
of a failure, 2 for a usage error.
)";

constexpr const char* RmdirHelp = R"(Usage: m65 rmdir IMAGE PATH [--force] [-v]
Remove an empty folder of a MyDOS or SpartaDOS disk: its entry is marked
deleted and its sectors freed.

      --force      change an image that has other names (hard links) under
                   this name alone, the others keeping the old disk
  -v, --verbose    say the folder removed
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when the folder was removed, 1 when nothing was changed
because of a failure, 2 for a usage error.
)";

constexpr const char* MvHelp = R"(Usage: m65 mv IMAGE OLD NEW [--force] [-v]
Rename file OLD of a disk of DOS 2, DOS 2.5, MyDOS or SpartaDOS (in an ATR
or XFD image or a gzip file of one) to NEW in the same folder, as DOS
renames: OLD is a name or a path as dir shows it (SUB/NAME.EXT), NEW a DOS
name (up to 8 letters and digits, the first a letter, a dot and up to 3
more; on SpartaDOS also _, and any of them first). Refused where NEW is no
such name, where a file of the folder has it already, or, but on SpartaDOS,
which renames protected files, where OLD is locked.

      --force      change an image that has other names (hard links) under
                   this name alone, the others keeping the old disk
  -v, --verbose    say the file renamed
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when the file was renamed, 1 when nothing was changed because
of a failure, 2 for a usage error.
)";

// One text serves both commands: lockCommand prints it whether it was called for lock or for
// unlock, so its wording has to fit both.
constexpr const char* LockHelp = R"(Usage: m65 lock IMAGE NAME... [--force] [-v]
  or:  m65 unlock IMAGE NAME... [--force] [-v]
Lock or unlock files of a disk of DOS 2, DOS 2.5, MyDOS or SpartaDOS (in an
ATR or XFD image or a gzip file of one), as DOS's Lock and Unlock do: bit
0x20 of each entry's flags, which DOS shows as * before the name; on
SpartaDOS the protected bit 0x01 of its status, of folders too. A NAME is a name, a
path as dir shows it, or a pattern of DOS's (*.*, *.COM). All of them, or
none.

      --force      change an image that has other names (hard links) under
                   this name alone, the others keeping the old disk
  -v, --verbose    say each file locked or unlocked
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when the files were locked or unlocked, 1 when nothing was
changed because of a failure, 2 for a usage error.
)";

// Reads IMAGE under its lock, makes the change and writes it; the messages
// and the status of put and rm.
// An image given through links is the file at their end, changed beside
// itself; one with other names (hard links) only with `force`.
template <class Change> int changeImage(const std::string& path, bool verbose, bool force, Change change) {
    // `file` is what imageToChange finds at the end of `path`, and it is the one held and replaced
    // below, while messages keep to `path` as the user typed it. No lock is held yet, so a problem
    // here returns directly and has nothing to release.
    std::string file;
    unsigned names = 1;
    if (const std::string problem = imageToChange(path, force, file, names); !problem.empty()) {
        report(problem + "; nothing was written");
        return Failure;
    }
    // From here until replaceHeldImage the image stays held, and the bytes read with it are the
    // ones the change is planned on. Planning on bytes read at another time could write back a
    // disk that lacks what another program wrote in between.
    host::HeldImage held;
    if (int error = host::holdImage(file, disk::LargestImage, held)) {
        report(path + ": " + host::errorText(error));
        return Failure;
    }
    // Each early return between taking the hold and replacing the image goes through this lambda,
    // which releases the hold before it reports. It returns Failure so that a caller can write
    // `return refuse(why)`; a new check added in that stretch must do the same, or the image stays
    // held on the way out.
    const auto refuse = [&](const std::string& why) {
        host::releaseImage(held);
        report(path + ": " + why);
        return Failure;
    };
    // A gzip file is changed inside: the image it holds, gzipped again.
    const bool gzipped = disk::looksLikeGzip(held.bytes);
    if (disk::looksLikeZip(held.bytes))
        return refuse("a zip archive: m65 writes only ATR and XFD images and gzip files; extract the image first");
    // Filled only for a gzip file; otherwise it stays empty and the change is given held.bytes.
    disk::Bytes image;
    if (gzipped) {
        // gunzip gives either the bytes or a string that says why not, so the string is looked for
        // first. Only once it is ruled out can std::get take the bytes without throwing.
        auto inside = disk::gunzip(held.bytes);
        if (auto* why = std::get_if<std::string>(&inside)) return refuse(*why);
        image = std::get<disk::Bytes>(std::move(inside));
    }
    // The whole change is worked out in memory as a DiskChange. One that is not ok ends here with
    // its error, before anything is packed or written, which is what makes every command built on
    // this function all or nothing.
    const disk::DiskChange planned = change(gzipped ? image : held.bytes);
    if (!planned.ok()) return refuse(planned.error);
    // A copy, because planned.image is still needed after packing, to compare with what the packed
    // bytes unpack to.
    disk::Bytes written = planned.image;
    if (gzipped) {
        auto packed = disk::gzip(planned.image);
        if (auto* why = std::get_if<std::string>(&packed)) return refuse(*why);
        written = std::get<disk::Bytes>(std::move(packed));
        // The packed bytes are unpacked again and compared with the plan while the old file is
        // still untouched. A failure to unpack and a difference are treated alike: the image on
        // the host keeps its old contents.
        const auto again = disk::gunzip(written);
        if (!std::holds_alternative<disk::Bytes>(again) || std::get<disk::Bytes>(again) != planned.image)
            return refuse("the gzipped image did not read back: nothing was written");
    }
    // The one place where the image on the host is written. All that is said below comes after it
    // succeeded, so no note or -v line tells of a change that did not happen.
    if (int error = host::replaceHeldImage(file, held, written)) {
        report(path + ": " + host::errorText(error));
        return Failure;
    }
    if (names > 1) note(path + ": " + splitText(names, "disk"));
    if (!planned.vtocCorrection.empty()) note(path + ": corrected the VTOC: " + planned.vtocCorrection);
    // Notes are said with or without -v, as is a corrected VTOC; the lines of planned.done, one
    // for each thing done, wait for -v.
    for (const std::string& said : planned.notes)
        note(path + ": " + said);
    if (verbose)
        for (const std::string& line : planned.done)
            print(line + "\n");
    return Success;
}

// The paths that NAMEs stand for on the disk as it is under the lock:
// patterns of DOS (*.BAK, D:TEMP?) the files they match, D:NAME the name;
// nothing, or why not.
std::string expandedNames(const disk::Bytes& image, const std::vector<std::string>& names,
                          std::vector<std::string>& expanded) {
    // Opened only when the first pattern or D: name turns up, then kept for the rest of the list.
    // A command given plain names alone never opens the disk here.
    std::unique_ptr<LoadedDisk> disk;
    for (const std::string& name : names) {
        // A plain name goes on unchecked, and whether it exists is left to the change that uses
        // it. GAME.BAS is no pattern and is the same without a device, so it is taken as it
        // stands; D:GAME.BAS loses its D: and so differs, and *.BAK is a pattern, so both are
        // looked up. The size test keeps a bare D: out of the device comparison, as two characters
        // leave no name after them.
        if (!disk::isPattern(name) && (name.size() <= 2 || withoutDevice(name) == name)) {
            expanded.push_back(name);
            continue;
        }
        std::string why;
        // The disk is opened from the bytes the caller passed, not from the file, so the matches
        // belong to the very image that the change will alter.
        if (!disk && !(disk = openDisk(disk::ImageBuffer{image, nullptr, nullptr}, image.size(), why))) return why;
        const auto& entries = disk->fileSystem->entries();
        const FoundEntries found = findEntries(entries, disk::hostPaths(entries), name, false);
        // One name that matches nothing ends the whole list, even when earlier ones matched.
        // `expanded` may then be partly filled; callers look at the returned reason first and drop
        // it.
        if (found.indexes.empty()) return found.problem;
        // Patterns can overlap: with *.BAK and OLD*.* both given, OLD.BAK matches twice but is
        // added once, so the change is not asked to handle one file a second time.
        for (const std::size_t i : found.indexes)
            if (std::find(expanded.begin(), expanded.end(), disk::displayPath(entries, i)) == expanded.end())
                expanded.push_back(disk::displayPath(entries, i));
    }
    // An empty string means success, and callers test for just that.
    return {};
}

} // namespace

namespace {

// What put asks of each FILE.
struct PutOptions {
    // By the time the files are read, runPut has split a path given with --as: `as` holds the name
    // alone and `folder` the path without a final slash. An empty `as` means that each FILE's own
    // name is used.
    std::string as, folder;
    bool locked = false, tokenize = false, force = false, boot = false, asText = false;
    bool sparta = false; // the disk is SpartaDOS's, which takes other names
    // Empty when --date was not given; fileToPut then takes the time each FILE was last modified.
    std::optional<disk::Stamp> date;
    // Used only when `tokenize` is set; runPut refuses --renumber, --utf8 and --raw without it.
    TokenizeSettings settings;
};

// Whether the disk of IMAGE is SpartaDOS's, as far as it can be read now:
// what names put may give. The change itself reads the image again.
bool spartaDisk(const std::string& path) {
    // Why the disk could not be opened is dropped on purpose of the return value: an unreadable
    // image counts as not SpartaDOS, names are then judged by the stricter DOS rules, and
    // changeImage reports its own error when it comes to read the image. No lock is held during
    // this look.
    std::string why;
    bool readFailed = false;
    const auto disk = openDisk(path, why, readFailed);
    return disk && disk->fileSystem && disk->fileSystem->id() == "spartados";
}

// FILE's bytes as they go onto the disk, and the name they would have
// there where --as gives none; false, said, where they cannot be read.
bool putBytesOf(const std::string& file, const PutOptions& o, disk::Bytes& data, std::string& hostName) {
    // The default, for a file copied as it is or through --text; the tokenizing branch below
    // replaces it, since a tokenized file gets another extension.
    hostName = lastPart(file);
    if (o.tokenize) {
        // A BASIC program's SAVE line names it as the disk will.
        TokenizedText text = tokenizeFile(file, o.settings, TextKind::Detect, o.as.empty() ? basicName(file) : o.as);
        // All the problems of a text are reported, not just the first, and a single one is enough
        // to refuse it. The notes on lines put in order wait until the text has passed, so they
        // are not said of a file that is not put.
        for (const std::string& problem : text.problems)
            report(problem);
        if (!text.problems.empty()) return false;
        noteTokenized(file, text);
        // What the tokenizer found the text to be picks the naming rule: DEMO.asm with a MAC/65
        // source becomes DEMO.M65, GAME.LST with a BASIC program becomes GAME.BAS. The file's
        // bytes are moved out, so `text.file` is not to be read after this.
        data = std::move(text.file);
        hostName = lastPart(text.basic ? basicName(file) : tokenizedName(file));
        return true;
    }
    std::uint64_t size = 0;
    // One byte more than the limit is asked for, so that a file too large can be told from one
    // that fits exactly. Reading only LargestFile bytes could leave the two looking the same.
    if (int error = host::readFile(file, disk::LargestFile + 1, data, size)) {
        report(file + ": " + host::errorText(error));
        return false;
    }
    if (size > disk::LargestFile) {
        report(file + ": larger than any disk m65 writes holds (" + std::to_string(disk::LargestFile) + " bytes)");
        return false;
    }
    if (!o.asText) return true;
    // The check comes after the conversion, because it is the converted bytes that must be Atari
    // text: a host text with LF line ends becomes one only when they have turned into 0x9B. With
    // --force the converted bytes go on even if they fail.
    data = atariTextOf(data);
    if (!isAtariText(data) && !o.force) {
        report(file + ": no text (it would be no Atari text): --force puts it converted anyway");
        return false;
    }
    return true;
}

// One FILE as it goes onto the disk, or nothing (said).
std::optional<disk::NewFile> fileToPut(const std::string& file, const PutOptions& o) {
    disk::NewFile made;
    made.locked = o.locked;
    made.folder = o.folder;
    std::string hostName;
    if (!putBytesOf(file, o, made.data, hostName)) return std::nullopt;
    // A name from --as wins over the one derived from the file, also for a tokenized text. The
    // disk then decides which names are valid: 1ST.TXT can go onto a SpartaDOS disk, but a DOS
    // name must begin with a letter.
    const std::string wanted = o.as.empty() ? hostName : o.as;
    const std::optional<disk::DosName> name = o.sparta ? disk::spartaNameOf(wanted) : disk::dosNameOf(wanted);
    if (!name) {
        report(file + ": '" + wanted +
               (o.sparta ? "' cannot be a SpartaDOS name (up to 8 letters, digits and _, and an extension of up to 3)"
                         : "' cannot be a DOS name (up to 8 letters and digits, the first a letter, "
                           "and an extension of up to 3)") +
               (o.as.empty() ? "; --as NAME names it" : ""));
        return std::nullopt;
    }
    made.name = *name;
    // The stamp is set whatever the disk is, though the help speaks of dates for SpartaDOS disks
    // only.
    made.stamp = o.date ? *o.date : modifiedStamp(file);
    // made.data is looked at, the bytes that would go onto the disk, so this has to come after
    // putBytesOf. An empty reason means that the file can be booted.
    if (o.boot) {
        if (const std::string why = unbootable(file, made.data, o.sparta); !why.empty()) {
            report(why);
            return std::nullopt;
        }
    }
    return made;
}

// Every FILE read and named before the image is touched; false where one
// fails, and then a put is all or nothing: the files that were in order are
// not written either, and that is said.
bool filesToPut(const std::string& path, const std::vector<std::string>& names, const PutOptions& o,
                std::vector<disk::NewFile>& files) {
    // `sources`, `inOrder` and `files` run in step: index i is the same FILE in all three. A FILE
    // that could not be read or named enters none of them, so the index is not the position in
    // `names`.
    std::vector<std::string> sources;
    std::vector<bool> inOrder; // by file: nothing wrong with it
    bool failed = false;
    for (const std::string& file : names) {
        std::optional<disk::NewFile> made = fileToPut(file, o);
        if (!made) {
            // The loop goes on after a failure so that one run reports what is wrong with every
            // FILE.
            failed = true;
            continue;
        }
        bool clear = true;
        // Each new file is compared with all before it. Given A/GAME.COM and B/GAME.COM, both
        // would be GAME.COM, so the pair is reported and both lose their place among those in
        // order. Names alone are enough to compare, since all the files of one put go into the
        // same folder.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].name == made->name) {
                report(sources[i] + " and " + file + " would both be " + made->name.text() +
                       " on the disk (--as names one FILE)");
                failed = true;
                clear = inOrder[i] = false;
            }
        // A file that clashed is added too, so that a third one of the same name is reported
        // against it as well.
        files.push_back(std::move(*made));
        sources.push_back(file);
        inOrder.push_back(clear);
    }
    if (!failed) return true;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (inOrder[i]) others.push_back(files[i].name.text());
    // Joins the names as a sentence would: A alone, then A and B, then A, B and C. The first gets
    // nothing before it, the last " and ", and those between a comma.
    std::string named;
    for (std::size_t i = 0; i < others.size(); ++i)
        named += (i == 0 ? "" : i + 1 == others.size() ? " and " : ", ") + others[i];
    // With no file left in order there is nothing to add, as each one already has its own message.
    if (!others.empty())
        report(path + ": nothing was written (" + named + (others.size() == 1 ? " was" : " were") + " not put either)");
    return false;
}

} // namespace

int runPut(int argc, char** argv) {
    // The values start at 256, above any character, so that a long option without a short form
    // cannot be mistaken for 'v' or 'h' in the switch.
    enum { As = 256, To, Locked, Tokenize, Renumber, Utf8, Raw, Force, Boot, Text, Date };
    static const option options[] = {{"as", required_argument, nullptr, As},
                                     {"date", required_argument, nullptr, Date},
                                     {"boot", no_argument, nullptr, Boot},
                                     {"to", required_argument, nullptr, To},
                                     {"locked", no_argument, nullptr, Locked},
                                     {"text", no_argument, nullptr, Text},
                                     {"tokenize", no_argument, nullptr, Tokenize},
                                     {"renumber", no_argument, nullptr, Renumber},
                                     {"utf8", no_argument, nullptr, Utf8},
                                     {"raw", no_argument, nullptr, Raw},
                                     {"force", no_argument, nullptr, Force},
                                     {"verbose", no_argument, nullptr, 'v'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    PutOptions o;
    std::string to;
    bool verbose = false, utf8 = false, raw = false;
    OptionParser parser(argc, argv, "vh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case As: o.as = optarg; break;
        case To: to = optarg; break;
        case Locked: o.locked = true; break;
        case Tokenize: o.tokenize = true; break;
        case Renumber: o.settings.renumber = true; break;
        case Utf8: utf8 = true; break;
        case Raw: raw = true; break;
        case Force: o.force = true; break;
        case Boot: o.boot = true; break;
        case Text: o.asText = true; break;
        // `date` lives only inside this if, and o.date is set only when readDate took the text. A
        // bad date ends the command at once, before any file is opened.
        case Date:
            if (disk::Stamp date; readDate(optarg, date))
                o.date = date;
            else
                return usageError("put", std::string("--date takes YYYY-MM-DD [HH:MM[:SS]] from 1980 to 2079, not '") +
                                             optarg + "'");
            break;
        case 'v': verbose = true; break;
        case 'h': print(PutHelp); return Success;
        default: return UsageError;
        }
    }
    // These checks all come before a file or the image is read, so a usage error costs nothing and
    // changes nothing. They see --as as it was typed: the test for a slash with --boot works only
    // because the path is split off further down.
    if (parser.operandCount() < 2) return usageError("put", "expects an IMAGE and a FILE");
    if (!o.as.empty() && parser.operandCount() > 2) return usageError("put", "--as names one FILE only");
    if (o.boot && parser.operandCount() > 2) return usageError("put", "--boot boots one FILE");
    if (o.boot && (!to.empty() || o.as.find('/') != std::string::npos))
        return usageError("put", "--boot boots a file of the main directory");
    if ((o.settings.renumber || utf8 || raw) && !o.tokenize)
        return usageError("put", "--renumber, --utf8 and --raw go with --tokenize");
    if (utf8 && raw) return usageError("put", "--utf8 and --raw exclude each other");
    if (o.asText && (o.tokenize || o.boot)) return usageError("put", "--text goes with neither --tokenize nor --boot");
    // Both flags cannot be set here, as that was refused above, so the order of the two tests does
    // not matter.
    o.settings.encoding = utf8 ? TextEncoding::Utf8 : raw ? TextEncoding::Raw : TextEncoding::Detect;
    // --as FOLDER/NAME names a folder of its own.
    o.folder = to;
    // The last slash divides the path: SUB/INNER/GAME.COM gives the folder SUB/INNER and the name
    // GAME.COM. This folder takes the place of the one from --to. With SUB/ the name is left
    // empty, and the file keeps its own name inside SUB.
    if (const std::size_t slash = o.as.rfind('/'); slash != std::string::npos) {
        o.folder = o.as.substr(0, slash);
        o.as = o.as.substr(slash + 1);
    }
    // Final slashes go, so SUB/ and SUB mean the same folder, and a lone / ends up as no folder
    // given.
    while (!o.folder.empty() && o.folder.back() == '/')
        o.folder.pop_back();
    const std::string path = parser.operand(0);
    std::vector<std::string> names;
    for (int n = 1; n < parser.operandCount(); ++n)
        names.push_back(parser.operand(n));

    // Has to come before filesToPut, which picks the rules for names by it.
    o.sparta = spartaDisk(path);
    std::vector<disk::NewFile> files;
    // The files are read, tokenized and named before changeImage takes its hold, so the image is
    // not held during that work, and a bad FILE ends the command with the image untouched.
    if (!filesToPut(path, names, o, files)) return Failure;
    // The lambda captures by reference, which holds because changeImage calls it before it
    // returns. bootInto is given the plan that putFiles made, so the file and the boot sectors go
    // out in one replacement. files.front() exists: at least one FILE was required, and filesToPut
    // succeeds only with all of them in the list.
    return changeImage(path, verbose, o.force, [&](const disk::Bytes& image) {
        disk::DiskChange change = disk::putFiles(image, files, o.force);
        if (o.boot) bootInto(change, files.front().name, files.front().data);
        return change;
    });
}

namespace {

// The options of rm, mkdir, rmdir, mv, lock and unlock, --force and -v: -1 once they are
// read, else the status to end with (--help, a usage error).
int parseChange(const char* help, bool& force, bool& verbose, OptionParser& parser) {
    // Must stay equal to the 256 written out for "force" in ChangeOptions, which is what the
    // parser returns for --force.
    enum { Force = 256 };
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Force: force = true; break;
        case 'v': verbose = true; break;
        case 'h': print(help); return Success;
        default: return UsageError;
        }
    }
    // Callers end the command on any result of 0 or more, so -1 can only mean go on, and the
    // statuses returned above must not be negative.
    return -1;
}

// Shared by the commands that go through parseChange. The row of nulls marks the end of the table,
// and new options go before it.
const option ChangeOptions[] = {{"force", no_argument, nullptr, 256},
                                {"verbose", no_argument, nullptr, 'v'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};

} // namespace

int runRm(int argc, char** argv) {
    bool force = false, verbose = false;
    OptionParser parser(argc, argv, "vh", ChangeOptions);
    if (const int done = parseChange(RmHelp, force, verbose, parser); done >= 0) return done;
    if (parser.operandCount() < 2) return usageError("rm", "expects an IMAGE and a PATH");
    const std::string path = parser.operand(0);
    std::vector<std::string> names;
    for (int n = 1; n < parser.operandCount(); ++n)
        names.push_back(parser.operand(n));
    // Patterns are matched inside the change, on the bytes held, so a file added or deleted just
    // before the hold is seen as it now is. A name without a match becomes a refused change, which
    // changeImage reports while releasing the image. `force` works twice: for an image with hard
    // links and, passed to removeFiles, for locked files.
    return changeImage(path, verbose, force, [&](const disk::Bytes& image) {
        std::vector<std::string> expanded;
        if (std::string why = expandedNames(image, names, expanded); !why.empty()) return disk::refusedChange(why);
        return disk::removeFiles(image, expanded, force);
    });
}

namespace {

// mkdir and rmdir: an IMAGE and one PATH.
int folderCommand(int argc, char** argv, const char* name, const char* help,
                  disk::DiskChange (*change)(const disk::Bytes&, const std::string&)) {
    // `change` is a plain function pointer, so mkdir and rmdir can pass only lambdas that capture
    // nothing; what they need beyond image and path they must get themselves, as mkdir does with
    // the time.
    bool verbose = false, force = false;
    OptionParser parser(argc, argv, "vh", ChangeOptions);
    if (const int done = parseChange(help, force, verbose, parser); done >= 0) return done;
    if (parser.operandCount() != 2) return usageError(name, "expects an IMAGE and a PATH");
    std::string folder = parser.operand(1);
    // SUB/ is taken as SUB. A PATH of slashes alone becomes empty and is refused as a usage error
    // before the image is read.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    if (folder.empty()) return usageError(name, "the PATH is empty");
    return changeImage(parser.operand(0), verbose, force, [&](const disk::Bytes& image) { return change(image, folder); });
}

} // namespace

int runMkdir(int argc, char** argv) {
    return folderCommand(argc, argv, "mkdir", MkdirHelp, [](const disk::Bytes& image, const std::string& path) {
        // The clock is read when the change runs, after the image is held, so the folder's date is
        // the time of the change and not of the command's start.
        return disk::makeFolder(image, path, stampOf(host::localNow()));
    });
}
int runRmdir(int argc, char** argv) {
    return folderCommand(argc, argv, "rmdir", RmdirHelp,
                         [](const disk::Bytes& image, const std::string& path) { return disk::removeFolder(image, path); });
}

namespace {

// `lock` says which way the files are set, while `name` only labels usage errors. `force` goes to
// changeImage alone, for an image with hard links; lockFiles is not told of it.
int lockCommand(int argc, char** argv, const char* name, bool lock) {
    bool force = false, verbose = false;
    OptionParser parser(argc, argv, "vh", ChangeOptions);
    if (const int done = parseChange(LockHelp, force, verbose, parser); done >= 0) return done;
    if (parser.operandCount() < 2) return usageError(name, "expects an IMAGE and a NAME");
    std::vector<std::string> names;
    for (int n = 1; n < parser.operandCount(); ++n)
        names.push_back(parser.operand(n));
    return changeImage(parser.operand(0), verbose, force, [&](const disk::Bytes& image) {
        std::vector<std::string> expanded;
        if (std::string why = expandedNames(image, names, expanded); !why.empty()) return disk::refusedChange(why);
        return disk::lockFiles(image, expanded, lock);
    });
}

} // namespace

int runMv(int argc, char** argv) {
    bool force = false, verbose = false;
    OptionParser parser(argc, argv, "vh", ChangeOptions);
    if (const int done = parseChange(MvHelp, force, verbose, parser); done >= 0) return done;
    if (parser.operandCount() != 3) return usageError("mv", "expects an IMAGE, an OLD name and a NEW one");
    // Both names go to renameFile as typed; patterns are not expanded here, unlike in rm and lock.
    const std::string old = parser.operand(1), renamed = parser.operand(2);
    // A rename stays within OLD's folder, so a slash in NEW is refused before the image is
    // touched. renameFile is not given `force`: --force allows an image with hard links but does
    // not lift the refusal of a locked file.
    if (renamed.find('/') != std::string::npos)
        return usageError("mv", "NEW is a name in OLD's own folder, not a path: '" + renamed + "'");
    return changeImage(parser.operand(0), verbose, force,
                       [&](const disk::Bytes& image) { return disk::renameFile(image, old, renamed); });
}
int runLock(int argc, char** argv) { return lockCommand(argc, argv, "lock", true); }
int runUnlock(int argc, char** argv) { return lockCommand(argc, argv, "unlock", false); }

} // namespace m65
