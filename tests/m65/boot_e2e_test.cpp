// Disks that boot straight into a program: m65's loader in the boot sectors,
// told where the file begins; what it cannot load refused first; and, where
// the emulator is found, the disks booted and the programs seen running.

#include "programs_under_test.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace m65 {
namespace {

using fixtures::RunOptions;
using fixtures::ScratchDirectory;

bool windows() { return fixtures::testingWindowsPrograms(); }
std::string console(const std::string& lines) { return windows() ? fixtures::withCrLf(lines) : lines; }

const std::string Project = std::string(M65_EXAMPLES) + "/..";

// A program that says TEXT on the screen (E:), then reads a line from it,
// which ends the emulator's run.
std::string sayingProgram(const std::string& at, const std::string& text) {
    return "ICCOM = $0342\nICBAL = $0344\nICBAH = $0345\nICBLL = $0348\nICBLH = $0349\nCIOV = $E456\n"
           " *= " + at + "\nSTART LDX #0\n LDA #9\n STA ICCOM\n LDA #MSG&255\n STA ICBAL\n LDA #MSG/256\n"
           " STA ICBAH\n LDA #MSGEND-MSG\n STA ICBLL\n LDA #0\n STA ICBLH\n JSR CIOV\n LDX #0\n LDA #5\n"
           " STA ICCOM\n LDA #LINE&255\n STA ICBAL\n LDA #LINE/256\n STA ICBAH\n LDA #40\n STA ICBLL\n"
           " LDA #0\n STA ICBLH\n JSR CIOV\nHANG JMP HANG\nMSG .BYTE \"" + text + "\",$9B\nMSGEND\n"
           "LINE .DS 40\n";
}

class Boot : public testing::Test {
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
    // An executable made by m65 asm of `text`.
    void program(const std::string& name, const std::string& text) {
        write("program.txt", text);
        expectRun(m65({"asm", "program.txt", "-o", name, "--force"}), "", "", 0);
    }
    ScratchDirectory dir;
};

// The loader in the repository is what m65 asm makes of its source.
TEST_F(Boot, TheLoaderIsWhatItsSourceAssemblesTo) {
    write("loader.txt", fixtures::readFile(Project + "/boot/loader.txt"));
    write("loader.com", fixtures::readFile(Project + "/boot/loader.com"));
    expectRun(m65({"asm", "loader.txt", "--compare", "loader.com"}), "identical\n", "", 0);
}

// The boot sectors of each layout: the loader, told the file's first
// sector, its sectors' size and its links.
TEST_F(Boot, TheBootSectorsTellTheLoaderWhereTheFileIs) {
    program("GAME.COM", sayingProgram("$2000", "HI"));
    const std::string loader = fixtures::readFile(Project + "/boot/loader.com");
    struct Case {
        std::vector<std::string> options;
        std::size_t bootOffset; // of sector 1 in the file
        int wide, links;
    };
    for (const Case& c : {Case{{}, 16, 0, 0}, Case{{"--density", "double"}, 16, 1, 0},
                          Case{{"--dos", "mydos", "--sectors", "5000"}, 16, 0, 1}}) {
        SCOPED_TRACE(c.options.empty() ? "dos2" : c.options.back());
        std::filesystem::remove(dir / "b.atr");
        std::vector<std::string> args = {"new", "b.atr", "--boot", "GAME.COM"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        expectRun(m65(args), "", "", 0);
        const std::string image = read("b.atr");
        // The loader's first segment is its first 252 bytes, at $0700.
        EXPECT_EQ(image.substr(c.bootOffset, 9), loader.substr(6, 9));
        EXPECT_EQ(image.substr(c.bootOffset + 13, 100), loader.substr(6 + 13, 100));
        EXPECT_EQ(static_cast<unsigned char>(image[c.bootOffset + 9]) | static_cast<unsigned char>(image[c.bootOffset + 10]) << 8, 4);
        EXPECT_EQ(image[c.bootOffset + 11], c.wide);
        EXPECT_EQ(image[c.bootOffset + 12], c.links);
        // dir and info say what it boots.
        const fixtures::Run listed = m65({"dir", "b.atr"});
        EXPECT_NE(listed.out.find(console("\nboots: m65's loader, into GAME.COM\n")), std::string::npos) << listed.out;
    }
    // put --boot onto a disk that exists.
    expectRun(m65({"new", "p.atr"}), "", "", 0);
    expectRun(m65({"info", "p.atr"}),
              "p.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 707 sectors free\n"
              "boots: no DOS: the boot sectors that m65 new writes, which end in the boot error\n",
              "", 0);
    expectRun(m65({"put", "p.atr", "GAME.COM", "--boot", "-v"}),
              "put GAME.COM: 1 sector, slot 0\nboot GAME.COM: m65's loader in sectors 1 to 3, the file from sector 4\n", "", 0);
    EXPECT_EQ(read("p.atr").substr(16, 384), read("b.atr").substr(16, 384).replace(11, 2, std::string(2, '\0')));
    expectRun(m65({"info", "p.atr"}),
              "p.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 706 sectors free\n"
              "boots: m65's loader, into GAME.COM\n",
              "", 0);
    // A DOS's boot record points to its DOS.SYS.
    expectRun(m65({"new", "dos.atr"}), "", "", 0);
    write("DOS.SYS", read("GAME.COM"));
    expectRun(m65({"put", "dos.atr", "DOS.SYS"}), "", "", 0);
    std::string dos = read("dos.atr");
    for (std::size_t i = 0; i < 384; ++i)
        dos[16 + i] = 0;
    dos[16 + 1] = 3, dos[16 + 3] = 0x07, dos[16 + 15] = 4;
    write("dos.atr", dos);
    EXPECT_NE(m65({"dir", "dos.atr"}).out.find(console("boots: DOS.SYS (from sector 4), with DOS 2's boot sectors\n")),
              std::string::npos);
}

// What the loader cannot load is refused before anything is written.
TEST_F(Boot, WhatTheLoaderCannotLoadIsRefused) {
    program("LOW.COM", sayingProgram("$0900", "LOW"));
    write("notes.txt", "notes\n");
    expectRun(m65({"new", "b.atr", "--boot", "LOW.COM"}), "",
              "m65: LOW.COM: its segment $0900-$0942 would overwrite m65's boot loader, which takes $0700-$097F while "
              "it loads\nm65: b.atr: nothing was written\n",
              1);
    expectRun(m65({"new", "b.atr", "--boot", "notes.txt"}), "",
              "m65: notes.txt: no Atari executable (it does not begin with FF FF and a segment), which --boot needs\n"
              "m65: b.atr: nothing was written\n",
              1);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.atr"));
    expectRun(m65({"new", "p.atr"}), "", "", 0);
    const std::string before = read("p.atr");
    expectRun(m65({"put", "p.atr", "LOW.COM", "--boot"}), "",
              "m65: LOW.COM: its segment $0900-$0942 would overwrite m65's boot loader, which takes $0700-$097F while "
              "it loads\n",
              1);
    EXPECT_EQ(read("p.atr"), before);
    expectRun(m65({"put", "p.atr", "LOW.COM", "notes.txt", "--boot"}), "",
              "m65: put: --boot boots one FILE\nTry 'm65 put --help' for more information.\n", 2);
}

// Boot sectors of the user's own, as they are.
TEST_F(Boot, BootSectorsOfYourOwn) {
    std::string own(256, '\0');
    own[1] = 2; // two boot sectors
    own[2] = 0x00, own[3] = 0x07;
    for (std::size_t i = 6; i < own.size(); ++i)
        own[i] = static_cast<char>(i * 3);
    write("own.bin", own);
    expectRun(m65({"new", "b.atr", "--boot-sectors", "own.bin", "--density", "double"}), "", "", 0);
    EXPECT_EQ(read("b.atr").substr(16, 256), own);
    EXPECT_EQ(read("b.atr").substr(16 + 256, 128), std::string(128, '\0'));
    write("odd.bin", std::string(100, '\0'));
    expectRun(m65({"new", "c.atr", "--boot-sectors", "odd.bin"}), "",
              "m65: odd.bin: boot sectors are 1 to 3 sectors of 128 bytes, not 100 bytes\n", 1);
    own[1] = 3;
    write("wrong.bin", own);
    expectRun(m65({"new", "c.atr", "--boot-sectors", "wrong.bin"}), "",
              "m65: wrong.bin: the boot record counts 3 boot sectors (byte 1), the file holds 2\n", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.atr"));
    expectRun(m65({"new", "c.atr", "--boot-sectors", "own.bin", "--boot", "own.bin"}), "",
              "m65: new: --boot, --boot-sectors and --dos-from each give the boot sectors: one of them\n"
              "Try 'm65 new --help' for more information.\n",
              2);
}

// The DOS of a disk the user has, onto a new disk: its boot sectors as they
// are but for their pointer to DOS.SYS, which now lies elsewhere.
TEST_F(Boot, TheDosOfADiskYouHave) {
    program("DOS.SYS", sayingProgram("$2000", "A DOS"));
    write("DUP.SYS", "DUP");
    write("FIRST", std::string(100, 'F'));
    expectRun(m65({"new", "src.atr"}), "", "", 0);
    expectRun(m65({"put", "src.atr", "FIRST", "DOS.SYS", "DUP.SYS"}), "", "", 0);
    std::string src = read("src.atr");
    std::string boot(384, '\0');
    boot[1] = 3, boot[3] = 0x07, boot[4] = 0x40, boot[5] = 0x15, boot[6] = 0x4C;
    boot[14] = 1, boot[15] = 5, boot[17] = 125, boot[40] = '\xEA'; // DOS.SYS from sector 5, after FIRST
    src.replace(16, 384, boot);
    write("src.atr", src);
    std::filesystem::create_directories(dir / "mine");
    write("mine/notes.txt", "notes");
    expectRun(m65({"new", "out.atr", "--dos-from", "src.atr", "--from", "mine"}), "", "", 0);
    const std::string made = read("out.atr");
    std::string expected = boot;
    expected[15] = 4; // DOS.SYS now first
    EXPECT_EQ(made.substr(16, 384), expected);
    expectRun(m65({"info", "out.atr"}),
              "out.atr: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 704 sectors free\n"
              "boots: DOS.SYS (from sector 4), with DOS 2's boot sectors\n",
              "", 0);
    expectRun(m65({"extract", "out.atr", "-C", "back"}), "", "", 0);
    EXPECT_EQ(fixtures::treeOf(dir / "back"), (std::map<std::string, std::string>{
                                                 {"DOS.SYS", read("DOS.SYS")}, {"DUP.SYS", "DUP"}, {"NOTES.TXT", "notes"}}));
    // Another layout, and a disk without a DOS m65 knows, are refused.
    expectRun(m65({"new", "dd.atr", "--dos-from", "src.atr", "--density", "double"}), "",
              "m65: src.atr: its DOS goes onto a disk of its own layout (DOS 2, 720 sectors of 128 bytes), which --dos, "
              "--density and --sectors may not change\n",
              1);
    expectRun(m65({"new", "plain.atr"}), "", "", 0);
    expectRun(m65({"new", "none.atr", "--dos-from", "plain.atr"}), "",
              "m65: plain.atr: its boot sectors do not point to a DOS.SYS of the disk: m65 knows no DOS on it\n", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "dd.atr") || std::filesystem::exists(dir / "none.atr"));
}

// Booted in the emulator, where it is found: the program runs, on every
// layout, loading just above the loader too.
// Where it is not, the plain suite says why, here and in a file of the build
// that run-tests repeats in its last lines.
TEST_F(Boot, TheDisksBootInTheEmulator) {
    const std::string emulator = fixtures::fromEnvironment("M65_A8RUN", (Project + "/../shared/tools/a8run").c_str());
    if (windows()) GTEST_SKIP() << "the emulator boots the native build's disks; the Windows suite leaves it out";
    if (!fixtures::fromEnvironment("M65_RUNNER", "").empty())
        GTEST_SKIP() << "under " << fixtures::fromEnvironment("M65_RUNNER", "") << " the emulator is left to the plain suite";
    const std::string said = std::string(M65_BUILD_DIR) + "/emulator-skipped.txt";
    std::filesystem::remove(said);
    if (!std::filesystem::exists(emulator)) {
        const std::string why = "no emulator at " + emulator + " (M65_A8RUN names another)";
        fixtures::writeFile(said, why + "\n");
        GTEST_SKIP() << why;
    }
    program("HIGH.COM", sayingProgram("$2000", "HELLO FROM THE BOOT"));
    program("NEAR.COM", sayingProgram("$0980", "JUST ABOVE THE LOADER"));
    struct Case {
        std::string program;
        std::vector<std::string> options;
        std::string said;
    };
    for (const Case& c : {Case{"HIGH.COM", {}, "HELLO FROM THE BOOT"},
                          Case{"NEAR.COM", {}, "JUST ABOVE THE LOADER"},
                          Case{"HIGH.COM", {"--density", "double"}, "HELLO FROM THE BOOT"},
                          Case{"HIGH.COM", {"--dos", "dos25"}, "HELLO FROM THE BOOT"},
                          Case{"HIGH.COM", {"--dos", "mydos", "--sectors", "5000"}, "HELLO FROM THE BOOT"}}) {
        SCOPED_TRACE(c.program + (c.options.empty() ? "" : " " + c.options.back()));
        std::filesystem::remove(dir / "b.atr");
        std::vector<std::string> args = {"new", "b.atr", "--boot", c.program};
        args.insert(args.end(), c.options.begin(), c.options.end());
        expectRun(m65(args), "", "", 0);
        std::filesystem::create_directories(dir / "h1");
        RunOptions options;
        options.workingDirectory = dir.path();
        const fixtures::Run run = fixtures::runProgram("/bin/bash", {emulator, "-t", "20", "-H", "h1", "b.atr"}, options);
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out << run.err;
    }
}

} // namespace
} // namespace m65
