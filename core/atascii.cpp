/*
 * Maps an ATASCII byte to the Unicode character that shows its glyph, and appends a Unicode
 * character to a string as UTF-8. Neither function keeps any state.
 */
#include "atascii.hpp"

namespace m65 {

namespace {

// The glyphs of 0x00 to 0x1F, which ASCII gives to control characters.
constexpr char32_t LowGlyphs[32] = {
    0x2665, 0x2523, 0x2503, 0x251B, 0x252B, 0x2513, 0x2571, 0x2572, // 0x00
    0x25E2, 0x2597, 0x25E3, 0x259D, 0x2598, 0x2594, 0x2581, 0x2596, // 0x08
    0x2663, 0x250F, 0x2501, 0x254B, 0x25CF, 0x2584, 0x258E, 0x2533, // 0x10
    0x253B, 0x258C, 0x2517, 0x241B, 0x2191, 0x2193, 0x2190, 0x2192, // 0x18
};

constexpr char32_t ReturnSymbol = 0x23CE;

} // namespace

char32_t atasciiCharacter(std::uint8_t byte) {
    // Must come before the mask: 0x9B AND 0x7F is 0x1B, which would show the end of line as the
    // glyph 0x241B.
    if (byte == AtasciiEndOfLine) return ReturnSymbol;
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

// The lead byte tells the length and each further byte carries six bits: 0x2665 takes the
// three-byte branch and becomes E2 99 A5.
void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace m65
