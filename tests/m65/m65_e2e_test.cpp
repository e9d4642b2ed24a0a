// Runs the built m65 and compares what it leaves, byte for byte: standard
// output, standard error, exit status, and the files it writes.

#include "disk_image_builder.hpp"
#include "other_dos_builders.hpp"
#include "programs_under_test.hpp"
#include "run_program.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace m65 {
namespace {

using fixtures::DiskImageBuilder;
using fixtures::Flags;
using fixtures::ImageBytes;
using fixtures::RunOptions;
using fixtures::ScratchDirectory;
using fixtures::TokenizedFileBuilder;

using fixtures::textOf;

using fixtures::pattern;

ImageBytes demoSource() {
    const std::string bytes = fixtures::readFile(std::string(M65_EXAMPLES) + "/demo.m65");
    return {bytes.begin(), bytes.end()};
}

// One record under a length field that does not fit it. The file is 8 bytes, a header of 4 and a
// record of 4, while the field is made to say 100, so m65 must still take it for a source and add
// "wrong length field".
ImageBytes badLengthSource() {
    TokenizedFileBuilder file;
    file.line(10).statement("RTS");
    return file.lengthField(100).bytes();
}

// A 400-byte file that reads as 79 segments. The header takes 10 bytes: the marker $FFFF, the
// range $0600-$0603 and its 4 data bytes. The 390 bytes of $EA after it parse as segments
// $EAEA-$EAEA of 5 bytes each, two addresses and one data byte, so 390 / 5 = 78 more. That is
// where "79 segments, $0600-$EAEA" in the tables comes from.
ImageBytes executable() {
    ImageBytes bytes(400, 0xEA);
    const std::uint8_t header[] = {0xFF, 0xFF, 0x00, 0x06, 0x03, 0x06, 0xA9, 0x00, 0x60, 0x00};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    return bytes;
}

// A disk as people have them: DOS, sources, data, deleted versions, names
// that need making safe.
DiskImageBuilder sampleDisk() {
    // The order of the calls matters: NEWER is added after GONE and takes over sector 601, so GONE
    // is a deleted file that has been overwritten, while OLD's sectors 500 to 503 stay its own and
    // it can be recovered. The names D1:WBUIL, CON and the lower-case demo each need a different
    // change before they can be written to a folder.
    DiskImageBuilder disk;
    disk.file(0, "DOS", "SYS", executable())
        .file(1, "DEMO", "M65", demoSource())
        .file(2, "BADLEN", "M65", badLengthSource())
        .file(3, "NOTES", "", pattern(300, 1), Flags::Locked)
        .deleted(4, "OLD", "M65", demoSource(), {500, 501, 502, 503})
        .deleted(5, "GONE", "M65", pattern(250, 2), {600, 601})
        .file(6, "NEWER", "DAT", pattern(100, 3), Flags::File, {601})
        .file(7, "D1:WBUIL", "COM", pattern(10, 4))
        .file(8, "CON", "M65", pattern(10, 5))
        .file(9, "demo", "m65", pattern(10, 6), Flags::Open);
    return disk;
}

// Every test gets a fresh fixture object, and with it a scratch folder of its own, so tests may
// reuse names such as work.atr and out without meeting each other's files.
class M65 : public testing::Test {
protected:
    // Puts a file into the scratch folder and returns its full path. Most tests ignore the result
    // and pass the bare name to m65, which runs in that folder.
    std::string write(const std::string& name, const ImageBytes& bytes) {
        const std::string path = dir / name;
        fixtures::writeFile(path, textOf(bytes));
        return path;
    }
    // Runs the program with the scratch folder as its working directory. Messages repeat paths as
    // they were given, so relative arguments keep the folder's changing name out of the expected
    // text.
    fixtures::Run m65(const std::vector<std::string>& args) {
        RunOptions options;
        options.workingDirectory = dir.path();
        return fixtures::runProgram(fixtures::m65(), args, options);
    }
    // Maps each path below the folder to the file's bytes, or to "<folder>" for a folder, so that
    // one comparison also catches files that should not be there.
    std::map<std::string, std::string> tree(const std::string& folder) { return fixtures::treeOf(folder); }

    ScratchDirectory dir;
};

// Compares a whole run, with both streams taken as text: the expectations are written with plain
// line feeds and get CR LF when the Windows programs are tested. Output that holds a file's bytes,
// or that was itself taken from another run, belongs in expectBytes instead.
void expectRun(const fixtures::Run& run, const std::string& out, const std::string& err, int status) {
    const bool windows = fixtures::testingWindowsPrograms();
    EXPECT_EQ(run.out, windows ? fixtures::withCrLf(out) : out);
    EXPECT_EQ(run.err, windows ? fixtures::withCrLf(err) : err);
    EXPECT_EQ(run.status, status);
}

// Standard output as bytes (a file's, written with -O), the rest as text.
void expectBytes(const fixtures::Run& run, const std::string& out, const std::string& err, int status) {
    // Compared as it stands, on Windows too. Converting the expected bytes would alter file
    // contents that happen to hold a line feed, and would add a second CR to text captured from an
    // earlier run.
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, fixtures::testingWindowsPrograms() ? fixtures::withCrLf(err) : err);
    EXPECT_EQ(run.status, status);
}

TEST_F(M65, DirListsTheFilesInUse) {
    write("work.atr", sampleDisk().bytes());
    // Slots 4 and 5 are deleted and so do not appear. The free count follows from the rows: 707
    // sectors on an empty disk less the 4+4+1+3+1+1+1+1 = 16 in use gives 691. Sectors of deleted
    // files count as free.
    expectRun(m65({"dir", "work.atr"}),
              "slot flags name       sectors    bytes  kind\n"
              "   0 0x42 DOS.SYS           4      400  executable, 79 segments, $0600-$EAEA\n"
              "   1 0x42 DEMO.M65          4      447  MAC/65 source\n"
              "   2 0x42 BADLEN.M65        1        8  MAC/65 source, wrong length field\n"
              "   3 0x62 NOTES             3      300  data\n"
              "   6 0x42 NEWER.DAT         1      100  data\n"
              "   7 0x42 D1:WBUIL.COM      1       10  data\n"
              "   8 0x42 CON.M65           1       10  data\n"
              "   9 0x43 demo.m65          1       10  data\n"
              "\n"
              "work.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 691 sectors free\n",
              "", 0);
}

// Title lines that disk menus write, a file left open before its count was
// written, and the same disk as an ATX image with its copy protection.
TEST_F(M65, TitlesAndProtectionAreShownAndNoFailure) {
    DiskImageBuilder disk;
    // The title has a sector count of 0 and a first sector of 0, and its name is made of Atari
    // graphics characters, which the table shows as box-drawing characters. It must neither count
    // as unreadable nor be extracted.
    disk.entry(0, Flags::File, 0, 0, "\x11\x12\x12\x05", "").file(1, "REAL", "", pattern(100, 1));
    disk.file(2, "OPEN", "DAT", pattern(1400, 2), Flags::Open);
    // Clears the low byte of slot 2's sector count. Sector 361 is the first of the directory and
    // an entry takes 16 bytes, so slot 2 starts at byte 32 and its count at byte 33. The true
    // count is 12 (1400 / 125 rounded up), whose high byte is 0 already, so the count becomes 0.
    disk.sector(361)[2 * 16 + 1] = 0;
    write("t.atr", disk.bytes());
    const std::string rows = "slot flags name       sectors    bytes  kind\n"
                             "   0 0x42 \u250F\u2501\u2501\u2513              0        -  title\n"
                             "   1 0x42 REAL              1      100  data\n"
                             "   2 0x43 OPEN.DAT          0     1400  data *1\n\n";
    // This note explains a mismatch and is no error: the file is listed with the 1400 bytes that
    // its chain holds, and the exit status stays 0.
    const std::string open = "*1 slot 2: left open for output: the directory counts 0 sectors, the chain 12\n";
    expectRun(m65({"dir", "t.atr"}),
              rows + "t.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 694 sectors free\n" + open, "",
              0);
    // Nothing is said about the title: it is passed over without a message, and OPEN.DAT comes out
    // whole in spite of its count of 0.
    expectRun(m65({"extract", "t.atr", "-C", "out"}), "", "", 0);
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"OPEN.DAT", textOf(pattern(1400, 2))},
                                                                  {"REAL", textOf(pattern(100, 1))}}));
    // The three lists damage the image in different ways, as the notes below show: sector 41 is
    // there twice, sector 43 reads differently each time, and sector 370 has no data. Tracks count
    // from 0 with 18 sectors each, so sector 41 lies on track (41 - 1) / 18 = 2, which then holds
    // 19 headers.
    fixtures::AtxBuilder atx{disk, {41}, {43}, {370}};
    write("t.atx", atx.bytes());
    // The rows and the free count must equal those of the ATR image. The notes about the image
    // alone do not raise the exit status.
    expectRun(m65({"dir", "t.atx"}),
              rows + "t.atx: ATX image, 720 sectors of 128 bytes (single density), DOS 2, 694 sectors free\n" + open +
                  "note: track 2 holds 19 sector headers: sector 41 twice\n"
                     "note: sector 41 reads with a CRC error\n"
                     "note: sector 43 is weak: its bytes read otherwise each time\n"
                     "note: sector 370 has no data\n"
                     "note: 1 sector is missing on the image\n"
                     "note: the disk is copy-protected as its original was: the files are read from the sectors that "
                     "the image holds, and a program that checks for its protection fails on any copy\n",
              "", 0);
}

