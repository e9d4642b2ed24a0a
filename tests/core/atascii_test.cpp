// The ATASCII rendering: every byte's glyph, and inverse video in colour.

#include "atascii_sink.hpp"
#include "block_sink.hpp"
#include "line_decoder.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace m65 {
namespace {

// The glyph of every byte 0x00 to 0x7F, sixteen to a row; 0x80 to 0xFF show
// the glyph of (byte AND 0x7F), but for 0x9B, the end of line.
const char* const GlyphRows[8] = {
    "♥┣┃┛┫┓╱╲◢▗◣▝▘▔▁▖", "♣┏━╋●▄▎┳┻▌┗␛↑↓←→", " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "♦abcdefghijklmno", "pqrstuvwxyz♠|↰◀▶",
};

std::string rendered(std::uint8_t byte) { return std::string(AtasciiGlyphs[byte].text()); }

TEST(Atascii, EveryByteHasItsGlyph) {
    for (unsigned row = 0; row < 16; ++row) {
        // Rows 8 to 15 reuse rows 0 to 7, as bit 7 changes the colour and not the glyph: 0xC1 lies
        // in row 12 and shows the 'A' of row 4.
        std::string expected = GlyphRows[row % 8], actual;
        for (unsigned column = 0; column < 16; ++column)
            actual += rendered(static_cast<std::uint8_t>(row * 16 + column));
        // 0x9B is row 9, column 11, where the shared row 1 has the '␛' of 0x1B. The replaced
        // length is the glyph's size in UTF-8 bytes, as find and replace count bytes.
        if (row == 9) expected.replace(expected.find("␛"), std::string("␛").size(), "⏎"); // 0x9B
        EXPECT_EQ(actual, expected) << "row " << row;
    }
    // 0x9B has its high bit set but ends a line, so it does not count as inverse video.
    for (unsigned byte = 0; byte < 256; ++byte)
        EXPECT_EQ(isInverseVideo(static_cast<std::uint8_t>(byte)), byte >= 0x80 && byte != 0x9B) << byte;
}

// Collects the UTF-8 text that the rendering hands on.
struct Collected {
    std::string text;
    void writeText(std::string_view more) { text += more; }
};

// Decodes one record through the sink, as m65 list does. The same line
// rendered straight into a block (as list and export write it) must read
// the same, and say the same of inverse video.
std::string decode(const fixtures::Line& line, bool colour) {
    fixtures::Bytes bytes;
    line.appendTo(bytes);
    LineRecord record;
    record.bodyLength = bytes.size() - 3;
    std::copy(bytes.begin() + 3, bytes.end(), record.body.begin());
    Collected text;
    AtasciiSink<Collected> sink(text, colour);
    const LineDecoder decoder({false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"});
    decoder.decodeLine(record, sink);
    StringBlocks block;
    AtasciiSink<BlockSink> straight(block, colour);
    decoder.decodeLine(record, straight);
    block.flush();
    EXPECT_EQ(block.text, text.text);
    EXPECT_EQ(straight.wrotePlainInverse(), sink.wrotePlainInverse());
    return text.text;
}

// A span rendered in place is what the sink's own writes make of it, for
// spans of every mix of plain, inverse and other bytes, masked or not.
TEST(Atascii, RenderingInPlaceWritesWhatTheSinkWrites) {
    std::mt19937 random(6502);
    const std::uint8_t alphabet[] = {'A', 'z', ' ', 0x60, 0x7C, 0x00, 0x1B, 0x9B, 0xC1, 0xE0, 0x80, 0xFF, 0x7D};
    for (int round = 0; round < 4000; ++round) {
        std::uint8_t body[BodyBufferSize] = {};
        const std::size_t count = random() % 253;
        for (std::size_t i = 0; i < count; ++i)
            body[i] = random() % 3 == 0 ? alphabet[random() % sizeof alphabet] : static_cast<std::uint8_t>('a' + i % 26);
        const bool colour = round % 2 == 1;
        const std::uint8_t mask = round % 4 >= 2 ? 0x7F : 0xFF;
        Collected text;
        AtasciiSink<Collected> sink(text, colour);
        sink.writeRawBytes(body, count, mask);
        StringBlocks block;
        AtasciiSink<BlockSink> straight(block, colour);
        char* start = straight.lineSpace(LongestLine);
        char* end = straight.renderTo(start, body, count, mask, BodyBufferSize);
        EXPECT_EQ(std::string(start, end), text.text) << "round " << round;
        EXPECT_EQ(straight.wrotePlainInverse(), sink.wrotePlainInverse()) << "round " << round;
    }
}

// Runs of text that stands for itself go sixteen or eight bytes at a time:
// each byte, at each place of such a run, still comes out as its glyph,
// written through the sink or rendered in place, and a run never reaches
// past its span into the bytes that may be read after it.
TEST(Atascii, EveryByteInsideARunOfTextIsItsGlyph) {
    for (const std::size_t length : {std::size_t{5}, std::size_t{20}, std::size_t{40}})
        for (unsigned byte = 0; byte < 256; ++byte)
            for (std::size_t at = 0; at < length; ++at) {
                std::string span(length + 16, 'A');
                span[at] = static_cast<char>(byte);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(span.data());
                const std::string expected =
                    std::string(at, 'A') + rendered(static_cast<std::uint8_t>(byte)) + std::string(length - 1 - at, 'A');
                Collected text;
                AtasciiSink<Collected> sink(text, false);
                sink.writeRawBytes(bytes, length, 0xFF);
                EXPECT_EQ(text.text, expected) << byte << " at " << at << " of " << length;
                EXPECT_EQ(sink.wrotePlainInverse(), isInverseVideo(static_cast<std::uint8_t>(byte))) << byte;
                StringBlocks block;
                AtasciiSink<BlockSink> straight(block, false);
                char* start = straight.lineSpace(LongestLine);
                EXPECT_EQ(std::string(start, straight.renderTo(start, bytes, length, 0xFF, span.size())), expected)
                    << byte << " at " << at << " of " << length;
            }
}

// Atari text as lines: each byte at each place of a line that spans the
// text's blocks of sixteen is its glyph (with --raw, itself), 0x9B a line
// end, and the last line ends with '\n' though its text does not.
TEST(Atascii, AtariTextLinesAreTheirGlyphs) {
    constexpr std::size_t Length = 40;
    for (unsigned byte = 0; byte < 256; ++byte)
        for (std::size_t at = 0; at < Length; ++at) {
            std::string text(Length, 'A');
            text[at] = static_cast<char>(byte);
            text += "\x9B" "BB";
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
            const std::string before(at, 'A'), after(Length - 1 - at, 'A');
            const std::uint8_t b = static_cast<std::uint8_t>(byte);
            for (const bool raw : {false, true}) {
                const std::string middle = b == 0x9B ? "\n" : raw ? std::string(1, static_cast<char>(b)) : rendered(b);
                StringBlocks block;
                const bool plain = writeAtasciiLines({bytes, text.size()}, block, false, raw);
                EXPECT_EQ(std::string(block.written()), before + middle + after + "\nBB\n") << byte << " at " << at;
                EXPECT_EQ(plain, !raw && isInverseVideo(b)) << byte;
            }
        }
    StringBlocks ended;
    writeAtasciiLines({reinterpret_cast<const std::uint8_t*>("A\x9B\x9B"), 3}, ended, false, false);
    EXPECT_EQ(std::string(ended.written()), "A\n\n");
}

struct RenderCase {
    const char* name;
    fixtures::Line line;
    std::string plain, coloured;
};

TEST(Atascii, InverseRunsStayInsideTheirSpans) {
    using fixtures::Line;
    // An inverse byte is the character plus 0x80: 0xC1 is 'A' (0x41). Literals such as "\xC3" "D"
    // are split because a hex escape takes in every hex digit after it.
    const RenderCase cases[] = {
        {"label and statement", Line(10).label("\xC1\xC2").statement("RTS"), "AB\tRTS \n",
         "\x1B[7mAB\x1B[27m\tRTS \n"},
        {"run inside a string", Line(10).statement(".BYTE").op("\"").chars("A\xC2\xC3" "D").op("\""),
         "\t.BYTE \"ABCD\"\n", "\t.BYTE \"A\x1B[7mBC\x1B[27mD\"\n"},
        {"two strings, each its own span", Line(10).statement(".BYTE").chars("\xC1").chars("\xC2"),
         "\t.BYTE AB\n", "\t.BYTE \x1B[7m" "A\x1B[27m\x1B[7m" "B\x1B[27m\n"},
        {"a run to the end of a comment", Line(10).statement("RTS").comment("; \xC5\xCE\xC4"), "\tRTS \t; END\n",
         "\tRTS \t; \x1B[7mEND\x1B[27m\n"},
        {"character constant", Line(10).statement("LDA").op("#").character(0xC1), "\tLDA #'A \n",
         "\tLDA #'\x1B[7m" "A\x1B[27m \n"},
        {"whole-line text", Line(10).text("; \xD4\xC9\xD4\xCC\xC5 here"), "; TITLE here\n",
         "; \x1B[7mTITLE\x1B[27m here\n"},
        {"line feed and end of line inside a string", Line(10).statement(".BYTE").chars("A\nB\x9B" "C"),
         "\t.BYTE A◣B⏎C\n", "\t.BYTE A◣B⏎C\n"},
        {"end of line between inverse characters", Line(10).statement(".BYTE").chars("\xC1\x9B\xC2"),
         "\t.BYTE A⏎B\n", "\t.BYTE \x1B[7m" "A\x1B[27m⏎\x1B[7m" "B\x1B[27m\n"},
        {"controls and graphics", Line(10).text(std::string("\x00\x1B\x7D\x7E\x7F\x60\x7B", 7)), "♥␛↰◀▶♦♠\n",
         "♥␛↰◀▶♦♠\n"},
    };
    // Plain output drops the inverse video and keeps the glyphs; coloured output puts ESC[7m and
    // ESC[27m around a run. A span ends with its item and before 0x9B, so neighbouring inverse
    // strings get a span each.
    for (const RenderCase& c : cases) {
        EXPECT_EQ(decode(c.line, false), c.plain) << c.name;
        EXPECT_EQ(decode(c.line, true), c.coloured) << c.name;
    }
}

} // namespace
} // namespace m65
