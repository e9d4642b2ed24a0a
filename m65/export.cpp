// m65 export: every MAC/65 source of tokenized files, disk images and
// folders as a text file, for a whole collection at once.
//
// Workers take the files one by one from a walk in the order of the input,
// each reading, decoding and writing whole files of its own, while one
// thread says every file's messages in the order of the input and keeps the
// progress line. What is written and said is therefore the same for any
// number of workers.

#include "containers.hpp"
#include "dcm.hpp"
#include "disk_image.hpp"
#include "export_record.hpp"
#include "host.hpp"
#include "host_names.hpp"
#include "listing.hpp"
#include "m65.hpp"
#include "basic_program.hpp"
#include "command_line.hpp"
#include "describe.hpp"
#include "loading.hpp"
#include "output_files.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* ExportHelp = R"(Usage: m65 export SOURCE... [OPTION]...
Write every MAC/65 source (a tokenized file whose length field matches) as a
UTF-8 text file, as m65 list writes it, with LF line ends; every saved Atari
BASIC program as its LIST lists it, and every Atari text file of an image
(ATASCII with 0x9B line ends), the same way. Each SOURCE is a tokenized
file, a BASIC program, a disk image (ATR, XFD, DCM or ATX, of any DOS that
m65 reads), a gzip file or zip archive, or a folder, walked through without
following links; every file is recognised by what it holds. Under DIR:

  a tokenized file F   DIR/F.txt (and so a BASIC program F)
  a disk image I.EXT   DIR/I/NAME.EXT.txt for each source, program and text
                       (names as m65 extract makes them), with --deleted also
                       DIR/I/deleted/NN-NAME.EXT.txt; I~NN when a file or
                       folder I stands beside the image
  a folder D           DIR/D/..., the same tree; the current folder (or
                       DIR itself) is written in place, into DIR

  -C, --directory=DIR  write under DIR (default: the current folder)
      --plain          leave out the line numbers
      --raw            the characters of the source as stored, not as UTF-8
      --color[=WHEN]   mark inverse video with the escapes of m65 list
                       --color: always, or never (the default, which
                       writes inverse characters plain: the summary counts
                       the texts that held them, and -v names them)
      --deleted        also the recoverable deleted sources of each image
      --sources-only   leave out the BASIC programs and the Atari text files
      --ignore-length  write a source whose length field does not match
                       its size as list --ignore-length lists it
      --partial        of a source or text whose chain breaks on an image,
                       write what the chain proves as NAME.EXT.partial.txt
      --force          replace files that exist already
      --reread         read every file again, though the record of the last
                       run into DIR says that it has not changed
  -j, --jobs=N         N workers (default: one for each processor)
  -v, --verbose        say each file written, each image skipped and each
                       file unreadable, and with --deleted each deleted
                       source left out because it was overwritten
  -q, --quiet          say only errors on standard error
  -h, --help           display this help and exit

A file that exists with the very bytes it would get is left unchanged. Each
run leaves in DIR a record of what it read (each file's size, time and a
hash of its bytes) and wrote (each text's size and time), DIR/.m65-export;
a later run with the same options reads again only the files whose size or
time has changed, whose texts are gone or changed, or whose time is less
than two seconds before the last run began (a file just copied), and counts
the rest as not read again. A source that stops at an unknown token, and a
program that LIST would not list whole, are written up to there and
reported; files that are neither images, sources nor BASIC programs are
skipped and counted, and so are FIFOs and devices, which are never read.
What the run writes is never read by it. On a terminal, a progress line is
shown; last, a summary.

What export writes is what it is asked for: sources, and without
--sources-only BASIC programs and texts. A file of an image that cannot be
read is a failure where it is of such a kind (by what can be read of it, or
else by its name: .M65, .ASM, .SRC, and .BAS, .LST, .TXT, .DOC); any other
is counted as unreadable, not exported. An image that holds nothing to
export (or no file system that m65 reads) is counted as skipped, and said
only with -v.

Exit status: 0 when all that export writes was written whole or found
unchanged, 1 when some of it could not be read or written (the rest is
still done), 2 for a usage error.
)";

struct Options {
    std::string root = ".";
    ListingStyle style{true, false, false};
    bool deleted = false;
    bool force = false;
    bool verbose = false;
    bool manyWorkers = false; // images read, not mapped: see host::readImage
    bool sourcesOnly = false;  // Atari text files left out
    bool ignoreLength = false; // sources whose length field is wrong written as list --ignore-length lists them
    bool partial = false;      // of a file whose chain breaks, what the chain proves written as NAME.EXT.partial.txt
    bool reread = false;       // the last run's record not trusted
};

// What makes a run's texts other than another's: a record is trusted only
// by a run of the same.
std::string settingsOf(const Options& options) {
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    return std::string("m65 " M65_VERSION) + " numbered " + flag(options.style.numbered) + " raw " +
           flag(options.style.raw) + " colour " + flag(options.style.colour) + " deleted " + flag(options.deleted) +
           " sources-only " + flag(options.sourcesOnly) + " ignore-length " + flag(options.ignoreLength) +
           " partial " + flag(options.partial) + " in " + host::absolutePath(".");
}

// What -v says of a text in which inverse video was written plain.
constexpr std::string_view PlainInverse = ": inverse video written plain";

struct Tally {
    unsigned sources = 0, texts = 0, programs = 0, unchanged = 0, images = 0, files = 0, skipped = 0, failed = 0;
    unsigned unreadable = 0; // files of images that cannot be read, of no kind that export writes
    unsigned notRead = 0;    // files unchanged since the last run, not read again
    unsigned plainInverse = 0; // texts in which inverse video was written as plain characters

