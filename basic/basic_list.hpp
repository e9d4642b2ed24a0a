#pragma once

// Atari BASIC's LIST: a saved program printed as LIST prints it, byte for
// byte, onto an output sink. Every 0x9B that LIST would print goes out as
// the line end given; composed text (statement names, operators, numbers)
// through writeText, bytes of the program (names, strings, REM and DATA)
// as copied bytes, so that a sink may render them as glyphs.
//
// Where LIST would loop for ever, or print bytes that the documents of
// Atari BASIC do not define, the listing stops with the reason; what came
// before it stands, its line ended.

#include "atascii.hpp"
#include "basic_program.hpp"
#include "output_sink.hpp"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace m65::basic {

struct ListOutcome {
    enum Kind {
        Complete,
        LengthZero,        // a line's length byte is 0: LIST lists it for ever
        OffsetBackwards,   // a statement's offset does not move forward
        OtherBasic,        // a token that Atari BASIC lacks
        BadNumber,         // six bytes that are no valid BCD number
        PastProgramEnd,    // a line that runs past STARP
        PastLineEnd,       // a statement that runs past its line's length
        PastStatementEnd,  // a number that runs past its statement's end
        Nameless,          // a variable beyond every name that memory holds
    };
    Kind kind = Complete;
    unsigned line = 0;       // the line it is about
    std::size_t offset = 0;  // where in the file
    std::uint8_t token = 0;  // of OtherBasic, and of Nameless the variable's number
    bool statementToken = false;
    bool complete() const { return kind == Complete; }
};

// "line 30: its length is 0, where Atari BASIC's LIST would loop for ever (a protection)"
std::string problemText(const ListOutcome& outcome);
// "the variable names are scrambled: listed as V0 to V12"
std::string scrambledText(const SavedProgram& program);

namespace detail {

// Statement names as LIST prints them (each followed by its blank), and
// the printed form of every operator token 0x10 to 0x54.
std::string_view statementText(std::uint8_t token);
struct OperatorText {
    std::string_view text;
    bool copied = false;     // 0x10's one byte, which is no character of a name
    bool endOfLine = false;  // 0x16
};
const OperatorText& operatorText(std::uint8_t token);
// Turbo-BASIC XL's statements 0x38 to 0x64 and its operators and functions
// 0x55 to 0x6D; a word operator (THEN, EXOR, ...) without its blanks, which
// Turbo-BASIC's LIST sets by its own rule.
std::string_view turboStatementText(std::uint8_t token);
std::string_view turboOperatorText(std::uint8_t token);
bool isWordOperator(std::uint8_t token);
// How a statement moves Turbo-BASIC's indentation.
enum class Nesting { None, Opens, Closes, Else };
Nesting nestingOf(std::uint8_t statement);

} // namespace detail

