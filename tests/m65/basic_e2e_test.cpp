// m65 on saved Atari BASIC programs: listed as LIST lists them, named by
// dir and info, exported beside the sources; and what a file is, by one rule.

#include "basic_program_builder.hpp"
#include "disk_image_builder.hpp"
#include "programs_under_test.hpp"
#include "run_program.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace m65 {
namespace {

using namespace std::literals;
using fixtures::BasicProgramBuilder;
using fixtures::basicNumber;
using fixtures::basicString;
using fixtures::Bytes;
using fixtures::DiskImageBuilder;
using fixtures::ScratchDirectory;
namespace Op = fixtures::BasicOp;
namespace St = fixtures::BasicStatement;
using Tree = std::map<std::string, std::string>;

// Decided at run time by which build is under test. The two tests that branch on it are the output
// comparison, through console(), and the emulator test, which is skipped.
bool windows() { return fixtures::testingWindowsPrograms(); }
// Expected console output is written with bare \n throughout and gets CR LF here for a Windows
// build. Apply it only to what a program prints: files read back from the scratch folder are
// compared as they are.
std::string console(const std::string& lines) { return windows() ? fixtures::withCrLf(lines) : lines; }

Bytes game() { return fixtures::basicGame(); }
const std::string GameListed = fixtures::BasicGameListed;

// A program that LIST would list for ever: line 20's length is 0.
Bytes looping() {
    BasicProgramBuilder basic;
    basic.line(10).statement(St::Print, {basicString("A"), Op::EndOfLine});
    basic.line(20).statement(St::End, {Op::EndOfLine});
    Bytes bytes = basic.bytes();
    bytes[14 + 1 + 9 + 2] = 0; // no variables: the name table's one 0, no values; line 10 is 9 bytes
    return bytes;
}

// A program with one number and one string variable whose two names are both overwritten with
// 0x9B. The name table then no longer holds the $ of S$, yet the tests expect V1$, so the type has
// to be told from something other than the name.
Bytes scrambled() {
    BasicProgramBuilder basic;
    const std::uint8_t a = basic.variable("A"), s = basic.variable("S$");
    basic.line(10).statement(St::Print, {a, Op::Semicolon, s, Op::EndOfLine});
    basic.nameTable({0x9B, 0x9B});
    return basic.bytes();
}

// GoogleTest builds a new fixture object for each test, so each starts with its own scratch folder
// and no file carries over from one test to the next.
class Basic : public testing::Test {
protected:
    // Creates the parent folders first, so a test may name "col/d.atr" or "h1/P.LST" directly. It
    // takes bytes, not text, because most of the inputs are binary files.
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fixtures::writeFile(path, fixtures::textOf(bytes));
        return path;
    }
    // Runs in the scratch folder, so tests pass bare names and the messages they expect hold those
    // same bare names.
    fixtures::Run m65(const std::vector<std::string>& args) {
        fixtures::RunOptions options;
        options.workingDirectory = dir.path();
        return fixtures::runProgram(fixtures::m65(), args, options);
    }
    // Takes the arguments instead of a finished run, so that a failure is traced to its command
    // line. The checks are EXPECT, so a wrong output still lets the error text and status be
    // compared too.
    void expectRun(const std::vector<std::string>& args, const std::string& out, const std::string& err, int status) {
        SCOPED_TRACE(testing::PrintToString(args));
        const fixtures::Run run = m65(args);
        EXPECT_EQ(run.out, console(out));
        EXPECT_EQ(run.err, console(err));
        EXPECT_EQ(run.status, status);
    }

    ScratchDirectory dir;
};

