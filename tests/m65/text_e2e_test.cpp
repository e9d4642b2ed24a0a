// m65 list and m65 export, run as built: the text they write (UTF-8 from
// ATASCII, or the stored bytes), their messages and status, the files export
// writes for any number of workers, and what they do on a terminal.

#include "disk_image_builder.hpp"
#include "programs_under_test.hpp"
#include "run_program.hpp"
#include "terminal.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace m65 {
namespace {

using fixtures::Bytes;
using fixtures::DiskImageBuilder;
using fixtures::Flags;
using fixtures::RunOptions;
using fixtures::ScratchDirectory;
using fixtures::TokenizedFileBuilder;
using Tree = std::map<std::string, std::string>;

using fixtures::textOf;

// Decides whether expected console text gets CR LF line ends, and lets tests skip what Wine cannot
// provide, such as file modes and a terminal.
bool windows() { return fixtures::testingWindowsPrograms(); }
// What a console program of this build writes for `text`.
std::string console(const std::string& lines) { return windows() ? fixtures::withCrLf(lines) : lines; }
// Erases every CR, not just those before an LF. Output captured from a Windows program needs this
// before it goes back into expectRun, which adds the CRs itself, or is compared with an exported
// text, whose lines end in a bare LF on both builds.
std::string withoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Read afresh from the examples folder on each call. The file is 447 bytes: a header of 4 and 443
// bytes of records. The messages expected below spell out 443 and sums made from it, such as 446
// for three bytes more, so a change to demo.m65 means changing those too.
Bytes demo() { return fixtures::bytesOf(fixtures::readFile(std::string(M65_EXAMPLES) + "/demo.m65")); }

// A source whose lines copy every kind of ATASCII byte.
Bytes atasciiSource() {
    TokenizedFileBuilder file;
    file.line(10).text("; \xD4\xC9\xD4\xCC\xC5 \x11\x12\x05");
    // The literals are split because a hex escape takes every hex digit that follows it: "\xC1B"
    // would be one escape, not 0xC1 and the letter B. The string holds a 0x0A and a 0x9B as
    // characters, which must list as ◣ and ⏎ and not end the line.
    file.line(20).label("L\xC1" "B").statement(".BYTE").op("\"").chars("A\nB\x9B" "C").op("\"");
    file.line(30).statement("LDA").op("#").character(0x7B).comment("; \x1B\x1C\xFD");
    return file.bytes();
}

Bytes unknownStatement() {
    TokenizedFileBuilder file;
    file.line(10).statement("RTS");
    file.line(20).label("ABC").token(0x70);
    file.line(30).statement("RTS");
    return file.bytes();
}

Bytes unknownOperand() {
    TokenizedFileBuilder file;
    file.line(10).statement("LDA").op("#").hexByte(1);
    file.line(20).statement("LDA").token(9).hexByte(2);
    return file.bytes();
}

// Bytes after the records: padding where they are 0x00, 0x1A or 0x9B (and
// no more than 255), otherwise a wrong length.
Bytes withPadding(Bytes bytes, std::size_t extra, std::uint8_t with = 0x55) {
    // The length field in the header stays as it was, so it disagrees with the size of the file by
    // `extra` bytes. The default 0x55 is none of the padding bytes and therefore gives a wrong
    // length for any count but 0.
    bytes.insert(bytes.end(), extra, with);
    return bytes;
}

// Each test gets its own scratch folder, and the programs run with it as their working directory.
// That is why the expected messages can name files by short relative paths.
class Text : public testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir / name;
        // `name` may contain folders, as in "col/sub/loose.m65"; they are made on the way.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fixtures::writeFile(path, textOf(bytes));
        // Long written, as files of a collection are: export's record of a
        // run is trusted for them whatever the time a test takes.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        return path;
    }
    // `program` is a command that runProgram starts; one test passes a command with options of its
    // own in front of the program.
    fixtures::Run run(const std::string& program, const std::vector<std::string>& args) {
        RunOptions options;
        options.workingDirectory = dir.path();
        return fixtures::runProgram(program, args, options);
    }
    fixtures::Run m65(const std::vector<std::string>& args) { return run(fixtures::m65(), args); }
    // Maps each path under `folder` to its content, with "<folder>" as the content of a folder.
    // The record .m65-export that export leaves in its output folder is not part of the trees
    // expected below.
    Tree tree(const std::string& folder) { return fixtures::exportedTreeOf(dir / folder); }

    ScratchDirectory dir;
};

// Takes both outputs with LF line ends and converts them for the build under test, so a caller
// passing captured output must strip its CRs first. The checks are EXPECTs: a wrong status still
// shows the differences in the text.
void expectRun(const fixtures::Run& run, const std::string& out, const std::string& err, int status) {
    EXPECT_EQ(run.out, console(out));
    EXPECT_EQ(run.err, console(err));
    EXPECT_EQ(run.status, status);
}

TEST_F(Text, ListWritesTheCharactersOfTheFileAsUtf8) {
    write("chars.m65", atasciiSource());
    // Without colour the inverse letters come out as ordinary ones: 0xD4 as T, and 0xFD as ↰, the
    // character of 0x7D. That loses information, so a note goes to standard error while the status
    // stays 0.
    expectRun(m65({"list", "chars.m65"}),
              "   10\t; TITLE ┏━┓\n"
              "   20\tLAB\t.BYTE \"A◣B⏎C\"\n"
              "   30\t\tLDA #'♠ \t; ␛↑↰\n",
              "m65: chars.m65: inverse video written plain: --color=always keeps it\n", 0);
    // With --color=always each inverse stretch is wrapped in the escapes 7 (reverse) and 27
    // (reverse off), nothing is lost and the note is gone. --plain drops the number and the tab
    // after it. Options are accepted on either side of the file name.
    expectRun(m65({"list", "--plain", "chars.m65", "--color=always"}),
              "; \x1B[7mTITLE\x1B[27m ┏━┓\n"
              "L\x1B[7m" "A\x1B[27m" "B\t.BYTE \"A◣B⏎C\"\n"
              "\tLDA #'♠ \t; ␛↑\x1B[7m↰\x1B[27m\n",
              "", 0);
}

TEST_F(Text, RawIsWhatTheListersWrite) {
    // Besides whole sources, the inputs include ones that stop a lister midway and one whose
    // length field is 0, a header with no records.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"demo.m65", demo()},
        {"chars.m65", atasciiSource()},
        {"statement.m65", unknownStatement()},
        {"operand.m65", unknownOperand()},
        {"empty.m65", {0xFE, 0xFE, 0, 0}},
        {"short.m65", [] {
             TokenizedFileBuilder file;
             file.line(1).lengthByte(2);
             file.line(2).statement("RTS");
             file.line(3).statement("LDA").hexByte(1).lengthByte(255);
             return file.bytes();
         }()},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write(name, bytes);
        // Both outputs come from programs of the same build and are compared as captured, without
        // touching line ends. The status is compared with the lister's instead of a fixed number,
        // since some of these files make both of them stop. Standard error is not compared.
        const fixtures::Run numbered = m65({"list", "--raw", name}), lister = run(fixtures::m65list(), {name});
        EXPECT_EQ(numbered.out, lister.out);
        EXPECT_EQ(numbered.status, lister.status);
        const fixtures::Run plain = m65({"list", name, "--raw", "--plain"}), src = run(fixtures::m65src(), {name});
        EXPECT_EQ(plain.out, src.out);
        EXPECT_EQ(plain.status, src.status);
    }
}

TEST_F(Text, ListReportsWhatStopsIt) {
    write("statement.m65", unknownStatement());
    write("operand.m65", unknownOperand());
    write("text.m65", fixtures::bytesOf("not a source"));
    write("bad.m65", withPadding(demo(), 3));
    expectRun(m65({"list", "statement.m65"}), "   10\t\tRTS \n   20\tABC", "m65: statement.m65: line 20: unknown token 0x70\n",
              1);
    expectRun(m65({"list", "--plain", "operand.m65"}), "\tLDA #$01 \n\tLDA ",
              "m65: operand.m65: line 20: unknown token 0x09\n", 1);
    expectRun(m65({"list", "text.m65"}), "", "m65: text.m65: not a tokenized MAC/65 file\n", 1);
    // Three bytes of 0x55 follow the 443 bytes of records. They are not padding, so nothing is
    // listed at all, and the message gives both counts, 443 and 446.
    expectRun(m65({"list", "bad.m65"}), "",
              "m65: bad.m65: invalid length field (it counts 443 bytes of records, the file holds 446); "
              "--ignore-length lists it anyway\n",
              1);
    expectRun(m65({"list", "missing.m65"}), "", "m65: missing.m65: No such file or directory\n", 1);
    expectRun(m65({"list"}), "", "m65: list: expects a FILE, or an IMAGE and a NAME\nTry 'm65 list --help' for more information.\n", 2);
    expectRun(m65({"list", "x", "--color=sometimes"}), "",
              "m65: list: --color takes auto, always or never, not 'sometimes'\nTry 'm65 list --help' for more information.\n", 2);
}

