#include "source_encoder.hpp"

#include "atascii.hpp"
#include "block_sink.hpp"
#include "line_decoder.hpp"
#include "token_vocabulary.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace m65 {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Text = std::span<const std::uint8_t>;

namespace token {
constexpr std::uint8_t IndentedStatement = 7;
constexpr std::uint8_t WholeLineText = 88;
constexpr std::uint8_t CommentStatement = 26; // ";" as a statement: a label with a comment alone
constexpr std::uint8_t Opt = 15;
constexpr std::uint8_t Include = 17;
constexpr std::uint8_t HexWord = 5, HexByte = 6, DecimalWord = 7, DecimalByte = 8, Character = 10;
constexpr std::uint8_t Comment = 59;
constexpr std::uint8_t InlineString = 0x80;
constexpr std::uint8_t Quote = 65;
constexpr std::uint8_t Accumulator = 63;
constexpr std::uint8_t OptNo = 69;
// After these an operator is expected, as after a value.
constexpr std::uint8_t LocationCounter = 13, Close = 58, CloseBracket = 32;
constexpr std::uint8_t IndexedIndirect = 54, IndirectIndexed = 55, IndexY = 56, IndexX = 57;
} // namespace token

constexpr std::size_t LargestLabel = 127;  // 128 + length in one byte
constexpr std::size_t LargestInline = 127; // the same for an inline string

bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c; }
int hexValue(std::uint8_t c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// What a symbol, a label or a file name is made of.
bool isSymbolCharacter(std::uint8_t c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '@' || c == '?' || c == '.' || c == ':' || c >= 0x80;
}

// Compares without regard to ASCII letter case, or exactly.
bool startsWith(Text text, std::size_t at, std::string_view word, bool anyCase) {
    if (text.size() - std::min(at, text.size()) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const std::uint8_t c = text[at + i], w = static_cast<std::uint8_t>(word[i]);
        if (anyCase ? upper(c) != upper(w) : c != w) return false;
    }
    return true;
}

std::string_view statementText(std::uint8_t t) { return *ListerVocabulary.statement(t); }
bool isShift(std::uint8_t statement) { return statement == 84 || statement == 85 || statement == 86 || statement == 87; }

// The operand tokens that a text shows, longest first; the ones that mean
// two things by their place are chosen by it.
struct OperatorText {
    std::string_view text;
    std::uint8_t token;        // where an operand follows something
    std::uint8_t leading;      // where an operand is expected
    bool word;                 // must not be followed by a symbol's character
};
constexpr OperatorText Operators[] = {
    {".AND", 50, 50, true}, {".NOT", 49, 49, true}, {".DEF", 48, 48, true}, {".REF", 47, 47, true},
    {"%%$", 11, 11, false}, {",X)", 54, 54, false}, {"),Y", 55, 55, true},  {".OR", 51, 51, true},
    {"%%", 12, 12, false},  {"<=", 25, 25, false},  {">=", 26, 26, false},  {"<>", 27, 27, false},
    {",X", 57, 57, true},   {",Y", 56, 56, true},   {"*", 20, 13, false},   {"-", 19, 30, false},
    {"<", 29, 52, false},   {">", 28, 53, false},   {"+", 18, 18, false},   {"/", 21, 21, false},
    {"&", 22, 22, false},   {"=", 24, 24, false},   {"[", 31, 31, false},   {"]", 32, 32, false},
    {"!", 36, 36, false},   {"^", 37, 37, false},   {"\\", 39, 39, false},  {",", 61, 61, false},
    {"#", 62, 62, false},   {"(", 64, 64, false},   {")", 58, 58, false},
};
constexpr std::string_view OptWords[] = {"MLIST", "CLIST", "EJECT", "LIST", "XREF", "OBJ", "ERR", "NUM", "NO"};
constexpr std::uint8_t OptTokens[] = {75, 76, 72, 73, 74, 70, 71, 77, 69};

// After these an operator is expected; after anything else an operand.
bool endsAValue(std::uint8_t token) {
    return token == token::LocationCounter || token == token::Close || token == token::CloseBracket ||
           token == token::IndexedIndirect || token == token::IndirectIndexed || token == token::IndexY ||
           token == token::IndexX;
}

// The statement tokens by their text, sorted for a binary search: every
// text but the empty ones and "ERROR -", which are told apart otherwise.
class StatementIndex {
public:
    static const StatementIndex& get() {
        static const StatementIndex index;
        return index;
    }
    std::optional<std::uint8_t> find(std::string_view text) const {
        const auto at = std::lower_bound(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count_), text,
                                         [](const Entry& e, std::string_view t) { return e.text < t; });
        if (at == entries_.begin() + static_cast<std::ptrdiff_t>(count_) || at->text != text) return std::nullopt;
        return at->token;
    }

private:
    struct Entry {
        std::string_view text;
        std::uint8_t token;
    };
    StatementIndex() {
        for (unsigned t = 1; t < 96; ++t) {
            const std::string_view s = statementText(static_cast<std::uint8_t>(t));
            if (!s.empty()) entries_[count_++] = {s, static_cast<std::uint8_t>(t)};
        }
        std::sort(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count_),
                  [](const Entry& a, const Entry& b) { return a.text < b.text; });
    }
    std::array<Entry, 96> entries_{};
    std::size_t count_ = 0;
};

