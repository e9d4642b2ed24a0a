// m65 info: what a file is and what it holds, from the host or from a disk
// image: a tokenized source's records, an executable's segments and
// vectors, Atari text's lines, and of anything else its first bytes.

#include "buffer_source.hpp"
#include "describe.hpp"
#include "host.hpp"
#include "host_names.hpp"
#include "json.hpp"
#include "listing.hpp"
#include "m65.hpp"
#include "basic_list.hpp"
#include "command_line.hpp"
#include "describe.hpp"
#include "loading.hpp"
#include "output_files.hpp"
#include "tokenized_file.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* InfoHelp = R"(Usage: m65 info FILE [--json]
  or:  m65 info IMAGE NAME... [--json] [--deleted]
Say what a file is and what it holds, from the host or from a disk image
(every image and archive that m65 reads; NAME as dir shows it or as extract
writes it, or a pattern, which describes each file it matches): of a tokenized MAC/65 source, its records, first and last line
numbers and whether its length field agrees; of an Atari executable, each
segment's first and last address and length, the INIT and RUN addresses
that segments at $02E2 and $02E0 set, and where it is cut short or has a
segment that ends before it starts; of an Atari BASIC program, its lines,
variables, the bytes after it and what LIST would stop at (a protection or
damage); of Atari text, its lines and the longest; of anything else, its
size and its first 16 bytes. Of a disk image alone, what the disk is and
what it boots: nothing, no DOS (the boot sectors of m65 new), m65's loader
and the file it loads, a DOS and the DOS.SYS its boot record points to, or
boot sectors of another kind (dir says it too where a disk boots a program
or a DOS), and the notes that dir gives of it (an ATX image's protection, a
header that counts more sectors than the file holds); of a disk whose file
system m65 does not read, as much as its image says.

      --json       one JSON object a file (an array of them for several, or
                   for a pattern)
      --deleted    a NAME may be a recoverable deleted file
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when every file was described, 1 when one could not be read,
2 for a usage error.
)";

// Formats at most the first 16 bytes as hex pairs with a space between them, so the bytes 01, A0,
// FF come out as three pairs in one line. An empty span gives an empty string.
std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    // first() must not be asked for more bytes than the span has, hence the min: a file of 3 bytes
    // shows 3, one of 500 shows 16.
    for (const std::uint8_t b : bytes.first(std::min<std::size_t>(bytes.size(), 16)))
        text += (text.empty() ? "" : " ") + hexByte(b).substr(2);
    // A space goes before each pair but the first, so the text neither starts nor ends with one.
    return text;
}

// The description of one file, as text and as JSON.
struct Described {
    // Whole lines, each ended by a newline, so that runInfo can put several descriptions one after
    // the other as they are.
    std::string text;
    // One complete JSON object without a newline after it; runInfo adds the commas, brackets and
    // line ends.
    std::string json;
};

