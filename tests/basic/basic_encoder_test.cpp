// ENTER and SAVE: typed lines against the token bytes Atari BASIC stores,
// and programs that LIST gives back as they were typed.

#include "basic_encoder.hpp"
#include "basic_list.hpp"
#include "basic_program.hpp"
#include "string_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace m65::basic {
namespace {

// Cuts the text at its newlines and numbers the pieces from 1, so a problem or a note can name the
// typed line whatever BASIC number it bears.
std::vector<TextLine> linesOf(const std::string& text) {
    std::vector<TextLine> lines;
    std::size_t number = 0, start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // An empty line between two newlines is kept and counted, but the empty rest after a final
        // newline is not: "A\n" gives one line, not two.
        if (end > start || end < text.size()) lines.push_back({{text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(end)}, ++number});
        // When no newline was left, end is the text's size, so this steps past it and ends the
        // loop.
        start = end + 1;
    }
    return lines;
}

// A count that runs past the end is cut short there, so a file that is too small shows as a failed
// comparison and not as a read out of bounds.
std::string hexOf(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += Digits[bytes[i] >> 4];
        out += Digits[bytes[i] & 0xF];
    }
    return out;
}

// The bytes of the first line of the program made of `text`, or its problem.
std::string firstLine(const std::string& text) {
    const EncodedProgram made = encodeProgram(linesOf(text), {});
    if (!made.problems.empty())
        return std::to_string(made.problems[0].column) + ": " + made.problems[0].reason;
    // The header's fifth word, low byte first, is where the lines begin, counted from $0100 and
    // not from the start of the file.
    const std::size_t stmtab = made.file[8] | made.file[9] << 8;
    // With one variable A the names take 3 bytes and the values 8, so the word is $010B and the
    // line starts 11 bytes after the header.
    const std::size_t at = HeaderSize + stmtab - 0x100;
    // The third byte of a stored line, after the two of its number, is the line's whole length.
    return hexOf(made.file, at, made.file[at + 2]);
}

std::string listed(const EncodedProgram& made) {
    const auto program = SavedProgram::read(made.file);
    // A file that cannot be read back gives a text that no expected listing equals, so the test
    // fails with a message instead of reading an empty optional.
    if (!program) return "(no program)";
    fixtures::StringSink sink;
    listProgram(*program, sink, "\n");
    return sink.written;
}