TEST_F(Text, IgnoreLengthListsPaddedAndCutFiles) {
    write("demo.m65", demo());
    // Still has the line ends of the build, so the uses below pass it through withoutCr.
    const std::string whole = m65({"list", "demo.m65"}).out;
    // Padded on its way through a transfer in blocks: the records that the
    // field counts, with or without --ignore-length.
    for (const std::uint8_t pad : {0x00, 0x1A, 0x9B}) {
        // 125 bytes are within the 255 that may count as padding, so the file lists without
        // --ignore-length, with a note and status 0.
        write("padded.m65", withPadding(demo(), 125, pad));
        expectRun(m65({"list", "padded.m65"}), withoutCr(whole),
                  "m65: padded.m65: (125 bytes of padding after the records left out)\n"
              "m65: padded.m65: inverse video written plain: --color=always keeps it\n", 0);
    }
    write("padded.m65", withPadding(demo(), 256, 0x1A)); // more than padding can be
    // The byte 0x1A would be padding, but 256 bytes of it are one too many, so this counts as a
    // wrong length: 443 + 256 = 699. With --ignore-length it turns into a warning, and the field
    // still decides how much is listed.
    expectRun(m65({"list", "--ignore-length", "padded.m65"}), withoutCr(whole),
              "m65: padded.m65: warning: invalid length field (it counts 443 bytes of records, the file holds 699); "
              "listing 443 bytes of records\n"
              "m65: padded.m65: inverse video written plain: --color=always keeps it\n",
              0);
    // One file with padding and one with a wrong length in the same export: the first gives a
    // note, the second a warning, and both texts are written with status 0. The messages come in
    // order of name, long.m65 before pad.m65, not in the order the files were made here.
    write("col/pad.m65", withPadding(demo(), 100, 0x00));
    write("col/long.m65", withPadding(demo(), 10));
    expectRun(m65({"export", "col", "-C", "out", "--ignore-length"}), "",
              "m65: col/long.m65: warning: invalid length field (it counts 443 bytes of records, the file holds 453); "
              "writing 443 bytes of records\n"
              "m65: col/pad.m65: (100 bytes of padding after the records left out)\n"
              "m65: export: 2 sources written, 0 unchanged; 0 images and 2 other files read; 0 skipped; 0 failed\n"
              "m65: export: 2 texts hold inverse video, written plain: --color=always keeps it (-v names them)\n",
              0);
    EXPECT_EQ(tree("out"), (Tree{{"col", "<folder>"}, {"col/long.m65.txt", withoutCr(whole)},
                                 {"col/pad.m65.txt", withoutCr(whole)}}));
    // Cut: what there is, as m65list reads a file of that size.
    Bytes cut = demo();
    cut.resize(cut.size() - 20);
    write("cut.m65", cut);
    Bytes asCut = cut;
    // Writes the true count into the header, low byte first: 423 is 0x01A7, so byte 2 becomes 0xA7
    // and byte 3 becomes 0x01. The copy then has a correct length field and lists without any
    // option.
    asCut[2] = static_cast<std::uint8_t>((asCut.size() - 4) & 0xFF), asCut[3] = static_cast<std::uint8_t>((asCut.size() - 4) >> 8);
    write("as-cut.m65", asCut);
    const fixtures::Run expected = m65({"list", "as-cut.m65"});
    // Here the file holds less than the field counts, so what is there decides: 423 bytes. Text
    // and status must equal those of the copy with the corrected field.
    expectRun(m65({"list", "cut.m65", "--ignore-length"}), withoutCr(expected.out),
              "m65: cut.m65: warning: invalid length field (it counts 443 bytes of records, the file holds 423); "
              "listing 423 bytes of records\n"
              "m65: cut.m65: inverse video written plain: --color=always keeps it\n"
              "m65: cut.m65: line 330: unknown token 0x00\n",
              expected.status);
    EXPECT_EQ(expected.err, console("m65: as-cut.m65: inverse video written plain: --color=always keeps it\n"
                                    "m65: as-cut.m65: line 330: unknown token 0x00\n"));
}

TEST_F(Text, ListTakesAFileFromADiskImage) {
    DiskImageBuilder disk;
    // The first argument is the file's number in the directory of the disk, which comes back in
    // the name of a deleted file: number 2 is listed as deleted/02-OLD.M65.
    disk.file(0, "DEMO", "M65", demo()).file(1, "CHARS", "M65", atasciiSource()).deleted(2, "OLD", "M65", unknownStatement());
    write("work.atr", disk.bytes());
    write("demo.m65", demo());
    const fixtures::Run loose = m65({"list", "demo.m65"});
    ASSERT_EQ(loose.status, 0);
    // The name is given in lower case and still finds DEMO.M65, which the message then spells as
    // the disk does. The text equals that of the same bytes in a loose file.
    expectRun(m65({"list", "work.atr", "demo.m65"}), withoutCr(loose.out),
              "m65: work.atr: DEMO.M65: inverse video written plain: --color=always keeps it\n", 0);
    // Two conditions meet here: the name carries the prefix deleted/02- and --deleted is given.
    // The same name without the option, below, is reported as no file on the disk.
    expectRun(m65({"list", "work.atr", "deleted/02-OLD.M65", "--deleted", "--plain"}), "\tRTS \nABC",
              "m65: work.atr: OLD.M65: line 20: unknown token 0x70\n", 1);
    expectRun(m65({"list", "work.atr", "deleted/02-OLD.M65"}), "",
              "m65: work.atr: deleted/02-OLD.M65: no such file on the disk\n", 1);
    write("chars.m65", atasciiSource());
    const fixtures::Run raw = m65({"list", "work.atr", "CHARS.M65", "--raw"});
    // Compares with m65list reading the same bytes as a loose file, so taking a file out of an
    // image must neither add nor drop a byte.
    EXPECT_EQ(raw.out, run(fixtures::m65list(), {"chars.m65"}).out);
    EXPECT_EQ(raw.status, 0);
}

