// Atari BASIC's LIST, line by line against the text that it prints.

#include "basic_list.hpp"
#include "basic_program.hpp"
#include "basic_program_builder.hpp"
#include "string_sink.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace m65::basic {
namespace {

using fixtures::BasicBytes;
using fixtures::BasicPiece;
using fixtures::BasicProgramBuilder;
using fixtures::basicNumber;
using fixtures::basicString;
namespace Op = fixtures::BasicOp;
namespace St = fixtures::BasicStatement;

// Builds small tokenized programs in memory with BasicProgramBuilder, lists them, and compares the
// printed text with what Atari BASIC or Turbo-BASIC XL would show. Variables are registered first,
// because statements are written with the tokens that registration returns; bytes() then yields
// the whole file, which some tests damage before it is read. The helper list() takes that file
// through SavedProgram::read and listProgram, and hands back the text, the outcome and whether the
// names were scrambled in one Listed. Number formatting, the choice of dialect and the header
// checks are tested by direct calls, without going through the listing.
struct Listed {
    std::string text;
    ListOutcome outcome;
    bool scrambled = false;
};

// LIST's bytes with each 0x9B as "|", so that a line end is seen.
Listed list(const BasicBytes& file) {
    // An ASSERT macro returns without a value, so it cannot stand in a function that returns
    // Listed. The failed expectation is recorded instead, and the empty result keeps the code
    // below from dereferencing an optional that holds nothing.
    const auto program = SavedProgram::read(file);
    EXPECT_TRUE(program.has_value());
    if (!program) return {};
    fixtures::StringSink sink;
    Listed listed;
    listed.outcome = listProgram(*program, sink, "|");
    listed.text = sink.written;
    listed.scrambled = program->scrambled();
    return listed;
}

// One program holding the variables every row uses.
struct Variables {
    // The builder has to stay the first member: members are initialized in the order of their
    // declaration, and each token below comes from a call on it. That order also fixes the
    // variables' numbers, A being the first.
    BasicProgramBuilder basic;
    std::uint8_t a = basic.variable("A"), b = basic.variable("B"), x = basic.variable("X"),
                 s = basic.variable("S"), as = basic.variable("A$"), bs = basic.variable("B$"),
                 c = basic.variable("C("), buf = basic.variable("BUF$"), sid = basic.variable("SID");
};

TEST(BasicList, StatementsAndOperatorsAsListPrintsThem) {
    const BasicBytes one = basicNumber("1"), eight = basicNumber("8");
    // A row pairs the expected text with a function that appends the statements to a line already
    // begun. The function gets the Line itself, so it can chain several statements or change the
    // line's number, as the row for 999 does.
    struct Row {
        const char* listed;
        std::function<void(Variables&, BasicProgramBuilder::Line&)> make;
    };
    // Statement bodies are spelled out in full, closing token included: Op::Colon where another
    // statement follows, Op::EndOfLine at the last one. The builder is given each separator, so a
    // row can also leave it out, as IF does after THEN. In the expected text "|" stands for the
    // end of the line and also for a 0x9B inside a string.
    const std::vector<Row> rows = {
        {"10 A=1|", [&](Variables& v, auto& l) { l.statement(St::ImpliedLet, {v.a, Op::AssignNumber, one, Op::EndOfLine}); }},
        {"10 LET A=1|", [&](Variables& v, auto& l) { l.statement(St::Let, {v.a, Op::AssignNumber, one, Op::EndOfLine}); }},
        {"10 A$=\"HI\"|", [&](Variables& v, auto& l) { l.statement(St::ImpliedLet, {v.as, Op::AssignString, basicString("HI"), Op::EndOfLine}); }},
        // The word operators stand between blanks; IF's own blank doubles one.
        {"10 IF  NOT A THEN 20|", [&](Variables& v, auto& l) { l.statement(St::If, {Op::Not, v.a, Op::Then, basicNumber("20"), Op::EndOfLine}); }},
        {"10 X=A=1 AND B OR A|", [&](Variables& v, auto& l) { l.statement(St::ImpliedLet, {v.x, Op::AssignNumber, v.a, Op::Equal, one, Op::And, v.b, Op::Or, v.a, Op::EndOfLine}); }},
        // THEN and a statement: IF's statement ends after THEN, no ':' follows.
        {"10 IF A THEN PRINT \"X\"|", [&](Variables& v, auto& l) { l.statement(St::If, {v.a, Op::Then}).statement(St::Print, {basicString("X"), Op::EndOfLine}); }},
        {"10 ON X-47 GOSUB 70,42:GOTO 30|", [&](Variables& v, auto& l) {
             // The minus between two operands is Op::Minus, while the sign in STEP -8 of the next
             // row is Op::UnaryMinus. Both print "-", so the text alone would not show which of
             // them a row exercises.
             l.statement(St::On, {v.x, Op::Minus, basicNumber("47"), Op::Gosub, basicNumber("70"), Op::Comma, basicNumber("42"), Op::Colon})
                 .statement(St::Goto, {basicNumber("30"), Op::EndOfLine}); }},
        {"10 FOR S=255 TO 0 STEP -8:SOUND 0,S,10,10:NEXT S|", [&](Variables& v, auto& l) {
             l.statement(St::For, {v.s, Op::AssignNumber, basicNumber("255"), Op::To, basicNumber("0"), Op::Step, Op::UnaryMinus, eight, Op::Colon})
                 .statement(St::Sound, {basicNumber("0"), Op::Comma, v.s, Op::Comma, basicNumber("10"), Op::Comma, basicNumber("10"), Op::Colon})
                 .statement(St::Next, {v.s, Op::EndOfLine}); }},
        // Each ( and , of its kind; an array's name brings its own "(", and the token after it is left out.
        {"10 DIM B$(27),C(3)|", [&](Variables& v, auto& l) {
             // B$ is stored without a parenthesis, so DimString has to print one; C( already ends
             // in its own, so DimArray prints nothing. Taking one token for the other would give
             // "B$27)" or "C((3)".
             l.statement(St::Dim, {v.bs, Op::DimString, basicNumber("27"), Op::Close, Op::Comma, v.c, Op::DimArray, basicNumber("3"), Op::Close, Op::EndOfLine}); }},
        {"10 SID=ASC(BUF$(1,1))+C(A,B)|", [&](Variables& v, auto& l) {
             // Of the two Close tokens in a row, the first ends the subscript of BUF$ and the
             // second the argument of ASC. The comma inside a subscript is SubscriptComma, not the
             // Comma that parts the items of DIM or SOUND.
             l.statement(St::ImpliedLet, {v.sid, Op::AssignNumber, Op::Asc, Op::FunctionOpen, v.buf, Op::StringSubscript, one, Op::SubscriptComma, one, Op::Close, Op::Close,
                                          Op::Plus, v.c, Op::ArraySubscript, v.a, Op::SubscriptComma, v.b, Op::Close, Op::EndOfLine}); }},
        {"10 X=USR(1536,A)*(-A+(+B))^2/8|", [&](Variables& v, auto& l) {
             // Three tokens print "(" in these rows without being the same: FunctionOpen after
             // USR, Open for plain grouping, and StringSubscript after BUF$. The commas between
             // USR's arguments are of the subscript kind.
             l.statement(St::ImpliedLet, {v.x, Op::AssignNumber, Op::Usr, Op::FunctionOpen, basicNumber("1536"), Op::SubscriptComma, v.a, Op::Close, Op::Times,
                                          Op::Open, Op::UnaryMinus, v.a, Op::Plus, Op::Open, Op::UnaryPlus, v.b, Op::Close, Op::Close, Op::Power, basicNumber("2"), Op::Divide, eight, Op::EndOfLine}); }},
        {"10 IF A<=B OR A<>B OR A>=B OR A<B OR A>B THEN 10|", [&](Variables& v, auto& l) {
             // Numeric "=" is missing here because the row X=A=1 has it: there the first "=" is
             // AssignNumber and the second Equal, two tokens with the same text.
             l.statement(St::If, {v.a, Op::LessEqual, v.b, Op::Or, v.a, Op::NotEqual, v.b, Op::Or, v.a, Op::GreaterEqual, v.b, Op::Or, v.a, Op::Less, v.b,
                                  Op::Or, v.a, Op::Greater, v.b, Op::Then, basicNumber("10"), Op::EndOfLine}); }},
        {"10 IF A$<=B$ OR A$<>B$ OR A$>=B$ OR A$<B$ OR A$>B$ OR A$=B$ THEN 10|", [&](Variables& v, auto& l) {
             BasicBytes body;
             // The loop relies on the string comparisons being six consecutive tokens in the order
             // <=, <>, >=, <, >, =, which is the order of the expected text. They are tokens apart
             // from the numeric comparisons of the row above, though they print alike.
             for (std::uint8_t op = Op::StringLessEqual; op <= Op::StringEqual; ++op) {
                 if (op != Op::StringLessEqual) body.push_back(Op::Or);
                 body.insert(body.end(), {v.as, op, v.bs});
             }
             l.statement(St::If, {body, Op::Then, basicNumber("10"), Op::EndOfLine}); }},
        {"10 PRINT #6;\"%\";A$|", [&](Variables& v, auto& l) {
             l.statement(St::Print, {Op::Hash, basicNumber("6"), Op::Semicolon, basicString("%"), Op::Semicolon, v.as, Op::EndOfLine}); }},
        {"10 X=STR$(A)+CHR$(A)+USR(A)+ASC(A)+VAL(A)+LEN(A)+ADR(A)+ATN(A)+COS(A)+PEEK(A)+SIN(A)+RND(A)+FRE(A)+EXP(A)+LOG(A)+"
         "CLOG(A)+SQR(A)+SGN(A)+ABS(A)+INT(A)+PADDLE(A)+STICK(A)+PTRIG(A)+STRIG(A)|", [&](Variables& v, auto& l) {
             BasicBytes body = {v.x, Op::AssignNumber};
             // Walks the function tokens from Str to Strig, so the expected text has to name the
             // functions in token order, 24 of them. The counter is unsigned, and needs the cast
             // because a braced list of bytes refuses a narrowing conversion.
             for (unsigned f = Op::Str; f <= Op::Strig; ++f) {
                 if (f != Op::Str) body.push_back(Op::Plus);
                 body.insert(body.end(), {static_cast<std::uint8_t>(f), Op::FunctionOpen, v.a, Op::Close});
             }
             l.statement(St::ImpliedLet, {body, Op::EndOfLine}); }},
        // REM, DATA and the line that did not parse copy their text as stored, through its 0x9B.
        {"10 REM  HELLO \xD7|", [&](Variables&, auto& l) { l.statement(St::Rem, {" HELLO \xD7\x9B"}); }},
        {"10 REM |", [&](Variables&, auto& l) { l.statement(St::Rem, {"\x9B"}); }},
        {"10 DATA 1,2,ABC|", [&](Variables&, auto& l) { l.statement(St::Data, {"1,2,ABC\x9B"}); }},
        {"10 ERROR-   X=\xA0|", [&](Variables&, auto& l) { l.statement(St::Error, {"X=\xA0\x9B"}); }},
        {"999 END |", [&](Variables&, auto& l) { l.number = 999; l.statement(St::End, {Op::EndOfLine}); }},
        // A string's 0x9B and inverse bytes stand as stored; a string its statement ends inside has no closing quote.
        {"10 PRINT \"A|\xC2\"|", [&](Variables&, auto& l) { l.statement(St::Print, {basicString("A\x9B\xC2"), Op::EndOfLine}); }},
        {"10 PRINT \"AB", [&](Variables&, auto& l) { l.statement(St::Print, {BasicBytes{0x0F, 9, 'A', 'B'}}); }},
        // Statement tokens from 0x81 stop LIST's search at REM, and their body is listed as tokens.
        {"10 REM A|", [&](Variables& v, auto& l) { l.statement(0x89, {v.a, Op::EndOfLine}); }},
        // Operator 0x10 is the byte 0x02; 0x11 and the array parentheses print nothing.
        {"10 A=\x02" "1|", [&](Variables& v, auto& l) { l.statement(St::ImpliedLet, {v.a, Op::AssignNumber, 0x10, 0x11, one, Op::EndOfLine}); }},
    };
    for (const Row& row : rows) {
        // A new set of variables and a new builder for each row, so that no row's line is left
        // over in the next program. The bytes are taken after make has run, since make may still
        // change the line.
        Variables v;
        BasicProgramBuilder::Line& line = v.basic.line(10);
        row.make(v, line);
        const Listed listed = list(v.basic.bytes());
        EXPECT_EQ(listed.text, row.listed);
        // Complete is expected of each row, also of the one whose string ends with its statement
        // and so prints neither a closing quote nor a line end: LIST reaches the end of the
        // program there as well.
        EXPECT_TRUE(listed.outcome.complete()) << row.listed << ": " << problemText(listed.outcome);
        EXPECT_FALSE(listed.scrambled);
    }
}

TEST(BasicList, EveryStatementNameWithItsBlank) {
    // The position in this list is the statement token, and the test uses it as the line number
    // too, so the order must not change. PRINT, for example, stands at index 32, is token 0x20 and
    // is listed as "32 PRINT |". A name inserted in the middle would shift all the names after it.
    const std::vector<std::string> names = {
        "REM",  "DATA",     "INPUT", "COLOR",    "LIST",   "ENTER", "LET",    "IF",       "FOR",    "NEXT",
        "GOTO", "GO TO",    "GOSUB", "TRAP",     "BYE",    "CONT",  "COM",    "CLOSE",    "CLR",    "DEG",
        "DIM",  "END",      "NEW",   "OPEN",     "LOAD",   "SAVE",  "STATUS", "NOTE",     "POINT",  "XIO",
        "ON",   "POKE",     "PRINT", "RAD",      "READ",   "RESTORE", "RETURN", "RUN",    "STOP",   "POP",
        "?",    "GET",      "PUT",   "GRAPHICS", "PLOT",   "POSITION", "DOS",  "DRAWTO",  "SETCOLOR", "LOCATE",
        "SOUND", "LPRINT",  "CSAVE", "CLOAD"};
    BasicProgramBuilder basic;
    std::string expected;
    for (std::size_t token = 0; token < names.size(); ++token) {
        // REM and DATA, tokens 0 and 1, carry plain text that ends with its own 0x9B; the other
        // statements get the end-of-line token as their whole body. Both ways give the same
        // listing, the name, one blank and the line end.
        const bool raw = token <= St::Data;
        basic.line(static_cast<unsigned>(token)).statement(static_cast<std::uint8_t>(token),
                                                           {raw ? BasicPiece("\x9B") : BasicPiece(Op::EndOfLine)});
        expected += std::to_string(token) + " " + names[token] + " |";
    }
    EXPECT_EQ(list(basic.bytes()).text, expected);
}

TEST(BasicList, NumbersAsListPrintsThem) {
    // Each pair is the number as given to basicNumber and the text expected back. The rows bracket
    // the change to exponents: 9999999999 and 0.01 are still written out, 1E10 and 0.009 are not.
    // An exponent has a sign and at least two digits, so 0.001 becomes 1E-03.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"0", "0"},
        {"10", "10"},
        {"32767", "32767"},
        {"0.5", "0.5"},
        {"0.02", "0.02"},
        {"0.01", "0.01"},
        {"1.5", "1.5"},
        {"123.456", "123.456"},
        {"0.874579836", "0.874579836"},
        {"9999999999", "9999999999"},
        {"1E10", "1E+10"},
        {"0.001", "1E-03"},
        {"0.009", "9E-03"},
        {"178987432E5", "1.78987432E+13"},
        {"-879836341E3", "-8.79836341E+11"},
        {"1.40793657E-09", "1.40793657E-09"},
        {"-3.096E-13", "-3.096E-13"},
        {"1E98", "1E+98"},
        {"1E-98", "1E-98"},
        {"-8", "-8"},
    };
    for (const auto& [number, printed] : rows) {
        const BasicBytes bytes = basicNumber(number);
        // The first byte is the token that announces a constant; the number itself is the six
        // bytes after it, which is what formatNumber takes.
        const auto text = formatNumber(std::span<const std::uint8_t, 6>(bytes.data() + 1, 6));
        EXPECT_EQ(text.value_or("(refused)"), printed) << number;
    }
    // No valid BCD: a nibble above 9, a mantissa not normalized, a zero with
    // an exponent, an exponent of three digits.
    const std::vector<std::array<std::uint8_t, 6>> refused = {
        {0x40, 0x1A, 0, 0, 0, 0}, {0x40, 0x00, 0x12, 0, 0, 0}, {0x80, 0, 0, 0, 0, 0},
        {0x40, 0, 0, 0, 0, 0},    {0x72, 0x01, 0, 0, 0, 0},    {0x0D, 0x99, 0, 0, 0, 0}};
    // The first byte holds the exponent in powers of 100, counted from 0x40. So 0x72 with digits
    // 01 is 100 to the power 50, or 1E+100, and 0x0D with digits 99 is 99 times 100 to the power
    // -51, or 9.9E-101. Both need three digits of exponent, one at either end of the range.
    for (const auto& bytes : refused)
        EXPECT_FALSE(formatNumber(bytes).has_value()) << int(bytes[0]) << " " << int(bytes[1]);
    // Every first byte of digits of a number below 10000, alone and with
    // digits after it: whole numbers, and their fractions; no BCD, refused.
    const auto bcd = [](unsigned byte) { return byte >> 4 <= 9 && (byte & 0xF) <= 9; };
    // Reads a byte as two decimal digits: 0x42 gives 10 * 4 + 2 = 42. The result means something
    // only where bcd() holds, which is why the uses below test that first.
    const auto value = [](unsigned byte) { return 10 * (byte >> 4) + (byte & 0xF); };
    // Exponent byte 0x40 puts one pair of digits before the point. 0x07 followed by 0x50 is 7.50
    // and prints as "7.5", without the trailing zero. A leading pair of 00 is refused in both
    // variants: with nothing after it, it is a zero with an exponent, and with 0x50 after it, a
    // mantissa not normalized.
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (const std::uint8_t after : {std::uint8_t{0x00}, std::uint8_t{0x50}}) {
            const std::array<std::uint8_t, 6> bytes = {0x40, static_cast<std::uint8_t>(byte), after, 0, 0, 0};
            std::string expected = "(refused)";
            if (bcd(byte) && byte != 0) expected = std::to_string(value(byte)) + (after != 0 ? ".5" : "");
            EXPECT_EQ(formatNumber(bytes).value_or("(refused)"), expected) << byte << " " << int(after);
        }
        // Exponent byte 0x41 puts two pairs before the point: 0x12, 0x07, 0x25 is 100 * 12 + 7 and
        // a fraction, "1207.25". The second pair 0x07 checks that its leading zero is kept inside
        // the number; 0x0A and 0xA0 check that a bad digit is refused in either nibble of a later
        // byte.
        for (const std::uint8_t second : {std::uint8_t{0x00}, std::uint8_t{0x07}, std::uint8_t{0x42}, std::uint8_t{0x99},
                                          std::uint8_t{0x0A}, std::uint8_t{0xA0}}) {
            for (const std::uint8_t after : {std::uint8_t{0x00}, std::uint8_t{0x25}}) {
                const std::array<std::uint8_t, 6> bytes = {0x41, static_cast<std::uint8_t>(byte), second, after, 0, 0};
                std::string expected = "(refused)";
                if (bcd(byte) && bcd(second) && byte != 0) {
                    expected = std::to_string(100 * value(byte) + value(second)) + (after != 0 ? ".25" : "");
                }
                EXPECT_EQ(formatNumber(bytes).value_or("(refused)"), expected)
                    << byte << " " << int(second) << " " << int(after);
            }
        }
    }
}