    void add(const Tally& other) {
        sources += other.sources, texts += other.texts, programs += other.programs, unchanged += other.unchanged;
        images += other.images;
        files += other.files, skipped += other.skipped, failed += other.failed, unreadable += other.unreadable;
        notRead += other.notRead, plainInverse += other.plainInverse;
    }
    // What export writes (or found written), and what failed of it.
    unsigned outputs() const { return sources + texts + programs + unchanged + failed; }
};

Tally oneSkipped() {
    Tally tally;
    tally.skipped = 1;
    return tally;
}
Tally oneFailed() {
    Tally tally;
    tally.failed = 1;
    return tally;
}

// Joins relative paths below the root, "" being the root itself.
std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool endsWithGz(const std::string& name) {
    return name.size() > 3 && name[name.size() - 3] == '.' && (name[name.size() - 2] | 0x20) == 'g' &&
           (name[name.size() - 1] | 0x20) == 'z';
}
// A gzip file is named as what it holds: game.atr.gz as game.atr.
std::string withoutGz(const std::string& name) { return endsWithGz(name) ? name.substr(0, name.size() - 3) : name; }

// A name without its last extension: "game" of "game.atr" (and of game.atr.gz).
std::string stemOf(const std::string& fileName) {
    const std::string name = withoutGz(fileName);
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot <= slash + 1)) return name;
    return name.substr(0, dot);
}

// One file to read, or something the walk already has to say.
struct Item {
    std::string path;        // the file
    std::string output;      // where its text goes below the root, without ".txt": "D/F"
    std::string imageFolder; // where the sources go if it is an image: "D/I"
    std::string message;
    Tally tally;
};

// A line to say: on standard error, or (what -v says) on standard output.
struct Line {
    bool verbose;       // on standard output, and only with -v
    std::string text;
    bool error = false; // a failure, said even with -q
    int written = -1;   // a text written: its place in Result::written
    bool onlyVerbose = false; // a note said only with -v
};

struct Result {
    std::vector<Line> lines;
    Tally tally;
    std::vector<ExportRecord::Step> written; // the texts written, as the record keeps them
    std::string record;                      // what the next run may trust, as the record keeps it
    std::size_t previous = ExportRecords::None; // the last run's record of the file
    bool unsettled = false; // read again only for a time too close to the last run's: the record must move on
};

