// The encoder: typed text and the decoder's own output into record bodies,
// the problems it names, and whole texts with their numbers, line ends and
// encodings.

#include "line_decoder.hpp"
#include "source_encoder.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace m65 {
namespace {

using fixtures::Bytes;
using fixtures::bytesOf;
using fixtures::hexOf;
using fixtures::Line;

// A body described with the builder.
Bytes body(const std::function<void(Line&)>& describe) {
    Line line(10);
    describe(line);
    return line.body();
}

struct TypedCase {
    const char* text;
    std::function<void(Line&)> body;
};

// Shown by its text in test listings.
void PrintTo(const TypedCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class Typed : public testing::TestWithParam<TypedCase> {};

TEST_P(Typed, ReadsAsMac65StoresIt) {
    const EncodedBody encoded = encodeBody(bytesOf(GetParam().text));
    ASSERT_TRUE(encoded.ok()) << encoded.problem.reason;
    EXPECT_EQ(hexOf(encoded.body), hexOf(body(GetParam().body)));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Typed,
    testing::Values(
        // Statements in any letter case, spaces or TABs, with and without labels and comments.
        TypedCase{"\tlda #$10", [](Line& l) { l.statement("LDA").op("#").hexByte(0x10); }},
        TypedCase{"  rts", [](Line& l) { l.statement("RTS"); }},
        TypedCase{"START LDA TABLE,x ; go", [](Line& l) {
                      l.label("START").statement("LDA").chars("TABLE").op(",X").comment("; go");
                  }},
        TypedCase{"LOOP", [](Line& l) { l.label("LOOP"); }},
        TypedCase{"DONE ; the end", [](Line& l) { l.label("DONE").statement(";").comment("; the end"); }},
        TypedCase{"; whole line", [](Line& l) { l.text("; whole line"); }},
        TypedCase{"**** banner", [](Line& l) { l.text("**** banner"); }},
        TypedCase{"PTR = $CB", [](Line& l) { l.label("PTR").statement("=").hexByte(0xCB); }},
        TypedCase{"*=$0600", [](Line& l) { l.statement("*=").hexWord(0x600); }},
        TypedCase{".byte \"HI\",$9b", [](Line& l) { l.statement(".BYTE").op("\"").chars("HI").op("\"").op(",").hexByte(0x9B); }},
        TypedCase{"\t.OPT NOLIST,obj", [](Line& l) { l.statement(".OPT").token(69).token(73).op(",").token(70); }},
        TypedCase{"\t.INCLUDE #D:LIB.M65", [](Line& l) { l.statement(".INCLUDE").op("#").chars("D:LIB.M65"); }},
        // Numbers as MAC/65 stores them.
        TypedCase{"\tLDA $A", [](Line& l) { l.statement("LDA").hexByte(0x0A); }},
        TypedCase{"\tLDA $00A", [](Line& l) { l.statement("LDA").hexWord(0x0A); }},
        TypedCase{"\tLDA 255", [](Line& l) { l.statement("LDA").decimalByte(255); }},
        TypedCase{"\tLDA 256", [](Line& l) { l.statement("LDA").decimalWord(256); }},
        TypedCase{"\tLDA #'a", [](Line& l) { l.statement("LDA").op("#").character('a'); }},
        // The place decides between the tokens that share a text.
        TypedCase{"\tLDA *-2", [](Line& l) { l.statement("LDA").token(13).token(19).decimalByte(2); }},
        TypedCase{"\tLDA #-1", [](Line& l) { l.statement("LDA").op("#").token(30).decimalByte(1); }},
        TypedCase{"\tLDA 2*X", [](Line& l) { l.statement("LDA").decimalByte(2).token(20).chars("X"); }},
        TypedCase{"\tLDY #<MSG", [](Line& l) { l.statement("LDY").op("#").token(52).chars("MSG"); }},
        TypedCase{"\tLDX #>MSG", [](Line& l) { l.statement("LDX").op("#").token(53).chars("MSG"); }},
        TypedCase{"\t.IF X<3", [](Line& l) { l.statement(".IF").chars("X").token(29).decimalByte(3); }},
        TypedCase{"\t.IF X>=3 .AND .NOT .DEF Y", [](Line& l) {
                      l.statement(".IF").chars("X").op(">=").decimalByte(3).op(".AND").op(".NOT").op(".DEF").chars("Y");
                  }},
        TypedCase{"\tLDA (PTR),Y", [](Line& l) { l.statement("LDA").op("(").chars("PTR").op("),Y"); }},
        TypedCase{"\tSTA (PTR,X)", [](Line& l) { l.statement("STA").op("(").chars("PTR").op(",X)"); }},
        TypedCase{"\tJMP (VECTOR)", [](Line& l) { l.statement("JMP").op("(").chars("VECTOR").op(")"); }},
        TypedCase{"\tLDA [A+1]/2", [](Line& l) {
                      l.statement("LDA").op("[").chars("A").op("+").decimalByte(1).op("]").op("/").decimalByte(2);
                  }},
        TypedCase{"\tLDA X!Y^Z&W\\V", [](Line& l) {
                      l.statement("LDA").chars("X").op("!").chars("Y").op("^").chars("Z").op("&").chars("W").op("\\").chars("V");
                  }},
        TypedCase{"\t.IF X<>Y", [](Line& l) { l.statement(".IF").chars("X").op("<>").chars("Y"); }},
        TypedCase{"\tasl a", [](Line& l) { l.statement("ASL").op("A"); }},
        TypedCase{"\tLDA A", [](Line& l) { l.statement("LDA").chars("A"); }}),
    [](const auto& row) { return "Row" + std::to_string(row.index); });

struct ProblemCase {
    std::string text;
    std::size_t column;
    std::string reason;
};

// Shown by its text in test listings.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class Problems : public testing::TestWithParam<ProblemCase> {};

TEST_P(Problems, NameTheColumnAndTheReason) {
    const EncodedBody encoded = encodeBody(bytesOf(GetParam().text));
    EXPECT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.problem.column, GetParam().column);
    EXPECT_EQ(encoded.problem.reason, GetParam().reason);
    EXPECT_TRUE(encoded.body.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Problems,
    testing::Values(ProblemCase{"\tLDAA #1", 2, "'LDAA' is no MAC/65 statement"},
                    ProblemCase{"\tLDA $10000", 6, "the number is larger than 65535"},
                    ProblemCase{"\tLDA 70000", 6, "the number is larger than 65535"},
                    ProblemCase{"\tLDA #$", 7, "a hexadecimal number needs its digits"},
                    ProblemCase{"\tLDA 1X", 6, "a symbol begins with a letter"},
                    ProblemCase{"\t.OPT LOUD", 7, "not a word of .OPT (NO, OBJ, ERR, EJECT, LIST, XREF, MLIST, CLIST, NUM)"},
                    ProblemCase{"\tLDA #'", 7, "a character constant needs its character"},
                    ProblemCase{"\tLDA {X}", 6, "'{' cannot stand here"},
                    ProblemCase{"\t.BYTE \"" + std::string(260, 'X') + "\"", 0,
                                "the line makes 266 bytes of tokens, more than the 252 of a record"}),
    [](const auto& row) { return "Row" + std::to_string(row.index); });

// Whatever a body holds, the decoder's text of it, as a numbered listing
// has it, is read back into a body that the decoder writes as the very same
// text.
TEST(Encoder, GivesBackWhatTheDecoderWrote) {
    const LineDecoder decoder({false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, ""});
    const std::vector<Bytes> bodies = {
        body([](Line& l) { l.label("A$(").statement("LDA").chars("X Y"); }),      // odd labels, blanks in a symbol
        body([](Line& l) { l.statement("LDA").chars("12").op(",X"); }),          // digits that are no number
        body([](Line& l) { l.statement("LDA").chars("$10 ").chars("X"); }),      // a string that looks like a number
        body([](Line& l) { l.statement("LDA").decimalWord(12); }),               // a word below 256
        body([](Line& l) { l.bytes({7}).chars("MACRO").chars("1"); }),          // statement 7
        body([](Line& l) { l.label("L").token(0).decimalByte(1); }),             // "ERROR -" after a label
        body([](Line& l) { l.label("L").token(88).chars("X"); }),               // the empty statement
        body([](Line& l) { l.statement("LDA").chars("A\tB"); }),                // a TAB in a string
        body([](Line& l) { l.statement(".BYTE").op("\"").chars("A+B\"C").op("\""); }), // a quote inside
        body([](Line& l) { l.statement("LDA").character(' ').character('\t'); }),
        body([](Line& l) { l.label("X").statement(";").comment("; c"); }),
    };
    for (const Bytes& original : bodies) {
        SCOPED_TRACE(hexOf(original));
        std::string text;
        struct Sink final : OutputSink {
            std::string* text;
            void writeText(std::string_view t) override { text->append(t); }
            void writeRawByte(std::uint8_t b) override { text->push_back(static_cast<char>(b)); }
        } sink;
        sink.text = &text;
        ASSERT_EQ(decoder.decodeBody(original, sink).kind, DecodeOutcome::LineDone);
        const EncodedBody encoded = encodeBody(bytesOf(text), true);
        ASSERT_TRUE(encoded.ok()) << encoded.problem.reason;
        std::string again;
        sink.text = &again;
        decoder.decodeBody(encoded.body, sink);
        EXPECT_EQ(again, text);
    }
}

TokenizeResult tokenize(std::string_view text, TokenizeSettings settings = {}) {
    return tokenizeText(bytesOf(text), settings);
}

std::string problemsOf(const TokenizeResult& result) {
    std::string out;
    for (const TokenizeProblem& p : result.problems)
        out += std::to_string(p.line) + ":" + std::to_string(p.problem.column) + " " + p.problem.reason + "\n";
    return out;
}

TEST(Tokenize, KeepsNumbersOrGivesThemAndLeavesBlankLinesOut) {
    const Bytes expected = [] {
        fixtures::TokenizedFileBuilder file;
        file.line(10).statement("RTS");
        file.line(20).label("X");
        return file.bytes();
    }();
    EXPECT_EQ(tokenize("\tRTS\n\nX\n  \n").file, expected);
    EXPECT_EQ(tokenize("\tRTS\n\nX\n  \n").blankLines, 2u);
    EXPECT_EQ(tokenize("   10\t\tRTS \n   20\tX\n").file, expected);
    EXPECT_EQ(tokenize("10  RTS\n20 X").file, expected);
    EXPECT_EQ(tokenize("5  RTS\n7 X\n", {TextEncoding::Detect, true}).file, expected);
    // A number alone is a record with an empty body.
    const TokenizeResult empty = tokenize("   10\t\n");
    ASSERT_EQ(empty.file.size(), 7u);
    EXPECT_EQ(empty.file[6], 3);

    EXPECT_EQ(problemsOf(tokenize("20  RTS\n10  RTS\n20 X\n")), "2:0 line number 10 does not follow 20\n");
    EXPECT_EQ(problemsOf(tokenize("10  RTS\n\tRTS\n")),
              "2:0 the line has no number, where other lines have one (--renumber numbers them all)\n");
    EXPECT_EQ(problemsOf(tokenize("70000 RTS\n")), "1:1 the line number is larger than 65535\n");
    EXPECT_TRUE(tokenize("70000 RTS\n").file.empty());
}

TEST(Tokenize, LineEndsAndEncodings) {
    // CR LF texts end lines at CR LF only: a 0x0A in a string stays.
    const TokenizeResult crlf = tokenize("\t.BYTE \"A\nB\"\r\n\tRTS\r\n");
    EXPECT_TRUE(crlf.crlf);
    ASSERT_TRUE(crlf.problems.empty()) << problemsOf(crlf);
    EXPECT_EQ(crlf.records, 2u);
    // UTF-8: glyphs become their bytes, the reverse-video marks inverse video.
    const TokenizeResult utf8 = tokenize("; \x1B[7mHI\x1B[27m \xE2\x99\xA5 \xE2\x8F\x8E\n");
    EXPECT_TRUE(utf8.utf8);
    fixtures::TokenizedFileBuilder expected;
    expected.line(10).text(std::string_view("; \xC8\xC9 \x00 \x9B", 8));
    EXPECT_EQ(hexOf(utf8.file), hexOf(expected.bytes()));
    // Raw bytes are taken as they stand, inverse video included.
    const TokenizeResult raw = tokenize("; \xC8\xC9\n");
    EXPECT_FALSE(raw.utf8);
    EXPECT_EQ(raw.file.back(), 0xC9);
    EXPECT_EQ(problemsOf(tokenize("; \xE2\x99\xA5 `\n")), "1:5 the character U+0060 has no ATASCII byte\n");
    EXPECT_EQ(tokenize("; \xE2\x99\xA5 `\n", {TextEncoding::Raw, false}).problems.size(), 0u);
    // The Atari's own form, as LIST writes it: 0x9B ends each line, and no
    // LF is there; its bytes are ATASCII as they stand.
    const TokenizeResult atari = tokenize("10 X\x9B" "20  RTS\x9B" "30 ; \xC8\x9B");
    ASSERT_TRUE(atari.problems.empty()) << problemsOf(atari);
    fixtures::TokenizedFileBuilder listed;
    listed.line(10).label("X");
    listed.line(20).statement("RTS");
    listed.line(30).text(std::string_view("; \xC8", 3));
    EXPECT_EQ(hexOf(atari.file), hexOf(listed.bytes()));
}

} // namespace
} // namespace m65
