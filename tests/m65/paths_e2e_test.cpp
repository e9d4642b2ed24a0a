// Where m65 writes, run as built: every path named on the command line is
// written as what it is (a file, nothing, a device, a FIFO, standard output,
// a link or a chain of them, a link to nothing, a file of several names),
// the names m65 makes inside a folder never follow a link, and a run that
// fails leaves nothing it half made.

#include "programs_under_test.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace m65 {
namespace {

using fixtures::RunOptions;
using fixtures::ScratchDirectory;
namespace fs = std::filesystem;

bool windows() { return fixtures::testingWindowsPrograms(); }
std::string console(const std::string& lines) { return windows() ? fixtures::withCrLf(lines) : lines; }

const std::string Source = "10  *= $3000\n20 START LDA #1\n30  RTS\n";

class Paths : public testing::Test {
protected:
    void SetUp() override {
        fixtures::writeFile(dir / "HELLO.asm", Source);
        ASSERT_EQ(m65({"new", "d.atr"}).status, 0);
        ASSERT_EQ(m65({"put", "d.atr", "HELLO.asm"}).status, 0);
    }
    fixtures::Run m65(const std::vector<std::string>& args, RunOptions options = {}) {
        options.workingDirectory = dir.path();
        return fixtures::runProgram(fixtures::m65(), args, options);
    }
    std::string read(const std::string& name) { return fixtures::readFile(dir / name); }
    fs::file_type typeOf(const std::string& name) { return fs::symlink_status(dir / name).type(); }
    ScratchDirectory dir;
};

// The writers of a named path, each given the path to write.
struct Writer {
    const char* name;
    std::function<std::vector<std::string>(const std::string&)> args;
};
const Writer Writers[] = {
    {"asm -o", [](const std::string& t) { return std::vector<std::string>{"asm", "HELLO.asm", "-o", t, "--force"}; }},
    {"asm -l", [](const std::string& t) { return std::vector<std::string>{"asm", "HELLO.asm", "-o", "H.COM", "-l", t, "--force"}; }},
    {"tokenize -o", [](const std::string& t) { return std::vector<std::string>{"tokenize", "HELLO.asm", "-o", t, "--force"}; }},
    {"convert", [](const std::string& t) { return std::vector<std::string>{"convert", "d.atr", t, "--to", "atr", "--force"}; }},
    {"new", [](const std::string& t) { return std::vector<std::string>{"new", t, "--force"}; }},
};

// What is at "target" before the run.
enum class Kind { Missing, File, NullDevice, FullDevice, Fifo, Dash, Link, LinkChain, LinkToNothing, HardLink, Nul, Con };
struct Case {
    const char* name;
    Kind kind;
};
const Case Kinds[] = {{"missing", Kind::Missing},     {"file", Kind::File},
                      {"null device", Kind::NullDevice}, {"full device", Kind::FullDevice},
                      {"FIFO", Kind::Fifo},           {"-", Kind::Dash},
                      {"link", Kind::Link},           {"link chain", Kind::LinkChain},
                      {"link to nothing", Kind::LinkToNothing}, {"hard link", Kind::HardLink},
                      {"NUL", Kind::Nul},             {"CON", Kind::Con}};

TEST_F(Paths, EveryNamedPathIsWrittenAsWhatItIs) {
    const bool root = ::geteuid() == 0;
    if (!root) std::cout << "[ NOTE     ] not root: the device cases are left out (they need mknod)\n";
    for (const Writer& writer : Writers) {
        // What the writer makes, into a file of its own.
        ASSERT_EQ(m65(writer.args("reference")).status, 0) << writer.name;
        const std::string made = read("reference");
        const bool listing = std::string(writer.name) == "asm -l";
        for (const Case& c : Kinds) {
            const bool device = c.kind == Kind::NullDevice || c.kind == Kind::FullDevice;
            const bool posixOnly = device || c.kind == Kind::Fifo || c.kind == Kind::Link ||
                                   c.kind == Kind::LinkChain || c.kind == Kind::LinkToNothing;
            if ((windows() && posixOnly) || (!windows() && (c.kind == Kind::Nul || c.kind == Kind::Con)) ||
                (device && !root))
                continue;
            SCOPED_TRACE(std::string(writer.name) + " onto " + c.name);
            for (const char* name : {"target", "real", "sub", "other", "H.COM", "nowhere", "link1"})
                fs::remove_all(dir / name);
            std::string target = "target";
            switch (c.kind) {
            case Kind::Missing: break;
            case Kind::File: fixtures::writeFile(dir / "target", "old"); break;
            case Kind::NullDevice: ASSERT_EQ(::mknod((dir / "target").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); break;
            case Kind::FullDevice: ASSERT_EQ(::mknod((dir / "target").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0); break;
            case Kind::Fifo: ASSERT_EQ(::mkfifo((dir / "target").c_str(), 0666), 0); break;
            case Kind::Dash: target = "-"; break;
            case Kind::Link:
            case Kind::LinkChain:
                fs::create_directory(dir / "sub");
                fixtures::writeFile(dir / "sub/real", "old");
                fs::permissions(dir / "sub/real", fs::perms(0640));
                if (c.kind == Kind::Link) fs::create_symlink("sub/real", dir / "target");
                else fs::create_symlink("sub/real", dir / "link1"), fs::create_symlink("link1", dir / "target");
                break;
            case Kind::LinkToNothing: fs::create_symlink("nowhere", dir / "target"); break;
            case Kind::HardLink:
                fixtures::writeFile(dir / "target", "old");
                fs::create_hard_link(dir / "target", dir / "other");
                break;
            case Kind::Nul: target = "NUL"; break;
            case Kind::Con: target = "CON"; break;
            }
            // A FIFO's reader takes what comes.
            std::future<std::string> reader;
            if (c.kind == Kind::Fifo) reader = std::async(std::launch::async, [&] { return read("target"); });
            const fixtures::Run run = m65(writer.args(target));
            std::string out = run.out;
            if (c.kind == Kind::Fifo) out = reader.get();
            switch (c.kind) {
            case Kind::Missing:
            case Kind::File:
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(read("target"), made);
                break;
            case Kind::NullDevice:
            case Kind::FullDevice:
            case Kind::Fifo:
                EXPECT_EQ(typeOf("target"), c.kind == Kind::Fifo ? fs::file_type::fifo : fs::file_type::character);
                if (c.kind == Kind::Fifo) {
                    EXPECT_EQ(out, made);
                }
                if (c.kind != Kind::FullDevice) {
                    EXPECT_EQ(run.err, "");
                    EXPECT_EQ(run.status, 0);
                    break;
                }
                EXPECT_EQ(run.err, "m65: target: No space left on device\n");
                EXPECT_EQ(run.status, 1);
                // The executable and its listing, both or neither.
                EXPECT_FALSE(fs::exists(dir / "H.COM"));
                break;
            case Kind::Dash:
            case Kind::Con:
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(out, listing ? console(made) : made);
                EXPECT_FALSE(fs::exists(dir / "-") || fs::exists(dir / "CON"));
                break;
            case Kind::Nul:
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.out, "");
                EXPECT_FALSE(fs::exists(dir / "NUL"));
                break;
            case Kind::Link:
            case Kind::LinkChain:
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(typeOf("target"), fs::file_type::symlink);
                EXPECT_EQ(read("sub/real"), made);
                EXPECT_EQ(fs::status(dir / "sub/real").permissions(), fs::perms(0640));
                break;
            case Kind::LinkToNothing:
                EXPECT_EQ(run.err, "m65: target: a link to nowhere, which does not exist\n");
                EXPECT_EQ(run.status, 1);
                EXPECT_FALSE(fs::exists(dir / "nowhere") || fs::exists(dir / "H.COM"));
                EXPECT_EQ(typeOf("target"), fs::file_type::symlink);
                break;
            case Kind::HardLink:
                // --force replaces it under this name alone, and says so.
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.err, console(std::string("m65: target: replaced under this name alone: its other name "
                                                       "keeps the old ") + (writer.name == std::string("new") ? "disk" : "bytes") + "\n"));
                EXPECT_EQ(read("target"), made);
                EXPECT_EQ(read("other"), "old");
                break;
            }
        }
    }
}

// Without --force a file that is there is kept; a file of two names is not
// split, even where a listing is always written anew.
TEST_F(Paths, WithoutForceNothingThereIsLostOrSplit) {
    fixtures::writeFile(dir / "target", "old");
    fs::create_hard_link(dir / "target", dir / "other");
    const fixtures::Run exists = m65({"asm", "HELLO.asm", "-o", "target"});
    EXPECT_EQ(exists.err, console("m65: target: exists already (--force replaces it)\n"));
    EXPECT_EQ(exists.status, 1);
    const fixtures::Run listing = m65({"asm", "HELLO.asm", "-o", "H.COM", "-l", "target"});
    EXPECT_EQ(listing.err, console("m65: target: the file has 2 names (hard links): replacing it would leave the "
                                   "others with the old bytes (--force replaces it under this name alone)\n"));
    EXPECT_EQ(listing.status, 1);
    EXPECT_FALSE(fs::exists(dir / "H.COM"));
    // An image of two names is changed by put, rm, mkdir and rmdir only with --force.
    fs::create_hard_link(dir / "d.atr", dir / "e.atr");
    const std::string disk = read("d.atr");
    const fixtures::Run put = m65({"put", "d.atr", "HELLO.asm", "--as", "TWO.ASM"});
    EXPECT_EQ(put.err, console("m65: d.atr: the image has 2 names (hard links): changing it would leave the others "
                               "with the old disk (--force changes it under this name alone); nothing was written\n"));
    EXPECT_EQ(put.status, 1);
    EXPECT_EQ(read("d.atr"), disk);
    EXPECT_EQ(m65({"mkdir", "d.atr", "SUB"}).status, 1);
    const fixtures::Run forced = m65({"put", "d.atr", "HELLO.asm", "--as", "TWO.ASM", "--force"});
    EXPECT_EQ(forced.err, console("m65: d.atr: replaced under this name alone: its other name keeps the old disk\n"));
    EXPECT_EQ(forced.status, 0);
    EXPECT_NE(read("d.atr"), disk);
    EXPECT_EQ(read("e.atr"), disk);
}

// An image given through a link is changed where the link leads; the link
// stays, and a link to nothing changes nothing.
TEST_F(Paths, AnImageThroughALinkIsTheImageItNames) {
    if (windows()) GTEST_SKIP() << "Wine shows the links of this system as the files they name";
    fs::create_directory(dir / "disks");
    ASSERT_EQ(m65({"new", "disks/real.atr", "--dos", "mydos"}).status, 0);
    fs::create_symlink("disks/real.atr", dir / "link.atr");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"put", "link.atr", "HELLO.asm", "--as", "TWO.ASM"},
          std::vector<std::string>{"rm", "link.atr", "TWO.ASM"}, std::vector<std::string>{"mkdir", "link.atr", "SUB"},
          std::vector<std::string>{"rmdir", "link.atr", "SUB"}}) {
        SCOPED_TRACE(args[0]);
        const std::string before = read("disks/real.atr");
        const fixtures::Run run = m65(args);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(read("disks/real.atr"), before);
        EXPECT_EQ(typeOf("link.atr"), fs::file_type::symlink);
    }
    EXPECT_EQ(m65({"dir", "link.atr"}).out.find("TWO.ASM"), std::string::npos);
    fs::create_symlink("gone.atr", dir / "dangling.atr");
    const fixtures::Run dangling = m65({"put", "dangling.atr", "HELLO.asm"});
    EXPECT_EQ(dangling.err, "m65: dangling.atr: a link to gone.atr, which does not exist; nothing was written\n");
    EXPECT_EQ(dangling.status, 1);
    EXPECT_FALSE(fs::exists(dir / "gone.atr"));
}