std::string plural(unsigned count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

class Exporter {
public:
    Exporter(const Options& options, const ExportRecords& previous) : options_(options), previous_(previous) {}

    Result process(const Item& item) const {
        Result result;
        // Once the output's file system is full, every later write would
        // fail the same way: nothing more is read.
        if (noRoom_.load()) return result;
        result.tally = item.tally;
        if (!item.message.empty()) result.lines.push_back({false, item.message, item.tally.failed > 0});
        if (item.path.empty()) return result;

        // A file that the last run read, unchanged since, whose texts are
        // still as it wrote them, is not read again. The stamp is taken
        // before the file is read, so that a change while it is read shows.
        ExportRecord last;
        result.previous = previous_.size() == 0 ? ExportRecords::None
                                                : previous_.find(item.path, item.output, item.imageFolder, last);
        host::FileStamp stamp;
        bool stamped = false; // where there is no record, the stamp comes as the file is opened
        if (result.previous != ExportRecords::None) stamped = host::stampOf(item.path, stamp) == 0;
        const ExportRecord* before = options_.reread || !stamped || result.previous == ExportRecords::None ? nullptr : &last;
        constexpr std::int64_t Settled = 2'000'000'000; // a file's time may move in steps of 2 s
        if (before && stamp == before->stamp && stamp.modified < previous_.madeAt() - Settled && intact(*before))
            return recalled(*before, stamp, before->hash, false, result);
        result.unsettled = before && stamp == before->stamp;

        // One reading of the file: the whole of an image or a source, the
        // first bytes of anything else.
        disk::ImageBuffer bytes;
        std::uint64_t size = 0;
        if (int error = host::readImage(item.path, disk::LargestImage, bytes, size, wantsWhole,
                                           options_.manyWorkers, stamped ? nullptr : &stamp,
                                           before ? nullptr : sectorsAsAsked)) {
            if (error != host::NotRegularFile) return failed(result, item.path + ": " + host::errorText(error));
            ++result.tally.skipped;
            result.lines.push_back({false, item.path + ": skipped: " + host::errorText(error)});
            return result;
        }
        // A file read again since its time changed may hold the bytes it
        // held (a copy, a touch): its hash says so. A file read for the first
        // time is not hashed, which would cost as much as making its texts;
        // its record holds none (0) until it is read again.
        stamped = true;
        const std::uint64_t hash = before ? hashOf(bytes.bytes) : 0;
        if (before && before->hash != 0 && stamp.size == before->stamp.size && hash == before->hash && intact(*before))
            return recalled(*before, stamp, hash, true, result);
        exportBytes(item.path, bytes, size, item.output, item.imageFolder, result, 0);
        // An image read in parts whose later parts could not be read: what
        // it gave is written, and it is read again next time.
        if (const int error = bytes.error()) failed(result, item.path + ": " + host::errorText(error));
        if (stamped && result.tally.failed == 0) {
            ExportRecord record{item.path,         item.output,          item.imageFolder,
                                stamp,             hash,                 result.tally.images,
                                result.tally.files, result.tally.skipped, result.tally.unreadable,
                                {}};
            for (const Line& line : result.lines)
                record.steps.push_back(line.written >= 0 ? result.written[static_cast<std::size_t>(line.written)]
                                                         : ExportRecord::Step{false, saidOf(line), line.text, {}, {}});
            appendRecord(result.record, record);
        }
        return result;
    }

private:
    // True when every text that the record names is there as it was written.
    // The texts of one folder are looked at together: its path is walked once.
    bool intact(const ExportRecord& record) const {
        std::string folder;
        std::vector<std::string> names;
        std::vector<const ExportRecord::Step*> named;
        const auto asWritten = [&] {
            const std::vector<host::NamedStamp> now = host::stampsIn(folder, names);
            for (std::size_t k = 0; k < now.size(); ++k)
                if (now[k].error != 0 || !host::stillAsStamped(named[k]->stamp, now[k].stamp)) return false;
            names.clear();
            named.clear();
            return true;
        };
        for (const ExportRecord::Step& step : record.steps) {
            if (!step.written) continue;
            const std::string path = joined(options_.root, step.relative);
            const std::size_t slash = path.rfind('/');
            std::string in = slash == std::string::npos ? "." : path.substr(0, slash);
            if (in != folder && !names.empty() && !asWritten()) return false;
            folder = std::move(in);
            names.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
            named.push_back(&step);
        }
        return names.empty() || asWritten();
    }

    // What the last run said and wrote of a file, said again; its texts
    // count as unchanged. The file was `read` to be hashed, or not at all.
    Result& recalled(const ExportRecord& before, const host::FileStamp& stamp, std::uint64_t hash, bool read,
                     Result& result) const {
        // A file that was only skipped is said as skipped again, and no more.
        const bool onlySkipped = before.skipped > 0 && before.images == 0 && before.files == 0;
        if (read)
            result.tally.images += before.images, result.tally.files += before.files;
        else if (!onlySkipped)
            result.tally.notRead = 1;
        result.tally.skipped += before.skipped;
        result.tally.unreadable += before.unreadable;
        for (const ExportRecord::Step& step : before.steps) {
            if (!step.written && step.text.ends_with(PlainInverse)) ++result.tally.plainInverse;
            if (!step.written) {
                result.lines.push_back({step.said == ExportRecord::Step::Verbose, step.text, false, -1,
                                        step.said == ExportRecord::Step::VerboseNote});
                continue;
            }
            ++result.tally.unchanged;
            if (options_.verbose)
                result.lines.push_back({true, step.text + " -> " + joined(options_.root, step.relative) + " (unchanged)",
                                        false, -1});
        }
        if (stamp == before.stamp && hash == before.hash) {
            // The record says what it said: kept as it stands.
            result.record.assign(previous_.text(result.previous));
            return result;
        }
        ExportRecord now = before;
        now.stamp = stamp;
        now.hash = hash;
        appendRecord(result.record, now);
        return result;
    }

    static ExportRecord::Step::Said saidOf(const Line& line) {
        return line.verbose       ? ExportRecord::Step::Verbose
               : line.onlyVerbose ? ExportRecord::Step::VerboseNote
                                  : ExportRecord::Step::Note;
    }

    static bool isTokenized(std::span<const std::uint8_t> head) {
        return head.size() >= 2 && head[0] == 0xFE && head[1] == 0xFE;
    }
    static bool wantsWhole(std::span<const std::uint8_t> head, std::uint64_t size) {
        return disk::looksLikeImage(head, size) || isTokenized(head) || disk::looksLikeGzip(head) ||
               disk::looksLikeZip(head) || basic::readHeader(head, size).has_value();
    }
    // A disk image of sectors as they lie (ATR, XFD) is read as they are
    // asked for: of a disk of a few files, its directory and those files.
    static bool sectorsAsAsked(std::span<const std::uint8_t> head, std::uint64_t size) {
        return disk::looksLikeSectors(head, size) && !disk::looksLikeGzip(head) && !disk::looksLikeZip(head);
    }

    // A file's bytes, exported as what they are: an image into `imageFolder`,
    // a source as `output`.txt, a gzip file as what it holds, a zip archive
    // as a folder of its members in `imageFolder`.
    void exportBytes(const std::string& shown, disk::ImageBuffer& bytes, std::uint64_t size, const std::string& output,
                     const std::string& imageFolder, Result& result, int depth) const {
        if (disk::looksLikeGzip(bytes.bytes) && depth < 4) {
            auto inner = disk::gunzip(bytes.bytes);
            if (auto* why = std::get_if<std::string>(&inner)) {
                ++result.tally.skipped;
                result.lines.push_back({false, shown + ": skipped: " + *why});
                return;
            }
            disk::ImageBuffer held = disk::ImageBuffer::of(std::move(std::get<disk::Bytes>(inner)));
            return exportBytes(shown, held, held.bytes.size(), withoutGz(output), imageFolder, result, depth + 1);
        }
        if (disk::looksLikeZip(bytes.bytes) && depth < 4) return exportZip(shown, bytes, imageFolder, result, depth);
        if (disk::looksLikeImage(bytes.bytes, size) && exportImage(shown, bytes, size, imageFolder, result)) return;
        // No image after all: looked at whole, as any other file.
        // (A file that cannot be read whole fails as its reading's error.)
        if (!bytes.complete()) return;
        ++result.tally.files;
        if (!isTokenized(bytes.bytes)) {
            const auto program = basic::SavedProgram::read(bytes.bytes);
            if (program && bytes.bytes.size() == size && !options_.sourcesOnly)
                return writeBasic(*program, output + ".txt", shown, result);
            ++result.tally.skipped;
            return;
        }
        const SourceCheck check = checkSource(bytes.bytes, size);
        if (check.kind == SourceCheck::WrongLength && options_.ignoreLength) {
            // As list --ignore-length lists it: the records that there are.
            const std::uint64_t listed = std::min(check.held, check.lengthField);
            result.lines.push_back({false, shown + ": warning: " + lengthProblem(check) + "; writing " +
                                               std::to_string(listed) + " bytes of records"});
            writeSource(bytes.bytes.first(static_cast<std::size_t>(listed + 4)), output + ".txt", shown, result);
            return;
        }
        if (check.kind != SourceCheck::Source) {
            ++result.tally.skipped;
            if (check.kind == SourceCheck::WrongLength)
                result.lines.push_back({false, shown + ": skipped: " + lengthProblem(check)});
            return;
        }
        if (check.padding > 0) result.lines.push_back({false, shown + ": " + paddingNote(check)});
        writeSource(recordsOf(bytes.bytes, check), output + ".txt", shown, result);
    }

    void exportZip(const std::string& shown, const disk::ImageBuffer& bytes, const std::string& folder, Result& result,
                   int depth) const {
        auto opened = disk::ZipArchive::open(bytes.bytes);
        if (auto* why = std::get_if<std::string>(&opened)) {
            ++result.tally.skipped;
            result.lines.push_back({false, shown + ": skipped: " + *why});
            return;
        }
        const disk::ZipArchive& zip = std::get<disk::ZipArchive>(opened);
        for (std::size_t i = 0; i < zip.members().size(); ++i) {
            const disk::ZipMember& member = zip.members()[i];
            if (member.folder || member.appleDouble) continue;
            const std::string inside = shown + "/" + member.name;
            auto read = zip.read(i);
            if (auto* why = std::get_if<std::string>(&read)) {
                failed(result, shown + ": " + *why);
                continue;
            }
            disk::ImageBuffer held = disk::ImageBuffer::of(std::move(std::get<disk::Bytes>(read)));
            // Names from the archive are only names: made safe, and kept
            // below the archive's folder.
            const std::string path = joined(folder, disk::safeMemberPath(member.name));
            exportBytes(inside, held, held.bytes.size(), path, joined(folder, stemOf(disk::safeMemberPath(member.name))),
                        result, depth + 1);
        }
    }

    static Result& failed(Result& result, std::string message) {
        ++result.tally.failed;
        result.lines.push_back({false, std::move(message), true});
        return result;
    }

    // False when the file is no image after all (an XFD size, but no disk
    // this reads): it is then looked at as any other file.
    bool exportImage(const std::string& path, const disk::ImageBuffer& bytes, std::uint64_t size,
                     const std::string& imageFolder, Result& result) const {
        const std::span<const std::uint8_t> head = bytes.bytes;
        const bool atr = (head.size() >= 2 && head[0] == 0x96 && head[1] == 0x02) || disk::looksLikeDcm(head);
        std::string why;
        const auto disk = openDisk(bytes, size, why);
        if (!disk) return skippedImage(atr, path, why, result);
        const disk::FileSystem& files = *disk->fileSystem;

        ++result.tally.images;
        const unsigned before = result.tally.outputs();
        const auto& entries = files.entries();
        const std::vector<std::string> hostPaths = disk::hostPaths(entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const disk::FileEntry& entry = entries[i];
            const bool inUse = entry.state == disk::EntryState::InUse;
            const std::string shown = path + ": " + disk::messagePath(entries, i);
            if (entry.folder && !entry.problem.empty()) failed(result, shown + ": " + entry.problem);
            if (entry.folder || entry.title || !(inUse || options_.deleted)) continue;
            if (!inUse && !entry.problem.empty()) {
                // Deleted, and not to be trusted.
                result.lines.push_back({true, path + ": " + hostPaths[i] + ": left out, overwritten: " +
                                                      entry.problem});
                continue;
            }
            if (inUse && !entry.problem.empty()) {
                ++result.tally.unreadable;
                continue;
            }
            const disk::FileContent content = files.read(entry);
            if (!content.ok()) {
                if (options_.partial && content.broken && inUse &&
                    writePartial(content, joined(imageFolder, hostPaths[i]) + ".partial.txt", shown, result))
                    continue;
                // A file that export would not write fails nothing.
                if (!exportable(content, entry)) {
                    ++result.tally.unreadable;
                    result.lines.push_back({false, shown + ": " + content.error, false, -1, true});
                    continue;
                }
                failed(result, shown + ": " + content.error +
                                   (inUse ? partialHint(content, "writes the text of", hostPaths[i] + ".partial.txt")
                                          : ""));
                continue;
            }
            std::optional<basic::SavedProgram> program;
            const FileKind kind = kindOf(content.bytes, program);
            if (kind == FileKind::AtariText && !options_.sourcesOnly) {
                writeText(content.bytes, joined(imageFolder, hostPaths[i]) + ".txt", shown, result);
                continue;
            }
            if (isBasicKind(kind) && !options_.sourcesOnly) {
                writeBasic(*program, joined(imageFolder, hostPaths[i]) + ".txt", shown, result);
                continue;
            }
            if (kind != FileKind::Mac65) continue;
            const SourceCheck check = checkSource(content.bytes, content.bytes.size());
            if (check.padding > 0) result.lines.push_back({false, shown + ": " + paddingNote(check)});
            writeSource(recordsOf(content.bytes, check), joined(imageFolder, hostPaths[i]) + ".txt", shown, result);
        }
        // An image that holds nothing export writes is skipped, said with -v.
        if (result.tally.outputs() == before) {
            ++result.tally.skipped;
            result.lines.push_back({false, path + ": skipped: nothing to export on it", false, -1, true});
        }
        return true;
    }

    // Whether a file that cannot be read whole is of a kind that export
    // writes: by the bytes that could be read, or, where none could, by a
    // name that such files have.
    bool exportable(const disk::FileContent& content, const disk::FileEntry& entry) const {
        const std::span<const std::uint8_t> head = content.partial;
        if (!head.empty()) {
            if (head.size() >= 2 && head[0] == 0xFE && head[1] == 0xFE) return true;
            if (options_.sourcesOnly) return false;
            if (basic::readHeader(head.first(std::min<std::size_t>(head.size(), basic::HeaderSize)), 0x20000)) return true;
            return isAtariText(head);
        }
        const std::string name = disk::displayName(entry);
        const std::size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        const auto is = [&](std::initializer_list<std::string_view> names) {
            return std::any_of(names.begin(), names.end(),
                               [&](std::string_view one) { return disk::sameNameIgnoringCase(extension, one); });
        };
        return is({"M65", "ASM", "SRC"}) || (!options_.sourcesOnly && is({"BAS", "LST", "TXT", "DOC"}));
    }

    bool skippedImage(bool atr, const std::string& path, const std::string& why, Result& result) const {
        if (!atr) return false;
        ++result.tally.skipped;
        result.lines.push_back({false, path + ": skipped: " + why, false, -1, true});
        return true;
    }

    // An Atari text file as UTF-8 (or its bytes, with --raw), LF line ends.
    void writeText(std::span<const std::uint8_t> bytes, const std::string& relative, const std::string& shown,
                   Result& result) const {
        StringBlocks text;
        bool plain = false;
        writeAtariText(bytes, options_.style, text, &plain);
        if (const auto unchanged = writeOut(text, relative, shown, result)) {
            ++(*unchanged ? result.tally.unchanged : result.tally.texts);
            saidPlain(plain, shown, result);
        }
    }

    // A text that holds inverse video, written as plain characters: counted,
    // and named with -v.
    static void saidPlain(bool plain, const std::string& shown, Result& result) {
        if (!plain) return;
        ++result.tally.plainInverse;
        result.lines.push_back({false, shown + std::string(PlainInverse), false, -1, true});
    }

    // What the chain of a file that breaks proves, where it is of a kind
    // that export writes: a source's records that there are, or text. It
    // counts as failed, since the file is not whole.
    bool writePartial(const disk::FileContent& content, const std::string& relative, const std::string& shown,
                      Result& result) const {
        const std::span<const std::uint8_t> bytes = content.partial;
        const std::string said = shown + ": " + partialWritten(content, joined(options_.root, relative));
        StringBlocks text;
        const SourceCheck check = checkSource(bytes, bytes.size());
        if (check.kind != SourceCheck::NotTokenized) {
            const std::uint64_t listed = std::min(check.held, check.lengthField);
            writeListing(bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(listed + 4, bytes.size()))),
                         options_.style, text);
        } else if (!options_.sourcesOnly && isAtariText(bytes)) {
            writeAtariText(bytes, options_.style, text);
        } else {
            return false;
        }
        if (writeOut(text, relative, shown, result)) failed(result, said);
        return true;
    }

    // A BASIC program as LIST lists it; one that LIST would not list whole
    // is written up to there and reported.
    void writeBasic(const basic::SavedProgram& program, const std::string& relative, const std::string& shown,
                    Result& result) const {
        StringBlocks text;
        bool plain = false;
        const basic::ListOutcome outcome = writeBasicListing(program, options_.style, text, &plain);
        const auto unchanged = writeOut(text, relative, shown, result);
        if (!unchanged) return;
        saidPlain(plain, shown, result);
        if (program.scrambled()) result.lines.push_back({false, shown + ": " + basic::scrambledText(program)});
        if (!outcome.complete())
            failed(result, shown + ": " + basic::problemText(outcome) + " (written up to there)");
        else
            ++(*unchanged ? result.tally.unchanged : result.tally.programs);
    }

    void writeSource(std::span<const std::uint8_t> bytes, const std::string& relative, const std::string& shown,
                     Result& result) const {
        StringBlocks text;
        bool plain = false;
        const ListingOutcome outcome = writeListing(bytes, options_.style, text, &plain);
        const auto unchanged = writeOut(text, relative, shown, result);
        if (!unchanged) return;
        saidPlain(plain, shown, result);
        if (!outcome.complete)
            failed(result, shown + ": " + unknownTokenProblem(outcome) + " (written up to there)");
        else
            ++(*unchanged ? result.tally.unchanged : result.tally.sources);
    }

    // Writes the text below the output folder and says so with -v: whether
    // the file was there with these bytes already, or nothing when the
    // write failed (which is reported).
    std::optional<bool> writeOut(StringBlocks& text, const std::string& relative, const std::string& shown,
                                 Result& result) const {
        const std::string_view all = text.written();
        const std::span<const std::uint8_t> written(reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
        const WriteResult write = writeBelow(options_.root, relative, written, options_.force);
        if (write.noRoom) {
            const std::lock_guard<std::mutex> held(noRoomLock_);
            if (!noRoom_.exchange(true)) noRoomWhy_ = write.problem.substr(write.problem.rfind(": ") + 2);
            return std::nullopt;
        }
        if (!write.ok()) {
            failed(result, write.problem);
            return std::nullopt;
        }
        ExportRecord::Step step{true, ExportRecord::Step::Verbose, shown, relative, write.stamp};
        result.lines.push_back({true, shown + " -> " + joined(options_.root, relative) +
                                          (write.unchanged ? " (unchanged)" : ""),
                                false, static_cast<int>(result.written.size())});
        result.written.push_back(std::move(step));
        return write.unchanged;
    }

    const Options& options_;
    const ExportRecords& previous_;
    mutable std::atomic<bool> noRoom_{false};
    mutable std::mutex noRoomLock_;
    mutable std::string noRoomWhy_;

public:
    // The error of the first write that found the output's file system
    // full (or the user's quota used up), or nothing.
    std::string noRoom() const {
        const std::lock_guard<std::mutex> held(noRoomLock_);
        return noRoomWhy_;
    }
};

