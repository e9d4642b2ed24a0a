// The encoder: typed text and the decoder's own output into record bodies,
// the problems it names, and whole texts with their numbers, line ends and
// encodings.

#include "block_sink.hpp"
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
    // encodeBody is never told a line number, so the 10 that the builder asks for cannot matter to
    // the bodies compared here.
    Line line(10);
    // The order of the calls on the line is the order of the tokens in the body, so a description
    // reads from left to right like the typed text.
    describe(line);
    return line.body();
}

// One row of the table below: a text as typed, and the calls that build the body expected from it.
// The expected bytes come from the builder and not from the encoder, so an error of the encoder
// cannot hide in both.
struct TypedCase {
    // A C string ends at its first zero byte, so a text that holds one cannot be a row here;
    // ProblemCase takes a std::string for that reason.
    const char* text;
    // Stored as a function and run inside the test, so the table itself builds no body.
    std::function<void(Line&)> body;
};

// Shown by its text in test listings.
void PrintTo(const TypedCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class Typed : public testing::TestWithParam<TypedCase> {};

// Encodes the row's text and compares it, byte for byte, with the body that the row's calls build.
// What is stored often differs from what was typed: "lda" becomes the token of LDA, and blanks
// around the parts go away.
TEST_P(Typed, ReadsAsMac65StoresIt) {
    const EncodedBody encoded = encodeBody(bytesOf(GetParam().text));
    // Stops here on a refusal and shows its reason: a refused line has an empty body, and
    // comparing that would say nothing more.
    ASSERT_TRUE(encoded.ok()) << encoded.problem.reason;
    // Compared as hex text, so that a failure prints both bodies in a readable form. The outer
    // body() is the free function above; the inner one is the row's field.
    EXPECT_EQ(hexOf(encoded.body), hexOf(body(GetParam().body)));
}

// Rows are named by their place in the list, as GoogleTest allows only letters, digits and
// underscores in such names and the texts hold tabs, '$' and quotes. A row put in the middle
// therefore renames those after it. Token numbers stand where two tokens share one text, since
// op() with that text could not tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Lines, Typed,
    testing::Values(
        // Label, statement, operand and comment, in any letter case, blanks of any kind.
        TypedCase{"\tlda #$10", [](Line& l) { l.statement("LDA").op("#").hexByte(0x10); }},
        TypedCase{"  rts", [](Line& l) { l.statement("RTS"); }},
        TypedCase{"START LDA TABLE,x ; go", [](Line& l) {
                      // The name keeps its letters as chars, while ",x" becomes one operator,
                      // ",X", whatever case was typed. The comment keeps its ';' as part of its
                      // text.
                      l.label("START").statement("LDA").chars("TABLE").op(",X").comment("; go");
                  }},
        TypedCase{"LOOP", [](Line& l) { l.label("LOOP"); }},
        TypedCase{"?L_2.X@ inx", [](Line& l) { l.label("?L_2.X@").statement("INX"); }},
        TypedCase{"DONE ; the end", [](Line& l) { l.label("DONE").statement(";").comment("; the end"); }},
        TypedCase{"DONE\t; \t; the end", [](Line& l) { l.label("DONE").statement(";").comment("; the end"); }},
        TypedCase{"; whole line", [](Line& l) { l.text("; whole line"); }},
        TypedCase{"**** banner", [](Line& l) { l.text("**** banner"); }},
        TypedCase{"PTR = $CB", [](Line& l) { l.label("PTR").statement("=").hexByte(0xCB); }},
        TypedCase{"*=$0600", [](Line& l) { l.statement("*=").hexWord(0x600); }},
        TypedCase{"BUF *= *+16", [](Line& l) { l.label("BUF").statement("*=").op("*").op("+").decimalByte(16); }},
        TypedCase{"L ERROR - 1", [](Line& l) { l.label("L").token(0).decimalByte(1); }},
        // A mnemonic where a label would stand is the statement, as in "10 sta $d40e".
        TypedCase{"sta $d40e", [](Line& l) { l.statement("STA").hexWord(0xD40E); }},
        TypedCase{"rts", [](Line& l) { l.statement("RTS"); }},
        TypedCase{"RTSX", [](Line& l) { l.label("RTSX"); }},
        TypedCase{"BRA\tSTA X,Y", [](Line& l) { l.label("BRA").statement("STA").chars("X").op(",Y"); }},
        TypedCase{"inx ; one more", [](Line& l) { l.statement("INX").comment("; one more"); }},
        // Numbers, with or without the listing's space after them.
        TypedCase{"\tLDA $A", [](Line& l) { l.statement("LDA").hexByte(0x0A); }},
        TypedCase{"\tLDA $00a", [](Line& l) { l.statement("LDA").hexWord(0x0A); }},
        TypedCase{"\tLDA #16", [](Line& l) { l.statement("LDA").op("#").decimalByte(16); }},
        TypedCase{"\tLDA 256 ", [](Line& l) { l.statement("LDA").decimalWord(256); }},
        TypedCase{"\tSTA $D40A ,X", [](Line& l) { l.statement("STA").hexWord(0xD40A).op(",X"); }},
        TypedCase{"\tSTA $D40A,x", [](Line& l) { l.statement("STA").hexWord(0xD40A).op(",X"); }},
        TypedCase{"\tLDA ($10 ),Y", [](Line& l) { l.statement("LDA").op("(").hexByte(0x10).op("),Y"); }},
        TypedCase{"\t.WORD MSG+1 ,[X+1 ]*2", [](Line& l) {
                      // The blanks before ',' and ']' leave no trace in the body. The '*' follows
                      // a finished item, the ']', so it is the multiplying token 20 and not the 13
                      // that "LDA *-2" begins with.
                      l.statement(".WORD").chars("MSG").op("+").decimalByte(1).op(",").op("[").chars("X").op("+")
                          .decimalByte(1).op("]").token(20).decimalByte(2);
                  }},
        TypedCase{"\t.BYTE 1, 2, 3", [](Line& l) {
                      // A blank after ',' cannot end the operand, because an item is still due.
                      // After a finished item it does, as "1,2 THREE FOUR" below shows.
                      l.statement(".BYTE").decimalByte(1).op(",").decimalByte(2).op(",").decimalByte(3);
                  }},
        TypedCase{"\tLDA #'a", [](Line& l) { l.statement("LDA").op("#").character('a'); }},
        TypedCase{"\t.BYTE ' ,'; ;x", [](Line& l) {
                      // A character constant takes the next byte whatever it is, so neither the
                      // blank nor the first ';' ends the operand here. The blank after that ';'
                      // does, and ";x" is the comment.
                      l.statement(".BYTE").character(' ').op(",").character(';').comment(";x");
                  }},
        // Where the operand ends, the comment begins, with or without ";".
        TypedCase{"\tJMP START HERE", [](Line& l) { l.statement("JMP").chars("START").comment("HERE"); }},
        TypedCase{"\t.byte 1,2 THREE FOUR", [](Line& l) {
                      // The blank after the 2 ends the operand, and the rest of the line is one
                      // comment, with its inner blank kept and no ';' added.
                      l.statement(".BYTE").decimalByte(1).op(",").decimalByte(2).comment("THREE FOUR");
                  }},
        TypedCase{"\tLDA #$10 ; note", [](Line& l) { l.statement("LDA").op("#").hexByte(0x10).comment("; note"); }},
        TypedCase{"\tLDA #$10;note", [](Line& l) { l.statement("LDA").op("#").hexByte(0x10).comment(";note"); }},
        TypedCase{"\t.BYTE \"D4:\",9 \tB", [](Line& l) {
                      // A string is three parts: the quote as an operator, its text, and the quote
                      // again. The blank and the tab before B only separate, so the comment is the
                      // single letter.
                      l.statement(".BYTE").op("\"").chars("D4:").op("\"").op(",").decimalByte(9).comment("B");
                  }},
        TypedCase{"\t.BYTE \"A B;C\" D", [](Line& l) {
                      // Between the quotes, blanks and ';' are plain text. The operand ends at the
                      // blank after the closing quote, and D becomes the comment.
                      l.statement(".BYTE").op("\"").chars("A B;C").op("\"").comment("D");
                  }},
        TypedCase{"\tLDA X + 1", [](Line& l) { l.statement("LDA").chars("X").comment("+ 1"); }},
        TypedCase{"\tRTS done", [](Line& l) { l.statement("RTS").comment("done"); }},
        TypedCase{"\t.ENDIF \t; x", [](Line& l) { l.statement(".ENDIF").comment("; x"); }},
        // The place decides between the tokens that share a text.
        TypedCase{"\tLDA *-2", [](Line& l) { l.statement("LDA").token(13).token(19).decimalByte(2); }},
        TypedCase{"\tLDA #-1", [](Line& l) { l.statement("LDA").op("#").token(30).decimalByte(1); }},
        TypedCase{"\tLDA 2*X", [](Line& l) { l.statement("LDA").decimalByte(2).token(20).chars("X"); }},
        TypedCase{"\tLDY #<MSG", [](Line& l) { l.statement("LDY").op("#").token(52).chars("MSG"); }},
        TypedCase{"\tLDX #>MSG", [](Line& l) { l.statement("LDX").op("#").token(53).chars("MSG"); }},
        TypedCase{"\t.IF X<3", [](Line& l) { l.statement(".IF").chars("X").token(29).decimalByte(3); }},
        TypedCase{"\t.if X>=3 .and .not .def Y", [](Line& l) {
                      // Here the blanks after 3 do not start a comment, because an operator word
                      // follows them. In "LDA X + 1" the same blank ends the operand and "+ 1" is
                      // the comment. ">=" is one token, not '>' and '='.
                      l.statement(".IF").chars("X").op(">=").decimalByte(3).op(".AND").op(".NOT").op(".DEF").chars("Y");
                  }},
        TypedCase{"\t.IF .DEFSTART", [](Line& l) { l.statement(".IF").op(".DEF").chars("START"); }},
        TypedCase{"\t.IF %0<2 .OR %0>5", [](Line& l) {
                      // A single '%' is stored as the operator "%%". Between two items '<' and '>'
                      // are tokens 29 and 28; in front of an item, as in "#<MSG" and "#>MSG", they
                      // are 52 and 53.
                      l.statement(".IF").op("%%").decimalByte(0).token(29).decimalByte(2).op(".OR").op("%%")
                          .decimalByte(0).token(28).decimalByte(5);
                  }},
        TypedCase{"\t.BYTE %%$1,%$2", [](Line& l) {
                      // Both spellings, "%%$" and "%$", give one operator. Its '$' belongs to the
                      // operator and starts no hexadecimal number, so the digits after it are
                      // stored as decimal bytes.
                      l.statement(".BYTE").op("%%$").decimalByte(1).op(",").op("%%$").decimalByte(2);
                  }},
        TypedCase{"\tLDA (PTR),y", [](Line& l) { l.statement("LDA").op("(").chars("PTR").op("),Y"); }},
        TypedCase{"\tSTA (PTR,X)", [](Line& l) { l.statement("STA").op("(").chars("PTR").op(",X)"); }},
        TypedCase{"\tJMP (VECTOR)", [](Line& l) { l.statement("JMP").op("(").chars("VECTOR").op(")"); }},
        TypedCase{"\t.BYTE 1,XY", [](Line& l) { l.statement(".BYTE").decimalByte(1).op(",").chars("XY"); }},
        // Blanks after an operator do not count, as the listing writes none.
        TypedCase{"\tLDA $10, x", [](Line& l) { l.statement("LDA").hexByte(0x10).op(",X"); }},
        TypedCase{"\tLDA # < > X", [](Line& l) { l.statement("LDA").op("#").token(52).token(53).chars("X"); }},
        TypedCase{"\tLDA #<>X", [](Line& l) { l.statement("LDA").op("#").token(52).token(53).chars("X"); }},
        TypedCase{"\tLDA X!Y^Z&W\\V", [](Line& l) {
                      // With no blank between them, each operator ends the name before it and the
                      // next name begins at once. The doubled backslash is C++ spelling for the
                      // one in the text.
                      l.statement("LDA").chars("X").op("!").chars("Y").op("^").chars("Z").op("&").chars("W").op("\\").chars("V");
                  }},
        TypedCase{"\tasl a", [](Line& l) { l.statement("ASL").op("A"); }},
        TypedCase{"\tROL A ; x", [](Line& l) { l.statement("ROL").op("A").comment("; x"); }},
        TypedCase{"\tLDA A", [](Line& l) { l.statement("LDA").chars("A"); }},
        TypedCase{"\tLSR A,X", [](Line& l) { l.statement("LSR").chars("A").op(",X"); }},
        // Words of .OPT, found where they stand.
        TypedCase{"\t.OPT NOLIST", [](Line& l) { l.statement(".OPT").token(69).token(73); }},
        TypedCase{"\t.opt no list", [](Line& l) { l.statement(".OPT").token(69).token(73); }},
        TypedCase{"\t.OPT LIST,obj", [](Line& l) { l.statement(".OPT").token(73).op(",").token(70); }},
        TypedCase{"\t.INCLUDE #D:LIB.M65", [](Line& l) { l.statement(".INCLUDE").op("#").chars("D:LIB.M65"); }},
        TypedCase{"\t.byte \"HI\",$9b", [](Line& l) {
                      // The statement word and the hexadecimal digits may be typed in small
                      // letters, since neither is stored as its letters: $9b and $9B are the same
                      // byte.
                      l.statement(".BYTE").op("\"").chars("HI").op("\"").op(",").hexByte(0x9B);
                  }},
        TypedCase{"\t.BYTE \"OPEN", [](Line& l) { l.statement(".BYTE").op("\"").chars("OPEN"); }},
        // .FLOAT's numbers with a fraction or an exponent stand as their text.
        TypedCase{"\t.FLOAT 1.5,-.25,2E-3,7", [](Line& l) {
                      // The '-' before .25 is an operator, token 30, while the one in 2E-3 belongs
                      // to the number's text. The 7 has neither fraction nor exponent, so it stays
                      // an ordinary decimal byte.
                      l.statement(".FLOAT").chars("1.5").op(",").token(30).chars(".25").op(",").chars("2E-3").op(",")
                          .decimalByte(7);
                  }},
        // Any other name where the statement goes calls a macro.
        // Any other name where the statement goes calls a macro: as MAC/65
        // stores it, the name and a blank in one run, the arguments at once
        // after it (a ',' before them, as older listings write it, is none).
        TypedCase{"\tPUSH", [](Line& l) { l.token(7).chars("PUSH "); }},
        TypedCase{"\tpush 1, \"A\" ; two", [](Line& l) {
                      // A macro's name keeps the case it was typed in, unlike a statement's,
                      // because it is stored as letters and not as a token. The blank is part of
                      // that run, and the arguments follow with no ',' in between.
                      l.token(7).chars("push ").decimalByte(1).op(",").op("\"").chars("A").op("\"").comment("; two");
                  }},
        TypedCase{"\t\t PUSH,X+1 ", [](Line& l) { l.token(7).chars("PUSH ").chars("X").op("+").decimalByte(1); }},
        TypedCase{"L PUSH", [](Line& l) { l.label("L").token(7).chars("PUSH "); }},
        TypedCase{"\t OPEN 3,8,0,\"P:\"", [](Line& l) {
                      // The name and its blank make one run, and then each argument is stored as
                      // it would be after any statement: number, ',' and string tokens in turn.
                      l.token(7).chars("OPEN ").decimalByte(3).op(",").decimalByte(8).op(",").decimalByte(0).op(",")
                          .op("\"").chars("P:").op("\"");
                  }},
        TypedCase{"\t.MACRO OPEN", [](Line& l) { l.statement(".MACRO").chars("OPEN "); }},
        TypedCase{"\t.MACRO @CH ; the channel", [](Line& l) { l.statement(".MACRO").chars("@CH ").comment("; the channel"); }}),
    [](const auto& row) { return "Row" + std::to_string(row.index); });

