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

#include "basic_program.hpp"
#include "output_sink.hpp"

#include <cstdint>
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

} // namespace detail

template <class Sink> class Lister {
public:
    Lister(const SavedProgram& program, Sink& sink, std::string_view lineEnd)
        : p_(program), sink_(sink), lineEnd_(lineEnd) {}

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

    void text(std::string_view s) { sink_.writeText(s); }
    // Bytes of the program, each 0x9B among them a line end.
    void copied(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count;) {
            std::size_t end = i;
            while (end < count && bytes[end] != 0x9B)
                ++end;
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
        for (unsigned offset = 3;;) {
            // A line too short for a statement's offset and token.
            if (offset + 2 > length) return fail(ListOutcome::PastLineEnd, number, offset < length ? at + offset : at);
            const unsigned next = p_.at(at + offset);
            if (next < offset + 2) return fail(ListOutcome::OffsetBackwards, number, at + offset);
            if (next > length) return fail(ListOutcome::PastLineEnd, number, at + offset);
            if (const ListOutcome outcome = statement(at, number, offset, next); !outcome.complete()) return outcome;
            offset = next;
            if (offset >= length) return {};
        }
    }

    ListOutcome statement(std::uint32_t line, unsigned number, unsigned offset, unsigned next) {
        std::uint8_t token = p_.at(line + offset + 1);
        const std::uint32_t end = line + next;
        std::uint32_t at = line + offset + 2;
        if (token > LastStatement && token <= 0x80)
            return fail(ListOutcome::OtherBasic, number, line + offset + 1, token, true);
        // Tokens from 0x81 stop LIST's search of the name table at its
        // first entry: REM's name, and the body as tokens.
        if (token > 0x80) {
            text(detail::statementText(StatementRem));
        } else {
            text(detail::statementText(token));
            if (token == StatementRem || token == StatementData || token == StatementError) {
                copiedRange(at, end);
                return {};
            }
        }
        while (at < end) {
            const std::uint8_t byte = p_.at(at);
            if (byte >= 0x80) {
                const VariableName& name = p_.name(byte);
                if (!name.found) return fail(ListOutcome::Nameless, number, at, byte & 0x7F);
                copied(reinterpret_cast<const std::uint8_t*>(name.bytes.data()), name.bytes.size());
                at += name.skipsNext ? 2 : 1;
            } else if (byte == TokenString) {
                text("\"");
                if (at + 1 >= end) return {};
                const std::uint32_t from = at + 2, to = from + p_.at(at + 1);
                // A string that its statement ends inside of lacks its closing quote.
                copiedRange(from, std::min(to, end));
                if (to > end) return {};
                text("\"");
                at = to;
            } else if (byte <= TokenNumber) {
                if (at + 7 > end) return fail(ListOutcome::PastStatementEnd, number, at);
                std::uint8_t bcd[6];
                for (unsigned i = 0; i < 6; ++i)
                    bcd[i] = p_.at(at + 1 + i);
                char printed[24];
                const std::size_t size = formatNumber(bcd, printed);
                if (size == 0) return fail(ListOutcome::BadNumber, number, at);
                text({printed, size});
                at += 7;
            } else if (byte <= LastOperator) {
                const detail::OperatorText& op = detail::operatorText(byte);
                if (op.endOfLine) text(lineEnd_);
                else if (op.copied) copied(reinterpret_cast<const std::uint8_t*>(op.text.data()), op.text.size());
                else text(op.text);
                ++at;
            } else {
                return fail(ListOutcome::OtherBasic, number, at, byte);
            }
        }
        return {};
    }

    const SavedProgram& p_;
    Sink& sink_;
    std::string_view lineEnd_;
};

// Lists `program` onto `sink`, each 0x9B as `lineEnd`.
template <class Sink> ListOutcome listProgram(const SavedProgram& program, Sink& sink, std::string_view lineEnd) {
    return Lister<Sink>(program, sink, lineEnd).run();
}

} // namespace m65::basic