// The names m65 makes inside a folder, or beside a source, never follow a
// link out of it: without --force the link is a file that is there, with it
// the link itself is replaced.
TEST_F(Paths, MadeNamesNeverFollowALink) {
    if (windows()) GTEST_SKIP() << "Wine shows the links of this system as the files they name";
    fixtures::writeFile(dir / "outside", "theirs");
    fs::create_directory(dir / "out");
    fs::create_symlink("../outside", dir / "out/HELLO.ASM");
    fs::create_symlink("outside", dir / "HELLO.COM");
    const fixtures::Run kept = m65({"extract", "d.atr", "-C", "out"});
    EXPECT_EQ(kept.err, "m65: d.atr: out/HELLO.ASM: exists already with other bytes (--force replaces it)\n");
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(m65({"asm", "HELLO.asm"}).err, "m65: HELLO.COM: exists already (--force replaces it)\n");
    EXPECT_EQ(m65({"extract", "d.atr", "-C", "out", "--force"}).status, 0);
    EXPECT_EQ(m65({"asm", "HELLO.asm", "--force"}).status, 0);
    EXPECT_EQ(typeOf("out/HELLO.ASM"), fs::file_type::regular);
    EXPECT_EQ(typeOf("HELLO.COM"), fs::file_type::regular);
    EXPECT_EQ(read("out/HELLO.ASM"), Source);
    EXPECT_EQ(read("outside"), "theirs");
}

