/*
 * Works out what a file's bytes are and what a disk boots, and puts both into words. kindOf tries
 * the formats in a fixed order, from a two-byte signature down to a test by proportions for text.
 * describeKind and describeKindShorter take that kind and read the bytes again for the details.
 * bootsOf compares the first three sectors with known loaders and boot records, and diskLine sums
 * up the image itself. Nothing is kept between calls.
 */
#include "describe.hpp"

#include "basic_program.hpp"
#include "boot_loader.hpp"
#include "host_names.hpp"
#include "disk_image.hpp"
#include "listing.hpp"

#include <algorithm>
#include <cstring>
#include <array>

namespace m65 {

namespace {

// Each vector is a word, low byte first, so the two take up $02E0 to $02E3.
constexpr std::uint16_t RunVector = 0x02E0, InitVector = 0x02E2;

} // namespace

std::string hexWord(unsigned value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // The digits go in from the right, at positions 4 down to 1, behind the dollar sign: 0x2E0
    // gives $02E0. Bits above the low 16 are dropped.
    std::string text = "$0000";
    for (int i = 4; i >= 1; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = Digits[value & 0xF];
    return text;
}

// Walks the segments with `at` as the offset of the next unread byte. Only a missing FF FF at the
// start gives no result; damage further on is noted in the Executable, and the segments read
// before it are kept.
std::optional<Executable> readExecutable(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFF) return std::nullopt;
    Executable executable;
    std::size_t at = 2;
    while (at < bytes.size()) {
        // A segment may be led by FF FF again.
        if (at + 1 < bytes.size() && bytes[at] == 0xFF && bytes[at + 1] == 0xFF) at += 2;
        // A header takes four bytes. If 3 are left here, they count as trailing and the file as
        // cut short.
        if (at + 4 > bytes.size()) {
            if (at < bytes.size()) {
                executable.cutShort = true;
                executable.trailing = bytes.size() - at;
            }
            break;
        }
        Segment segment;
        segment.first = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
        segment.last = static_cast<std::uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
        at += 4;
        if (segment.last < segment.first) {
            segment.reversed = true;
            executable.segments.push_back(segment);
            executable.trailing = bytes.size() - at;
            break; // no length to go by: the rest is not read
        }
        // Both addresses are inclusive, and the sum is done in std::size_t so that it cannot wrap
        // at 16 bits: $0000 to $FFFF wants 65536 bytes. The length is then held to what the file
        // still has.
        const std::size_t wanted = std::size_t{segment.last} - segment.first + 1;
        segment.length = std::min(wanted, bytes.size() - at);
        segment.cut = segment.length < wanted;
        // The vectors that the segment sets, where it holds them whole.
        const auto setsWord = [&](std::uint16_t address) -> std::optional<std::uint16_t> {
            // This test goes by the addresses and the next one by the bytes really there, so a
            // segment cut between the two bytes of a vector does not set it. A whole segment
            // $02E0-$02E3 sets both, RUN from offset 0 and INIT from offset 2.
            if (address < segment.first || address + 1u > segment.last) return std::nullopt;
            const std::size_t offset = address - segment.first;
            if (offset + 1 >= segment.length) return std::nullopt;
            return static_cast<std::uint16_t>(bytes[at + offset] | bytes[at + offset + 1] << 8);
        };
        // Every INIT address is kept in file order, while a later RUN address replaces an earlier
        // one.
        if (const auto init = setsWord(InitVector)) executable.inits.push_back(*init);
        if (const auto run = setsWord(RunVector)) executable.run = run;
        executable.segments.push_back(segment);
        // After a cut segment this is the end of the bytes, so the loop stops there.
        at += segment.length;
        if (segment.cut) executable.cutShort = true;
    }
    return executable;
}

std::string executableKind(const Executable& executable) {
    const std::size_t count = executable.segments.size();
    std::string text = "Atari executable, " + std::to_string(count) + (count == 1 ? " segment" : " segments");
    // The addresses that the program loads at, its vectors aside.
    std::optional<unsigned> low, high;
    for (const Segment& segment : executable.segments) {
        // A segment wholly within $02E0 to $02E3 holds only vectors. Counted in, it would stretch
        // the range of a program at $2000-$3FFF down to $02E0. A reversed segment has no usable
        // range.
        if (segment.reversed || (segment.first >= RunVector && segment.last <= InitVector + 1)) continue;
        // The fallbacks 0xFFFF and 0 give way to any address, so the first segment sets both ends.
        // As low and high are set together, testing low is enough below.
        low = std::min<unsigned>(low.value_or(0xFFFF), segment.first);
        high = std::max<unsigned>(high.value_or(0), segment.last);
    }
    if (low) text += ", " + hexWord(*low) + "-" + hexWord(*high);
    if (std::any_of(executable.segments.begin(), executable.segments.end(),
                    [](const Segment& s) { return s.reversed; }))
        text += ", a segment ends before it starts";
    if (executable.cutShort) text += ", cut short";
    return text;
}

// Other formats are ruled out first. The share of printable bytes then picks the test: at 90 % one
// line end is enough, while below that the length of the lines counts as well.
bool isAtariText(std::span<const std::uint8_t> bytes) {
    // A source, an executable (of DOS or of SpartaDOS X), an ATR image or a
    // BASIC program is none.
    if (bytes.size() >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFE) || (bytes[0] == 0xFF && bytes[1] == 0xFF) ||
                              (bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFA && bytes[1] == 0xFF) ||
                              (bytes[0] == 0x96 && bytes[1] == 0x02)))
        return false;
    if (basic::isBasicProgram(bytes)) return false;
    // Printable: the characters 0x20 to 0x7A, the line end, and their
    // inverse forms. At least 90 % of them, or 60 % where no line is longer
    // than the screen editor's longest logical line (120 characters).
    // (Counted by arithmetic, which the compiler turns into vector code.)
    std::size_t printable = 0;
    // Masking the high bit lets inverse characters count like plain ones. The subtraction wraps in
    // eight bits, so 0x1F becomes 0xFF and one comparison checks both ends of the range. 0x9B is
    // asked for by itself because it masks to 0x1B, which is outside.
    for (const std::uint8_t b : bytes)
        printable += static_cast<std::uint8_t>((b & 0x7F) - 0x20) <= 0x7A - 0x20 || b == 0x9B;
    // In whole numbers, 9 printable bytes of 10 give 90 >= 90 and pass. Empty input passes here
    // too, but is no text because it has no line end.
    const bool mostly = printable * 10 >= bytes.size() * 9;
    if (mostly) return std::memchr(bytes.data(), 0x9B, bytes.size()) != nullptr;
    // The longest line, the bytes after the last line end among them: a
    // table of bytes with one 0x9B near its start is no text of short lines.
    std::size_t longest = 0;
    bool ended = false;
    const std::uint8_t *line = bytes.data(), *const end = bytes.data() + bytes.size();
    // Once `line` reaches the end there is nothing left to search, as when the text closes with a
    // line end.
    while (const void* found = line == end ? nullptr : std::memchr(line, 0x9B, static_cast<std::size_t>(end - line))) {
        const auto* lineEnd = static_cast<const std::uint8_t*>(found);
        ended = true;
        longest = std::max(longest, static_cast<std::size_t>(lineEnd - line));
        line = lineEnd + 1;
    }
    if (!ended) return false;
    longest = std::max(longest, static_cast<std::size_t>(end - line));
    // The lengths leave out the 0x9B itself, so a line of 120 characters and its line end still
    // passes.
    return printable * 10 >= bytes.size() * 6 && longest <= 120;
}

