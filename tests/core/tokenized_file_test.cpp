/*
 * Runs TokenizedFile over in-memory sources and checks its two stages: checkHeader, which accepts
 * or refuses the file, and then nextRecord, called until it stops delivering. Header tests go
 * through headerResult, which reduces the outcome to an error kind. Record tests mostly go through
 * readAll, which copies each record out and repeats the reading with the source holding its bytes
 * in blocks of several sizes. Expectations are checked under both reader profiles wherever these
 * could differ; one leftover byte after the last record is the case here where they do. Each
 * reading builds its own source and file, so no position or error carries over.
 */
#include "memory_source.hpp"
#include "tokenized_file.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace m65 {
namespace {

using fixtures::Bytes;
using fixtures::MemorySource;
using fixtures::TokenizedFileBuilder;
using Kind = TokenizedFileError::Kind;

// Reduces the result of checkHeader to its kind, so that a good header and every refusal compare
// with one EXPECT_EQ. An empty optional means the header was accepted.
std::optional<Kind> headerResult(MemorySource& source, ReaderProfile profile) {
    TokenizedFile file(source, profile);
    auto error = file.checkHeader();
    if (!error) return std::nullopt;
    return error->kind;
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    std::optional<Kind> expected; // nothing: the header is good
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, SameResultUnderBothProfiles) {
    for (ReaderProfile profile : {ListerReading, ConverterReading}) {
        // Each profile gets a fresh source, so nothing left by the first reading can affect the
        // second.
        MemorySource source(GetParam().bytes);
        EXPECT_EQ(headerResult(source, profile), GetParam().expected);
    }
}

// Pads with zeros up to the wanted file size. The length field holds the file size less the four
// header bytes, low byte first, so 0xFF 0xFF fits a file of 65535 + 4 = 65539 bytes. At 65540 the
// length would have to be 65536, which two bytes cannot hold, so that file must be refused.
Bytes sized(Bytes head, std::size_t size) {
    head.resize(size, 0);
    return head;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, HeaderCheck,
    ::testing::Values(HeaderCase{"Empty", {}, Kind::NotTokenized}, HeaderCase{"OneByte", {0xFE}, Kind::NotTokenized},
                      HeaderCase{"MagicFEFF", {0xFE, 0xFF, 0, 0}, Kind::NotTokenized},
                      HeaderCase{"MagicFFFE", {0xFF, 0xFE, 0, 0}, Kind::NotTokenized},
                      HeaderCase{"Magic0000", {0, 0, 0, 0}, Kind::NotTokenized},
                      HeaderCase{"WrongMagicAndLength", {0xFE, 0xFF, 9, 0}, Kind::NotTokenized},
                      HeaderCase{"MagicOnly", {0xFE, 0xFE}, Kind::InvalidLength},
                      HeaderCase{"ThreeBytesZero", {0xFE, 0xFE, 0x00}, Kind::InvalidLength},
                      HeaderCase{"ThreeBytesFF", {0xFE, 0xFE, 0xFF}, Kind::InvalidLength},
                      HeaderCase{"HeaderOnly", {0xFE, 0xFE, 0, 0}, std::nullopt},
                      HeaderCase{"LengthOneMore", {0xFE, 0xFE, 2, 0, 0}, Kind::InvalidLength},
                      HeaderCase{"LengthOneLess", {0xFE, 0xFE, 0, 0, 0}, Kind::InvalidLength},
                      HeaderCase{"LargestFile", sized({0xFE, 0xFE, 0xFF, 0xFF}, 65539), std::nullopt},
                      HeaderCase{"LargerThanAnyLength", sized({0xFE, 0xFE, 0xFF, 0xFF}, 65540), Kind::InvalidLength}),
    [](const auto& row) { return row.param.name; });
// clang-format on

TEST(HeaderCheck, SizeIsAWhole64BitCountAndAMissingSizeMatchesNothing) {
    for (ReaderProfile profile : {ListerReading, ConverterReading}) {
        MemorySource huge({0xFE, 0xFE, 0, 0}), unknown({0xFE, 0xFE, 0, 0});
        // The length field is 0, which calls for a file of 4 bytes. A size cut down to 32 bits
        // would turn 2^32 + 4 into 4 and wrongly match.
        EXPECT_EQ(headerResult(huge.reportSize((std::uint64_t{1} << 32) + 4), profile), Kind::InvalidLength);
        // The bytes are those of a good header; the unknown size alone makes the length invalid.
        EXPECT_EQ(headerResult(unknown.reportSize(std::nullopt), profile), Kind::InvalidLength);
    }
}

TEST(HeaderCheck, FailingReadIsNotAShortFile) {
    // Offset 0 fails on the magic bytes and offset 2 on the length field. Both must come back as
    // ReadFailed with the system's error code, not as NotTokenized or InvalidLength, which is what
    // a file ending there would give.
    for (std::size_t offset : {0, 2}) {
        MemorySource source({0xFE, 0xFE, 0, 0});
        source.failAt(offset, EISDIR);
        TokenizedFile file(source, ListerReading);
        auto error = file.checkHeader();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, Kind::ReadFailed);
        EXPECT_EQ(error->systemError, EISDIR);
    }
}

