/*
 * Decodes tokenized line bodies and whole records into text and checks the result against literal
 * strings, the C library's formatting and the token tables. Bodies go through the local decode
 * helper, which runs them twice, once into a plain string sink and once into a block buffer, and
 * requires the same text and outcome. Parameterized suites feed it known and unknown tokens under
 * the profiles declared at the top; the record tests call decodeLine, which adds the line number
 * field and the line end. The buffered sink has to be flushed before its text is read.
 */
#include "block_sink.hpp"
#include "line_decoder.hpp"
#include "string_sink.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace m65 {
namespace {

using fixtures::Bytes;
using fixtures::StringSink;

// The fields are, in order: whether the line number is written, the mask for text bytes, the token
// table, what an unknown token does, and the line end. The lister's Diagnose leaves an unknown
// token out of the text; the converter's Mark writes a marker for it.
constexpr DecoderProfile NumberedLister{true, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"};
constexpr DecoderProfile PlainLister{false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"};
constexpr DecoderProfile Converter{true, 0xFF, ConverterVocabulary, UnknownTokenPolicy::Mark, "\r\n"};
constexpr DecoderProfile PlainConverter{false, 0xFF, ConverterVocabulary, UnknownTokenPolicy::Mark, "\r\n"};
constexpr const DecoderProfile* EveryProfile[] = {&NumberedLister, &PlainLister, &Converter, &PlainConverter};

// The text through the sink's own writes; a decoder that writes straight
// into a block buffer must write the same.
std::string decode(const DecoderProfile& profile, const Bytes& body, DecodeOutcome* outcome = nullptr) {
    StringSink sink;
    StringBlocks blocks;
    const LineDecoder decoder(profile);
    const DecodeOutcome result = decoder.decodeBody(body, sink);
    const DecodeOutcome direct = decoder.decodeBody(body, blocks);
    // The block sink may still hold text in its buffer, so the comparison has to come after the
    // flush.
    blocks.flush();
    EXPECT_EQ(blocks.text, sink.written);
    EXPECT_EQ(direct.kind, result.kind);
    EXPECT_EQ(direct.token, result.token);
    if (outcome != nullptr) *outcome = result;
    return sink.written;
}

struct BodyCase {
    Bytes body;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is named by its bytes in
// hex.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << "body " << fixtures::hexOf(c.body); }

class DecodeBody : public ::testing::TestWithParam<BodyCase> {};

// decodeBody writes neither line number nor line end, so the four profiles, which also differ in
// vocabulary and in the policy for unknown tokens, must agree. For example {81, 5, 0x00, 0x80} is
// LDA, then item 5 with the word 0x8000, low byte first: "\tLDA $8000 ".
TEST_P(DecodeBody, WritesTheSameTextInEveryProfile) {
    for (const DecoderProfile* profile : EveryProfile) {
        DecodeOutcome outcome;
        EXPECT_EQ(decode(*profile, GetParam().body, &outcome), GetParam().text);
        EXPECT_EQ(outcome.kind, DecodeOutcome::LineDone);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Items, DecodeBody,
    ::testing::Values(
        BodyCase{{58}, "\tRTS "},
        BodyCase{{0x83, 'A', 'B', 'C'}, "ABC"},
        BodyCase{{0x83, 'A', 'B', 'C', 81, 62, 6, 0x10}, "ABC\tLDA #$10 "},
        BodyCase{{0x80, 58}, "\tRTS "},
        BodyCase{{81, 5, 0x00, 0x80}, "\tLDA $8000 "},
        BodyCase{{81, 5, 0x0A, 0x00}, "\tLDA $000A "},
        BodyCase{{81, 6, 0x0A}, "\tLDA $0A "},
        BodyCase{{81, 7, 0xFF, 0xFF}, "\tLDA 65535 "},
        BodyCase{{81, 7, 0x00, 0x00}, "\tLDA 0 "},
        BodyCase{{81, 8, 0}, "\tLDA 0 "},
        BodyCase{{81, 8, 255}, "\tLDA 255 "},
        BodyCase{{81, 10, 'A'}, "\tLDA 'A "},
        BodyCase{{81, 0x80}, "\tLDA "},
        BodyCase{{81, 0x83, 'P', 'T', 'R', 57}, "\tLDA PTR,X"},
        BodyCase{{81, 59, ';', ' ', 'h', 'i'}, "\tLDA \t; hi"},
        // After token 59 nothing is a token any more.
        BodyCase{{81, 59, 0x70, 9, 5}, "\tLDA \t\x70\x09\x05"},
        BodyCase{{7, 0x83, 'M', 'A', 'C'}, "\t\t MAC"},
        BodyCase{{0x81, 'A', 7}, "A\t "},
        BodyCase{{0x81, 'A', 88}, "A\t "},
        BodyCase{{0x81, 'A', 0}, "A\tERROR - "},
        BodyCase{{0, 'x', 0xC1}, "x\xC1"},
        BodyCase{{88, 'x', 0xC1}, "x\xC1"},
        BodyCase{{88}, ""},
        // Operand texts that hold brackets, percent signs, quotes and backslashes.
        BodyCase{{37, 62, 31, 0x81, 'X', 19, 7, 1, 0, 32}, "\tLDY #[X-1 ]"},
        BodyCase{{11, 11, 12, 65, 39}, "\t.BYTE %%$%%\"\\"},
        // An empty body writes nothing.
        BodyCase{{}, ""},
        // Items cut by the end of the body: what the body holds, missing bytes as 0.
        BodyCase{{0x85, 'A', 'B'}, "AB"},
        BodyCase{{81, 0x85, 'X'}, "\tLDA X"},
        BodyCase{{81, 5, 0x34}, "\tLDA $0034 "},
        BodyCase{{81, 5}, "\tLDA $0000 "},
        BodyCase{{81, 6}, "\tLDA $00 "},
        BodyCase{{81, 7, 0x34}, "\tLDA 52 "},
        BodyCase{{81, 8}, "\tLDA 0 "},
        BodyCase{{81, 10}, "\tLDA ' "}));
// clang-format on

TEST(DecodeBody, CharacterMaskAppliesToWholeLineTextAndInlineStringsOnly) {
    // 0x7F clears the high bit, so 0xC1 becomes 0x41, 'A'. Labels, character constants and
    // comments keep 0xC1 under the same mask, as the last three rows show.
    const DecoderProfile masked{false, 0x7F, ConverterVocabulary, UnknownTokenPolicy::Mark, "\r\n"};
    struct {
        Bytes body;
        std::string unmasked;
        std::string masked;
    } cases[] = {
        {{0, 'x', 0xC1}, "x\xC1", "xA"},
        {{88, 0xC1}, "\xC1", "A"},
        {{11, 0x82, 0xC1, 'b'},
         "\t.BYTE \xC1"
         "b",
         "\t.BYTE Ab"},
        {{0x81, 0xC1, 58}, "\xC1\tRTS ", "\xC1\tRTS "},
        {{81, 10, 0xC1}, "\tLDA '\xC1 ", "\tLDA '\xC1 "},
        {{58, 59, 0xC1}, "\tRTS \t\xC1", "\tRTS \t\xC1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(PlainConverter, c.body), c.unmasked);
        EXPECT_EQ(decode(masked, c.body), c.masked);
    }
}

struct UnknownCase {
    Bytes body;
    DecodeOutcome::Kind kind;
    // The decoder reports the token byte itself, even where the text has no trace of it.
    std::uint8_t token;
    std::string diagnosed; // what the lister leaves on the line
    std::string marked;    // what the converter leaves on the line
};

void PrintTo(const UnknownCase& c, std::ostream* os) { *os << "body " << fixtures::hexOf(c.body); }

class UnknownToken : public ::testing::TestWithParam<UnknownCase> {};

// The policy decides the text alone: both runs must report the same kind and token. Decoding stops
// at the unknown byte, so in {0x81, 'A', 0xFF, 58} the RTS (58) leaves nothing on the line.
TEST_P(UnknownToken, StopsTheLineWithOrWithoutTheMarker) {
    const UnknownCase& c = GetParam();
    DecodeOutcome outcome;
    EXPECT_EQ(decode(PlainLister, c.body, &outcome), c.diagnosed);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.token, c.token);
    EXPECT_EQ(decode(PlainConverter, c.body, &outcome), c.marked);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.token, c.token);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Tokens, UnknownToken,
    ::testing::Values(
        UnknownCase{{0x83, 'A', 'B', 'C', 0x70}, DecodeOutcome::UnknownStatement, 0x70, "ABC", "ABC!!!!unknown token:70"},
        UnknownCase{{0x60}, DecodeOutcome::UnknownStatement, 0x60, "", "!!!!unknown token:60"},
        UnknownCase{{0x81, 'A', 0xFF, 58}, DecodeOutcome::UnknownStatement, 0xFF, "A", "A!!!!unknown token:FF"},
        UnknownCase{{81, 9}, DecodeOutcome::UnknownOperand, 9, "\tLDA ", "\tLDA !!!!unknown token:09"},
        UnknownCase{{81, 6, 1, 0x7F, 58}, DecodeOutcome::UnknownOperand, 0x7F, "\tLDA $01 ",
                    "\tLDA $01 !!!!unknown token:7F"}));
// clang-format on

// Every 16-bit value, as a line number and as each kind of number item,
// against the C library's formatting, through both kinds of sink.
TEST(DecodeLine, EveryNumberIsFormattedAsPrintfWouldFormatIt) {
    const LineDecoder decoder(NumberedLister);
    StringSink sink;
    StringBlocks blocks;
    std::string expected;
    LineRecord record;
    // Four bytes: the statement 81, the item token and its two value bytes.
    record.bodyLength = 4;
    char text[64];
    // The value serves both as line number and as operand: 10 with item 5 gives "   10\t\tLDA
    // $000A \n".
    for (unsigned value = 0; value < 65536; ++value) {
        const auto low = static_cast<std::uint8_t>(value & 0xFF), high = static_cast<std::uint8_t>(value >> 8);
        record.lineNumber = static_cast<std::uint16_t>(value);
        for (std::uint8_t item : {5, 7}) {
            record.body = {81, item, low, high};
            decoder.decodeLine(record, sink);
            decoder.decodeLine(record, blocks);
            // The first tab ends the number field and the second stands before a statement without
            // a label.
            std::snprintf(text, sizeof text, item == 5 ? "%5u\t\tLDA $%04X \n" : "%5u\t\tLDA %u \n", value, value);
            // The expected text is gathered and compared once after the loops, which cover 65536
            // values times two items, 131072 lines.
            expected += text;
        }
    }
    for (unsigned value = 0; value < 256; ++value) {
        for (std::uint8_t item : {6, 8}) {
            // Items 6 and 8 hold a single byte, so 256 values cover them.
            const Bytes body{81, item, static_cast<std::uint8_t>(value)};
            std::snprintf(text, sizeof text, item == 6 ? "\tLDA $%02X " : "\tLDA %u ", value);
            EXPECT_EQ(decode(PlainLister, body), text);
        }
    }
    blocks.flush();
    EXPECT_EQ(sink.written, expected);
    EXPECT_EQ(blocks.text, expected);
}

TEST(DecodeLine, LineNumberFieldAndLineEndFollowTheProfile) {
    LineRecord record;
    record.body[0] = 58;
    record.bodyLength = 1;
    struct {
        std::uint16_t lineNumber;
        const DecoderProfile& profile;
        std::string line;
    } cases[] = {
        {10, NumberedLister, "   10\t\tRTS \n"}, {10, PlainLister, "\tRTS \n"},
        {10, Converter, "   10\t\tRTS \r\n"},    {10, PlainConverter, "\tRTS \r\n"},
        {0, NumberedLister, "    0\t\tRTS \n"},  {65535, NumberedLister, "65535\t\tRTS \n"},
        {1234, Converter, " 1234\t\tRTS \r\n"},
    };
    for (const auto& c : cases) {
        record.lineNumber = c.lineNumber;
        // A fresh sink for each row, since written keeps growing from one decodeLine to the next.
        StringSink sink;
        EXPECT_EQ(LineDecoder(c.profile).decodeLine(record, sink).kind, DecodeOutcome::LineDone);
        EXPECT_EQ(sink.written, c.line);
    }
}

// No statement means no second tab: the numbered form has just the one that ends the field. The
// record's body length is left at its default, which the test takes to be zero.
TEST(DecodeLine, EmptyBodyIsTheFieldAndTheLineEnd) {
    LineRecord record;
    record.lineNumber = 7;
    StringSink numbered, plain;
    LineDecoder(NumberedLister).decodeLine(record, numbered);
    LineDecoder(PlainConverter).decodeLine(record, plain);
    EXPECT_EQ(numbered.written, "    7\t\n");
    EXPECT_EQ(plain.written, "\r\n");
}

// The caller learns of the cut line from the outcome; neither text ends with "\n" or "\r\n", so
// anything written next would continue the same line.
TEST(DecodeLine, UnknownTokenWritesNoLineEnd) {
    LineRecord record;
    record.lineNumber = 10;
    record.body = {0x83, 'A', 'B', 'C', 0x70};
    record.bodyLength = 5;
    StringSink lister, converter;
    EXPECT_EQ(LineDecoder(NumberedLister).decodeLine(record, lister).kind, DecodeOutcome::UnknownStatement);
    EXPECT_EQ(LineDecoder(Converter).decodeLine(record, converter).kind, DecodeOutcome::UnknownStatement);
    EXPECT_EQ(lister.written, "   10\tABC");
    EXPECT_EQ(converter.written, "   10\tABC!!!!unknown token:70");
}

// Both tables must have a text, or none, in the same slots; two optionals without a value compare
// equal.
TEST(Vocabulary, ListerAndConverterAgreeSlotForSlot) {
    for (int token = 0; token < 256; ++token) {
        auto byte = static_cast<std::uint8_t>(token);
        EXPECT_EQ(ListerVocabulary.statement(byte), ConverterVocabulary.statement(byte)) << token;
        EXPECT_EQ(ListerVocabulary.operand(byte), ConverterVocabulary.operand(byte)) << token;
    }
    for (const TokenVocabulary* vocabulary : {&ListerVocabulary, &ConverterVocabulary}) {
        EXPECT_EQ(vocabulary->operand(31), "[");
        EXPECT_EQ(vocabulary->operand(32), "]");
        EXPECT_EQ(vocabulary->operand(39), "\\");
    }
}

TEST(Vocabulary, SlotsWithoutText) {
    const TokenVocabulary& v = ListerVocabulary;
    for (int token = 0; token < 256; ++token) {
        auto byte = static_cast<std::uint8_t>(token);
        // Having an empty text differs from having none: tokens 7 and 88 are known statements and
        // hold "", while 96 (0x60) has none and stops the line as unknown.
        EXPECT_EQ(v.statement(byte).has_value(), token < 96) << token;
    }
    EXPECT_EQ(v.statement(7), "");
    EXPECT_EQ(v.statement(88), "");
    EXPECT_EQ(v.statement(17), ".INCLUDE");
    EXPECT_EQ(v.statement(95), "PLY");

    // One character a slot, so a mismatch shows by its position which token gained or lost its
    // text.
    std::string withText;
    for (int token = 0; token < 256; ++token)
        withText += v.operand(static_cast<std::uint8_t>(token)) ? '1' : '.';
    // Slots 5-8, 10-13, 18-22, 24-32, 36-37, 39, 47-59, 61-65 and 69-77 hold a text.
    const std::string expected =
        ".....1111.1111....11111.111111111...11.1.......1111111111111.11111...111111111" + std::string(256 - 78, '.');
    EXPECT_EQ(withText, expected);
}

} // namespace
} // namespace m65
