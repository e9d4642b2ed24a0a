// The items of an operand, as MAC/65 stores them:
//
//   $1F $001F 31 300     number items: $ and one or two hexadecimal digits a
//                        byte, three or four a word; decimal below 256 a byte
//   'A                   a character constant: the byte after the quote
//   "TEXT"               the quotes as tokens, the text between them counted
//   NAME                 a symbol, counted
//   + - * / < > = ...    operator tokens, in any letter case (.and, ,x);
//                        "-", "*", "<" and ">" mean one thing where an
//                        operand is expected and another after a value
//   NO LIST OBJ ...      the words of .OPT, found where they stand (NOLIST)

#include "source_reading.hpp"

#include <array>

namespace m65::reading {

namespace {

int hexValue(std::uint8_t c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct OperatorText {
    std::string_view text;
    std::uint8_t after;   // the token after a value; 0 where none can stand there
    std::uint8_t leading; // the token where an operand is expected; 0 where none can stand there
    bool word;            // not followed by a symbol's character (",XY" is "," and XY)
};
// Longest first among those of one first character. The words .AND, .OR,
// .NOT, .DEF and .REF are found where they stand (.DEFSTART is .DEF START);
// "%1" and "%$1" are also read as the listing's "%%1" and "%%$1". Where an
// operand is expected, only what can begin one stands: "<>" there is "<"
// and ">".
constexpr OperatorText Operators[] = {
    {".AND", 50, 0, false}, {".NOT", 0, 49, false}, {".DEF", 0, 48, false}, {".REF", 0, 47, false},
    {".OR", 51, 0, false},  {"%%$", 0, 11, false},  {"%%", 0, 12, false},   {"%$", 0, 11, false},
    {"%", 0, 12, false},    {",X)", 54, 0, false},  {",X", 57, 0, true},    {",Y", 56, 0, true},
    {",", 61, 61, false},   {"),Y", 55, 0, true},   {")", 58, 0, false},    {"<=", 25, 0, false},
    {"<>", 27, 0, false},   {"<", 29, 52, false},   {">=", 26, 0, false},   {">", 28, 53, false},
    {"*", 20, 13, false},   {"-", 19, 30, false},   {"+", 18, 18, false},   {"/", 21, 0, false},
    {"&", 22, 0, false},    {"=", 24, 0, false},    {"[", 0, 31, false},    {"]", 32, 0, false},
    {"!", 36, 0, false},    {"^", 37, 0, false},    {"\\", 39, 0, false},  {"#", 0, 62, false},
    {"(", 0, 64, false},
};

// The operators by their first character; most characters begin none.
struct ByFirst {
    std::array<std::array<std::uint8_t, 8>, 256> indexes{};
    std::array<std::uint8_t, 256> counts{};
};
constexpr ByFirst OperatorIndex = [] {
    ByFirst index;
    for (std::size_t i = 0; i < std::size(Operators); ++i) {
        const auto first = static_cast<std::uint8_t>(Operators[i].text[0]);
        index.indexes[first][index.counts[first]++] = static_cast<std::uint8_t>(i);
    }
    return index;
}();

constexpr std::string_view OptWords[] = {"MLIST", "CLIST", "EJECT", "LIST", "XREF", "OBJ", "ERR", "NUM", "NO"};
constexpr std::uint8_t OptTokens[] = {75, 76, 72, 73, 74, 70, 71, 77, token::OptNo};

} // namespace

bool LineReader::number(std::size_t& at) {
    const bool hex = text_[at] == '$';
    std::size_t end = at + (hex ? 1 : 0);
    std::uint32_t value = 0;
    bool tooLarge = false;
    while (end < text_.size() && (hex ? hexValue(text_[end]) >= 0 : isDigit(text_[end]))) {
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(hex ? hexValue(text_[end]) : text_[end] - '0');
        tooLarge = tooLarge || value > 0xFFFF;
        value &= 0xFFFFF;
        ++end;
    }
    const std::size_t digits = end - at - (hex ? 1 : 0);
    if (digits == 0) return fail(at, "a hexadecimal number needs its digits");
    if (tooLarge) return fail(at, "the number is larger than 65535");
    if (end < text_.size() && inSymbol(text_[end]) && text_[end] != '.') return fail(at, "a symbol begins with a letter");
    const std::uint8_t item = hex ? (digits <= 2 ? token::HexByte : token::HexWord)
                                  : (value < 256 ? token::DecimalByte : token::DecimalWord);
    byte(item);
    byte(static_cast<std::uint8_t>(value & 0xFF));
    if (item == token::HexWord || item == token::DecimalWord) byte(static_cast<std::uint8_t>(value >> 8));
    at = end;
    return true;
}

bool LineReader::character(std::size_t& at) {
    if (at + 1 >= text_.size()) return fail(at, "a character constant needs its character");
    byte(token::Character);
    byte(text_[at + 1]);
    at += 2;
    return true;
}

void LineReader::quoted(std::size_t& at) {
    byte(token::Quote);
    const std::size_t start = ++at;
    while (at < text_.size() && text_[at] != '"')
        ++at;
    counted(start, at);
    if (at < text_.size()) {
        byte(token::Quote);
        ++at;
    } else {
        openString = true;
    }
}

bool LineReader::symbol(std::size_t& at) {
    const std::size_t start = at;
    at = symbolEnd(text_, at);
    if (at - start > LargestSymbol) return fail(start, "the symbol is longer than 127 characters");
    counted(start, at);
    return true;
}

// .INCLUDE's file name after "#": all of it up to a blank.
void LineReader::fileName(std::size_t& at) {
    const std::size_t start = at;
    at = wordEnd(text_, at);
    counted(start, at);
}

std::uint8_t matchOperator(Text text, std::size_t at, bool afterValue, std::size_t& length) {
    const std::uint8_t first = text[at];
    for (std::uint8_t n = 0; n < OperatorIndex.counts[first]; ++n) {
        const OperatorText& op = Operators[OperatorIndex.indexes[first][n]];
        const std::uint8_t token = afterValue ? op.after : op.leading;
        if (token == 0) continue;
        // The first character is the index's; most operators have no other.
        if (op.text.size() > 1 && !startsWithAnyCase(text, at + 1, op.text.substr(1))) continue;
        const std::size_t end = at + op.text.size();
        if (op.word && end < text.size() && inSymbol(text[end])) continue;
        length = op.text.size();
        return token;
    }
    length = 0;
    return 0;
}

bool LineReader::optWord(std::size_t& at, bool& no) {
    for (std::size_t i = 0; i < std::size(OptWords); ++i) {
        const std::string_view word = OptWords[i];
        if (!startsWithAnyCase(text_, at, word)) continue;
        const std::size_t end = at + word.size();
        no = OptTokens[i] == token::OptNo;
        // NO stands before another word, with or without a blank between.
        if (!no && end < text_.size() && inSymbol(text_[end])) continue;
        byte(OptTokens[i]);
        at = end;
        return true;
    }
    return false;
}

} // namespace m65::reading