// A copy of one record that owns its body, needed because readAll reuses a single LineRecord. The
// end offset counts from the start of the file, so a first record of 4 bytes ends at 8, after the
// 4-byte header.
struct Delivered {
    std::uint16_t lineNumber;
    std::uint8_t length;
    Bytes body;
    std::uint64_t endOffset;
    bool operator==(const Delivered&) const = default;
};

// The length is converted to int because a stream would print a uint8_t as a character.
void PrintTo(const Delivered& r, std::ostream* os) {
    *os << "{line " << r.lineNumber << ", length " << int{r.length} << ", body of " << r.body.size() << ", end "
        << r.endOffset << "}";
}

// What one pass over a file gave: the records in order, and the status that ended the loop, which
// tells a normal end from a failed read.
struct Reading {
    std::vector<Delivered> records;
    RecordStatus last;
};

// A source reads every byte, or holds them in blocks of these sizes, from
// which the reader takes its records where they lie (a record may straddle
// two blocks); 0 is a source that holds nothing.
constexpr std::size_t HeldBlocks[] = {0, 1, 2, 3, 5, 7, 64, 4096};

Reading readAll(const Bytes& bytes, ReaderProfile profile, std::size_t heldBlock) {
    MemorySource source(bytes);
    // Set before the reader exists, so that the header is read in the same way as the records.
    source.holdInBlocksOf(heldBlock);
    TokenizedFile file(source, profile);
    // checkHeader has to come first: the records are read from behind the header it has accepted.
    EXPECT_FALSE(file.checkHeader().has_value());
    Reading reading;
    LineRecord record;
    // Leftovers of an earlier record must never show through.
    record.body.fill(0xEE);
    // The status is stored before it is compared, so the one that stops the loop stays in the
    // reading.
    while ((reading.last = file.nextRecord(record)) == RecordStatus::Delivered) {
        // The body is copied out at once, since the next call to nextRecord writes into the same
        // record.
        auto body = record.bodyBytes();
        EXPECT_GE(record.readable, record.bodyLength);
        reading.records.push_back(
            {record.lineNumber, record.length, Bytes(body.begin(), body.end()), record.endOffset});
    }
    return reading;
}

// What every kind of source delivers, which must be the same.
Reading readAll(const Bytes& bytes, ReaderProfile profile) {
    // The source that holds nothing serves as the reference; each block size must give the same
    // records and the same final status.
    const Reading streamed = readAll(bytes, profile, 0);
    for (std::size_t block : HeldBlocks) {
        const Reading held = readAll(bytes, profile, block);
        EXPECT_EQ(held.records, streamed.records) << "held in blocks of " << block;
        EXPECT_EQ(held.last, streamed.last) << "held in blocks of " << block;
    }
    return streamed;
}

// Line numbers neither order nor end the records: 65535 comes before 20, and 0 occurs twice. The
// length byte counts the two line number bytes, itself and the body, so RTS with its single byte
// 58 gives 4. A body of 252 bytes gives 255, the most a length byte can hold, and that record ends
// at 16 + 255 = 271.
TEST(NextRecord, DeliversRecordsInFileOrderUnderBothProfiles) {
    TokenizedFileBuilder builder;
    builder.line(0xFFFF).statement("RTS");
    builder.line(20).statement("NOP");
    builder.line(0).statement("INX");
    builder.line(0).raw(Bytes(252, 0x41));
    const std::vector<Delivered> expected = {
        {65535, 4, {58}, 8}, {20, 4, {52}, 12}, {0, 4, {50}, 16}, {0, 255, Bytes(252, 0x41), 271}};
    for (ReaderProfile profile : {ListerReading, ConverterReading}) {
        Reading reading = readAll(builder.bytes(), profile);
        EXPECT_EQ(reading.records, expected);
        EXPECT_EQ(reading.last, RecordStatus::EndOfRecords);
    }
}

