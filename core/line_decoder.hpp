#pragma once

#include "output_sink.hpp"
#include "token_vocabulary.hpp"
#include "tokenized_file.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace m65 {

enum class UnknownTokenPolicy {
    Diagnose, // write nothing for the token; the caller reports it
    Mark,     // write "!!!!unknown token:XX" into the output
};

struct DecoderProfile {
    bool numberLines;           // "%5i\t" in front of every line
    std::uint8_t characterMask; // ANDed with whole-line text and inline strings
    const TokenVocabulary& vocabulary;
    UnknownTokenPolicy unknownTokens;
    std::string_view lineEnd; // after every line decoded to its end
};

struct DecodeOutcome {
    enum Kind { LineDone, UnknownStatement, UnknownOperand };
    Kind kind = LineDone;
    std::uint8_t token = 0; // the token without text, for the two failure kinds
};

inline constexpr std::string_view UnknownTokenMarker = "!!!!unknown token:";

// Turns the body of one line record back into a line of source text. It
// keeps nothing from one record to the next and never reads outside the body.
//
// Sink is an OutputSink, or a final class derived from it: the decoder then
// calls the sink's writes directly, so that a byte costs a store into the
// sink's buffer rather than a call.
class LineDecoder {
public:
    explicit LineDecoder(const DecoderProfile& profile) : profile_(profile) {}

    template <class Sink> void writeLineNumber(std::uint16_t lineNumber, Sink& sink) const;
    template <class Sink> DecodeOutcome decodeBody(std::span<const std::uint8_t> body, Sink& sink) const;
    template <class Sink> void endLine(Sink& sink) const { sink.writeText(profile_.lineEnd); }

    // writeLineNumber, decodeBody, and endLine after LineDone.
    template <class Sink> DecodeOutcome decodeLine(const LineRecord& record, Sink& sink) const {
        writeLineNumber(record.lineNumber, sink);
        const DecodeOutcome outcome = decodeBody(record.bodyBytes(), sink);
        if (outcome.kind == DecodeOutcome::LineDone) endLine(sink);
        return outcome;
    }

private:
    template <class Sink> DecodeOutcome unknown(DecodeOutcome::Kind kind, std::uint8_t token, Sink& sink) const;

    DecoderProfile profile_;
};

