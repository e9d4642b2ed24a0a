// SpartaDOS disks made and changed from the command line: new, put with its
// dates and names, mkdir, mv, lock, rm and rmdir; and where the emulator is
// found, the real BW-DOS listing and copying what m65 wrote, writing onto it,
// and booting from a disk that --dos-from gave its DOS.

#include "disk_image.hpp"
#include "file_system.hpp"
#include "host_names.hpp"
#include "programs_under_test.hpp"
#include "run_program.hpp"
#include "spartados_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace m65 {
namespace {

using fixtures::RunOptions;
using fixtures::ScratchDirectory;

bool windows() { return fixtures::testingWindowsPrograms(); }
std::string console(const std::string& lines) { return windows() ? fixtures::withCrLf(lines) : lines; }

const std::string Project = std::string(M65_EXAMPLES) + "/..";

// What the checker says of an image, strict or not.
std::vector<std::string> faults(const std::string& path, bool strict) {
    const std::string text = fixtures::readFile(path);
    const disk::Bytes bytes(text.begin(), text.end());
    auto image = disk::openDiskImage(bytes, bytes.size());
    if (auto* error = std::get_if<disk::ImageError>(&image)) return {error->message};
    return disk::sparta::check(std::get<disk::DiskImage>(image), strict);
}

class Sparta : public testing::Test {
protected:
    fixtures::Run m65(const std::vector<std::string>& args) {
        RunOptions options;
        options.workingDirectory = dir.path();
        return fixtures::runProgram(fixtures::m65(), args, options);
    }
    void write(const std::string& name, const std::string& text) { fixtures::writeFile(dir / name, text); }
    void expectRun(const fixtures::Run& run, const std::string& out, const std::string& err, int status) {
        EXPECT_EQ(run.out, console(out));
        EXPECT_EQ(run.err, console(err));
        EXPECT_EQ(run.status, status);
    }
    // Sets a file's time to this moment of the machine's own time zone.
    void touch(const std::string& name, int year, int month, int day, int hour, int minute, int second) {
        std::tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        parts.tm_isdst = -1;
        const auto when = std::chrono::system_clock::from_time_t(std::mktime(&parts));
        std::filesystem::last_write_time(dir / name, std::chrono::file_clock::from_sys(when));
    }
    ScratchDirectory dir;
};

TEST_F(Sparta, DisksMadeAndChangedFromTheCommandLine) {
    expectRun(m65({"new", "w.atr", "--dos", "sparta", "--density", "double", "--sectors", "1440", "--name", "WORK",
                   "--date", "2026-12-31 12:00"}),
              "", "", 0);
    expectRun(m65({"dir", "w.atr"}),
              "slot flags name       sectors    bytes  kind\n\n"
              "w.atr: ATR image, 1440 sectors of 256 bytes, SpartaDOS, 1433 sectors free\n",
              "", 0);
    // A host file's time goes with it; SpartaDOS's names keep _ and a digit first.
    write("my_file.txt", "hello\n");
    touch("my_file.txt", 2025, 3, 9, 14, 5, 7);
    write("a-b.txt", "x");
    expectRun(m65({"put", "w.atr", "my_file.txt", "-v"}), "put MY_FILE.TXT: 2 sectors from sector map 32, slot 1\n", "",
              0);
    expectRun(m65({"put", "w.atr", "a-b.txt"}), "",
              "m65: a-b.txt: 'a-b.txt' cannot be a SpartaDOS name (up to 8 letters, digits and _, and an extension of "
              "up to 3); --as NAME names it\n",
              1);
    expectRun(m65({"mkdir", "w.atr", "SRC", "-v"}), "mkdir SRC: sector map 7, its directory in sector 8, slot 2\n", "",
              0);
    expectRun(m65({"put", "w.atr", "a-b.txt", "--as", "SRC/2ND_TRY.T", "--date", "1999-12-31", "--locked", "-v"}),
              "put SRC/2ND_TRY.T: 2 sectors from sector map 34, slot 1\n", "", 0);
    expectRun(m65({"dir", "w.atr/SRC"}),
              "slot flags name        sectors    bytes  date              kind\n"
              "   1 0x09 SRC/2ND_TRY.T      1        1  1999-12-31 00:00  data\n\n"
              "w.atr: ATR image, 1440 sectors of 256 bytes, SpartaDOS, 1427 sectors free\n",
              "", 0);
    // A protected file is renamed, as SpartaDOS renames it, but not deleted.
    expectRun(m65({"mv", "w.atr", "SRC/2ND_TRY.T", "RENAMED", "-v"}), "mv SRC/2ND_TRY.T RENAMED: slot 1\n", "", 0);
    expectRun(m65({"rm", "w.atr", "SRC/RENAMED"}), "", "m65: w.atr: SRC/RENAMED is locked (--force deletes it)\n", 1);
    expectRun(m65({"unlock", "w.atr", "SRC/RENAMED", "-v"}), "unlock SRC/RENAMED: status 0x08, slot 1\n", "", 0);
    expectRun(m65({"rmdir", "w.atr", "SRC"}), "", "m65: w.atr: SRC is not empty\n", 1);
    expectRun(m65({"rm", "w.atr", "SRC/*", "-v"}), "rm SRC/RENAMED: 2 sectors freed, slot 1\n", "", 0);
    expectRun(m65({"rmdir", "w.atr", "SRC", "-v"}), "rmdir SRC: 2 sectors freed, slot 2\n", "", 0);
    expectRun(m65({"dir", "w.atr"}),
              "slot flags name       sectors    bytes  date              kind\n"
              "   1 0x08 MY_FILE.TXT       1        6  2025-03-09 14:05  data\n\n"
              "w.atr: ATR image, 1440 sectors of 256 bytes, SpartaDOS, 1431 sectors free\n",
              "", 0);
    EXPECT_EQ(faults(dir / "w.atr", true), std::vector<std::string>{});
    expectRun(m65({"put", "w.atr", "my_file.txt", "--date", "2026-02-30"}), "",
              "m65: put: --date takes YYYY-MM-DD [HH:MM[:SS]] from 1980 to 2079, not '2026-02-30'\n"
              "Try 'm65 put --help' for more information.\n",
              2);
    expectRun(m65({"new", "x.atr", "--dos", "sparta", "--sectors", "15"}), "",
              "m65: new: --sectors takes a number from 720 to 65535 (on SpartaDOS from 16), or auto, not '15'\n"
              "Try 'm65 new --help' for more information.\n",
              2);
    expectRun(m65({"new", "x.atr", "--name", "X"}), "",
              "m65: new: --name and --date are for a SpartaDOS disk (--dos sparta)\n"
              "Try 'm65 new --help' for more information.\n",
              2);
}

// --from keeps folders and times; --sectors auto finds the size that holds them.
TEST_F(Sparta, NewFromAFolder) {
    std::filesystem::create_directories(dir / "src/sub_dir");
    write("src/read_me.txt", "read me\n");
    write("src/sub_dir/9lives.dat", std::string(40000, 'x'));
    expectRun(m65({"new", "f.atr", "--dos", "sparta", "--from", "src", "--sectors", "auto", "--date", "2026-12-31"}),
              "", "", 0);
    expectRun(m65({"dir", "f.atr"}),
              "slot flags name             sectors    bytes  date              kind\n"
              "   1 0x28 SUB_DIR                 0        -  2026-12-31 00:00  folder\n"
              "   1 0x08 SUB_DIR/9LIVES.DAT    313    40000  2026-12-31 00:00  data\n"
              "   2 0x08 READ_ME.TXT             1        8  2026-12-31 00:00  data\n\n"
              "f.atr: ATR image, 720 sectors of 128 bytes (single density), SpartaDOS, 390 sectors free\n",
              "", 0);
    EXPECT_EQ(faults(dir / "f.atr", true), std::vector<std::string>{});
}

// Every file of a disk by its path, with its bytes.
std::map<std::string, std::string> filesOf(const std::string& path) {
    const std::string text = fixtures::readFile(path);
    const disk::Bytes bytes(text.begin(), text.end());
    auto image = disk::openDiskImage(bytes, bytes.size());
    const disk::DiskImage& opened = std::get<disk::DiskImage>(image);
    auto fs = disk::openFileSystem(opened);
    const auto& files = *std::get<std::unique_ptr<disk::FileSystem>>(fs);
    std::map<std::string, std::string> all;
    for (std::size_t i = 0; i < files.entries().size(); ++i) {
        const disk::FileEntry& entry = files.entries()[i];
        if (entry.state != disk::EntryState::InUse || entry.folder) continue;
        const disk::FileContent content = files.read(entry);
        all[disk::displayPath(files.entries(), i)] = std::string(content.bytes.begin(), content.bytes.end());
    }
    return all;
}

// A real disk, BW-DOS's own: a file put and removed again, every other file
// stays as it was, and the disk stays as the real DOS leaves it.
TEST_F(Sparta, ARealDiskWrittenKeepsEveryOtherFile) {
    const std::string bwDos = Project + "/../shared/tools/bw-dos-1.30.atr";
    if (!std::filesystem::exists(bwDos)) GTEST_SKIP() << "no BW-DOS disk at " << bwDos;
    std::filesystem::copy_file(bwDos, dir / "real.atr");
    std::filesystem::permissions(dir / "real.atr", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    const std::map<std::string, std::string> before = filesOf(dir / "real.atr");
    write("note.txt", std::string(3000, 'n'));
    expectRun(m65({"put", "real.atr", "note.txt", "--to", "DOS"}), "", "", 0);
    std::map<std::string, std::string> now = filesOf(dir / "real.atr");
    EXPECT_TRUE(now["DOS/NOTE.TXT"] == std::string(3000, 'n'));
    now.erase("DOS/NOTE.TXT");
    EXPECT_EQ(now, before);
    EXPECT_EQ(faults(dir / "real.atr", true), std::vector<std::string>{});
    expectRun(m65({"rm", "real.atr", "DOS/NOTE.TXT"}), "", "", 0);
    EXPECT_EQ(filesOf(dir / "real.atr"), before);
    EXPECT_EQ(faults(dir / "real.atr", true), std::vector<std::string>{});
    // The DOS file that it boots is protected, and deleting it says what it costs.
    expectRun(m65({"rm", "real.atr", "DOS/XBW130.DOS"}), "",
              "m65: real.atr: DOS/XBW130.DOS is locked (--force deletes it)\n", 1);
    expectRun(m65({"rm", "real.atr", "DOS/XBW130.DOS", "--force"}), "",
              "m65: real.atr: DOS/XBW130.DOS was the file the disk boots: sector 1 names none now\n", 0);
}

// The real BW-DOS, where the emulator is found: it lists and copies every
// file of m65's disks of several sizes byte for byte, writes onto them
// (COPY, ERASE, CREDIR), and leaves disks that the checker passes and that
// m65 reads and changes again; and it boots from a disk to which --dos-from
// gave its DOS.
TEST_F(Sparta, TheRealBwDosReadsAndWritesWhatM65Made) {
    const std::string emulator = fixtures::fromEnvironment("M65_A8RUN", (Project + "/../shared/tools/a8run").c_str());
    const std::string bwDos = Project + "/../shared/tools/bw-dos-1.30.atr";
    if (windows()) GTEST_SKIP() << "the emulator reads the native build's disks; the Windows suite leaves it out";
    if (!fixtures::fromEnvironment("M65_RUNNER", "").empty())
        GTEST_SKIP() << "under " << fixtures::fromEnvironment("M65_RUNNER", "") << " the emulator is left to the plain suite";
    if (!std::filesystem::exists(emulator)) GTEST_SKIP() << "no emulator at " << emulator << " (M65_A8RUN names another)";
    if (!std::filesystem::exists(bwDos)) GTEST_SKIP() << "no BW-DOS disk at " << bwDos;

    std::string large;
    for (int i = 0; i < 9000; ++i)
        large += static_cast<char>(i * 7 % 251);
    write("large.dat", large);
    write("note.txt", "a note\n");
    const auto emulate = [&](const std::vector<std::string>& images, const std::string& typed) {
        std::filesystem::remove_all(dir / "h1");
        std::filesystem::create_directories(dir / "h1");
        fixtures::writeFile(dir / "h1/LARGE.DAT", large);
        write("in.txt", typed);
        std::vector<std::string> args = {emulator, "-t", "30", "-H", "h1", "-i", "in.txt"};
        args.insert(args.end(), images.begin(), images.end());
        RunOptions options;
        options.workingDirectory = dir.path();
        return fixtures::runProgram("/bin/bash", args, options);
    };
    for (const auto& [density, sectors] : std::vector<std::pair<std::string, std::string>>{
             {"single", "720"}, {"enhanced", "1040"}, {"double", "1440"}, {"single", "4096"}, {"double", "65535"}}) {
        SCOPED_TRACE(sectors + " " + density);
        std::filesystem::remove(dir / "d.atr");
        expectRun(m65({"new", "d.atr", "--dos", "sparta", "--density", density, "--sectors", sectors}), "", "", 0);
        expectRun(m65({"mkdir", "d.atr", "SUB"}), "", "", 0);
        expectRun(m65({"put", "d.atr", "large.dat", "--to", "SUB"}), "", "", 0);
        expectRun(m65({"put", "d.atr", "note.txt"}), "", "", 0);
        const fixtures::Run run = emulate({"d.atr", "--", bwDos},
                                          "DIR D2:\nCOPY D2:SUB>LARGE.DAT H1:COPY.DAT\nCOPY D2:NOTE.TXT H1:NOTE.TXT\n"
                                          "COPY H1:LARGE.DAT D2:NEW.DAT\nERASE D2:NOTE.TXT\nCREDIR D2:MADE\n"
                                          "COPY H1:LARGE.DAT D2:MADE>IN.DAT\n");
        EXPECT_NE(run.out.find("SUB          <DIR>"), std::string::npos) << run.out;
        EXPECT_EQ(fixtures::readFile(dir / "h1/COPY.DAT"), large);
        EXPECT_EQ(fixtures::readFile(dir / "h1/NOTE.TXT"), "a note\n");
        EXPECT_EQ(faults(dir / "d.atr", true), std::vector<std::string>{});
        // What BW-DOS wrote, m65 reads and changes again.
        expectRun(m65({"extract", "d.atr", "MADE/IN.DAT", "-O"}), large, "", 0);
        expectRun(m65({"rm", "d.atr", "NEW.DAT"}), "", "", 0);
        expectRun(m65({"put", "d.atr", "note.txt", "--to", "MADE"}), "", "", 0);
        EXPECT_EQ(faults(dir / "d.atr", true), std::vector<std::string>{});
    }

    // The same changes made by BW-DOS and by m65 on one new disk give the
    // same bytes, but for the dates and times of the entries: the same
    // sectors allocated, the same maps, hints, counts and sequence number.
    std::filesystem::remove(dir / "base.atr");
    expectRun(m65({"new", "base.atr", "--dos", "sparta"}), "", "", 0);
    std::filesystem::copy_file(dir / "base.atr", dir / "bw.atr");
    std::filesystem::copy_file(dir / "base.atr", dir / "m.atr");
    emulate({"bw.atr", "--", bwDos},
            "COPY H1:LARGE.DAT D2:X.DAT\nCOPY H1:LARGE.DAT D2:Y.DAT\nCREDIR D2:DD\nERASE D2:X.DAT\n");
    expectRun(m65({"put", "m.atr", "large.dat", "--as", "X.DAT"}), "", "", 0);
    expectRun(m65({"put", "m.atr", "large.dat", "--as", "Y.DAT"}), "", "", 0);
    expectRun(m65({"mkdir", "m.atr", "DD"}), "", "", 0);
    expectRun(m65({"rm", "m.atr", "X.DAT"}), "", "", 0);
    std::string byBwDos = fixtures::readFile(dir / "bw.atr"), byM65 = fixtures::readFile(dir / "m.atr");
    ASSERT_EQ(byBwDos.size(), byM65.size());
    // The main directory's sector (6) holds the header and three entries; DD's (8) its header.
    for (const std::size_t sector : {6u, 8u})
        for (std::size_t entry = 0; entry < 4; ++entry)
            for (std::size_t k = 17; k < 23; ++k)
                byBwDos[16 + (sector - 1) * 128 + entry * 23 + k] = byM65[16 + (sector - 1) * 128 + entry * 23 + k];
    EXPECT_TRUE(byBwDos == byM65);

    // BW-DOS's own boot code and DOS file, onto a disk of another layout.
    expectRun(m65({"new", "boot.atr", "--dos-from", bwDos, "--density", "double"}), "", "", 0);
    expectRun(m65({"put", "boot.atr", "note.txt"}), "", "", 0);
    const fixtures::Run booted = emulate({"boot.atr"}, "DIR\n");
    EXPECT_NE(booted.out.find("BW-DOS Ver. 1.30"), std::string::npos) << booted.out;
    EXPECT_NE(booted.out.find("NOTE     TXT      7"), std::string::npos) << booted.out;
}

// --boot on SpartaDOS disks: m65's SpartaDOS loader, around the volume
// table, follows the file's sector maps; where the emulator is found, a
// program of more than one map runs from a disk of each sector size.
TEST_F(Sparta, DisksBootStraightIntoAProgram) {
    // A program that says a line kept after 10 KB of its own bytes, then
    // waits for a line of input, which ends the emulator's run.
    std::string text = "ICCOM = $0342\nICBAL = $0344\nICBAH = $0345\nICBLL = $0348\nCIOV = $E456\n *= $2000\n"
                       "START LDX #0\n LDA #9\n STA ICCOM\n LDA #MSG&255\n STA ICBAL\n LDA #MSG/256\n STA ICBAH\n"
                       " LDA #MSGEND-MSG\n STA ICBLL\n JSR CIOV\n LDX #0\n LDA #5\n STA ICCOM\n LDA #40\n STA ICBLL\n"
                       " JSR CIOV\nHANG JMP HANG\n";
    for (int line = 0; line < 640; ++line) {
        text += " .BYTE ";
        for (int k = 0; k < 16; ++k)
            text += std::to_string((line * 16 + k) % 251) + (k < 15 ? "," : "\n");
    }
    text += "MSG .BYTE \"BOOTED FROM SPARTADOS\",$9B\nMSGEND\n";
    write("program.txt", text);
    expectRun(m65({"asm", "program.txt", "-o", "BIG.COM"}), "", "", 0);
    write("low.txt", " *= $0A00\n RTS\n");
    expectRun(m65({"asm", "low.txt", "-o", "LOW.COM"}), "", "", 0);
    expectRun(m65({"new", "low.atr", "--dos", "sparta", "--boot", "LOW.COM"}), "",
              "m65: LOW.COM: its segment $0A00-$0A00 would overwrite m65's boot loader, which takes $0700-$0AFF while "
              "it loads\nm65: low.atr: nothing was written\n",
              1);
    expectRun(m65({"new", "s.atr", "--dos", "sparta", "--boot", "BIG.COM"}), "", "", 0);
    expectRun(m65({"new", "d.atr", "--dos", "sparta", "--density", "double", "--sectors", "65535"}), "", "", 0);
    expectRun(m65({"put", "d.atr", "BIG.COM", "--boot", "-v"}),
              "put BIG.COM: 42 sectors from sector map 38, slot 1\n"
              "boot BIG.COM: m65's loader in sectors 1 to 3, the file from sector map 38\n",
              "", 0);
    for (const char* image : {"s.atr", "d.atr"}) {
        SCOPED_TRACE(image);
        EXPECT_EQ(faults(dir / image, true), std::vector<std::string>{});
        const fixtures::Run info = m65({"info", image});
        EXPECT_NE(info.out.find(console("boots: m65's loader, into BIG.COM\n")), std::string::npos) << info.out;
    }

    const std::string emulator = fixtures::fromEnvironment("M65_A8RUN", (Project + "/../shared/tools/a8run").c_str());
    if (windows()) GTEST_SKIP() << "the emulator boots the native build's disks; the Windows suite leaves it out";
    if (!fixtures::fromEnvironment("M65_RUNNER", "").empty())
        GTEST_SKIP() << "under " << fixtures::fromEnvironment("M65_RUNNER", "") << " the emulator is left to the plain suite";
    if (!std::filesystem::exists(emulator)) GTEST_SKIP() << "no emulator at " << emulator << " (M65_A8RUN names another)";
    for (const char* image : {"s.atr", "d.atr"}) {
        SCOPED_TRACE(image);
        std::filesystem::create_directories(dir / "h1");
        RunOptions options;
        options.workingDirectory = dir.path();
        const fixtures::Run run = fixtures::runProgram("/bin/bash", {emulator, "-t", "20", "-H", "h1", image}, options);
        EXPECT_NE(run.out.find("BOOTED FROM SPARTADOS"), std::string::npos) << run.out << run.err;
    }
}

} // namespace
} // namespace m65