// The same program goes through each output mode. Losing inverse video is only a note on stderr:
// the status stays 0.
TEST_F(Basic, ListsAProgramAsListListsIt) {
    write("GAME.BAS", game());
    expectRun({"list", "GAME.BAS"}, GameListed, "m65: GAME.BAS: inverse video written plain: --color=always keeps it\n", 0);
    // --plain keeps the numbers: they are the program's.
    expectRun({"list", "GAME.BAS", "--plain"}, GameListed, "m65: GAME.BAS: inverse video written plain: --color=always keeps it\n", 0);
    // Raw output is the program's own bytes: inverse T is 0x54 + 0x80 = 0xD4. The heart is byte 0,
    // so the expected text needs the s suffix; as a plain C string it would end there.
    expectRun({"list", "GAME.BAS", "--raw"},
              "10 REM  \xD4\xCF\xD0 \x11\x12\x05\n20 DIM N$(8):SCORE=0.5\n30 PRINT \"\x00\xC8I\x7B\";SCORE\n40 END \n"s,
              "", 0);
    // With colour kept, inverse video becomes the terminal's reverse-video sequences (7 on, 27
    // off). Nothing is lost, so no note is expected.
    expectRun({"list", "GAME.BAS", "--color=always"},
              "10 REM  \x1B[7mTOP\x1B[27m ┏━┓\n20 DIM N$(8):SCORE=0.5\n30 PRINT \"♥\x1B[7mH\x1B[27mI♠\";SCORE\n"
              "40 END \n",
              "", 0);
    // On an image the name is matched in any letter case, and the message gives the image and then
    // the name as the directory spells it.
    DiskImageBuilder disk;
    disk.file(0, "GAME", "BAS", game());
    write("d.atr", disk.bytes());
    expectRun({"list", "d.atr", "game.bas"}, GameListed, "m65: d.atr: GAME.BAS: inverse video written plain: --color=always keeps it\n", 0);
}

TEST_F(Basic, ProtectedAndOtherProgramsAreSaidSo) {
    // What precedes the damage is still listed, but the status is 1 because the listing is
    // incomplete.
    write("LOOP.BAS", looping());
    expectRun({"list", "LOOP.BAS"}, "10 PRINT \"A\"\n",
              "m65: LOOP.BAS: line 20: its length is 0, where Atari BASIC's LIST would loop for ever (a protection)\n",
              1);
    // Scrambled names leave a program that can be listed in full, so this is a note with status 0,
    // unlike the zero length above.
    write("HIDDEN.BAS", scrambled());
    expectRun({"list", "HIDDEN.BAS"}, "10 PRINT V0;V1$\n",
              "m65: HIDDEN.BAS: the variable names are scrambled: listed as V0 to V1\n", 0);
    Bytes turbo = scrambled();
    // Index 38: 14 header bytes, 3 for the name table (two 0x9B and its end), 16 for two variable
    // values of 8 bytes, then 5 for the line's number, line length, statement length and statement
    // token.
    turbo[14 + 3 + 16 + 5] = 0x5A; // PRINT's first operand, as Turbo-BASIC XL's tokens run on
    write("TURBO.BAS", turbo);
    // One token of another BASIC: not listed from there, its line not begun.
    expectRun({"list", "TURBO.BAS", "--raw"}, "",
              "m65: TURBO.BAS: the variable names are scrambled: listed as V0 to V1\n"
              "m65: TURBO.BAS: line 10 uses operator token 0x5A, which Atari BASIC lacks: a program of another BASIC\n",
              1);
    // info describes the same file that list fails on, so the problem is part of its answer on
    // stdout and the status is 0.
    expectRun({"info", "TURBO.BAS"},
              "TURBO.BAS: a program of another BASIC, 1 line, 10 to 10, 2 variables, 53 bytes\n"
              "  variables: V0 V1$\n"
              "  the variable names are scrambled: listed as V0 to V1\n"
              "  line 10 uses operator token 0x5A, which Atari BASIC lacks: a program of another BASIC\n",
              "", 0);
    expectRun({"info", "LOOP.BAS"},
              "LOOP.BAS: Atari BASIC program, 1 line, 10 to 10, 0 variables, 41 bytes\n"
              "  line 20: its length is 0, where Atari BASIC's LIST would loop for ever (a protection)\n",
              "", 0);
}