// The last part of a SOURCE as given, which names its output.
std::string baseName(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") name = host::absoluteName(path);
    return name.empty() ? "_" : name;
}

// "name~NN" (before the extension of a file's name with `beforeDot`).
std::string numbered(const std::string& name, unsigned n, bool beforeDot) {
    const std::string suffix = std::string("~") + (n < 10 ? "0" : "") + std::to_string(n);
    const std::size_t dot = beforeDot ? name.rfind('.') : std::string::npos;
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// True when every file below `folder` (a few levels at most) is a text that
// export writes: the folder of an image's sources, made by an earlier run.
bool holdsOnlyTexts(const std::string& folder, unsigned depth = 0) {
    std::vector<host::FolderEntry> entries;
    if (depth == 8 || host::listFolder(folder, entries) != 0 || entries.size() > 4096) return false;
    return std::all_of(entries.begin(), entries.end(), [&](const host::FolderEntry& entry) {
        if (entry.kind == host::PathKind::Folder) return holdsOnlyTexts(folder + "/" + entry.name, depth + 1);
        return entry.kind == host::PathKind::File && entry.name.ends_with(".txt");
    });
}

// The walk over the SOURCEs, one file at a time in the order of the input.
// It holds the entries of the folders that it is inside and nothing more,
// so that a collection of any size takes the same memory. Each folder's
// listing is read once, when the walk enters it; the places where the run
// writes are decided then, so that nothing the run writes is ever read by
// it, whatever the workers have written meanwhile.
class Walk {
public:
    // The files of a walk of its own, as the progress line counts them first.
    std::size_t count() {
        std::size_t count = 0;
        for (Item item; next(item);)
            ++count;
        return count;
    }

    // `root` is the run's output folder, as given and as an absolute path.
    Walk(std::vector<std::string> sources, std::string root, std::string absoluteRoot)
        : sources_(std::move(sources)), root_(std::move(root)), absoluteRoot_(std::move(absoluteRoot)) {}

    // The next file, or something to say; false at the end.
    bool next(Item& item) {
        for (;;) {
            if (!levels_.empty()) {
                Level& level = levels_.back();
                if (level.at == level.entries.size()) {
                    levels_.pop_back();
                    continue;
                }
                const std::size_t at = level.at++;
                const host::FolderEntry& entry = level.entries[at];
                const std::string path = level.folder + (level.folder.ends_with("/") ? "" : "/") + entry.name;
                // The run's own output, made by it now or by an earlier run.
                if (level.written[at]) continue;
                if (entry.kind == host::PathKind::Folder && host::absolutePath(path) == absoluteRoot_) continue;
                const std::string below = joined(level.output, entry.name);
                if (entry.kind == host::PathKind::File) {
                    item = {path, below, joined(level.output, level.imageFolders[at]), "", {}};
                    return true;
                }
                if (entry.kind == host::PathKind::Link || entry.kind == host::PathKind::Missing) {
                    item = {"", "", "", "", oneSkipped()}; // links are not followed
                    return true;
                }
                if (entry.kind == host::PathKind::Other) {
                    item = {"", "", "", path + ": skipped: not a regular file", oneSkipped()};
                    return true;
                }
                // A folder below one written in place is written in place.
                if (!enter(path, below, level.inPlace, item)) return true;
                continue;
            }
            if (source_ == sources_.size()) return false;
            const std::string& source = sources_[source_++];
            const host::PathKind kind = host::kindOf(source, true);
            if (kind == host::PathKind::Missing) {
                item = {"", "", "", source + ": " + host::errorText(ENOENT), oneFailed()};
                return true;
            }
            if (kind == host::PathKind::Other) {
                item = {"", "", "", source + ": skipped: not a regular file", oneSkipped()};
                return true;
            }
            if (kind == host::PathKind::Folder && host::absolutePath(source) == absoluteRoot_) {
                // The folder that is written into is exported in place.
                if (!enter(source, "", true, item)) return true;
                continue;
            }
            // Two SOURCEs of one name: the later one's output is numbered.
            const std::string name = baseName(source);
            const bool file = kind == host::PathKind::File;
            std::string output = name;
            for (unsigned n = 1; takenAtTop(output, file); ++n)
                output = numbered(name, n, file);
            top_.insert(lowered(output));
            if (file) top_.insert(lowered(stemOf(output)));
            if (file) {
                item = {source, output, stemOf(output), "", {}};
                return true;
            }
            const std::string target = host::absolutePath(joined(root_, output));
            if (!enter(source, output, !target.empty() && target == host::absolutePath(source), item)) return true;
        }
    }

private:
    struct Level {
        std::string folder, output;
        bool inPlace; // its output folder is the folder itself
        std::vector<host::FolderEntry> entries;
        std::vector<std::string> imageFolders; // for each file, where its sources go if it is an image
        std::vector<bool> written;             // entries that are this run's output
        std::size_t at = 0;
    };

    // An image's folder cannot be made where a file stands.
    bool takenAtTop(const std::string& output, bool file) const {
        if (top_.count(lowered(output)) != 0) return true;
        if (!file) return false;
        const host::PathKind there = host::kindOf(joined(root_, stemOf(output)));
        return top_.count(lowered(stemOf(output))) != 0 ||
               (there != host::PathKind::Missing && there != host::PathKind::Folder);
    }

    // False, with `item` saying why, when the folder cannot be read.
    bool enter(const std::string& folder, const std::string& output, bool inPlace, Item& item) {
        Level level{folder, output, inPlace, {}, {}, {}, 0};
        if (int error = host::listFolder(folder, level.entries)) {
            item = {"", "", "", folder + ": " + host::errorText(error), oneFailed()};
            return false;
        }
        decideOutputs(level);
        levels_.push_back(std::move(level));
        return true;
    }

    // Each image's folder is named as the image without its extension, with
    // ~NN where another entry of the folder has that name. Where the folder
    // is written in place, the entries that are the run's own output (a
    // source's NAME.txt, an image's folder of texts) are not read.
    void decideOutputs(Level& level) const {
        const std::size_t count = level.entries.size();
        level.imageFolders.assign(count, {});
        level.written.assign(count, false);
        const bool inPlace = level.inPlace;
        std::map<std::string, std::size_t> names; // lower case, to the entry
        for (std::size_t i = 0; i < count; ++i)
            names.emplace(lowered(level.entries[i].name), i);
        std::set<std::string> taken;
        // The record that runs leave in the output folder is theirs too.
        const bool root = inPlace && host::absolutePath(level.folder) == absoluteRoot_;
        for (std::size_t i = 0; i < count; ++i) {
            const host::FolderEntry& entry = level.entries[i];
            if (root && entry.name == ExportRecords::FileName && entry.kind == host::PathKind::File) {
                level.written[i] = true;
                continue;
            }
            if (entry.kind != host::PathKind::File) continue;
            const std::string stem = stemOf(entry.name);
            std::string folder = stem;
            for (unsigned n = 1;; folder = numbered(stem, n++, false)) {
                if (taken.count(lowered(folder)) != 0) continue;
                const auto other = names.find(lowered(folder));
                if (other == names.end()) break;
                const host::FolderEntry& there = level.entries[other->second];
                if (inPlace && there.kind == host::PathKind::Folder &&
                    holdsOnlyTexts(joined(level.folder, there.name))) {
                    level.written[other->second] = true;
                    break;
                }
            }
            taken.insert(lowered(folder));
            level.imageFolders[i] = folder;
            if (inPlace) {
                const auto text = names.find(lowered(entry.name + ".txt"));
                if (text != names.end() && level.entries[text->second].kind == host::PathKind::File)
                    level.written[text->second] = true;
            }
        }
    }

    std::vector<std::string> sources_;
    std::string root_, absoluteRoot_;
    std::size_t source_ = 0;
    std::vector<Level> levels_;
    std::set<std::string> top_; // the outputs of the SOURCEs so far, in lower case
};

class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) {}
    bool shown() const { return shown_; }
    void setTotal(std::size_t total) { total_ = total; }

    void update(std::size_t done, unsigned images, unsigned sources) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100) && done != total_) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
        const std::string line = "\rm65: export: " + std::to_string(done) + " of " + std::to_string(total_) +
                                 " files, " + plural(images, "image", "images") + ", " +
                                 plural(sources, "source", "sources") + " written, " + elapsed + "\x1B[K";
        std::fwrite(line.data(), 1, line.size(), stderr);
        drawn_ = true;
    }
    // Takes the line away, so that a message stands on a line of its own.
    void clear() {
        if (drawn_) std::fwrite("\r\x1B[K", 1, 4, stderr);
        drawn_ = false;
    }

