// Runs the built tarlume and compares its messages and output files byte for byte.

#include "programs_under_test.hpp"
#include "run_program.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

namespace m65 {
namespace {

using fixtures::Run;
using fixtures::RunOptions;
using fixtures::ScratchDirectory;
using fixtures::tarlume;
using fixtures::TokenizedFileBuilder;

std::string example(const std::string& name) { return fixtures::readFile(std::string(M65_EXAMPLES) + "/" + name); }

struct Converted {
    Run run;
    std::string output; // NAME.txt, or "<none>"
};

// Runs tarlume in a scratch directory holding `name` with `bytes`.
Converted convert(const std::string& name, const std::string& bytes, const std::vector<std::string>& args,
                  const std::function<void(const ScratchDirectory&)>& prepare = {}) {
    // The directory lives only as long as this call, so the output is read into the result before
    // returning.
    ScratchDirectory dir;
    fixtures::writeFile(dir / name, bytes);
    // Runs after the input is written, so it can change that file as well as put something in the
    // place of the output.
    if (prepare) prepare(dir);
    RunOptions options;
    // The arguments name files without a path, so the program must start in the scratch directory.
    options.workingDirectory = dir.path();
    Converted result{fixtures::runProgram(tarlume(), args, options), "<none>"};
    std::error_code ignored;
    // A directory or a link to a device in the output's place counts as no output. Reading must
    // not be tried there: /dev/full, used below, delivers zeros without end.
    if (std::filesystem::is_regular_file(dir / (name + ".txt"), ignored))
        result.output = fixtures::readFile(dir / (name + ".txt"));
    return result;
}

// `message` as the POSIX build prints it; the Windows build's message boxes
// are read from Wine's relay trace.
void expectMessage(const Converted& converted, const std::string& message, const std::string& output = "<none>") {
    EXPECT_EQ(converted.run.out, "");
    if (fixtures::testingWindowsPrograms()) {
        EXPECT_EQ(fixtures::messagesFromRelay(converted.run.err), message);
    } else {
        EXPECT_EQ(converted.run.err, message);
    }
    // The exit status is 0 even when a message reports an error, so scripts cannot tell success
    // from failure by it.
    EXPECT_EQ(converted.run.status, 0);
    EXPECT_EQ(converted.output, output);
}

std::string bytesOf(const TokenizedFileBuilder& builder) {
    auto bytes = builder.bytes();
    return {bytes.begin(), bytes.end()};
}

TEST(Tarlume, ConvertsTheExampleWithEachFlagSet) {
    const std::string demo = example("demo.m65");
    const std::string numbered = fixtures::withCrLf(example("demo.m65list.txt"));
    const std::string plain = fixtures::withCrLf(example("demo.m65src.txt"));
    const std::string plainAscii = example("demo.tarlume-n-i.txt");
    // Upper case works, a repeated flag changes nothing, and -in is not read as -i and -n
    // together: with -N it gives the listing that still has its inverse characters.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"demo.m65"}, numbered},
        {{"demo.m65", "-n"}, plain},
        {{"demo.m65", "-N", "-in", "-x"}, plain},
        {{"demo.m65", "-n", "-i"}, plainAscii},
        {{"demo.m65", "-I", "-N"}, plainAscii},
        {{"demo.m65", "-i", "-i", "-n"}, plainAscii},
    };
    for (const auto& [args, expected] : cases) {
        Converted converted = convert("demo.m65", demo, args);
        expectMessage(converted, "", expected);
    }
    // -i alone: numbered lines, inverse video cleared.
    std::string numberedAscii;
    std::istringstream lines(example("demo.m65list.txt")), ascii(plainAscii);
    // Joins the first six characters of the numbered line, five for the number and a tab, to the
    // matching line without inverse video. getline removes only the LF, so the CR that ends
    // `stripped` stays and adding "\n" restores the CR LF. If one file had fewer lines, the result
    // would be cut short and the comparison would fail.
    for (std::string line, stripped; std::getline(lines, line) && std::getline(ascii, stripped);)
        numberedAscii += line.substr(0, 6) + stripped + "\n";
    expectMessage(convert("demo.m65", demo, {"demo.m65", "-i"}), "", numberedAscii);
}

TEST(Tarlume, UsageWithoutParameters) {
    expectMessage(
        convert("demo.m65", "", {}),
        "tarlume: Usage: tarlume filename.m65 [flags]\n[flags]\n-i convert inverse char\n-n no line number\n");
}

TEST(Tarlume, ReportsInputsItCannotConvert) {
    expectMessage(convert("in.m65", "", {"missing.m65"}), "Tarlume: error read missing.m65\n");
    expectMessage(convert("in.m65", "", {""}), "Tarlume: error read \n");
    expectMessage(convert("in.m65", "", {"in.m65"}), "Tarlume: not tokenized file!\n");
    expectMessage(convert("in.m65", "\x01", {"in.m65"}), "Tarlume: not tokenized file!\n");
    expectMessage(convert("in.m65", "\xFE\xFE", {"in.m65"}), "Tarlume: wrong length\n");
    expectMessage(convert("in.m65", std::string("\xFE\xFE\x01\x00", 4), {"in.m65"}), "Tarlume: wrong length\n");
    // A directory gives the same message as a missing file, wherever the system notices it: some
    // let a directory be opened and refuse only the read.
    expectMessage(
        convert("in.m65", "", {"sub"}, [](const ScratchDirectory& dir) { ::mkdir((dir / "sub").c_str(), 0755); }),
        "Tarlume: error read sub\n");
}

TEST(Tarlume, RejectedInputLeavesAnEarlierListingAlone) {
    // "earlier" must come back unchanged, which also shows that no empty output was created before
    // the length was checked.
    expectMessage(convert("in.m65", "\xFE\xFE", {"in.m65"},
                          [](const ScratchDirectory& dir) { fixtures::writeFile(dir / "in.m65.txt", "earlier"); }),
                  "Tarlume: wrong length\n", "earlier");
}

TEST(Tarlume, FileOfFourGibibytesHasTheWrongLength) {
    expectMessage(convert("huge.m65", std::string("\xFE\xFE\x00\x00", 4), {"huge.m65"},
                          [](const ScratchDirectory& dir) {
                              // Extends the four-byte file to 2^32 + 4 bytes, the added part
                              // reading as zeros. Cut to 32 bits that size is 4, which would match
                              // the stated length of 0 and pass for a header alone, so the size
                              // must be compared in full width. The shift is done in off_t because
                              // an int cannot hold 2^32.
                              ASSERT_EQ(::truncate((dir / "huge.m65").c_str(), (off_t{1} << 32) + 4), 0);
                          }),
                  "Tarlume: wrong length\n");
}

TEST(Tarlume, ReportsOutputsItCannotWrite) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    const std::string file = bytesOf(builder);
    expectMessage(convert("in.m65", file, {"in.m65"},
                          [](const ScratchDirectory& dir) { ::mkdir((dir / "in.m65.txt").c_str(), 0755); }),
                  "Tarlume: error create in.m65.txt\n");
    // Opening /dev/full succeeds and writing to it fails for lack of space, which reaches the
    // write error without filling a disk.
    expectMessage(convert("in.m65", file, {"in.m65"},
                          [](const ScratchDirectory& dir) { ::symlink("/dev/full", (dir / "in.m65.txt").c_str()); }),
                  "Tarlume: error write in.m65.txt\n");
}

