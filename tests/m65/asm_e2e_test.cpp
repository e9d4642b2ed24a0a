// m65 asm, run as built: sources from files, text and disk images, their
// includes by drive, the executable it writes, its listing, --compare and
// its errors.

#include "programs_under_test.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace m65 {
namespace {

using fixtures::RunOptions;
using fixtures::ScratchDirectory;

bool windows() { return fixtures::testingWindowsPrograms(); }
std::string console(const std::string& lines) { return windows() ? fixtures::withCrLf(lines) : lines; }

class Asm : public testing::Test {
protected:
    fixtures::Run m65(const std::vector<std::string>& args) {
        RunOptions options;
        options.workingDirectory = dir.path();
        return fixtures::runProgram(fixtures::m65(), args, options);
    }
    void write(const std::string& name, const std::string& text) { fixtures::writeFile(dir / name, text); }
    std::string read(const std::string& name) { return fixtures::readFile(dir / name); }
    void expectRun(const fixtures::Run& run, const std::string& out, const std::string& err, int status) {
        EXPECT_EQ(run.out, console(out));
        EXPECT_EQ(run.err, console(err));
        EXPECT_EQ(run.status, status);
    }
    // A text made a tokenized source, as a user would.
    void source(const std::string& name, const std::string& text) {
        write("text.txt", text);
        expectRun(m65({"tokenize", "text.txt", "-o", name, "--force"}), "", "", 0);
    }
    ScratchDirectory dir;
};

const std::string Game = "; A GAME\n"
                         " *= $2000\n"
                         "START LDA #<MSG\n"
                         " LDX #>MSG\n"
                         " JSR SHOW\n"
                         " .INCLUDE #D:LIB.M65\n"
                         " .INCLUDE #D2:DATA.M65\n"
                         " *= $02E0\n"
                         " .WORD START\n";
const std::string Lib = "SHOW STA $CB\n STX $CC\n RTS\n";
const std::string Data = "MSG .BYTE \"HI\",$9B\n";
// FF FF; $2000-$200B: the code and LIB's; a new segment after LIB; $200C-$200E: DATA's; RUN.
const std::string GameExecutable = std::string("\xFF\xFF\x00\x20\x0B\x20"
                                               "\xA9\x0C\xA2\x20\x20\x07\x20"
                                               "\x85\xCB\x86\xCC\x60"
                                               "\x0C\x20\x0E\x20" "HI\x9B"
                                               "\xE0\x02\xE1\x02\x00\x20", 31);

TEST_F(Asm, AssemblesASourceAndItsIncludesFromFolders) {
    source("GAME.M65", Game);
    source("lib.m65", Lib); // any letter case, as DOS finds it
    std::filesystem::create_directories(dir / "disk2");
    source("disk2/DATA.M65", Data);
    expectRun(m65({"asm", "GAME.M65", "--drive", "2=disk2"}), "", "", 0);
    EXPECT_EQ(read("GAME.COM"), GameExecutable);
    // Again: the same bytes are there; other bytes only with --force.
    expectRun(m65({"asm", "GAME.M65", "--drive", "2=disk2"}), "", "", 0);
    write("GAME.COM", "old");
    expectRun(m65({"asm", "GAME.M65", "--drive", "2=disk2"}), "", "m65: GAME.COM: exists already (--force replaces it)\n", 1);
    expectRun(m65({"asm", "GAME.M65", "--drive", "2=disk2", "--force", "-o", "out.xex"}), "", "", 0);
    EXPECT_EQ(read("out.xex"), GameExecutable);
    // Text is read as tokenize reads it.
    write("game.asm", Game);
    expectRun(m65({"asm", "game.asm", "--drive", "2=disk2", "-o", "text.xex"}), "", "", 0);
    EXPECT_EQ(read("text.xex"), GameExecutable);
    // The drive without its file: the including line's error alone, not
    // those of the labels that the file would have defined.
    expectRun(m65({"asm", "GAME.M65", "-o", "x.xex"}), "", "m65: GAME.M65: line 70: ./DATA.M65: no such file\n", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.xex"));
    // A drive that names nothing, said once before anything is read.
    expectRun(m65({"asm", "GAME.M65", "--drive", "2=disk3", "--drive", "3=disk2", "-o", "x.xex"}), "",
              "m65: --drive 2=disk3: No such file or directory\n", 1);
    // A text of an include, as export writes it, where the file is not there.
    std::filesystem::remove(dir / "disk2/DATA.M65");
    write("disk2/DATA.M65.txt", Data);
    expectRun(m65({"asm", "GAME.M65", "--drive", "2=disk2", "-o", "fromtext.xex"}), "", "", 0);
    EXPECT_EQ(read("fromtext.xex"), GameExecutable);
}

// An undefined label's message names five more of the lines that use it;
// columns are those of the line that the user sees.
TEST_F(Asm, MessagesNameTheirLinesAndColumns) {
    std::string text = " *= $2000\n";
    for (int n = 0; n < 8; ++n)
        text += " LDA NONE\n";
    write("u.asm", text);
    expectRun(m65({"asm", "u.asm"}), "",
              "m65: u.asm: line 20: column 6: undefined label NONE (also used in line 30, line 40, line 50, line 60, "
              "line 70 and 2 more)\n",
              1);
    // Columns count a text's line as typed, a tokenized source's as m65 list writes it.
    write("c.asm", " *= $2000\nSTART LDA  NONE\n");
    expectRun(m65({"asm", "c.asm"}), "", "m65: c.asm: line 20: column 12: undefined label NONE\n", 1);
    expectRun(m65({"tokenize", "c.asm"}), "", "", 0);
    expectRun(m65({"asm", "c.M65"}), "", "m65: c.M65: line 20: column 11: undefined label NONE\n", 1);
}

TEST_F(Asm, AssemblesASourceOnADiskImageAndCompares) {
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    write("GAME.txt", Game);
    write("LIB.txt", Lib);
    write("DATA.txt", Data);
    write("GAME.COM", GameExecutable);
    expectRun(m65({"put", "d.atr", "GAME.txt", "LIB.txt", "DATA.txt", "--tokenize"}), "", "", 0);
    expectRun(m65({"put", "d.atr", "GAME.COM"}), "", "", 0);
    std::filesystem::remove(dir / "GAME.COM");
    // Every drive is the image the source is on.
    expectRun(m65({"asm", "d.atr", "GAME.M65", "--compare", "d.atr", "GAME.COM"}), "identical\n", "", 0);
    expectRun(m65({"asm", "d.atr", "game.m65"}), "", "", 0);
    EXPECT_EQ(read("GAME.COM"), GameExecutable);
    expectRun(m65({"asm", "d.atr", "GAME.M65", "--compare", "GAME.COM"}), "identical\n", "", 0);
    // A deleted source is found where no file in use has its name, on the
    // image and among the files that extract writes of it.
    expectRun(m65({"rm", "d.atr", "LIB.M65"}), "", "", 0);
    expectRun(m65({"asm", "d.atr", "GAME.M65", "--compare", "GAME.COM"}), "identical\n", "", 0);
    expectRun(m65({"extract", "d.atr", "-C", "out", "--deleted"}), "", "", 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "out/deleted"));
    expectRun(m65({"asm", "out/GAME.M65", "--compare", "GAME.COM"}), "identical\n", "", 0);
    // One byte other: where, both bytes, and the line that made it.
    std::string other = GameExecutable;
    other[13] = '\x84';
    write("OTHER.COM", other);
    expectRun(m65({"asm", "d.atr", "GAME.M65", "--compare", "OTHER.COM"}),
              "differs from OTHER.COM at $2007: OTHER.COM has $84, the source makes $85 "
              "(d.atr: LIB.M65 line 10: SHOW\tSTA $CB )\n",
              "", 1);
}

TEST_F(Asm, WritesTheListing) {
    write("small.asm", " *= $0600\n"
                       "START LDA #$10 ; ten\n"
                       "ZP = $80\n"
                       " STA ZP\n"
                       " .BYTE 1,2,3,4\n"
                       " .OPT NO LIST\n"
                       " NOP\n"
                       " .OPT LIST\n"
                       " .TITLE \"SMALL\"\n"
                       " .PAGE\n"
                       " RTS\n");
    expectRun(m65({"asm", "small.asm", "-l", "-"}),
              " 0600             10\t\t*= $0600 \n"
              " 0600 A9 10       20\tSTART\tLDA #$10 \t; ten\n"
              "=0080             30\tZP\t= $80 \n"
              " 0602 85 80       40\t\tSTA ZP\n"
              " 0604 01 02 03    50\t\t.BYTE 1 ,2 ,3 ,4 \n"
              " 0607 04\n"
              " 0609             90\t\t.TITLE \"SMALL\"\n"
              "\fSMALL\n"
              "\n"
              " 0609 60         110\t\tRTS \n"
              "\n"
              "0600 START\n"
              "0080 ZP\n",
              "", 0);
}

TEST_F(Asm, ReportsEveryErrorWithItsLineAndWritesNothing) {
    std::string text = " *= $2000\n LDA #300\nL NOP\n .DS 200\n BNE L\n";
    for (int n = 0; n < 20; ++n)
        text += " LDA BUFFR" + std::to_string(n) + "\n";
    write("bad.asm", text);
    std::string err = "m65: bad.asm: line 20: column 6: value 300 is more than a byte\n"
                      "m65: bad.asm: line 50: column 6: branch out of range by 75 bytes\n";
    for (int n = 0; n < 18; ++n)
        err += "m65: bad.asm: line " + std::to_string(60 + 10 * n) + ": column 6: undefined label BUFFR" +
               std::to_string(n) + "\n";
    err += "m65: bad.asm: and 2 more\n";
    expectRun(m65({"asm", "bad.asm"}), "", err, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.COM"));
    // Text that tokenize refuses.
    write("typo.asm", "LOOP: DEX\n");
    expectRun(m65({"asm", "typo.asm"}), "",
              "m65: typo.asm: line 1: column 5: MAC/65 labels end at a blank: the ':' is not part of a label\n", 1);
    // -D defines what .IF asks.
    write("switch.asm", " *= $2000\n .IF .NOT .DEF FAST\n .ERROR \"FAST is not defined\"\n .ENDIF\n .BYTE FAST\n");
    expectRun(m65({"asm", "switch.asm"}), "",
              "m65: switch.asm: line 30: FAST is not defined\nm65: switch.asm: line 50: column 8: undefined label FAST\n",
              1);
    expectRun(m65({"asm", "switch.asm", "-D", "FAST=$2A"}), "", "", 0);
    EXPECT_EQ(read("switch.COM"), std::string("\xFF\xFF\x00\x20\x00\x20\x2A", 7));
}

TEST_F(Asm, UsageErrors) {
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"asm"}, "expects a SOURCE, or an IMAGE and a NAME"},
             {{"asm", "a", "b", "c"}, "expects a SOURCE, or an IMAGE and a NAME"},
             {{"asm", "a", "-D", "=1"}, "-D takes NAME=VALUE, VALUE $hex or decimal up to 65535, not '=1'"},
             {{"asm", "a", "--drive", "9=x"}, "--drive takes N=PATH, N from 1 to 8, not '9=x'"},
             {{"asm", "a", "--compare", "b", "-o", "c"}, "--compare writes nothing: -o does not go with it"},
         }) {
        expectRun(m65(args), "", "m65: asm: " + message + "\nTry 'm65 asm --help' for more information.\n", 2);
    }
}

} // namespace
} // namespace m65