// A tokenized source: its records, lines and length field.
void describeSource(const std::string& name, std::span<const std::uint8_t> bytes, const std::string& size,
                    FileKind kind, Described& out, std::string& json) {
    // The bytes given here are taken as the whole file, so their own count is also the size that
    // the length field is checked against.
    const SourceCheck check = checkSource(bytes, bytes.size());
    // Only a source whose length field agrees is cut to its records; with a wrong length the field
    // can't be relied on, and the records are read from all the bytes there are.
    const std::span<const std::uint8_t> records = kind == FileKind::Mac65 ? recordsOf(bytes, check) : bytes;
    // subspan past the end of a span is undefined, so a file shorter than the header becomes an
    // empty source and counts 0 records.
    BufferSource source(records.size() >= HeaderSize ? records.subspan(HeaderSize) : std::span<const std::uint8_t>{});
    TokenizedFile file(source, ListerReading);
    LineRecord record;
    std::size_t count = 0;
    unsigned first = 0, last = 0;
    // Stops at the first status that is not Delivered, whether that is the end or a record that
    // can't be read, so the count covers the records up to there. The first and last numbers
    // follow the order in the file, not their value: records 10, 20, 30 give a count of 3, first
    // 10 and last 30.
    while (file.nextRecord(record) == RecordStatus::Delivered) {
        if (count++ == 0) first = record.lineNumber;
        last = record.lineNumber;
    }
    // describe has already judged the length field when it chose the kind, and the text and the
    // JSON both take the answer from that.
    const bool agrees = kind == FileKind::Mac65;
    // The end of the sentence has three forms: the field agrees and padding follows the records,
    // the field agrees with nothing after them, or it disagrees and the number of bytes really
    // held is given.
    out.text =
        name + ": MAC/65 source, " + std::to_string(count) + (count == 1 ? " record" : " records") +
        (count > 0 ? ", lines " + std::to_string(first) + " to " + std::to_string(last) : "") + ", " + size +
        " bytes; the length field counts " + std::to_string(check.lengthField) + " bytes of records, " +
        (agrees ? check.padding > 0 ? "and " + disk::counted(check.padding, "byte", "bytes") + " of padding follow them"
                                    : "as the file holds"
                : "the file holds " + std::to_string(check.held)) +
        "\n";
    // Without records there are no line numbers, so both become null here, where the text leaves
    // out the range. Each member starts with a comma because describe has already written the ones
    // before it.
    json += ", \"records\": " + std::to_string(count) +
            ", \"first_line\": " + (count ? std::to_string(first) : "null") +
            ", \"last_line\": " + (count ? std::to_string(last) : "null") +
            ", \"length_field\": " + std::to_string(check.lengthField) +
            ", \"length_agrees\": " + (agrees ? "true" : "false") + ", \"padding\": " + std::to_string(check.padding);
}

// An executable: its segments, INIT and RUN addresses.
void describeExecutable(const std::string& name, std::span<const std::uint8_t> bytes, const std::string& size,
                        Described& out, std::string& json) {
    // The result is dereferenced without a test: describe comes here only when kindOf gave
    // Executable for the same bytes. Another caller would have to make sure of that first.
    const Executable program = *readExecutable(bytes);
    out.text = name + ": " + executableKind(program) + ", " + size + " bytes\n";
    std::string segments;
    for (std::size_t i = 0; i < program.segments.size(); ++i) {
        const Segment& s = program.segments[i];
        // Both addresses belong to the segment, hence the + 1: $0600 to $06FF is 256 bytes. The
        // size_t keeps the result unsigned, so a segment that ends before it starts would wrap to
        // a huge number and gets 0 instead.
        const std::size_t wanted = s.reversed ? 0 : std::size_t{s.last} - s.first + 1;
        // Reversed is asked before cut, since a reversed segment has no wanted length to compare
        // with. A segment of 256 bytes of which 100 are there reads "100 of its 256 bytes: cut
        // short".
        out.text += "  segment " + std::to_string(i + 1) + ": " + hexWord(s.first) + "-" + hexWord(s.last) + ", " +
                    (s.reversed ? "ends before it starts"
                     : s.cut    ? std::to_string(s.length) + " of its " + std::to_string(wanted) + " bytes: cut short"
                                : disk::counted(s.length, "byte", "bytes")) +
                    "\n";
        // Addresses are plain decimal numbers in the JSON, which has no hex: $0600 in the text is
        // 1536 here.
        segments += std::string(i ? ", " : "") + "{\"first\": " + std::to_string(s.first) +
                    ", \"last\": " + std::to_string(s.last) + ", \"bytes\": " + std::to_string(s.length) +
                    ", \"cut\": " + (s.cut ? "true" : "false") + ", \"reversed\": " + (s.reversed ? "true" : "false") +
                    "}";
    }
    std::string inits;
    // There can be several INIT addresses, listed in the order the program holds them, but at most
    // one RUN address, which is why one is a list and the other an optional.
    for (const std::uint16_t init : program.inits) {
        out.text += "  INIT " + hexWord(init) + "\n";
        inits += std::string(inits.empty() ? "" : ", ") + std::to_string(init);
    }
    if (program.run) out.text += "  RUN " + hexWord(*program.run) + "\n";
    if (program.cutShort) out.text += "  cut short: the file ends inside a segment\n";
    // No INIT gives an empty array, no RUN gives null, so both keys are there for every
    // executable.
    json += ", \"segments\": [" + segments + "], \"init\": [" + inits +
            "], \"run\": " + (program.run ? std::to_string(*program.run) : "null") +
            ", \"cut_short\": " + (program.cutShort ? "true" : "false");
}