// Executables by their segments: INIT and RUN, a cut segment, a segment
// that ends before it starts; a source, Atari text and data beside them.
TEST_F(M65, InfoSaysWhatAFileHolds) {
    DiskImageBuilder disk;
    // GAME.COM loads 4 bytes at $2000 and then fills the two vectors: $02E2 with $2000 (INIT) and
    // $02E0 with $2001 (RUN). The marker $FFFF stands again before the second segment but not
    // before the third, and both forms must parse. CUT.COM announces $3000-$30FF, 256 bytes, and
    // holds 3. REV.COM's second segment runs from $4000 to $3FFF.
    disk.file(0, "GAME", "COM", {0xFF, 0xFF, 0x00, 0x20, 0x03, 0x20, 1, 2, 3, 4, 0xFF, 0xFF, 0xE2, 0x02, 0xE3, 0x02, 0x00,
                                 0x20, 0xE0, 0x02, 0xE1, 0x02, 0x01, 0x20})
        .file(1, "CUT", "COM", {0xFF, 0xFF, 0x00, 0x30, 0xFF, 0x30, 1, 2, 3})
        .file(2, "REV", "COM", {0xFF, 0xFF, 0x00, 0x30, 0x01, 0x30, 1, 2, 0x00, 0x40, 0xFF, 0x3F, 9})
        .file(3, "README", "", {'H', 'I', 0x9B, 'T', 'H', 'E', 'R', 'E', 0x9B})
        .file(4, "DEMO", "M65", demoSource())
        .file(5, "BLOB", "", pattern(20, 3));
    write("d.atr", disk.bytes());
    // The reports come in the order of the arguments, and cut.com finds CUT.COM. README's lines
    // end with the Atari end-of-line byte $9B, so HI and THERE make 2 lines, the longest of 5
    // characters. Of BLOB's 20 bytes only the first 16 are shown.
    expectRun(m65({"info", "d.atr", "GAME.COM", "cut.com", "REV.COM", "README", "DEMO.M65", "BLOB"}),
              "GAME.COM: Atari executable, 3 segments, $2000-$2003, 24 bytes\n"
              "  segment 1: $2000-$2003, 4 bytes\n"
              "  segment 2: $02E2-$02E3, 2 bytes\n"
              "  segment 3: $02E0-$02E1, 2 bytes\n"
              "  INIT $2000\n"
              "  RUN $2001\n"
              "CUT.COM: Atari executable, 1 segment, $3000-$30FF, cut short, 9 bytes\n"
              "  segment 1: $3000-$30FF, 3 of its 256 bytes: cut short\n"
              "  cut short: the file ends inside a segment\n"
              "REV.COM: Atari executable, 2 segments, $3000-$3001, a segment ends before it starts, 13 bytes\n"
              "  segment 1: $3000-$3001, 2 bytes\n"
              "  segment 2: $4000-$3FFF, ends before it starts\n"
              "README: Atari text, 2 lines, the longest 5 characters, 9 bytes\n"
              "DEMO.M65: MAC/65 source, 34 records, lines 10 to 340, 447 bytes; the length field counts 443 bytes of "
              "records, as the file holds\n"
              "BLOB: data, 20 bytes: 03 10 1D 2A 37 44 51 5E 6B 78 85 92 9F AC B9 C6\n",
              "", 0);
    // A file asked for by its plain name gives a JSON object, with addresses as numbers. INIT is
    // an array, since an executable may set it more than once while loading; RUN is a single
    // value.
    const nlohmann::json json = nlohmann::json::parse(m65({"info", "d.atr", "GAME.COM", "--json"}).out);
    EXPECT_EQ(json["kind"], "executable");
    EXPECT_EQ(json["segments"].size(), 3u);
    EXPECT_EQ(json["init"][0], 0x2000);
    EXPECT_EQ(json["run"], 0x2001);
    const std::string table = m65({"dir", "d.atr"}).out;
    // The range in the table leaves out the segments at $02E0-$02E3, which only set vectors. With
    // them it would start at $02E0 instead of $2000.
    EXPECT_NE(table.find("GAME.COM          1       24  executable, 3 segments, $2000-$2003"), std::string::npos)
        << table;
    EXPECT_NE(table.find("CUT.COM           1        9  executable, 1 segment, cut short"), std::string::npos)
        << table;
    expectRun(m65({"info", "d.atr", "NONE"}), "", "m65: d.atr: NONE: no such file on the disk\n", 1);
    // A pattern describes every file it matches; in JSON, as an array.
    expectBytes(m65({"info", "d.atr", "*.COM"}), m65({"info", "d.atr", "GAME.COM", "CUT.COM", "REV.COM"}).out, "", 0);
    // One match still gives an array, because the argument was a pattern. Only REV.COM has an E as
    // its second letter.
    EXPECT_EQ(nlohmann::json::parse(m65({"info", "d.atr", "?E*.COM", "--json"}).out).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(m65({"info", "d.atr", "D1:*.COM", "--json"}).out).size(), 3u);
    // An image alone: what it is, and what it boots.
    expectRun(m65({"info", "d.atr"}),
              "d.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 698 sectors free\n"
              "boots: nothing: its boot sectors are blank\n",
              "", 0);
    // The JSON form of the same question: "boots" holds a short word for programs to test, "text"
    // the sentence that the plain output prints.
    expectRun(m65({"info", "d.atr", "--json"}),
              "{\"image\": \"d.atr\", \"boots\": \"nothing\", \"text\": \"nothing: its boot sectors are blank\", \"notes\": []}\n", "", 0);
    // Its notes, as dir gives them; a disk of no file system m65 reads, as
    // far as its image tells.
    ImageBytes stray = fixtures::bytesOf(fixtures::readFile(dir / "d.atr"));
    // Byte 6 of an ATR header is the high part of the image size, counted in units of 16 bytes.
    // The true size is 92160 / 16 = 5760 units; with this byte at 1 it reads 65536 + 5760 = 71296
    // units, which is 8912 sectors of 128 bytes. The disk must be taken from what the file holds,
    // with a note.
    stray[6] = 1;
    write("stray.atr", stray);
    expectRun(m65({"info", "stray.atr"}),
              "stray.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 698 sectors free\n"
              "boots: nothing: its boot sectors are blank\n"
              "note: the header counts 8912 sectors, the file holds 720: the disk is what the file holds\n",
              "", 0);
    // With every byte $01, slot 0 starts at sector $0101 = 257, and the link in that sector names
    // 257 again, so the chain meets itself. The same bytes read as a boot header say 1 sector,
    // loaded at $0101; the code after the 6 header bytes starts at $0107.
    write("other.atr", DiskImageBuilder::atrHeader(720 * 128, 128, ImageBytes(720 * 128, 0x01)));
    expectRun(m65({"info", "other.atr"}),
              "other.atr: ATR image, 720 sectors of 128 bytes (single density), no Atari DOS file system found: "
              "slot 0: sector 257 comes twice in the chain\n"
              "boots: boot sectors of another kind: 1 sector loaded at $0101, started at $0107\n",
              "", 0);
}

TEST_F(M65, RealDisksAreReadEntryByEntry) {
    // A VTOC of enhanced density on a 720-sector image, a file left open for
    // output, one that starts at sector 0, a sorted directory.
    DiskImageBuilder disk;
    // MOVED.DAT is written through slot 5, so its sectors 40 and 41 carry file number 5; then slot
    // 2 is pointed at the same chain. This builds what a sorted directory leaves behind: an entry
    // whose slot differs from the number in its sectors. NOWHERE claims 2 sectors but starts at
    // sector 0.
    disk.file(0, "OPEN", "M65", demoSource(), 0x03)
        .entry(1, Flags::File, 2, 0, "NOWHERE", "")
        .file(5, "MOVED", "DAT", pattern(200, 2), Flags::File, {40, 41})
        .entry(2, Flags::File, 2, 40, "MOVED", "DAT")
        .vtoc(2, 1010, 990);
    // Zeroes the flags of slot 5, which removes the entry that MOVED.DAT was written through and
    // leaves slot 2 as the only way to its sectors.
    disk.sector(361)[5 * 16] = 0;
    write("real.atr", disk.bytes());
    const std::string renumbered = "its sectors carry file number 5: the directory was re-ordered, or the disk was "
                                   "written by a DOS that keeps no file numbers";
    // Only NOWHERE causes the status of 1. The foreign file number and the odd VTOC give notes,
    // and MOVED.DAT is still read in full. The free count repeats the VTOC's own 990, although the
    // disk has just 720 sectors.
    expectRun(m65({"dir", "real.atr"}),
              "slot flags name       sectors    bytes  kind\n"
              "   0 0x03 OPEN.M65          4      447  MAC/65 source\n"
              "   1 0x42 NOWHERE           2        -  unreadable *1\n"
              "   2 0x42 MOVED.DAT         2      200  data *2\n"
              "\n"
              "real.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 990 sectors free\n"
              "*1 slot 1: the first sector is 0\n"
              "*2 slot 2: " + renumbered + "\n"
              "note: the VTOC counts 1010 usable sectors on a disk of 720\n",
              "", 1);
    const fixtures::Run json = m65({"dir", "real.atr", "--json"});
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["notes"], nlohmann::json::parse(R"(["the VTOC counts 1010 usable sectors on a disk of 720"])"));
    // A readable file with something odd about it has a note, not an error. OPEN.M65 has neither,
    // although it was left open: its count of 4 agrees with its chain.
    EXPECT_EQ(parsed["files"][2]["note"], renumbered);
    EXPECT_EQ(parsed["files"][0]["note"], nullptr);
    // One unreadable entry does not stop the others: both readable files are written, and the
    // status of 1 tells of the one that failed.
    expectRun(m65({"extract", "real.atr", "-C", "out"}), "", "m65: real.atr: NOWHERE: the first sector is 0\n", 1);
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"OPEN.M65", textOf(demoSource())},
                                                                      {"MOVED.DAT", textOf(pattern(200, 2))}}));
}