// A text that must be refused, with the exact place and words of the refusal. The reasons are
// compared whole, so rewording a message in the encoder means changing its row here.
struct ProblemCase {
    // A std::string because one row holds a zero byte: it is built with its length, 2, as a plain
    // literal would stop after the tab.
    std::string text;
    // Counted from 1, with a tab as one column: in "\tLDA $10000" the '$' is at 6. Where something
    // is missing at the end, the column lies one past the text, as 7 for "\tLDA #". A 0 means the
    // line as a whole.
    std::size_t column;
    std::string reason;
};

// Shown by its text in test listings.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class Problems : public testing::TestWithParam<ProblemCase> {};

// Each part is checked with EXPECT, so one run shows a wrong column and a wrong reason together.
TEST_P(Problems, NameTheColumnAndTheReason) {
    const EncodedBody encoded = encodeBody(bytesOf(GetParam().text));
    EXPECT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.problem.column, GetParam().column);
    EXPECT_EQ(encoded.problem.reason, GetParam().reason);
    // A refusal leaves no half-made body that a caller could store by mistake.
    EXPECT_TRUE(encoded.body.empty());
}

// The last row's limit of 252 follows from the record: its length is one byte, at most 255, and
// counts the two bytes of the line number and itself, so 255 - 3 are left for tokens. That row has
// column 0, as no single place is at fault. The row with a zero byte gives its reason with the
// length 26, for the same cause as its text.
INSTANTIATE_TEST_SUITE_P(
    Lines, Problems,
    testing::Values(ProblemCase{"LOOP: LDA #1", 5, "MAC/65 labels end at a blank: the ':' is not part of a label"},
                    ProblemCase{"X=5", 2, "MAC/65 labels end at a blank: the '=' is not part of a label"},
                    ProblemCase{"1ST LDA #1", 1, "MAC/65 labels begin with a letter, '?' or '@': the '1' cannot begin one"},
                    ProblemCase{"\tLDA #", 7, "the operand cannot end after '#'"},
                    ProblemCase{"\t.BYTE 1,", 10, "the operand cannot end after ','"},
                    ProblemCase{"\t.BYTE 1, ; x", 11, "the operand cannot end after ','"},
                    ProblemCase{"\tLDA X+", 8, "the operand cannot end after '+'"},
                    ProblemCase{"\t.OPT NO", 9, "the operand cannot end after 'NO'"},
                    ProblemCase{"\tPUSH,", 7, "the operand cannot end after ','"},
                    // What MAC/65's own check refuses.
                    ProblemCase{"\t.BYTE 1,,2", 10, "an item is missing before this ','"},
                    ProblemCase{"\t.WORD 1, ,2", 11, "an item is missing before this ','"},
                    ProblemCase{"\tPUSH 1,,2", 9, "an item is missing before this ','"},
                    ProblemCase{"\tPUSH,,2", 7, "an item is missing before this ','"},
                    ProblemCase{"\tPUSH ,2", 7, "an item is missing before this ','"},
                    ProblemCase{"\tSTA (1,Y)", 10, "no 6502 or 65C02 instruction has the mode (ADDRESS,Y)"},
                    ProblemCase{"\tLDA (1),X", 9, "no 6502 or 65C02 instruction has the mode (ADDRESS),X"},
                    ProblemCase{"\t.BYTE %% $1", 11, "'%%' and the '$' after it would read as one operator: '%%$'"},
                    ProblemCase{"\t.IF 1 < >X", 10, "'<' and the '>' after it would read as one operator: '<>'"},
                    ProblemCase{"\t.IF =1", 6, "'=' cannot stand here"},
                    ProblemCase{"\tLDA#1", 2, "'LDA#1' is no MAC/65 statement"},
                    ProblemCase{"\t.BYTES 1", 2, "'.BYTES' is no MAC/65 statement"},
                    ProblemCase{std::string("\t\0", 2), 2, std::string("'\0' is no MAC/65 statement", 26)},
                    ProblemCase{"\tLDA $10000", 6, "the number is larger than 65535"},
                    ProblemCase{"\tLDA 70000", 6, "the number is larger than 65535"},
                    ProblemCase{"\tLDA #$", 7, "a hexadecimal number needs its digits"},
                    ProblemCase{"\tLDA 1X", 6, "a symbol begins with a letter"},
                    ProblemCase{"\tLDA \"A\"B", 9, "an operator must stand between two items: 'B' cannot follow one"},
                    ProblemCase{"\tLDA 'AB", 8, "an operator must stand between two items: 'B' cannot follow one"},
                    ProblemCase{"\t.OPT LOUD", 7, "not a word of .OPT (NO, OBJ, ERR, EJECT, LIST, XREF, MLIST, CLIST, NUM)"},
                    ProblemCase{"\tLDA #'", 7, "a character constant needs its character"},
                    ProblemCase{"\tLDA {X}", 6, "'{' cannot stand here"},
                    ProblemCase{"\t.BYTE \"" + std::string(260, 'X') + "\"", 0,
                                "the line makes 266 bytes of tokens, more than the 252 of a record"}),
    [](const auto& row) { return "Row" + std::to_string(row.index); });