// A saved BASIC program: its lines, variables, what follows it, and the
// signs of protection or damage.
void describeBasic(const std::string& name, std::span<const std::uint8_t> bytes, const std::string& size,
                   Described& out, std::string& json) {
    // Dereferenced without a test, as describe calls this only for a kind that isBasicKind
    // accepts; the kind is found from the same bytes.
    const basic::SavedProgram program = *basic::SavedProgram::read(bytes);
    const basic::LineSpan lines = basic::lineSpan(program);
    const std::size_t variables = program.variableCount();
    // The kind is worked out again because it isn't passed in, and more than one kind can lead
    // here. The range of line numbers is left out for a program without lines.
    out.text = name + ": " + std::string(kindText(kindOf(bytes))) + ", " + disk::counted(lines.lines, "line", "lines") +
               (lines.lines > 0 ? ", " + std::to_string(lines.first) + " to " + std::to_string(lines.last) : "") +
               ", " + disk::counted(variables, "variable", "variables") + ", " + size + " bytes\n";
    std::string names, jsonNames;
    for (std::size_t n = 0; n < variables; ++n) {
        // The text gets the name's bytes as they are, while the JSON gets them through jsonString,
        // which escapes what a JSON string can't hold.
        const std::string& shown = program.name(static_cast<std::uint8_t>(n)).bytes;
        names += " " + shown;
        jsonNames += std::string(n ? ", " : "") + jsonString(shown);
    }
    if (variables > 0) out.text += "  variables:" + names + "\n";
    // Either count alone is enough for the line, and then both are shown, even if one of them is
    // 0.
    if (program.bytesLoadedBeyond() > 0 || program.bytesAfterLoad() > 0)
        out.text += "  after the program: " + disk::counted(program.bytesLoadedBeyond(), "byte", "bytes") +
                    " that LOAD reads too, " + std::to_string(program.bytesAfterLoad()) + " after them\n";
    // The signs of protection or damage, as LIST would meet them.
    struct NoSink final : OutputSink {
        // Both writes drop what they get: the program is listed only to learn how far the listing
        // comes, and its text is of no use here.
        void writeText(std::string_view) override {}
        void writeRawByte(std::uint8_t) override {}
    } nothing;
    // Runs the whole listing, so info reports the same stopping place as a real listing would,
    // without rules of its own for damage.
    const basic::ListOutcome outcome = basic::listProgram(program, nothing, "");
    // Scrambled names don't by themselves stop a listing, so the two signs are tested apart and a
    // program can show both lines.
    if (program.scrambled()) out.text += "  " + basic::scrambledText(program) + "\n";
    if (!outcome.complete()) out.text += "  " + basic::problemText(outcome) + "\n";
    // "problem" is null when the listing reached its end, otherwise the same sentence as in the
    // text.
    json += ", \"lines\": " + std::to_string(lines.lines) +
            ", \"first_line\": " + (lines.lines ? std::to_string(lines.first) : "null") +
            ", \"last_line\": " + (lines.lines ? std::to_string(lines.last) : "null") + ", \"variables\": [" +
            jsonNames + "], \"scrambled\": " + (program.scrambled() ? "true" : "false") +
            ", \"loaded_after_program\": " + std::to_string(program.bytesLoadedBeyond()) +
            ", \"after_load\": " + std::to_string(program.bytesAfterLoad()) +
            ", \"problem\": " + (outcome.complete() ? "null" : jsonString(basic::problemText(outcome)));
}

// Atari text: its lines and the longest.
void describeText(const std::string& name, std::span<const std::uint8_t> bytes, const std::string& size, Described& out,
                  std::string& json) {
    std::size_t longest = 0;
    // Takes one line at a time up to its 0x9B, which is not counted. For 41 42 9B 43 the first end
    // is 2, so the longest is 2 and from becomes 3; then find reaches the end at 4, that line is 1
    // long, and from becomes 5. A last line without 0x9B thus leaves from one past the size, which
    // the < in the loop test allows for.
    for (std::size_t from = 0; from < bytes.size();) {
        const auto end = static_cast<std::size_t>(
            std::find(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), std::uint8_t{0x9B}) -
            bytes.begin());
        longest = std::max(longest, end - from);
        from = end + 1;
    }
    // The number of lines comes from the shared counter and not from the loop above, which
    // measures lengths only.
    const std::size_t lines = atariTextLines(bytes);
    out.text = name + ": Atari text, " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + ", the longest " +
               std::to_string(longest) + " characters, " + size + " bytes\n";
    json += ", \"lines\": " + std::to_string(lines) + ", \"longest_line\": " + std::to_string(longest);
}

