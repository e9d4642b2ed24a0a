// Hostile inputs for the native programs: every one gives its message and its
// status, and none crashes or hangs.

#include "programs_under_test.hpp"
#include "run_program.hpp"
#include "token_vocabulary.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace m65 {
namespace {

using fixtures::Bytes;
using fixtures::m65list;
using fixtures::RunOptions;
using fixtures::ScratchDirectory;
using fixtures::tarlume;
using fixtures::TokenizedFileBuilder;

using fixtures::textOf;
// Two digits, the high half of the byte first: 0xA7 gives a7 or A7. The lister prints tokens in
// lower case and the converter in upper case, hence the two helpers below.
std::string hex(std::uint8_t byte, const char* digits) { return {digits[byte >> 4], digits[byte & 0xF]}; }
std::string lowerHex(std::uint8_t byte) { return hex(byte, "0123456789abcdef"); }
std::string upperHex(std::uint8_t byte) { return hex(byte, "0123456789ABCDEF"); }

// What one program is expected to leave; an unset stream is not compared.
struct Outcome {
    // The status is compared in each case, and so is the timeout; only the two streams can be left
    // open.
    int status;
    std::optional<std::string> out;
    std::optional<std::string> err;
};

struct Results {
    fixtures::Run lister;
    fixtures::Run converter;
    // Unset when there is no regular file of that name, which is different from a listing that is
    // empty.
    std::optional<std::string> listing; // NAME.txt, when tarlume made it
};

// Runs m65list and tarlume on `file`, stored as `name`.
Results runBoth(const Bytes& file, const std::string& name = "in.m65",
                const std::function<void(const ScratchDirectory&)>& prepare = {}) {
    ScratchDirectory dir;
    fixtures::writeFile(dir / name, textOf(file));
    // Comes after the input is written and before either program runs, so a test can replace the
    // input or put something in the way of the output.
    if (prepare) prepare(dir);
    RunOptions options;
    options.argv0 = "m65list";
    options.workingDirectory = dir.path();
    // Members in braces are initialised from left to right, so the lister has ended before the
    // converter starts and adds its output file to the folder.
    Results results{fixtures::runProgram(m65list(), {name}, options), fixtures::runProgram(tarlume(), {name}, options),
                    std::nullopt};
    std::error_code ignored;
    // Follows links and accepts regular files only. A directory at NAME.txt, or a link to a
    // device, therefore counts as no listing and is not opened for reading.
    if (std::filesystem::is_regular_file(dir / (name + ".txt"), ignored))
        results.listing = fixtures::readFile(dir / (name + ".txt"));
    return results;
}

// The text in what goes with each check, because one test calls this for many inputs and the
// values alone would not tell which one failed.
void expect(const fixtures::Run& run, const Outcome& expected, const std::string& what) {
    EXPECT_FALSE(run.timedOut) << what;
    EXPECT_EQ(run.status, expected.status) << what;
    if (expected.out) {
        EXPECT_EQ(run.out, *expected.out) << what;
    }
    if (expected.err) {
        EXPECT_EQ(run.err, *expected.err) << what;
    }
}

std::string listerName() { return fixtures::shownName(m65list(), "m65list"); }

// The converter ends with status 0 and says nothing on standard output.
void expectConverter(const Results& results, const std::optional<std::string>& message,
                     const std::optional<std::string>& listing, const std::string& what) {
    // The converter ends with 0 on errors too, so a refusal shows in its message and in the
    // absence of a listing, not in its status.
    expect(results.converter, {0, "", message}, what);
    // Whether a listing exists is compared before its text, so an unexpected one is reported and
    // an absent one is not read.
    EXPECT_EQ(results.listing.has_value(), listing.has_value()) << what;
    if (listing && results.listing) {
        EXPECT_EQ(*results.listing, *listing) << what;
    }
}

// A valid header for `length` bytes of `fill` after it.
Bytes withHeader(std::size_t length, std::uint8_t fill) {
    // The length field is two bytes, low first, and the high one is set to 0 here, so the header
    // matches its contents for lengths up to 255.
    Bytes file(4 + length, fill);
    file[0] = file[1] = 0xFE;
    file[2] = static_cast<std::uint8_t>(length);
    file[3] = 0;
    return file;
}

class EveryShortFile : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(EveryShortFile, IsRefusedOrListed) {
    const std::uint8_t fill = GetParam();
    // Reaches from an empty file past the end of the four-byte header, so the input ends once at
    // each byte of the header.
    for (std::size_t n = 0; n <= 8; ++n) {
        const std::string what = std::to_string(n) + " bytes of " + upperHex(fill);
        const Bytes bare(n, fill);
        Bytes magic(2 + n, fill);
        magic[0] = magic[1] = 0xFE;

        // As it stands: only n >= 2 bytes of FE begin with the magic.
        Results results = runBoth(bare);
        // Two or three bytes of FE have the magic but not a whole length field. From four on the
        // field reads 0xFEFE, 65,278, which does not match the few bytes behind it.
        const bool tokenized = fill == 0xFE && n >= 2;
        expect(results.lister,
               {1, "",
                listerName() +
                    (tokenized ? ": in.m65: invalid length field\n" : ": in.m65: not a tokenized MAC/65 file\n")},
               what);
        expectConverter(results, tokenized ? "Tarlume: wrong length\n" : "Tarlume: not tokenized file!\n", std::nullopt,
                        what);

        // Behind FE FE the bytes begin with the length field, which matches only 00 00 of 2 bytes.
        results = runBoth(magic);
        // FE FE 00 00 is a complete file with no records, so it succeeds with an empty listing. A
        // third zero is already one byte more than the length of 0 allows.
        if (fill == 0 && n == 2) {
            expect(results.lister, {0, "", ""}, what + " behind FE FE");
            expectConverter(results, "", "", what + " behind FE FE");
        } else {
            expect(results.lister, {1, "", listerName() + ": in.m65: invalid length field\n"}, what + " behind FE FE");
            expectConverter(results, "Tarlume: wrong length\n", std::nullopt, what + " behind FE FE");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, EveryShortFile, ::testing::Values(0x00, 0xFE, 0xFF),
                         [](const auto& row) { return "Of" + upperHex(row.param); });

TEST(Hostile, EveryShortFileBehindAValidHeader) {
    for (std::size_t n = 0; n <= 8; ++n) {
        const std::string what = std::to_string(n) + " zero bytes behind a valid header";
        const Bytes file = withHeader(n, 0x00);
        // Zeros are records of line 0 with no body: 3 bytes each; 2 left over
        // are a line number whose length byte reads as 0; 1 left over is
        // dropped by the lister and begins one more record in the converter.
        std::string lister, converter;
        // For 8 bytes this is 2 + 1 = 3 records: two whole ones and one from the two bytes left
        // over. For 7 bytes it is 2, and the line below adds the third that the converter alone
        // prints.
        for (std::size_t records = n / 3 + (n % 3 == 2); records > 0; --records)
            lister += "    0\t\n", converter += "    0\t\r\n";
        if (n % 3 == 1) converter += "    0\t\r\n";
        const Results results = runBoth(file);
        expect(results.lister, {0, lister, ""}, what);
        expectConverter(results, "", converter, what);

        // FF bytes: line 65535 claiming 252 body bytes. Up to 2 bytes end the
        // records; 3 give a body of zeros, a line of zero bytes; from 4 on the
        // body is a label of 127 bytes, then statement 0 and operand 0, unknown.
        const Bytes ff = withHeader(n, 0xFF);
        const Results high = runBoth(ff);
        const std::string what2 = std::to_string(n) + " FF bytes behind a valid header";
        if (n < 4) {
            expect(high.lister, {0, std::nullopt, ""}, what2);
            // The listing is handed back as its own expectation, so it is not judged here. What
            // this checks is the converter's status, its silence on standard output and its empty
            // message.
            expectConverter(high, "", high.listing, what2);
        } else {
            expect(high.lister, {1, std::nullopt, listerName() + ": unknown token\n"}, what2);
            // Ends the test here if there is no listing, as the next line reads it.
            ASSERT_TRUE(high.listing.has_value()) << what2;
            // The converter puts the unknown token into the listing and stops there, still with
            // status 0, while the lister reports it on standard error and ends with 1.
            EXPECT_TRUE(high.listing->ends_with("\tERROR - !!!!unknown token:00")) << what2;
            expectConverter(high, "", high.listing, what2);
        }
    }
}

// The sweeps run in shards of 64 byte values, so that they can run side by
// side (under valgrind each run takes a while).
struct Shard {
    bool afterLabel;
    int first; // the shard's byte values are first to first + 63
};

class EveryStatementByte : public ::testing::TestWithParam<Shard> {};

// Unknown bytes get a file each because the lister stops at the first one. Known bytes share a
// file, which saves many runs of both programs.
TEST_P(EveryStatementByte, GivesItsLineOrItsMessage) {
    const char* places[] = {"first in the body", "after a label"};
    // Held as an int because it also picks the text from places: 0 or 1.
    const int afterLabel = GetParam().afterLabel;
    // The bytes with a statement text, all in one file; each other one alone.
    TokenizedFileBuilder known;
    for (int token = GetParam().first; token < GetParam().first + 64; ++token) {
        const auto byte = static_cast<std::uint8_t>(token);
        const bool hasText = ListerVocabulary.statement(byte).has_value();
        // First in a body, 0 and 88 are whole-line text and 128 to 255 a label.
        const bool special = !afterLabel && (byte == 0 || byte == 88 || byte >= 128);
        TokenizedFileBuilder alone;
        for (TokenizedFileBuilder* builder : {&known, &alone}) {
            // Sends the byte to one of the two builders: to known if it has a text or a rule of
            // its own, otherwise to alone.
            if (builder == &known ? !(hasText || special) : (hasText || special)) continue;
            fixtures::Line& line = builder->line(10);
            if (afterLabel) line.label("A");
            line.token(byte);
        }
        // A known byte is only collected here; it is run with the others after the loop.
        if (hasText || special) continue;
        const std::string what = "statement " + upperHex(byte) + " " + places[afterLabel];
        const Results results = runBoth(alone.bytes());
        const std::string label = afterLabel ? "A" : "";
        // The lister counts from the start of the file: 4 bytes of header and 3 of line number and
        // record length put the first token at 7. The label A takes a length byte and one
        // character, which makes 9.
        const std::string offset = std::to_string(afterLabel ? 9 : 7);
        // The line number and the label are already printed when the lister meets the token, so
        // they stay on standard output although the run fails.
        expect(results.lister,
               {1, "   10\t" + label, listerName() + ": unknown token at " + offset + ": " + lowerHex(byte) + "\n"},
               what);
        expectConverter(results, "", "   10\t" + label + "!!!!unknown token:" + upperHex(byte), what);
    }
    const Results results = runBoth(known.bytes());
    const std::string what = std::string("every statement byte with a text ") + places[afterLabel];
    expect(results.lister, {0, std::nullopt, ""}, what);
    ASSERT_TRUE(results.listing.has_value());
    // With no table of expected lines, the two programs check each other: the converter's file
    // must be the lister's output with CR LF line ends.
    EXPECT_EQ(*results.listing, fixtures::withCrLf(results.lister.out)) << what;
}

std::vector<Shard> everyShard() {
    std::vector<Shard> shards;
    // Four starting bytes, 0, 64, 128 and 192, for each of the two places, make eight shards that
    // cover all 256 values twice.
    for (bool afterLabel : {false, true})
        for (int first = 0; first < 256; first += 64)
            shards.push_back({afterLabel, first});
    return shards;
}

// Test names have to be unique and may hold only letters, digits and underscores, so the place and
// the first byte are joined without a space.
std::string shardName(const ::testing::TestParamInfo<Shard>& row) {
    return std::string(row.param.afterLabel ? "AfterALabel" : "FirstInTheBody") + std::to_string(row.param.first);
}

void PrintTo(const Shard& shard, std::ostream* os) {
    *os << (shard.afterLabel ? "after a label, " : "first, ") << shard.first;
}

INSTANTIATE_TEST_SUITE_P(Hostile, EveryStatementByte, ::testing::ValuesIn(everyShard()), shardName);

class EveryOperandByte : public ::testing::TestWithParam<int> {};

TEST_P(EveryOperandByte, GivesItsTextOrItsMessage) {
    TokenizedFileBuilder known;
    for (int token = GetParam(); token < GetParam() + 64; ++token) {
        const auto byte = static_cast<std::uint8_t>(token);
        // These bytes have rules of their own and need not have a text in the vocabulary, so they
        // are named here; otherwise they would be tried as unknown operands.
        const bool item = byte == 5 || byte == 6 || byte == 7 || byte == 8 || byte == 10 || byte == 59 || byte >= 128;
        if (item || ListerVocabulary.operand(byte)) {
            // Each known operand gets a line of its own behind the same statement, so one line's
            // operand cannot run into the next.
            known.line(10).statement("LDA").token(byte);
            continue;
        }
        TokenizedFileBuilder alone;
        alone.line(10).statement("LDA").token(byte);
        const std::string what = "operand " + upperHex(byte);
        const Results results = runBoth(alone.bytes());
        // The lister has printed the statement and its blank by then. For an operand its message
        // gives neither the offset nor the byte, unlike the message for a statement.
        expect(results.lister, {1, "   10\t\tLDA ", listerName() + ": unknown token\n"}, what);
        expectConverter(results, "", "   10\t\tLDA !!!!unknown token:" + upperHex(byte), what);
    }
    const Results results = runBoth(known.bytes());
    expect(results.lister, {0, std::nullopt, ""}, "every operand byte with a text or a rule");
    ASSERT_TRUE(results.listing.has_value());
    EXPECT_EQ(*results.listing, fixtures::withCrLf(results.lister.out));
}

INSTANTIATE_TEST_SUITE_P(Hostile, EveryOperandByte, ::testing::Values(0, 64, 128, 192),
                         [](const auto& row) { return "From" + std::to_string(row.param); });

TEST(Hostile, RecordsThatBreakTheFormat) {
    // The length byte counts the three bytes of the record's own head, so 0 to 2 are impossible
    // and 3 is an empty body. All four are listed as empty lines, and reading goes on with the
    // next record, which a step of 0 bytes would never reach.
    TokenizedFileBuilder shortRecords;
    for (std::uint8_t length = 0; length < 4; ++length)
        shortRecords.line(length).lengthByte(length);
    Results results = runBoth(shortRecords.bytes());
    expect(results.lister, {0, "    0\t\n    1\t\n    2\t\n    3\t\n", ""}, "record-length bytes 0 to 3");
    expectConverter(results, "", "    0\t\r\n    1\t\r\n    2\t\r\n    3\t\r\n", "record-length bytes 0 to 3");

    // A record that claims 252 body bytes where one is left: the rest reads as 0.
    TokenizedFileBuilder claims;
    // 255 less the 3 bytes of the head claims 252. RTS is the one byte there, and the 0 read
    // behind it is taken for an operand, which has no text.
    claims.line(10).statement("RTS").lengthByte(255);
    results = runBoth(claims.bytes());
    expect(results.lister, {1, "   10\t\tRTS ", listerName() + ": unknown token\n"}, "252 bytes claimed, 1 left");
    expectConverter(results, "", "   10\t\tRTS !!!!unknown token:00", "252 bytes claimed, 1 left");
}

TEST(Hostile, FileOfFourGibibytes) {
    const Results results = runBoth(withHeader(0, 0), "huge.m65", [](const ScratchDirectory& dir) {
        // Lengthens the 4-byte file to 4 GiB and 4 bytes. Behind the header lie exactly 2^32
        // bytes, whose low 32 bits are all 0 like the length field, so a size cut to 32 bits would
        // pass for a valid empty file.
        ASSERT_EQ(::truncate((dir / "huge.m65").c_str(), (off_t{1} << 32) + 4), 0);
    });
    expect(results.lister, {1, "", listerName() + ": huge.m65: invalid length field\n"}, "4 GiB + 4 bytes");
    expectConverter(results, "Tarlume: wrong length\n", std::nullopt, "4 GiB + 4 bytes");
}

TEST(Hostile, StrangeNames) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    // Names that look like options, hold blanks, quotes or bytes that are no UTF-8, or would be
    // expanded by a shell. Each one is the literal name of the stored file and must be opened as
    // such.
    for (const std::string name : {"-n", "-", "--help", "a b.m65", " lead", "q\"uote.m65", "it's.m65",
                                   "caf\xC3\xA9.m65", "\xFF\xFE.m65", "*.m65", "$HOME"}) {
        const Results results = runBoth(builder.bytes(), name);
        expect(results.lister, {0, "   10\t\tRTS \n", ""}, "named " + name);
        expectConverter(results, "", "   10\t\tRTS \r\n", "named " + name);
    }
}

TEST(Hostile, InputsAndOutputsThatAreNoFiles) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    Results results = runBoth(builder.bytes(), "in.m65", [](const ScratchDirectory& dir) {
        // Swaps the input for a directory of the same name, so reading it is what fails.
        std::filesystem::remove(dir / "in.m65");
        ::mkdir((dir / "in.m65").c_str(), 0755);
    });
    expect(results.lister, {1, "", listerName() + ": in.m65: Is a directory\n"}, "the input a directory");
    expectConverter(results, "Tarlume: error read in.m65\n", std::nullopt, "the input a directory");