// Made at the first call and shared by all later ones, so the reference stays good for the whole
// run of the tests.
const LineDecoder& plainDecoder() {
    // The settings are given by position, so their order must follow the fields of the decoder's
    // settings.
    static const LineDecoder decoder({false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, ""});
    return decoder;
}

// The decoder's text of a body.
std::string listed(const Bytes& body) {
    // The decoder writes into a sink and returns only how the decoding ended; the text is taken
    // from the sink afterwards.
    StringBlocks sink;
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function that returns a
    // string does not allow. After a failure the text gathered so far is still returned.
    EXPECT_EQ(plainDecoder().decodeBody(body, sink).kind, DecodeOutcome::LineDone);
    // Must come before the text is read, so that nothing the sink still holds back is left out.
    sink.flush();
    return sink.text;
}

// Every body that MAC/65 stores reads back from its listing as it is.
TEST(Encoder, ReadsTheListingOfEveryLineThatMac65StoresIntoItsBody) {
    // Each body goes through the decoder and back through the encoder. The listed text itself is
    // not compared, so an error that decoder and encoder share would pass here; the Typed rows
    // check the encoder on its own.
    const std::vector<Bytes> bodies = {
        body([](Line& l) { l.label("START").statement("LDA").op("#").hexByte(0x10).comment("; note"); }),
        body([](Line& l) { l.statement("STA").hexWord(0xD40A).op(",X"); }),
        body([](Line& l) { l.statement(".WORD").chars("MSG").op("+").decimalByte(1).op(",").op("[").chars("X")
                                .op("+").decimalByte(1).op("]").token(20).decimalByte(2); }),
        body([](Line& l) { l.statement(".BYTE").op("\"").chars("D4:").op("\"").op(",").decimalByte(9).comment("B"); }),
        body([](Line& l) { l.statement(".BYTE").token(18).hexByte(0x80).op(",").op("\"").chars("A B").op("\""); }),
        body([](Line& l) { l.statement("CMP").op("#").character(' ').comment("; a blank"); }),
        body([](Line& l) { l.statement(".BYTE").character('A').op(",").character('B'); }),
        body([](Line& l) { l.statement(".OPT").token(69).token(73).op(",").token(70); }),
        body([](Line& l) { l.statement(".IF").op(".NOT").op(".DEF").chars("X"); }),
        body([](Line& l) { l.statement(".IF").op("%%").decimalByte(0).token(29).decimalByte(2).op(".OR").op("%%$")
                                .decimalByte(1).op("=").decimalByte(3); }),
        body([](Line& l) { l.statement(".INCLUDE").op("#").chars("D2:LIB.M65"); }),
        body([](Line& l) { l.label("L").token(0).decimalByte(1); }), // "ERROR -" after a label
        body([](Line& l) { l.label("X").statement(";").comment("; c"); }),
        body([](Line& l) { l.statement(";").comment("c"); }),
        body([](Line& l) { l.statement("RTS").comment("done"); }),
        body([](Line& l) { l.statement("ASL").op("A"); }),
        body([](Line& l) { l.token(7).chars("MAC "); }),
        body([](Line& l) { l.token(7).chars("MAC ").decimalByte(1).op(",").chars("Z"); }),
        body([](Line& l) { l.label("L").token(7).chars("MAC "); }),
        body([](Line& l) { l.token(7).chars("@CH ").token(0x0C).decimalByte(2); }),
        body([](Line& l) { l.statement(".MACRO").chars("OPEN "); }),
        body([](Line& l) { l.token(26); }),
        body([](Line& l) { l.label("L").token(26); }),
        body([](Line& l) { l.statement(".BYTE").op("\"").chars("OPEN"); }),
        body([](Line& l) { l.text("; \x01\xC8 whole"); }),
        body([](Line& l) { l.label("PTR").statement("=").hexByte(0xCB); }),
        body([](Line& l) { l.label("BUF").statement("*=").op("*").op("+").decimalWord(300); }),
        body([](Line& l) { l.statement("LDA").op("(").chars("PTR").op("),Y"); }),
        body([](Line& l) { l.statement("LDA").op("(").hexByte(0x10).op(",X)"); }),
    };
    for (const Bytes& original : bodies) {
        const std::string text = listed(original);
        // These bodies are no named rows, so the trace tells which one failed and how it was
        // listed.
        SCOPED_TRACE(hexOf(original) + " listed " + testing::PrintToString(text));
        const EncodedBody encoded = encodeBody(bytesOf(text));
        // A refused listing ends the whole test, and the bodies after it are not tried; a mere
        // difference in bytes lets the loop go on.
        ASSERT_TRUE(encoded.ok()) << encoded.problem.reason;
        EXPECT_EQ(hexOf(encoded.body), hexOf(original));
    }
}

