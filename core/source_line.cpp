// One line of source text into the body of a line record, as MAC/65 reads
// the line typed at its editor:
//
//   [label] blanks statement blanks operand blanks comment
//
// A label stands where the line starts without a blank. The statement is a
// mnemonic or directive in any letter case; any other name there calls a
// macro. Where the operand ends, the rest of the line is the comment, with
// or without ";". The decoder's listing ("LABEL\tLDA $10 ,X\t; note") is such
// a line: TABs are blanks, and the space that it writes after every number
// belongs to the operand where an operator follows it.

#include "line_decoder.hpp"
#include "source_reading.hpp"
#include "token_vocabulary.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace m65::reading {

namespace {

std::string_view statementText(std::uint8_t t) { return *ListerVocabulary.statement(t); }

// The statements by their text: every text of a word (a mnemonic, a
// directive), but not the signs "*=", ".=", "=", ";" and "ERROR -", which
// are found by their own rules. A word of at most 8 characters is a key of
// 64 bits, its letters made upper case, in a table of 256 slots.
class StatementIndex {
public:
    static const StatementIndex& get() {
        static const StatementIndex index;
        return index;
    }
    // The statement whose text is `word` in any letter case.
    std::optional<std::uint8_t> find(Text word) const {
        if (word.empty() || word.size() > 8) return std::nullopt;
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (!isLetter(word[i]) && word[i] != '.') return std::nullopt; // (and no key is 0, an empty slot's)
            key = key << 8 | upper(word[i]);
        }
        for (std::size_t slot = slotOf(key);; slot = (slot + 1) % Slots) {
            if (keys_[slot] == key) return tokens_[slot];
            if (keys_[slot] == 0) return std::nullopt;
        }
    }

private:
    static constexpr std::size_t Slots = 256;
    static std::size_t slotOf(std::uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 56; }
    StatementIndex() {
        for (unsigned t = 1; t < 96; ++t) {
            const std::string_view s = statementText(static_cast<std::uint8_t>(t));
            if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || isLetter(c); }))
                continue;
            std::uint64_t key = 0;
            for (char c : s)
                key = key << 8 | static_cast<std::uint8_t>(c);
            std::size_t slot = slotOf(key);
            while (keys_[slot] != 0)
                slot = (slot + 1) % Slots;
            keys_[slot] = key;
            tokens_[slot] = static_cast<std::uint8_t>(t);
        }
    }
    std::array<std::uint64_t, Slots> keys_{};
    std::array<std::uint8_t, Slots> tokens_{};
};

// The end of a decimal number with a fraction and an exponent: 1.5, .5, 1E-3.
std::size_t decimalEnd(Text text, std::size_t at) {
    while (at < text.size() && isDigit(text[at]))
        ++at;
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && isDigit(text[at]);)
            ++at;
    if (at < text.size() && upper(text[at]) == 'E') {
        std::size_t digits = at + 1;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
        if (digits < text.size() && isDigit(text[digits])) {
            at = digits;
            while (at < text.size() && isDigit(text[at]))
                ++at;
        }
    }
    return at;
}

// After these an operator is expected, as after a value.
bool endsAValue(std::uint8_t token) {
    return token == 13 /* * */ || token == 58 /* ) */ || token == 32 /* ] */ || token == 54 /* ,X) */ ||
           token == 55 /* ),Y */ || token == 56 /* ,Y */ || token == 57 /* ,X */;
}

} // namespace

StatementKind kindOf(std::uint8_t statement) {
    // .ELSE, .ENDIF, .ENDM, .END, .LOCAL and the mnemonics of one mode only.
    if (statement == 2 || statement == 3 || statement == 5 || statement == 14 || statement == 27 ||
        (statement >= 43 && statement <= 67) || (statement >= 90 && statement <= 95))
        return StatementKind::Alone;
    if (statement >= 84 && statement <= 87) return StatementKind::Shift;
    return StatementKind::Operand;
}