// A collection as people keep one: images in folders, loose sources, other
// files, a file that cannot be read, and names that meet.
// Atari text: ATASCII with 0x9B line ends, at most 2 % of it the screen
// editor's control codes.
TEST_F(Text, AtariTextIsListedAndExportedAsText) {
    // Sits exactly on the limit: 98 letters and two line ends make 100 bytes, and 2 control codes
    // are 2 % of them.
    Bytes edge(98, 'A'); // 100 bytes: 2 control codes and 2 line ends
    edge[10] = 0x1B, edge[20] = 0x7E;
    // The insertion at 50 comes after both control codes and leaves them at 10 and 20. The first
    // line is thus 50 characters long (10, a code, 9, a code, 29) and the second has the other 48.
    edge.insert(edge.begin() + 50, 0x9B);
    edge.push_back(0x9B);
    Bytes over(300, 'A'); // 87 % printable, and a line longer than the editor's 120 characters
    // Puts 0xFD at 0, 7, 14 and so on up to 273, 40 bytes of 300 or about 13 %, well over the
    // limit. Position 150 is no multiple of 7, so the line end set next overwrites none of them.
    for (std::size_t i = 0; i < 40; ++i)
        over[i * 7] = 0xFD;
    over[150] = 0x9B;
    // Plain letters without a single 0x9B: no line end, so dir must call it data although every
    // byte is printable.
    Bytes noEnd(100, 'A');
    // A program file: the mark 0xFF 0xFF, a segment from 0x0600 to 0x0600 and its one byte. That
    // byte is 0x9B, which must not make the file pass for text with a line end.
    Bytes executable = {0xFF, 0xFF, 0x00, 0x06, 0x00, 0x06, 0x9B};
    // 13 bytes whose last line has no 0x9B; it still counts as the third line, and the listings
    // end it with a line end. The graphics bytes 0x11, 0x12 and 0x05 do not count as control
    // codes, or 3 in 13 bytes would make this data.
    Bytes readMe = {'R', 'E', 'A', 'D', 0x9B, 0x11, 0x12, 0x05, 0xD2, 0x9B, 'E', 'N', 'D'};
    fixtures::DiskImageBuilder disk;
    disk.file(0, "EDGE", "", edge).file(1, "OVER", "", over).file(2, "NOEND", "", noEnd);
    disk.file(3, "RUN", "COM", executable).file(4, "READ", "ME", readMe);
    // A line longer than any buffer on the way out.
    Bytes longLine(40'000, 'L');
    // Gives a first line of 39,999 letters and a second that holds just 0x7E. The file is still
    // text: one control code in 40,002 bytes, and the length of a line alone does not rule it out.
    longLine[39'999] = 0x9B;
    longLine.push_back(0x7E);
    longLine.push_back(0x9B);
    disk.file(5, "LONG", "TXT", longLine);
    write("d.atr", disk.bytes());
    const std::string listing = m65({"dir", "d.atr"}).out;
    // The columns are name, sectors, bytes and kind. A sector of this disk carries 125 bytes of a
    // file, so 100 bytes take 1 sector and the 300 of OVER take 3.
    EXPECT_NE(listing.find("EDGE              1      100  Atari text, 2 lines"), std::string::npos) << listing;
    EXPECT_NE(listing.find("OVER              3      300  data"), std::string::npos) << listing;
    EXPECT_NE(listing.find("NOEND             1      100  data"), std::string::npos) << listing;
    EXPECT_NE(listing.find("READ.ME           1       13  Atari text, 3 lines"), std::string::npos) << listing;
    expectRun(m65({"list", "d.atr", "READ.ME"}), "READ\n┏━┓R\nEND\n",
              "m65: d.atr: READ.ME: inverse video written plain: --color=always keeps it\n", 0);
    expectRun(m65({"list", "d.atr", "READ.ME", "--color=always"}), "READ\n┏━┓\x1B[7mR\x1B[27m\nEND\n", "", 0);
    // --raw passes the file's bytes through, 0xD2 included, but still turns each 0x9B into a line
    // end. Inverse video is kept in that byte, so there is no note.
    expectRun(m65({"list", "d.atr", "READ.ME", "--raw"}), "READ\n\x11\x12\x05\xD2\nEND\n", "", 0);
    expectRun(m65({"list", "d.atr", "OVER"}), "", "m65: d.atr: OVER: not a tokenized MAC/65 file\n", 1);
    const std::string longText = std::string(39'999, 'L') + "\n◀\n";
    expectRun(m65({"list", "d.atr", "LONG.TXT"}), longText, "", 0);
    expectRun(m65({"list", "d.atr", "LONG.TXT", "--raw"}), std::string(39'999, 'L') + "\n\x7E\n", "", 0);
    // EDGE, READ.ME and LONG.TXT are written; OVER, NOEND and RUN.COM are neither written nor
    // counted as failures. The one text with inverse video is READ.ME, through its 0xD2.
    expectRun(m65({"export", "d.atr", "-C", "out"}), "",
              "m65: export: 0 sources written, 3 texts written, 0 unchanged; 1 image and 0 other files read; 0 "
              "skipped; 0 failed\n"
              "m65: export: 1 text holds inverse video, written plain: --color=always keeps it (-v names them)\n",
              0);
    EXPECT_EQ(tree("out"), (Tree{{"d", "<folder>"},
                                 {"d/LONG.TXT.txt", longText},
                                 {"d/EDGE.txt", std::string(10, 'A') + "␛" + std::string(9, 'A') + "◀" +
                                                    std::string(29, 'A') + "\n" + std::string(48, 'A') + "\n"},
                                 {"d/READ.ME.txt", "READ\n┏━┓R\nEND\n"}}));
    // With texts left out the disk has no source to offer, so the image itself counts as the one
    // skipped.
    expectRun(m65({"export", "d.atr", "-C", "only", "--sources-only"}), "",
              "m65: export: 0 sources written, 0 unchanged; 1 image and 0 other files read; 1 skipped; 0 failed\n", 0);
}

// Builds a collection in which nearly every outcome of export occurs once. The totals expected by
// the tests count these files, so adding one to SetUp changes several expected summaries.
class Export : public Text {
protected:
    void SetUp() override {
        DiskImageBuilder a;
        // DEMO.M65 and demo.m65 differ in case alone, so the second text becomes demo~01.m65.txt
        // to stay apart where file names ignore case. BROKEN takes four sectors because its 447
        // bytes need them at 125 each.
        a.file(0, "DEMO", "M65", demo())
            .file(1, "demo", "m65", atasciiSource())
            .file(2, "DATA", "", Bytes(300, 7))
            .deleted(3, "OLD", "M65", demo())
            .file(4, "BROKEN", "M65", demo(), Flags::File, {600, 601, 602, 603})
            .file(5, "STOP", "M65", unknownStatement());
        // The arguments are sector, file number, next sector and byte count: sector 602 now leads
        // to itself, so reading BROKEN must notice the loop instead of following it without end.
        a.link(602, 4, 602, 125);
        write("col/a.atr", a.bytes());
        DiskImageBuilder b(fixtures::Density::Double);
        b.file(0, "CHARS", "M65", atasciiSource());
        write("col/sub/b.xfd", b.bytes(fixtures::Layout::XfdFullSlots));
        write("col/sub/loose.m65", demo());
        // One byte of 0x55 too many: a wrong length, so export skips the file with a message and
        // does not count it as failed.
        write("col/sub/badlen.m65", withPadding(demo(), 1));
        write("col/notes.txt", fixtures::bytesOf("notes\n"));
        // 92,160 bytes are 720 sectors of 128, filled with 0x55: an image by its header, but with
        // no file system on it that could be read. It ends up among the skipped ones.
        write("col/boot.atr", DiskImageBuilder::atrHeader(92'160, 128, Bytes(92'160, 0x55)));
        write("col/empty/.keep", {});
        // Given to export as separate sources, these two would both land at the top of the output
        // folder under names that differ in case alone.
        write("other/demo.m65", demo());
        write("again/DEMO.M65", atasciiSource());
    }

    // What m65 list writes for these bytes, with LF line ends.
    std::string listed(const Bytes& bytes, const std::vector<std::string>& options = {}) {
        // The file lies in the scratch folder for the length of one run and is removed again, so
        // that a later export or tree does not meet it.
        write("listed.m65", bytes);
        std::vector<std::string> args = {"list", "listed.m65"};
        args.insert(args.end(), options.begin(), options.end());
        const std::string out = withoutCr(m65(args).out);
        std::filesystem::remove(dir / "listed.m65");
        return out;
    }
};

TEST_F(Export, WritesTheSameForEveryNumberOfWorkers) {
    // A source that is a folder keeps its own name in the output, an image becomes a folder
    // without its extension, and a file given by itself goes to the top. STOP.M65.txt is there
    // although its source failed: it holds the text up to the unknown token.
    const Tree expected = {
        {"col", "<folder>"},
        {"col/a", "<folder>"},
        {"col/a/DEMO.M65.txt", listed(demo(), {"--color=never"})},
        {"col/a/demo~01.m65.txt", listed(atasciiSource(), {"--color=never"})},
        {"col/a/STOP.M65.txt", "   10\t\tRTS \n   20\tABC"},
        {"col/sub", "<folder>"},
        {"col/sub/b", "<folder>"},
        {"col/sub/b/CHARS.M65.txt", listed(atasciiSource(), {"--color=never"})},
        {"col/sub/loose.m65.txt", listed(demo(), {"--color=never"})},
        {"demo.m65.txt", listed(demo(), {"--color=never"})},
        {"DEMO~01.M65.txt", listed(atasciiSource(), {"--color=never"})},
    };
    // Seven texts exist but 6 count as written, since STOP is one of the 2 failed, with BROKEN.
    // The 4 skipped are badlen.m65, notes.txt, .keep and boot.atr. The 6 other files are the loose
    // ones, without boot.atr.
    const std::string err =
        "m65: col/a.atr: BROKEN.M65: sector 602 comes twice in the chain\n"
        "m65: col/a.atr: STOP.M65: line 20: unknown token 0x70 (written up to there)\n"
        "m65: col/sub/badlen.m65: skipped: invalid length field (it counts 443 bytes of records, the file holds 444)\n"
        "m65: export: 6 sources written, 0 unchanged; 2 images and 6 other files read; 4 skipped; 2 failed\n"
        "m65: export: 6 texts hold inverse video, written plain: --color=always keeps it (-v names them)\n";
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        // Each number of workers writes into a folder of its own; in a shared one the second run
        // would find its texts already there and report them as unchanged. Messages must come in
        // the same order for both, not in the order in which workers finish.
        const std::string out = std::string("out") + jobs;
        expectRun(m65({"export", "col", "other/demo.m65", "again/DEMO.M65", "-C", out, "-j", jobs}), "", err, 1);
        EXPECT_EQ(tree(out), expected);
    }
}

TEST_F(Export, RawPlainAndDeletedSources) {
    // An image given directly is written under its own name, out/a, without the folder it came
    // from. The deleted OLD.M65 is the third source written. No note about inverse video appears,
    // as --raw keeps those bytes.
    expectRun(m65({"export", "col/a.atr", "--raw", "--plain", "--deleted", "-C", "out"}), "",
              "m65: col/a.atr: BROKEN.M65: sector 602 comes twice in the chain\n"
              "m65: col/a.atr: STOP.M65: line 20: unknown token 0x70 (written up to there)\n"
              "m65: export: 3 sources written, 0 unchanged; 1 image and 0 other files read; 0 skipped; 2 failed\n",
              1);
    write("demo.m65", demo());
    write("chars.m65", atasciiSource());
    // The loose copies made just above hold the same bytes as the files on the disk, so m65src
    // gives the text to expect. CRs go from its output but not from the exported file, which must
    // have bare LFs on each build.
    EXPECT_EQ(fixtures::readFile(dir / "out/a/demo~01.m65.txt"), withoutCr(run(fixtures::m65src(), {"chars.m65"}).out));
    EXPECT_EQ(fixtures::readFile(dir / "out/a/deleted/03-OLD.M65.txt"),
              withoutCr(run(fixtures::m65src(), {"demo.m65"}).out));
}

// An image of no file system m65 reads is skipped, and a rerun says that
// alone of it, as the first run did.
TEST_F(Export, ARerunSaysOneThingOfASkippedImage) {
    write("skip/other.atr", DiskImageBuilder::atrHeader(720 * 128, 128, Bytes(720 * 128, 0x01)));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Both runs expect the very same summary, in particular no clause about files unchanged
        // since the last run.
        expectRun(m65({"export", "skip", "-C", "out"}), "",
                  "m65: export: 0 sources written, 0 unchanged; 0 images and 0 other files read; 1 skipped; 0 failed\n", 0);
    }
}

TEST_F(Export, NeverReadsWhatItWrites) {
    // The output folder lies inside the folder that is exported; run twice,
    // the second run finds the first one's texts there, unchanged.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The first run reads b.xfd, loose.m65 and badlen.m65, and the second knows those 3 as
        // unchanged. Had either run taken the texts under col/sub/text for input, these counts
        // would be higher and the tree below would contain a folder text inside sub.
        expectRun(m65({"export", "col/sub", "-C", "col/sub/text", "-j", "4"}), "",
                  "m65: col/sub/badlen.m65: skipped: invalid length field (it counts 443 bytes of records, the file "
                  "holds 444)\n"
                  "m65: export: " +
                      std::string(run == 0 ? "2 sources written, 0 unchanged; 1 image and 2 other files read"
                                           : "0 sources written, 2 unchanged; 0 images and 0 other files read; 3 "
                                             "files unchanged since the last run, not read again") +
                      "; 1 skipped; 0 failed\n"
              "m65: export: 2 texts hold inverse video, written plain: --color=always keeps it (-v names them)\n",
                  0);
    }
    EXPECT_EQ(tree("col/sub/text"), (Tree{{"sub", "<folder>"},
                                          {"sub/b", "<folder>"},
                                          {"sub/b/CHARS.M65.txt", listed(atasciiSource(), {"--color=never"})},
                                          {"sub/loose.m65.txt", listed(demo(), {"--color=never"})}}));
}

TEST_F(Export, KeepsExistingFilesUnlessForced) {
    std::filesystem::create_directories(dir / "out");
    // The name is the one export is about to use, with content of the user's. Without --force the
    // file must survive, and the source counts as failed, not as skipped or unchanged.
    fixtures::writeFile(dir / "out/demo.m65.txt", "mine");
    expectRun(m65({"export", "other/demo.m65", "-C", "out"}), "",
              "m65: out/demo.m65.txt: exists already with other bytes (--force replaces it)\n"
              "m65: export: 0 sources written, 0 unchanged; 0 images and 1 other file read; 0 skipped; 1 failed\n",
              1);
    EXPECT_EQ(fixtures::readFile(dir / "out/demo.m65.txt"), "mine");
    expectRun(m65({"export", "other/demo.m65", "-C", "out", "--force"}), "",
              "m65: export: 1 source written, 0 unchanged; 0 images and 1 other file read; 0 skipped; 0 failed\n"
              "m65: export: 1 text holds inverse video, written plain: --color=always keeps it (-v names them)\n", 0);
    EXPECT_EQ(fixtures::readFile(dir / "out/demo.m65.txt"), listed(demo(), {"--color=never"}));
}

TEST_F(Export, AnUnreadableFileFailsAndTheRestIsDone) {
    if (windows()) GTEST_SKIP() << "no file modes under Wine";
    write("col2/secret.m65", demo());
    write("col2/open.m65", demo());
    // A symbolic link met in the walk is not followed: it is the 1 skipped in the summary, and
    // open.m65 is exported once, not a second time as link.m65.
    std::filesystem::create_symlink(dir / "col2/open.m65", dir / "col2/link.m65");
    ::chmod((dir / "col2/secret.m65").c_str(), 0);
    // As root every file can be read: the run is then made as nobody, with a
    // copy of the program that nobody can reach wherever the build lies.
    ::chmod(dir.path().c_str(), 0777);
    // The program's own path is needed because it may be copied and started by another command,
    // setpriv.
    std::string program = fixtures::executableOf(fixtures::m65());
    if (::geteuid() == 0) {
        std::filesystem::copy_file(program, dir / "m65");
        // Drops user, group and supplementary groups to 65534 before starting the copy. If root's
        // rights remained, mode 0 on secret.m65 would not stop the read and the expected failure
        // would not occur.
        program = "setpriv --reuid=65534 --regid=65534 --clear-groups " + (dir / "m65");
    }
    // The unreadable file is the 1 failed and is not among the files read. With three workers the
    // failure of one file must not keep open.m65 from being written.
    expectRun(run(program, {"export", "col2", "-C", "out", "-j", "3"}), "",
              "m65: col2/secret.m65: Permission denied\n"
              "m65: export: 1 source written, 0 unchanged; 0 images and 1 other file read; 1 skipped; 1 failed\n"
              "m65: export: 1 text holds inverse video, written plain: --color=always keeps it (-v names them)\n",
              1);
    EXPECT_EQ(tree("out"), (Tree{{"col2", "<folder>"}, {"col2/open.m65.txt", listed(demo(), {"--color=never"})}}));
}

TEST_F(Export, WorksInPlaceAndAgain) {
    DiskImageBuilder game;
    game.file(0, "DEMO", "M65", demo());
    write("disks/game.atr", game.bytes());
    write("disks/tool.atr", game.bytes());
    write("disks/tool/mine.dat", fixtures::bytesOf("mine"));
    write("disks/loose.m65", demo());
    const std::string text = listed(demo(), {"--color=never"});
    RunOptions options;
    // The programs run inside disks and get no -C, so the texts appear next to their sources,
    // among the files that the next run walks.
    options.workingDirectory = dir / "disks";
    const auto inDisks = [&](const std::vector<std::string>& args) { return fixtures::runProgram(fixtures::m65(), args, options); };
    // One image, then the whole folder, twice: a folder of the user's that
    // has the image's name makes it tool~01.
    expectRun(inDisks({"export", "game.atr"}), "",
              "m65: export: 1 source written, 0 unchanged; 1 image and 0 other files read; 0 skipped; 0 failed\n"
              "m65: export: 1 text holds inverse video, written plain: --color=always keeps it (-v names them)\n", 0);
    // The first pass writes tool~01 and loose.m65.txt and finds game/DEMO.M65.txt from the run
    // before. Its 2 other files are loose.m65 and the user's mine.dat, which is skipped; the texts
    // made earlier are not counted. The second pass must settle on tool~01 again and not go on to
    // another number.
    for (const char* written : {"2 sources written, 1 unchanged; 2 images and 2 other files read",
                                "0 sources written, 3 unchanged; 0 images and 0 other files read; 4 files "
                                "unchanged since the last run, not read again"}) {
        SCOPED_TRACE(written);
        expectRun(inDisks({"export", "."}), "", "m65: export: " + std::string(written) + "; 1 skipped; 0 failed\n"
              "m65: export: 3 texts hold inverse video, written plain: --color=always keeps it (-v names them)\n", 0);
    }
    // The images, the loose source and mine.dat are as they were, and the new texts lie beside
    // them. The folder tool, which belongs to the user, received nothing.
    EXPECT_EQ(tree("disks"), (Tree{{"game", "<folder>"},
                                   {"game/DEMO.M65.txt", text},
                                   {"game.atr", textOf(game.bytes())},
                                   {"loose.m65", textOf(demo())},
                                   {"loose.m65.txt", text},
                                   {"tool", "<folder>"},
                                   {"tool/mine.dat", "mine"},
                                   {"tool.atr", textOf(game.bytes())},
                                   {"tool~01", "<folder>"},
                                   {"tool~01/DEMO.M65.txt", text}}));
}

// A run keeps a record of what it read and wrote; the next one reads again
// only the files that changed, or whose texts did, and says the rest as the
// last one did.
TEST_F(Export, ASecondRunReadsOnlyWhatChanged) {
    DiskImageBuilder disk;
    disk.file(0, "DEMO", "M65", demo()).file(1, "DATA", "", Bytes(300, 7));
    write("rec/a.atr", disk.bytes());
    write("rec/b.m65", withPadding(demo(), 2, 0x00));
    write("rec/notes.txt", fixtures::bytesOf("notes\n"));
    // Said by every run as long as b.m65 has its two zero bytes, also by runs that take the file
    // from the record and do not open it.
    const std::string first = "m65: rec/b.m65: (2 bytes of padding after the records left out)\n";
    // Both sources hold inverse video, which the plain text writes plain.
    const std::string plain = "m65: export: 2 texts hold inverse video, written plain: --color=always keeps it";
    const auto summary = [&plain](const std::string& counts) {
        return "m65: export: " + counts + "; 1 skipped; 0 failed\n" + plain + " (-v names them)\n";
    };
    // The -v form: each text with inverse video is named in place, so the closing line drops its
    // hint about -v.
    const auto named = [&](const std::string& counts) {
        return "m65: rec/a.atr: DEMO.M65: inverse video written plain\n" + first +
               "m65: rec/b.m65: inverse video written plain\nm65: export: " + counts + "; 1 skipped; 0 failed\n" +
               plain + "\n";
    };
    const std::string allUnchanged =
        "0 sources written, 2 unchanged; 0 images and 0 other files read; 3 files unchanged since the last run, not "
        "read again";
    expectRun(m65({"export", "rec", "-C", "out"}), "",
              first + summary("2 sources written, 0 unchanged; 1 image and 2 other files read"), 0);
    // The state that later steps are compared with, and that forcedBack must restore.
    const Tree written = tree("out");
    ASSERT_TRUE(std::filesystem::exists(dir / "out/.m65-export"));
    // Said again as it was said, -v included; --reread reads all again.
    expectRun(m65({"export", "rec", "-C", "out"}), "", first + summary(allUnchanged), 0);
    const std::string verbose = "rec/a.atr: DEMO.M65 -> out/rec/a/DEMO.M65.txt (unchanged)\n"
                                "rec/b.m65 -> out/rec/b.m65.txt (unchanged)\n";
    expectRun(m65({"export", "rec", "-C", "out", "-v"}), verbose, named(allUnchanged), 0);
    // --reread changes the counts of files read, but not the texts: they hold the right bytes
    // already and are reported as unchanged.
    expectRun(m65({"export", "rec", "-C", "out", "-v", "--reread"}), verbose,
              named("0 sources written, 2 unchanged; 1 image and 2 other files read"), 0);
    EXPECT_EQ(tree("out"), written);

    // --force writes the texts again as the run wrote them.
    const auto forcedBack = [&] {
        // Fits one situation: the text of a.atr differs from the recorded one and that of b.m65
        // does not. The image is then the one file read again, while b.m65 and notes.txt are taken
        // from the record.
        expectRun(m65({"export", "rec", "-C", "out", "--force"}), "",
                  first + summary("1 source written, 1 unchanged; 1 image and 0 other files read; 2 files unchanged "
                                  "since the last run, not read again"),
                  0);
        EXPECT_EQ(tree("out"), written);
    };

    // A text changed or gone: its file is read again (and the change kept).
    fixtures::writeFile(dir / "out/rec/a/DEMO.M65.txt", "mine\n");
    std::filesystem::remove(dir / "out/rec/b.m65.txt");
    // Each damaged text leads back to its source. The missing one is written again; the altered
    // one is kept and counts as failed, so the status is 1. Just notes.txt, which has no text,
    // remains unread.
    expectRun(m65({"export", "rec", "-C", "out"}), "",
              "m65: out/rec/a/DEMO.M65.txt: exists already with other bytes (--force replaces it)\n" + first +
                  "m65: export: 1 source written, 0 unchanged; 1 image and 1 other file read; 1 file unchanged since "
                  "the last run, not read again; 1 skipped; 1 failed\n"
              "m65: export: 1 text holds inverse video, written plain: --color=always keeps it (-v names them)\n",
              1);
    forcedBack();

    // A text of the same size put back with an older time (a copy that kept
    // its time): not the one the run wrote, so its file is read again.
    const std::filesystem::path text = dir / "out/rec/a/DEMO.M65.txt";
    const auto madeAt = std::filesystem::last_write_time(text);
    std::string other = fixtures::readFile(text);
    // Swaps the first character for one that surely differs, so the size stays the same and cannot
    // give the change away.
    other[0] = other[0] == 'x' ? 'y' : 'x';
    fixtures::writeFile(text, other);
    // The time moves back by two seconds, so a test for times newer than the record would miss it;
    // any difference from the recorded time has to count.
    std::filesystem::last_write_time(text, madeAt - std::chrono::seconds(2));
    expectRun(m65({"export", "rec", "-C", "out"}), "",
              "m65: out/rec/a/DEMO.M65.txt: exists already with other bytes (--force replaces it)\n" + first +
                  "m65: export: 0 sources written, 1 unchanged; 1 image and 0 other files read; 2 files unchanged "
                  "since the last run, not read again; 1 skipped; 1 failed\n"
                  "m65: export: 1 text holds inverse video, written plain: --color=always keeps it (-v names them)\n",
              1);
    forcedBack();

    // A file changed, or only touched: read again.
    write("rec/b.m65", atasciiSource());
    // The image's bytes do not change, just its time, and that is enough to have it read again.
    std::filesystem::last_write_time(dir / "rec/a.atr", std::filesystem::file_time_type::clock::now());
    // Both count as written: under --force a source that was read has its text written even where
    // the same bytes are there, as with a.atr here. The one file not read is notes.txt.
    expectRun(m65({"export", "rec", "-C", "out", "--force"}), "",
              summary("2 sources written, 0 unchanged; 1 image and 1 other file read; 1 file unchanged since the last "
                      "run, not read again"),
              0);
    EXPECT_EQ(fixtures::readFile(dir / "out/rec/b.m65.txt"), listed(atasciiSource(), {"--color=never"}));

    // Other options, or a record that is no record: every file is read.
    expectRun(m65({"export", "rec", "-C", "out", "--sources-only"}), "",
              summary("0 sources written, 2 unchanged; 1 image and 2 other files read"), 0);
    // The first line looks like that of a record and the rest does not parse. The run must go on
    // as if there were no record: it reads all 3 files, finds both texts right and says nothing
    // about the record.
    fixtures::writeFile(dir / "out/.m65-export", "m65 export record 1\n12:not a record");
    expectRun(m65({"export", "rec", "-C", "out"}), "",
              summary("0 sources written, 2 unchanged; 1 image and 2 other files read"), 0);
}

// A tree just copied: its files' times are those of the runs over it, so
// they are read again until a run begins two seconds after them, and no
// run after that reads them.
TEST_F(Export, ACopiedTreeIsReadAgainOnlyWhileItsTimesAreFresh) {
    DiskImageBuilder disk;
    disk.file(0, "DEMO", "M65", demo());
    write("copy/a.atr", disk.bytes());
    // Undoes the hour that write takes off, giving the file the time of a fresh copy.
    std::filesystem::last_write_time(dir / "copy/a.atr", std::filesystem::file_time_type::clock::now());
    const auto summary = [](const std::string& counts) {
        return "m65: export: " + counts + "; 0 skipped; 0 failed\n"
               "m65: export: 1 text holds inverse video, written plain: --color=always keeps it (-v names them)\n";
    };
    // Whether the first runs read it depends on how soon they begin; the
    // run after one that began two seconds after its time reads nothing.
    const auto copied = std::chrono::steady_clock::now();
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(m65({"export", "copy", "-C", "out"}).status, 0);
    std::this_thread::sleep_until(copied + std::chrono::milliseconds(2100));
    // This run begins late enough for its record to be believed next time. Whether it reads the
    // image itself is left open, so its status alone is checked; the run after it must read
    // nothing.
    EXPECT_EQ(m65({"export", "copy", "-C", "out"}).status, 0);
    expectRun(m65({"export", "copy", "-C", "out"}), "",
              summary("0 sources written, 1 unchanged; 0 images and 0 other files read; 1 file unchanged since the "
                      "last run, not read again"),
              0);
}

TEST_F(Export, SourcesOfOneNameAndFilesThatAreNone) {
    DiskImageBuilder disk;
    disk.file(0, "DEMO", "M65", demo()).deleted(1, "OLD", "M65", demo()).deleted(2, "GONE", "M65", demo(), {300, 301, 302, 303});
    // NEW.DAT is stored after GONE and takes sector 302, one of the four that held the deleted
    // file. GONE can therefore no longer be recovered and must be left out, while OLD, whose
    // sectors were not reused, is exported.
    disk.file(3, "NEW", "DAT", Bytes(10, 1), Flags::File, {302});
    write("dup/a/disks/x.atr", disk.bytes());
    // Two sources whose last folder has the same name: the second one becomes disks~01 in the
    // output, with the files below it keeping their names.
    write("dup/b/disks/x.atr", disk.bytes());
    // FIFOs, as a SOURCE and in the walk, are never opened for reading.
    ASSERT_EQ(::mkfifo((dir / "dup/a/disks/pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading waits until someone writes to it, so a run that opened one of
    // these would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string left = ": deleted/02-GONE.M65: left out, overwritten: sector 302 belongs to file 3, not to file 2\n";
    // With -v the paths written and the files left out go to standard output, the skipped ones and
    // notes to standard error. Both are in the order of the sources, whatever the three workers
    // do. An overwritten deleted file is no failure, so the status is 0.
    expectRun(m65({"export", "pipe", "dup/a/disks", "dup/b/disks", "-C", "out", "--deleted", "-v", "-j", "3"}),
              "dup/a/disks/x.atr: DEMO.M65 -> out/disks/x/DEMO.M65.txt\n"
              "dup/a/disks/x.atr: OLD.M65 -> out/disks/x/deleted/01-OLD.M65.txt\n"
              "dup/a/disks/x.atr" + left +
              "dup/b/disks/x.atr: DEMO.M65 -> out/disks~01/x/DEMO.M65.txt\n"
              "dup/b/disks/x.atr: OLD.M65 -> out/disks~01/x/deleted/01-OLD.M65.txt\n"
              "dup/b/disks/x.atr" + left,
              "m65: pipe: skipped: not a regular file\n"
              "m65: dup/a/disks/pipe: skipped: not a regular file\n"
              "m65: dup/a/disks/x.atr: DEMO.M65: inverse video written plain\n"
              "m65: dup/a/disks/x.atr: OLD.M65: inverse video written plain\n"
              "m65: dup/b/disks/x.atr: DEMO.M65: inverse video written plain\n"
              "m65: dup/b/disks/x.atr: OLD.M65: inverse video written plain\n"
              "m65: export: 4 sources written, 0 unchanged; 2 images and 0 other files read; 2 skipped; 0 failed\n"
              "m65: export: 4 texts hold inverse video, written plain: --color=always keeps it\n",
              0);
    // Five entries for each of the two disks: the folder disks, x inside it, the text of DEMO, the
    // folder deleted and the text of OLD.
    EXPECT_EQ(tree("out").size(), 10u);
}

TEST_F(Export, UsageErrors) {
    // Status 2 marks a wrong command line, as against 1 for a run that failed. The limits of -j
    // are part of the message, so 0 and a word give the same wording.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"export"}, "expects at least one SOURCE"},
             {{"export", "col", "-j", "0"}, "-j takes a number of workers from 1 to 9999, not '0'"},
             {{"export", "col", "-j", "many"}, "-j takes a number of workers from 1 to 9999, not 'many'"},
         }) {
        expectRun(m65(args), "", "m65: export: " + message + "\nTry 'm65 export --help' for more information.\n", 2);
    }
}

// On a terminal: colour in list, a progress line in export; neither elsewhere.
TEST_F(Export, ColourAndProgressOnlyOnATerminal) {
    if (windows()) GTEST_SKIP() << "Wine gives the program no terminal";
    write("chars.m65", atasciiSource());
    // Runs m65 on a terminal of its own, with `env` adjusting the variables that decide about
    // colour, and reports a run that does not finish in time.
    const auto onTerminal = [this](const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        const fixtures::TerminalRun run = fixtures::runInTerminal(fixtures::m65(), args, dir.path(), env);
        EXPECT_FALSE(run.timedOut);
        return run;
    };
    const std::string coloured = "   10\t; \x1B[7mTITLE\x1B[27m";
    // Four cases on a terminal: colour appears with TERM=xterm, and is absent with TERM=dumb, with
    // NO_COLOR=1 and with --color=never. After them, the same command without a terminal gives no
    // escapes either.
    EXPECT_NE(onTerminal({"list", "chars.m65"}, {"TERM=xterm", "NO_COLOR"}).output.find(coloured), std::string::npos);
    EXPECT_EQ(onTerminal({"list", "chars.m65"}, {"TERM=dumb", "NO_COLOR"}).output.find("\x1B"), std::string::npos);
    EXPECT_EQ(onTerminal({"list", "chars.m65"}, {"TERM=xterm", "NO_COLOR=1"}).output.find("\x1B"), std::string::npos);
    EXPECT_EQ(onTerminal({"list", "chars.m65", "--color=never"}, {"TERM=xterm", "NO_COLOR"}).output.find("\x1B"),
              std::string::npos);
    EXPECT_EQ(m65({"list", "chars.m65"}).out.find("\x1B"), std::string::npos);

    // The progress line is drawn and taken away again before the summary.
    const std::string summary =
        "m65: export: 5 sources written, 0 unchanged; 2 images and 5 other files read; 4 skipped; 2 failed\n"
        "m65: export: 5 texts hold inverse video, written plain: --color=always keeps it (-v names them)\n";
    const fixtures::TerminalRun exported = onTerminal({"export", "col", "other/demo.m65", "-C", "out", "-j", "2"});
    EXPECT_EQ(exported.status, 1);
    EXPECT_NE(exported.output.find("\rm65: export: "), std::string::npos) << exported.output;
    EXPECT_NE(exported.output.find(" files, "), std::string::npos) << exported.output;
    // A return to the start of the line and ESC [K, which erases to its end, must come directly
    // before the summary, so nothing of the progress line is left on the screen.
    EXPECT_TRUE(exported.output.ends_with("\r\x1B[K" + summary)) << exported.output;
    // Writes to a new folder, so that the counts match those of the run on the terminal.
    const fixtures::Run plain = m65({"export", "col", "other/demo.m65", "-C", "out2", "-j", "2"});
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    EXPECT_TRUE(plain.err.ends_with(summary));
}

} // namespace
} // namespace m65