// Bodies that MAC/65 never stores list as text that MAC/65 reads otherwise;
// read once, they hold still: the second round changes nothing.
TEST(Encoder, ReadsTheListingOfAnyOtherBodyIntoOneThatHoldsStill) {
    // Each pair is a body and what its listing reads back as. A decimal number's size goes by its
    // value: 12 stored as a word lists as "12", which fits a byte and returns as one. Likewise the
    // text "X Y" in one run lists with a blank after a finished item, so Y returns as the comment.
    const std::vector<std::pair<Bytes, Bytes>> bodies = {
        {body([](Line& l) { l.statement("LDA").chars("X Y"); }), body([](Line& l) { l.statement("LDA").chars("X").comment("Y"); })},
        {body([](Line& l) { l.statement("LDA").decimalByte(1).chars("X"); }),
         body([](Line& l) { l.statement("LDA").decimalByte(1).comment("X"); })},
        {body([](Line& l) { l.statement("LDA").decimalWord(12); }), body([](Line& l) { l.statement("LDA").decimalByte(12); })},
        {body([](Line& l) { l.statement("RTS").chars("X"); }), body([](Line& l) { l.statement("RTS").comment("X"); })},
        {body([](Line& l) { l.label("A").token(88); }), body([](Line& l) { l.label("A"); })},
        {body([](Line& l) { l.statement("LDA").chars("X").comment("  Y"); }),
         body([](Line& l) { l.statement("LDA").chars("X").comment("Y"); })},
    };
    for (const auto& [original, read] : bodies) {
        SCOPED_TRACE(hexOf(original));
        // The first round may change the body, but only into the second one of the pair.
        const EncodedBody once = encodeBody(bytesOf(listed(original)));
        ASSERT_TRUE(once.ok()) << once.problem.reason;
        EXPECT_EQ(hexOf(once.body), hexOf(read));
        // The second round starts from the body just read. Its ok() needs no check of its own: a
        // refusal would give an empty body, and no expected body here is empty.
        EXPECT_EQ(hexOf(encodeBody(bytesOf(listed(once.body))).body), hexOf(read));
    }
    // And what MAC/65 could not spell is refused.
    EXPECT_FALSE(encodeBody(bytesOf(listed(body([](Line& l) { l.label("A$(").statement("RTS"); })))).ok());
}

