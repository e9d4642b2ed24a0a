/*
 * Checks a buffered reader and writer, and the text sink on top of it, against files kept in
 * memory. The fake platform notes the sizes of the requests it gets and can fail at a chosen byte
 * offset, so the tests see when the 4096-byte buffer is refilled or sent out as well as which
 * bytes arrive. On the writing side close() sends what is still collected and reports whether all
 * went well. FileSink holds text back in turn, so it needs a flush or a raw byte before the file
 * is closed.
 */
#include "buffered_file.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace tarlume {
namespace {

using fixtures::FakePlatform;

// Bytes 256 places apart differ by one and bytes 4096 apart by 16, so a buffer that is repeated or
// moved shows up in a comparison.
std::string counting(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    return bytes;
}

TEST(BufferedFile, WordStraddlesTwoRefills) {
    FakePlatform platform;
    platform.files["in"] = counting(4097);
    BufferedFile file(platform);
    ASSERT_TRUE(file.openForReading(L"in"));
    std::uint8_t skipped[4095];
    // Leaves one byte in the buffer: readWord must take its low byte from there and its high byte
    // from the next refill.
    ASSERT_EQ(file.read(skipped, sizeof skipped), sizeof skipped);
    const auto& bytes = platform.files["in"];
    EXPECT_EQ(file.readWord(), static_cast<std::uint8_t>(bytes[4095]) | static_cast<std::uint8_t>(bytes[4096]) << 8);
    // The second request asks for a whole buffer too, though one byte is left in the file.
    EXPECT_EQ(platform.readSizes, (std::vector<std::size_t>{4096, 4096}));
    EXPECT_TRUE(file.atEnd());
}

TEST(BufferedFile, AtEndPutsTheByteBackAndMissingBytesReadAsZero) {
    FakePlatform platform;
    platform.files["in"] = "\x12\x34\x56";
    BufferedFile file(platform);
    ASSERT_TRUE(file.openForReading(L"in"));
    EXPECT_FALSE(file.atEnd());
    EXPECT_EQ(file.readWord(), 0x3412);
    EXPECT_FALSE(file.atEnd());
    EXPECT_FALSE(file.atEnd());
    EXPECT_EQ(file.readWord(), 0x0056); // only the low byte exists
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(file.readByte(), 0);
    EXPECT_EQ(file.readWord(), 0);
    // Zeros past the end are no error. A caller that must tell the end from a fault asks failed(),
    // not the value read.
    EXPECT_FALSE(file.failed());
}

TEST(BufferedFile, FailingReadIsNotTheEnd) {
    FakePlatform platform;
    platform.files["in"] = counting(5000);
    platform.readFailsAt = 4096;
    BufferedFile file(platform);
    ASSERT_TRUE(file.openForReading(L"in"));
    std::uint8_t bytes[4097];
    // The first refill delivers 4096 bytes and the second fails, so the count is short by one and
    // the bytes before the fault are still handed over.
    EXPECT_EQ(file.read(bytes, sizeof bytes), 4096u);
    EXPECT_TRUE(file.failed());
    EXPECT_EQ(file.readByte(), 0);
    EXPECT_EQ(platform.readSizes.size(), 2u); // no read after the failure
}

TEST(BufferedFile, CollectsWritesAndSendsLargeOnesStraightToTheFile) {
    FakePlatform platform;
    BufferedFile file(platform);
    ASSERT_TRUE(file.createForWriting(L"out"));
    const std::string big = counting(9000);
    auto write = [&](std::size_t offset, std::size_t count) {
        file.write(reinterpret_cast<const std::uint8_t*>(big.data()) + offset, count);
    };
    write(0, 10);      // collected
    write(10, 4086);   // fills the buffer exactly
    write(4096, 1);    // does not fit: the full buffer goes out first
    write(4097, 4096); // does not fit: 1 byte goes out, then these straight to the file
    EXPECT_EQ(platform.writeSizes, (std::vector<std::size_t>{4096, 1, 4096}));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(platform.writeSizes.size(), 3u); // nothing was pending
    EXPECT_TRUE(platform.files["out"] == big.substr(0, 8193));
}

TEST(BufferedFile, OutputEqualsAnUnbufferedWriteWhateverTheBoundaries) {
    // A fixed seed gives the same cuts on each run, so a failing round can be repeated.
    std::mt19937 random(65);
    const std::string bytes = counting(40000);
    for (int round = 0; round < 20; ++round) {
        FakePlatform platform;
        BufferedFile file(platform);
        ASSERT_TRUE(file.createForWriting(L"out"));
        for (std::size_t at = 0; at < bytes.size();) {
            // The first ten rounds write 0 to 39 bytes at a time and stay within the collecting
            // path; the others go up to 8999, more than two buffers. A count of 0 leaves `at`
            // where it is and tests an empty write.
            std::size_t count = std::min<std::size_t>(bytes.size() - at, random() % (round < 10 ? 40 : 9000));
            file.write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, count);
            at += count;
        }
        ASSERT_TRUE(file.close());
        EXPECT_TRUE(platform.files["out"] == bytes) << "round " << round;
    }
}