TEST(BasicList, WhereListWouldLoopOrMeetsOtherBytesItStops) {
    // Builds the same three lines anew for each row, lets damage change the finished bytes, and
    // lists them. The damage must leave a file that SavedProgram::read still accepts, since list()
    // expects a program; the fault is to be met while listing.
    const auto program = [](auto&& damage) {
        BasicProgramBuilder basic;
        const std::uint8_t a = basic.variable("A");
        basic.line(10).statement(St::ImpliedLet, {a, Op::AssignNumber, basicNumber("1"), Op::EndOfLine});
        basic.line(20).statement(St::Print, {a, Op::EndOfLine});
        basic.line(30).statement(St::End, {Op::EndOfLine});
        BasicBytes bytes = basic.bytes();
        damage(bytes);
        return list(bytes);
    };
    // Offsets in the file: the header (14 bytes), the names "A" and 0 (2),
    // one value (8); line 10 at 24 (15 bytes), line 20 at 39 (7), line 30
    // at 46 (6), the direct line at 52.
    struct Row {
        std::function<void(BasicBytes&)> damage;
        std::string listed, problem;
    };
    const std::vector<Row> rows = {
        {[](BasicBytes& b) { b[41] = 0; }, "10 A=1|",
         "line 20: its length is 0, where Atari BASIC's LIST would loop for ever (a protection)"},
        {[](BasicBytes& b) { b[42] = 3; }, "10 A=1|20 |",
         "line 20: a statement's offset (at offset 42 of the file) does not move forward, where Atari BASIC's LIST "
         "would loop for ever (a protection)"},
        // A token of another BASIC: the lines before its own, and not that
        // line's number alone.
        {[](BasicBytes& b) { b[43] = 60; }, "10 A=1|",
         "line 20 uses statement token 0x3C, which Atari BASIC lacks: a program of another BASIC"},
        {[](BasicBytes& b) { b[45] = 0x5A; }, "10 A=1|",
         "line 20 uses operator token 0x5A, which Atari BASIC lacks: a program of another BASIC"},
        {[](BasicBytes& b) { b[33] = 0x1F; }, "10 A=|",
         "line 10, at offset 31 of the file, holds a number that is no valid BCD"},
        {[](BasicBytes& b) { b[48] = 40; }, "10 A=1|20 PRINT A|",
         "line 30, at offset 46 of the file, runs past the program's end"},
        {[](BasicBytes& b) { b[42] = 9; }, "10 A=1|20 |",
         "line 20, at offset 42 of the file, has a statement that runs past the line's end"},
        {[](BasicBytes& b) { b[44] = 0xFF; }, "10 A=1|20 PRINT |",
         "line 20, at offset 44 of the file, uses variable 127, of which the program holds no name"},
    };
    for (const Row& row : rows) {
        const Listed listed = program(row.damage);
        // The text matters as much as the message: it shows how far LIST came. A length of 0 stops
        // before the line's number, a bad statement offset after "20 ", and an unknown variable
        // after "20 PRINT ".
        EXPECT_EQ(listed.text, row.listed);
        EXPECT_EQ(problemText(listed.outcome), row.problem);
    }
}