// The default settings find out the encoding, keep the numbers a text has and put lines in order.
// Settings given in braces go by position: first the encoding, then whether to renumber.
TokenizeResult tokenize(std::string_view text, TokenizeSettings settings = {}) {
    return tokenizeText(bytesOf(text), settings);
}

// Puts all problems into one string, a line for each as "line:column reason", so that a single
// comparison checks their number, order, places and words. No problem gives an empty string.
std::string problemsOf(const TokenizeResult& result) {
    std::string out;
    for (const TokenizeProblem& p : result.problems)
        out += std::to_string(p.line) + ":" + std::to_string(p.problem.column) + " " + p.problem.reason + "\n";
    return out;
}

TEST(Tokenize, KeepsNumbersOrGivesThemAndLeavesBlankLinesOut) {
    // Built in a lambda called at once, so that the finished bytes can be const.
    const Bytes expected = [] {
        fixtures::TokenizedFileBuilder file;
        file.line(10).statement("RTS");
        file.line(20).label("X");
        return file.bytes();
    }();
    // A text without numbers gets 10, 20 and so on. The blank line in between takes no number: if
    // it did, X would be at 30.
    EXPECT_EQ(tokenize("\tRTS\n\nX\n  \n").file, expected);
    // The empty line and the one of two blanks count; the end of the text after the last line feed
    // is no further line.
    EXPECT_EQ(tokenize("\tRTS\n\nX\n  \n").blankLines, 2u);
    // One tab after the number leads to the label's place, so X is a label. A second tab leaves
    // that place empty, and RTS is the statement.
    EXPECT_EQ(tokenize("   10\t\tRTS \n   20\tX\n").file, expected);
    // Blanks work the same way: the first ends the number and a second leaves the label out. The
    // last line counts even without a line end.
    EXPECT_EQ(tokenize("10  RTS\n20 X").file, expected);
    // With renumbering on, 5 and 7 are dropped, and the lines get 10 and 20 as if they had been
    // typed without numbers.
    EXPECT_EQ(tokenize("5  RTS\n7 X\n", {TextEncoding::Detect, true}).file, expected);
    // A number alone is a record with an empty body.
    const TokenizeResult empty = tokenize("   10\t\n");
    // Four bytes come before the first record, and a record without a body has three: the number's
    // two and the length. The check is an ASSERT because the next line reads byte 6.
    ASSERT_EQ(empty.file.size(), 7u);
    // The length counts the whole record, itself and the number included, so 3 is the least it can
    // be.
    EXPECT_EQ(empty.file[6], 3);

    TokenizeSettings strict;
    strict.strict = true;
    EXPECT_EQ(problemsOf(tokenize("20  RTS\n10  RTS\n20 X\n", strict)), "2:0 line number 10 does not follow 20\n");
    EXPECT_EQ(problemsOf(tokenize("70000 RTS\n")), "1:1 the line number is larger than 65535\n");
    // One problem is enough to leave the whole file empty, not just the line it names.
    EXPECT_TRUE(tokenize("70000 RTS\n").file.empty());
}

