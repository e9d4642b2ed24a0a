// Runs the built m65list and m65src and compares what they leave, byte for byte.

#include "programs_under_test.hpp"
#include "run_program.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace m65 {
namespace {

using fixtures::Bytes;
using fixtures::m65list;
using fixtures::m65src;
using fixtures::Run;
using fixtures::RunOptions;
using fixtures::ScratchDirectory;
using fixtures::TokenizedFileBuilder;

// Feeds tokenized files to the two built listers and checks standard output, standard error and
// exit status together. Inputs are the stored example or bytes made by the builder, which runOn
// writes into a scratch directory as prog.m65 before starting the program there. Expected text is
// written with POSIX line ends, and expectRun adapts it for Windows programs. Diagnostics begin
// with the program's name, so tests that expect one set argv0 through startedAs and take the
// expected spelling from shownName.
std::string exampleDirectory() { return M65_EXAMPLES; }

using fixtures::textOf;

// The relative name makes diagnostics read "prog.m65: ..." wherever the scratch directory lies.
// The directory is a local, so it lasts until the program has ended. Options come in by value:
// setting the working directory here leaves the caller's copy unchanged for a further run.
Run runOn(const std::string& program, const Bytes& file, RunOptions options = {}) {
    ScratchDirectory dir;
    fixtures::writeFile(dir / "prog.m65", textOf(file));
    options.workingDirectory = dir.path();
    return fixtures::runProgram(program, {"prog.m65"}, options);
}

using fixtures::shownName;

// The result can be extended by the caller, for example with a working directory or a redirected
// output.
RunOptions startedAs(const std::string& argv0) {
    RunOptions options;
    options.argv0 = argv0;
    return options;
}

// Compares with what a POSIX build writes; Windows text streams end lines with CR LF.
void expectRun(const Run& run, const std::string& out, const std::string& err, int status) {
    // Both streams are adapted, since diagnostics end in a newline too. The checks are EXPECT, so
    // a wrong status is still reported when the text differs as well.
    const bool windows = fixtures::testingWindowsPrograms();
    EXPECT_EQ(run.out, windows ? fixtures::withCrLf(out) : out);
    EXPECT_EQ(run.err, windows ? fixtures::withCrLf(err) : err);
    EXPECT_EQ(run.status, status);
}

TEST(Lister, ListsTheExampleInBothBuilds) {
    const std::string example = exampleDirectory() + "/demo.m65";
    expectRun(fixtures::runProgram(m65list(), {example}), fixtures::readFile(exampleDirectory() + "/demo.m65list.txt"),
              "", 0);
    expectRun(fixtures::runProgram(m65src(), {example}), fixtures::readFile(exampleDirectory() + "/demo.m65src.txt"),
              "", 0);
}

TEST(Lister, NumberedLineIsTheFieldAndThePlainLine) {
    const std::string example = exampleDirectory() + "/demo.m65";
    // The field is five characters and a tab: "   10\tSTART" loses its first six characters and
    // leaves "START", which is what m65src must print for that line.
    std::istringstream numbered(fixtures::runProgram(m65list(), {example}).out);
    std::istringstream plain(fixtures::runProgram(m65src(), {example}).out);
    std::string withField, without;
    int lines = 0;
    while (std::getline(numbered, withField)) {
        ASSERT_TRUE(std::getline(plain, without));
        // Without this check a shorter line would make substr(6) throw. A line of exactly six
        // characters is fine and leaves an empty string.
        ASSERT_GE(withField.size(), 6u);
        EXPECT_EQ(withField.substr(6), without);
        EXPECT_EQ(withField[5], '\t');
        ++lines;
    }
    // The loop ends with the numbered listing, so this catches extra lines in the plain one.
    EXPECT_FALSE(std::getline(plain, without));
    // Two empty listings would agree in everything above; the minimum keeps the test from passing
    // on no output.
    EXPECT_GT(lines, 25);
}

TEST(Lister, RefusesAnyArgumentCountButOne) {
    for (const std::string* program : {&m65list(), &m65src()}) {
        const std::string name = shownName(*program, "./some name");
        // None, two and three arguments. In the last set "-n" is counted like any other argument
        // and gets the same usage message.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"-n", "x", "y"}})
            expectRun(fixtures::runProgram(*program, args, startedAs("./some name")), "",
                      name + ": usage: " + name + " filename\n", 1);
    }
}

TEST(Lister, ReportsFilesThatCannotBeRead) {
    ScratchDirectory dir;
    ::mkdir((dir / "somedir").c_str(), 0755);
    RunOptions options = startedAs("m65list");
    options.workingDirectory = dir.path();
    const std::string name = shownName(m65list(), "m65list");
    expectRun(fixtures::runProgram(m65list(), {"missing.m65"}, options), "",
              name + ": missing.m65: No such file or directory\n", 1);
    // The C library of Windows refuses to open a directory at all.
    expectRun(
        fixtures::runProgram(m65list(), {"somedir"}, options), "",
        name + (fixtures::testingWindowsPrograms() ? ": somedir: Permission denied\n" : ": somedir: Is a directory\n"),
        1);
    // A name with wildcards is a name like any other.
    expectRun(fixtures::runProgram(m65list(), {"*.m65"}, options), "",
              name + (fixtures::testingWindowsPrograms() ? ": *.m65: Invalid argument\n"
                                                         : ": *.m65: No such file or directory\n"),
              1);
    // What follows names /dev/stdin, a path that POSIX systems provide.
    if (fixtures::testingWindowsPrograms()) return;
    // A pipe cannot be measured.
    options.stdinBytes = std::string("\xFE\xFE\x00\x00", 4);
    // The four bytes are the same as in the HeaderOnly case, a good file with an empty listing, so
    // the error can come only from the seek. Their count is given because the literal would
    // otherwise end at its first zero byte.
    expectRun(fixtures::runProgram(m65list(), {"/dev/stdin"}, options), "", name + ": /dev/stdin: Illegal seek\n", 1);
}

struct HeaderCase {
    const char* name;
    Bytes file;
    const char* err; // after "m65src: prog.m65: "; nothing means a good, empty listing
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class ListerHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ListerHeader, ReportsTheFirstProblem) {
    const HeaderCase& c = GetParam();
    const fixtures::Run run = runOn(m65src(), c.file, startedAs("m65src"));
    // Null has to be sorted out first, as adding a null pointer to a std::string is undefined.
    if (c.err == nullptr)
        expectRun(run, "", "", 0);
    else
        expectRun(run, "", shownName(m65src(), "m65src") + ": prog.m65: " + c.err, 1);
}

// A good file, which the next two helpers make one byte too long or too short while the length in
// its header stays as built.
Bytes oneLine() {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    return builder.bytes();
}
Bytes withByte(Bytes bytes) {
    bytes.push_back(0);
    return bytes;
}
// The file must not be empty, since pop_back on an empty vector is undefined.
Bytes withoutLastByte(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, ListerHeader,
    ::testing::Values(HeaderCase{"Empty", {}, "not a tokenized MAC/65 file\n"},
                      HeaderCase{"OneByte", {0xFE}, "not a tokenized MAC/65 file\n"},
                      HeaderCase{"TextFile", fixtures::bytesOf("\tLDA #$10\n"), "not a tokenized MAC/65 file\n"},
                      HeaderCase{"MagicOnly", {0xFE, 0xFE}, "invalid length field\n"},
                      HeaderCase{"ThreeBytes", {0xFE, 0xFE, 0x07}, "invalid length field\n"},
                      HeaderCase{"HeaderOnly", {0xFE, 0xFE, 0, 0}, nullptr},
                      HeaderCase{"ByteAppended", withByte(oneLine()), "invalid length field\n"},
                      HeaderCase{"LastByteRemoved", withoutLastByte(oneLine()), "invalid length field\n"}),
    [](const auto& row) { return row.param.name; });
// clang-format on

TEST(Lister, FileOfFourGibibytesFailsTheLengthCheck) {
    ScratchDirectory dir;
    fixtures::writeFile(dir / "huge.m65", std::string("\xFE\xFE\x00\x00", 4));
    // Extends the four bytes with zeros. The header gives length 0 while 2^32 bytes follow it, a
    // count that becomes 0 when cut to 32 bits, so a check done in 32 bits would accept the file.
    // If truncate failed, the file would be a good empty one, hence ASSERT.
    ASSERT_EQ(::truncate((dir / "huge.m65").c_str(), (off_t{1} << 32) + 4), 0);
    RunOptions options = startedAs("m65list");
    options.workingDirectory = dir.path();
    expectRun(fixtures::runProgram(m65list(), {"huge.m65"}, options), "",
              shownName(m65list(), "m65list") + ": huge.m65: invalid length field\n", 1);
}

TEST(Lister, IgnoresOneByteAfterTheLastRecord) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    // Added before bytes() is taken, unlike withByte, which lengthens a finished file and earns
    // "invalid length field".
    builder.trailing({0x55});
    expectRun(runOn(m65list(), builder.bytes()), "   10\t\tRTS \n", "", 0);
}