bool LineReader::fail(std::size_t at, std::string reason) {
    problem = {columnOf(at), std::move(reason)};
    return false;
}

std::size_t LineReader::columnOf(std::size_t at) const {
    if (columns_.empty()) return base_ + at + 1;
    return at < columns_.size() ? columns_[at] : columns_.back() + 1;
}

std::string LineReader::shown(std::size_t at, std::size_t end) const {
    return std::string(text_.begin() + static_cast<std::ptrdiff_t>(at), text_.begin() + static_cast<std::ptrdiff_t>(end));
}

void LineReader::counted(std::size_t at, std::size_t end) {
    for (; at < end; at += std::min(LargestSymbol, end - at)) {
        const std::size_t count = std::min(LargestSymbol, end - at);
        byte(static_cast<std::uint8_t>(token::InlineString + count));
        body_.insert(body_.end(), text_.begin() + static_cast<std::ptrdiff_t>(at),
                     text_.begin() + static_cast<std::ptrdiff_t>(at + count));
    }
}

bool LineReader::read() {
    body_.clear();
    if (marks_ != nullptr) marks_->clear();
    if (text_.empty()) return true;
    mark(0);
    const std::uint8_t first = text_[0];
    // A whole-line comment is the text itself: from ";", or from a "*" that
    // does not begin the statement "*=".
    if (first == ';' || (first == '*' && !(text_.size() > 1 && text_[1] == '='))) {
        byte(token::WholeLineText);
        body_.insert(body_.end(), text_.begin(), text_.end());
    } else {
        // The label: where the line starts without a blank, up to a blank. A
        // mnemonic there is the statement, as MAC/65 reads "10 RTS".
        std::size_t at = 0;
        bool labelled = false;
        if (beginsSymbol(first)) {
            const std::size_t end = symbolEnd(text_, 0);
            // (But where a statement follows it, it is a label spelled as a
            // mnemonic: "BRA STA X".)
            const bool mnemonic = StatementIndex::get().find(text_.subspan(0, end)) &&
                                  (end == text_.size() || isBlank(text_[end])) && !statementFollows(end);
            if (!mnemonic) {
                if (end < text_.size() && !isBlank(text_[end]))
                    return fail(end, "MAC/65 labels end at a blank: the '" + shown(end, end + 1) +
                                         "' is not part of a label");
                if (end > LargestSymbol) return fail(0, "the label is longer than 127 characters");
                byte(static_cast<std::uint8_t>(0x80 + end));
                body_.insert(body_.end(), text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end));
                at = end;
                labelled = true;
            }
        } else if (isDigit(first) || first == '_') {
            return fail(0, "MAC/65 labels begin with a letter, '?' or '@': the '" + shown(0, 1) +
                               "' cannot begin one");
        }
        at = skipBlanks(text_, at);
        if (at < text_.size() && !statement(at, labelled)) return false;
    }
    if (body_.size() > LargestBody) {
        problem = {0, "the line makes " + std::to_string(body_.size()) + " bytes of tokens, more than the 252 of a record"};
        return false;
    }
    return true;
}

bool LineReader::statementFollows(std::size_t at) const {
    at = skipBlanks(text_, at);
    if (at == text_.size()) return false;
    if (text_[at] == '=' || ((text_[at] == '*' || text_[at] == '.') && at + 1 < text_.size() && text_[at + 1] == '='))
        return true;
    return StatementIndex::get().find(text_.subspan(at, wordEnd(text_, at) - at)).has_value();
}