std::vector<std::uint8_t> atariTextOf(std::span<const std::uint8_t> text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t b = text[i];
        // Only the CR of a pair is dropped; its LF becomes the 0x9B on the next round. A CR
        // without an LF after it stays.
        if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(b == '\n' ? 0x9B : b == '\t' ? 0x7F : b);
    }
    return out;
}

std::vector<std::uint8_t> hostTextOf(std::span<const std::uint8_t> atari, std::string_view lineEnd) {
    std::vector<std::uint8_t> out;
    // A line end of two bytes adds one byte a line, so a sixteenth more is enough for lines of 16
    // bytes or longer on average. With shorter lines the vector simply grows.
    out.reserve(atari.size() + atari.size() / 16);
    for (const std::uint8_t b : atari) {
        if (b == 0x9B) out.insert(out.end(), lineEnd.begin(), lineEnd.end());
        else out.push_back(b == 0x7F ? '\t' : b);
    }
    return out;
}

FileKind kindOf(std::span<const std::uint8_t> bytes, std::optional<basic::SavedProgram>& program) {
    // The returns for executables and sources do not set the program, so one left from an earlier
    // call must be cleared here.
    program.reset();
    // This is the test that readExecutable makes, so bytes of this kind always give it a result,
    // even where no segment follows.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFF) return FileKind::Executable;
    switch (checkSource(bytes, bytes.size()).kind) {
    case SourceCheck::Source: return FileKind::Mac65;
    case SourceCheck::WrongLength: return FileKind::Mac65BadLength;
    case SourceCheck::NotTokenized: break;
    }
    // The assignment is also the test: a program that was read stays with the caller, and
    // otherwise it is left empty and the text check follows.
    if ((program = basic::SavedProgram::read(bytes))) {
        switch (program->dialect()) {
        case basic::Dialect::AtariBasic: return FileKind::Basic;
        case basic::Dialect::TurboBasic: return FileKind::TurboBasic;
        case basic::Dialect::Other: return FileKind::OtherBasic;
        }
    }
    return isAtariText(bytes) ? FileKind::AtariText : FileKind::Data;
}