TEST_F(M65, KFileBootDisksHoldOneExecutable) {
    ImageBytes data(720 * 128, 0);
    // The start of a boot loader: 3 boot sectors, loaded at $0700. The bytes $90 $01 $00 near the
    // end give the length of the file behind it, low byte first: $0190 = 400.
    const std::uint8_t loader[] = {0x00, 0x03, 0x00, 0x07, 0x14, 0x07, 0x4C, 0x14, 0x07, 0x90, 0x01, 0x00};
    std::copy(std::begin(loader), std::end(loader), data.begin());
    // The file follows the 3 boot sectors, hence offset 3 * 128 = 384. The vector that
    // executable() returns lives until the end of this statement, which is long enough for the
    // copy. Taking begin and end from two separate calls would mix two different vectors.
    std::copy_n(executable().begin(), 400, data.begin() + 384);
    write("game.atr", DiskImageBuilder::atrHeader(data.size(), 128, data));
    // There is no directory here, so slot 0, flags 0x00 and the name KBOOT.XEX are made up by m65.
    // The file lies in whole sectors without links, so 400 bytes take 400 / 128, rounded up to 4.
    // No free count is given.
    expectRun(m65({"dir", "game.atr"}),
              "slot flags name       sectors    bytes  kind\n"
              "   0 0x00 KBOOT.XEX         4      400  executable, 79 segments, $0600-$EAEA\n"
              "\n"
              "game.atr: ATR image, 720 sectors of 128 bytes (single density), K-file boot disk\n",
              "", 0);
    expectRun(m65({"extract", "game.atr", "-C", "out"}), "", "", 0);
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"KBOOT.XEX", textOf(executable())}}));
    // Cuts the image after 5 sectors while the header written next still counts 720. Of the 640
    // bytes left, 384 belong to the loader, so 256 of the file's 400 remain, and 715 sectors are
    // missing.
    data.resize(5 * 128);
    write("cut.atr", DiskImageBuilder::atrHeader(720 * 128, 128, data));
    // The entry is still listed with its 4 sectors, but bytes and kind are null and the error says
    // why. The short image itself is only a note; the unreadable file accounts for the status of
    // 1.
    expectRun(m65({"dir", "cut.atr", "--json"}),
              "{\"image\": \"cut.atr\", \"file_system\": \"kboot\", \"sector_size\": 128, \"sectors\": 720, "
              "\"free_sectors\": null, \"notes\": [\"the header counts 720 sectors, the file holds 5: the image is cut "
              "short, 715 sectors missing\"], \"files\": [\n"
              "  {\"slot\": 0, \"name\": \"KBOOT.XEX\", \"flags\": 0, \"state\": \"in use\", \"sectors\": 4, \"bytes\": "
              "null, \"kind\": null, \"error\": \"the image holds 256 of its 400 bytes\", \"note\": null}\n]}\n",
              "", 1);
}