namespace m65 {
namespace {

TEST_F(Text, ExportKeepsTheFoldersOfMyDosAndSpartaDos) {
    fixtures::SpartaDosBuilder sparta;
    const unsigned src = sparta.folder(0, "SRC");
    // Deleted in the root of the SpartaDOS disk. The expected tree has no text for it although
    // --deleted is given, so the total stays at 2 sources.
    sparta.file(src, "DEMO", "M65", demo()).deleted(0, "OLD", "M65", demo());
    write("disks/sparta.atr", sparta.build().image);
    DiskImageBuilder mydos;
    const std::uint32_t lib = mydos.folder(0, "LIB");
    // The last argument puts the file into LIB. Its number is 0 again, like that of the folder
    // itself, because numbers count within one directory.
    mydos.file(0, "CHARS", "M65", atasciiSource(), Flags::File, {}, lib);
    write("disks/mydos.atr", mydos.bytes());
    expectRun(m65({"export", "disks", "-C", "out", "--deleted"}), "",
              "m65: export: 2 sources written, 0 unchanged; 2 images and 0 other files read; 0 skipped; 0 failed\n"
              "m65: export: 2 texts hold inverse video, written plain: --color=always keeps it (-v names them)\n", 0);
    write("demo.m65", demo());
    write("chars.m65", atasciiSource());
    EXPECT_EQ(tree("out"), (Tree{{"disks", "<folder>"},
                                 {"disks/mydos", "<folder>"},
                                 {"disks/mydos/LIB", "<folder>"},
                                 {"disks/mydos/LIB/CHARS.M65.txt", withoutCr(m65({"list", "chars.m65"}).out)},
                                 {"disks/sparta", "<folder>"},
                                 {"disks/sparta/SRC", "<folder>"},
                                 {"disks/sparta/SRC/DEMO.M65.txt", withoutCr(m65({"list", "demo.m65"}).out)}}));
}

} // namespace
} // namespace m65