TEST(BasicEncoder, TypedLinesAsAtariBasicStoresThem) {
    struct Row {
        const char* typed;
        // Either the line's bytes in hex or, where the line is refused, the column and the reason
        // as firstLine joins them.
        const char* stored;
    };
    // The first row reads: number 10, line length 15, statement end at offset 15, 36 for the LET
    // left out, 80 for the first variable, 2D for '=', 0E and six bytes for the number 1, and 16
    // for the line's end. Numbers are decimal digits after a power of 100 biased by $40, so 1E5 is
    // 42 10, that is 10*100*100. Columns count from 1 with the line number included; a line that
    // stops too early is reported one past its last character.
    const Row rows[] = {
        // Assignment: the numeric and the string '='; unary minus and a number.
        {"10 A=1", "0A 00 0F 0F 36 80 2D 0E 40 01 00 00 00 00 16"},
        {"10 LET A$=\"HI\"", "0A 00 0C 0C 06 80 2E 0F 02 48 49 16"},
        {"10 A=-1", "0A 00 10 10 36 80 2D 36 0E 40 01 00 00 00 00 16"},
        {"10A = .5", "0A 00 0F 0F 36 80 2D 0E 3F 50 00 00 00 00 16"},
        {"10 A=1E5", "0A 00 0F 0F 36 80 2D 0E 42 10 00 00 00 00 16"},
        {"10 A=123.456", "0A 00 0F 0F 36 80 2D 0E 41 01 23 45 60 00 16"},
        // Keywords: abbreviations, '?', no blanks.
        {"10 PR.A", "0A 00 07 07 20 80 16"},
        {"10 ?A", "0A 00 07 07 28 80 16"},
        {"10 GOTO10", "0A 00 0D 0D 0A 0E 40 10 00 00 00 00 16"},
        {"10 GO TO 10", "0A 00 0D 0D 0B 0E 40 10 00 00 00 00 16"},
        {"10 L.", "0A 00 06 06 04 16"},
        {"10 . A NOTE", "0A 00 0C 0C 00 41 20 4E 4F 54 45 9B"},
        {"10 D.1,2", "0A 00 09 09 01 31 2C 32 9B"},
        {"10 REM   HI THERE", "0A 00 0E 0E 00 48 49 20 54 48 45 52 45 9B"},
        // IF: a comparison of strings, THEN and a line, THEN and a statement.
        {"10 IF A$=\"X\" THEN 20", "0A 00 13 13 07 80 34 0F 01 58 1B 0E 40 20 00 00 00 00 16"},
        {"10 IF A THEN PRINT", "0A 00 0A 07 07 80 1B 0A 20 16"},
        {"10 IF A<=B AND NOT C THEN 1", "0A 00 14 14 07 80 1D 81 2A 28 82 1B 0E 40 01 00 00 00 00 16"},
        // Parentheses: arrays, DIM, strings, functions and USR's commas.
        {"10 DIM A$(10),B(2,3)",
         "0A 00 23 23 14 80 3B 0E 40 10 00 00 00 00 2C 12 81 39 0E 40 02 00 00 00 00 3C 0E 40 03 00 00 00 00 2C 16"},
        {"10 B(1)=LEN(A$(2))", "0A 00 1E 1E 36 80 38 0E 40 01 00 00 00 00 2C 2D 42 3A 81 37 0E 40 02 00 00 00 00 2C 2C 16"},
        {"10 A=USR(1536,2)*(2)",
         "0A 00 24 24 36 80 2D 3F 3A 0E 41 15 36 00 00 00 3C 0E 40 02 00 00 00 00 2C 24 2B 0E 40 02 00 00 00 00 2C 16"},
        // Statements of lists: ON, FOR, PRINT's channel and separators.
        {"10 ON A GOTO 10,20", "0A 00 17 17 1E 80 17 0E 40 10 00 00 00 00 12 0E 40 20 00 00 00 00 16"},
        {"10 FOR I=1 TO 9 STEP -1",
         "0A 00 20 20 08 80 2D 0E 40 01 00 00 00 00 19 0E 40 09 00 00 00 00 1A 36 0E 40 01 00 00 00 00 16"},
        {"10 PRINT #6;\"X\";", "0A 00 13 13 20 1C 0E 40 06 00 00 00 00 15 0F 01 58 15 16"},
        {"10 PRINT \"AB", "0A 00 0A 0A 20 0F 02 41 42 16"},
        {"10 A=1:B=2", "0A 00 1B 0F 36 80 2D 0E 40 01 00 00 00 00 14 1B 36 81 2D 0E 40 02 00 00 00 00 16"},
        // What Atari BASIC's syntax refuses, with its column.
        {"10 print a", "4: a lowercase letter, where Atari BASIC takes capitals only"},
        {"40000 A=1", "1: the line number is 32768 or more: ENTER would run the line at once"},
        {"A=1", "1: no line number: ENTER would run the line at once"},
        {"10 A=", "6: a value expected before the line's end"},
        {"10 A$=1", "7: a string expected, not a number"},
        {"10 FOR I=1", "11: TO expected before the line's end"},
        {"10 A=1 B", "8: ':' or the line's end expected"},
        {"10", "3: a line number alone: ENTER would delete the line"},
        {"10 DPOKE 1536,7", "4: DPOKE is a statement of Turbo-BASIC XL, which tokenize does not write"},
        {"10 A=1:WHILE A", "8: WHILE is a statement of Turbo-BASIC XL, which tokenize does not write"},
        {"10 DO=1", "0A 00 0F 0F 36 80 2D 0E 40 01 00 00 00 00 16"},
        {"10 A=DPEEK(1536)", "6: DPEEK is a function of Turbo-BASIC XL, which tokenize does not write"},
        {"10 A=7 DIV 2", "8: DIV is an operator of Turbo-BASIC XL, which tokenize does not write"},
    };
    // Every row is a program of its own, so its variables are numbered from 80 again.
    for (const Row& row : rows)
        EXPECT_EQ(firstLine(row.typed), row.stored) << row.typed;
}

