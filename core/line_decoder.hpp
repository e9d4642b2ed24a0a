#pragma once

#include "output_sink.hpp"
#include "token_vocabulary.hpp"
#include "tokenized_file.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The most bytes that the decoder writes for one record: a body byte writes
// at most 17 (a statement: a TAB, a slot's text and a space; a number cut by
// the end of the body writes 6 for its first byte), then the line-number
// field, the marker or the line end, and the slack of a fixed-size copy.
inline constexpr std::size_t LongestLine = 6 + BodyBufferSize * 17 + UnknownTokenMarker.size() + 2 + 2 * 16;

namespace decoding {
struct BodyReader;
}

// Turns the body of one line record back into a line of source text. It
// keeps nothing from one record to the next and never reads outside the body.
//
// Sink is an OutputSink, or a final class derived from it: the decoder then
// calls the sink's writes directly. A sink that offers room for a whole line
// (lineSpace and lineWritten, as a BlockSink does) is written straight into,
// a token's text as one fixed-size copy of its slot.
class LineDecoder {
public:
    explicit LineDecoder(const DecoderProfile& profile) : profile_(profile), lineEnd_(profile.lineEnd) {}

    template <class Sink> void writeLineNumber(std::uint16_t lineNumber, Sink& sink) const {
        through(sink, [&](auto& out) { return lineNumberTo(lineNumber, out); });
    }
    template <class Sink> DecodeOutcome decodeBody(std::span<const std::uint8_t> body, Sink& sink) const {
        return through(sink, [&](auto& out) { return bodyTo(body, body.size(), out); });
    }
    template <class Sink> void endLine(Sink& sink) const {
        through(sink, [&](auto& out) { return lineEndTo(out); });
    }

    // writeLineNumber, decodeBody, and endLine after LineDone.
    template <class Sink> [[gnu::always_inline]] DecodeOutcome decodeLine(const LineRecord& record, Sink& sink) const {
        return through(sink, LineSteps{*this, record});
    }

private:
    // The steps of decodeLine, as one writer sees them.
    struct LineSteps {
        const LineDecoder& decoder;
        const LineRecord& record;
        template <class Out> [[gnu::always_inline]] DecodeOutcome operator()(Out& out) const {
            decoder.lineNumberTo(record.lineNumber, out);
            const std::size_t readable = record.readable > record.bodyLength ? record.readable : record.bodyLength;
            const DecodeOutcome outcome = decoder.bodyTo(record.bodyBytes(), readable, out);
            if (outcome.kind == DecodeOutcome::LineDone) decoder.lineEndTo(out);
            return outcome;
        }
    };

    template <class Sink, class Steps> [[gnu::always_inline]] static DecodeOutcome through(Sink& sink, Steps steps);
    template <class Out> DecodeOutcome lineNumberTo(std::uint16_t lineNumber, Out& out) const;
    template <class Out>
    [[gnu::always_inline]] DecodeOutcome bodyTo(std::span<const std::uint8_t> body, std::size_t readable,
                                                Out& out) const;
    template <class Out> DecodeOutcome lineEndTo(Out& out) const {
        out.slot(lineEnd_);
        return {};
    }
    template <class Out> DecodeOutcome unknown(DecodeOutcome::Kind kind, std::uint8_t token, Out& out) const;
    template <class Out>
    [[gnu::always_inline]] static bool itemTo(std::uint8_t item, decoding::BodyReader& in, Out& out, std::uint8_t mask,
                                              const TokenSlots& operands);