FileKind kindOf(std::span<const std::uint8_t> bytes) {
    std::optional<basic::SavedProgram> program;
    return kindOf(bytes, program);
}

// The forms go from the fullest to the shortest. The table of dir relies on that order: it takes
// the first that fits, and the last where none does.
std::vector<std::string> describeKindShorter(std::span<const std::uint8_t> bytes, FileKind kind) {
    // An executable is "executable, ..." in every row of dir's table, so
    // that the rows of one kind read alike however wide their names are.
    const std::string described = describeKind(bytes, kind);
    const std::string full = kind == FileKind::Executable ? described.substr(std::string_view("Atari ").size()) : described;
    std::vector<std::string> forms{full};
    // A program's lines are said in every row alike.
    if (isBasicKind(kind)) return forms;
    // Each shorter form leaves out the part after the last comma, but a
    // program's being cut short, which is said to the end.
    std::string form = full;
    const std::string cut = ", cut short";
    const bool cutShort = form.ends_with(cut);
    // The ending comes off first so that it is not taken for a part to drop. "executable, 2
    // segments, $2000-$3FFF, cut short" gives "executable, 2 segments, cut short" and then
    // "executable, cut short".
    if (cutShort) form.resize(form.size() - cut.size());
    for (std::size_t comma; (comma = form.rfind(", ")) != std::string::npos;) {
        form.resize(comma);
        forms.push_back(form + (cutShort ? cut : ""));
    }
    return forms;
}