namespace m65 {
namespace {

// m65 tokenize: every text that the listers and m65 write for a source gives
// the source back, byte for byte where the text keeps every byte.
class Tokenize : public Text {
protected:
    // Tokenizes `text` (written as `name`) and gives the file made, or why not.
    Bytes tokenized(const std::string& name, const std::string& text, std::vector<std::string> options = {}) {
        write(name, fixtures::bytesOf(text));
        // --force is needed because every call writes the same made.m65. A failed run is reported
        // with its messages, yet the test goes on, so look at the first failure: the bytes read
        // afterwards may come from an earlier call.
        std::vector<std::string> args = {"tokenize", name, "-o", "made.m65", "--force"};
        args.insert(args.end(), options.begin(), options.end());
        const fixtures::Run run = m65(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return fixtures::bytesOf(fixtures::readFile(dir / "made.m65"));
    }
    // A source that the records of 10, 20, 30 ... hold.
    static Bytes numberedByTens(const Bytes& source) {
        Bytes bytes = source;
        std::uint16_t number = 10;
        // Records begin after the 4 bytes of the header, and the third byte of each is its whole
        // length, its own start included. The record of a lone RTS is 10, 0, 4, 58, so the next
        // one starts 4 bytes on. The source must be well formed: a length of 0 would keep the loop
        // in place.
        for (std::size_t at = 4; at + 2 < bytes.size(); at += bytes[at + 2], number += 10)
            bytes[at] = static_cast<std::uint8_t>(number & 0xFF), bytes[at + 1] = static_cast<std::uint8_t>(number >> 8);
        return bytes;
    }
};

// Every ATASCII byte where MAC/65 keeps any: in whole-line text, strings,
// character constants and comments (labels and symbols are as MAC/65 spells them).
Bytes everyCharacter() {
    TokenizedFileBuilder file;
    file.line(10).text("; \xD4\xC9\xD4\xCC\xC5 \x11\x12\x05");
    file.line(20).label("LAB").statement(".BYTE").op("\"").chars("A\nB\x9B" "C\xC1 \x7F").op("\"");
    file.line(30).statement("LDA").op("#").character(0x7B).comment("; \x1B\x1C\xFD");
    file.line(40).statement("CMP").op("#").character('\n').comment("\xC1\x0D");
    return file.bytes();
}

TEST_F(Tokenize, GivesBackTheSourceFromEveryListing) {
    for (const auto& [name, source] : std::vector<std::pair<std::string, Bytes>>{{"demo", demo()}, {"chars", everyCharacter()}}) {
        SCOPED_TRACE(name);
        const bool newlineInside = std::find(source.begin(), source.end(), 0x0A) != source.end();
        write("SRC.M65", source);
        // The UTF-8 listing with the escapes of inverse video, on standard output and as export writes it.
        EXPECT_EQ(tokenized("coloured.txt", m65({"list", "SRC.M65", "--color=always"}).out), source);
        // Both passes of the loop export to the same path, so the second needs --force to replace
        // the text of the first.
        ASSERT_EQ(m65({"export", "SRC.M65", "-C", "out", "--color=always", "--force"}).status, 0);
        EXPECT_EQ(tokenized("exported.txt", fixtures::readFile(dir / "out/SRC.M65.txt")), source);
        // tarlume's CR LF text keeps a byte 0x0A inside a line.
        ASSERT_EQ(run(fixtures::tarlume(), {"SRC.M65"}).status, 0);
        EXPECT_EQ(tokenized("SRC.M65.txt", fixtures::readFile(dir / "SRC.M65.txt")), source);
        // The raw listings, where no byte 0x0A splits a line.
        if (!newlineInside) {
            EXPECT_EQ(tokenized("raw.txt", run(fixtures::m65list(), {"SRC.M65"}).out), source);
            EXPECT_EQ(tokenized("listraw.txt", m65({"list", "SRC.M65", "--raw"}).out), source);
        }
        // Without line numbers: the same records, numbered 10, 20, 30 ...
        EXPECT_EQ(tokenized("plain.txt", m65({"list", "SRC.M65", "--plain", "--color=always"}).out),
                  numberedByTens(source));
        // The plain UTF-8 listing lists again as it stands.
        const std::string plain = m65({"list", "SRC.M65"}).out;
        // Without colour the inverse video is gone, so the source cannot come back byte for byte.
        // What must hold is weaker: tokenizing this listing and listing the result gives the same
        // listing.
        write("again.m65", tokenized("uncoloured.txt", plain));
        EXPECT_EQ(m65({"list", "again.m65"}).out, plain);
    }
}

TEST_F(Tokenize, ReadsTextAsAPersonTypesIt) {
    // Lines without numbers, in lower case, spaced with blanks, with a label alone on its line and
    // a comment that begins with an asterisk.
    const std::string typed = "; A PROGRAM OF MY OWN\n"
                              "\n"
                              "start  lda #$10   ; load\n"
                              "       sta $d01a\n"
                              "loop\n"
                              "  ldx #<msg\n"
                              "  bne loop\n"
                              "msg .byte \"Hi\",155\n"
                              "  asl a\n"
                              "* the end\n";
    write("typed.txt", fixtures::bytesOf(typed));
    // The blank line is dropped with a note and takes no number: the line after it becomes 20. The
    // output name is the text's with .txt replaced by .M65.
    expectRun(m65({"tokenize", "typed.txt"}), "", "m65: typed.txt: 1 blank line left out\n", 0);
    // Mnemonics, directives and hex digits come out in capitals, while labels, strings and
    // comments keep the case they were typed in.
    expectRun(m65({"list", "typed.M65", "--color=never"}),
              "   10\t; A PROGRAM OF MY OWN\n"
              "   20\tstart\tLDA #$10 \t; load\n"
              "   30\t\tSTA $D01A \n"
              "   40\tloop\n"
              "   50\t\tLDX #<msg\n"
              "   60\t\tBNE loop\n"
              "   70\tmsg\t.BYTE \"Hi\",155 \n"
              "   80\t\tASL A\n"
              "   90\t* the end\n",
              "", 0);
}

// A listing that a user edited: lines retyped in lower case with single
// blanks and numbers without their space, new lines in MAC/65's ENTER form,
// comments with and without ";". Every line end gives the same file, and
// MAC/65's own form too (0x9B line ends, its bytes raw).
TEST_F(Tokenize, ReadsAnEditedListingInEveryLineEnd) {
    const std::vector<std::string> lines = {
        "   10\t; EDITED",
        "   20\tSTART\tLDA #$10 \t; load",
        "25 sta $d40e",
        "   30\t\tSTA $D40A ,X",
        "35 loop ldx #16 count",
        "36  .byte 1, 2 THREE",
        "40  JMP START HERE",
        "   50\t\t.OPT NOLIST",
        "55  .opt no list",
    };
    const std::string listing =
        "   10\t; EDITED\n"
        "   20\tSTART\tLDA #$10 \t; load\n"
        "   25\t\tSTA $D40E \n"
        "   30\t\tSTA $D40A ,X\n"
        "   35\tloop\tLDX #16 \tcount\n"
        "   36\t\t.BYTE 1 ,2 \tTHREE\n"
        "   40\t\tJMP START\tHERE\n"
        "   50\t\t.OPT NOLIST\n"
        "   55\t\t.OPT NOLIST\n";
    for (const std::string end : {"\n", "\r\n", "\x9B"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        std::string text;
        for (const std::string& line : lines)
            text += line + end;
        write("edited.txt", fixtures::bytesOf(text));
        // The result of the previous pass is still there, and --force has each pass write its own.
        expectRun(m65({"tokenize", "edited.txt", "--force"}), "", "", 0);
        expectRun(m65({"list", "edited.M65", "--color=never"}), listing, "", 0);
    }
    // A line without a number among numbered ones.
    write("gap.txt", fixtures::bytesOf("10  RTS\n\tRTS\n"));
    expectRun(m65({"tokenize", "gap.txt"}), "",
              "m65: gap.txt: line 2: the line has no number, where the lines around it have one (--renumber "
              "numbers every line anew)\n",
              1);
    expectRun(m65({"tokenize", "gap.txt", "--renumber"}), "", "", 0);
    write("label.txt", fixtures::bytesOf("10 LOOP: DEX\n"));
    // Columns count from 1: in "10 LOOP: DEX" the label starts at column 4 and the colon stands at
    // 8.
    expectRun(m65({"tokenize", "label.txt"}), "",
              "m65: label.txt: line 1: column 8: MAC/65 labels end at a blank: the ':' is not part of a label\n", 1);
}

TEST_F(Tokenize, NamesWhereItWritesAndKeepsWhatIsThere) {
    write("DEMO.M65.txt", fixtures::bytesOf("\tRTS\n"));
    write("notes", fixtures::bytesOf("\tRTS\n"));
    expectRun(m65({"tokenize", "DEMO.M65.txt", "notes"}), "", "", 0);
    // The whole file for one RTS: the mark 0xFE 0xFE, the count 4 of record bytes, then line
    // number 10, record length 4 and the token 58. Each two-byte number has its low byte first.
    const std::string rts = textOf(Bytes{0xFE, 0xFE, 0x04, 0x00, 10, 0, 4, 58});
    EXPECT_EQ(fixtures::readFile(dir / "DEMO.M65"), rts);
    EXPECT_EQ(fixtures::readFile(dir / "notes.M65"), rts);
    // Again: the same bytes are there already.
    expectRun(m65({"tokenize", "notes"}), "", "", 0);
    write("notes", fixtures::bytesOf("\tRTI\n"));
    expectRun(m65({"tokenize", "notes"}), "", "m65: notes.M65: exists already (--force replaces it)\n", 1);
    EXPECT_EQ(fixtures::readFile(dir / "notes.M65"), rts);
    expectRun(m65({"tokenize", "notes", "--force"}), "", "", 0);
    EXPECT_NE(fixtures::readFile(dir / "notes.M65"), rts);
    // The folder made/here does not exist yet; tokenize makes both levels. Nothing is in the way
    // there, so --force is not needed.
    expectRun(m65({"tokenize", "notes", "-C", "made/here"}), "", "", 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "made/here/notes.M65"));
    // The names of assemblers' texts and of texts of other files.
    for (const auto& [text, made] : std::vector<std::pair<std::string, std::string>>{
             {"A.asm", "A.M65"}, {"C.src", "C.M65"}, {"D.s", "D.M65"}, {"E.txt", "E.M65"},
             {"F.m65.TXT", "F.m65"}, {"G.DOC.txt", "G.DOC"}, {"H.doc", "H.doc.M65"}}) {
        SCOPED_TRACE(text);
        write("names/" + text, fixtures::bytesOf("\tRTS\n"));
        expectRun(m65({"tokenize", "names/" + text}), "", "", 0);
        EXPECT_EQ(fixtures::readFile(dir / ("names/" + made)), rts);
    }
}

TEST_F(Tokenize, ReportsEveryProblemAndWritesNothing) {
    std::string text = "10 START LDA #1\n20  LDA #\n5  RTS\n40  LDA $12345\n";
    for (int n = 0; n < 20; ++n)
        text += std::to_string(100 + n) + "  LDA {X\n";
    write("bad.txt", fixtures::bytesOf(text));
    std::string err = "m65: bad.txt: line 2: column 10: the operand cannot end after '#'\n"
                      "m65: bad.txt: line 3: line number 5 does not follow 10\n"
                      "m65: bad.txt: line 4: column 9: the number is larger than 65535\n";
    for (int n = 0; n < 17; ++n)
        err += "m65: bad.txt: line " + std::to_string(5 + n) + ": column 10: '{' cannot stand here\n";
    err += "m65: bad.txt: and 3 more\n";
    expectRun(m65({"tokenize", "bad.txt", "--strict"}), "", err, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.txt.M65"));
}

TEST_F(Tokenize, MovedLinesAreNotesAndStrictRefusesThem) {
    write("moved.txt", fixtures::bytesOf("10 A\n1360 B\n1335 C\n10 D\n"));
    // With --strict each number is compared with that of the line before it: 1335 after 1360, then
    // 10 after 1335. Both are errors, and no file is made.
    expectRun(m65({"tokenize", "moved.txt", "--strict"}), "",
              "m65: moved.txt: line 3: line number 1335 does not follow 1360\n"
              "m65: moved.txt: line 4: line number 10 does not follow 1335\n",
              1);
    EXPECT_FALSE(std::filesystem::exists(dir / "moved.M65"));
    expectRun(m65({"tokenize", "moved.txt"}), "",
              "m65: moved.txt: line 3: line number 1335 put between 10 and 1360, where its number belongs\n"
              "m65: moved.txt: line 4: line number 10 again: this line replaces line 1\n",
              0);
    expectRun(m65({"list", "moved.M65"}), "   10\tD\n 1335\tC\n 1360\tB\n", "", 0);
    // The same two notes would come again; -q drops them, and the status stays 0.
    expectRun(m65({"tokenize", "moved.txt", "-q", "--force"}), "", "", 0);
}

TEST_F(Tokenize, UsageErrors) {
    // None of the files named here exists. The complaint must be about the command line, with
    // status 2, and not about a missing file.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"tokenize"}, "expects a TEXT"},
             {{"tokenize", "a", "b", "-o", "x"}, "-o names the file of one TEXT only"},
             {{"tokenize", "a", "-o", "x", "-C", "d"}, "-o and -C exclude each other"},
             {{"tokenize", "a", "--utf8", "--raw"}, "--utf8 and --raw exclude each other"},
         }) {
        expectRun(m65(args), "", "m65: tokenize: " + message + "\nTry 'm65 tokenize --help' for more information.\n", 2);
    }
}

} // namespace
} // namespace m65