bool LineReader::statement(std::size_t at, bool labelled) {
    mark(at);
    // A comment where the statement goes: MAC/65 keeps the statement ";"
    // and the comment from the ";" on. The listing writes the statement as
    // "; " and a TAB before the comment.
    if (text_[at] == ';') {
        byte(token::CommentStatement);
        // "; " alone is how the listing writes the statement without a
        // comment.
        if (text_.size() - at == 2 && text_[at + 1] == ' ') return true;
        if (text_.size() - at >= 3 && text_[at + 1] == ' ' && text_[at + 2] == '\t')
            comment(at + 3, true);
        else
            comment(at, true);
        return true;
    }
    std::uint8_t found = 0;
    std::size_t end = at;
    if (text_[at] == '*' && at + 1 < text_.size() && text_[at + 1] == '=') {
        found = 29, end = at + 2;
    } else if (text_[at] == '.' && at + 1 < text_.size() && text_[at + 1] == '=') {
        found = 31, end = at + 2;
    } else if (text_[at] == '=') {
        found = 30, end = at + 1;
    } else if (labelled && upper(text_[at]) == 'E' && startsWithAnyCase(text_, at, statementText(token::ErrorStatement)) &&
               (at + 7 == text_.size() || isBlank(text_[at + 7]))) {
        found = token::ErrorStatement, end = at + 7;
    } else {
        end = wordEnd(text_, at);
        if (const std::optional<std::uint8_t> word = StatementIndex::get().find(text_.subspan(at, end - at))) {
            found = *word;
        } else {
            const std::size_t name = symbolEnd(text_, at);
            const bool callable = beginsSymbol(text_[at]) && !StatementIndex::get().find(text_.subspan(at, name - at)) &&
                                  (name == text_.size() || isBlank(text_[name]) || text_[name] == ',' ||
                                   text_[name] == ';');
            if (!callable) return fail(at, "'" + shown(at, end) + "' is no MAC/65 statement");
            return macroCall(at, name);
        }
    }
    byte(found);
    statement_ = found;
    at = skipBlanks(text_, end);
    if (found == token::MacroDefinition) return macroDefinition(at);
    if (kindOf(found) == StatementKind::Alone) {
        if (at < text_.size()) comment(at, false);
        return true;
    }
    return operand(at, false);
}

// A macro's name as MAC/65 stores it, in .MACRO and in a call: one counted
// run of the name and one blank after it.
void LineReader::macroName(std::size_t at, std::size_t end) {
    byte(static_cast<std::uint8_t>(token::InlineString + (end - at) + 1));
    body_.insert(body_.end(), text_.begin() + static_cast<std::ptrdiff_t>(at),
                 text_.begin() + static_cast<std::ptrdiff_t>(end));
    byte(' ');
}

// A macro's name in the statement's place: statement 7, the name's run, and
// the arguments' items at once after it (a "," that the text has between
// them, as older listings write it, is no item).
bool LineReader::macroCall(std::size_t at, std::size_t end) {
    if (end - at >= LargestSymbol) return fail(at, "the macro's name is longer than 126 characters");
    byte(token::MacroCall);
    statement_ = token::MacroCall;
    mark(at);
    macroName(at, end);
    at = skipBlanks(text_, end);
    if (at == text_.size()) return true;
    if (text_[at] == ';') {
        comment(at, false);
        return true;
    }
    // The older listings' "NAME,ARGS": a ',' right after the name. After a
    // blank, a ',' would begin with an empty argument, which MAC/65 never
    // stores.
    if (text_[at] == ',' && at == end) return operand(at + 1, true);
    if (text_[at] == ',') return fail(at, "an item is missing before this ','");
    return operand(at, false);
}

// .MACRO NAME: the name's run, then nothing but a comment.
bool LineReader::macroDefinition(std::size_t at) {
    if (at == text_.size() || !beginsSymbol(text_[at])) return fail(at, ".MACRO needs the macro's name");
    const std::size_t end = symbolEnd(text_, at);
    if (end - at >= LargestSymbol) return fail(at, "the macro's name is longer than 126 characters");
    if (end < text_.size() && !isBlank(text_[end]) && text_[end] != ';')
        return fail(end, "'" + shown(end, end + 1) + "' cannot follow the macro's name");
    mark(at);
    macroName(at, end);
    at = skipBlanks(text_, end);
    if (at < text_.size()) comment(at, false);
    return true;
}