TEST_F(Basic, DirAndInfoNameThem) {
    DiskImageBuilder disk;
    disk.file(0, "GAME", "BAS", game()).file(1, "HIDDEN", "BAS", scrambled());
    write("d.atr", disk.bytes());
    // Only the rows of interest are searched for, spacing included, so the columns are checked
    // without fixing the rest of the listing.
    const std::string listing = m65({"dir", "d.atr"}).out;
    EXPECT_NE(listing.find("GAME.BAS          1      111  Atari BASIC program, 4 lines"), std::string::npos) << listing;
    EXPECT_NE(listing.find("HIDDEN.BAS        1       53  Atari BASIC program, 1 line"), std::string::npos) << listing;
    const std::string json = m65({"dir", "d.atr", "--json"}).out;
    EXPECT_NE(json.find("\"name\": \"GAME.BAS\", \"flags\": 66, \"state\": \"in use\", \"sectors\": 1, \"bytes\": 111, "
                        "\"kind\": \"basic\", \"lines\": 4"),
              std::string::npos)
        << json;
    expectRun({"info", "d.atr", "GAME.BAS"},
              "GAME.BAS: Atari BASIC program, 4 lines, 10 to 40, 2 variables, 111 bytes\n"
              "  variables: SCORE N$\n",
              "", 0);
    // Scrambled names are a flag of their own in the JSON; "problem" stays null because the
    // program can be listed to its end.
    expectRun({"info", "d.atr", "HIDDEN.BAS", "--json"},
              "{\"file\": \"HIDDEN.BAS\", \"kind\": \"basic\", \"bytes\": 53, \"lines\": 1, \"first_line\": 10, "
              "\"last_line\": 10, \"variables\": [\"V0\", \"V1$\"], \"scrambled\": true, \"loaded_after_program\": 0, "
              "\"after_load\": 0, \"problem\": null}\n",
              "", 0);
}

// A Turbo-BASIC XL program: named so, listed as its LIST lists it.
TEST_F(Basic, TurboBasicXlProgramsAreNamedAndListed) {
    BasicProgramBuilder basic;
    const std::uint8_t a = basic.variable("A");
    basic.line(10).statement(0x45, {Op::EndOfLine});
    // The constant's token is 0x0D, which makes it list in hexadecimal. Its six bytes are a
    // decimal floating-point number: exponent 0x41 scales the first digit pair by 100, so 02 55 is
    // 2 * 100 + 55 = 255, listed as $FF.
    basic.line(20).statement(St::ImpliedLet, {a, Op::AssignNumber, Bytes{0x0D, 0x41, 0x02, 0x55, 0, 0, 0}, Op::EndOfLine});
    basic.line(30).statement(0x46, {Op::EndOfLine});
    DiskImageBuilder disk;
    disk.file(0, "TURBO", "BAS", basic.bytes());
    write("d.atr", disk.bytes());
    expectRun({"list", "d.atr", "TURBO.BAS"}, "10 DO \n20   A=$FF\n30 LOOP \n", "", 0);
    const std::string listing = m65({"dir", "d.atr"}).out;
    EXPECT_NE(listing.find("TURBO.BAS         1       62  Turbo-BASIC XL program, 3 lines"), std::string::npos) << listing;
    EXPECT_NE(m65({"dir", "d.atr", "--json"}).out.find("\"kind\": \"turbo-basic\", \"lines\": 3"), std::string::npos);
    expectRun({"info", "d.atr", "TURBO.BAS"},
              "TURBO.BAS: Turbo-BASIC XL program, 3 lines, 10 to 30, 1 variable, 62 bytes\n  variables: A\n", "", 0);
}