private:
    std::size_t total_ = 0;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};


// How far the run has come, as the progress line shows it.
struct Done {
    std::size_t files = 0;
    unsigned images = 0, sources = 0;
    void add(const Result& result) { ++files, images += result.tally.images, sources += result.tally.sources; }
};

// Every file of the walk exported, each result said in the walk's order. With
// one job, this thread reads, writes and speaks in turn. With more, workers
// take the files from the walk; their results wait in a ring of slots until
// this thread, which speaks, has said them in order. A worker stays at most
// `ring` files ahead of it, and waits for room when it would go further;
// this thread waits for the result it is to say next (and, with a progress
// line, redraws it at least every 100 ms).
template <typename Say>
void exportAll(const Exporter& exporter, Walk& walk, unsigned jobs, Progress& progress, Say say) {
    Done done;
    if (jobs == 1) {
        for (Item item; walk.next(item);) {
            Result result = exporter.process(item);
            done.add(result);
            say(result);
            progress.update(done.files, done.images, done.sources);
        }
        progress.update(done.files, done.images, done.sources);
        progress.clear();
        return;
    }
    const std::size_t ring = 4 * std::size_t{jobs} + 16;
    std::vector<std::optional<Result>> slots(ring);
    std::mutex lock;
    std::condition_variable room, ready;
    std::size_t taken = 0, said = 0, items = 0;
    bool walked = false;
    auto work = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            room.wait(held, [&] { return walked || taken < said + ring; });
            if (walked) return;
            Item item;
            if (!walk.next(item)) {
                walked = true;
                items = taken;
                room.notify_all();
                ready.notify_one();
                return;
            }
            const std::size_t i = taken++;
            held.unlock();
            Result result = exporter.process(item);
            held.lock();
            done.add(result);
            slots[i % ring] = std::move(result);
            if (i == said) ready.notify_one();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned n = 0; n < jobs; ++n)
        workers.emplace_back(work);
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            std::optional<Result>& slot = slots[said % ring];
            if (slot) {
                Result result = std::move(*slot);
                slot.reset();
                ++said;
                room.notify_one();
                held.unlock();
                say(result);
                held.lock();
                continue;
            }
            if (walked && said == items) break;
            if (progress.shown()) {
                progress.update(done.files, done.images, done.sources);
                ready.wait_for(held, std::chrono::milliseconds(100));
            } else {
                ready.wait(held);
            }
        }
        progress.update(done.files, done.images, done.sources);
        progress.clear();
    }
    for (std::thread& worker : workers)
        worker.join();
}

