// m65 asm: a MAC/65 source assembled as MAC/65 assembles it, into an Atari
// executable, its listing, or a comparison with an executable.

#include "assembler.hpp"
#include "describe.hpp"
#include "host.hpp"
#include "host_names.hpp"
#include "listing.hpp"
#include "m65.hpp"
#include "command_line.hpp"
#include "describe.hpp"
#include "loading.hpp"
#include "output_files.hpp"
#include "tokenize.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace m65 {

namespace {

// The text is printed as it stands by -h, line breaks included. It repeats limits that the code
// sets elsewhere, such as the 20 errors of MostProblems and the drives 1 to 8 of addDrive, so a
// change there needs one here too.
constexpr const char* AsmHelp = R"(Usage: m65 asm SOURCE [-o FILE] [-l LISTING] [--compare FILE [NAME]]
                  [-D NAME=VALUE]... [--drive N=PATH]... [--force] [--deleted]
  or:  m65 asm IMAGE NAME [the same options]
Assemble a MAC/65 source as MAC/65 assembles it: a tokenized file, or text
that m65 tokenize reads, or file NAME of a disk image. The executable goes
beside SOURCE as NAME.COM (from an image, into the current folder), written
whole or not at all.

  -o, --output=FILE     write the executable to FILE
  -l, --listing=LISTING write the assembly listing to LISTING (- for
                        standard output): each line's address, its first 3
                        bytes, its number and text, then the labels
      --compare=FILE    write nothing: compare with the executable FILE (or
                        file NAME of the image FILE) and say "identical", or
                        where they first differ
  -D, --define=NAME=VALUE  define label NAME ($hex or decimal) before the
                        first line
      --drive=N=PATH    drive N (1 to 8) of .INCLUDE #Dn:NAME is the disk
                        image or folder PATH; without, every drive is the
                        image SOURCE is on, or SOURCE's folder; H1: is
                        SOURCE's folder. In a folder, NAME is found in any
                        letter case; where it is not there, its text
                        NAME.txt (as m65 export writes it), then a deleted
                        file that extract wrote, deleted/NN-NAME
      --force           replace an executable that exists already
      --deleted         NAME may be a deleted file as dir --deleted shows it
                        (a recoverable deleted file is taken anyway where no
                        file in use has the name, for .INCLUDE too)
  -q, --quiet           say only errors on standard error
  -h, --help            display this help and exit

A message's column counts the line of a text source as it was typed, and
the line of a tokenized source as m65 list writes it.

Exit status: 0 when the executable was written (or is identical), 1 when
the source has errors (each with its file, line and column, at most 20) or
differs, 2 for a usage error.
)";

// Counts errors of the assembly, or problems in reading the source, but not warnings, which
// sayAssembled passes on without a limit.
constexpr std::size_t MostProblems = 20;