TEST(Lister, StopsAtAnUnknownTokenInTheThirdRecord) {
    TokenizedFileBuilder statement, operand;
    // Both files share two good records, so each listing must show these in full before it breaks
    // off in the third.
    for (TokenizedFileBuilder* builder : {&statement, &operand}) {
        builder->line(10).label("START").statement("LDA").op("#").hexByte(0x10);
        builder->line(20).statement("RTS");
    }
    // Here the unknown token stands where the statement belongs, in the other file where the
    // operand does. The offset m65list reports is the end of the record, not the place of 0x70,
    // which comes before the word.
    statement.line(30).label("ABC").token(0x70).hexWord(0x1234); // the record's last byte is at offset 31
    operand.line(30).statement("LDA").token(9);
    statement.line(40).statement("RTS");
    operand.line(40).statement("RTS");

    expectRun(runOn(m65list(), statement.bytes(), startedAs("m65list")),
              "   10\tSTART\tLDA #$10 \n   20\t\tRTS \n   30\tABC",
              shownName(m65list(), "m65list") + ": unknown token at 31: 70\n", 1);
    const std::string name = shownName(m65src(), "m65src");
    RunOptions options = startedAs("m65src");
    expectRun(runOn(m65src(), operand.bytes(), options), "START\tLDA #$10 \n\tRTS \n\tLDA ", name + ": unknown token\n",
              1);
    // The partial line leaves before the diagnostic when both go to one file.
    options.mergeErrIntoOut = true;
    // Standard error is expected empty because its text now arrives in the output, directly after
    // "LDA " with no newline between.
    expectRun(runOn(m65src(), operand.bytes(), options),
              "START\tLDA #$10 \n\tRTS \n\tLDA " + name + ": unknown token\n", "", 1);
}

