#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace m65 {

// ATASCII, the Atari's character set, shown as Unicode.
//
// Bytes 0x80 to 0xFF other than 0x9B are the inverse-video forms of
// (byte AND 0x7F); 0x9B is the Atari's end of line, which has a sign of its
// own and is never shown in reverse video.
inline constexpr std::uint8_t AtasciiEndOfLine = 0x9B;

inline constexpr bool isInverseVideo(std::uint8_t byte) { return byte >= 0x80 && byte != AtasciiEndOfLine; }

// The Unicode character that shows this byte's glyph (for an inverse-video
// byte, the glyph of its plain form).
constexpr char32_t atasciiCharacter(std::uint8_t byte) {
    // The glyphs of 0x00 to 0x1F, which ASCII gives to control characters.
    constexpr char32_t LowGlyphs[32] = {
        0x2665, 0x2523, 0x2503, 0x251B, 0x252B, 0x2513, 0x2571, 0x2572, // 0x00
        0x25E2, 0x2597, 0x25E3, 0x259D, 0x2598, 0x2594, 0x2581, 0x2596, // 0x08
        0x2663, 0x250F, 0x2501, 0x254B, 0x25CF, 0x2584, 0x258E, 0x2533, // 0x10
        0x253B, 0x258C, 0x2517, 0x241B, 0x2191, 0x2193, 0x2190, 0x2192, // 0x18
    };
    if (byte == AtasciiEndOfLine) return 0x23CE; // return symbol
    const std::uint8_t plain = byte & 0x7F;
    if (plain < 0x20) return LowGlyphs[plain];
    switch (plain) {
    case 0x60: return 0x2666; // diamond
    case 0x7B: return 0x2660; // spade
    case 0x7D: return 0x21B0; // clear screen
    case 0x7E: return 0x25C0; // backspace
    case 0x7F: return 0x25B6; // tab
    default: return plain;
    }
}

// The UTF-8 form of every byte's glyph, at most 3 bytes each.
struct AtasciiGlyph {
    char bytes[3];
    std::uint8_t size;
    std::string_view text() const { return {bytes, size}; }
};

inline constexpr std::array<AtasciiGlyph, 256> AtasciiGlyphs = [] {
    std::array<AtasciiGlyph, 256> glyphs{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char32_t c = atasciiCharacter(static_cast<std::uint8_t>(byte));
        AtasciiGlyph& g = glyphs[byte];
        if (c < 0x80) {
            g.bytes[0] = static_cast<char>(c);
            g.size = 1;
        } else if (c < 0x800) {
            g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            g.size = 2;
        } else {
            g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            g.size = 3;
        }
    }
    return glyphs;
}();

// The bytes whose glyph is the ASCII character of the same code, copied as
// they stand.
inline constexpr std::array<bool, 256> AtasciiAsItself = [] {
    std::array<bool, 256> same{};
    for (unsigned byte = 0; byte < 0x80; ++byte)
        same[byte] = AtasciiGlyphs[byte].size == 1 && static_cast<unsigned char>(AtasciiGlyphs[byte].bytes[0]) == byte;
    return same;
}();

} // namespace m65