TEST_F(M65, DirWithDeletedSaysWhichCanBeRecovered) {
    // The XFD layout has no header to name the format, so the image must be known by its size
    // alone.
    write("work.xfd", sampleDisk().bytes(fixtures::Layout::Xfd));
    const fixtures::Run run = m65({"dir", "--deleted", "work.xfd"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // The chain of a deleted file is followed and its contents are looked at, so a recoverable one
    // shows its true length and kind, just as a file in use does.
    EXPECT_NE(run.out.find("   4 0x80 OLD.M65           4      447  deleted, recoverable: MAC/65 source"),
              std::string::npos)
        << run.out;
    // A file that has lost a sector has no byte count, and the note names the sector and its new
    // owner. The status stays 0, since an overwritten deleted file is nothing that went wrong.
    EXPECT_NE(run.out.find("   5 0x80 GONE.M65          2        -  deleted, overwritten *1"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("*1 slot 5: sector 601 belongs to file 6, not to file 5"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("work.xfd: XFD image, 720 sectors of 128 bytes (single density)"), std::string::npos);
}

TEST_F(M65, DirJsonHoldsEveryEntryAndParses) {
    DiskImageBuilder disk = sampleDisk();
    // A deleted entry's name may hold any byte.
    disk.deleted(10, "Q\"\\\x1B\x9B\xC1", "\x01", pattern(10, 7));
    // Windows allows neither quotes nor backslashes in a name.
    const std::string image = fixtures::testingWindowsPrograms() ? "a b.atr" : "a \"b\" \\c.atr";
    write(image, disk.bytes(fixtures::Layout::Atr));
    const fixtures::Run run = m65({"dir", image, "--json", "--deleted"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["image"], image);
    EXPECT_EQ(json["file_system"], "dos2");
    EXPECT_EQ(json["sector_size"], 128);
    EXPECT_EQ(json["sectors"], 720);
    EXPECT_EQ(json["free_sectors"], 691);
    // With --deleted, slots 0 to 10 are all listed, so an index into "files" equals the slot
    // number in the checks below.
    ASSERT_EQ(json["files"].size(), 11u);
    const auto& demo = json["files"][1];
    // The flags are a plain number in JSON: 66 is the 0x42 of the table. Fields without a value
    // are there as null and not left out.
    EXPECT_EQ(demo, nlohmann::json::parse(R"({"slot": 1, "name": "DEMO.M65", "flags": 66, "state": "in use",
        "sectors": 4, "bytes": 447, "kind": "mac65", "error": null, "note": null})"));
    EXPECT_EQ(json["files"][2]["kind"], "mac65-bad-length");
    EXPECT_EQ(json["files"][0]["kind"], "executable");
    EXPECT_EQ(json["files"][4]["state"], "deleted");
    EXPECT_EQ(json["files"][5]["state"], "overwritten");
    EXPECT_EQ(json["files"][5]["bytes"], nullptr);
    EXPECT_EQ(json["files"][5]["kind"], nullptr);
    EXPECT_EQ(json["files"][5]["error"], "sector 601 belongs to file 6, not to file 5");
    EXPECT_EQ(json["files"][10]["name"], "Q\"\\\u241B\u23CEA.\u2523");
}

TEST_F(M65, DirJsonOfAPathThatIsNoUtf8IsStillJson) {
    if (fixtures::testingWindowsPrograms()) GTEST_SKIP() << "Windows names are UTF-16";
    // The byte $FF cannot occur in UTF-8, and the JSON library rejects text that is not valid
    // UTF-8. m65 must therefore open the file by its real name but print the replacement character
    // U+FFFD in its place.
    write("bad\xFF.atr", sampleDisk().bytes());
    const fixtures::Run run = m65({"dir", "--json", "bad\xFF.atr"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(nlohmann::json::parse(run.out)["image"], "bad\uFFFD.atr");
}

TEST_F(M65, DirReportsAFileInUseThatCannotBeRead) {
    DiskImageBuilder disk;
    disk.file(0, "GOOD", "M65", demoSource()).file(1, "BROKEN", "M65", pattern(300, 1), Flags::File, {40, 41, 42});
    // Sector 41, the second of the chain 40, 41, 42, is made to name itself as the next one. A
    // reader that only follows links would never finish, so the repeated sector has to be noticed.
    disk.link(41, 1, 41, 125);
    write("broken.atr", disk.bytes());
    // The good file is listed as usual beside the broken one. Both still count as used: 707 - 4 -
    // 3 = 700 free sectors. A file in use that cannot be read sets the status to 1, unlike a
    // deleted one.
    expectRun(m65({"dir", "broken.atr"}),
              "slot flags name       sectors    bytes  kind\n"
              "   0 0x42 GOOD.M65          4      447  MAC/65 source\n"
              "   1 0x42 BROKEN.M65        3        -  unreadable *1\n"
              "\n"
              "broken.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 700 sectors free\n"
              "*1 slot 1: sector 41 comes twice in the chain\n",
              "", 1);
    const fixtures::Run json = m65({"dir", "broken.atr", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out)["files"][1]["error"], "sector 41 comes twice in the chain");
}

TEST_F(M65, ImagesThatCannotBeReadAreReported) {
    // 92160 bytes is 720 sectors of 128, so blank.atr and boot.xfd both have a valid size and get
    // past the check that stops text.atr. They are refused for what they hold.
    write("blank.atr", DiskImageBuilder::atrHeader(92'160, 128, ImageBytes(92'160, 0)));
    write("text.atr", fixtures::bytesOf("hello\n"));
    // The pattern puts $30 and $3D where the first directory entry keeps its first sector, low
    // byte first. $3D30 is 15664, far past sector 720.
    write("boot.xfd", pattern(92'160, 9));
    std::filesystem::create_directory(dir / "folder.atr");
    const struct {
        std::string image, message;
    } cases[] = {
        {"missing.atr", "m65: missing.atr: No such file or directory\n"},
        {"blank.atr", "m65: blank.atr: the disk is blank\n"},
        {"text.atr", "m65: text.atr: not a disk image: no ATR header, and 6 bytes is not the size of an XFD image\n"},
        {"boot.xfd", "m65: boot.xfd: no Atari DOS file system found: slot 0: the first sector, "
                     "15664, lies outside the image, which has 720 sectors\n"},
        {"folder.atr", "m65: folder.atr: Is a directory\n"},
    };
    // Both commands must refuse each image in the same words, except for the folder, where dir
    // points to its -r option.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        expectRun(m65({"dir", c.image}), "",
                  c.image == "folder.atr" ? "m65: folder.atr is a folder (m65 dir -r folder.atr lists the images in it)\n"
                                          : c.message,
                  1);
        expectRun(m65({"extract", c.image, "-C", "out"}), "", c.message, 1);
    }
    // None of the failed extractions may leave the target folder behind, so the image has to be
    // read before the folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Usage errors end with status 2, where a file or image that fails gives 1. No a.atr exists here,
// so these cases also prove that the command line is checked in full before an image is opened. A
// long option may be shortened: --direc is taken as --directory and lacks its value, while --d
// could also mean --deleted and is refused.
TEST_F(M65, UsageErrorsGiveAHint) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "m65: no command given\nTry 'm65 --help' for more information.\n"},
        {{"list-all"}, "m65: 'list-all' is not a command\nTry 'm65 --help' for more information.\n"},
        {{"--frobnicate"}, "m65: unknown option '--frobnicate'\nTry 'm65 --help' for more information.\n"},
        {{"dir"}, "m65: dir: expects an IMAGE\nTry 'm65 dir --help' for more information.\n"},
        {{"dir", "a.atr", "--jsn"}, "m65: dir: unknown option '--jsn'\nTry 'm65 dir --help' for more information.\n"},
        {{"dir", "-x", "a.atr"}, "m65: dir: unknown option '-x'\nTry 'm65 dir --help' for more information.\n"},
        {{"extract"}, "m65: extract: expects an IMAGE\nTry 'm65 extract --help' for more information.\n"},
        {{"extract", "a.atr", "-C"},
         "m65: extract: option '-C' needs a value\nTry 'm65 extract --help' for more information.\n"},
        {{"extract", "a.atr", "--directory"},
         "m65: extract: option '--directory' needs a value\nTry 'm65 extract --help' for more information.\n"},
        {{"extract", "--force=yes", "a.atr"},
         "m65: extract: option '--force' takes no value\nTry 'm65 extract --help' for more information.\n"},
        {{"extract", "a.atr", "--direc"},
         "m65: extract: option '--direc' needs a value\nTry 'm65 extract --help' for more information.\n"},
        {{"extract", "a.atr", "--d"}, "m65: extract: unknown option '--d'\nTry 'm65 extract --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expectRun(m65(c.args), "", c.message, 2);
    }
}

// The words agree: every long option that a command's --help names is in
// the manual, and in the README's synopsis of the command, long or short;
// m65 --help names every command.
TEST_F(M65, HelpManualAndReadmeNameTheSameOptions) {
    // The example folder's parent is taken as the project's root, so M65_EXAMPLES must not end in
    // a slash: parent_path() would then only strip the slash and return the example folder itself.
    const std::string project = std::filesystem::path(M65_EXAMPLES).parent_path().string();
    const std::string manual = fixtures::readFile(project + "/doc/m65.1");
    const std::string readme = fixtures::readFile(project + "/README.md");
    const std::string overview = m65({"--help"}).out;
    for (const std::string command :
         {"dir", "extract", "list", "info", "export", "tokenize", "asm", "new", "put", "rm", "mkdir", "rmdir"}) {
        SCOPED_TRACE(command);
        // The blanks around the name matter: without them dir would be found inside mkdir, and rm
        // at the start of rmdir.
        EXPECT_NE(overview.find("  " + command + " "), std::string::npos);
        std::string synopsis; // the README's lines "    m65 COMMAND ..."
        // Collects every synopsis line of the command, since one command may have several.
        // Searching on from at + 1 moves past the line just found; the blank after the name keeps
        // rm from picking up rmdir.
        for (std::size_t at = readme.find("    m65 " + command + " "); at != std::string::npos;
             at = readme.find("    m65 " + command + " ", at + 1))
            synopsis += readme.substr(at, readme.find('\n', at) - at) + "\n";
        EXPECT_FALSE(synopsis.empty());
        // The manual's synopsis of the command: from ".B m65 COMMAND" to ".br".
        std::string manualSynopsis;
        // The same request lines may occur again further down in the manual, so only those before
        // the description count as the synopsis.
        const std::size_t synopsisEnd = manual.find(".SH DESCRIPTION");
        for (std::size_t at = manual.find(".B m65 " + command + "\n"); at != std::string::npos && at < synopsisEnd;
             at = manual.find(".B m65 " + command + "\n", at + 1))
            manualSynopsis += manual.substr(at, manual.find("\n.br", at) - at) + "\n";
        EXPECT_FALSE(manualSynopsis.empty());
        const std::string help = m65({command, "--help"}).out;
        std::istringstream lines(help);
        // Walks through the command's help and picks out the lines that introduce an option. Each
        // option found is then looked for in three places: anywhere in the manual, in the manual's
        // synopsis, and in the README's.
        for (std::string line; std::getline(lines, line);) {
            // "  -C, --directory=DIR  ..." or "      --force  ..."
            const std::size_t dash = line.find("--");
            // (an option's line has it within the first columns; its text
            // goes on further in)
            if (line.rfind("  ", 0) != 0 || dash == std::string::npos || dash > 6) continue;
            std::string option = line.substr(dash);
            // Cuts off what follows the name: "--directory=DIR  ..." becomes "--directory".
            option = option.substr(0, option.find_first_of(" =[,"));
            if (option == "--help") continue;
            std::string shortForm;
            // In "  -C, --directory" the short form starts at column 2 and the long one at 6,
            // which is 4 further on. In "      --force" the first character that is no blank is
            // the dash itself, so no short form is taken.
            if (line.find_first_not_of(' ') + 4 == dash) shortForm = line.substr(line.find_first_not_of(' '), 2);
            // The manual's source writes each hyphen of an option as "\-", so --force must be
            // looked for as "\-\-force". Each insertion moves the hyphen one place on; stepping by
            // 2 passes the backslash and the hyphen, while a step of 1 would find the same hyphen
            // again without end.
            std::string inManual = option;
            for (std::size_t at = 0; (at = inManual.find('-', at)) != std::string::npos; at += 2)
                inManual.insert(at, "\\");
            EXPECT_NE(manual.find(inManual), std::string::npos) << option;
            std::string shortInManual = shortForm.empty() ? "" : "\\" + shortForm;
            // The synopsis may name the option in its long form, in its short form followed by a
            // blank or a line end, or not at all if it only says "options". The character after
            // the short form keeps -o from being found at the start of something longer.
            EXPECT_TRUE(manualSynopsis.find(inManual) != std::string::npos ||
                        (!shortForm.empty() && (manualSynopsis.find(shortInManual + " ") != std::string::npos ||
                                                manualSynopsis.find(shortInManual + "\n") != std::string::npos)) ||
                        manualSynopsis.find(".RI [ options ]") != std::string::npos)
                << option << " in the manual's synopsis:\n" << manualSynopsis;
            // The README is written without escapes, so the plain forms are searched for. Here too
            // a general "[OPTION]" or "[same options]" stands for all of them.
            EXPECT_TRUE(synopsis.find(option) != std::string::npos ||
                        (!shortForm.empty() && (synopsis.find(shortForm + " ") != std::string::npos ||
                                                synopsis.find(shortForm + "]") != std::string::npos)) ||
                        synopsis.find("[same options]") != std::string::npos || synopsis.find("[OPTION]") != std::string::npos)
                << option << " in " << synopsis;
        }
    }
}

TEST_F(M65, HelpAndVersionGoToStandardOutput) {
    // The first element names its type so that the plain brace lists after it can be read as the
    // same type. In {"extract", "x", "--help"} the image does not exist: help must win before
    // anything is opened.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"dir", "--help"}, {"extract", "-h"}, {"extract", "x", "--help"},
          {"list", "--help"}, {"export", "--help"}, {"tokenize", "--help"}, {"new", "--help"}, {"put", "--help"},
          {"rm", "--help"}}) {
        const fixtures::Run run = m65(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // rfind with position 0 can only match at the very start, so this tests that the output
        // begins with the usage line.
        EXPECT_EQ(run.out.rfind("Usage: m65 ", 0), 0u) << run.out;
        // Every line fits a terminal of 80 columns.
        std::istringstream lines(run.out);
        // getline leaves the CR of a Windows line end in the string, hence 81 there. Sizes are
        // bytes, so a letter outside ASCII would count more than once.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), fixtures::testingWindowsPrograms() ? 81u : 80u) << line;
    }
    expectRun(m65({"--version"}), "m65 (m65tools) 0.1.0\n", "", 0);
}

TEST_F(M65, DirListsSeveralImagesOneAfterTheOther) {
    DiskImageBuilder a, b;
    a.file(0, "ONE", "M65", demoSource());
    b.file(0, "TWO", "DAT", pattern(10));
    write("a.atr", a.bytes());
    write("b.xfd", b.bytes(fixtures::Layout::Xfd));
    const std::string aTable = "slot flags name       sectors    bytes  kind\n"
                               "   0 0x42 ONE.M65           4      447  MAC/65 source\n"
                               "\n"
                               "a.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 703 sectors free\n";
    const std::string bTable = "slot flags name       sectors    bytes  kind\n"
                               "   0 0x42 TWO.DAT           1       10  data\n"
                               "\n"
                               "b.xfd: XFD image, 720 sectors of 128 bytes (single density), DOS 2, 706 sectors free\n";
    // With several images each table gets its name as a heading and a blank line between it and
    // the next. The missing image goes to standard error and sets the status to 1, but b.xfd after
    // it is still listed. Free sectors: 707 - 4 = 703 and 707 - 1 = 706.
    expectRun(m65({"dir", "a.atr", "missing.atr", "b.xfd"}), "a.atr:\n" + aTable + "\nb.xfd:\n" + bTable,
              "m65: missing.atr: No such file or directory\n", 1);
    // Several images give one array in the order of the arguments. A script can rely on a single
    // image giving a bare object, which the last check of this test holds fast.
    const fixtures::Run json = m65({"dir", "--json", "a.atr", "b.xfd"});
    EXPECT_EQ(json.status, 0);
    const auto parsed = nlohmann::json::parse(json.out);
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["image"], "a.atr");
    EXPECT_EQ(parsed[1]["files"][0]["name"], "TWO.DAT");
    // One image: the table and the object alone, as before.
    expectRun(m65({"dir", "b.xfd"}), bTable, "", 0);
    EXPECT_TRUE(nlohmann::json::parse(m65({"dir", "b.xfd", "--json"}).out).is_object());
}

TEST_F(M65, DeletedFilesGoByTheNameDirShows) {
    DiskImageBuilder disk;
    // HEAD.M65 exists twice, in use in slot 0 and deleted in slot 1, with different bytes, so the
    // test can tell which one was taken. TWICE.M65 exists only as two deleted files, so the name
    // alone cannot decide between them.
    disk.file(0, "HEAD", "M65", pattern(10, 1))
        .deleted(1, "HEAD", "M65", demoSource())
        .deleted(2, "TAIL", "M65", demoSource())
        .deleted(3, "TWICE", "M65", pattern(20, 2))
        .deleted(4, "TWICE", "M65", pattern(30, 3));
    write("d.atr", disk.bytes());
    // A file in use keeps its name; a deleted one is found by it when none is.
    expectRun(m65({"extract", "d.atr", "--deleted", "TAIL.M65", "head.m65", "-C", "out"}), "", "", 0);
    // head.m65 gave the 10 bytes of the file in use, not the deleted source. The deleted file goes
    // to a folder of its own under a name that starts with its slot, which keeps equal names
    // apart.
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"HEAD.M65", textOf(pattern(10, 1))},
                                                                     {"deleted", "<folder>"},
                                                                     {"deleted/02-TAIL.M65", textOf(demoSource())}}));
    // Without --deleted the file is not read, but the message says that the option would find it.
    expectRun(m65({"extract", "d.atr", "TAIL.M65", "-C", "out"}), "",
              "m65: d.atr: TAIL.M65: no such file on the disk (a deleted one has that name: --deleted reads it)\n", 1);
    expectRun(m65({"extract", "d.atr", "--deleted", "TWICE.M65", "-C", "out"}), "",
              "m65: d.atr: TWICE.M65: 2 deleted files have that name: deleted/03-TWICE.M65 deleted/04-TWICE.M65; "
              "name one of them\n",
              1);
    write("demo.m65", demoSource());
    const fixtures::Run listed = m65({"list", "demo.m65"});
    // A deleted source named on the disk must list exactly as the same bytes do from a loose file,
    // in spite of the lower-case name.
    const fixtures::Run deleted = m65({"list", "d.atr", "tail.m65", "--deleted"});
    EXPECT_EQ(deleted.out, listed.out);
    EXPECT_EQ(deleted.status, 0);
    expectRun(m65({"list", "d.atr"}), "", "m65: d.atr is a disk image: name a file on it (m65 dir d.atr lists them)\n",
              1);
}