    // The converter cannot create its output where a directory has the name. The lister writes to
    // standard output and is not concerned, so its result is not compared here or in the next
    // case.
    results = runBoth(builder.bytes(), "in.m65",
                      [](const ScratchDirectory& dir) { ::mkdir((dir / "in.m65.txt").c_str(), 0755); });
    expectConverter(results, "Tarlume: error create in.m65.txt\n", std::nullopt, "NAME.txt a directory");
    // /dev/full can be opened but refuses each write for lack of space, which tests the write
    // error apart from the error on creating the file.
    results = runBoth(builder.bytes(), "in.m65",
                      [](const ScratchDirectory& dir) { ::symlink("/dev/full", (dir / "in.m65.txt").c_str()); });
    expectConverter(results, "Tarlume: error write in.m65.txt\n", std::nullopt, "NAME.txt a link to /dev/full");

    // A folder of its own, as runBoth() has no way to redirect standard output. Both runs below
    // share it and its input.
    ScratchDirectory dir;
    fixtures::writeFile(dir / "in.m65", textOf(builder.bytes()));
    RunOptions options;
    options.argv0 = "m65list";
    options.workingDirectory = dir.path();
    options.stdoutPath = "/dev/full";
    expect(fixtures::runProgram(m65list(), {"in.m65"}, options),
           {1, "", listerName() + ": write error: No space left on device\n"}, "standard output /dev/full");
    // The path is cleared so that the second run has its standard output closed and not sent to
    // /dev/full again; the two cases differ in the reason that the system gives.
    options.stdoutPath.clear();
    options.closeStdout = true;
    expect(fixtures::runProgram(m65list(), {"in.m65"}, options),
           {1, "", listerName() + ": write error: Bad file descriptor\n"}, "standard output closed");
}

} // namespace
} // namespace m65