TEST(BufferedFile, WritesNothingMoreAfterAFailedWrite) {
    FakePlatform platform;
    platform.writeFailsAt = 100;
    BufferedFile file(platform);
    ASSERT_TRUE(file.createForWriting(L"out"));
    const std::string bytes = counting(9000);
    // Fills the buffer without sending it, so the fault at offset 100 stays unseen until the next
    // 10 bytes force the buffer out.
    file.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), 4096);
    file.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), 10);
    EXPECT_TRUE(file.failed());
    file.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), 5000);
    EXPECT_FALSE(file.close());
    EXPECT_EQ(platform.writeSizes, std::vector<std::size_t>{4096});
}

TEST(BufferedFile, CloseWritesOutWhatIsPending) {
    FakePlatform platform;
    platform.writeFailsAt = 2;
    BufferedFile file(platform);
    ASSERT_TRUE(file.createForWriting(L"out"));
    file.write(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_FALSE(file.failed());
    EXPECT_FALSE(file.close()); // the write-out at close fails, and says so
    // The file is closed even though its last write failed, so no handle is left open.
    EXPECT_EQ(platform.log, (std::vector<std::string>{"create out", "close out"}));
}

TEST(FileSink, TextIsConvertedAndRawBytesAreNot) {
    FakePlatform platform;
    BufferedFile file(platform);
    ASSERT_TRUE(file.createForWriting(L"out"));
    FileSink sink(file, platform);
    sink.writeText("LDA");
    sink.writeText("");
    // A raw byte first pushes out the text waiting before it, so "LDA" is converted before
    // conversion is made to fail.
    sink.writeRawByte(0xC1);
    platform.textConversionFails = true;
    sink.writeText("lost");
    sink.writeRawByte('\n');
    // Text that cannot be converted is dropped without marking the file as failed, and the byte
    // after it still arrives.
    ASSERT_TRUE(file.close());
    EXPECT_EQ(platform.files["out"], "LDA\xC1\n");
}

TEST(FileSink, TextBetweenTwoSourceBytesIsConvertedAtOnce) {
    FakePlatform platform;
    BufferedFile file(platform);
    ASSERT_TRUE(file.createForWriting(L"out"));
    FileSink sink(file, platform);
    for (const char* text : {"   10\t", "\tLDA ", "#"})
        sink.writeText(text);
    sink.writeRawByte('A');
    sink.writeText(",X");
    sink.writeText("\r\n");
    // A text longer than the block goes in pieces, after what waits before it.
    const std::string longText(1000, 'x');
    sink.writeText(longText);
    sink.writeText("end");
    // Without this "end" would still wait in the sink while the file is closed.
    sink.flush();
    ASSERT_TRUE(file.close());
    EXPECT_EQ(platform.files["out"], "   10\t\tLDA #A,X\r\n" + longText + "end");
    // "   10\t\tLDA #", ",X\r\n", the long text in four pieces, "end".
    EXPECT_EQ(platform.conversions, 7u);
}

} // namespace
} // namespace tarlume