    DecoderProfile profile_;
    TextSlot lineEnd_;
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

// The rule by which each operand byte is decoded; every other byte is a
// token whose text the vocabulary has, or has not.
enum class Item : std::uint8_t {
    Token,
    HexWordItem,
    HexByteItem,
    DecimalWordItem,
    DecimalByteItem,
    CharacterItem,
    CommentItem,
    StringItem
};

inline constexpr std::array<Item, 256> ItemRules = [] {
    std::array<Item, 256> rules{};
    rules[HexWord] = Item::HexWordItem;
    rules[HexByte] = Item::HexByteItem;
    rules[DecimalWord] = Item::DecimalWordItem;
    rules[DecimalByte] = Item::DecimalByteItem;
    rules[CharacterConstant] = Item::CharacterItem;
    rules[Comment] = Item::CommentItem;
    for (unsigned byte = InlineString; byte < 256; ++byte)
        rules[byte] = Item::StringItem;
    return rules;
}();

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// Two characters for each value of a byte, its hexadecimal digits; and two
// for each value from 0 to 99, its decimal digits.
inline constexpr std::array<char, 512> HexPairs = [] {
    std::array<char, 512> pairs{};
    for (unsigned value = 0; value < 256; ++value) {
        pairs[2 * value] = HexDigits[value >> 4];
        pairs[2 * value + 1] = HexDigits[value & 0xF];
    }
    return pairs;
}();
inline constexpr std::array<char, 200> DecimalPairs = [] {
    std::array<char, 200> pairs{};
    for (unsigned value = 0; value < 100; ++value) {
        pairs[2 * value] = static_cast<char>('0' + value / 10);
        pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}();

// A byte as a hexadecimal item ("$0A ") and in decimal ("7 ", "255 "), each
// text in eight bytes, the last of which holds its size.
struct ByteText {
    char text[7];
    std::uint8_t size;
};
inline constexpr std::array<ByteText, 256> HexBytes = [] {
    std::array<ByteText, 256> texts{};
    for (unsigned value = 0; value < 256; ++value)
        texts[value] = {{'$', HexDigits[value >> 4], HexDigits[value & 0xF], ' '}, 4};
    return texts;
}();
inline constexpr std::array<ByteText, 256> DecimalBytes = [] {
    std::array<ByteText, 256> texts{};
    for (unsigned value = 0; value < 256; ++value) {
        ByteText& entry = texts[value];
        std::size_t size = 0;
        if (value >= 100) entry.text[size++] = static_cast<char>('0' + value / 100);
        if (value >= 10) entry.text[size++] = static_cast<char>('0' + value / 10 % 10);
        entry.text[size++] = static_cast<char>('0' + value % 10);
        entry.text[size++] = ' ';
        entry.size = static_cast<std::uint8_t>(size);
    }
    return texts;
}();

// The line-number field in two pieces: the hundreds of a 16-bit number
// right-aligned in three columns ("  1", " 42", "655", and blank for none),
// four bytes apart; and the last two digits, which have a space for their
// leading zero when there are no hundreds (" 7").
inline constexpr std::array<char, 656 * 4> HundredsColumns = [] {
    std::array<char, 656 * 4> columns{};
    for (unsigned value = 0; value < 656; ++value) {
        char* column = &columns[4 * value];
        column[0] = value >= 100 ? static_cast<char>('0' + value / 100) : ' ';
        column[1] = value >= 10 ? static_cast<char>('0' + value / 10 % 10) : ' ';
        column[2] = value >= 1 ? static_cast<char>('0' + value % 10) : ' ';
    }
    return columns;
}();
inline constexpr std::array<char, 200> BlankedPairs = [] {
    std::array<char, 200> pairs = DecimalPairs;
    for (unsigned value = 0; value < 10; ++value)
        pairs[2 * value] = ' ';
    return pairs;
}();

// The five decimal digits of a 16-bit value, leading zeros included. The
// product with 2^32 / 10^4, rounded up, holds value / 10^4 in its upper half
// and the rest as a binary fraction in its lower half, from which each
// multiplication by 100 lifts the next two digits; for values below 2^16 the
// rounding never reaches a digit.
[[gnu::always_inline]] inline void fiveDigits(unsigned value, char* to) {
    std::uint64_t t = std::uint64_t{value} * 429'497;
    to[0] = static_cast<char>('0' + (t >> 32));
    t = (t & 0xFFFF'FFFF) * 100;
    std::memcpy(to + 1, &DecimalPairs[2 * (t >> 32)], 2);
    t = (t & 0xFFFF'FFFF) * 100;
    std::memcpy(to + 3, &DecimalPairs[2 * (t >> 32)], 2);
}
inline unsigned decimalLength(unsigned value) {
    return value >= 10000 ? 5 : value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1;
}

// Copies `count` bytes, at most a body's; the runs of a label or a symbol, a
// few bytes long, go as two overlapping moves rather than a call.
[[gnu::always_inline]] inline void copyBytes(char* to, const std::uint8_t* from, std::size_t count) {
    if (count >= 8 && count <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4 && count < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count > 16 && count <= BodyBufferSize) {
        std::memcpy(to, from, count);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            to[i] = static_cast<char>(from[i]);
    }
}

// Writes straight into a sink's buffer that has room for a whole line
// (LongestLine bytes); fixed-size copies may write past `at`, into that room.
struct DirectWriter {
    char* at;

    [[gnu::always_inline]] void put(char c) { *at++ = c; }
    [[gnu::always_inline]] void slot(const TextSlot& text) {
        std::memcpy(at, &text, sizeof text);
        at += text.size;
    }
    // N bytes that `fill` writes from the place that it is given.
    template <std::size_t N, class Fill> [[gnu::always_inline]] void compose(Fill fill) {
        fill(at);
        at += N;
    }
    // `count` bytes, at most 8, of `text`, which has 8 bytes to read.
    [[gnu::always_inline]] void small(const char* text, std::size_t count) {
        std::memcpy(at, text, 8);
        at += count;
    }
    [[gnu::always_inline]] void text(std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    // `readable` bytes may be read from `bytes` on, `count` or more.
    [[gnu::always_inline]] void raw(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask,
                                    std::size_t readable) {
        if (mask == 0xFF && count <= 16 && readable >= 16) {
            std::memcpy(at, bytes, 16);
        } else if (mask == 0xFF) {
            copyBytes(at, bytes, count);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                at[i] = static_cast<char>(bytes[i] & mask);
        }
        at += count;
    }
};

// Writes straight into the room of a sink that renders the bytes copied
// from a body itself (see AtasciiSink::renderTo); the decoder's own text
// goes in as it is.
template <class Sink> struct RenderingWriter : DirectWriter {
    Sink* sink;

    [[gnu::always_inline]] void raw(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask,
                                    std::size_t readable) {
        at = sink->renderTo(at, bytes, count, mask, readable);
    }
};

// Hands every piece to the sink's own writes.
template <class Sink> struct SinkWriter {
    Sink* sink;

    void put(char c) { sink->writeText({&c, 1}); }
    // A sink that copies whole slots, or 8 bytes of a small text, is let do so.
    void slot(const TextSlot& text) {
        if constexpr (requires { sink->writeSlot(text); })
            sink->writeSlot(text);
        else
            sink->writeText({text.text, text.size});
    }
    void small(const char* text, std::size_t count) {
        if constexpr (requires { sink->writeSmall(text, count); })
            sink->writeSmall(text, count);
        else
            sink->writeText({text, count});
    }
    template <std::size_t N, class Fill> void compose(Fill fill) {
        static_assert(N <= 8);
        char text[8] = {};
        fill(text);
        small(text, N);
    }
    void text(std::string_view text) { sink->writeText(text); }
    // A sink that takes a run of raw bytes at once gets them so.
    void raw(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask, std::size_t) {
        if constexpr (requires { sink->writeRawBytes(bytes, count, mask); }) {
            sink->writeRawBytes(bytes, count, mask);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                sink->writeRawByte(bytes[i] & mask);
        }
    }
};

// Writes `value` in decimal, then a space.
template <class Out> [[gnu::always_inline]] inline void decimalItem(unsigned value, Out& out) {
    char text[16] = {};
    fiveDigits(value, text);
    text[5] = ' ';
    const unsigned length = decimalLength(value);
    out.small(text + 5 - length, length + 1);
}

// Writes "$" and `Digits` (2 or 4) upper-case hexadecimal digits of `value`, then a space.
template <int Digits, class Out> [[gnu::always_inline]] inline void hexItem(unsigned value, Out& out) {
    if constexpr (Digits == 4) {
        // "$HH " of the high byte, then the low byte's two digits over its space.
        out.template compose<6>([&](char* text) {
            std::memcpy(text, &HexBytes[value >> 8 & 0xFF], 8);
            std::memcpy(text + 3, &HexPairs[2 * (value & 0xFF)], 2);
            text[5] = ' ';
        });
    } else {
        out.small(HexBytes[value & 0xFF].text, 4);
    }
}

// The body and the read position into it; bytes past the end read as 0 and
// copies stop at the end, so that a cut item never reaches outside the body.
struct BodyReader {
    std::span<const std::uint8_t> body;
    std::size_t readable; // bytes from the body's start that may be read
    std::size_t position = 0;

    bool atEnd() const { return position >= body.size(); }
    // With Whole, the caller knows the bytes to be there, and they are read
    // untested.
    template <bool Whole = false> [[gnu::always_inline]] std::uint8_t next() {
        if constexpr (Whole) return body[position++];
        return position < body.size() ? body[position++] : (++position, std::uint8_t{0});
    }
    [[gnu::always_inline]] unsigned nextWord() {
        unsigned low = next();
        return low | unsigned{next()} << 8;
    }
    template <class Out> [[gnu::always_inline]] void copy(std::size_t count, std::uint8_t mask, Out& out) {
        const std::size_t wanted = position + count;
        const std::size_t end = wanted < body.size() ? wanted : body.size();
        if (position < end) out.raw(body.data() + position, end - position, mask, readable - position);
        position = wanted;
    }
};

} // namespace decoding

template <class Sink, class Steps> inline DecodeOutcome LineDecoder::through(Sink& sink, Steps steps) {
    if constexpr (requires { sink.lineWritten(sink.lineSpace(LongestLine)); }) {
        static_assert(LongestLine <= Sink::BlockSize, "the longest line fits the sink's block");
        auto out = [&] {
            if constexpr (requires(char* at, const std::uint8_t* bytes) { sink.renderTo(at, bytes, 1, 0xFF, 1); })
                return decoding::RenderingWriter<Sink>{{sink.lineSpace(LongestLine)}, &sink};
            else
                return decoding::DirectWriter{sink.lineSpace(LongestLine)};
        }();
        const DecodeOutcome outcome = steps(out);
        sink.lineWritten(out.at);
        return outcome;
    } else {
        decoding::SinkWriter<Sink> out{&sink};
        return steps(out);
    }
}

template <class Out> DecodeOutcome LineDecoder::lineNumberTo(std::uint16_t lineNumber, Out& out) const {
    if (!profile_.numberLines) return {};
    // Right-aligned in five columns, then a TAB.
    const unsigned hundreds = lineNumber / 100, rest = lineNumber % 100;
    const auto& pairs = hundreds != 0 ? decoding::DecimalPairs : decoding::BlankedPairs;
    out.template compose<6>([&](char* field) {
        std::memcpy(field, &decoding::HundredsColumns[4 * hundreds], 4);
        std::memcpy(field + 3, &pairs[2 * rest], 2);
        field[5] = '\t';
    });
    return {};
}

template <class Out> DecodeOutcome LineDecoder::unknown(DecodeOutcome::Kind kind, std::uint8_t token, Out& out) const {
    if (profile_.unknownTokens == UnknownTokenPolicy::Mark) {
        out.text(UnknownTokenMarker);
        const char digits[8] = {decoding::HexDigits[token >> 4], decoding::HexDigits[token & 0xF]};
        out.small(digits, 2);
    }
    return {kind, token};
}

// One operand item; false for a token without a text.
template <class Out>
inline bool LineDecoder::itemTo(std::uint8_t item, decoding::BodyReader& in, Out& out, std::uint8_t mask,
                                const TokenSlots& operands) {
    using namespace decoding;
    const Item rule = ItemRules[item];
    // The two most frequent rules first.
    if (rule == Item::Token) {
        if (!operands[item].hasText()) return false;
        out.slot(operands[item]);
        return true;
    }
    if (rule == Item::StringItem) {
        in.copy(item - InlineString, mask, out);
        return true;
    }
    // Every value of the three bits is a rule, so that no range is tested.
    switch (static_cast<Item>(static_cast<unsigned>(rule) & 7)) {
    case Item::HexWordItem: hexItem<4>(in.nextWord(), out); break;
    case Item::HexByteItem: hexItem<2>(in.next(), out); break;
    case Item::DecimalWordItem: decimalItem(in.nextWord(), out); break;
    case Item::DecimalByteItem: {
        const ByteText& text = DecimalBytes[in.next()];
        out.small(text.text, text.size);
        break;
    }
    case Item::CharacterItem:
        out.put('\'');
        in.copy(1, 0xFF, out);
        out.put(' ');
        break;
    case Item::CommentItem:
        out.put('\t');
        in.copy(in.body.size(), 0xFF, out);
        break;
    case Item::Token:
    case Item::StringItem: break;
    }
    return true;
}

template <class Out>
inline DecodeOutcome LineDecoder::bodyTo(std::span<const std::uint8_t> body, std::size_t readable, Out& result) const {
    using namespace decoding;
    // A body of no byte (record length below 4) writes nothing.
    if (body.empty()) return {};
    // The writer and the settings are copied into locals, which the bytes
    // written cannot change, so that they stay in registers.
    Out out = result;
    const auto done = [&](DecodeOutcome outcome) {
        result = out;
        return outcome;
    };
    const std::uint8_t mask = profile_.characterMask;
    const TokenSlots& statements = profile_.vocabulary.statements.columns;
    const TokenSlots& operands = profile_.vocabulary.operands.slots;

    BodyReader in{body, readable};
    const std::uint8_t first = in.next();
    std::uint8_t statement = first;
    if (first >= LabelFlag) {
        in.copy(first - LabelFlag, 0xFF, out);
        if (in.atEnd()) return done({});
        statement = in.next();
    } else if (first == WholeLineText || first == WholeLineText88) {
        in.copy(body.size(), mask, out);
        return done({});
    } else if (first == IndentedStatement) {
        out.put('\t');
    }

    // A TAB, the statement's text and a space, in one slot.
    const TextSlot& text = statements[statement];
    if (!text.hasText()) return done(unknown(DecodeOutcome::UnknownStatement, statement, out));
    out.slot(text);

    while (!in.atEnd()) {
        const std::uint8_t item = in.next<true>();
        if (!itemTo(item, in, out, mask, operands)) return done(unknown(DecodeOutcome::UnknownOperand, item, out));
    }
    return done({});
}

// Decoding for any sink through its virtual operations is compiled once, in
// the core library.
extern template void LineDecoder::writeLineNumber(std::uint16_t, OutputSink&) const;
extern template DecodeOutcome LineDecoder::decodeBody(std::span<const std::uint8_t>, OutputSink&) const;
extern template DecodeOutcome LineDecoder::decodeLine(const LineRecord&, OutputSink&) const;

} // namespace m65