namespace m65 {
namespace {

// What export asks for decides its status: a damaged data file or program
// is unreadable and not exported, a damaged source fails; an image with
// nothing to export is skipped, said with -v.
TEST_F(Text, ExportFailsOnlyForWhatItWouldWrite) {
    DiskImageBuilder damaged;
    // Sector 41 is marked as belonging to file 9, so the chain of file 0 breaks at its second
    // sector. SCORES is damaged the same way below, at its first sector.
    damaged.file(0, "GAME", "COM", Bytes(300, 0xEA), Flags::File, {40, 41, 42}).link(41, 9, 42, 125);
    damaged.file(1, "SCORES", "", Bytes(300, 1), Flags::File, {50, 51, 52}).link(50, 9, 51, 125);
    damaged.file(2, "GOOD", "M65", demo());
    write("col/data.atr", damaged.bytes());
    DiskImageBuilder programs;
    // An intact disk that holds one program and no source or text: the image counts as skipped,
    // which is said by name under -v alone.
    programs.file(0, "GAME", "COM", Bytes{0xFF, 0xFF, 0x00, 0x20, 0x00, 0x20, 0x60});
    write("col/programs.atr", programs.bytes());
    // Neither damaged file would have been exported anyway, so they are counted as unreadable,
    // apart from the failures, and the status is 0. Without -v they are not named.
    expectRun(m65({"export", "col", "-C", "out"}), "",
              "m65: export: 1 source written, 0 unchanged; 2 images and 0 other files read; 1 skipped; 2 unreadable, "
              "not exported; 0 failed\n"
              "m65: export: 1 text holds inverse video, written plain: --color=always keeps it (-v names them)\n",
              0);
    // The details must come from the record, since both images are unchanged and are not opened
    // again: which files are damaged, at which sector, and why the second image was skipped.
    expectRun(m65({"export", "col", "-C", "out", "-v"}),
              "col/data.atr: GOOD.M65 -> out/col/data/GOOD.M65.txt (unchanged)\n",
              "m65: col/data.atr: GAME.COM: sector 41 belongs to file 9, not to file 0\n"
              "m65: col/data.atr: SCORES: sector 50 belongs to file 9, not to file 1\n"
              "m65: col/data.atr: GOOD.M65: inverse video written plain\n"
              "m65: col/programs.atr: skipped: nothing to export on it\n"
              "m65: export: 0 sources written, 1 unchanged; 0 images and 0 other files read; 2 files unchanged since "
              "the last run, not read again; 1 skipped; 2 unreadable, not exported; 0 failed\n"
              "m65: export: 1 text holds inverse video, written plain: --color=always keeps it\n",
              0);
    DiskImageBuilder source;
    // Here the damage hits a source. Its third sector, 42, is marked as file 7, which leaves the
    // two before it readable: 2 times 125 is the 250 bytes in the message.
    source.file(0, "BROKEN", "M65", demo(), Flags::File, {40, 41, 42, 43}).link(42, 7, 43, 125);
    source.file(1, "GAME", "COM", Bytes{0xFF, 0xFF, 0x00, 0x20, 0x00, 0x20, 0x60});
    write("col/source.atr", source.bytes());
    // A source that cannot be read whole is a failure with status 1, and the message offers
    // --partial. The intact program on the same disk adds nothing to the counts.
    expectRun(m65({"export", "col/source.atr", "-C", "out"}), "",
              "m65: col/source.atr: BROKEN.M65: sector 42 belongs to file 7, not to file 0 (--partial writes the text of its "
              "250 readable bytes as BROKEN.M65.partial.txt)\n"
              "m65: export: 0 sources written, 0 unchanged; 1 image and 0 other files read; 0 skipped; 1 failed\n",
              1);
}

} // namespace
} // namespace m65