TEST(Tarlume, HeaderAloneGivesAnEmptyListing) {
    expectMessage(convert("in.m65", std::string("\xFE\xFE\x00\x00", 4), {"in.m65", "-n"}), "", "");
}

TEST(Tarlume, UnknownTokenEndsTheListingWithTheMarker) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    builder.line(20).statement("NOP");
    builder.line(30).label("ABC").token(0x70);
    builder.line(40).statement("RTS");
    expectMessage(convert("in.m65", bytesOf(builder), {"in.m65"}), "",
                  "   10\t\tRTS \r\n   20\t\tNOP \r\n   30\tABC!!!!unknown token:70");
}

TEST(Tarlume, OutputNameIsTheInputNameAndTxt) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    const std::string file = bytesOf(builder);
    // The ending is added, not exchanged: notes.txt gives notes.txt.txt, so the input is never
    // overwritten by its own listing.
    expectMessage(convert("notes.txt", file, {"notes.txt", "-n"}), "", "\tRTS \r\n");
    expectMessage(convert("my game.m65", file, {"my game.m65", "-n"}), "", "\tRTS \r\n");
    // The first parameter is the file name even when it looks like a flag. The numbers therefore
    // stay in the listing, and the second parameter, being no known flag, has no effect.
    expectMessage(convert("-n", file, {"-n", "in.m65"}), "", "   10\t\tRTS \r\n");
}

TEST(Tarlume, MissingBytesAtTheEndReadAsZero) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    // A single byte follows the last record. It is the low byte of a line number, 0x2A = 42; the
    // high byte and the length byte are missing and read as zero, so a line with a number and no
    // content is listed.
    builder.trailing({0x2A});
    expectMessage(convert("in.m65", bytesOf(builder), {"in.m65"}), "", "   10\t\tRTS \r\n   42\t\r\n");
}