TEST_F(M65, FilesThatAreNoRegularFilesAreNeverRead) {
    // Opening a FIFO for reading waits until something opens it for writing, and here nothing
    // does. If m65 opened it before looking at its type, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dir", "fifo"}, {"list", "fifo"}, {"extract", "fifo"}, {"list", "fifo", "X.M65"}})
        expectRun(m65(args), "", "m65: fifo: not a regular file\n", 1);
}

TEST_F(M65, ExtractWritesEveryFileInUseByteForByte) {
    write("work.atr", sampleDisk().bytes());
    // The target folder is made together with its missing parents.
    expectRun(m65({"extract", "work.atr", "-C", "out/nested"}), "", "", 0);
    // Three names change. The colon of D1:WBUIL becomes an underscore, CON gets one because
    // Windows reserves that name for a device, and demo.m65 gets its slot number, since it would
    // fall together with DEMO.M65 where case is ignored. BADLEN.M65 is written as it is:
    // extracting does not correct the length field.
    const std::map<std::string, std::string> expected = {
        {"DOS.SYS", textOf(executable())},     {"DEMO.M65", textOf(demoSource())},
        {"BADLEN.M65", textOf(badLengthSource())}, {"NOTES", textOf(pattern(300, 1))},
        {"NEWER.DAT", textOf(pattern(100, 3))}, {"D1_WBUIL.COM", textOf(pattern(10, 4))},
        {"CON_.M65", textOf(pattern(10, 5))},   {"demo~09.m65", textOf(pattern(10, 6))},
    };
    EXPECT_EQ(tree(dir / "out/nested"), expected);
}

TEST_F(M65, ExtractWithDeletedRecoversWhatIsWhole) {
    for (auto layout : {fixtures::Layout::Atr, fixtures::Layout::XfdFullSlots}) {
        // A scratch folder for each layout, so that files from the first round cannot be taken for
        // results of the second.
        ScratchDirectory scratch;
        DiskImageBuilder disk(fixtures::Density::Double);
        // At double density a sector holds 253 data bytes, so GONE's 600 bytes need 3 sectors, 100
        // to 102. NEW is added later and takes the last of them, which is enough to make GONE
        // unrecoverable.
        disk.file(0, "KEEP", "M65", demoSource())
            .deleted(1, "OLD", "M65", demoSource())
            .deleted(2, "GONE", "M65", pattern(600, 2), {100, 101, 102})
            .file(3, "NEW", "DAT", pattern(10, 3), Flags::File, {102});
        fixtures::writeFile(scratch / "dd.img", textOf(disk.bytes(layout)));
        // The overwritten file is only counted in the summary. It was not asked for by name, so
        // the status stays 0.
        expectRun(m65({"extract", "--deleted", scratch / "dd.img", "-C", scratch / "out"}), "",
                  "m65: extract: 1 deleted file recovered, 1 overwritten (dir --deleted says why)\n", 0);
        EXPECT_EQ(tree(scratch / "out"), (std::map<std::string, std::string>{{"KEEP.M65", textOf(demoSource())},
                                                                             {"NEW.DAT", textOf(pattern(10, 3))},
                                                                             {"deleted", "<folder>"},
                                                                             {"deleted/01-OLD.M65", textOf(demoSource())}}));
    }
}

TEST_F(M65, ExtractVerboseSaysEachFileAndWhatItLeftOut) {
    DiskImageBuilder disk;
    // At single density GONE's 600 bytes take 5 sectors (600 / 125 = 4.8), and NEW takes the
    // middle one, so the message names a sector in the midst of the chain.
    disk.file(0, "KEEP", "M65", demoSource())
        .deleted(1, "OLD", "M65", demoSource())
        .deleted(2, "GONE", "M65", pattern(600, 2), {100, 101, 102, 103, 104})
        .file(3, "NEW", "DAT", pattern(10, 3), Flags::File, {102});
    write("d.atr", disk.bytes());
    // The lines follow the directory's slots, with deleted files at their own places between the
    // others.
    expectRun(m65({"extract", "d.atr", "--deleted", "-C", "out", "-v"}),
              "d.atr: KEEP.M65 -> out/KEEP.M65\n"
              "d.atr: OLD.M65 -> out/deleted/01-OLD.M65\n"
              "d.atr: deleted/02-GONE.M65: left out, overwritten: sector 102 belongs to file 3, not to file 2\n"
              "d.atr: NEW.DAT -> out/NEW.DAT\n",
              "", 0);
    // A second run finds the same bytes there.
    expectRun(m65({"extract", "d.atr", "KEEP.M65", "-C", "out", "--verbose"}),
              "d.atr: KEEP.M65 -> out/KEEP.M65 (unchanged)\n", "", 0);
}