// A BASIC program's text made its SAVE file: by its name, by its lines or
// by --basic; what LIST lists of it is the text again.
TEST_F(Basic, TokenizeMakesTheSaveFileOfAListing) {
    // The text must be spelled as LIST spells it, down to the blank after END, since the listing
    // is compared with it exactly.
    const std::string text = "10 REM ╱DEMO╲\n20 DIM N$(8):SCORE=0.5\n30 IF N$<>\"\" THEN PRINT \"♥\";SCORE\n40 END \n";
    write("GAME.LST", fixtures::bytesOf(text));
    expectRun({"tokenize", "GAME.LST"}, "", "", 0);
    expectRun({"list", "GAME.BAS"}, text, "", 0);
    // The immediate line is SAVE "D:GAME.BAS", as SAVE leaves it.
    EXPECT_NE(fixtures::readFile(dir / "GAME.BAS").find("\x19\x0F\x0A" "D:GAME.BAS\x16"), std::string::npos);
    // Typed text, by its lines; lines out of order said as notes.
    write("typed.txt", fixtures::bytesOf("20 G.10\r\n10 ?\"HI\"\r\n"));
    expectRun({"tokenize", "typed.txt"}, "", "m65: typed.txt: line 2: line number 10 put where its number belongs\n", 0);
    // G. is listed as GOTO, but ? stays ?, being a keyword of its own and not a short form that is
    // expanded to PRINT.
    expectRun({"list", "typed.BAS"}, "10 ? \"HI\"\n20 GOTO 10\n", "", 0);
    // Refusals: a line Atari BASIC's syntax refuses, a text of either kind.
    write("BAD.LST", fixtures::bytesOf("10 PRINT 1\n20 print 2\n"));
    // Column 4 is the p of "20 print 2", counted from 1 with the line number included. The valid
    // first line does not lead to a partial file, as the next check shows.
    expectRun({"tokenize", "BAD.LST"}, "", "m65: BAD.LST: line 2: column 4: a lowercase letter, where Atari BASIC takes capitals only\n", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "BAD.BAS"));
    // Keywords typed in lowercase say BASIC all the same, and are refused.
    write("low.txt", fixtures::bytesOf("10 print \"hi\"\n"));
    expectRun({"tokenize", "low.txt"}, "", "m65: low.txt: line 1: column 4: a lowercase letter, where Atari BASIC takes capitals only\n", 1);
    write("either.txt", fixtures::bytesOf("10 PRINT 1\n20  RTS\n"));
    expectRun({"tokenize", "either.txt"}, "",
              "m65: either.txt: its lines could be a BASIC program's or a MAC/65 source's: --basic or --mac65 says which\n", 1);
    // Told that it is BASIC, m65 takes RTS for a variable about to be assigned. "20  RTS" has 7
    // characters, so column 8 is just past its end, where the '=' is missed.
    expectRun({"tokenize", "either.txt", "--basic"}, "", "m65: either.txt: line 2: column 8: '=' expected before the line's end\n", 1);
    expectRun({"tokenize", "either.txt", "--basic", "--mac65"}, "",
              "m65: tokenize: --basic and --mac65 exclude each other\nTry 'm65 tokenize --help' for more information.\n", 2);
    // Onto a disk, named as the SAVE line names it.
    expectRun({"new", "d.atr"}, "", "", 0);
    // put is given the .LST name, yet the file is listed from the disk as GAME.BAS, the name in
    // its SAVE line.
    expectRun({"put", "d.atr", "GAME.LST", "--tokenize"}, "", "", 0);
    expectRun({"list", "d.atr", "GAME.BAS"}, text, "", 0);
}