// Like problemsOf, but without the column, as a note is about a whole line. Notes come with a file
// that was made; problems come in place of one.
std::string notesOf(const TokenizeResult& result) {
    std::string out;
    for (const TokenizeProblem& p : result.notes)
        out += std::to_string(p.line) + ": " + p.problem.reason + "\n";
    return out;
}

// As MAC/65's editor takes lines typed: each where its number belongs, a
// number again replacing its line; the notes name the fewest lines moved.
TEST(Tokenize, PutsLinesWhereTheirNumbersBelong) {
    // Walks the finished file and lists its line numbers in the order they are stored, each
    // followed by a comma. It starts at 4, where the first record lies.
    const auto numbers = [](const TokenizeResult& r) {
        std::string out;
        // The third byte of a record is its length, which leads to the next one. Numbers are
        // stored low byte first: 1335 is 55 and 5, and 55 + 5 * 256 gives it back.
        for (std::size_t at = 4; at + 2 < r.file.size(); at += r.file[at + 2])
            out += std::to_string(r.file[at] | r.file[at + 1] << 8) + ",";
        return out;
    };
    struct Case {
        std::string text, order, notes;
    };
    for (const Case& c : std::vector<Case>{
             {"10 A\n20 B\n30 C\n", "10,20,30,", ""},
             {"10 A\n1360 B\n1335 C\n1400 D\n", "10,1335,1360,1400,",
              "3: line number 1335 put between 10 and 1360, where its number belongs\n"},
             {"10 A\n9999 B\n20 C\n30 D\n", "10,20,30,9999,",
              "2: line number 9999 put after 30, where its number belongs\n"},
             {"20 A\n30 B\n5 C\n", "5,20,30,", "3: line number 5 put before 20, where its number belongs\n"},
             {"10 A\n20 B\n10 C\n", "10,20,", "3: line number 10 again: this line replaces line 1\n"},
             {"30 A\n10 B\n20 C\n40 D\n", "10,20,30,40,",
              "1: line number 30 put between 20 and 40, where its number belongs\n"},
             {"10 A\n10 B\n10 C\n", "10,",
              "2: line number 10 again: this line replaces line 1\n3: line number 10 again: this line replaces line 2\n"},
         }) {
        SCOPED_TRACE(c.text);
        const TokenizeResult r = tokenize(c.text);
        // Numbers out of order are no problem without strict; they show up only in the notes.
        EXPECT_EQ(problemsOf(r), "");
        EXPECT_EQ(numbers(r), c.order);
        EXPECT_EQ(notesOf(r), c.notes);
    }
    // The later line is the one kept.
    fixtures::TokenizedFileBuilder file;
    file.line(10).label("C");
    // The whole file is compared here, since the list of numbers above is "10," whichever of the
    // two lines was kept.
    EXPECT_EQ(tokenize("10 A\n10 C\n").file, file.bytes());
}