// The kind must be the one that kindOf gave for these same bytes. The results of readExecutable
// and SavedProgram::read are used without a check, and with a kind from elsewhere they could be
// empty.
std::string describeKind(std::span<const std::uint8_t> bytes, FileKind kind) {
    if (kind == FileKind::Executable) return executableKind(*readExecutable(bytes));
    if (isBasicKind(kind)) {
        return std::string(kindText(kind)) + ", " +
               disk::counted(basic::lineSpan(*basic::SavedProgram::read(bytes)).lines, "line", "lines");
    }
    if (kind != FileKind::AtariText) return std::string(kindText(kind));
    const std::size_t lines = atariTextLines(bytes);
    return "Atari text, " + std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

// These go into the JSON of dir as they stand, so changing one changes what programs reading that
// output see. The wording for people is in kindText and can change apart from them.
std::string_view kindId(FileKind kind) {
    switch (kind) {
    case FileKind::Mac65: return "mac65";
    case FileKind::Mac65BadLength: return "mac65-bad-length";
    case FileKind::Executable: return "executable";
    case FileKind::Basic: return "basic";
    case FileKind::TurboBasic: return "turbo-basic";
    case FileKind::OtherBasic: return "other-basic";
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
    case FileKind::TurboBasic: return "Turbo-BASIC XL program";
    case FileKind::OtherBasic: return "a program of another BASIC";
    case FileKind::AtariText: return "Atari text";
    case FileKind::Data: break;
    }
    return "data";
}

// The tests go from the particular to the general and the first match returns: blank sectors,
// m65's own loaders, its records without DOS, DOS.SYS, SpartaDOS, and at last a plain account of
// the boot record. A new test belongs before that last one, which takes whatever is left.
Boots bootsOf(const disk::DiskImage& image, const disk::FileSystem* files) {
    const disk::Sector first = image.sector(1);
    if (first.status != disk::Sector::Present) return {Boots::Nothing, "nothing: the image lacks its first sector"};
    const std::span<const std::uint8_t> record = first.bytes;
    if (std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0; }))
        return {Boots::Nothing, "nothing: its boot sectors are blank"};
    // The boot sectors, 3 x 128 bytes as they lie in memory.
    std::vector<std::uint8_t> sectors;
    for (std::uint32_t n = 1; n <= 3; ++n) {
        const disk::Sector sector = image.sector(n);
        // The checks below index this buffer up to byte 383, so a missing sector puts in 128 zeros
        // and keeps those after it in place.
        if (sector.status == disk::Sector::Present) sectors.insert(sectors.end(), sector.bytes.begin(), sector.bytes.end());
        else sectors.insert(sectors.end(), 128, 0);
    }
    // The file of the main directory that begins at sector n.
    const auto fileAt = [&](std::uint32_t n) -> const disk::FileEntry* {
        // Without a file system no file can be found, so a loader is still recognized but the text
        // names no file.
        if (files == nullptr) return nullptr;
        for (const disk::FileEntry& entry : files->entries())
            if (entry.state == disk::EntryState::InUse && !entry.folder && !entry.title &&
                entry.parent == disk::NoParent && entry.start == n)
                return &entry;
        return nullptr;
    };
    // m65's loader, but for what m65 writes into it.
    const std::array<std::uint8_t, 384> loader = boot::loaderSectors();
    bool isLoader = true;
    for (std::size_t i = 0; i < loader.size() && isLoader; ++i)
        isLoader = (i >= boot::FirstSectorAt && i <= boot::WideLinksAt) || loader[i] == sectors[i];
    // Low byte first: 0x71 and 0x01 give 0x171, sector 369.
    const std::uint32_t pointer = record[boot::FirstSectorAt] | std::uint32_t{record[boot::FirstSectorAt + 1]} << 8;
    if (isLoader) {
        if (const disk::FileEntry* file = fileAt(pointer))
            return {Boots::Loader, "m65's loader, into " + disk::displayName(*file)};
        return {Boots::Loader, "m65's loader, but no file of the disk begins at sector " + std::to_string(pointer) +
                                   ", where it looks for one"};
    }
    // m65's SpartaDOS loader, but for the volume table and what m65 writes.
    const std::array<std::uint8_t, 384> spartaLoader = boot::spartaLoaderSectors();
    bool isSpartaLoader = true;
    // Bytes 9 to SpartaStartAt + 1 are not compared; the nine before them and all those after must
    // match.
    for (std::size_t i = 0; i < spartaLoader.size() && isSpartaLoader; ++i)
        isSpartaLoader = (i >= 9 && i < boot::SpartaStartAt + 2) || spartaLoader[i] == sectors[i];
    if (isSpartaLoader) {
        // Here the pointer is to a sector map. fileAt serves for it as well, because it compares
        // the number with whatever the entry has as its start.
        const std::uint32_t map = record[boot::SpartaMapAt] | std::uint32_t{record[boot::SpartaMapAt + 1]} << 8;
        if (const disk::FileEntry* file = fileAt(map))
            return {Boots::Loader, "m65's loader, into " + disk::displayName(*file)};
        return {Boots::Loader, "m65's loader, but no file of the disk begins at sector map " + std::to_string(map) +
                                   ", where it looks for one"};
    }
    // The boot sectors that m65 new writes on a SpartaDOS disk without DOS.
    constexpr std::uint8_t SpartaNoDos[] = {0x00, 0x03, 0x00, 0x30, 0x00, 0x00, 0x4C, 0x80, 0x30};
    // Bytes 9 to 47 are left open. Apart from the two at 0x80, all the bytes from 48 on must be
    // zero, so a single other value there sends the disk on to the later tests.
    if (std::equal(std::begin(SpartaNoDos), std::end(SpartaNoDos), sectors.begin()) && sectors[0x80] == 0x38 &&
        sectors[0x81] == 0x60 && std::all_of(sectors.begin() + 0x82, sectors.end(), [](std::uint8_t b) { return b == 0; }) &&
        std::all_of(sectors.begin() + 48, sectors.begin() + 0x80, [](std::uint8_t b) { return b == 0; }))
        return {Boots::NoDos, "no DOS: the boot sectors that m65 new writes, which end in the boot error"};
    // The boot record that m65 new writes, of a disk without DOS.
    constexpr std::uint8_t NoDosRecord[] = {0x00, 0x03, 0x00, 0x07, 0x40, 0x15, 0x4C, 0x14, 0x07};
    // No byte is left open here: nine of the record, zeros up to 0x13, the two at 0x14, then zeros
    // to the end.
    if (std::equal(std::begin(NoDosRecord), std::end(NoDosRecord), sectors.begin()) && sectors[0x14] == 0x38 &&
        sectors[0x15] == 0x60 &&
        std::all_of(sectors.begin() + 0x16, sectors.end(), [](std::uint8_t b) { return b == 0; }) &&
        std::all_of(sectors.begin() + 9, sectors.begin() + 0x14, [](std::uint8_t b) { return b == 0; }))
        return {Boots::NoDos, "no DOS: the boot sectors that m65 new writes, which end in the boot error"};
    // A DOS's: its boot record points to DOS.SYS (bytes 15 and 16).
    const std::uint32_t dosSys = record[15] | std::uint32_t{record[16]} << 8;
    // Boot code of another kind can have any values in those two bytes, so the file found there
    // must also bear the name DOS.SYS. A file found means that `files` is not null, and its title
    // can be asked for.
    if (const disk::FileEntry* file = fileAt(dosSys); file != nullptr && disk::displayName(*file) == "DOS.SYS")
        return {Boots::Dos, "DOS.SYS (from sector " + std::to_string(dosSys) + "), with " + std::string(files->title()) +
                                "'s boot sectors"};
    // A SpartaDOS's: sector 1 names the file its boot code loads (bytes 40 and 41).
    if (files != nullptr && files->id() == "spartados") {
        const std::uint32_t bootMap = record[40] | std::uint32_t{record[41]} << 8;
        // A sector map of 0 names no file, so the search is skipped. Unlike fileAt, it takes files
        // inside folders too, which is why the text gives the whole path.
        for (std::size_t i = 0; bootMap != 0 && i < files->entries().size(); ++i) {
            const disk::FileEntry& entry = files->entries()[i];
            if (entry.state == disk::EntryState::InUse && !entry.folder && entry.start == bootMap)
                return {Boots::Dos, disk::displayPath(files->entries(), i) + " (from sector map " +
                                        std::to_string(bootMap) + "), with SpartaDOS's boot sectors"};
        }
    }
    // Byte 1 counts the sectors, and bytes 2 and 3 are the load address, low byte first. The code
    // starts behind the six bytes of the record, and the mask keeps that within 16 bits: $FFFE
    // gives $0004.
    const unsigned count = record[1], load = record[2] | record[3] << 8;
    if (count == 0) return {Boots::Other, "boot sectors whose record counts no boot sector"};
    return {Boots::Other, "boot sectors of another kind: " + disk::counted(count, "sector", "sectors") + " loaded at " +
                              hexWord(load) + ", started at " + hexWord((load + 6) & 0xFFFF)};
}

std::string diskLine(const std::string& path, const disk::DiskImage& image, const disk::FileSystem* files,
                     const std::string& why) {
    const std::string density = image.densityName();
    // The last case takes every format not tested for, so a new one would be called an XFD image
    // until it has its own test here.
    const char* format = image.format() == disk::ImageFormat::Atr ? "ATR image"
                         : image.format() == disk::ImageFormat::Dcm ? "DCM archive"
                         : image.format() == disk::ImageFormat::Atx ? "ATX image"
                                                                    : "XFD image";
    std::string line = path + ": " + format + ", " + std::to_string(image.sectorCount()) + " sectors of " +
                       std::to_string(image.geometry().sectorSize) + " bytes" +
                       (density.empty() ? "" : " (" + density + ")") + ", " +
                       (files != nullptr ? std::string(files->title()) : why);
    if (files == nullptr) return line;
    // The number of free sectors is optional; without one the line ends at the file system's
    // title.
    if (auto free = files->freeSectors()) line += ", " + disk::counted(*free, "sector", "sectors") + " free";
    return line;
}

} // namespace m65