// What LIST prints, tokenized again, lists the same; lines go where their
// numbers belong, and a number given again keeps the later line.
TEST(BasicEncoder, ListGivesBackWhatWasTyped) {
    // The text has to be in LIST's own spelling, such as 1E-03, 0.5 and the blank after RETURN, or
    // the comparison fails although the tokens are right.
    const std::string text = "10 REM DEMO\n"
                             "20 DIM N$(8):SCORE=0.5\n"
                             "30 FOR I=1 TO 10 STEP 2:PRINT \"HI\";I,SCORE:NEXT I\n"
                             "40 IF N$<>\"\" AND SCORE>=1E-03 THEN POKE 752,1:GOSUB 100\n"
                             "50 ON INT(RND(0)*2)+1 GOTO 60,70\n"
                             "60 OPEN #1,4,0,\"D:X\":GET #1,A:CLOSE #1\n"
                             "70 SOUND 0,121,10,8:SETCOLOR 2,0,0:POSITION 2,2\n"
                             "100 RETURN \n";
    const EncodedProgram made = encodeProgram(linesOf(text), {});
    ASSERT_TRUE(made.problems.empty()) << made.problems[0].line << ": " << made.problems[0].reason;
    EXPECT_EQ(listed(made), text);
    EXPECT_EQ(made.lines, 8u);

    // 10 comes after 20 and is moved ahead of it; the second 20 then takes the place of the first.
    const EncodedProgram moved = encodeProgram(linesOf("20 PRINT 2\n10 PRINT 1\n20 PRINT 3\n"), {});
    EXPECT_EQ(listed(moved), "10 PRINT 1\n20 PRINT 3\n");
    ASSERT_EQ(moved.notes.size(), 2u);
    EXPECT_EQ(moved.notes[0].reason, "line number 10 put where its number belongs");
    EXPECT_EQ(moved.notes[1].reason, "line number 20 again: this line replaces line 1");
}

// The header's words, the names and values as NEW leaves them, and the
// immediate line SAVE leaves.
TEST(BasicEncoder, TheFileIsAsSaveWritesIt) {
    EncodeSettings settings;
    settings.saveName = "D:X.BAS";
    const EncodedProgram made = encodeProgram(linesOf("10 A$=\"\":B=1\n"), settings);
    ASSERT_TRUE(made.problems.empty());
    // Seven words, low byte first: the names start at $0100 and end at $0103, the values are at
    // $0104, the program at $0114, the immediate line at $012A, and $0139 is the end.
    EXPECT_EQ(hexOf(made.file, 0, 14), "00 00 00 01 03 01 04 01 14 01 2A 01 39 01");
    // A name's last character has bit 7 set, and a zero ends the table. Eight bytes for each
    // variable follow: type, number and a cleared value. B is still 0 here, since B=1 has not run.
    EXPECT_EQ(hexOf(made.file, 14, 20), "41 A4 C2 00 80 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00");
    // The immediate line has number 32768, stored as 00 80, and holds SAVE with the name from the
    // settings.
    EXPECT_EQ(hexOf(made.file, 14 + 0x12A - 0x100, 15), "00 80 0F 0F 19 0F 07 44 3A 58 2E 42 41 53 16");
    // The immediate line's 15 bytes run from 56 to the end at 71, so nothing may follow them.
    EXPECT_EQ(made.file.size(), 14u + 0x139 - 0x100);
}

} // namespace
} // namespace m65::basic