void LineReader::comment(std::size_t at, bool always) {
    if (at >= text_.size() && !always) return;
    mark(std::min(at, text_.size()));
    byte(token::Comment);
    if (at < text_.size()) body_.insert(body_.end(), text_.begin() + static_cast<std::ptrdiff_t>(at), text_.end());
}

// What MAC/65's own check refuses of an operator `t` at `at`, where the
// operator before it is `before` and nothing has been written since when
// the body stands at `beforeEnd`: an empty item in a list, and the
// addressing modes that no 6502 or 65C02 instruction has.
bool LineReader::mayFollow(std::uint8_t t, std::size_t at, std::uint8_t before, std::size_t beforeEnd) {
    const bool adjacent = beforeEnd == body_.size();
    if (t == token::Comma && adjacent && before == token::Comma)
        return fail(at, "an item is missing before this ','");
    if (!isInstructionStatement(statement_) || !adjacent) return true;
    if (before == token::IndexY && t == token::CloseParen)
        return fail(at, "no 6502 or 65C02 instruction has the mode (ADDRESS,Y)");
    if (before == token::CloseParen && t == token::IndexX)
        return fail(at, "no 6502 or 65C02 instruction has the mode (ADDRESS),X");
    return true;
}

// The operand: items with operators between them, up to where it ends.
//
// Where the operand ends:
// - After an operator (and where the operand begins), an item must come:
//   blanks there are skipped, and the line may not end.
// - After an item, an operator follows at once, or the operand ends: at a
//   blank, or at a ";". A blank inside a quoted string, or the character of
//   a character constant, is a character of the item, not a blank.
// - But after a number or a character constant, one blank followed by an
//   operator belongs to the operand: the listing writes a space after each
//   of them ("STA $D40A ,X", ".WORD MSG+1 ,[X+1 ]*2").
// Everything after the end and its blanks is the comment.
bool LineReader::operand(std::size_t at, bool afterComma) {
    enum class Last { Start, Operator, Value, Number } last = afterComma ? Last::Operator : Last::Start;
    std::size_t opStart = at - (afterComma ? 1 : 0), opLength = afterComma ? 1 : 0;
    bool includeName = false;  // after .INCLUDE's "#"
    bool merging = false;      // the operator read last may join what follows it
    bool opAfterValue = false; // it stands after a value
    const StatementKind kind = kindOf(statement_);
    const std::size_t operandStart = body_.size();
    std::uint8_t opToken = 0;                 // the operator written last,
    std::size_t opEnd = afterComma ? operandStart : SIZE_MAX; // and where the body stood after it
    if (afterComma) opToken = token::Comma;
    while (at < text_.size()) {
        mark(at);
        const std::uint8_t c = text_[at];
        if (last == Last::Start || last == Last::Operator) {
            if (isBlank(c)) {
                at = skipBlanks(text_, at);
                // The listing writes the operator and what follows it
                // together: where they would then be read as one operator
                // (", X" as ",X", "< >" as "<>"), so are they read here, or
                // refused where that is not what they say.
                if (last == Last::Operator && merging && at < text_.size()) {
                    const std::string_view written = *ListerVocabulary.operand(body_.back());
                    std::uint8_t joined[8] = {};
                    std::size_t size = written.size();
                    std::copy(written.begin(), written.end(), joined);
                    for (std::size_t i = at; i < text_.size() && size < sizeof joined; ++i)
                        joined[size++] = text_[i];
                    std::size_t length = 0;
                    const std::uint8_t t = matchOperator(Text(joined, size), 0, opAfterValue, length);
                    if (length > written.size()) {
                        if (t != 54 && t != 56 && t != 57)
                            return fail(at, "'" + shown(opStart, opStart + opLength) + "' and the '" + shown(at, at + 1) +
                                                "' after it would read as one operator: '" +
                                                std::string(joined, joined + length) + "'");
                        body_.back() = t; // ", X" is the index register, as ",X" is
                        at += length - written.size();
                        last = Last::Value;
                    }
                }
                continue;
            }
            if (c == ';') break;
            if (statement_ == token::Opt) {
                const std::size_t start = at;
                bool no = false;
                if (!optWord(at, no))
                    return fail(start, "not a word of .OPT (NO, OBJ, ERR, EJECT, LIST, XREF, MLIST, CLIST, NUM)");
                last = no ? Last::Operator : Last::Value;
                opStart = start, opLength = at - start, merging = false;
                continue;
            }
            if (kind == StatementKind::Shift && last == Last::Start && upper(c) == 'A' &&
                (at + 1 == text_.size() || isBlank(text_[at + 1]) || text_[at + 1] == ';')) {
                byte(token::Accumulator);
                ++at;
                last = Last::Value;
                continue;
            }
            if (includeName) {
                fileName(at);
                includeName = false;
                last = Last::Value;
                continue;
            }
            if (statement_ == token::Float && (isDigit(c) || (c == '.' && at + 1 < text_.size() && isDigit(text_[at + 1])))) {
                // .FLOAT's numbers with a fraction or an exponent are their text.
                const std::size_t end = decimalEnd(text_, at);
                if (std::any_of(text_.begin() + static_cast<std::ptrdiff_t>(at),
                                text_.begin() + static_cast<std::ptrdiff_t>(end),
                                [](std::uint8_t d) { return !isDigit(d); })) {
                    counted(at, end);
                    at = end;
                    last = Last::Value;
                    continue;
                }
            }
            if (c == '$' || isDigit(c)) {
                if (!number(at)) return false;
                last = Last::Number;
                continue;
            }
            if (c == '\'') {
                if (!character(at)) return false;
                last = Last::Number;
                continue;
            }
            if (c == '"') {
                quoted(at);
                last = Last::Value;
                continue;
            }
            if (beginsSymbol(c)) {
                if (!symbol(at)) return false;
                last = Last::Value;
                continue;
            }
            std::size_t length = 0;
            const std::uint8_t t = operatorAt(at, false, length);
            if (length == 0) return fail(at, "'" + shown(at, at + 1) + "' cannot stand here");
            if (!mayFollow(t, at, opToken, opEnd)) return false;
            byte(t);
            opToken = t, opEnd = body_.size();
            opStart = at, opLength = length, merging = true, opAfterValue = false;
            at += length;
            last = endsAValue(t) ? Last::Value : Last::Operator;
            includeName = statement_ == token::Include && t == token::Immediate;
            continue;
        }
        // After an item.
        std::size_t length = 0;
        if (isBlank(c)) {
            if (last == Last::Number && at + 1 < text_.size() && (operatorAt(at + 1, true, length), length != 0)) {
                ++at;
                continue;
            }
            break;
        }
        if (c == ';') break;
        const std::uint8_t t = operatorAt(at, true, length);
        if (length == 0)
            return fail(at, "an operator must stand between two items: '" + shown(at, at + 1) + "' cannot follow one");
        if (!mayFollow(t, at, opToken, opEnd)) return false;
        byte(t);
        opToken = t, opEnd = body_.size();
        opStart = at, opLength = length, merging = true, opAfterValue = true;
        at += length;
        last = endsAValue(t) ? Last::Value : Last::Operator;
        includeName = statement_ == token::Include && t == token::Immediate;
    }
    if (last == Last::Operator)
        return fail(at, "the operand cannot end after '" + shown(opStart, opStart + opLength) + "'");
    at = skipBlanks(text_, at);
    if (at < text_.size()) comment(at, false);
    return true;
}

} // namespace m65::reading

namespace m65 {

EncodedBody encodeBody(std::span<const std::uint8_t> text, std::span<const std::size_t> columns) {
    EncodedBody result;
    reading::LineReader reader(text, columns, 0, result.body);
    if (!reader.read()) {
        result.problem = reader.problem;
        result.body.clear();
    }
    return result;
}

} // namespace m65