// Reads a whole string as $hex or decimal: "$1F" goes 1, then 1 * 16 + 15 = 31. Nothing comes back
// for an empty string, a lone "$", a stray character or a value over 65535, so a caller can tell a
// refusal from the number 0.
std::optional<std::uint16_t> numberOf(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const bool hex = text[0] == '$';
    if (hex && text.size() == 1) return std::nullopt;
    unsigned long value = 0;
    for (std::size_t i = hex ? 1 : 0; i < text.size(); ++i) {
        const char c = text[i];
        // Letters count as digits only after a "$": "12A" ends with -1 at the A and is refused,
        // while "$12a" and "$12A" both give 298.
        int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                                : -1;
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Tested after each digit, so value is at most 65535 * 16 + 15 before it is refused, and a
        // long row of digits cannot wrap round to a small number. 65535 passes, 65536 does not.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The folder part of a path, "." where it has none.
std::string folderOf(const std::string& path) {
    // Both separators count on every platform. "work/GAME.M65" gives "work"; for "/GAME.M65" the
    // part before the slash is empty, so the root is named outright.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Where the files of .INCLUDE are: disk images and folders by drive.
class Drives final : public assembly::Sources {
public:
    // The default drive stands in for a drive number that has no entry in the map; the host folder
    // serves devices other than D.
    Drives(std::map<int, std::string> drives, std::string defaultDrive, std::string hostFolder, bool deleted)
        : drives_(std::move(drives)), default_(std::move(defaultDrive)), host_(std::move(hostFolder)), deleted_(deleted) {}

    // Chooses the place by device, then looks there as in a folder or an image. The device must
    // not be empty, and a D must have its number after it, as both characters are read without a
    // test: "D2" looks up key 2.
    Found open(std::string_view device, std::string_view name) override {
        std::string place = host_;
        if (device[0] == 'D') {
            const auto given = drives_.find(device[1] - '0');
            place = given != drives_.end() ? given->second : default_;
        }
        // Whatever is not a folder is tried as an image, so a path that fails to open gets its
        // message from fromImage.
        if (host::kindOf(place, true) == host::PathKind::Folder) return fromFolder(place, std::string(name));
        return fromImage(place, std::string(name));
    }

    // A file of an image, as DOS finds it: any letter case; deleted ones
    // with --deleted, or when no file in use has the name.
    static Found fromDisk(const LoadedDisk& disk, const std::string& path, const std::string& name, bool deleted) {
        // Needs no Drives object, so the source itself and the file of --compare are found by the
        // same rules as an included file. On failure found.why holds the whole message, and an
        // empty why means success.
        Found found;
        const auto& entries = disk.fileSystem->entries();
        const std::vector<std::string> paths = disk::hostPaths(entries);
        FoundEntries matches = findOneEntry(entries, paths, name, deleted);
        // The second search takes in deleted files. Its result replaces the first only if it found
        // something; otherwise the message below is still the one from the search that was asked
        // for.
        if (matches.indexes.empty() && !deleted) {
            const FoundEntries other = findOneEntry(entries, paths, name, true);
            if (!other.indexes.empty()) matches = other;
        }
        if (matches.indexes.empty()) {
            found.why = path + ": " + matches.problem;
            return found;
        }
        const std::size_t index = matches.indexes.front();
        disk::FileContent content = disk.fileSystem->read(entries[index]);
        // Set before the content is checked, because the error message starts with it.
        // readSourceInput later splits this name at its last ": ", so the separator must stay.
        found.name = path + ": " + disk::messagePath(entries, index);
        if (!content.ok()) {
            found.why = found.name + ": " + content.error;
            return found;
        }
        found.bytes = std::move(content.bytes);
        // The absolute path makes two spellings of one image agree, and the entry's index keeps
        // apart two entries that have the same name.
        found.identity = host::absolutePath(path) + "\n" + std::to_string(index);
        return found;
    }

private:
    Found fromImage(const std::string& path, const std::string& name) {
        // The lookup makes an empty entry for a new path, filled on first use and kept for later
        // files from the same image. After a failure the entry stays empty, so the next request
        // tries to open the image again. The key is the path as written, not its absolute form.
        auto& disk = disks_[path];
        if (!disk) {
            std::string why;
            bool readFailed = false;
            disk = openDisk(path, why, readFailed);
            if (!disk) {
                Found found;
                found.why = path + ": " + why;
                return found;
            }
        }
        return fromDisk(*disk, path, name, deleted_);
    }
    // A file of a folder, as DOS finds it: any letter case; else its text,
    // NAME.txt. Files that
    // extract wrote of deleted ones, deleted/NN-NAME, count too, and a
    // source among them finds the others beside the folder.
    static Found fromFolder(const std::string& folder, const std::string& name) {
        // Tries the places in order and stops at the first hit, so a plain NAME wins over
        // NAME.txt, and both win over a deleted file. The --deleted option plays no part here.
        Found found;
        std::string path = matchIn(folder, name, false);
        // The text that m65 export writes of it, NAME.txt, read as
        // tokenize reads it.
        if (path.empty()) path = matchIn(folder, name + ".txt", false);
        if (path.empty()) path = matchIn(folder + "/" + std::string(disk::DeletedFolder), name, true);
        // For a source in "game/deleted", folderOf gives "game", where its companions are looked
        // for under their plain names.
        if (path.empty() && lastPart(folder) == disk::DeletedFolder) path = matchIn(folderOf(folder), name, false);
        if (path.empty()) {
            found.why = folder + "/" + name + ": no such file";
            return found;
        }
        // As much as tokenize reads of a text, never a part of the file.
        std::uint64_t size = 0;
        // The limit is one byte above the largest size accepted, and the size test that follows
        // turns away a longer file before its bytes are used.
        if (int error = host::readFile(path, disk::LargestImage + 1, found.bytes, size)) {
            found.why = path + ": " + host::errorText(error);
            return found;
        }
        if (size > disk::LargestImage) {
            found.why = path + ": the file is larger than any source or its text";
            return found;
        }
        found.name = path;
        found.identity = host::absolutePath(path);
        return found;
    }
    // The path of the file NAME (or NN-NAME) in `folder`, or nothing.
    static std::string matchIn(const std::string& folder, const std::string& name, bool numbered) {
        // A folder that cannot be listed counts as one without the file. The search for deleted
        // files relies on this, as most folders need not have such a subfolder.
        std::vector<host::FolderEntry> entries;
        if (host::listFolder(folder, entries) != 0) return {};
        for (const host::FolderEntry& e : entries) {
            if (e.kind != host::PathKind::File) continue;
            std::string_view given = e.name;
            if (numbered) {
                // Splits at the first dash: "03-GAME.M65" has the digits "03" before it and is
                // compared as "GAME.M65", and "03-A-B" as "A-B". "GAME-2.M65" is passed over, as
                // its first part is not a number.
                const std::size_t dash = given.find('-');
                if (dash == std::string_view::npos || dash == 0 ||
                    !std::all_of(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(dash),
                                 [](char c) { return c >= '0' && c <= '9'; }))
                    continue;
                given.remove_prefix(dash + 1);
            }
            // The path is built from the entry's own spelling, with any number prefix, since the
            // host may tell letter cases apart. Where several entries match, the first one listed
            // wins.
            if (disk::sameNameIgnoringCase(given, name)) return folder + "/" + e.name;
        }
        return {};
    }

    std::map<int, std::string> drives_;
    std::string default_, host_;
    bool deleted_;
    std::map<std::string, std::unique_ptr<LoadedDisk>> disks_;
};

// NAME.M65 gives NAME.COM; DEMO.asm and DEMO.M65.txt give DEMO.COM.
std::string executableName(std::string name) {
    // The length test keeps a file named just ".txt" from becoming an empty name. "DEMO.M65.txt"
    // loses ".txt" here and ".M65" below, then gains ".COM".
    if (endsWithIgnoringCase(name, ".txt") && name.size() > 4) name.resize(name.size() - 4);
    const std::size_t dot = name.rfind('.');
    // A dot in first place does not begin an extension: ".M65" becomes ".M65.COM", where cutting
    // at the dot would leave nothing before ".COM".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name + ".COM";
}

// "m65: GAME.M65: line 120: column 9: undefined label BUFFR"
std::string problemText(const assembly::Result& result, const assembly::Problem& p, const char* kind = "") {
    // The problem holds indexes, not text: one into the result's files and one into that file's
    // records. A column of 0 means that there is none, and the message leaves it out.
    const assembly::SourceFile& file = result.files[p.where.file];
    return file.name + ": line " + std::to_string(file.records[p.where.record].lineNumber) + ": " +
           (p.column ? "column " + std::to_string(p.column) + ": " : "") + kind + p.message;
}

// What --compare says: identical, or the first difference.
int compare(const assembly::Result& result, const std::string& shown, const disk::Bytes& other) {
    const disk::Bytes& made = result.object;
    // The bytes are compared up to the shorter length. If one file is the start of the other, `at`
    // ends at that length and the missing byte is reported as the difference.
    const std::size_t common = std::min(made.size(), other.size());
    std::size_t at = 0;
    while (at < common && made[at] == other[at])
        ++at;
    if (at == common && made.size() == other.size()) {
        print("identical\n");
        return Success;
    }
    // The address of byte `at` of the object, from its segments (which
    // follow each other without another FF FF).
    std::string where;
    if (const std::optional<Executable> executable = readExecutable(made)) {
        // Skips the FF FF at the start; then each segment takes 4 header bytes and its data. With
        // a first segment at $2000 of 16 bytes, its data fills bytes 6 to 21, so a difference at
        // byte 10 is at $2000 + (10 - 2 - 4) = $2004.
        std::size_t offset = 2;
        for (const Segment& segment : executable->segments) {
            if (at < offset + 4) {
                where = "in the header of the segment for " + hexWord(segment.first);
                break;
            }
            if (at < offset + 4 + segment.length) {
                where = "at " + hexWord(static_cast<unsigned>(segment.first + (at - offset - 4)));
                break;
            }
            offset += 4 + segment.length;
        }
    }
    // Reached when the object cannot be read as segments, or when it ends first, as `at` then lies
    // behind the last segment.
    if (where.empty()) where = "at byte " + std::to_string(at) + " of the file";
    std::string text = "differs from " + shown + " " + where + ": ";
    // At most one of the two sides can have ended here, since equal lengths without a difference
    // have returned above.
    if (at < other.size()) text += shown + " has $" + assembly::hexText(other[at], 2);
    else text += shown + " ends there";
    if (at < made.size()) {
        // The origins run parallel to the object, one line reference for each byte, so this index
        // is valid only under the test of made.size() above.
        const assembly::LineRef line = result.origins[at];
        const assembly::SourceFile& file = result.files[line.file];
        text += ", the source makes $" + assembly::hexText(made[at], 2) + " (" + file.name + " line " +
                std::to_string(file.records[line.record].lineNumber) + ": " + assembly::lineText(file.records[line.record]) + ")";
    } else {
        text += ", the source makes nothing more";
    }
    print(text + "\n");
    return Failure;
}


// -D NAME=VALUE (NAME alone is 1), or false.
bool addDefine(const std::string& text, assembly::Options& settings) {
    // Splits at the first "=". "SIZE=$10" defines 16 and "SIZE" alone 1, but "SIZE=" is refused,
    // because numberOf takes no empty text, and so is "=5", which has no name.
    const std::size_t equals = text.find('=');
    const std::optional<std::uint16_t> value =
        equals == std::string::npos ? std::optional<std::uint16_t>(1) : numberOf(text.substr(equals + 1));
    if (equals == 0 || !value) return false;
    settings.defines.push_back({text.substr(0, equals), *value});
    return true;
}

// --drive N=PATH, or false.
bool addDrive(const std::string& text, std::map<int, std::string>& drives) {
    // Three characters are the least that hold a digit, the "=" and a path. "2=GAMES" sets drive
    // 2, while "10=GAMES" fails because its second character is not "=". A drive given twice keeps
    // the later path.
    if (text.size() < 3 || text[0] < '1' || text[0] > '8' || text[1] != '=') return false;
    drives[text[0] - '0'] = text.substr(2);
    return true;
}

// A drive that names nothing is said once, before anything is read.
bool drivesExist(const std::map<int, std::string>& drives) {
    // Stops at the first missing place, in order of drive number, not in the order of the command
    // line.
    for (const auto& [drive, place] : drives)
        if (host::kindOf(place, true) == host::PathKind::Missing) {
            report("--drive " + std::to_string(drive) + "=" + place + ": " + host::errorText(ENOENT));
            return false;
        }
    return true;
}

// The file that --compare names, read once: an executable, or an image
// whose file is named after the source.
struct Comparison {
    // After open() succeeds, one of three states holds: bytes is set, or disk and name are, or
    // neither and why tells the reason. runAsm fills the members by position, so their order
    // matters.
    std::string with;                    // as given
    std::optional<disk::ImageBuffer> bytes; // an executable's
    std::string why;                     // why it could not be read
    std::unique_ptr<LoadedDisk> disk;    // an image's
    std::string name;                    // of the file on it

    // False where the image cannot be read (said); `operands` loses the
    // name of the file on an image.
    bool open(OptionParser& parser, int& operands, bool& usage) {
        disk::ImageBuffer read;
        std::uint64_t size = 0;
        bool readFailed = false;
        // A file that cannot be read is not a failure yet. The reason is kept for take(), which
        // runs after the assembly, so errors in the source are said first.
        if (!readNamed(with, read, size, why, readFailed)) return true;
        if (host::kindOf(with, true) != host::PathKind::File || !disk::looksLikeImage(read.bytes, size)) {
            bytes = std::move(read);
            return true;
        }
        // The name on the image is the last operand, and at least one more must remain for the
        // source.
        if (operands < 2) {
            usage = true;
            return false;
        }
        std::string failed;
        disk = openDisk(std::move(read), size, failed);
        if (!disk) {
            report(with + ": " + failed);
            return false;
        }
        // Lowering the count hides the name from runAsm: of the operands DISK SOURCE NAME, two are
        // left and are read as an image and a source on it.
        name = parser.operand(--operands);
        return true;
    }

    // Its bytes and the name to show, or false (said).
    bool take(bool deleted, disk::Bytes& other, std::string& shown) const {
        // Needs open() first. The method is const and copies an executable's bytes instead of
        // moving them out.
        shown = with;
        if (disk) {
            Drives::Found found = Drives::fromDisk(*disk, with, name, deleted);
            if (!found.why.empty()) report(found.why);
            other = std::move(found.bytes);
            shown = found.name;
            return found.why.empty();
        }
        if (!bytes) report(with + ": " + why);
        else other.assign(bytes->bytes.begin(), bytes->bytes.end());
        return bytes.has_value();
    }
};

// The source to assemble: a file of the host, or a file of an image.
struct SourceInput {
    disk::Bytes bytes;
    // shown begins the messages, defaultDrive is where a drive without --drive leads, and baseName
    // becomes the name of the executable. identity has the form that Drives gives to included
    // files.
    std::string shown, defaultDrive, baseName, identity;
};

// Without a name, path is the source itself and its folder becomes the default drive. With a name,
// path is an image and stays the default drive, so included files come from the same image.
// Failures found here are reported here.
bool readSourceInput(const std::string& path, const std::string* name, bool deleted, SourceInput& in) {
    in.shown = in.defaultDrive = path;
    in.baseName = lastPart(path);
    if (name == nullptr) {
        disk::ImageBuffer read;
        std::uint64_t size = 0;
        std::string why;
        bool readFailed = false;
        if (!readNamed(path, read, size, why, readFailed)) {
            report(path + ": " + why);
            return false;
        }
        if (disk::looksLikeImage(read.bytes, size)) {
            report(path + " is a disk image: name a source on it (m65 dir " + path + " lists them)");
            return false;
        }
        in.bytes.assign(read.bytes.begin(), read.bytes.end());
        in.defaultDrive = folderOf(path);
        in.identity = host::absolutePath(path);
        return true;
    }
    const auto disk = loadDisk(path);
    if (!disk) return false;
    Drives::Found found = Drives::fromDisk(*disk, path, *name, deleted);
    if (!found.why.empty()) {
        report(found.why);
        return false;
    }
    in.bytes = std::move(found.bytes);
    in.shown = found.name;
    in.identity = found.identity;
    // The shown name is the image's path, ": " and the file's path on it. From "GAMES.ATR:
    // SUB/GAME.M65" the last ": " leaves "SUB/GAME.M65", and its last part is "GAME.M65".
    in.baseName = lastPart(found.name.substr(found.name.rfind(": ") + 2));
    return true;
}

// Problems said, at most MostProblems and a count of the rest.
void reportSome(const std::vector<std::string>& problems, const std::string& shown) {
    // With 23 problems, 20 are said and then "and 3 more".
    for (std::size_t i = 0; i < problems.size() && i < MostProblems; ++i)
        report(problems[i]);
    if (problems.size() > MostProblems) report(shown + ": and " + std::to_string(problems.size() - MostProblems) + " more");
}

// The assembly's warnings and errors said; true when it has no error.
bool sayAssembled(const assembly::Result& result, const std::string& shown) {
    // Warnings do not affect the result: a source with warnings alone still gives its executable.
    for (const assembly::Problem& warning : result.warnings)
        note(problemText(result, warning, "warning: "));
    std::vector<std::string> errors;
    for (const assembly::Problem& error : result.errors)
        errors.push_back(problemText(result, error));
    reportSome(errors, shown);
    return result.errors.empty();
}

// Writes what asked for: all of them or none (said).
bool writeAll(std::vector<NamedOutput*> outputs, std::vector<std::span<const std::uint8_t>> bytes) {
    // The two lists pair up by position, so output i receives bytes i and both must have the same
    // length.
    std::string problem;
    if (writeAllNamed(outputs, bytes, problem)) return true;
    if (!problem.empty()) report(problem);
    return false;
}

} // namespace

// Checks the command line first, then reads and assembles the source, and opens the outputs only
// once there are no errors. A source with errors therefore leaves existing files as they were.
int runAsm(int argc, char** argv) {
    // Long options without a letter start at 256, above any character code, so the switch cannot
    // take one for a short option.
    enum { Compare = 256, Drive, Force, Deleted };
    static const option options[] = {{"output", required_argument, nullptr, 'o'},
                                     {"listing", required_argument, nullptr, 'l'},
                                     {"compare", required_argument, nullptr, Compare},
                                     {"define", required_argument, nullptr, 'D'},
                                     {"drive", required_argument, nullptr, Drive},
                                     {"force", no_argument, nullptr, Force},
                                     {"deleted", no_argument, nullptr, Deleted},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    std::string output, listing, compareWith;
    bool comparing = false, force = false, deleted = false;
    assembly::Options settings;
    std::map<int, std::string> drives;
    OptionParser parser(argc, argv, "o:l:D:h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'o': output = optarg; break;
        case 'l': listing = optarg, settings.listing = true; break;
        case Compare: compareWith = optarg, comparing = true; break;
        case 'D':
            if (!addDefine(optarg, settings))
                return usageError("asm", "-D takes NAME=VALUE, VALUE $hex or decimal up to 65535, not '" +
                                             std::string(optarg) + "'");
            break;
        case Drive:
            if (!addDrive(optarg, drives))
                return usageError("asm", "--drive takes N=PATH, N from 1 to 8, not '" + std::string(optarg) + "'");
            break;
        case Force: force = true; break;
        case Deleted: deleted = true; break;
        case 'h': print(AsmHelp); return Success;
        default: return UsageError;
        }
    }
    int operands = parser.operandCount();
    // Opened before the operands are counted, because open() may take the last one for itself. The
    // range test below then sees what belongs to the source.
    Comparison comparison{compareWith, {}, {}, {}, {}};
    bool usage = false;
    if (comparing && !comparison.open(parser, operands, usage))
        return usage ? usageError("asm", "--compare IMAGE expects the NAME of a file on it") : Failure;
    if (operands < 1 || operands > 2) return usageError("asm", "expects a SOURCE, or an IMAGE and a NAME");
    if (comparing && !output.empty()) return usageError("asm", "--compare writes nothing: -o does not go with it");

    if (!drivesExist(drives)) return Failure;

    // The source, from its file or from the image, assembled.
    const std::string path = parser.operand(0);
    const std::string name = operands == 2 ? parser.operand(1) : "";
    SourceInput in;
    if (!readSourceInput(path, operands == 2 ? &name : nullptr, deleted, in)) return Failure;
    std::vector<std::string> problems;
    std::optional<assembly::SourceFile> source = assembly::readSource(in.bytes, in.shown, problems);
    if (!source) {
        // readSource's problems carry no file name, so it is added here; those of the assembly get
        // theirs in problemText.
        for (std::string& problem : problems)
            problem = in.shown + ": " + problem;
        reportSome(problems, in.shown);
        return Failure;
    }
    // Set before the source is moved into the assembly, in the same form as for included files, so
    // a file that includes the main source yields an equal identity.
    source->identity = in.identity;
    // For "work/GAME.M65" the default drive and the host folder are both "work". For a source on
    // "disks/A.ATR" the default drive is that image and the host folder is "disks".
    Drives sources(drives, in.defaultDrive, folderOf(path), deleted);
    const assembly::Result result = assembly::assemble(std::move(*source), sources, settings);
    if (!sayAssembled(result, in.shown)) return Failure;

    // The listing and the executable are written both or neither: what
    // they go to is looked at first, and a stream (standard output, a
    // device) takes its bytes before a file gets its name.
    std::string listingText;
    NamedOutput listingOutput;
    if (settings.listing) {
        if (const std::string problem = listingOutput.open(listing, true, force, false); !problem.empty()) {
            report(problem);
            return Failure;
        }
        listingText = assembly::listingOf(result);
    }
    // A view into listingText, not a copy: the string must stay alive and unchanged until the last
    // write. Without -l it is empty and is not used.
    const std::span<const std::uint8_t> listed(reinterpret_cast<const std::uint8_t*>(listingText.data()),
                                               listingText.size());
    if (comparing) {
        // The listing first, as without --compare.
        disk::Bytes other;
        std::string otherShown;
        // Taken before the listing is written, so a comparison file that cannot be read leaves no
        // listing behind.
        if (!comparison.take(deleted, other, otherShown)) return Failure;
        if (settings.listing && !writeAll({&listingOutput}, {listed})) return Failure;
        return compare(result, otherShown, other);
    }
    // Applies only without --compare, which has returned above and may compare an empty object.
    // The listing has been opened but not written, so it is given up as well.
    if (result.object.empty()) {
        report(in.shown + ": the source makes no bytes: no executable written");
        return Failure;
    }
    // Beside SOURCE; from an image, in the current folder.
    const std::string beside = operands == 1 ? path.substr(0, path.size() - lastPart(path).size()) : "";
    NamedOutput executable;
    // A name given with -o and a name made from the source go through different calls, and only
    // the former passes force twice. Either way a refusal comes before anything is written, the
    // listing included.
    const std::string problem = !output.empty() ? executable.open(output, force, force, true)
                                                : executable.openMade(beside + executableName(in.baseName), force);
    if (!problem.empty()) {
        report(problem);
        return Failure;
    }
    executable.leaveIdentical();
    if (!settings.listing) return writeAll({&executable}, {result.object}) ? Success : Failure;
    // Both go in one call, since two separate calls could leave one file written and the other
    // not.
    return writeAll({&executable, &listingOutput}, {result.object, listed}) ? Success : Failure;
}

} // namespace m65
