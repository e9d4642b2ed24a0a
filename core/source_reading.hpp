#pragma once

// How a line of source text is read into the body of a line record: as
// MAC/65 reads the line typed at its editor. The listing that the decoder
// writes is one such text, so that a file's listing reads back into the file.
//
//   source_line.cpp    one line: label, statement, operand, comment, and
//                      where the operand ends
//   operand_items.cpp  the items of an operand: numbers, characters,
//                      strings, symbols, operators, the words of .OPT
//   source_text.cpp    a whole text: encodings, line ends, line numbers

#include "source_encoder.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace m65::reading {

using Bytes = std::vector<std::uint8_t>;
using Text = std::span<const std::uint8_t>;

namespace token {
// Statements, and the first bytes of a body.
constexpr std::uint8_t ErrorStatement = 0; // "ERROR -", after a label only: first in a body 0 is text
constexpr std::uint8_t MacroDefinition = 4; // .MACRO: the name and a blank in one run
constexpr std::uint8_t MacroCall = 7;      // the name and a blank in one run, then the arguments
constexpr std::uint8_t Opt = 15;
constexpr std::uint8_t Include = 17;
constexpr std::uint8_t Float = 24;
constexpr std::uint8_t CommentStatement = 26; // ";" where the statement goes
constexpr std::uint8_t WholeLineText = 88;
// Operand items.
constexpr std::uint8_t HexWord = 5, HexByte = 6, DecimalWord = 7, DecimalByte = 8, Character = 10;
constexpr std::uint8_t Comment = 59;
constexpr std::uint8_t Comma = 61, Immediate = 62, Accumulator = 63, Quote = 65;
constexpr std::uint8_t IndexY = 56, IndexX = 57, CloseParen = 58;
constexpr std::uint8_t OptNo = 69;
constexpr std::uint8_t InlineString = 0x80;
} // namespace token

constexpr std::size_t LargestSymbol = 127; // 128 + length in one byte
constexpr std::size_t LargestBody = 252;   // a record's length byte counts its 3 header bytes

inline bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }
inline bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
inline bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c; }
// MAC/65 spells a symbol, and a label, with a letter, "?" or "@" first,
// then letters, digits, "?", "@", "_" and ".".
inline bool beginsSymbol(std::uint8_t c) { return isLetter(c) || c == '?' || c == '@'; }
inline bool inSymbol(std::uint8_t c) { return beginsSymbol(c) || isDigit(c) || c == '_' || c == '.'; }

// Where a run of blanks, of other characters than blanks, or of a
// symbol's characters from `at` ends.
inline std::size_t skipBlanks(Text text, std::size_t at) {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}
inline std::size_t wordEnd(Text text, std::size_t at) {
    while (at < text.size() && !isBlank(text[at]))
        ++at;
    return at;
}
inline std::size_t symbolEnd(Text text, std::size_t at) {
    while (at < text.size() && inSymbol(text[at]))
        ++at;
    return at;
}

// `word` at `at` of `text`, in any letter case.
inline bool startsWithAnyCase(Text text, std::size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (upper(text[at + i]) != upper(static_cast<std::uint8_t>(word[i]))) return false;
    return true;
}

// The operator at `at`, in its form after a value or where an operand is
// expected; its text's length in `length`, 0 when none stands there.
std::uint8_t matchOperator(Text text, std::size_t at, bool afterValue, std::size_t& length);

// What the statement does to the reading of the rest of the line.
enum class StatementKind {
    Operand, // an operand may follow
    Alone,   // no operand: what follows its blanks is the comment
    Shift,   // an operand, or A for the accumulator
};
StatementKind kindOf(std::uint8_t statement);
// The statements that are 6502 or 65C02 instructions.
constexpr bool isInstructionStatement(std::uint8_t statement) {
    return (statement >= 0x15 && statement <= 0x17) || (statement >= 0x20 && statement <= 0x5F && statement != 0x58);
}

// Reads one line (without its line number and line end) into a body.
class LineReader {
public:
    // A byte's column is columns[i], or base + i + 1 where no columns are given.
    LineReader(Text text, std::span<const std::size_t> columns, std::size_t base, Bytes& body)
        : text_(text), columns_(columns), base_(base), body_(body) {}

    // The line's body; false with `problem`.
    bool read();
    // Where each item was typed, as read() reads the line.
    void keepColumns(std::vector<ColumnMark>& marks) { marks_ = &marks; }

    LineProblem problem;
    bool openString = false; // the line ends inside a string

private:
    // The line (source_line.cpp).
    bool statement(std::size_t at, bool labelled);
    bool statementFollows(std::size_t at) const; // after blanks from `at`
    bool macroCall(std::size_t at, std::size_t end);
    bool macroDefinition(std::size_t at);
    bool mayFollow(std::uint8_t t, std::size_t at, std::uint8_t before, std::size_t beforeEnd);
    void macroName(std::size_t at, std::size_t end);
    bool operand(std::size_t at, bool afterComma);
    // The comment from `at` to the line's end; `always` writes its token
    // where the comment is empty too.
    void comment(std::size_t at, bool always);

    // The items (operand_items.cpp). Each reads from `at` and moves it on.
    bool number(std::size_t& at);
    bool character(std::size_t& at);
    void quoted(std::size_t& at);
    bool symbol(std::size_t& at);
    void fileName(std::size_t& at);
    std::uint8_t operatorAt(std::size_t at, bool afterValue, std::size_t& length) const {
        return matchOperator(text_, at, afterValue, length);
    }
    // A word of .OPT's operand; true when it is NO, which a word follows.
    bool optWord(std::size_t& at, bool& no);

    bool fail(std::size_t at, std::string reason);
    std::size_t columnOf(std::size_t at) const;
    std::string shown(std::size_t at, std::size_t end) const;
    void byte(std::uint8_t b) { body_.push_back(b); }
    void mark(std::size_t at) {
        if (marks_ != nullptr) marks_->push_back({body_.size(), columnOf(at)});
    }
    void counted(std::size_t at, std::size_t end); // inline strings of at most 127 bytes each

    Text text_;
    std::span<const std::size_t> columns_;
    std::size_t base_;
    Bytes& body_;
    std::uint8_t statement_ = 0;
    std::vector<ColumnMark>* marks_ = nullptr;
};

} // namespace m65::reading
