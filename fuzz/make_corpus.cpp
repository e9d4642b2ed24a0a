// Writes the fuzzers' seed corpus from the fixtures the tests use:
//
//   make_corpus EXAMPLES_DIR CORPUS_DIR
//
// CORPUS_DIR/files holds tokenized files (for fuzz_lister and fuzz_converter),
// CORPUS_DIR/arguments command lines in UTF-16LE (for fuzz_arguments),
// CORPUS_DIR/disks disk images in the two forms that fuzz_disk reads,
// CORPUS_DIR/asm sources for fuzz_asm, CORPUS_DIR/basic saved BASIC programs
// for fuzz_basic.

#include "basic_program_builder.hpp"
#include "dcm_builder.hpp"
#include "disk_image_builder.hpp"
#include "other_dos_builders.hpp"
#include "source_encoder.hpp"
#include "tokenized_file_builder.hpp"

#include <algorithm>
#include <filesystem>

#include "export_record.hpp"
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using m65::fixtures::Bytes;
using m65::fixtures::TokenizedFileBuilder;

namespace {

// Every seed of every group goes through here, whatever its format: the bytes are handed on as
// they are, and the path becomes a plain string for the builder's writer.
void write(const std::filesystem::path& path, const Bytes& bytes) { TokenizedFileBuilder::writeFile(path.string(), bytes); }

// The demo has to stay the first entry, because main takes front() as the program that it puts on
// the disks. A demo.m65 that cannot be opened gives an empty first seed and no error.
std::vector<std::pair<std::string, Bytes>> files(const std::filesystem::path& examples) {
    std::ifstream demo(examples / "demo.m65", std::ios::binary);
    // Beside the demo, the small headers that take each way through the header check: "empty" and
    // "wrong-magic" fail at the two magic bytes, "magic-only" has them but is shorter than 4
    // bytes, and "header-only" passes, since its size of 4 is 4 plus a stored length of 0.
    std::vector<std::pair<std::string, Bytes>> found = {
        {"demo", Bytes(std::istreambuf_iterator<char>(demo), {})},
        {"empty", {}},
        {"magic-only", {0xFE, 0xFE}},
        {"header-only", {0xFE, 0xFE, 0, 0}},
        {"wrong-magic", {0xFE, 0xFF, 0, 0}},
    };
    auto add = [&found](const std::string& name, const TokenizedFileBuilder& builder) {
        found.emplace_back(name, builder.bytes());
    };
    TokenizedFileBuilder items;
    items.line(10).label("START").statement("LDA").op("#").hexByte(0x10);
    items.line(20).statement("LDA").hexWord(0x8000).op(",X");
    items.line(30).statement("LDX").decimalWord(65535);
    items.line(40).statement("LDY").decimalByte(7);
    items.line(50).statement("CMP").op("#").character('A');
    items.line(60).statement("STA").op("(").chars("PTR").op("),Y").comment("; comment");
    items.line(70).text("; whole line \xC1\xC2");
    items.line(80).token(7).chars("MACRO");
    items.line(90).statement(".BYTE").op("\"").chars("\xC8\xC9").op("\"");
    add("items", items);
    TokenizedFileBuilder unknown;
    unknown.line(10).statement("RTS");
    unknown.line(20).label("ABC").token(0x70);
    add("unknown-statement", unknown);
    TokenizedFileBuilder unknownOperand;
    unknownOperand.line(10).statement("LDA").token(9);
    add("unknown-operand", unknownOperand);
    TokenizedFileBuilder shortRecords;
    // The line number and the length byte take 3 bytes, and the length counts them. So lengths 0
    // to 2 are less than the record's own head, and 3 leaves an empty body. The loop variable
    // serves as the line number as well.
    for (std::uint8_t length = 0; length < 4; ++length) shortRecords.line(length).lengthByte(length);
    add("short-records", shortRecords);
    TokenizedFileBuilder cut;
    // The length byte claims 255 bytes while only a short body follows, so the file ends inside
    // the record.
    cut.line(10).statement("LDA").hexByte(1).lengthByte(255);
    add("cut-record", cut);
    TokenizedFileBuilder trailing;
    trailing.line(10).statement("RTS");
    // One byte after the last record is the case where the two reading profiles differ: the
    // converter may deliver one record more than the lister.
    trailing.trailing({0x2A});
    add("trailing-byte", trailing);
    TokenizedFileBuilder longest;
    // Both limits at once: the highest 16-bit line number, and 252 body bytes, which with the 3
    // bytes before them make the largest length that a byte can hold, 255.
    longest.line(65535).raw(Bytes(252, 0x41));
    add("longest-body", longest);
    return found;
}

// Disks whose files lie from sector 369 on, so that sectors 360 onwards hold
// all of the file system: what fuzz_disk reads after a first byte of 1.
// A gzip file of `data` in deflate's stored blocks, which any inflater
// reads: the container without the compression.
Bytes storedGzip(const Bytes& data) {
    // The ten fixed bytes of a gzip header: the two magic bytes, method 8 for deflate, no flags
    // and so no optional fields after them, no time, and 0xFF for an unknown system.
    Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
    // The second condition lets empty data in for one round, because a deflate stream needs a
    // final block even when it holds nothing.
    for (std::size_t at = 0; at < data.size() || at == 0;) {
        // A stored block keeps its length in 16 bits. An image of 92176 bytes is therefore cut
        // into blocks of 65535 and 26641 bytes.
        const std::size_t count = std::min<std::size_t>(data.size() - at, 65535);
        // The lowest bit marks the last block and the next two, both 0, say "stored". The other
        // bits are padding, as the length of a stored block starts on a byte boundary, so the
        // whole byte is just 1 or 0.
        out.push_back(at + count == data.size() ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(count)), out.push_back(static_cast<std::uint8_t>(count >> 8));
        // The length again with every bit turned over, which an inflater compares with the first
        // one: 65535 goes out as FF FF 00 00. The cast drops the upper bits that ~ sets in the
        // wider type.
        out.push_back(static_cast<std::uint8_t>(~count)), out.push_back(static_cast<std::uint8_t>(~count >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
        // With empty data `at` stays 0 and the loop condition would hold for ever.
        if (data.empty()) break;
    }
    // The CRC-32 that gzip asks for, taken over the data before packing, one bit at a time. 0u -
    // (crc & 1) is all ones when the lowest bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    // The trailer: first the CRC, then the size of the unpacked data, each with its low byte
    // first.
    for (const std::uint32_t word : {crc, static_cast<std::uint32_t>(data.size())})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return out;
}

// The first byte of every disk seed chooses how the fuzzer reads the rest, so each seed below
// starts with its mode number before any image bytes are added. Sector numbers are chosen by hand
// to fit the part of the disk that a seed carries.
std::vector<std::pair<std::string, Bytes>> disks(const Bytes& demo) {
    using m65::fixtures::DiskImageBuilder;
    using m65::fixtures::Flags;
    // Sectors count from 1 and an XFD image has no header, so sector 360 starts at 359 * 128.
    // `last` is included: with 383 the seed holds 24 sectors, 3072 bytes, after its mode byte. The
    // image must reach that far.
    auto tail = [](const DiskImageBuilder& disk, std::uint32_t last) {
        const Bytes image = disk.bytes(m65::fixtures::Layout::Xfd);
        Bytes seed{1};
        seed.insert(seed.end(), image.begin() + 359 * 128, image.begin() + last * 128);
        return seed;
    };
    // Consecutive sector numbers for a chain: run(369, 4) gives 369, 370, 371 and 372.
    auto run = [](std::uint32_t from, std::uint32_t count) {
        std::vector<std::uint32_t> sectors;
        for (std::uint32_t n = from; n < from + count; ++n) sectors.push_back(n);
        return sectors;
    };
    DiskImageBuilder files;
    // Each entry is in another state. DATA's chain runs backwards, 376 to 374, its 300 bytes
    // filling two sectors of 125 and part of a third. GONE, deleted, names sector 375, which DATA
    // uses too. The last sector named is 382.
    files.file(0, "DEMO", "M65", demo, Flags::File, run(369, 4))
        .file(1, "DATA", "", Bytes(300, 0xAA), Flags::Locked, {376, 375, 374})
        .deleted(2, "OLD", "M65", demo, run(377, 4))
        .deleted(3, "GONE", "M65", Bytes(200, 1), {381, 375})
        .file(4, "EMPTY", "TXT", {}, Flags::Open, {382});
    DiskImageBuilder loop;
    // The 250 bytes fill two sectors of 125 each. The link of sector 370, where the chain would
    // end, is then set back to 369, so that following it never comes to an end.
    loop.file(0, "LOOP", "", Bytes(250, 2), Flags::File, {369, 370}).link(370, 0, 369, 125);
    // MyDOS: a folder at sector 380 holding a file and itself.
    DiskImageBuilder mydosTail;
    mydosTail.vtoc(3, 707, 700);
    // The folder takes the 8 sectors 380 to 387, so the files start at 390: WIDE in 390 to 393, IN
    // in 394 and 395. The last argument, 380, puts an entry into that folder instead of the main
    // directory.
    mydosTail.entry(0, Flags::Folder, 8, 380, "SRC", "")
        .file(1, "WIDE", "M65", demo, Flags::WideFile, run(390, 4))
        .file(0, "IN", "M65", Bytes(200, 3), Flags::File, run(394, 2), 380)
        .entry(1, Flags::Folder, 8, 380, "LOOP", "", 380);
    m65::fixtures::SpartaDosBuilder sparta;
    // folder() returns the number by which later calls name the parent; 0 is the main directory.
    const unsigned folder = sparta.folder(0, "SRC");
    sparta.folder(folder, "LIB");
    // BIG has 70 sectors of data, more than the 62 that one sector map of 128 bytes can name, so
    // its map goes on in a second sector.
    sparta.file(folder, "DEMO", "M65", demo).file(0, "BIG", "DAT", Bytes(128 * 70, 5)).deleted(0, "OLD", "M65", demo);
    const Bytes spartaImage = sparta.build().image;
    Bytes spartaSeed{2};
    // Leaves out the 16 bytes of the ATR header and takes the first 100 sectors of 128 bytes; the
    // image must have at least that many.
    spartaSeed.insert(spartaSeed.end(), spartaImage.begin() + 16, spartaImage.begin() + 16 + 100 * 128);
    DiskImageBuilder raw(128, 400);
    raw.file(0, "DEMO", "M65", demo);
    // A DCM archive of a few sectors in every block type, for the mode of
    // the containers; and a zip archive of one stored member.
    m65::fixtures::DcmBuilder dcm(0);
    Bytes dos(128, 0x20);
    // The last three bytes are a DOS 2 sector link: file number 0 and the high bits of the next
    // sector, its low byte 7, and 125 bytes in use.
    dos[125] = 0, dos[126] = 7, dos[127] = 125;
    // Sector 2 has the same bytes as sector 1, but under another block type.
    dcm.sector(1, Bytes(128, 0x11), 0x47).sector(2, Bytes(128, 0x11), 0x46).sector(3, dos, 0x42);
    dcm.pass().sector(360, demo, 0x43).sector(361, demo, 0x44);
    Bytes dcmSeed{3};
    const Bytes archive = dcm.bytes();
    dcmSeed.insert(dcmSeed.end(), archive.begin(), archive.end());
    Bytes zipSeed{5};
    const Bytes member(demo.begin(), demo.end());
    // The local header up to its CRC field, 18 bytes, with method 0 for a stored member. The
    // sizes, the lengths of the name and the extra field, and the name itself follow piece by
    // piece.
    const std::uint8_t local[] = {'P', 'K', 3, 4, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    zipSeed.insert(zipSeed.end(), std::begin(local), std::end(local));
    // Zip fields have their low byte first. The lambda adds to zipSeed itself, so the calls must
    // stand in the order of the fields.
    auto put32 = [&zipSeed](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            zipSeed.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // The packed size and then the unpacked size; they are equal because the member is stored.
    put32(static_cast<std::uint32_t>(member.size()));
    put32(static_cast<std::uint32_t>(member.size()));
    zipSeed.insert(zipSeed.end(), {5, 0, 0, 0, 'A', '.', 'M', '6', '5'});
    zipSeed.insert(zipSeed.end(), member.begin(), member.end());
    // Offsets in a zip archive count from its first byte, and zipSeed has the mode byte before
    // that, hence the 1 taken off here and again for `end`.
    const std::size_t central = zipSeed.size() - 1;
    const std::uint8_t entry[] = {'P', 'K', 1, 2, 20, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    zipSeed.insert(zipSeed.end(), std::begin(entry), std::end(entry));
    put32(static_cast<std::uint32_t>(member.size()));
    put32(static_cast<std::uint32_t>(member.size()));
    // The name's length, then 16 bytes of zeros for the fields that are not used and, in the last
    // four of them, the offset of the local header: 0, as the archive starts with it.
    zipSeed.insert(zipSeed.end(), {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', '.', 'M', '6', '5'});
    const std::size_t end = zipSeed.size() - 1;
    zipSeed.insert(zipSeed.end(), {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0});
    // The size of the central directory comes before its offset. With one entry the size is 46
    // fixed bytes and 5 of the name, 51.
    put32(static_cast<std::uint32_t>(end - central));
    put32(static_cast<std::uint32_t>(central));
    zipSeed.insert(zipSeed.end(), {0, 0});
    // DOS 2.5: the second VTOC, then sectors 360 on (the mode of 6); a
    // MyDOS disk of 1440 sectors of 256 bytes from sector 359 on (7).
    DiskImageBuilder enhanced(m65::fixtures::Density::Enhanced);
    enhanced.file(0, "DEMO", "M65", demo, Flags::File, run(369, 4)).deleted(1, "OLD", "M65", demo, run(373, 4));
    enhanced.freeTheRest(719);
    Bytes enhancedSeed{6};
    enhancedSeed.insert(enhancedSeed.end(), enhanced.sector(1024).begin(), enhanced.sector(1024).end());
    // Ends at 376, the last sector of OLD, whose four sectors follow DEMO's 369 to 372.
    for (std::uint32_t n = 360; n < 377; ++n)
        enhancedSeed.insert(enhancedSeed.end(), enhanced.sector(n).begin(), enhanced.sector(n).end());
    DiskImageBuilder large(256, 1440);
    large.vtoc(3, 1428, 1400);
    // The folder fills sectors 369 to 376, WIDE has 377 and 378, and IN has 379, the last sector
    // that the loop below copies.
    large.entry(0, Flags::Folder, 8, 369, "SRC", "")
        .file(1, "WIDE", "M65", demo, Flags::WideFile, run(377, 2))
        .file(0, "IN", "M65", Bytes(200, 3), Flags::WideFile, run(379, 1), 369);
    Bytes largeSeed{7};
    for (std::uint32_t n = 359; n < 380; ++n)
        largeSeed.insert(largeSeed.end(), large.sector(n).begin(), large.sector(n).end());
    // Whole images of the other DOSes and an ATX image, read in the mode of 0.
    const auto whole = [](const Bytes& image) {
        Bytes seed{0};
        seed.insert(seed.end(), image.begin(), image.end());
        return seed;
    };
    m65::fixtures::Dos3Builder dos3;
    dos3.file(1, "DEMO", "M65", demo).file(2, "BIG", "", Bytes(3000, 7));
    m65::fixtures::Dos4Builder dos4(true);
    dos4.file(0, "DEMO", "M65", demo, {9}).file(1, "ACROSS", "", Bytes(2000, 8), {125, 129, 130}).freeList({131, 132});
    m65::fixtures::DosXeBuilder dosxe;
    dosxe.file(0, "DEMO", "M65", demo, 1).file(1, "TWO", "", Bytes(600, 9), 2);
    DiskImageBuilder dos1;
    dos1.vtoc(1, 709, 700);
    m65::fixtures::dos1File(dos1, 0, "DEMO", "M65", demo, run(4, 4));
    DiskImageBuilder atxDisk;
    atxDisk.file(0, "DEMO", "M65", demo, Flags::File, run(40, 4));
    // Sectors 41 and 42 lie inside DEMO's chain, 40 to 43; sector 100 belongs to no file.
    const Bytes atx = m65::fixtures::AtxBuilder{atxDisk, {41}, {42}, {100}}.bytes();
    // A gzip file of a small disk (mode 4), and sequences of changes on new
    // disks (mode 8): a large MyDOS disk of 16-bit links, DOS 2.5, MyDOS of
    // 10-bit links; put, put, delete the first, put, put.
    Bytes gzipSeed{4};
    const Bytes packed = storedGzip(raw.bytes());
    gzipSeed.insert(gzipSeed.end(), packed.begin(), packed.end());
    // Whole images that the writer takes, so that puts, deletions and folders
    // are made on them: DOS 2 in an ATR and an XFD image; the same disk as a
    // DCM archive and a gzip file that decode; and a K-file boot disk.
    DiskImageBuilder clean;
    clean.file(0, "DEMO", "M65", demo).file(1, "DATA", "", Bytes(300, 0xAA), Flags::Locked).deleted(2, "OLD", "M65", demo);
    clean.freeTheRest();
    const Bytes dos2Image = clean.bytes();
    m65::fixtures::DcmBuilder dcmDisk(0);
    // The sectors are cut out of the XFD form because it has no header: sector n starts at (n - 1)
    // * 128.
    const Bytes dos2Sectors = clean.bytes(m65::fixtures::Layout::Xfd);
    for (std::uint32_t n = 1; n <= 720; ++n) {
        const Bytes sector(dos2Sectors.begin() + (n - 1) * 128, dos2Sectors.begin() + n * 128);
        // Sectors of zeros are left out, which keeps the archive small; a DCM block carries its
        // sector number, so gaps are allowed.
        if (std::any_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b != 0; })) dcmDisk.sector(n, sector, 0x47);
    }
    Bytes dcmDiskSeed{3};
    const Bytes dcmDiskBytes = dcmDisk.bytes();
    dcmDiskSeed.insert(dcmDiskSeed.end(), dcmDiskBytes.begin(), dcmDiskBytes.end());
    Bytes gzipDiskSeed{4};
    const Bytes packedDisk = storedGzip(dos2Image);
    gzipDiskSeed.insert(gzipDiskSeed.end(), packedDisk.begin(), packedDisk.end());
    Bytes kfile(720 * 128, 0);
    const std::uint8_t kloader[] = {0x00, 0x03, 0x00, 0x07, 0x14, 0x07, 0x4C, 0x14, 0x07, 0x2C, 0x01, 0x00};
    std::copy(std::begin(kloader), std::end(kloader), kfile.begin());
    const Bytes kprogram = {0xFF, 0xFF, 0x00, 0x20, 0x03, 0x20, 0xA9, 0x01, 0x60, 0x00};
    for (std::size_t i = 0; i < 300; ++i)
        kfile[384 + i] = kprogram[i % kprogram.size()];
    const auto sequence = [](std::uint8_t layout) {
        // The three seeds made from this differ in the layout byte alone; the operations after it
        // are the same.
        return Bytes{8, layout, 0x40, 0x1F, 0, 0x10, 0x27, 2, 0x00, 0x04, 3, 0, 0, 0x20, 0x4E, 1, 0xE8, 0x03};
    };
    // The names become file names, so each must be unique in its list. The second argument of
    // tail() must not be below the last sector that the disk's files use: 382, 370 and 395 in the
    // three calls.
    return {{"dos2-atr", whole(dos2Image)}, {"dos2-xfd", whole(dos2Sectors)}, {"dcm-disk", dcmDiskSeed},
            {"gzip-disk", gzipDiskSeed}, {"kfile", whole(DiskImageBuilder::atrHeader(kfile.size(), 128, kfile))},
            {"gzip", gzipSeed}, {"writes-mydos-large", sequence(0)}, {"writes-dos25", sequence(3)},
            {"writes-mydos-narrow", sequence(2)},
            {"dos3", whole(dos3.bytes())}, {"dos4", whole(dos4.bytes())}, {"dosxe", whole(dosxe.bytes())},
            {"dos1", whole(dos1.bytes())}, {"atx", whole(atx)},
            {"files", tail(files, 383)}, {"loop", tail(loop, 371)}, {"mydos", tail(mydosTail, 396)},
            {"dos25", enhancedSeed}, {"mydos-double", largeSeed},
            {"spartados", spartaSeed}, {"dcm", dcmSeed}, {"zip", zipSeed}, {"raw-atr", [&raw] {
                 Bytes seed{0};
                 const Bytes image = raw.bytes();
                 seed.insert(seed.end(), image.begin(), image.end());
                 return seed;
             }()}};
}

Bytes utf16(const std::wstring& line) {
    Bytes bytes;
    // Low byte first, with no byte order mark and no terminator: 'G' becomes 47 00. Only the low
    // 16 bits are kept where wchar_t is wider, so a line must stay within characters of one UTF-16
    // unit.
    for (wchar_t c : line) bytes.push_back(static_cast<std::uint8_t>(c & 0xFF)), bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    return bytes;
}

} // namespace

// Sources for fuzz_asm, typed as text: every directive, macros that call
// themselves, and includes.
std::vector<std::pair<std::string, Bytes>> programs() {
    const std::pair<std::string, std::string> texts[] = {
        {"directives-and-macros",
         " .MACRO PUSH\n .BYTE %0,%1\n .ENDM\n *= $2000\nL LDA #<MSG\n PUSH 7,\"A\"\n .INCLUDE #D:LIB\n"
         " .IF .DEF DEFINED\n BNE L\n .ELSE\n .ERROR \"X\"\n .ENDIF\nMSG .BYTE +$80,\"HI\"\n .FLOAT 1.5\n"
         " .WORD L\n .LOCAL\n?A .SBYTE \"X\"\n .SET 6,$100\n .DS 3\n .OPT NO OBJ\n *= $02E0\n .WORD L\n"},
        {"macro-calling-itself", " .MACRO A\n A\n A\n .ENDM\n A\n"},
        {"includes", " .INCLUDE #D:X\n .INCLUDE #D:Y\n"},
    };
    std::vector<std::pair<std::string, Bytes>> made;
    for (const auto& [name, text] : texts) {
        // Only the file is taken from the result and its problems are not read, so a text added to
        // this list has to be one that tokenizeText accepts.
        made.emplace_back(name, m65::tokenizeText({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {}).file);
        // The same as text (read as m65 tokenize reads it), with a listing
        // asked for where the count of its bytes is odd.
        Bytes typed(text.begin(), text.end());
        // An added line end makes an even count odd, so each of these seeds asks for the listing.
        // The two .INCLUDE lines are 30 bytes and become 31.
        if (typed.size() % 2 == 0) typed.push_back('\n');
        made.emplace_back(name + "-text", typed);
    }
    // A library's pattern: OPEN calling XIO with a label first.
    const std::string library = "10 COPN = 3\n20  .MACRO XIO\n30  .BYTE %0,%1,%2\n40  .ENDM\n50  .MACRO OPEN\n"
                                "60  XIO COPN,%1,%2,%3,%$4\n70  .ENDM\n80  *= $2000\n90  OPEN 3,8,0,\"P:\"\n";
    // This text goes in as it stands, with its line numbers, and has no tokenized twin.
    made.emplace_back("open-through-xio-text", Bytes(library.begin(), library.end()));
    return made;
}

// The records that export keeps of the files it read, for fuzz_record: an
// image with texts written and a line said, a file skipped, a loose source
// read twice (with its hash).
std::vector<std::pair<std::string, std::string>> records() {
    using m65::ExportRecord;
    ExportRecord image{"col/a.atr", "a", "a", {92176, 1'600'000'000'000'000'000}, 0, 1, 0, 0, 1, {}};
    // A step with true carries the path, size and time of a text that was written; the steps with
    // false only say a line, so their path and stamp stay empty.
    image.steps.push_back({true, ExportRecord::Step::Verbose, "col/a.atr: DEMO.M65", "a/DEMO.M65.txt", {447, 1'700'000'000'000'000'000}});
    image.steps.push_back({false, ExportRecord::Step::Note, "col/a.atr: BAD.M65: sector 4 comes twice in the chain", "", {}});
    image.steps.push_back({false, ExportRecord::Step::VerboseNote, "col/a.atr: DEMO.M65: inverse video written plain", "", {}});
    const ExportRecord skipped{"col/x.bin", "x.bin", "x", {20, 5}, 0, 0, 1, 1, 0, {}};
    ExportRecord loose{"demo.m65", "demo.m65", "demo", {447, 7}, 0x1234'5678'9ABC'DEF0, 0, 1, 0, 0, {}};
    loose.steps.push_back({true, ExportRecord::Step::Verbose, "demo.m65", "demo.m65.txt", {900, 8}});
    // Neither string gets a heading, because fuzz_record puts its own before the bytes it is
    // given.
    std::string all, one;
    m65::appendRecord(one, image);
    // `skipped` is const and the others are not, so the casts give the list one pointer type;
    // without them its type could not be deduced.
    for (const ExportRecord* record : {static_cast<const ExportRecord*>(&image), &skipped, static_cast<const ExportRecord*>(&loose)})
        m65::appendRecord(all, *record);
    return {{"one-image", one}, {"three-files", all}};
}

// Saved BASIC programs for fuzz_basic: every kind of token, and the forms
// that protections leave.
std::vector<std::pair<std::string, Bytes>> basicPrograms() {
    using namespace m65::fixtures;
    namespace Op = BasicOp;
    namespace St = BasicStatement;
    BasicProgramBuilder basic;
    // variable() returns the token by which the lines below refer to the name. The order of the
    // calls is the order of the name table, and the length-zero seed counts on the lengths of
    // these three names.
    const std::uint8_t a = basic.variable("A"), s = basic.variable("S$"), c = basic.variable("C(");
    // The text of REM, like that of DATA below, runs to the 0x9B that ends it, so no end-of-line
    // operator follows.
    basic.line(10).statement(St::Rem, {" TITLE \xD4\x9B"});
    basic.line(20).statement(St::Dim, {s, Op::DimString, basicNumber("10"), Op::Close, Op::Comma, c, Op::DimArray,
                                       basicNumber("3"), Op::Close, Op::Colon})
        .statement(St::ImpliedLet, {s, Op::AssignString, basicString("HI\xC1"), Op::EndOfLine});
    // THEN closes the IF without a colon, and the PRINT after it is a statement of its own on the
    // same line.
    basic.line(30).statement(St::For, {a, Op::AssignNumber, basicNumber("0.5"), Op::To, basicNumber("1E10"), Op::Step,
                                       Op::UnaryMinus, basicNumber("0.001"), Op::Colon})
        .statement(St::If, {Op::Not, a, Op::And, s, Op::StringEqual, basicString("X"), Op::Then})
        .statement(St::Print, {Op::Asc, Op::FunctionOpen, s, Op::StringSubscript, basicNumber("1"), Op::SubscriptComma,
                               basicNumber("1"), Op::Close, Op::Close, Op::Semicolon, c, Op::ArraySubscript, a,
                               Op::Close, Op::EndOfLine});
    basic.line(40).statement(St::Data, {"1,2,X\x9B"});
    basic.line(50).statement(St::On, {a, Op::Goto, basicNumber("10"), Op::Comma, basicNumber("20"), Op::EndOfLine});
    basic.line(60).statement(St::End, {Op::EndOfLine});
    const Bytes program = basic.bytes();
    Bytes looping = program;
    looping[14 + 6 + 24 + 2] = 0; // line 10's length
    // The bytes of `program` were taken before the name table is moved here, and replaced in the
    // next line, on the same builder.
    const Bytes loadedAndSaved = basic.nameTableAt(0x120).bytes();
    const Bytes scrambled = basic.nameTableAt(0x100).nameTable({0x9B, 0x9B, 0x9B}).bytes();
    // Turbo-BASIC XL's: its statements, functions, a hexadecimal constant
    // and a variable past 127, nested.
    BasicProgramBuilder turbo;
    for (int n = 0; n < 130; ++n)
        turbo.variable("V" + std::to_string(n));
    turbo.line(10).statement(0x45, {Op::EndOfLine});
    turbo.line(20).statement(0x3E, {0x80, Op::Less, Bytes{0x0D, 0x41, 0x02, 0x55, 0, 0, 0}, Op::Colon})
        .statement(St::ImpliedLet, {Bytes{0x00, 0x01}, Op::AssignNumber, 0x55, Op::FunctionOpen, basicNumber("1536"),
                                    Op::Close, 0x5D, 0x66, Op::Colon})
        .statement(0x3F, {Op::Colon})
        .statement(0x54, {"X\x9B"});
    turbo.line(30).statement(St::If, {0x81, Op::Equal, basicNumber("1"), Op::EndOfLine});
    turbo.line(40).statement(0x40, {Op::Colon}).statement(0x41, {Op::Colon}).statement(0x46, {Op::EndOfLine});
    return {{"program", program},     {"length-zero", looping}, {"scrambled", scrambled},
            {"loaded-and-saved", loadedAndSaved}, {"turbo-basic", turbo.bytes()}};
}

// BASIC listings for fuzz_basic_encode: LIST's forms, typed forms
// (abbreviations, no blanks), every kind of statement.
std::vector<std::pair<std::string, std::string>> basicTexts() {
    return {
        {"listed", "10 REM DEMO\n20 DIM N$(8),A(3,3):SCORE=0.5\n30 FOR I=1 TO 10 STEP 2:PRINT \"HI\";I,SCORE:NEXT I\n"
                   "40 IF N$<>\"\" AND SCORE>=1E-03 THEN POKE 752,1:GOSUB 100\n50 ON INT(RND(0)*2)+1 GOTO 60,70\n"
                   "60 OPEN #1,4,0,\"D:X\":GET #1,A:CLOSE #1\n70 SOUND 0,121,10,8:SETCOLOR 2,0,0:POSITION 2,2\n"
                   "80 A(1,2)=USR(ADR(N$),2):N$(2,3)=CHR$(65):DATA 1,2,X\n100 RETURN \n"},
        {"typed", "10 PR.\"A\";:?A\n20 G.10\n5 A=-.5E+3:B=NOT A\n10 L.\n20 IF A THEN PRINT A$:END\n"},
        {"errors", "10 print a\n40000 A=1\n10 A=\n10 FOR I=1\n"},
        {"statements", "10 GRAPHICS 8+16:COLOR 1:SETCOLOR 2,0,0:PLOT 0,0:DRAWTO 319,191:POSITION 10,10:LOCATE 1,2,Z\n"
                     "20 DIM B$(20),C(10):B$=\"HELLO\":C(3)=LEN(B$):IF B$(1,1)=\"H\" THEN ? B$(2)\n"
                     "30 OPEN #1,8,0,\"D:TEST.DAT\":PRINT #1;\"X\";1,2:PUT #1,65:CLOSE #1:STATUS #1,S:NOTE #1,A,B:POINT #1,A,B\n"
                     "40 XIO 3,#1,4,0,\"D:X\":INPUT #1,A,B$:GET #1,G:READ X,Y$:RESTORE:RESTORE 100\n"
                     "50 TRAP 40000:LIST:LIST \"P:\":LIST 10,20:LIST \"D:L\",10:ENTER \"D:E\":LOAD \"D:L\":SAVE \"D:S\":RUN \"D:R\"\n"
                     "60 DEG:RAD:CLR:POP:STOP:CONT:DOS:BYE:NEW:END:CSAVE:CLOAD:RETURN\n"
                     "70 X=SIN(1)+COS(2)*ATN(3)/EXP(4)^LOG(5)-CLOG(6)+SQR(7)+SGN(8)+ABS(9)+INT(10.5)+RND(0)+FRE(0)+PEEK(53770)\n"
                     "80 X=PADDLE(0)+STICK(0)+PTRIG(0)+STRIG(0)+ASC(\"A\")+VAL(\"12\")+ADR(B$)+USR(1536,1,2,3):B$=STR$(X):B$=CHR$(155)\n"
                     "90 IF X<>1 AND (X<=2 OR X>=3) AND NOT (X<4) THEN GOSUB 100:GOTO 110\n"
                     "100 SOUND 0,121,10,8:POKE 752,1:LPRINT \"X\";1:LPRINT:PRINT ,;:?\n"
                     "110 FOR I=0 TO 10 STEP 0.5:NEXT I:ON X GOTO 10,20:ON X GOSUB 30,40:GO TO 10\n"
                     "120 COM A$(5):IF A$<>B$ THEN 10\n"
                     "130 X=1.5E-10:X=123456789:X=0.001:X=1E+97\n"
                     "140 DATA 1,2,\"X\",HELLO THERE\n"
                     ""},
    };
}

int main(int argc, char** argv) {
    // A wrong count of arguments ends the run before anything is created.
    if (argc != 3) return 2;
    const std::filesystem::path corpus = argv[2];
    // The folders come before the first write, since opening a file does not create the folder it
    // lies in. One that exists already is no error, so the corpus can be written again in place.
    std::filesystem::create_directories(corpus / "files");
    std::filesystem::create_directories(corpus / "arguments");
    std::filesystem::create_directories(corpus / "disks");
    std::filesystem::create_directories(corpus / "asm");
    std::filesystem::create_directories(corpus / "basic");
    std::filesystem::create_directories(corpus / "records");
    std::filesystem::create_directories(corpus / "basic-text");
    for (const auto& [name, text] : basicTexts()) write(corpus / "basic-text" / name, Bytes(text.begin(), text.end()));
    for (const auto& [name, text] : records()) write(corpus / "records" / name, Bytes(text.begin(), text.end()));
    for (const auto& [name, bytes] : basicPrograms()) write(corpus / "basic" / name, bytes);
    for (const auto& [name, bytes] : programs()) write(corpus / "asm" / name, bytes);
    // Kept in a variable because it is used twice: as seeds of its own, and for the demo that goes
    // onto the disks.
    const auto tokenized = files(argv[1]);
    for (const auto& [name, bytes] : tokenized) write(corpus / "files" / name, bytes);
    for (const auto& [name, bytes] : disks(tokenized.front().second)) write(corpus / "disks" / name, bytes);
    // Blanks at the end, a quoted program name, tabs and runs of blanks between arguments, a
    // closing quote with text right after it, quotes that are never closed, and an empty argument.
    const std::wstring lines[] = {
        L"tarlume.exe", L"tarlume.exe    ", L"\"C:\\Program Files\\tarlume.exe\" GAME.M65",
        L"tarlume  GAME.M65  -n -I", L"tarlume GAME.M65\t-n", L"tarlume \"my game.m65\" -n",
        L"tarlume \"my game.m65\"-n", L"tarlume \"my game.m65 -n", L"tarlume \"\" -i", L"tarlume a\"b c",
    };
    int n = 0;
    // The names come from the position, line0 to line9, so a line put in the middle renames those
    // after it.
    for (const std::wstring& line : lines) write(corpus / "arguments" / ("line" + std::to_string(n++)), utf16(line));
    return 0;
}