namespace decoding {

// Body bytes that decide a line's form.
inline constexpr std::uint8_t LabelFlag = 0x80;  // first byte 128..255: a label of (b - 128) bytes
inline constexpr std::uint8_t WholeLineText = 0; // first byte 0 or 88: the rest is the line's text
inline constexpr std::uint8_t WholeLineText88 = 88;
inline constexpr std::uint8_t IndentedStatement = 7; // first byte 7: an extra TAB, then the statement

// Operand items with rules of their own.
inline constexpr std::uint8_t HexWord = 5;
inline constexpr std::uint8_t HexByte = 6;
inline constexpr std::uint8_t DecimalWord = 7;
inline constexpr std::uint8_t DecimalByte = 8;
inline constexpr std::uint8_t CharacterConstant = 10;
inline constexpr std::uint8_t Comment = 59;
inline constexpr std::uint8_t InlineString = 0x80; // 128..255: (d - 128) source characters

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// Writes the decimal digits of `value` so that they end just before `end`,
// two at a time from a table of 00 to 99; returns where they begin.
inline char* decimalDigits(unsigned value, char* end) {
    static constexpr char Pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    while (value >= 100) {
        const unsigned pair = value % 100 * 2;
        value /= 100;
        *--end = Pairs[pair + 1];
        *--end = Pairs[pair];
    }
    if (value >= 10) {
        *--end = Pairs[value * 2 + 1];
        *--end = Pairs[value * 2];
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// Writes `value` in decimal, then a space.
template <class Sink> void writeDecimal(unsigned value, Sink& sink) {
    char text[8];
    char* const space = text + sizeof text - 1;
    *space = ' ';
    const char* first = decimalDigits(value, space);
    sink.writeText({first, static_cast<std::size_t>(space + 1 - first)});
}

// Writes "$" and `digits` upper-case hexadecimal digits of `value`, then a space.
template <class Sink> void writeHex(unsigned value, int digits, Sink& sink) {
    char text[6];
    text[0] = '$';
    for (int i = digits; i > 0; --i, value >>= 4)
        text[i] = HexDigits[value & 0xF];
    text[digits + 1] = ' ';
    sink.writeText({text, static_cast<std::size_t>(digits + 2)});
}

// The body and the read position into it; bytes past the end read as 0 and
// copies stop at the end, so that a cut item never reaches outside the body.
struct BodyReader {
    std::span<const std::uint8_t> body;
    std::size_t position = 0;

    bool atEnd() const { return position >= body.size(); }
    std::uint8_t next() { return position < body.size() ? body[position++] : (++position, std::uint8_t{0}); }
    unsigned nextWord() {
        unsigned low = next();
        return low | unsigned{next()} << 8;
    }
    // A sink that takes a run of raw bytes at once gets them so.
    template <class Sink> void copy(std::size_t count, std::uint8_t mask, Sink& sink) {
        const std::size_t wanted = position + count;
        const std::size_t end = wanted < body.size() ? wanted : body.size();
        if constexpr (requires { sink.writeRawBytes(body.data(), count, mask); }) {
            if (position < end) sink.writeRawBytes(body.data() + position, end - position, mask);
        } else {
            for (; position < end; ++position)
                sink.writeRawByte(body[position] & mask);
        }
        position = wanted;
    }
};

} // namespace decoding

template <class Sink> void LineDecoder::writeLineNumber(std::uint16_t lineNumber, Sink& sink) const {
    if (!profile_.numberLines) return;
    // Right-aligned in five columns, then a TAB.
    char field[6] = {' ', ' ', ' ', ' ', ' ', '\t'};
    decoding::decimalDigits(lineNumber, field + 5);
    sink.writeText({field, sizeof field});
}

template <class Sink>
DecodeOutcome LineDecoder::unknown(DecodeOutcome::Kind kind, std::uint8_t token, Sink& sink) const {
    if (profile_.unknownTokens == UnknownTokenPolicy::Mark) {
        sink.writeText(UnknownTokenMarker);
        const char digits[2] = {decoding::HexDigits[token >> 4], decoding::HexDigits[token & 0xF]};
        sink.writeText({digits, 2});
    }
    return {kind, token};
}

template <class Sink> DecodeOutcome LineDecoder::decodeBody(std::span<const std::uint8_t> body, Sink& sink) const {
    using namespace decoding;
    // A body of no byte (record length below 4) writes nothing.
    if (body.empty()) return {};
    BodyReader in{body};
    const std::uint8_t first = in.next();
    std::uint8_t statement = first;

    if (first >= LabelFlag) {
        in.copy(first - LabelFlag, 0xFF, sink);
        if (in.atEnd()) return {};
        statement = in.next();
    } else if (first == WholeLineText || first == WholeLineText88) {
        in.copy(body.size(), profile_.characterMask, sink);
        return {};
    } else if (first == IndentedStatement) {
        sink.writeText("\t");
    }

    const auto text = profile_.vocabulary.statement(statement);
    if (!text) return unknown(DecodeOutcome::UnknownStatement, statement, sink);
    sink.writeText("\t");
    sink.writeText(*text);
    sink.writeText(" ");

    while (!in.atEnd()) {
        const std::uint8_t item = in.next();
        switch (item) {
        case HexWord: writeHex(in.nextWord(), 4, sink); break;
        case HexByte: writeHex(in.next(), 2, sink); break;
        case DecimalWord: writeDecimal(in.nextWord(), sink); break;
        case DecimalByte: writeDecimal(in.next(), sink); break;
        case CharacterConstant:
            sink.writeText("'");
            in.copy(1, 0xFF, sink);
            sink.writeText(" ");
            break;
        case Comment:
            sink.writeText("\t");
            in.copy(body.size(), 0xFF, sink);
            break;
        default:
            if (item >= InlineString) {
                in.copy(item - InlineString, profile_.characterMask, sink);
            } else if (const auto operand = profile_.vocabulary.operand(item)) {
                sink.writeText(*operand);
            } else {
                return unknown(DecodeOutcome::UnknownOperand, item, sink);
            }
        }
    }
    return {};
}

// Decoding for any sink through its virtual operations is compiled once, in
// the core library.
extern template void LineDecoder::writeLineNumber(std::uint16_t, OutputSink&) const;
extern template DecodeOutcome LineDecoder::decodeBody(std::span<const std::uint8_t>, OutputSink&) const;
extern template DecodeOutcome LineDecoder::decodeLine(const LineRecord&, OutputSink&) const;

} // namespace m65