// Turbo-BASIC XL's statements, operators, hexadecimal constants, "--" and
// the indentation of its LIST, line by line.
TEST(BasicList, TurboBasicXlAsItsListPrintsIt) {
    BasicProgramBuilder basic;
    const std::uint8_t i = basic.variable("I"), a = basic.variable("A"), b = basic.variable("B"),
                       as = basic.variable("A$"), name = basic.variable("NAME");
    const BasicBytes one = basicNumber("1"), two = basicNumber("2"), three = basicNumber("3");
    // A hexadecimal constant is token 0x0D and then the same six bytes as a decimal number. 0x41,
    // 0x02, 0x55 is 2 * 100 + 55 = 255, listed as $FF; one more, 256, needs four digits and is
    // listed as $0100; 5 is filled up to $05.
    const BasicBytes ff = {0x0D, 0x41, 0x02, 0x55, 0, 0, 0}, x100 = {0x0D, 0x41, 0x02, 0x56, 0, 0, 0},
                     x5 = {0x0D, 0x40, 0x05, 0, 0, 0, 0};
    basic.line(10).statement(0x38, {basicNumber("1536"), Op::Comma, basicNumber("7"), Op::EndOfLine});
    basic.line(20).statement(St::For, {i, Op::AssignNumber, one, Op::To, three, Op::EndOfLine});
    basic.line(30).statement(0x3E, {a, Op::Less, two, Op::EndOfLine});
    basic.line(40).statement(St::ImpliedLet, {a, Op::AssignNumber, ff, Op::Colon})
        .statement(St::ImpliedLet, {b, Op::AssignNumber, x100, Op::Colon})
        .statement(St::ImpliedLet, {b, Op::AssignNumber, x5, Op::EndOfLine});
    basic.line(50).statement(0x3F, {Op::EndOfLine});
    basic.line(60).statement(St::If, {Op::Not, a, Op::Then, basicNumber("20"), Op::EndOfLine});
    basic.line(70).statement(St::Next, {i, Op::EndOfLine});
    basic.line(80).statement(0x54);
    basic.line(90).statement(St::ImpliedLet, {a, Op::AssignNumber, basicNumber("7"), 0x5D, two, Op::Colon})
        .statement(St::ImpliedLet, {b, Op::AssignNumber, a, 0x61, two, Op::Colon})
        .statement(St::ImpliedLet, {b, Op::AssignNumber, Op::Not, a, 0x5A, b, Op::EndOfLine});
    basic.line(100).statement(0x4F, {name, Op::EndOfLine});
    basic.line(110).statement(St::Print, {a, Op::EndOfLine});
    basic.line(120).statement(0x51, {Op::EndOfLine});
    basic.line(130).statement(St::ImpliedLet, {as, Op::AssignString, 0x59, Op::EndOfLine});
    basic.line(140).statement(St::ImpliedLet, {a, Op::AssignNumber, 0x55, Op::FunctionOpen, basicNumber("1536"),
                                              Op::Close, 0x56, 0x66, Op::EndOfLine});
    basic.line(150).statement(St::If, {a, Op::Equal, one, Op::EndOfLine});
    basic.line(160).statement(0x40, {Op::EndOfLine});
    basic.line(170).statement(St::ImpliedLet, {a, Op::AssignNumber, two, Op::Colon}).statement(0x40, {Op::Colon})
        .statement(0x41, {Op::EndOfLine});
    basic.line(180).statement(0x3B, {Op::Plus, Op::Colon}).statement(0x4E, {basicString("12"), Op::Colon})
        .statement(St::ImpliedLet, {a, Op::AssignNumber, one, Op::Colon}).statement(0x54, {"HELLO\x9B"});
    basic.line(190).statement(0x5D, {name, Op::Colon}).statement(0x5C, {name, Op::EndOfLine});
    const auto program = SavedProgram::read(basic.bytes());
    ASSERT_TRUE(program);
    EXPECT_EQ(program->dialect(), Dialect::TurboBasic);
    const Listed listed = list(basic.bytes());
    EXPECT_EQ(listed.text, "10 DPOKE 1536,7|"
                           "20 FOR I=1 TO 3|"
                           "30   WHILE A<2|"
                           "40     A=$FF:B=$0100:B=$05|"
                           "50   WEND |"
                           "60   IF NOT A THEN 20|"
                           "70 NEXT I|"
                           "80 ------------------------------|"
                           "90 A=7 DIV 2:B=A MOD 2:B=NOT A EXOR B|"
                           "100 PROC NAME|"
                           "110   PRINT A|"
                           "120 ENDPROC |"
                           "130 A$=INKEY$|"
                           "140 A=DPEEK(1536)&%0|"
                           "150 IF A=1|"
                           "160 ELSE |"
                           "170   A=2:ELSE :ENDIF |"
                           "180 *F +:TIME$= \"12\":A=1:------------------------------|"
                           "190 # NAME:GO# NAME|");
    EXPECT_TRUE(listed.outcome.complete()) << problemText(listed.outcome);
}