TEST_F(M65, ExtractTakesNamesWithoutRegardToCase) {
    write("work.atr", sampleDisk().bytes());
    // Without --deleted the names under deleted/ count as unknown, even that of a file that could
    // be recovered. The names that do exist are still extracted, whatever the case they were typed
    // in.
    expectRun(m65({"extract", "work.atr", "demo.M65", "d1:wbuil.com", "NOWHERE.M65", "deleted/04-old.m65",
                   "deleted/05-GONE.M65", "-C", "out"}),
              "",
              "m65: work.atr: NOWHERE.M65: no such file on the disk\n"
              "m65: work.atr: deleted/04-old.m65: no such file on the disk\n"
              "m65: work.atr: deleted/05-GONE.M65: no such file on the disk\n",
              1);
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"DEMO.M65", textOf(demoSource())},
                                                                     {"D1_WBUIL.COM", textOf(pattern(10, 4))}}));
    // With --deleted a deleted file is named as it is written; one that is
    // overwritten is asked for in vain.
    expectRun(m65({"extract", "work.atr", "--deleted", "deleted/04-old.m65", "DELETED/05-gone.m65", "-C", "out"}), "",
              "m65: work.atr: GONE.M65: cannot be recovered: sector 601 belongs to file 6, not to file 5\n", 1);
    // OLD was recovered although the other name in the same command failed. The file on disk has
    // the directory's spelling, not the one that was typed.
    EXPECT_EQ(fixtures::readFile(dir / "out/deleted/04-OLD.M65"), textOf(demoSource()));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/deleted/05-GONE.M65"));
}

TEST_F(M65, ExtractKeepsExistingFilesUnlessForced) {
    write("work.atr", sampleDisk().bytes());
    std::filesystem::create_directory(dir / "out");
    fixtures::writeFile(dir / "out/DEMO.M65", "mine");
    // The file that stands in the way comes first among the arguments, so the two written after it
    // show that a refusal does not end the run.
    expectRun(m65({"extract", "work.atr", "-C", "out", "DEMO.M65", "NOTES", "DOS.SYS"}), "",
              "m65: work.atr: out/DEMO.M65: exists already with other bytes (--force replaces it)\n", 1);
    EXPECT_EQ(fixtures::readFile(dir / "out/DEMO.M65"), "mine");
    EXPECT_EQ(fixtures::readFile(dir / "out/DOS.SYS"), textOf(executable()));
    expectRun(m65({"extract", "work.atr", "-C", "out", "DEMO.M65", "--force"}), "", "", 0);
    EXPECT_EQ(fixtures::readFile(dir / "out/DEMO.M65"), textOf(demoSource()));
    // Nothing of the temporary files is left.
    EXPECT_EQ(tree(dir / "out").size(), 3u);
}

TEST_F(M65, ExtractReplacesALinkItselfNeverItsTarget) {
    if (fixtures::testingWindowsPrograms()) GTEST_SKIP() << "no symbolic links under Wine";
    write("work.atr", sampleDisk().bytes());
    std::filesystem::create_directory(dir / "out");
    fixtures::writeFile(dir / "precious", "keep me");
    // A link at the place of the output file. Writing through it would destroy the file
    // "precious", which belongs to none of what was asked for.
    std::filesystem::create_symlink(dir / "precious", dir / "out/DEMO.M65");
    // Without --force the link is treated like any existing file whose bytes differ.
    expectRun(m65({"extract", "work.atr", "-C", "out", "DEMO.M65"}), "",
              "m65: work.atr: out/DEMO.M65: exists already with other bytes (--force replaces it)\n", 1);
    expectRun(m65({"extract", "work.atr", "-C", "out", "DEMO.M65", "--force"}), "", "", 0);
    EXPECT_EQ(fixtures::readFile(dir / "precious"), "keep me");
    // With --force the link itself makes way for a regular file; opening the path for writing
    // would have kept the link and changed its target.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "out/DEMO.M65"));
    EXPECT_EQ(fixtures::readFile(dir / "out/DEMO.M65"), textOf(demoSource()));
    // A link where the folder of deleted files belongs is not followed.
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "out/deleted");
    // The link named "deleted" does lead to a folder, yet it is refused as no directory, so
    // nothing is written outside the folder that was asked for.
    expectRun(m65({"extract", "work.atr", "-C", "out", "--deleted", "deleted/04-OLD.M65"}), "",
              "m65: work.atr: out/deleted: Not a directory\n", 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST_F(M65, AFailedWriteLeavesNoFileBehind) {
    if (fixtures::testingWindowsPrograms()) GTEST_SKIP() << "needs a file size limit";
    DiskImageBuilder disk;
    disk.file(0, "BIG", "DAT", pattern(3000, 1)).file(1, "SMALL", "DAT", pattern(100, 2));
    write("work.atr", disk.bytes());
    // Files of at most 512 bytes: BIG.DAT cannot be written, SMALL.DAT can.
    const std::string command = "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$@\"";
    RunOptions options;
    options.workingDirectory = dir.path();
    const fixtures::Run run = fixtures::runProgram(
        "/bin/sh", {"-c", command, fixtures::executableOf(fixtures::m65()), "extract", "work.atr", "-C", "out"}, options);
    expectRun(run, "", "m65: work.atr: out/BIG.DAT: File too large\n", 1);
    // Neither a shortened BIG.DAT nor a temporary file may remain, and SMALL.DAT is written after
    // the failure. Its 100 bytes stay below the limit, while BIG.DAT's 3000 do not.
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"SMALL.DAT", textOf(pattern(100, 2))}}));
}

TEST_F(M65, ImagePathsMayHoldAnyLetters) {
    // Accented and Japanese letters in the name of the image, and below in that of the target
    // folder, must reach the file system and the output unchanged.
    write("Disk \u00E9t\u00E9 \u65E5\u672C.atr", sampleDisk().bytes());
    const fixtures::Run run = m65({"dir", "Disk \u00E9t\u00E9 \u65E5\u672C.atr"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Disk \u00E9t\u00E9 \u65E5\u672C.atr: ATR image"), std::string::npos) << run.out;
    expectRun(m65({"extract", "Disk \u00E9t\u00E9 \u65E5\u672C.atr", "-C", "\u00FCber", "DEMO.M65"}), "", "", 0);
    EXPECT_EQ(fixtures::readFile(dir / "\u00FCber/DEMO.M65"), textOf(demoSource()));
}

} // namespace
} // namespace m65

