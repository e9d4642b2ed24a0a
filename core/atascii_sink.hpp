#pragma once

#include "atascii.hpp"
#include "output_sink.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace m65 {

#if defined(__SSE2__)
namespace detail {
// Of sixteen bytes, those that do not stand for themselves as ASCII that
// ATASCII shares (0x20 to 0x7A but 0x60), each 0xFF.
inline __m128i notAsThemselves(__m128i x) {
    const __m128i below = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)); // and every byte from 0x80 on
    const __m128i above = _mm_cmpgt_epi8(x, _mm_set1_epi8(0x7A));
    const __m128i grave = _mm_cmpeq_epi8(x, _mm_set1_epi8(0x60));
    return _mm_or_si128(_mm_or_si128(below, above), grave);
}
} // namespace detail
#endif

// Stands in front of another sink and turns the bytes that the decoder copies
// from a file (labels, strings, comments, character constants, whole-line
// text) into UTF-8 through the ATASCII table; the text that the decoder
// composes itself passes unchanged.
//
// With colour, each run of inverse-video characters within one copied span
// stands between ESC [7m and ESC [27m, so that a run never reaches past the
// span it belongs to. The decoder hands a sink that has writeRawBytes one
// span per call.
//
// In front of a sink with room for a whole line (a BlockSink), the decoder
// writes the line straight into that room and has each copied span rendered
// there by renderTo: a copied byte takes at most 12 bytes (a glyph of 3 and
// the escapes around it), fewer than the decoder's bound for a body byte.
template <class Next> class AtasciiSink final : public OutputSink {
public:
    AtasciiSink(Next& next, bool colour) : next_(next), colour_(colour) {}

    static constexpr std::size_t BlockSize = Next::BlockSize;
    char* lineSpace(std::size_t bytes)
        requires requires(Next& n) { n.lineSpace(bytes); }
    {
        return next_.lineSpace(bytes);
    }
    void lineWritten(char* end)
        requires requires(Next& n) { n.lineWritten(end); }
    {
        next_.lineWritten(end);
    }

    // What writeRawBytes writes, written at `at` in the room lineSpace gave;
    // `readable` bytes may be read from `bytes` on (`count` or more), and
    // the room takes 16 bytes more than are written. Returns the end.
    char* renderTo(char* at, const std::uint8_t* bytes, std::size_t count, std::uint8_t mask, std::size_t readable) {
        // A span of ASCII that stands for itself, as most are: copied whole.
        if (mask == 0xFF) {
            std::size_t end = asThemselves(bytes, count, readable);
            while (end < count && AtasciiAsItself[bytes[end]])
                ++end;
            if (end == count) {
                if (count <= 16 && readable >= 16) std::memcpy(at, bytes, 16);
                else std::memcpy(at, bytes, count);
                return at + count;
            }
        }
        bool inverse = false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t byte = bytes[i] & mask;
            if (mask == 0xFF && AtasciiAsItself[byte]) {
                if (inverse) at = put(at, EndInverse);
                inverse = false;
                *at++ = static_cast<char>(byte);
                continue;
            }
            if (!colour_ && isInverseVideo(byte)) plainInverse_ = true;
            if (colour_ && isInverseVideo(byte) != inverse) {
                inverse = !inverse;
                at = put(at, inverse ? StartInverse : EndInverse);
            }
            const AtasciiGlyph& glyph = AtasciiGlyphs[byte];
            std::memcpy(at, glyph.bytes, sizeof glyph.bytes);
            at += glyph.size;
        }
        if (inverse) at = put(at, EndInverse);
        return at;
    }

    void writeText(std::string_view text) override { next_.writeText(text); }
    void writeRawByte(std::uint8_t byte) override { writeRawBytes(&byte, 1, 0xFF); }

    void writeRawBytes(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask) {
        bool inverse = false;
        for (std::size_t i = 0; i < count;) {
            // Most of a source is ASCII that stands for itself: such a run
            // goes on in one piece.
            std::size_t end = i;
            if (mask == 0xFF) {
                end += asThemselves(bytes + i, count - i, count - i);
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

    // How many of the first `count` bytes stand for themselves, at least;
    // `readable` bytes may be read. A run stops short of 0x7C, which the
    // table takes on from there.
    static std::size_t asThemselves(const std::uint8_t* bytes, std::size_t count, std::size_t readable) {
#if defined(__SSE2__)
        // Sixteen at a time, the last sixteen masked to the span.
        std::size_t end = 0;
        while (end < count && readable - end >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end));
            auto others = static_cast<unsigned>(_mm_movemask_epi8(detail::notAsThemselves(x)));
            if (count - end < 16) others |= ~0u << (count - end);
            if (others != 0) return end + static_cast<std::size_t>(__builtin_ctz(others));
            end += 16;
        }
        if (end >= count) return count;
#else
        (void)readable;
        std::size_t end = 0;
#endif
        while (end + 8 <= count && eightAsThemselves(bytes + end))
            end += 8;
        return end;
    }

    static char* put(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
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

namespace detail {

// Writes the bytes of `text` from `from` on while each is a character that
// stands for itself (any byte with `raw`) or a line end, each line end as
// '\n'; returns where it stopped. Most texts are written whole so.
template <class Blocks>
std::size_t writePlainLines(std::span<const std::uint8_t> text, std::size_t from, Blocks& out, bool raw) {
    constexpr std::size_t Part = 4096;
    while (from < text.size()) {
        const std::size_t count = std::min(text.size() - from, Part);
        const std::uint8_t* in = text.data() + from;
        char* at = out.lineSpace(count);
        std::size_t i = 0;
#if defined(__SSE2__)
        // Sixteen at a time while all are 0x20 to 0x7A but 0x60, or 0x9B.
        const __m128i lineEnd = _mm_set1_epi8(static_cast<char>(0x9B)), newline = _mm_set1_epi8('\n');
        for (; i + 16 <= count; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i ends = _mm_cmpeq_epi8(x, lineEnd);
            if (!raw && _mm_movemask_epi8(_mm_andnot_si128(ends, notAsThemselves(x))) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i),
                             _mm_or_si128(_mm_andnot_si128(ends, x), _mm_and_si128(ends, newline)));
        }
#endif
        for (; i < count; ++i) {
            const std::uint8_t b = in[i];
            if (b == 0x9B) at[i] = '\n';
            else if (raw || AtasciiAsItself[b]) at[i] = static_cast<char>(b);
            else break;
        }
        out.lineWritten(at + i);
        from += i;
        if (i < count) break;
    }
    return from;
}

} // namespace detail

// Atari text onto a block sink: each line (0x9B ends one) as its glyphs, or
// with `raw` as its bytes, and '\n' after it, the last line's too. Returns
// whether an inverse-video character was written as its plain glyph.
template <class Blocks> bool writeAtasciiLines(std::span<const std::uint8_t> text, Blocks& out, bool colour, bool raw) {
    AtasciiSink<Blocks> rendered(out, colour);
    for (std::size_t from = 0; from < text.size();) {
        from = detail::writePlainLines(text, from, out, raw);
        if (from == text.size()) {
            if (text.back() != 0x9B) out.writeText("\n");
            break;
        }
        // The rest of a line that holds a character drawn otherwise.
        const void* found = std::memchr(text.data() + from, 0x9B, text.size() - from);
        const std::size_t end =
            found != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - text.data()) : text.size();
        rendered.writeRawBytes(text.data() + from, end - from, 0xFF);
        out.writeText("\n");
        from = end + 1;
    }
    return rendered.wrotePlainInverse();
}

} // namespace m65