// Variables past 127 as Turbo-BASIC XL numbers them: 0x00 and the number
// less 128.
TEST(BasicList, TurboBasicVariablesPast127) {
    BasicProgramBuilder basic;
    for (int n = 0; n < 130; ++n)
        basic.variable("V" + std::to_string(n));
    // One byte covers variables 0 to 127, as 0x80 to 0xFF. From 128 on, a 0x00 comes first and the
    // next byte is the number less 128, so 0x00, 0x01 is V129. The row sets the last one-byte
    // token, 0xFF, right beside this form.
    basic.line(10).statement(St::Print, {0x80, Op::Semicolon, BasicBytes{0x00, 0x01}, Op::Semicolon, 0xFF,
                                         Op::EndOfLine});
    // The second 0x00 is a number, 128 - 128, and not the start of another variable; a reader that
    // took just one byte would lose its place in the rest of the statement.
    basic.line(20).statement(0x38, {BasicBytes{0x00, 0x00}, Op::Comma, basicNumber("1"), Op::EndOfLine});
    EXPECT_EQ(list(basic.bytes()).text, "10 PRINT V0;V129;V127|20 DPOKE V128,1|");
}

// Which BASIC a program is of: Atari BASIC's tokens alone; Turbo-BASIC XL's,
// used as it uses them, twice or more; else another BASIC's (or damage).
TEST(BasicList, TheBasicOfAProgramIsToldByItsTokens) {
    struct Row {
        const char* what;
        std::function<void(BasicProgramBuilder&, std::uint8_t, std::uint8_t)> lines;
        Dialect dialect;
    };
    const std::vector<Row> rows = {
        {"Atari BASIC's tokens", [](auto& p, auto a, auto) { p.line(10).statement(St::Print, {a, Op::EndOfLine}); },
         Dialect::AtariBasic},
        {"two of Turbo-BASIC's",
         [](auto& p, auto a, auto) {
             // Two statements of Turbo-BASIC's, each with a fitting body, are enough. The rows for
             // Other below that have two lines begin with this same 0x3C line, so it is their
             // second line that decides against Turbo-BASIC.
             p.line(10).statement(0x3C, {Op::EndOfLine});
             p.line(20).statement(0x3D, {a, Op::EndOfLine});
         },
         Dialect::TurboBasic},
        {"a hexadecimal constant",
         [](auto& p, auto a, auto) {
             // The program has no other token of Turbo-BASIC's, so a hexadecimal constant tells
             // the dialect by itself, which a lone 0x3C in the next row does not.
             p.line(10).statement(St::ImpliedLet, {a, Op::AssignNumber, BasicBytes{0x0D, 0x40, 0x05, 0, 0, 0, 0},
                                                   Op::EndOfLine});
         },
         Dialect::TurboBasic},
        {"one token alone, as a damaged byte makes",
         [](auto& p, auto a, auto) { p.line(10).statement(0x3C, {a, Op::EndOfLine}); }, Dialect::Other},
        {"a value straight after a value (BASIC XE's RECNUM INKEY$)",
         [](auto& p, auto a, auto b) {
             p.line(10).statement(0x3C, {Op::EndOfLine});
             // A, B and INKEY$ follow one another with no operator or separator between them. The
             // tokens are all within Turbo-BASIC's range, so it is their order that rules it out.
             p.line(20).statement(St::Print, {a, b, 0x59, Op::EndOfLine});
         },
         Dialect::Other},
        {"a function of Turbo-BASIC's without its parenthesis",
         [](auto& p, auto a, auto) {
             p.line(10).statement(0x3C, {Op::EndOfLine});
             p.line(20).statement(St::Print, {0x55, a, Op::EndOfLine});
         },
         Dialect::Other},
        {"a statement token past Turbo-BASIC's",
         [](auto& p, auto a, auto) {
             p.line(10).statement(0x3C, {Op::EndOfLine});
             p.line(20).statement(0x70, {a, Op::EndOfLine});
         },
         Dialect::Other},
    };
    for (const Row& row : rows) {
        BasicProgramBuilder basic;
        const std::uint8_t a = basic.variable("A"), b = basic.variable("B");
        row.lines(basic, a, b);
        const auto program = SavedProgram::read(basic.bytes());
        ASSERT_TRUE(program);
        EXPECT_EQ(program->dialect(), row.dialect) << row.what;
    }
}