TEST(NextRecord, OneByteAfterTheLastRecord) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    builder.trailing({0x2A});
    const Delivered rts{10, 4, {58}, 8};
    // Under ListerReading a single leftover byte does not start a record. ConverterReading takes
    // it as the low byte of a line number and ends that record at 9, the end of the file.
    EXPECT_EQ(readAll(builder.bytes(), ListerReading).records, std::vector<Delivered>{rts});
    // Before-record reading begins one more record on it; what is missing reads as 0.
    EXPECT_EQ(readAll(builder.bytes(), ConverterReading).records, (std::vector<Delivered>{rts, {0x2A, 0, {}, 9}}));
}

// A record takes up at least its three leading bytes, whatever its length byte says. With length 0
// the first record still ends at 4 + 3 = 7 and the next one starts there; advancing by the length
// byte itself would stay on the same record.
TEST(NextRecord, LengthByteBelowFourGivesAnEmptyBody) {
    for (std::uint8_t length : {0, 1, 2, 3}) {
        TokenizedFileBuilder builder;
        builder.line(10).lengthByte(length);
        builder.line(20).statement("RTS");
        const std::vector<Delivered> expected = {{10, length, {}, 7}, {20, 4, {58}, 11}};
        for (ReaderProfile profile : {ListerReading, ConverterReading})
            EXPECT_EQ(readAll(builder.bytes(), profile).records, expected) << "length byte " << int{length};
    }
}

TEST(NextRecord, BytesMissingAtTheEndReadAsZero) {
    // A record that claims five body bytes where the file holds two, after a
    // long record whose bytes must not show through.
    TokenizedFileBuilder cutBody;
    // This record has length 3 + 40 = 43 and ends at 47, where the cut record begins.
    cutBody.line(10).raw(Bytes(40, 0x55));
    // Length byte 8 claims a body of 8 - 3 = 5 bytes. The bytes 81, 6 and 0x10 are there and the
    // other two read as zero. The end offset stays at the end of the file, 47 + 3 + 3 = 53,
    // instead of the claimed 55.
    cutBody.line(20).statement("LDA").lengthByte(8).hexByte(0x10);
    // A file that ends right after a line number.
    TokenizedFileBuilder noLengthByte;
    noLengthByte.line(10).statement("RTS");
    noLengthByte.trailing({0x14, 0x00});

    for (ReaderProfile profile : {ListerReading, ConverterReading}) {
        Reading reading = readAll(cutBody.bytes(), profile);
        ASSERT_EQ(reading.records.size(), 2u);
        EXPECT_EQ(reading.records[1], (Delivered{20, 8, {81, 6, 0x10, 0, 0}, 53}));
        EXPECT_EQ(readAll(noLengthByte.bytes(), profile).records,
                  (std::vector<Delivered>{{10, 4, {58}, 8}, {20, 0, {}, 10}}));
    }
}

TEST(NextRecord, FailingReadIsReportedUnderBothProfiles) {
    TokenizedFileBuilder builder;
    builder.line(10).statement("RTS");
    builder.line(20).statement("RTS");
    // The second record covers offsets 8 to 11: line number at 8 and 9, length at 10, body at 11.
    // The failure thus hits its first byte, the middle of its line number, or its body.
    for (std::size_t offset : {8, 9, 11}) {
        for (ReaderProfile profile : {ListerReading, ConverterReading}) {
            for (std::size_t block : HeldBlocks) {
                MemorySource source(builder.bytes());
                source.failAt(offset, EIO).holdInBlocksOf(block);
                TokenizedFile file(source, profile);
                ASSERT_FALSE(file.checkHeader().has_value());
                LineRecord record;
                // The first record ends before the failing offset and must still arrive, even when
                // a held block would span both records.
                EXPECT_EQ(file.nextRecord(record), RecordStatus::Delivered);
                EXPECT_EQ(file.nextRecord(record), RecordStatus::Failed)
                    << "failing at " << offset << ", block " << block;
                // After Failed, error() tells why. A failed read must not pass for missing bytes,
                // which would read as zero.
                EXPECT_EQ(file.error().kind, Kind::ReadFailed);
                EXPECT_EQ(file.error().systemError, EIO);
            }
        }
    }
}

} // namespace
} // namespace m65