// What tokenize makes, LOADed and LISTed by the emulator's BASIC where the
// emulator is found: the program's text again (its replacement BASIC prints
// a number in E notation with a ".0" that Atari BASIC's LIST leaves out, so
// the program holds none).
TEST_F(Basic, TokenizedProgramsLoadAndListInTheEmulator) {
    // M65_A8RUN takes precedence over the path relative to the examples folder. The skips below
    // come before any file is made.
    const std::string emulator =
        fixtures::fromEnvironment("M65_A8RUN", (std::string(M65_EXAMPLES) + "/../../shared/tools/a8run").c_str());
    if (windows()) GTEST_SKIP() << "the emulator runs the native build's files; the Windows suite leaves it out";
    if (!fixtures::fromEnvironment("M65_RUNNER", "").empty())
        GTEST_SKIP() << "under " << fixtures::fromEnvironment("M65_RUNNER", "") << " the emulator is left to the plain suite";
    if (!std::filesystem::exists(emulator)) GTEST_SKIP() << "no emulator at " << emulator << " (M65_A8RUN names another)";
    const std::string text = "10 REM DEMO\n20 DIM N$(8),M(2,3):SCORE=0.5\n"
                             "30 FOR I=1 TO 10 STEP 2:PRINT \"HI\";I,SCORE:NEXT I\n"
                             "40 IF N$<>\"\" AND SCORE>=0.01 OR N$=\"X\" THEN POKE 752,1:GOSUB 100\n"
                             "50 ON INT(RND(0)*2)+1 GOTO 60,70\n"
                             "60 A=USR(ADR(N$),2):N$(2,3)=CHR$(65):M(1,2)=-A:DATA 1,2,X\n"
                             "70 OPEN #1,4,0,\"D:X\":GET #1,A:CLOSE #1:SOUND 0,121,10,8\n"
                             "100 RETURN \n";
    // The program goes into h1, the folder handed to the emulator with -H, so that BASIC reaches
    // it as H1:P.BAS and leaves its listing there as H1:L.LST.
    write("h1/P.LST", fixtures::bytesOf(text));
    expectRun({"tokenize", "h1/P.LST"}, "", "", 0);
    write("in.txt", fixtures::bytesOf("LOAD \"H1:P.BAS\"\nLIST \"H1:L.LST\"\n"));
    fixtures::RunOptions options;
    options.workingDirectory = dir.path();
    const fixtures::Run run =
        fixtures::runProgram("/bin/bash", {emulator, "--basic", "-t", "30", "-i", "in.txt", "-H", "h1"}, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // BASIC ends the lines of its listing with the Atari line end 0x9B, which has to become \n
    // before the text can be compared.
    std::string listed = fixtures::readFile(dir / "h1/L.LST");
    std::replace(listed.begin(), listed.end(), '\x9B', '\n');
    EXPECT_EQ(listed, text);
}

// One image and one loose file cover both origins: a program that exports whole, one that breaks
// off, and a MAC/65 source between them.
TEST_F(Basic, ExportWritesThemBesideTheSources) {
    fixtures::TokenizedFileBuilder source;
    source.line(10).statement("RTS");
    DiskImageBuilder disk;
    disk.file(0, "GAME", "BAS", game()).file(1, "LOOP", "BAS", looping()).file(2, "S", "M65", source.bytes());
    write("col/d.atr", disk.bytes());
    write("col/loose.bas", game());
    const fixtures::Run run = m65({"export", "col", "-C", "out"});
    EXPECT_EQ(run.err,
              console("m65: col/d.atr: LOOP.BAS: line 20: its length is 0, where Atari BASIC's LIST would loop for "
                      "ever (a protection) (written up to there)\n"
                      "m65: export: 1 source written, 2 BASIC programs written, 0 unchanged; 1 image and 1 other file "
                      "read; 0 skipped; 1 failed\n"
                      "m65: export: 2 texts hold inverse video, written plain: --color=always keeps it (-v names them)\n"));
    EXPECT_EQ(run.status, 1);
    // LOOP.BAS counts as failed, yet its text up to the bad line is kept. The image becomes a
    // folder without its extension, while each file keeps its full name, in its own letter case,
    // before .txt.
    EXPECT_EQ(fixtures::exportedTreeOf(dir / "out"), (Tree{{"col", "<folder>"},
                                                    {"col/d", "<folder>"},
                                                    {"col/d/GAME.BAS.txt", GameListed},
                                                    {"col/d/LOOP.BAS.txt", "10 PRINT \"A\"\n"},
                                                    {"col/d/S.M65.txt", "   10\t\tRTS \n"},
                                                    {"col/loose.bas.txt", GameListed}}));
    // A folder of its own keeps the first export's texts out of this run's counts. With BASIC
    // programs left out, LOOP.BAS is not reported as failed and the status is 0.
    const fixtures::Run only = m65({"export", "col", "-C", "only", "--sources-only"});
    EXPECT_EQ(only.err, console("m65: export: 1 source written, 0 unchanged; 1 image and 1 other file read; 1 "
                                "skipped; 0 failed\n"));
    EXPECT_EQ(only.status, 0);
}

// What a file is, by one rule: dir's kind of each file on one disk.
TEST_F(Basic, WhatAFileIs) {
    Bytes picture = game(); // a header that passes, and STARP far past the file's end
    // Header words are stored low byte first: STARP becomes $F000 here and the word before it
    // $E000, so the two still rise in order and only the distance is impossible for a file of 111
    // bytes.
    picture[12] = 0x00, picture[13] = 0xF0;
    picture[10] = 0x00, picture[11] = 0xE0;
    Bytes batch; // a text with cursor-control codes (75 % printable, short lines): REM lines of a batch file
    for (int i = 0; i < 6; ++i)
        for (const std::uint8_t c : Bytes{'R', 'E', 'M', ' ', 0x1C, 0x7D, 'X', 0x9B})
            batch.push_back(c);
    Bytes binary(600); // 70 % printable, but one line of 300
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = i % 10 < 7 ? 'A' : 0x03;
    // The first line end is at index 300, after 300 bytes without one. The last byte is a line end
    // too, so the file cannot be rejected for an unfinished last line.
    binary[300] = 0x9B, binary[599] = 0x9B;
    // Apart from its first two bytes this is plain text of two short lines, so it is the FA FF at
    // the start that has to make it data.
    const Bytes spartaX = {0xFA, 0xFF, 'L', 'O', 'A', 'D', 0x9B, 'R', 'U', 'N', 0x9B};
    Bytes prose(200, 'A'); // 95 % printable, lines of any length
    for (std::size_t i = 0; i < 10; ++i)
        prose[i * 20] = 0x05;
    // The only line end, after 199 bytes. Unlike BINARY, this file has few enough control codes
    // (10 of 200) for its long line not to count against it.
    prose.back() = 0x9B;
    Bytes cave(420); // 70 % printable, one line end near its start, and 409 bytes after it
    for (std::size_t i = 0; i < cave.size(); ++i)
        cave[i] = i % 10 < 7 ? 'A' : 0x03;
    // Index 10 leaves 420 - 11 = 409 bytes after the line end. The share of printable bytes is
    // about that of BINARY.
    cave[10] = 0x9B;
    DiskImageBuilder disk;
    disk.file(0, "GAME", "BAS", game()).file(1, "PICTURE", "", picture).file(2, "BATCH", "", batch);
    disk.file(3, "BINARY", "", binary).file(4, "SPARTA", "", spartaX).file(5, "PROSE", "", prose);
    disk.file(6, "CAVE", "", cave);
    write("d.atr", disk.bytes());
    const std::string listing = m65({"dir", "d.atr"}).out;
    // Each row also checks the sector count: at 125 data bytes a sector, 420 bytes take 4 sectors
    // and 600 take 5.
    for (const char* row : {"GAME.BAS          1      111  Atari BASIC program, 4 lines",
                            "PICTURE           1      111  data", "BATCH             1       48  Atari text, 6 lines",
                            "BINARY            5      600  data", "SPARTA            1       11  data",
                            "PROSE             2      200  Atari text, 1 line", "CAVE              4      420  data"})
        EXPECT_NE(listing.find(row), std::string::npos) << row << "\n" << listing;
}

} // namespace
} // namespace m65
