/*
 * Turns any bytes into a JSON string by walking them one UTF-8 sequence at a time: validSequence()
 * measures the next step, and jsonString() escapes it, copies it whole or replaces a single bad
 * byte.
 */
#include "json.hpp"

#include <cstdint>

namespace m65 {

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t validSequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(0);
    std::size_t length;
    std::uint32_t lowest;
    if (first < 0x80) return 1;
    if ((first & 0xE0) == 0xC0) length = 2, lowest = 0x80;
    else if ((first & 0xF0) == 0xE0) length = 3, lowest = 0x800;
    else if ((first & 0xF8) == 0xF0) length = 4, lowest = 0x10000;
    else return 0;
    if (text.size() < length) return 0;
    // Keeps the payload bits of the first byte: for length 3 the mask is 0x7F >> 3 = 0x0F.
    std::uint32_t code = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values past the last
    // code point.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string jsonString(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    while (!text.empty()) {
        const std::size_t length = validSequence(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid sequence right after a bad byte is still found.
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += digits[c >> 4 & 0xF];
            out += digits[c & 0xF];
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

} // namespace m65