namespace m65 {
namespace {

using fixtures::SpartaDosBuilder;

// A MyDOS disk with a folder inside a folder. folder() returns a number that later calls take as
// the parent, so a folder must be made before what goes into it. Slots count anew in each folder,
// which is why slot 0 is used for SRC, DEMO and MATH alike.
DiskImageBuilder myDosDisk() {
    DiskImageBuilder disk(fixtures::Density::Double);
    disk.vtoc(3, 707, 707);
    const std::uint32_t src = disk.folder(0, "SRC");
    const std::uint32_t lib = disk.folder(1, "LIB:1", src);
    disk.file(0, "DEMO", "M65", demoSource(), Flags::File, {}, src)
        .file(0, "MATH", "M65", badLengthSource(), Flags::File, {}, lib)
        .file(1, "DOS", "SYS", executable(), Flags::WideFile)
        .deleted(2, "OLD", "M65", demoSource(), {}, src);
    return disk;
}

// Dates are day, month, year, hour, minute, second. The year occurs in both forms that must be
// understood: 88 is 1988 and 17 is 2017, while 116 counts on from 1900 and gives 2016.
SpartaDosBuilder spartaDisk() {
    SpartaDosBuilder disk(128, 720, 0x21);
    const unsigned src = disk.folder(0, "SRC", {24, 12, 88, 18, 30, 0});
    disk.file(src, "DEMO", "M65", demoSource(), {1, 1, 116, 9, 8, 7})
        .file(0, "NOTES", "", pattern(300, 1), {31, 1, 17, 0, 0, 0})
        .deleted(0, "OLD", "M65", demoSource());
    return disk;
}

TEST_F(M65, DirShowsMyDosFoldersAndSpartaDosDates) {
    write("mydos.atr", myDosDisk().bytes());
    // The path of 18 characters widens the name column, so "kind" starts after 46 characters.
    // "executable, 79 segments, $0600-$EAEA" has 36 and would reach 82, past the 80 columns, so
    // the address range is dropped. Free sectors: 707 less two folders of 8 and files of 2, 1 and
    // 2 gives 686.
    expectRun(m65({"dir", "mydos.atr", "--deleted"}),
              "slot flags name             sectors    bytes  kind\n"
              "   0 0x10 SRC                     8        -  folder\n"
              "   0 0x42 SRC/DEMO.M65            2      447  MAC/65 source\n"
              "   1 0x10 SRC/LIB:1               8        -  folder\n"
              "   0 0x42 SRC/LIB:1/MATH.M65      1        8  MAC/65 source, wrong length field\n"
              "   2 0x80 SRC/OLD.M65             2      447  deleted: MAC/65 source\n"
              "   1 0x46 DOS.SYS                 2      400  executable, 79 segments\n"
              "\n"
              "mydos.atr: ATR image, 720 sectors of 256 bytes (double density), MyDOS, 686 sectors free\n",
              "", 0);
    // A folder of the image, and files by name or pattern.
    expectRun(m65({"dir", "mydos.atr/src/lib:1"}),
              "slot flags name             sectors    bytes  kind\n"
              "   0 0x42 SRC/LIB:1/MATH.M65      1        8  MAC/65 source, wrong length field\n"
              "\n"
              "mydos.atr: ATR image, 720 sectors of 256 bytes (double density), MyDOS, 686 sectors free\n",
              "", 0);
    expectRun(m65({"dir", "mydos.atr", "DOS.SYS", "SRC/*.M65", "NONE"}),
              "slot flags name       sectors    bytes  kind\n"
              "   0 0x42 SRC/DEMO.M65      2      447  MAC/65 source\n"
              "   1 0x46 DOS.SYS           2      400  executable, 79 segments, $0600-$EAEA\n"
              "\n"
              "mydos.atr: ATR image, 720 sectors of 256 bytes (double density), MyDOS, 686 sectors free\n",
              "m65: mydos.atr: NONE: no such file on the disk\n", 1);
    write("sparta.atr", spartaDisk().build().image);
    // SpartaDOS entries have a date, so the table gains a column. For the deleted file no byte
    // count is shown: nothing in its sectors tells whose they are now, so its contents cannot be
    // vouched for.
    expectRun(m65({"dir", "sparta.atr", "--deleted"}),
              "slot flags name       sectors    bytes  date              kind\n"
              "   1 0x28 SRC               1        -  1988-12-24 18:30  folder\n"
              "   1 0x08 SRC/DEMO.M65      4      447  2016-01-01 09:08  MAC/65 source\n"
              "   2 0x08 NOTES             3      300  2017-01-31 00:00  data\n"
              "   3 0x10 OLD.M65           4        -  2017-03-09 14:05  deleted *1\n"
              "\n"
              "sparta.atr: ATR image, 720 sectors of 128 bytes (single density), SpartaDOS, 699 sectors free\n"
              "*1 slot 3: SpartaDOS keeps no file numbers to tell whether its sectors were taken again\n",
              "", 0);
    const nlohmann::json json = nlohmann::json::parse(m65({"dir", "sparta.atr", "--json", "--deleted"}).out);
    EXPECT_EQ(json["file_system"], "spartados");
    EXPECT_EQ(json["files"][1]["name"], "SRC/DEMO.M65");
    // JSON gives the seconds that the table leaves out.
    EXPECT_EQ(json["files"][1]["date"], "2016-01-01 09:08:07");
    EXPECT_EQ(json["files"][0]["kind"], "folder");
    EXPECT_EQ(json["files"][3]["state"], "deleted");
    EXPECT_EQ(json["files"][3]["bytes"], nullptr);
    EXPECT_EQ(nlohmann::json::parse(m65({"dir", "mydos.atr", "--json"}).out)["file_system"], "mydos");
    // Rows fit 80 columns: with folders deep enough, the date is said to
    // the day, then left to --json.
    for (const auto& [depth, header] : std::vector<std::pair<int, std::string>>{{2, "date        kind"}, {3, "kind"}}) {
        // Each level adds 8 characters to the path: two folders make FOLDER0/FOLDER1/PROGRAM.COM,
        // 27 characters, and three make 35. With two the date loses its time of day, with three
        // the date column goes.
        SpartaDosBuilder deep(128, 720, 0x21);
        unsigned folder = 0;
        for (int n = 0; n < depth; ++n)
            folder = deep.folder(folder, "FOLDER" + std::to_string(n), {24, 12, 88, 18, 30, 0});
        deep.file(folder, "PROGRAM", "COM", executable(), {1, 1, 116, 9, 8, 7});
        write("deep.atr", deep.build().image);
        const fixtures::Run listed = m65({"dir", "deep.atr"});
        std::string out = listed.out;
        // On Windows each line would end in CR. It would count towards the width, and the blank
        // line that ends the loop below would not be empty.
        std::erase(out, '\r');
        std::istringstream lines(out);
        // Measures the header and the rows only. The blank line after them ends the loop, because
        // the summary below it may be longer than 80 characters.
        for (std::string line; std::getline(lines, line) && !line.empty();)
            EXPECT_LE(line.size(), 80u) << line;
        EXPECT_NE(out.find(header + "\n"), std::string::npos) << out;
    }
}

// Names as DOS takes them: patterns of * and ?, and D: or Dn: before a name.
TEST_F(M65, NamesAsDosTakesThem) {
    DiskImageBuilder disk;
    disk.file(0, "DEMO", "M65", demoSource()).file(1, "GAME", "BAS", pattern(200, 1)).file(2, "GAME2", "BAS", pattern(20, 2));
    disk.file(3, "NOTES", "", pattern(30, 3));
    disk.freeTheRest();
    write("d.atr", disk.bytes());
    // The ? at the end of game? also matches no character, so GAME.BAS is found along with
    // GAME2.BAS. The files come in the order of the directory, although DEMO was asked for last.
    expectRun(m65({"extract", "d.atr", "game?.bas", "D1:DEMO.*", "-C", "out", "-v"}),
              "d.atr: DEMO.M65 -> out/DEMO.M65\nd.atr: GAME.BAS -> out/GAME.BAS\nd.atr: GAME2.BAS -> out/GAME2.BAS\n",
              "", 0);
    expectRun(m65({"extract", "d.atr", "*.XYZ", "-C", "out"}), "", "m65: d.atr: *.XYZ: no file on the disk matches it\n",
              1);
    expectRun(m65({"extract", "d.atr", "D:NONE"}), "", "m65: d.atr: D:NONE: no such file on the disk\n", 1);
    // A command of one file takes a pattern of one; of more, it names them.
    EXPECT_EQ(m65({"list", "d.atr", "D?M*.*", "-q"}).out, m65({"list", "d.atr", "DEMO.M65", "-q"}).out);
    // Commands that work on one file must not pick one of several matches on their own; the
    // message names the candidates so that the user can choose.
    for (const std::vector<std::string>& one : {std::vector<std::string>{"list", "d.atr", "GAME*"},
                                                 std::vector<std::string>{"asm", "d.atr", "GAME*", "-o", "x.com"}})
        expectRun(m65(one), "", "m65: d.atr: GAME*: the pattern matches 2 files (GAME.BAS, GAME2.BAS): name one\n", 1);
    // GAME.BAS has 200 bytes and frees 2 sectors, GAME2.BAS has 20 and frees 1. This changes the
    // image on disk, and the next check relies on it.
    expectRun(m65({"rm", "d.atr", "*.BAS", "-v"}), "rm GAME.BAS: 2 sectors freed, slot 1\nrm GAME2.BAS: 1 sector freed, slot 2\n",
              "", 0);
    // After the removal * matches just DEMO.M65 and NOTES: a lone * takes names with and without
    // an extension. With -O the files follow each other on standard output with nothing between
    // them, so they are compared as bytes.
    expectBytes(m65({"extract", "d.atr", "*", "-O"}), textOf(demoSource()) + textOf(pattern(30, 3)), "", 0);
}

TEST_F(M65, ExtractWritesFoldersAsFolders) {
    write("mydos.atr", myDosDisk().bytes());
    expectRun(m65({"extract", "mydos.atr", "-C", "out", "--deleted"}), "", "", 0);
    // Each folder of the disk becomes a folder, with its name made fit as file names are (LIB:1
    // becomes LIB_1). A deleted file goes to a "deleted" folder inside the folder it was in, not
    // at the top.
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{
                                     {"DOS.SYS", textOf(executable())},
                                     {"SRC", "<folder>"},
                                     {"SRC/DEMO.M65", textOf(demoSource())},
                                     {"SRC/LIB_1", "<folder>"},
                                     {"SRC/LIB_1/MATH.M65", textOf(badLengthSource())},
                                     {"SRC/deleted", "<folder>"},
                                     {"SRC/deleted/02-OLD.M65", textOf(demoSource())},
                                 }));
    write("sparta.atr", spartaDisk().build().image);
    // Deleted SpartaDOS files are never recovered: asked for by name, they fail.
    expectRun(m65({"extract", "sparta.atr", "-C", "sparta", "--deleted"}), "", "", 0);
    // The deleted file is passed over without a message, and no empty "deleted" folder is made for
    // it.
    EXPECT_EQ(tree(dir / "sparta"), (std::map<std::string, std::string>{{"NOTES", textOf(pattern(300, 1))},
                                                                        {"SRC", "<folder>"},
                                                                        {"SRC/DEMO.M65", textOf(demoSource())}}));
    // Asked for by name, the same deleted file is an error with status 1, since the user would
    // otherwise wait for a file that never comes.
    expectRun(m65({"extract", "sparta.atr", "-C", "sparta", "--deleted", "deleted/03-OLD.M65", "src/demo.m65",
                   "--force"}),
              "",
              "m65: sparta.atr: OLD.M65: cannot be recovered: SpartaDOS keeps no file numbers to tell whether its "
              "sectors were taken again\n",
              1);
    write("demo.m65", demoSource());
    const fixtures::Run loose = m65({"list", "demo.m65"});
    const fixtures::Run inFolder = m65({"list", "sparta.atr", "SRC/DEMO.M65"});
    EXPECT_EQ(inFolder.out, loose.out);
    EXPECT_EQ(inFolder.status, 0);
}

} // namespace
} // namespace m65

