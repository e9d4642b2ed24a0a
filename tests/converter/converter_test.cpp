// The converter's main sequence against a system in memory.

#include "converter.hpp"
#include "fake_platform.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

namespace tarlume {
namespace {

using fixtures::FakePlatform;
using fixtures::widen;
using Log = std::vector<std::string>;

std::string twoLines() {
    m65::fixtures::TokenizedFileBuilder builder;
    builder.line(10).label("START").statement("LDA").op("#").hexByte(0x10);
    builder.line(20).statement("RTS");
    const auto bytes = builder.bytes();
    return {bytes.begin(), bytes.end()};
}

// The file is stored as in.m65 whatever the parameters say, so a test can name another one and
// have the open fail.
FakePlatform withInput(const std::string& bytes, std::vector<std::wstring> parameters = {L"in.m65"}) {
    FakePlatform platform;
    platform.files["in.m65"] = bytes;
    platform.commandLine = ArgumentList(std::move(parameters));
    return platform;
}

TEST(Converter, WritesTheListingAndClosesInputFirst) {
    FakePlatform platform = withInput(twoLines());
    runConverter(platform);
    EXPECT_EQ(platform.files["in.m65.txt"], "   10\tSTART\tLDA #$10 \r\n   20\t\tRTS \r\n");
    // The input is closed before the output, whose last bytes go out only when it is closed.
    EXPECT_EQ(platform.log, (Log{"open in.m65", "create in.m65.txt", "close in.m65", "close in.m65.txt"}));
    EXPECT_EQ(platform.readSizes.front(), 4096u);
    // The short listing fits in the buffer, so a single write carries it, at close.
    EXPECT_EQ(platform.writeSizes.size(), 1u);
}

TEST(Converter, FlagsAfterTheNameSetTheProfile) {
    // Flags count in either case, and unknown ones such as -x are passed over without a message.
    // Dropping the number drops its tab too: the second line keeps only the tab that stands before
    // the statement.
    FakePlatform platform = withInput(twoLines(), {L"in.m65", L"-x", L"-N", L"-in", L"-i"});
    runConverter(platform);
    EXPECT_EQ(platform.files["in.m65.txt"], "START\tLDA #$10 \r\n\tRTS \r\n");
}

TEST(Converter, UsageTouchesNoFile) {
    FakePlatform platform;
    runConverter(platform);
    EXPECT_EQ(platform.log, (Log{"box tarlume: Usage: tarlume filename.m65 [flags]\r\n[flags]\r\n"
                                 "-i convert inverse char\r\n-n no line number"}));
}

TEST(Converter, InputThatCannotBeOpened) {
    // An empty name is still a parameter, so it leads to a failed open and not to the usage text.
    FakePlatform platform = withInput("", {L"", L"-n"});
    runConverter(platform);
    EXPECT_EQ(platform.log, (Log{"open ", "box Tarlume: error read "}));
    platform = withInput(twoLines(), {L"In.M65"});
    runConverter(platform);
    EXPECT_EQ(platform.log, (Log{"open In.M65", "box Tarlume: error read In.M65"}));
}

TEST(Converter, RejectedHeaderCreatesNoOutput) {
    // The two bytes after the FE FE mark hold the length of what follows the four-byte header, low
    // byte first. The last case promises 1 byte and has 0. Its string needs an explicit size,
    // since it contains a zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not tokenized file!"},
        {"\xFE", "not tokenized file!"},
        {"\xFE\xFE", "wrong length"},
        {std::string("\xFE\xFE\x01\x00", 4), "wrong length"},
    };
    for (const auto& [bytes, message] : cases) {
        FakePlatform platform = withInput(bytes);
        platform.files["in.m65.txt"] = "an earlier listing";
        runConverter(platform);
        EXPECT_EQ(platform.log, (Log{"open in.m65", "box Tarlume: " + message, "close in.m65"}));
        // The header is checked before the output is created, so a rejected input cannot wipe out
        // a listing made earlier.
        EXPECT_EQ(platform.files["in.m65.txt"], "an earlier listing");
    }
}

TEST(Converter, SecondCreateTryTruncatesTheExistingFile) {
    FakePlatform platform = withInput(twoLines());
    platform.files["in.m65.txt"] = "hidden";
    // Refuses only the first way of creating the file. The converter then tries to truncate the
    // existing one, and nothing of the old text may remain.
    platform.refusedCreates.insert({"in.m65.txt", CreateMode::CreateAlways});
    runConverter(platform);
    EXPECT_EQ(platform.log,
              (Log{"open in.m65", "create in.m65.txt", "truncate in.m65.txt", "close in.m65", "close in.m65.txt"}));
    EXPECT_EQ(platform.files["in.m65.txt"], "   10\tSTART\tLDA #$10 \r\n   20\t\tRTS \r\n");
}

TEST(Converter, OutputThatCannotBeCreated) {
    FakePlatform platform = withInput(twoLines());
    platform.directories.insert("in.m65.txt");
    runConverter(platform);
    // Both tries fail on a directory. The input is still closed, and there is no output to close.
    EXPECT_EQ(platform.log, (Log{"open in.m65", "create in.m65.txt", "truncate in.m65.txt",
                                 "box Tarlume: error create in.m65.txt", "close in.m65"}));
}

TEST(Converter, UnknownTokenEndsTheOutputWithTheMarker) {
    m65::fixtures::TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    builder.line(20).statement("LDA").token(9);
    builder.line(30).statement("RTS");
    const auto bytes = builder.bytes();
    FakePlatform platform = withInput({bytes.begin(), bytes.end()});
    runConverter(platform);
    EXPECT_EQ(platform.files["in.m65.txt"], "   10\t\tRTS \r\n   20\t\tLDA !!!!unknown token:09");
    EXPECT_EQ(platform.log, (Log{"open in.m65", "create in.m65.txt", "close in.m65", "close in.m65.txt"}));
}

// A record here takes 4 bytes (number, length, statement), so the file has 4 + 2000 * 4 = 8004
// bytes and needs a second refill. Its listing of 26000 bytes needs several writes.
std::string manyLines() {
    m65::fixtures::TokenizedFileBuilder builder;
    for (int line = 1; line <= 2000; ++line)
        builder.line(static_cast<std::uint16_t>(line)).statement("RTS");
    const auto bytes = builder.bytes();
    return {bytes.begin(), bytes.end()};
}

TEST(Converter, FailingReadIsReported) {
    FakePlatform platform = withInput(manyLines());
    platform.readFailsAt = 4096; // the second refill fails
    runConverter(platform);
    EXPECT_EQ(platform.log, (Log{"open in.m65", "create in.m65.txt", "box Tarlume: error read in.m65", "close in.m65",
                                 "close in.m65.txt"}));
    // The records that lay wholly in the first 4096 bytes are listed.
    const std::string& listing = platform.files["in.m65.txt"];
    EXPECT_TRUE(listing.ends_with(" 1023\t\tRTS \r\n"));
    // The header and 1023 records fill 4 + 1023 * 4 = 4096 bytes exactly. A listed line has 13
    // characters: five for the number, two tabs, "RTS " and CR LF.
    EXPECT_EQ(listing.size(), 1023u * 13);
}

TEST(Converter, FailingWriteIsReportedAndEndsTheRun) {
    const std::string bytes = manyLines();
    // With 0 the first write fails. With 5000 the first, of at most 4096 bytes, succeeds and the
    // second crosses the limit.
    for (std::uint64_t failsAt : {0, 5000}) {
        FakePlatform platform = withInput(bytes);
        platform.writeFailsAt = failsAt;
        runConverter(platform);
        // A write error is reported after both files are closed, because close() itself may still
        // write and fail; a read error is reported before.
        EXPECT_EQ(platform.log, (Log{"open in.m65", "create in.m65.txt", "close in.m65", "close in.m65.txt",
                                     "box Tarlume: error write in.m65.txt"}));
        // The write that failed was the last one tried.
        EXPECT_EQ(platform.writeSizes.size(), failsAt == 0 ? 1u : 2u);
        EXPECT_FALSE(platform.anyOpen());
    }
}

} // namespace
} // namespace tarlume