// The command line exactly as typed, through the real GetCommandLineW.
TEST(UnderWine, TarlumeSplitsTheWindowsCommandLine) {
    if (!fixtures::testingWindowsPrograms()) GTEST_SKIP() << "the POSIX build takes the parameters the shell split";
    const std::string launcher = fixtures::fromEnvironment("M65_LAUNCH", "");
    ASSERT_NE(launcher, "") << "set M65_LAUNCH to the launcher that starts a program with an exact command line";
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    const std::string file = bytesOf(builder);
    // An empty outputName means that the case only checks the message. A tab does not separate
    // parameters, so it becomes part of the name that cannot be read; quotes around nothing make
    // an empty name, while spaces alone make no parameter and bring up the usage.
    const struct {
        std::string input, arguments, message, outputName, output;
    } cases[] = {
        {"my game.m65", "\"my game.m65\" -n", "", "my game.m65.txt", "\tRTS \r\n"},
        {"my game.m65", "\"my game.m65\"-n", "", "my game.m65.txt", "\tRTS \r\n"},
        {"my game.m65", "   \"my game.m65\"   -N   ", "", "my game.m65.txt", "\tRTS \r\n"},
        {"demo.m65", "demo.m65\t-n", "Tarlume: error read demo.m65\t-n\n", "", ""},
        {"demo.m65", "\"\"", "Tarlume: error read \n", "", ""},
        {"demo.m65", "   ",
         "tarlume: Usage: tarlume filename.m65 [flags]\n[flags]\n-i convert inverse char\n-n no line number\n", "", ""},
    };
    const std::string program = fixtures::windowsPath(fixtures::executableOf(tarlume()));
    for (const auto& c : cases) {
        ScratchDirectory dir;
        fixtures::writeFile(dir / c.input, file);
        RunOptions options;
        options.workingDirectory = dir.path();
        const std::string commandLine = "tarlume.exe " + c.arguments;
        std::string hex;
        // Two hex digits for each byte, a space becoming "20" and a quote "22", so that no layer
        // on the way to the launcher can split or unquote the line. The byte is unsigned because
        // it serves as an index.
        for (unsigned char byte : commandLine)
            hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
        const fixtures::Run run = fixtures::runProgram(launcher, {program, hex}, options);
        EXPECT_EQ(run.status, 0) << commandLine;
        EXPECT_EQ(fixtures::messagesFromRelay(run.err), c.message) << commandLine;
        if (!c.outputName.empty()) {
            EXPECT_EQ(fixtures::readFile(dir / c.outputName), c.output) << commandLine;
        }
    }
}

// The Windows build writes the same files as the POSIX build.
TEST(UnderWine, TarlumeOutputEqualsThePosixOutput) {
    if (!fixtures::testingWindowsPrograms()) GTEST_SKIP() << "compares the two builds under Wine";
    TokenizedFileBuilder edgeCases;
    // Control bytes, a line end inside a label and the lowest and highest line numbers must come
    // out alike in both builds.
    edgeCases.line(0).label("A\nB").statement("RTS").comment("\x01\xFF\r\n");
    edgeCases.line(65535).text("\xC1\x9B");
    // A length of 2 is less than the three bytes that the line number and the length itself take.
    edgeCases.line(7).lengthByte(2);
    // The unknown token ends the listing, so this record has to be the last one.
    edgeCases.line(8).statement("LDA").token(9);
    TokenizedFileBuilder large;
    // Makes both the input and the listing larger than several 4096-byte buffers, so their
    // boundaries fall inside records and lines.
    for (int line = 0; line < 3000; ++line)
        large.line(static_cast<std::uint16_t>(line)).statement("LDA").op("#").hexByte(0xC1).op(",").chars("\xD8");
    const std::string inputs[] = {example("demo.m65"), bytesOf(edgeCases), bytesOf(large)};
    for (const std::string& input : inputs) {
        for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-n", "-i"}}) {
            std::vector<std::string> args = {"in.m65"};
            args.insert(args.end(), flags.begin(), flags.end());
            ScratchDirectory dir;
            fixtures::writeFile(dir / "in.m65", input);
            RunOptions options;
            options.workingDirectory = dir.path();
            fixtures::runProgram(TARLUME_PATH, args, options);
            const std::string posix = fixtures::readFile(dir / "in.m65.txt");
            // Without this a Windows build that wrote nothing would leave the POSIX listing in
            // place, and the comparison would pass.
            std::filesystem::remove(dir / "in.m65.txt");
            fixtures::runProgram(tarlume(), args, options);
            // Compares inside EXPECT_TRUE so that a difference does not print two whole listings.
            EXPECT_TRUE(fixtures::readFile(dir / "in.m65.txt") == posix) << "input of " << input.size() << " bytes";
        }
    }
}

} // namespace
} // namespace m65