TEST(BasicList, ScrambledNamesAreListedByNumberAndType) {
    BasicProgramBuilder basic;
    const std::uint8_t a = basic.variable("A"), s = basic.variable("S$"), c = basic.variable("C(");
    // The token after C( is dropped for a scrambled name too: V2 gets its "(" from being an array,
    // and the line reads V2(1) with one parenthesis.
    basic.line(10).statement(St::ImpliedLet, {a, Op::AssignNumber, c, Op::ArraySubscript, basicNumber("1"), Op::Close,
                                              Op::EndOfLine});
    basic.line(20).statement(St::Print, {s, Op::EndOfLine});
    // Every name a 0x9B, as real protections leave them.
    basic.nameTable({0x9B, 0x9B, 0x9B});
    const auto bytes = basic.bytes();
    const Listed listed = list(bytes);
    // The replaced table has lost the "$" and the "(", yet V1$ and V2( show them, so the type has
    // to come from the rest of the file. The numbers count from 0 in the order of registration.
    EXPECT_EQ(listed.text, "10 V0=V2(1)|20 PRINT V1$|");
    EXPECT_TRUE(listed.outcome.complete());
    EXPECT_TRUE(listed.scrambled);
    EXPECT_EQ(scrambledText(*SavedProgram::read(bytes)), "the variable names are scrambled: listed as V0 to V2");
}