namespace m65 {
namespace {

// Shapes that real disks hold: chains that break (a blank sector, a link
// past the disk's end), DOS 2's sectors under flags without bit 0x02, a
// count of 0 before a whole chain, a chain longer than its count.
fixtures::DiskImageBuilder brokenShapes(const ImageBytes& source) {
    DiskImageBuilder disk;
    // The source must fill 3 sectors, of which the last is then zeroed. A zeroed sector has no
    // link and no byte count, so the proven part ends after 2 * 125 = 250 bytes. The caller checks
    // the length of the source.
    disk.file(0, "NDEV", "ASM", source, 0x43, {40, 41, 42}); // left open; its last sector never written
    std::fill(disk.sector(42).begin(), disk.sector(42).end(), 0);
    // The 250 bytes fill sectors 50 and 51 exactly. The link of the last one is then turned from
    // the end of the file to sector 800, so all the data is there but the chain does not end
    // properly.
    disk.file(1, "CUT", "COM", pattern(250, 2), Flags::File, {50, 51}).link(51, 1, 800, 125); // past sector 720
    disk.file(2, "AUTORUN", "SYS", pattern(300, 3), 0x40, {60, 61, 62});
    // The entry written second replaces the one that file() made for the same slot. The chain from
    // sector 70 stays whole and only the count in the directory becomes 0; the next line does the
    // same with a count of 1.
    disk.file(3, "DOS", "SYS", pattern(300, 4), Flags::File, {70, 71, 72}).entry(3, 0x42, 0, 70, "DOS", "SYS");
    disk.file(4, "LONG", "DAT", pattern(300, 5), Flags::File, {80, 81, 82}).entry(4, 0x42, 1, 80, "LONG", "DAT");
    return disk;
}

TEST_F(M65, ChainsThatBreakGiveWhatTheyProveWithPartial) {
    TokenizedFileBuilder file;
    // 45 lines, numbered 10 to 450. The two checks below keep the length above 250 and at most 375
    // bytes, so that the file needs exactly the three sectors that brokenShapes gives it.
    for (unsigned n = 10; n <= 450; n += 10)
        file.line(n).statement("LDA").op("#").hexByte(n & 0xFF);
    const ImageBytes source = file.bytes();
    ASSERT_GT(source.size(), 250u);
    ASSERT_LE(source.size(), 375u);
    write("d.atr", brokenShapes(source).bytes());
    const fixtures::Run listing = m65({"dir", "d.atr"});
    for (const char* row : {"   0 0x43 NDEV.ASM          3        -  broken: 250 bytes readable *1",
                            "   1 0x42 CUT.COM           2        -  broken: 250 bytes readable *2",
                            "   2 0x40 AUTORUN.SYS       3      300  ", "   3 0x42 DOS.SYS           0      300  ",
                            "   4 0x42 LONG.DAT          1      300  ",
                            "*3 slot 2: its flags (0x40) lack DOS 2's bit 0x02, but its sectors are DOS 2's",
                            "*4 slot 3: left open for output: the directory counts 0 sectors, the chain 3",
                            "*5 slot 4: the chain holds 3 sectors, the directory says 1"})
        EXPECT_NE(listing.out.find(row), std::string::npos) << row << "\n" << listing.out;
    // The two broken chains cause this status. The other three files are read in full and only
    // carry notes.
    EXPECT_EQ(listing.status, 1);
    // Without --partial nothing is written for a broken file, but the message says how many bytes
    // could be had and under which name. The three whole files are extracted all the same.
    expectRun(m65({"extract", "d.atr", "-C", "whole"}), "",
              "m65: d.atr: NDEV.ASM: sector 42 is blank: the chain breaks there (--partial writes its 250 readable bytes as "
              "NDEV.ASM.partial)\n"
              "m65: d.atr: CUT.COM: sector 800 lies outside the image, which has 720 sectors (--partial writes its 250 "
              "readable bytes as CUT.COM.partial)\n",
              1);
    EXPECT_EQ(tree(dir / "whole"), (std::map<std::string, std::string>{{"AUTORUN.SYS", textOf(pattern(300, 3))},
                                                                        {"DOS.SYS", textOf(pattern(300, 4))},
                                                                        {"LONG.DAT", textOf(pattern(300, 5))}}));
    // The partial files get the ending .partial, so they cannot be taken for whole ones, and the
    // status stays 1 although something was written.
    expectRun(m65({"extract", "d.atr", "NDEV.ASM", "CUT.COM", "--partial", "-C", "part"}), "",
              "m65: d.atr: NDEV.ASM: sector 42 is blank: the chain breaks there; the 250 bytes before it written as "
              "part/NDEV.ASM.partial\n"
              "m65: d.atr: CUT.COM: sector 800 lies outside the image, which has 720 sectors; the 250 bytes before it "
              "written as part/CUT.COM.partial\n",
              1);
    EXPECT_EQ(tree(dir / "part"), (std::map<std::string, std::string>{
                                      {"CUT.COM.partial", textOf(pattern(250, 2))},
                                      {"NDEV.ASM.partial", textOf(ImageBytes(source.begin(), source.begin() + 250))}}));
    // The source's records that the 250 bytes hold, listed with a warning.
    const fixtures::Run partial = m65({"list", "d.atr", "NDEV.ASM", "--partial", "--plain"});
    EXPECT_EQ(partial.status, 1);
    EXPECT_EQ(partial.out.substr(0, 10), "\tLDA #$0A ");
    // Compares the warning up to the word "listing" and leaves what follows it open.
    EXPECT_EQ(partial.err.substr(0, 82),
              "m65: d.atr: NDEV.ASM: warning: sector 42 is blank: the chain breaks there; listing");
    // A disk whose only file has DOS 2's sectors under flags 0x40 is a disk.
    DiskImageBuilder only;
    // With no other file to vouch for the disk, the flags 0x40 alone must not lead to the verdict
    // that there is no DOS 2 file system.
    only.file(0, "AUTORUN", "SYS", pattern(300, 3), 0x40);
    write("only.atr", only.bytes());
    EXPECT_EQ(m65({"dir", "only.atr"}).status, 0);
}

} // namespace
} // namespace m65

namespace m65 {
namespace {

// A write error is said once, with status 1; a reader that closes the pipe
// ends the run quietly, with the status of a closed pipe.
TEST_F(M65, AFullDiskIsAWriteErrorAndAClosedPipeIsNone) {
    // The closed-pipe case needs output that does not fit the pipe's buffer; 1200 lines with a
    // long comment make sure of that.
    TokenizedFileBuilder file;
    for (unsigned n = 1; n <= 1200; ++n) // a listing longer than a pipe holds
        file.line(n).statement("LDA").op("#").hexByte(n & 0xFF).comment("; A COMMENT THAT MAKES THE LISTING LONGER");
    write("big.m65", file.bytes());
    write("d.atr", sampleDisk().bytes());
    const bool windows = fixtures::testingWindowsPrograms();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"list", "big.m65"}, {"dir", "d.atr"}, {"info", "big.m65"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        if (!windows) {
            fixtures::RunOptions options;
            options.workingDirectory = dir.path();
            // On /dev/full every write fails as on a full disk. Output may be buffered, so for
            // short texts such as --help the error can show up as late as the final flush, and it
            // must still be reported.
            options.stdoutPath = "/dev/full";
            const fixtures::Run run = fixtures::runProgram(fixtures::m65(), args, options);
            EXPECT_EQ(run.err, "m65: write error: No space left on device\n");
            EXPECT_EQ(run.status, 1);
        }
        if (args[0] != "list") continue; // what fits in the pipe's buffer is written whole
        fixtures::RunOptions options;
        options.workingDirectory = dir.path();
        // The reading end is closed, as it is when a command like head has seen enough.
        options.stdoutReaderGone = true;
        const fixtures::Run run = fixtures::runProgram(fixtures::m65(), args, options);
        EXPECT_EQ(run.err, "");
        // 141 is 128 + 13, the status a shell gives for a program ended by SIGPIPE. Windows has no
        // such signal, and there the plain failure status 1 is expected.
        EXPECT_EQ(run.status, windows ? 1 : 141);
    }
}

} // namespace
} // namespace m65