TEST(Lister, CopiesBytesOfTheFileUnchanged) {
    TokenizedFileBuilder builder;
    // Newlines inside the label and the comment are copied as they are, so these three records
    // print as five lines.
    builder.line(10).label("A\nB").statement("RTS").comment("\x01\xFF\r\n");
    builder.line(20).text("\xC1\x9B");
    builder.line(30).lengthByte(2); // no body: the field alone
    expectRun(runOn(m65list(), builder.bytes()), "   10\tA\nB\tRTS \t\x01\xFF\r\n\n   20\t\xC1\x9B\n   30\t\n", "", 0);
}

TEST(Lister, ReportsAListingThatCannotBeWritten) {
    const std::string name = shownName(m65list(), "m65list");
    RunOptions options = startedAs("m65list");
    // Every write to this device fails for lack of space. A listing this short may sit in a buffer
    // until the final flush, so the program must notice a failure there as well.
    options.stdoutPath = "/dev/full";
    expectRun(runOn(m65list(), oneLine(), options), "", name + ": write error: No space left on device\n", 1);
    // The path is cleared so that the second run meets only the closed descriptor.
    options.stdoutPath.clear();
    options.closeStdout = true;
    expectRun(runOn(m65list(), oneLine(), options), "", name + ": write error: Bad file descriptor\n", 1);
}

} // namespace
} // namespace m65
