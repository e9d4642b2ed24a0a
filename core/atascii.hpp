#pragma once

#include <cstdint>
#include <string>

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
char32_t atasciiCharacter(std::uint8_t byte);

// Appends the UTF-8 form of a Unicode character.
void appendUtf8(std::string& text, char32_t character);

} // namespace m65