namespace m65 {
namespace {

// -q: errors only on standard error, in every command.
TEST_F(Export, QuietSaysErrorsOnly) {
    // The two failures and the status 1 stay. Gone are the skipped badlen.m65, the note on inverse
    // video and the summary.
    expectRun(m65({"export", "col", "-C", "out", "-q"}), "",
              "m65: col/a.atr: BROKEN.M65: sector 602 comes twice in the chain\n"
              "m65: col/a.atr: STOP.M65: line 20: unknown token 0x70 (written up to there)\n",
              1);
    // Both the warning about the wrong length and the note on inverse video are dropped, while the
    // listing on standard output is complete.
    expectRun(m65({"list", "col/sub/badlen.m65", "--ignore-length", "--quiet"}), listed(demo()), "", 0);
    expectRun(m65({"extract", "col/a.atr", "--deleted", "-q", "-C", "x", "DEMO.M65"}), "", "", 0);
    write("d.txt", fixtures::bytesOf("10 RTS\r\n\r\n20 RTS\r\n")); // a blank line is left out, and said
    // Shows that this text does cause a message when -q is absent; without that the silent run
    // after it would prove little. The two runs write to different files, so neither meets the
    // result of the other.
    EXPECT_NE(m65({"tokenize", "d.txt", "-o", "d1.m65"}).err, "");
    expectRun(m65({"tokenize", "d.txt", "-q", "-o", "d2.m65"}), "", "", 0);
}

} // namespace
} // namespace m65