// Names of letters, digits and '_' (Turbo-BASIC XL's) are listed as they
// stand; a name with any other byte, or an empty one, scrambles the table.
TEST(BasicList, NamesWithUnderscoresAreNames) {
    // One bad name is enough to have all of them listed by number: in the last two cases the
    // variable that is printed becomes V0, and in the very last its own name, A, is a good one.
    // There the other name is a bare "$", a type with nothing before it.
    for (const auto& [names, scrambled] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"A_HI", "FP$"}, false}, {{"_X", "B_2("}, false}, {{"A-B", "FP$"}, true}, {{"A", "$"}, true}}) {
        BasicProgramBuilder basic;
        const std::uint8_t a = basic.variable(names[0]);
        basic.variable(names[1]);
        basic.line(10).statement(St::Print, {a, Op::EndOfLine});
        const Listed listed = list(basic.bytes());
        SCOPED_TRACE(names[0] + " " + names[1]);
        EXPECT_EQ(listed.scrambled, scrambled);
        EXPECT_EQ(listed.text, scrambled ? "10 PRINT V0|" : "10 PRINT " + names[0] + "|");
    }
}

TEST(BasicList, TheFileAndItsTables) {
    BasicProgramBuilder basic;
    basic.variable("A");
    basic.line(10).statement(St::End, {Op::EndOfLine});
    basic.line(20).statement(St::Return, {Op::EndOfLine});
    basic.nameTableAt(0x110);
    const BasicBytes bytes = basic.bytes();
    const auto program = SavedProgram::read(bytes);
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(list(bytes).text, "10 END |20 RETURN |");
    // The names start at 0x110 instead of the usual 0x100, and the difference, 0x10, is the 16
    // bytes expected here. The listing above is not affected by the shift.
    EXPECT_EQ(program->bytesLoadedBeyond(), 16u);
    EXPECT_EQ(program->bytesAfterLoad(), 0u);
    const LineSpan span = lineSpan(*program);
    // The direct line that ends the saved file is not counted, and its number does not become the
    // last one.
    EXPECT_EQ(span.lines, 2u);
    EXPECT_EQ(span.first, 10u);
    EXPECT_EQ(span.last, 20u);
    // What LOAD would refuse or read past the file's end is no program.
    BasicBytes cut = bytes;
    // Each refused file below is a fresh copy of the good one with a single change, so a refusal
    // can be put down to that change. Here the header promises one byte more than the file has.
    cut.pop_back();
    EXPECT_FALSE(isBasicProgram(cut));
    BasicBytes unordered = bytes;
    // The header's words are stored low byte first, so byte 2 is the low half of VNTP, and 0xFF
    // there lifts the start of the names above their end.
    unordered[2] = 0xFF; // VNTP above VNTD
    EXPECT_FALSE(isBasicProgram(unordered));
    BasicBytes notZero = bytes;
    notZero[0] = 1;
    EXPECT_FALSE(isBasicProgram(notZero));
    BasicBytes partValue = bytes;
    // A variable's value takes 8 bytes, so the one variable here leaves a distance of 8 between
    // the two pointers; the change makes it 9, which no whole number of values can fill.
    partValue[8] += 1; // STMTAB - VVTP no multiple of 8
    EXPECT_FALSE(isBasicProgram(partValue));
}

} // namespace
} // namespace m65::basic