template <class Sink> class Lister {
public:
    Lister(const SavedProgram& program, Sink& sink, std::string_view lineEnd)
        : p_(program), sink_(sink), lineEnd_(lineEnd), turbo_(program.dialect() == Dialect::TurboBasic),
          byteAt_(program) {}

    ListOutcome run() {
        const Header& h = p_.header();
        std::uint32_t at = h.stmtab;
        for (;;) {
            if (at == h.starp) return {}; // no closing line: the table ends here
            const unsigned number = at + 2 <= h.starp ? p_.wordAt(at) : 0;
            if (number & 0x8000) return {};
            if (at + 3 > h.starp) return fail(ListOutcome::PastProgramEnd, number, at);
            const unsigned length = p_.at(at + 2);
            if (length == 0) return fail(ListOutcome::LengthZero, number, at);
            if (at + length > h.starp) return fail(ListOutcome::PastProgramEnd, number, at);
            // A program of another BASIC is listed up to the line where its
            // tokens stop being Atari BASIC's, and not that line.
            const SavedProgram::Foreign& foreign = p_.firstForeign();
            if (p_.dialect() == Dialect::Other && foreign.offset >= p_.fileOffset(at) &&
                foreign.offset < p_.fileOffset(at + length)) {
                ListOutcome outcome;
                outcome.kind = ListOutcome::OtherBasic;
                outcome.line = number;
                outcome.offset = foreign.offset;
                outcome.token = foreign.token;
                outcome.statementToken = foreign.statement;
                return outcome;
            }
            if (const ListOutcome outcome = line(at, number, length); !outcome.complete()) {
                sink_.writeText(lineEnd_);
                return outcome;
            }
            at += length;
        }
    }

private:
    ListOutcome fail(ListOutcome::Kind kind, unsigned number, std::uint32_t at, std::uint8_t token = 0,
                     bool statement = false) const {
        ListOutcome outcome;
        outcome.kind = kind;
        outcome.line = number;
        outcome.offset = p_.fileOffset(at);
        outcome.token = token;
        outcome.statementToken = statement;
        return outcome;
    }

    void text(std::string_view s) {
        sink_.writeText(s);
        if (!s.empty()) last_ = s.back();
    }
    // Bytes of the program, each 0x9B among them a line end.
    void copied(const std::uint8_t* bytes, std::size_t count) {
        // A short run of characters that stand for themselves (a name, most
        // strings) goes on as text, as it would be rendered.
        if (count <= 32 && std::all_of(bytes, bytes + count, [](std::uint8_t b) { return AtasciiAsItself[b]; })) {
            text({reinterpret_cast<const char*>(bytes), count});
            return;
        }
        if (count > 0) last_ = static_cast<char>(bytes[count - 1]);
        for (std::size_t i = 0; i < count;) {
            const void* found = std::memchr(bytes + i, 0x9B, count - i);
            const std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes) : count;
            if (end > i) {
                if constexpr (requires { sink_.writeRawBytes(bytes, count, std::uint8_t{0xFF}); })
                    sink_.writeRawBytes(bytes + i, end - i, 0xFF);
                else
                    for (std::size_t k = i; k < end; ++k)
                        sink_.writeRawByte(bytes[k]);
            }
            if (end < count) text(lineEnd_);
            i = end + 1;
        }
    }
    // The bytes of memory from `from` up to `to`, as they stand.
    void copiedRange(std::uint32_t from, std::uint32_t to) {
        const std::span<const std::uint8_t> file = p_.bytes();
        copied(file.data() + p_.fileOffset(from), to - from);
    }

    ListOutcome line(std::uint32_t at, unsigned number, unsigned length) {
        char digits[8];
        char* end = digits + sizeof digits;
        char* out = end;
        unsigned n = number;
        do {
            *--out = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        text({out, static_cast<std::size_t>(end - out)});
        text(" ");
        if (turbo_) indent(length >= 5 ? byteAt_(at + 4) : 0xFF);
        for (unsigned offset = 3, index = 0;; ++index) {
            // A line too short for a statement's offset and token.
            if (offset + 2 > length) return fail(ListOutcome::PastLineEnd, number, offset < length ? at + offset : at);
            const unsigned next = byteAt_(at + offset);
            if (next < offset + 2) return fail(ListOutcome::OffsetBackwards, number, at + offset);
            if (next > length) return fail(ListOutcome::PastLineEnd, number, at + offset);
            const std::uint8_t token = byteAt_(at + offset + 1);
            if (const ListOutcome outcome = statement(at, number, offset, next); !outcome.complete()) return outcome;
            if (turbo_) {
                nest(token, index == 0);
                // "--" keeps no end of line of its own.
                if (token == DashesStatement && next >= length) text(lineEnd_);
            }
            offset = next;
            if (offset >= length) return {};
        }
    }

    // Turbo-BASIC XL's LIST indents each line by two blanks a level: a line
    // that starts with a closer is one level out, one that starts with ELSE
    // too but for that line alone.
    void indent(std::uint8_t first) {
        const detail::Nesting nesting = detail::nestingOf(first);
        if (nesting == detail::Nesting::Closes && level_ > 0) --level_;
        const unsigned printed = nesting == detail::Nesting::Else && level_ > 0 ? level_ - 1 : level_;
        for (unsigned i = 0; i < printed; ++i)
            text("  ");
    }
    // The level after a statement: an opener (an IF without THEN too) one
    // in, a closer one out, ELSE out and in again; the first statement's
    // closing, or ELSE, has been counted by indent.
    void nest(std::uint8_t token, bool first) {
        detail::Nesting nesting = detail::nestingOf(token);
        if (token == 7 && thenSeen_) nesting = detail::Nesting::None;
        if (first && (nesting == detail::Nesting::Closes || nesting == detail::Nesting::Else)) return;
        if (nesting == detail::Nesting::Opens) ++level_;
        else if (nesting == detail::Nesting::Closes && level_ > 0) --level_;
        else if (nesting == detail::Nesting::Else) level_ = (level_ > 0 ? level_ - 1 : 0) + 1;
    }

    static constexpr std::uint8_t DashesStatement = 0x54;

    // A Turbo-BASIC XL word operator: one blank after it, and one before
    // but after a blank, '=' or '('.
    void wordOperator(std::string_view name) {
        if (last_ != ' ' && last_ != '=' && last_ != '(') text(" ");
        text(name);
        text(" ");
    }

    // A variable, its name as LIST prints it; the token after an array's
    // name (its parenthesis) is left out.
    ListOutcome variable(std::size_t number, unsigned line, std::uint32_t& at, unsigned size) {
        const VariableName& name = p_.name(number);
        if (!name.found) return fail(ListOutcome::Nameless, line, at, static_cast<std::uint8_t>(number));
        copied(reinterpret_cast<const std::uint8_t*>(name.bytes.data()), name.bytes.size());
        at += size + (name.skipsNext ? 1 : 0);
        return {};
    }

    ListOutcome statement(std::uint32_t line, unsigned number, unsigned offset, unsigned next) {
        std::uint8_t token = byteAt_(line + offset + 1);
        const std::uint32_t end = line + next;
        std::uint32_t at = line + offset + 2;
        thenSeen_ = false;
        if (token > (turbo_ ? LastTurboStatement : LastStatement) && token <= 0x80)
            return fail(ListOutcome::OtherBasic, number, line + offset + 1, token, true);
        // Tokens from 0x81 stop LIST's search of the name table at its
        // first entry: REM's name, and the body as tokens.
        if (token > 0x80) {
            text(detail::statementText(StatementRem));
        } else if (token > LastStatement) {
            // Turbo-BASIC's "--" is 30 dashes, and nothing of what follows it.
            if (token == DashesStatement) {
                text("------------------------------");
                return {};
            }
            text(detail::turboStatementText(token));
        } else {
            text(detail::statementText(token));
            if (token == StatementRem || token == StatementData || token == StatementError) {
                copiedRange(at, end);
                return {};
            }
        }
        while (at < end) {
            const std::uint8_t byte = byteAt_(at);
            if (byte >= 0x80) {
                if (const ListOutcome outcome = variable(byte & 0x7F, number, at, 1); !outcome.complete()) return outcome;
            } else if (turbo_ && byte == TokenVariablePrefix) {
                if (at + 2 > end) return fail(ListOutcome::PastStatementEnd, number, at);
                if (const ListOutcome outcome = variable(128u + byteAt_(at + 1), number, at, 2); !outcome.complete())
                    return outcome;
            } else if (turbo_ && byte == TokenHex) {
                if (at + 7 > end) return fail(ListOutcome::PastStatementEnd, number, at);
                std::uint8_t bcd[6];
                for (unsigned i = 0; i < 6; ++i)
                    bcd[i] = byteAt_(at + 1 + i);
                const std::optional<std::uint32_t> value = hexValue(bcd);
                if (!value) return fail(ListOutcome::BadNumber, number, at);
                static constexpr char Digits[] = "0123456789ABCDEF";
                char printed[8] = {'$'};
                std::size_t size = 1;
                for (int shift = *value > 0xFF ? 12 : 4; shift >= 0; shift -= 4)
                    printed[size++] = Digits[*value >> shift & 0xF];
                text({printed, size});
                at += 7;
            } else if (byte == TokenString) {
                text("\"");
                if (at + 1 >= end) return {};
                const std::uint32_t from = at + 2, to = from + byteAt_(at + 1);
                // A string that its statement ends inside of lacks its closing quote.
                copiedRange(from, std::min(to, end));
                if (to > end) return {};
                text("\"");
                at = to;
            } else if (byte <= TokenNumber) {
                if (at + 7 > end) return fail(ListOutcome::PastStatementEnd, number, at);
                std::uint8_t bcd[6];
                for (unsigned i = 0; i < 6; ++i)
                    bcd[i] = byteAt_(at + 1 + i);
                char printed[24];
                const std::size_t size = formatNumber(bcd, printed);
                if (size == 0) return fail(ListOutcome::BadNumber, number, at);
                text({printed, size});
                at += 7;
            } else if (turbo_ && detail::isWordOperator(byte)) {
                if (byte == 0x1B) thenSeen_ = true;
                wordOperator(byte <= LastOperator ? trimmed(detail::operatorText(byte).text)
                                                  : detail::turboOperatorText(byte));
                ++at;
            } else if (byte <= LastOperator) {
                const detail::OperatorText& op = detail::operatorText(byte);
                if (op.endOfLine) text(lineEnd_);
                else if (op.copied) copied(reinterpret_cast<const std::uint8_t*>(op.text.data()), op.text.size());
                else text(op.text);
                ++at;
            } else if (turbo_ && byte <= LastTurboOperator) {
                text(detail::turboOperatorText(byte));
                ++at;
            } else {
                return fail(ListOutcome::OtherBasic, number, at, byte);
            }
        }
        return {};
    }

    static std::string_view trimmed(std::string_view s) {
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    }

    const SavedProgram& p_;
    Sink& sink_;
    std::string_view lineEnd_;
    bool turbo_;
    unsigned level_ = 0;    // Turbo-BASIC's indentation
    bool thenSeen_ = false; // the statement listed last held THEN
    char last_ = ' ';       // the character written last
    LineBytes byteAt_;      // a byte of memory as the lines are read
};

// Lists `program` onto `sink`, each 0x9B as `lineEnd`.
template <class Sink> ListOutcome listProgram(const SavedProgram& program, Sink& sink, std::string_view lineEnd) {
    return Lister<Sink>(program, sink, lineEnd).run();
}

} // namespace m65::basic
