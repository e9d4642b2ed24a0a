#include "line_decoder.hpp"

#include <cstddef>

namespace m65 {

namespace {

// Body bytes that decide a line's form.
constexpr std::uint8_t LabelFlag = 0x80;  // first byte 128..255: a label of (b - 128) bytes
constexpr std::uint8_t WholeLineText = 0; // first byte 0 or 88: the rest is the line's text
constexpr std::uint8_t WholeLineText88 = 88;
constexpr std::uint8_t IndentedStatement = 7; // first byte 7: an extra TAB, then the statement

// Operand items with rules of their own.
constexpr std::uint8_t HexWord = 5;
constexpr std::uint8_t HexByte = 6;
constexpr std::uint8_t DecimalWord = 7;
constexpr std::uint8_t DecimalByte = 8;
constexpr std::uint8_t CharacterConstant = 10;
constexpr std::uint8_t Comment = 59;
constexpr std::uint8_t InlineString = 0x80; // 128..255: (d - 128) source characters

constexpr char HexDigits[] = "0123456789ABCDEF";

// Writes `value` as decimal digits, then `suffix`.
void writeDecimal(unsigned value, char suffix, OutputSink& sink) {
    char text[8];
    char* end = text + sizeof text;
    char* first = end;
    *--first = suffix;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    sink.writeText({first, static_cast<std::size_t>(end - first)});
}

// Writes "$" and `digits` upper-case hexadecimal digits of `value`, then a space.
void writeHex(unsigned value, int digits, OutputSink& sink) {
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
    void copy(std::size_t count, std::uint8_t mask, OutputSink& sink) {
        for (; count > 0 && position < body.size(); --count)
            sink.writeRawByte(body[position++] & mask);
        position += count;
    }
};

} // namespace

void LineDecoder::writeLineNumber(std::uint16_t lineNumber, OutputSink& sink) const {
    if (!profile_.numberLines) return;
    char field[6] = {' ', ' ', ' ', ' ', ' ', '\t'};
    unsigned value = lineNumber;
    int i = 4;
    do {
        field[i--] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    sink.writeText({field, sizeof field});
}

DecodeOutcome LineDecoder::unknown(DecodeOutcome::Kind kind, std::uint8_t token, OutputSink& sink) const {
    if (profile_.unknownTokens == UnknownTokenPolicy::Mark) {
        sink.writeText(UnknownTokenMarker);
        const char digits[2] = {HexDigits[token >> 4], HexDigits[token & 0xF]};
        sink.writeText({digits, 2});
    }
    return {kind, token};
}

DecodeOutcome LineDecoder::decodeBody(std::span<const std::uint8_t> body, OutputSink& sink) const {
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
        case DecimalWord: writeDecimal(in.nextWord(), ' ', sink); break;
        case DecimalByte: writeDecimal(in.next(), ' ', sink); break;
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

DecodeOutcome LineDecoder::decodeLine(const LineRecord& record, OutputSink& sink) const {
    writeLineNumber(record.lineNumber, sink);
    const DecodeOutcome outcome = decodeBody(record.bodyBytes(), sink);
    if (outcome.kind == DecodeOutcome::LineDone) endLine(sink);
    return outcome;
}

} // namespace m65