class Writer {
public:
    explicit Writer(Bytes& into) : body(into) { body.clear(); }
    Bytes& body;
    void byte(std::uint8_t b) { body.push_back(b); }
    // Inline strings of at most 127 characters each.
    void inlineString(Text text) {
        for (std::size_t at = 0; at < text.size(); at += LargestInline) {
            const std::size_t count = std::min(LargestInline, text.size() - at);
            body.push_back(static_cast<std::uint8_t>(token::InlineString + count));
            body.insert(body.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                        text.begin() + static_cast<std::ptrdiff_t>(at + count));
        }
    }
    void rest(Text text, std::size_t from) {
        body.insert(body.end(), text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end());
    }
};

// Reads one line by the decoder's grammar, backwards. `exact` reads the
// decoder's own output (a TAB before the statement and a space after it,
// numbers in their fixed form with their space, anything else an inline
// string), so that the body gives the very text back; otherwise it reads
// text as a person types it and says what it cannot read.
class LineReader {
public:
    // Writes into `body`; a byte's column is columns[i], or base + i + 1
    // where no columns are given.
    // `machine`: the line comes from a numbered listing, whose every byte is
    // the decoder's, so that anything may be an inline string there; in
    // other text an inline string is a symbol, as in every real source.
    LineReader(Text text, std::span<const std::size_t> columns, std::size_t base, bool exact, bool machine,
               Bytes& body)
        : text_(text), columns_(columns), base_(base), exact_(exact), machine_(machine), out_(body) {}

    // Reads the line as label, statement and operand; false with `problem`.
    bool read(bool labelFirst) {
        if (exact_) return readExact();
        std::size_t at = 0;
        if (labelFirst && at < text_.size() && !isBlank(text_[at])) {
            const std::size_t start = at;
            while (at < text_.size() && isSymbolCharacter(text_[at]))
                ++at;
            if (at == start) return fail(at, "a label is made of letters, digits and _ @ ? . :");
            if (at - start > LargestLabel) return fail(start, "the label is longer than 127 characters");
            label(start, at);
        }
        while (at < text_.size() && isBlank(text_[at]))
            ++at;
        if (at == text_.size()) {
            if (out_.body.empty()) return fail(0, "the line holds no statement");
            return true;
        }
        if (text_[at] == ';') {
            // A comment where the statement goes: MAC/65 keeps the statement ";".
            out_.byte(token::CommentStatement);
            out_.byte(token::Comment);
            out_.rest(text_, at);
            return true;
        }
        const std::size_t start = at;
        std::optional<std::uint8_t> statement = matchStatement(at);
        if (!statement) {
            std::size_t end = at;
            while (end < text_.size() && !isBlank(text_[end]))
                ++end;
            return fail(start, "'" + std::string(text_.begin() + static_cast<std::ptrdiff_t>(start),
                                                text_.begin() + static_cast<std::ptrdiff_t>(end)) +
                                   "' is no MAC/65 statement");
        }
        out_.byte(*statement);
        statement_ = *statement;
        while (at < text_.size() && isBlank(text_[at]))
            ++at;
        return operand(at);
    }

    Bytes& body() { return out_.body; }
    LineProblem problem;

private:
    bool fail(std::size_t at, std::string reason) {
        problem = {columnOf(at), std::move(reason)};
        return false;
    }
    std::size_t columnOf(std::size_t at) const {
        if (columns_.empty()) return base_ + at + 1;
        return at < columns_.size() ? columns_[at] : columns_.back() + 1;
    }