// In one text, m65list's columns, MAC/65's ENTER form and lines that a user
// retyped stand side by side.
TEST(Tokenize, ReadsEveryNumberedFormInOneText) {
    const TokenizeResult mixed = tokenize("   10\tSTART\tLDA #$10 \t; note\n"
                                          " 1350\t\tSTA $D40E\n"
                                          "1355 sta $d40e\n"
                                          "1356 INIT LDA #16 ; sixteen\n"
                                          "1357  jmp start here\n"
                                          "1358\t.OPT NO LIST\n");
    // Checked before the bytes, because a text with a problem gives an empty file and the
    // comparison would not say why.
    ASSERT_TRUE(mixed.problems.empty()) << problemsOf(mixed);
    fixtures::TokenizedFileBuilder file;
    file.line(10).label("START").statement("LDA").op("#").hexByte(0x10).comment("; note");
    file.line(1350).statement("STA").hexWord(0xD40E);
    // The same body as the line before, although this one was typed with a single blank and small
    // letters: a mnemonic in the label's place is still the statement.
    file.line(1355).statement("STA").hexWord(0xD40E);
    file.line(1356).label("INIT").statement("LDA").op("#").decimalByte(16).comment("; sixteen");
    // The name "start" keeps its small letters, while "jmp" became a token. The word after the
    // operand is the comment, with no ';' in front.
    file.line(1357).statement("JMP").chars("start").comment("here");
    // "NO LIST" with its blank gives the same two tokens as "NOLIST" in the Typed rows.
    file.line(1358).statement(".OPT").token(69).token(73);
    EXPECT_EQ(hexOf(mixed.file), hexOf(file.bytes()));
}