// The record of this run: each file's as its result is said, then the last
// run's of the files that this one did not come to.
class RunRecord {
public:
    RunRecord(const ExportRecords& previous, const std::string& settings, std::int64_t began)
        : previous_(previous), text_(ExportRecords::heading(settings, began)), headingSize_(text_.size()),
          visited_(previous.size()) {}

    void add(const Result& result) {
        if (result.previous != ExportRecords::None) visited_[result.previous] = true;
        unsettled_ = unsettled_ || result.unsettled;
        text_ += result.record;
    }

    // A record that would say what it says is left as it is; but where a
    // file was read again only because its time was too close to the last
    // run's, the record's own time moves on, or every later run would read
    // it again.
    void write(const std::string& root, bool reread) {
        if (text_.size() == headingSize_ && previous_.size() == 0) return;
        for (std::size_t n = 0; n < previous_.size(); ++n)
            if (!visited_[n]) text_ += previous_.text(n);
        const bool same = std::string_view(text_).substr(headingSize_) == previous_.all() && !reread && !unsettled_;
        if (const int error = same ? 0 : ExportRecords::write(root, text_); error != 0)
            note(joined(root, ExportRecords::FileName) +
                 ": warning: this run could not be recorded (the next one reads every file again): " +
                 host::errorText(error));
    }

private:
    const ExportRecords& previous_;
    std::string text_;
    std::size_t headingSize_;
    std::vector<bool> visited_;
    bool unsettled_ = false;
};