    void label(std::size_t start, std::size_t end) {
        out_.byte(static_cast<std::uint8_t>(0x80 + (end - start)));
        out_.body.insert(out_.body.end(), text_.begin() + static_cast<std::ptrdiff_t>(start),
                         text_.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // The decoder's output: [label TAB] TAB? statement-text space operand.
    bool readExact() {
        std::size_t at = 0;
        const bool first = text_.empty() || text_[0] == '\t';
        if (first) {
            if (startsWith(text_, 0, "\t\t ", false)) {
                out_.byte(token::IndentedStatement);
                statement_ = token::IndentedStatement;
                return operand(3);
            }
            at = 1;
        } else {
            // A label runs to its TAB; in a numbered listing it may hold any
            // byte but a TAB.
            std::size_t end = 0;
            while (end < text_.size() && text_[end] != '\t' && (machine_ || text_[end] != ' '))
                ++end;
            if (end > LargestLabel || (!machine_ && !symbolLike(0, end))) return false;
            label(0, end);
            if (end == text_.size()) return true;
            if (text_[end] != '\t') return false;
            at = end + 1;
        }
        // The statement's text between the TAB and its space; after a label
        // every statement token stands as it is, first in a line not 0, 7
        // and 88, which mean something else there.
        const std::size_t space = static_cast<std::size_t>(
            std::find(text_.begin() + static_cast<std::ptrdiff_t>(at), text_.end(), ' ') - text_.begin());
        if (space == text_.size()) return false;
        std::optional<std::uint8_t> found;
        std::size_t length = space - at;
        if (!first && startsWith(text_, at, statementText(0), false) && at + 7 < text_.size() && text_[at + 7] == ' ')
            found = 0, length = 7; // "ERROR -", the one text with a space
        else if (length == 0 && !first)
            found = token::IndentedStatement; // the empty text is 7's and 88's; 7 is taken
        else if (length > 0)
            found = StatementIndex::get().find({reinterpret_cast<const char*>(text_.data()) + at, length});
        if (!found || (first && (*found == token::IndentedStatement || *found == 0))) return false;
        out_.byte(*found);
        statement_ = *found;
        return operand(at + length + 1);
    }

    // The statement that the text at `at` names, in any letter case: a word
    // followed by a blank or the end, or one of the signs (*= = .=) followed
    // by anything.
    std::optional<std::uint8_t> matchStatement(std::size_t& at) const {
        std::optional<std::uint8_t> found;
        std::size_t longest = 0;
        for (unsigned t = 1; t < 96; ++t) {
            const std::string_view s = statementText(static_cast<std::uint8_t>(t));
            if (s.empty() || t == token::CommentStatement) continue;
            if (!startsWith(text_, at, s, true)) continue;
            const std::size_t end = at + s.size();
            const bool sign = !isLetter(static_cast<std::uint8_t>(s.back()));
            if (!sign && end < text_.size() && !isBlank(text_[end])) continue;
            if (s.size() > longest) found = static_cast<std::uint8_t>(t), longest = s.size();
        }
        if (found) at += longest;
        return found;
    }

    bool operand(std::size_t at) {
        bool expectOperand = true;
        while (at < text_.size()) {
            const std::uint8_t c = text_[at];
            if (exact_ && c == '\t') {
                out_.byte(token::Comment);
                out_.rest(text_, at + 1);
                return true;
            }
            if (!exact_ && isBlank(c)) {
                ++at;
                continue;
            }
            if (!exact_ && c == ';') {
                out_.byte(token::Comment);
                out_.rest(text_, at);
                return true;
            }
            if (statement_ == token::Opt) {
                if (optWord(at)) {
                    expectOperand = true;
                    continue;
                }
                if (exact_ && c != ',') return false;
                if (!exact_ && isLetter(c))
                    return fail(at, "not a word of .OPT (NO, OBJ, ERR, EJECT, LIST, XREF, MLIST, CLIST, NUM)");
            }
            if (isShift(statement_) && expectOperand && accumulator(at)) continue;
            if (c == '$' || isDigit(c)) {
                const std::optional<bool> number = readNumber(at);
                if (!number.has_value()) return false;
                if (*number) {
                    expectOperand = false;
                    continue;
                }
            } else if (c == '\'') {
                if (exact_ ? at + 2 < text_.size() && text_[at + 2] == ' ' : at + 1 < text_.size()) {
                    out_.byte(token::Character);
                    out_.byte(text_[at + 1]);
                    at += 2;
                    if (at < text_.size() && text_[at] == ' ') ++at;
                    expectOperand = false;
                    continue;
                }
                if (!exact_) return fail(at, "a character constant needs its character");
            } else if (c == '"') {
                quoted(at);
                expectOperand = false;
                continue;
            }
            if (const OperatorText* op = matchOperator(at)) {
                const std::uint8_t t = expectOperand ? op->leading : op->token;
                out_.byte(t);
                at += op->text.size();
                expectOperand = !endsAValue(t);
                if (statement_ == token::Include && t == 62) {
                    // A file name after #: all of it one string.
                    const std::size_t start = at;
                    while (at < text_.size() && !isBlank(text_[at]))
                        ++at;
                    out_.inlineString(text_.subspan(start, at - start));
                    expectOperand = false;
                }
                continue;
            }
            // A symbol: one inline string.
            const std::size_t start = at;
            if (exact_ && machine_) {
                while (at < text_.size() && text_[at] != '\t' && (at == start || !startsAnItem(at)))
                    ++at;
            } else if (exact_) {
                while (at < text_.size() && isSymbolCharacter(text_[at]))
                    ++at;
                if (at == start || !symbolLike(start, at)) return false;
            } else {
                while (at < text_.size() && isSymbolCharacter(text_[at]))
                    ++at;
                if (at == start) return fail(at, std::string("'") + static_cast<char>(c) + "' cannot stand here");
            }
            out_.inlineString(text_.subspan(start, at - start));
            expectOperand = false;
        }
        return true;
    }

    // A symbol as real sources have them: its characters, and no digit first.
    bool symbolLike(std::size_t start, std::size_t end) const {
        if (start == end || isDigit(text_[start])) return false;
        return std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(start),
                           text_.begin() + static_cast<std::ptrdiff_t>(end), isSymbolCharacter);
    }

    // A character that begins something other than a symbol.
    bool startsAnItem(std::size_t at) const {
        const std::uint8_t c = text_[at];
        if (isLetter(c) || c >= 0x80 || c == ' ') return false;
        return c == '"' || c == '\'' || (c == '$' && readsAsNumber(at)) || (isDigit(c) && readsAsNumber(at)) ||
               matchOperator(at) != nullptr;
    }
    bool readsAsNumber(std::size_t at) const {
        thread_local Bytes scratch;
        LineReader probe(text_, columns_, base_, exact_, machine_, scratch);
        probe.statement_ = statement_;
        return probe.readNumber(at).value_or(false);
    }

    // A number item at `at`: true when one was written, false when the text
    // there is no number after all (the decoder's form is strict), nothing
    // after a problem.
    std::optional<bool> readNumber(std::size_t& at) {
        const bool hex = text_[at] == '$';
        std::size_t end = at + (hex ? 1 : 0);
        std::uint32_t value = 0;
        bool tooLarge = false;
        while (end < text_.size() && (hex ? hexValue(text_[end]) >= 0 : isDigit(text_[end]))) {
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(hex ? hexValue(text_[end]) : text_[end] - '0');
            tooLarge = tooLarge || value > 0xFFFF;
            ++end;
        }
        const std::size_t digits = end - at - (hex ? 1 : 0);
        if (exact_) {
            // "$0A ", "$000A ", "255 ": as the decoder writes them.
            const bool spaced = end < text_.size() && text_[end] == ' ';
            bool canonical = spaced && !tooLarge;
            if (hex) {
                canonical = canonical && (digits == 2 || digits == 4);
                for (std::size_t i = at + 1; canonical && i < end; ++i)
                    canonical = !(text_[i] >= 'a' && text_[i] <= 'f');
            } else {
                canonical = canonical && digits > 0 && (digits == 1 || text_[at] != '0');
            }
            if (!canonical) return false;
            if (hex) write(digits == 2 ? token::HexByte : token::HexWord, value);
            else write(value < 256 ? token::DecimalByte : token::DecimalWord, value);
            at = end + 1;
            return true;
        }
        if (digits == 0) {
            fail(at, "a hexadecimal number needs its digits");
            return std::nullopt;
        }
        if (tooLarge) {
            fail(at, "the number is larger than 65535");
            return std::nullopt;
        }
        if (!hex && end < text_.size() && isSymbolCharacter(text_[end])) {
            fail(at, "a symbol begins with a letter");
            return std::nullopt;
        }
        if (hex) write(digits <= 2 ? token::HexByte : token::HexWord, value);
        else write(value < 256 ? token::DecimalByte : token::DecimalWord, value);
        at = end;
        if (at < text_.size() && text_[at] == ' ') ++at;
        return true;
    }
    void write(std::uint8_t item, std::uint32_t value) {
        out_.byte(item);
        out_.byte(static_cast<std::uint8_t>(value & 0xFF));
        if (item == token::HexWord || item == token::DecimalWord) out_.byte(static_cast<std::uint8_t>(value >> 8));
    }

    // "..." : the quotes as tokens, what stands between them one string.
    void quoted(std::size_t& at) {
        out_.byte(token::Quote);
        const std::size_t start = ++at;
        while (at < text_.size() && text_[at] != '"')
            ++at;
        if (at > start) out_.inlineString(text_.subspan(start, at - start));
        if (at < text_.size()) {
            out_.byte(token::Quote);
            ++at;
        }
    }

    const OperatorText* matchOperator(std::size_t at) const {
        // The operators by their first character, longest first; most
        // characters begin none.
        struct ByFirst {
            std::array<std::array<std::uint8_t, 8>, 256> indexes{};
            std::array<std::uint8_t, 256> counts{};
        };
        static constexpr ByFirst Index = [] {
            ByFirst index;
            for (std::size_t i = 0; i < std::size(Operators); ++i) {
                const auto first = static_cast<std::uint8_t>(Operators[i].text[0]);
                index.indexes[first][index.counts[first]++] = static_cast<std::uint8_t>(i);
            }
            return index;
        }();
        const std::uint8_t first = text_[at];
        for (std::uint8_t n = 0; n < Index.counts[first]; ++n) {
            const OperatorText& op = Operators[Index.indexes[first][n]];
            if (!startsWith(text_, at, op.text, !exact_)) continue;
            const std::size_t end = at + op.text.size();
            if (op.word && end < text_.size() && isSymbolCharacter(text_[end])) continue;
            return &op;
        }
        return nullptr;
    }

    // ASL A: the register, where it is all the operand is.
    bool accumulator(std::size_t& at) {
        if (!(text_[at] == 'A' || (!exact_ && text_[at] == 'a'))) return false;
        std::size_t end = at + 1;
        if (!exact_)
            while (end < text_.size() && text_[end] == ' ')
                ++end;
        const bool alone = end == text_.size() || text_[end] == '\t' || (!exact_ && text_[end] == ';');
        if (!alone) return false;
        out_.byte(token::Accumulator);
        at = exact_ ? at + 1 : end;
        return true;
    }

    // A word of .OPT's operand: NOLIST is NO, then LIST.
    bool optWord(std::size_t& at) {
        for (std::size_t i = 0; i < std::size(OptWords); ++i) {
            const std::string_view word = OptWords[i];
            if (!startsWith(text_, at, word, !exact_)) continue;
            const std::size_t end = at + word.size();
            const bool followed = end < text_.size() && isSymbolCharacter(text_[end]);
            if (followed && OptTokens[i] != token::OptNo) continue;
            if (followed) {
                // NO before another word.
                std::size_t next = end;
                out_.byte(token::OptNo);
                if (!optWord(next)) {
                    out_.body.pop_back();
                    return false;
                }
                at = next;
                return true;
            }
            out_.byte(OptTokens[i]);
            at = end;
            return true;
        }
        return false;
    }

    Text text_;
    std::span<const std::size_t> columns_;
    std::size_t base_;
    bool exact_;
    bool machine_;
    std::uint8_t statement_ = 0;
    Writer out_;
};

// Holds what the decoder writes against the text it should write. As a
// block sink, it is written straight into, a whole line at once.
class CompareBlocks final : public BlockSink {
public:
    explicit CompareBlocks(Text expected) : BlockSink(block_), expected_(expected) {}
    bool same() {
        flush();
        return same_ && at_ == expected_.size();
    }

private:
    void deliver(const char* bytes, std::size_t count) override {
        same_ = same_ && at_ + count <= expected_.size() && std::memcmp(expected_.data() + at_, bytes, count) == 0;
        at_ += count;
    }
    char block_[BlockSize];
    Text expected_;
    std::size_t at_ = 0;
    bool same_ = true;
};

bool decodesTo(const Bytes& body, Text text) {
    static const LineDecoder decoder({false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, ""});
    CompareBlocks sink(text);
    return decoder.decodeBody(body, sink).kind == DecodeOutcome::LineDone && sink.same();
}

// Reusable buffers for the readings of one line.
struct Scratch {
    Bytes exact, typed, other;
};

// The body of one line into `body`, or the problem.
LineProblem encodeInto(Text text, std::span<const std::size_t> columns, std::size_t base, bool machine, Bytes& body,
                       Scratch& scratch) {
    body.clear();
    if (text.empty()) return {};
    // A whole-line comment is the text itself: from ";", or from a "*" that
    // does not begin the statement "*=".
    if (text[0] == ';' || (text[0] == '*' && !(text.size() > 1 && text[1] == '='))) {
        body.resize(text.size() + 1, token::WholeLineText);
        std::copy(text.begin(), text.end(), body.begin() + 1);
    } else {
        // The decoder's own output first: it must come back as it is.
        LineReader exact(text, columns, base, true, machine, scratch.exact);
        if (exact.read(true) && decodesTo(scratch.exact, text)) {
            body.swap(scratch.exact);
        } else {
            // Typed text: a label where the line starts without a blank; a
            // line that starts with a statement's name and reads no other
            // way is that statement.
            LineReader typed(text, columns, base, false, false, scratch.typed);
            if (typed.read(true)) {
                body.swap(scratch.typed);
            } else {
                LineReader statementFirst(text, columns, base, false, false, scratch.other);
                if (isBlank(text[0]) || !statementFirst.read(false)) return typed.problem;
                body.swap(scratch.other);
            }
            // A line of a numbered listing is the decoder's: what would not
            // list as it stands is refused, never changed.
            if (machine && !decodesTo(body, text))
                return {columns.empty() ? base + 1 : columns[0],
                        "this line of a numbered listing would not list again as it stands (--renumber reads "
                        "it as typed text)"};
        }
    }
    if (body.size() > 252)
        return {0, "the line makes " + std::to_string(body.size()) + " bytes of tokens, more than the 252 of a record"};
    return {};
}

} // namespace

