#pragma once

#include "atascii.hpp"
#include "output_sink.hpp"

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string_view>

namespace m65 {

// Stands in front of another sink and turns the bytes that the decoder copies
// from a file (labels, strings, comments, character constants, whole-line
// text) into UTF-8 through the ATASCII table; the text that the decoder
// composes itself passes unchanged.
//
// With colour, each run of inverse-video characters within one copied span
// stands between ESC [7m and ESC [27m, so that a run never reaches past the
// span it belongs to. The decoder hands a sink that has writeRawBytes one
// span per call.
template <class Next> class AtasciiSink final : public OutputSink {
public:
    AtasciiSink(Next& next, bool colour) : next_(next), colour_(colour) {}

    void writeText(std::string_view text) override { next_.writeText(text); }
    void writeRawByte(std::uint8_t byte) override { writeRawBytes(&byte, 1, 0xFF); }

    void writeRawBytes(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask) {
        bool inverse = false;
        for (std::size_t i = 0; i < count;) {
            // Most of a source is ASCII that stands for itself: such a run
            // goes on in one piece.
            std::size_t end = i;
            if (mask == 0xFF) {
                while (end + 8 <= count && eightAsThemselves(bytes + end))
                    end += 8;
                while (end < count && AtasciiAsItself[bytes[end]])
                    ++end;
            }
            if (end > i) {
                if (inverse) next_.writeText(EndInverse);
                inverse = false;
                writeUnchanged(bytes + i, end - i);
                i = end;
                continue;
            }
            const std::uint8_t byte = bytes[i++] & mask;
            if (!colour_ && isInverseVideo(byte)) plainInverse_ = true;
            if (colour_ && isInverseVideo(byte) != inverse) {
                inverse = !inverse;
                next_.writeText(inverse ? StartInverse : EndInverse);
            }
            next_.writeText(AtasciiGlyphs[byte].text());
        }
        if (inverse) next_.writeText(EndInverse);
    }

    // Whether an inverse-video character was written as its plain glyph
    // (without colour, the text loses what set it apart).
    bool wrotePlainInverse() const { return plainInverse_; }

    static constexpr std::string_view StartInverse = "\x1B[7m";
    static constexpr std::string_view EndInverse = "\x1B[27m";

private:
    // Whether eight bytes are all printable ASCII that ATASCII shares, 0x20
    // to 0x7A but 0x60 (0x7C, which is too, is left to the table): a test
    // of the eight at once, as most of a source is such text.
    static bool eightAsThemselves(const std::uint8_t* at) {
        constexpr std::uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
        std::uint64_t x;
        std::memcpy(&x, at, 8);
        const std::uint64_t below = (x - Ones * 0x20) & ~x;             // a byte below 0x20 (or above 0x7F)
        const std::uint64_t above = (x + Ones * (0x7F - 0x7A)) | x;     // a byte above 0x7A
        const std::uint64_t grave = x ^ (Ones * 0x60);
        const std::uint64_t isGrave = (grave - Ones) & ~grave;          // a byte of 0x60
        return ((below | above | isGrave) & Highs) == 0;
    }

    void writeUnchanged(const std::uint8_t* bytes, std::size_t count) {
        if constexpr (requires { next_.writeRawBytes(bytes, count, std::uint8_t{0xFF}); })
            next_.writeRawBytes(bytes, count, 0xFF);
        else
            next_.writeText({reinterpret_cast<const char*>(bytes), count});
    }

    Next& next_;
    bool colour_;
    bool plainInverse_ = false;
};

} // namespace m65