// A listing that cannot reach standard output leaves no executable either.
TEST_F(Paths, AListingThatFailsLeavesNoExecutable) {
    if (windows()) GTEST_SKIP() << "Wine's programs get no /dev/full";
    RunOptions full;
    full.stdoutPath = "/dev/full";
    const fixtures::Run run = m65({"asm", "HELLO.asm", "-l", "-"}, full);
    EXPECT_EQ(run.err, "m65: write error: No space left on device\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(dir / "HELLO.COM"));
}

// extract -O: the files' bytes one after another, and nothing else on
// standard output; what -v says goes to standard error.
TEST_F(Paths, ExtractToStandardOutput) {
    ASSERT_EQ(m65({"asm", "HELLO.asm"}).status, 0);
    ASSERT_EQ(m65({"put", "d.atr", "HELLO.COM"}).status, 0);
    const std::string executable = read("HELLO.COM");
    fixtures::Run run = m65({"extract", "d.atr", "-O"});
    EXPECT_EQ(run.out, Source + executable);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    run = m65({"extract", "d.atr", "hello.com", "-O", "-v"});
    EXPECT_EQ(run.out, executable);
    EXPECT_EQ(run.err, console("m65: d.atr: HELLO.COM -> standard output\n"));
    run = m65({"extract", "d.atr", "-O", "-C", "x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

// A run whose every source is missing makes no output folder; a full file
// system ends export and extract at once, said once, no empty folder left.
TEST_F(Paths, AFailedRunLeavesNothingItHalfMade) {
    const fixtures::Run missing = m65({"export", "nosuchdir", "-C", "out/texts"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out"));
    if (windows()) return;
    // A DIR that is no folder is said once.
    fixtures::writeFile(dir / "afile", "x");
    const fixtures::Run notFolder = m65({"export", "HELLO.asm", "d.atr", "-C", "afile"});
    EXPECT_EQ(notFolder.err, "m65: afile: Not a directory\n");
    EXPECT_EQ(notFolder.status, 1);
    if (::geteuid() != 0 || ::mount("tmpfs", (dir / "out").c_str(), "tmpfs", 0, "size=64k") != 0) {
        fs::create_directory(dir / "out");
        if (::geteuid() != 0 || ::mount("tmpfs", (dir / "out").c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "no file system of 64 KB can be mounted here (it needs root)";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir / "out"};
    // Forty sources of 3 KB of text each, and a disk of files of 2 to 30 KB.
    fs::create_directory(dir / "many");
    std::string text;
    for (int line = 1; line <= 300; ++line)
        text += std::to_string(line * 10) + " LABEL" + std::to_string(line) + " LDA #1\n";
    fixtures::writeFile(dir / "long.asm", text);
    ASSERT_EQ(m65({"tokenize", "long.asm", "-o", "long.m65"}).status, 0);
    for (int n = 1; n <= 40; ++n)
        fs::copy_file(dir / "long.m65", dir / ("many/S" + std::to_string(n) + ".M65"));
    const fixtures::Run run = m65({"export", "many", "-C", "out/texts", "-j", "1"});
    EXPECT_EQ(run.status, 1);
    const std::string said = run.err;
    EXPECT_TRUE(said.starts_with("m65: out/texts: No space left on device: ") && said.ends_with(" texts written, the rest not\n") &&
                std::count(said.begin(), said.end(), '\n') == 1)
        << said;
    // Nothing under a part name, and every text that is there is whole.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().extension(), ".txt") << entry.path();
        }
    fs::remove_all(dir / "out/texts");
    ASSERT_EQ(m65({"new", "big.atr", "--from", "many", "--dos", "mydos", "--sectors", "auto"}).status, 0);
    const fixtures::Run extract = m65({"extract", "big.atr", "-C", "out/files"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_TRUE(extract.err.starts_with("m65: out/files: No space left on device: ") &&
                std::count(extract.err.begin(), extract.err.end(), '\n') == 1)
        << extract.err;
}

} // namespace
} // namespace m65