EncodedBody encodeBody(Text text, bool listing, std::span<const std::size_t> columns) {
    EncodedBody result;
    Scratch scratch;
    result.problem = encodeInto(text, columns, 0, listing, result.body, scratch);
    if (!result.ok()) result.body.clear();
    return result;
}

namespace {

// The ATASCII byte of each glyph beyond ASCII.
std::optional<std::uint8_t> atasciiOf(char32_t c) {
    if (c == 0x23CE) return AtasciiEndOfLine;
    for (unsigned byte = 0; byte < 0x80; ++byte)
        if (atasciiCharacter(static_cast<std::uint8_t>(byte)) == c) return static_cast<std::uint8_t>(byte);
    return std::nullopt;
}

// One UTF-8 character at `at`: its code point and length, or nothing when
// the bytes are no UTF-8.
std::optional<std::pair<char32_t, std::size_t>> utf8At(Text text, std::size_t at) {
    const std::uint8_t b = text[at];
    if (b < 0x80) return std::pair<char32_t, std::size_t>{b, 1};
    std::size_t length = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    char32_t c = b & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[at + i] & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (text[at + i] & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    return std::pair<char32_t, std::size_t>{c, length};
}

bool startsWithText(Text text, std::size_t at, std::string_view s) { return startsWith(text, at, s, false); }

// UTF-8 whose every character beyond ASCII is an ATASCII glyph; ASCII alone
// when it holds the marks of inverse video.
bool readsAsUtf8(Text text) {
    std::uint8_t any = 0;
    for (std::uint8_t b : text)
        any |= b;
    if (any < 0x80) {
        for (const std::uint8_t *at = text.data(), *end = at + text.size();
             at != end && (at = static_cast<const std::uint8_t*>(std::memchr(at, 0x1B, static_cast<std::size_t>(end - at))));
             ++at)
            if (startsWithText(text, static_cast<std::size_t>(at - text.data()), "\x1B[7m")) return true;
        return false;
    }
    // A byte of 0x80 or more is here: every character it begins must be a glyph.
    for (std::size_t at = 0; at < text.size();) {
        const auto c = utf8At(text, at);
        if (!c || (c->first >= 0x80 && !atasciiOf(c->first))) return false;
        at += c->second;
    }
    return true;
}

struct LineBytes {
    Bytes bytes;
    std::vector<std::size_t> columns;
    LineProblem problem;
};

std::string codePoint(char32_t c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "U+";
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
        text += digits[(c >> shift) & 0xF];
    return text;
}

// A line of UTF-8 as its ATASCII bytes, each with its column.
LineBytes fromUtf8(Text line) {
    LineBytes out;
    bool inverse = false;
    std::size_t column = 0;
    for (std::size_t at = 0; at < line.size();) {
        ++column;
        if (startsWithText(line, at, "\x1B[7m")) {
            inverse = true;
            at += 4;
            continue;
        }
        if (startsWithText(line, at, "\x1B[27m")) {
            inverse = false;
            at += 5;
            continue;
        }
        const auto c = utf8At(line, at);
        at += c ? c->second : 1;
        std::optional<std::uint8_t> byte;
        if (c && c->first == '\t') byte = '\t'; // the decoder's own TAB
        else if (c && c->first >= 0x20 && c->first < 0x7F && atasciiCharacter(static_cast<std::uint8_t>(c->first)) == c->first)
            byte = static_cast<std::uint8_t>(c->first | (inverse ? 0x80 : 0));
        else if (c && c->first >= 0x80 && (byte = atasciiOf(c->first)) && *byte != AtasciiEndOfLine && inverse)
            *byte |= 0x80;
        if (!byte) {
            out.problem = {column, c ? "the character " + codePoint(c->first) + " has no ATASCII byte"
                                     : "the bytes are no UTF-8"};
            return out;
        }
        out.bytes.push_back(*byte);
        out.columns.push_back(column);
    }
    return out;
}

// "%5u\t": the line-number field of a numbered listing.
bool hasListingField(Text line) {
    if (line.size() < 6 || line[5] != '\t' || !isDigit(line[4])) return false;
    std::size_t at = 0;
    while (at < 4 && line[at] == ' ')
        ++at;
    return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(at), line.begin() + 5, isDigit);
}

} // namespace