TEST(Tokenize, NamesTheLineWithoutANumber) {
    // A text either has numbers or gets them; once some lines have one, a line without is refused
    // and not given the next free number.
    EXPECT_EQ(problemsOf(tokenize("10  RTS\n\tRTS\n")),
              "2:0 the line has no number, where the lines around it have one (--renumber numbers every line anew)\n");
    // A byte 0x0A inside a string splits the line in a listing of raw bytes.
    EXPECT_EQ(problemsOf(tokenize("   10\t\t.BYTE \"A\n B\"\n   20\t\tRTS \n")),
              "2:0 the line has no number, where the lines around it have one (--renumber numbers every line anew); "
              "the line before ends inside a string: a byte 0x0A inside the string may have split the line\n");
    // In a text without numbers a blank line is merely counted and left out. Between numbered
    // lines it is refused, because it may be the rest of a line that was split.
    EXPECT_EQ(problemsOf(tokenize("   10\t\tRTS \n\n   20\t\tRTS \n")),
              "2:0 a blank line in a numbered listing: a byte 0x0A inside the line before split it (the UTF-8 and "
              "the CR LF listings keep such a byte)\n");
    // --renumber numbers them all, whatever numbers they have.
    EXPECT_EQ(tokenize("10  RTS\n\tRTS\n", {TextEncoding::Detect, true}).records, 2u);
}

TEST(Tokenize, LineEndsAndEncodings) {
    // CR LF texts end lines at CR LF only: a 0x0A in a string stays.
    const TokenizeResult crlf = tokenize("\t.BYTE \"A\nB\"\r\n\tRTS\r\n");
    EXPECT_TRUE(crlf.crlf);
    ASSERT_TRUE(crlf.problems.empty()) << problemsOf(crlf);
    // The text holds three line feeds; were the bare one a line end too, there would be three
    // records.
    EXPECT_EQ(crlf.records, 2u);
    // UTF-8: glyphs become their bytes, the reverse-video marks inverse video.
    const TokenizeResult utf8 = tokenize("; \x1B[7mHI\x1B[27m \xE2\x99\xA5 \xE2\x8F\x8E\n");
    EXPECT_TRUE(utf8.utf8);
    fixtures::TokenizedFileBuilder expected;
    expected.line(10).text(std::string_view("; \xC8\xC9 \x00 \x9B", 8));
    EXPECT_EQ(hexOf(utf8.file), hexOf(expected.bytes()));
    // Raw bytes are taken as they stand, inverse video included.
    const TokenizeResult raw = tokenize("; \xC8\xC9\n");
    // 0xC8 begins a two-byte character in UTF-8, but 0xC9 cannot continue it, so the text is taken
    // as raw bytes.
    EXPECT_FALSE(raw.utf8);
    EXPECT_EQ(raw.file.back(), 0xC9);
    // The column counts characters, not bytes: the heart takes three bytes in UTF-8, yet the '`'
    // is at 5 and not at 7.
    EXPECT_EQ(problemsOf(tokenize("; \xE2\x99\xA5 `\n")), "1:5 the character U+0060 has no ATASCII byte\n");
    // Told that the text is raw, the encoder takes the same bytes one by one, and the '`' is an
    // ordinary byte among them.
    EXPECT_EQ(tokenize("; \xE2\x99\xA5 `\n", {TextEncoding::Raw, false}).problems.size(), 0u);
    // The Atari's own form, as LIST writes it: 0x9B ends each line, and no
    // LF is there; its bytes are ATASCII as they stand.
    // A comment is read once: its ';' is the comment's own.
    const TokenizeResult atari = tokenize("10 X\x9B" "20  RTS\x9B" "30 ; \xC8\x9B" "40 MULTIRUN ; ;\x9B");
    // The text above is written as several literals side by side because a \x escape takes every
    // hexadecimal digit that follows: "\x9B20" would be read as one number.
    ASSERT_TRUE(atari.problems.empty()) << problemsOf(atari);
    fixtures::TokenizedFileBuilder listed;
    listed.line(10).label("X");
    listed.line(20).statement("RTS");
    listed.line(30).text(std::string_view("; \xC8", 3));
    // The line holds a label, the token of a bare ';' statement and then the comment, as "DONE ;
    // the end" does in the Typed rows. The comment is "; ;", with its first ';' neither lost nor
    // doubled.
    listed.line(40).label("MULTIRUN").token(26).comment("; ;");
    EXPECT_EQ(hexOf(atari.file), hexOf(listed.bytes()));
}

} // namespace
} // namespace m65