// Anything else: its first bytes.
void describeData(const std::string& name, std::span<const std::uint8_t> bytes, const std::string& size, Described& out,
                  std::string& json) {
    // An empty file ends after its size, with no colon; its "first_bytes" in the JSON is an empty
    // string, not null.
    out.text = name + ": data, " + size + " bytes" + (bytes.empty() ? "" : ": " + hexBytes(bytes)) + "\n";
    json += ", \"first_bytes\": " + jsonString(hexBytes(bytes));
}

// Finds the kind once, opens the JSON object with the members that all kinds share, and lets one
// helper add the rest. A helper must set out.text and append to json only members that start with
// a comma, because the closing brace is added here after it returns.
Described describe(const std::string& name, std::span<const std::uint8_t> bytes) {
    Described out;
    const std::string size = std::to_string(bytes.size());
    const FileKind kind = kindOf(bytes);
    std::string json =
        "{\"file\": " + jsonString(name) + ", \"kind\": " + jsonString(kindId(kind)) + ", \"bytes\": " + size;
    // Both kinds of source share a helper, which takes the kind to tell a right length field from
    // a wrong one.
    if (kind == FileKind::Mac65 || kind == FileKind::Mac65BadLength)
        describeSource(name, bytes, size, kind, out, json);
    else if (kind == FileKind::Executable)
        describeExecutable(name, bytes, size, out, json);
    else if (isBasicKind(kind))
        describeBasic(name, bytes, size, out, json);
    else if (kind == FileKind::AtariText)
        describeText(name, bytes, size, out, json);
    else
        describeData(name, bytes, size, out, json);
    out.json = json + "}";
    return out;
}

// A disk: what it is, what it boots, and what is said of it; one whose
// file system m65 does not read, as far as the image tells. False where the
// bytes are no disk image after all.
bool sayDisk(const std::string& path, const disk::ImageBuffer& read, std::uint64_t size, bool asJson) {
    std::string notDisk;
    // A null result means that no file system could be opened; notDisk then carries the reason on
    // to diskLine.
    const auto disk = openDisk(read, size, notDisk);
    // The image alone is opened only if openDisk failed. Otherwise the variant holds an empty
    // ImageError that nothing reads, as the next line then takes the image from disk.
    auto opened = disk ? std::variant<disk::DiskImage, disk::ImageError>(disk::ImageError{})
                       : disk::openDiskImage(read, size);
    // Points into disk or into opened, so both must live as long as image is used.
    const disk::DiskImage* image = disk ? &disk->image : std::get_if<disk::DiskImage>(&opened);
    if (image == nullptr) return false;
    // Null for a disk known only by its image; the calls below are given it as it is, and the
    // notes are guarded against it.
    const disk::FileSystem* files = disk ? disk->fileSystem.get() : nullptr;
    const Boots boots = bootsOf(*image, files);
    // A copy, so that the file system's notes can be added after the image's own.
    std::vector<std::string> notes = image->notes();
    if (files != nullptr) notes.insert(notes.end(), files->notes().begin(), files->notes().end());
    if (asJson) {
        std::string listed;
        for (const std::string& n : notes)
            listed += (listed.empty() ? "" : ", ") + jsonString(n);
        // The object starts with "image" where a file's starts with "file", so a reader of the
        // JSON can tell the two apart by the first key.
        print(std::string("{\"image\": ") + jsonString(path) + ", \"boots\": " +
              jsonString(boots.kind == Boots::Nothing  ? "nothing"
                         : boots.kind == Boots::NoDos  ? "no-dos"
                         : boots.kind == Boots::Loader ? "m65-loader"
                         : boots.kind == Boots::Dos    ? "dos"
                                                       : "other") +
              ", \"text\": " + jsonString(boots.text) + ", \"notes\": [" + listed + "]}\n");
        return true;
    }
    std::string text = diskLine(path, *image, files, notDisk) + "\nboots: " + boots.text + "\n";
    for (const std::string& n : notes)
        text += "note: " + n + "\n";
    print(text);
    return true;
}