TokenizeResult tokenizeText(Text text, const TokenizeSettings& settings) {
    TokenizeResult result;
    // CR LF line ends (tarlume's) end a line only at CR LF, so that a byte
    // 0x0A inside a string stays in its line.
    std::size_t crlf = 0, lf = 0;
    for (const std::uint8_t *at = text.data(), *end = at + text.size(); at != end &&
         (at = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))); ++at)
        ++(at > text.data() && at[-1] == '\r' ? crlf : lf);
    result.crlf = settings.lineEnds == LineEnds::Detect ? crlf > lf : settings.lineEnds == LineEnds::CrLf;
    // Text in the Atari's own form, as MAC/65's LIST writes it: ATASCII
    // bytes, each line ended by 0x9B, and no LF at all.
    const bool atari = settings.lineEnds == LineEnds::Detect && crlf + lf == 0 &&
                       std::memchr(text.data(), 0x9B, text.size()) != nullptr;
    const std::uint8_t lineEnd = atari ? 0x9B : '\n';
    if (atari) result.crlf = false;
    result.utf8 = !atari && (settings.encoding == TextEncoding::Utf8 ||
                             (settings.encoding == TextEncoding::Detect && readsAsUtf8(text)));

    struct Line {
        std::size_t number; // in the text, from 1
        std::optional<std::uint32_t> lineNumber;
        std::size_t body, size; // where its body lies in `bodies`
    };
    Bytes bodies, body;
    Scratch scratch;
    std::vector<std::size_t> blankLines, otherNumbers; // blank lines; numbered lines without the listing's field
    bool anyMachine = false; // a line with a numbered listing's field
    std::vector<Line> lines;
    // Room for every line at once: no growing, and no copying on the way.
    lines.reserve(crlf + lf + 1);
    bodies.reserve(text.size());
    auto problem = [&result](std::size_t line, LineProblem p) { result.problems.push_back({line, std::move(p)}); };

    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        for (;;) {
            const void* found = std::memchr(text.data() + end, lineEnd, text.size() - end);
            end = found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - text.data()) : text.size();
            if (end == text.size() || !result.crlf || (end > start && text[end - 1] == '\r')) break;
            ++end; // a byte 0x0A inside a line of a CR LF text
        }
        const std::size_t next = end + 1;
        // The CR of a CR LF line end goes, but in a numbered listing of raw
        // bytes, where it is a byte 0x0D of the line.
        if (end < text.size() && end > start && text[end - 1] == '\r' &&
            (result.crlf || result.utf8 || settings.renumber || !hasListingField(text.subspan(start, end - start))))
            --end;
        ++lineNumber;
        const Text raw = text.subspan(start, end - start);
        start = next;

        // UTF-8 becomes ATASCII bytes, each with its column; raw text is
        // its own bytes, each a column.
        LineBytes line;
        if (result.utf8) {
            line = fromUtf8(raw);
            if (!line.problem.reason.empty()) {
                problem(lineNumber, line.problem);
                continue;
            }
        }
        const Text bytes = result.utf8 ? Text(line.bytes) : raw;
        const auto columnOf = [&line](std::size_t at) { return line.columns.empty() ? at + 1 : line.columns[at]; };
        if (std::all_of(bytes.begin(), bytes.end(), isBlank)) {
            blankLines.push_back(lineNumber);
            continue;
        }
        // The line number: spaces, digits, and one TAB or space after them.
        std::size_t at = 0;
        while (at < bytes.size() && bytes[at] == ' ')
            ++at;
        std::size_t digits = at;
        std::uint32_t value = 0;
        while (digits < bytes.size() && isDigit(bytes[digits])) {
            value = std::min<std::uint32_t>(value * 10 + (bytes[digits++] - '0'), 1'000'000);
        }
        Line entry{lineNumber, std::nullopt, 0, 0};
        // A numbered listing's field, "%5u\t", marks the decoder's own line,
        // unless the numbers are to be made anew.
        const bool machine = !settings.renumber && hasListingField(bytes);
        anyMachine = anyMachine || machine;
        if (digits > at && (digits == bytes.size() || isBlank(bytes[digits]))) {
            if (!machine) otherNumbers.push_back(lineNumber);
            if (value > 65535) {
                problem(lineNumber, {columnOf(at), "the line number is larger than 65535"});
                continue;
            }
            entry.lineNumber = value;
            at = digits == bytes.size() ? digits : digits + 1;
        } else {
            at = 0;
        }
        const std::span<const std::size_t> columns =
            line.columns.empty() ? std::span<const std::size_t>() : std::span(line.columns).subspan(at);
        if (LineProblem p = encodeInto(bytes.subspan(at), columns, at, machine, body, scratch); !p.reason.empty()) {
            problem(lineNumber, std::move(p));
            continue;
        }
        entry.body = bodies.size();
        entry.size = body.size();
        bodies.insert(bodies.end(), body.begin(), body.end());
        lines.push_back(entry);
    }

    result.blankLines = blankLines.size();
    // In a numbered listing every line is the decoder's: a blank line, or
    // a line numbered otherwise, is the rest of a line that a byte 0x0A
    // split, which would be lost or changed.
    if (anyMachine) {
        for (std::size_t other : otherNumbers)
            problem(other, {0, "a line numbered otherwise than the numbered listing it stands in: a byte 0x0A may "
                               "have split the line before (--renumber reads the text as typed)"});
        if (!result.crlf)
            for (std::size_t blank : blankLines)
                problem(blank, {0, "a blank line in a numbered listing: a byte 0x0A inside the line before split it "
                                   "(the UTF-8 and the CR LF listings keep such a byte)"});
    }

    // Numbers: kept and in order, or 10, 20, 30 ... for a text without them.
    const bool anyNumber = std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.lineNumber.has_value(); });
    std::optional<std::uint32_t> previous;
    std::uint32_t counted = 0;
    for (Line& line : lines) {
        if (settings.renumber || !anyNumber) {
            counted += 10;
            if (counted > 65535) {
                problem(line.number, {0, "numbered 10, 20, 30 ..., the lines need numbers past 65535"});
                break;
            }
            line.lineNumber = counted;
            continue;
        }
        if (!line.lineNumber) {
            problem(line.number, {0, "the line has no number, where other lines have one (--renumber numbers them all)"});
            continue;
        }
        if (previous && *line.lineNumber <= *previous)
            problem(line.number, {0, "line number " + std::to_string(*line.lineNumber) + " does not follow " +
                                         std::to_string(*previous)});
        previous = line.lineNumber;
    }
    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const TokenizeProblem& a, const TokenizeProblem& b) { return a.line < b.line; });
    if (!result.problems.empty()) return result;

    Bytes file = {0xFE, 0xFE, 0, 0};
    file.reserve(4 + bodies.size() + 3 * lines.size());
    for (const Line& line : lines) {
        file.push_back(static_cast<std::uint8_t>(*line.lineNumber & 0xFF));
        file.push_back(static_cast<std::uint8_t>(*line.lineNumber >> 8));
        file.push_back(static_cast<std::uint8_t>(line.size + 3));
        file.insert(file.end(), bodies.begin() + static_cast<std::ptrdiff_t>(line.body),
                    bodies.begin() + static_cast<std::ptrdiff_t>(line.body + line.size));
        if (file.size() - 4 > 65535) {
            problem(line.number, {0, "the records come to more than the 65,535 bytes that a file holds"});
            return result;
        }
    }
    file[2] = static_cast<std::uint8_t>((file.size() - 4) & 0xFF);
    file[3] = static_cast<std::uint8_t>((file.size() - 4) >> 8);
    result.file = std::move(file);
    result.records = lines.size();
    return result;
}

} // namespace m65