// The summary: what was written, read, skipped and failed.
void sayTotal(const Tally& total, bool verbose) {
    note("export: " + plural(total.sources, "source", "sources") + " written, " +
         (total.texts > 0 ? plural(total.texts, "text", "texts") + " written, " : "") +
         (total.programs > 0 ? plural(total.programs, "BASIC program", "BASIC programs") + " written, " : "") +
         std::to_string(total.unchanged) + " unchanged; " + plural(total.images, "image", "images") + " and " +
         plural(total.files, "other file", "other files") + " read; " +
         (total.notRead > 0 ? disk::counted(total.notRead, "file", "files") + " unchanged since the last run, not read again; "
                            : "") +
         std::to_string(total.skipped) + " skipped; " +
         (total.unreadable > 0 ? std::to_string(total.unreadable) + " unreadable, not exported; " : "") +
         std::to_string(total.failed) + " failed");
    if (total.plainInverse > 0)
        note("export: " + plural(total.plainInverse, "text holds", "texts hold") +
             " inverse video, written plain: --color=always keeps it" + (verbose ? "" : " (-v names them)"));
}

} // namespace

int runExport(int argc, char** argv) {
    enum { Plain = 256, Raw, Color, Deleted, SourcesOnly, IgnoreLength, Force, Partial, Reread };
    static const option options[] = {{"directory", required_argument, nullptr, 'C'},
                                     {"plain", no_argument, nullptr, Plain},
                                     {"raw", no_argument, nullptr, Raw},
                                     {"color", optional_argument, nullptr, Color},
                                     {"colour", optional_argument, nullptr, Color},
                                     {"deleted", no_argument, nullptr, Deleted},
                                     {"sources-only", no_argument, nullptr, SourcesOnly},
                                     {"ignore-length", no_argument, nullptr, IgnoreLength},
                                     {"partial", no_argument, nullptr, Partial},
                                     {"force", no_argument, nullptr, Force},
                                     {"reread", no_argument, nullptr, Reread},
                                     {"jobs", required_argument, nullptr, 'j'},
                                     {"verbose", no_argument, nullptr, 'v'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    Options settings;
    unsigned jobs = host::processorCount();
    bool colour = false;
    OptionParser parser(argc, argv, "C:j:vh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'C': settings.root = optarg; break;
        case Plain: settings.style.numbered = false; break;
        case Raw: settings.style.raw = true; break;
        case Color: {
            // Files are no terminal: "auto" never marks them.
            const std::string value = optarg ? optarg : "always";
            if (value != "auto" && value != "always" && value != "never")
                return usageError("export", "--color takes auto, always or never, not '" + value + "'");
            colour = value == "always";
            break;
        }
        case Deleted: settings.deleted = true; break;
        case SourcesOnly: settings.sourcesOnly = true; break;
        case IgnoreLength: settings.ignoreLength = true; break;
        case Partial: settings.partial = true; break;
        case Force: settings.force = true; break;
        case Reread: settings.reread = true; break;
        case 'v': settings.verbose = true; break;
        case 'j': {
            const std::string value = optarg;
            const bool number = !value.empty() && value.size() <= 4 &&
                                value.find_first_not_of("0123456789") == std::string::npos && std::stoul(value) > 0;
            if (!number) return usageError("export", "-j takes a number of workers from 1 to 9999, not '" + value + "'");
            jobs = static_cast<unsigned>(std::stoul(value));
            break;
        }
        case 'h': print(ExportHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("export", "expects at least one SOURCE");
    if (settings.root.empty()) return usageError("export", "the folder after -C is empty");
    while (settings.root.size() > 1 && settings.root.back() == '/')
        settings.root.pop_back();
    settings.style.colour = colour && !settings.style.raw;
    settings.manyWorkers = jobs > 1;

    std::vector<std::string> sources;
    for (int n = 0; n < parser.operandCount(); ++n)
        sources.push_back(parser.operand(n));
    if (!makeRoot(settings.root)) return Failure;
    const std::string output = host::absolutePath(settings.root);
    const std::int64_t began = host::timeNow();
    const std::string recordSettings = settingsOf(settings);
    const ExportRecords previous = ExportRecords::read(settings.root, recordSettings);

    Progress progress(host::isTerminal(stderr) && !quiet());
    if (progress.shown()) progress.setTotal(Walk(sources, settings.root, output).count());

    const Exporter exporter(settings, previous);
    Walk walk(sources, settings.root, output);
    RunRecord record(previous, recordSettings, began);
    Tally total;
    exportAll(exporter, walk, jobs, progress, [&](const Result& result) {
        record.add(result);
        if (!result.lines.empty()) progress.clear();
        for (const Line& line : result.lines) {
            if ((line.verbose || line.onlyVerbose) && !settings.verbose) continue;
            line.verbose ? print(line.text + "\n") : line.error ? report(line.text) : note(line.text);
        }
        total.add(result.tally);
    });

    // A full file system is said once, and the run ends there: no record
    // (the next run reads every file again), no folder left that holds nothing.
    if (const std::string why = exporter.noRoom(); !why.empty()) {
        report(settings.root + ": " + why + ": " +
               plural(total.sources + total.texts + total.programs, "text", "texts") + " written, the rest not");
        removeEmptyMadeFolders();
        return Failure;
    }
    record.write(settings.root, settings.reread);
    sayTotal(total, settings.verbose);
    removeEmptyMadeFolders();
    return total.failed == 0 ? Success : Failure;
}

} // namespace m65