// The files of an image that NAMEs give (a pattern, all that it matches),
// described; false where one cannot be.
bool describeFilesOf(const std::string& path, const std::vector<std::string>& names, bool deleted,
                     std::vector<Described>& described) {
    const auto disk = loadDisk(path);
    if (!disk) return false;
    const auto& entries = disk->fileSystem->entries();
    // Worked out once for all the names, in step with entries: an index that findEntries returns
    // is used on entries below.
    const std::vector<std::string> hostPaths = disk::hostPaths(entries);
    bool ok = true;
    for (const std::string& name : names) {
        const FoundEntries found = findEntries(entries, hostPaths, name, deleted);
        // A name that isn't found is reported and makes the result false, but the names after it
        // are still looked up.
        if (found.indexes.empty()) {
            report(path + ": " + found.problem);
            ok = false;
        }
        for (const std::size_t index : found.indexes) {
            const std::string shown = disk::messagePath(entries, index);
            const disk::FileContent content = disk->fileSystem->read(entries[index]);
            // A file that can't be read is left out of the descriptions and the others go on, so a
            // pattern still describes what it can. Names that overlap describe the same file once
            // for each of them.
            if (!content.ok()) {
                report(path + ": " + shown + ": " + content.error);
                ok = false;
                continue;
            }
            described.push_back(describe(shown, content.bytes));
        }
    }
    return ok;
}

} // namespace

// With one operand describes a host file or a whole disk image, with more the named files of an
// image; text or JSON is gathered first and printed at the end, except for a disk, which sayDisk
// prints itself.
int runInfo(int argc, char** argv) {
    // Values from 256 up can't collide with the character codes of the short options, such as 'h'.
    enum { Json = 256, Deleted };
    static const option options[] = {{"json", no_argument, nullptr, Json},
                                     {"deleted", no_argument, nullptr, Deleted},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool asJson = false, deleted = false;
    OptionParser parser(argc, argv, "h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Json: asJson = true; break;
        case Deleted: deleted = true; break;
        case 'h': print(InfoHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("info", "expects a FILE, or an IMAGE and a NAME");
    const std::string path = parser.operand(0);
    std::vector<Described> described;
    int status = Success;
    if (parser.operandCount() == 1) {
        disk::ImageBuffer read;
        std::uint64_t size = 0;
        std::string why;
        bool readFailed;
        if (!readNamed(path, read, size, why, readFailed)) {
            report(path + ": " + why);
            return Failure;
        }
        // A tokenized source is ruled out before the disk is tried, so one that happens to look
        // like an image is still described as a source. If sayDisk finds no image it has printed
        // nothing, and the file is described like any other.
        if (disk::looksLikeImage(read.bytes, size) && checkSource(read.bytes, size).kind == SourceCheck::NotTokenized &&
            sayDisk(path, read, size, asJson))
            return Success;
        described.push_back(describe(path, read.bytes));
    } else {
        std::vector<std::string> names;
        for (int n = 1; n < parser.operandCount(); ++n)
            names.push_back(parser.operand(n));
        // A failure only sets the status: the files that could be described are still printed
        // below.
        if (!describeFilesOf(path, names, deleted, described)) status = Failure;
    }
    // One file as one JSON object; more (or a pattern) as an array.
    std::string out;
    if (asJson) {
        for (std::size_t i = 0; i < described.size(); ++i)
            out += (i ? ",\n" : "") + described[i].json;
        // A single object needs one description and a request that could give only one. "IMAGE
        // *.M65" gives an array even if it matches one file, and so do two names of which one is
        // missing, so the shape depends on the command and not on the disk's contents.
        const bool one = described.size() == 1 && parser.operandCount() <= 2 &&
                         (parser.operandCount() == 1 || !disk::isPattern(parser.operand(1)));
        out = one ? out + "\n" : "[" + out + "]\n";
        // With nothing described the output is empty rather than "[]"; the reports and the status
        // tell of the failure.
        if (described.empty()) out.clear();
    } else {
        for (const Described& d : described)
            out += d.text;
    }
    print(out);
    return status;
}

} // namespace m65
