// Numbers in the floating point of the Atari's mathematics package: six
// bytes, the first the exponent (the sign in bit 7, the power of 100 biased
// by 64), then ten decimal digits as five bytes of two BCD digits each, the
// first byte the integer part (1 to 99) unless the number is 0. Digits past
// the tenth are dropped, as the package drops them.

#include "items.hpp"

#include <cctype>
#include <string>

namespace m65::assembly {

std::optional<std::array<std::uint8_t, 6>> atariFloat(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    // The digits without leading zeros, and where the decimal point stands
    // among them.
    std::string digits;
    long point = 0;
    bool anyDigit = false, afterPoint = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !afterPoint) {
            afterPoint = true;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            anyDigit = true;
            if (digits.empty() && c == '0') {
                if (afterPoint) --point;
                continue;
            }
            digits += c;
            if (!afterPoint) ++point;
        } else {
            break;
        }
    }
    if (!anyDigit) return std::nullopt;
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
        ++at;
        bool minus = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) minus = text[at++] == '-';
        if (at == text.size()) return std::nullopt;
        long exponent = 0;
        for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
            exponent = std::min(exponent * 10 + (text[at] - '0'), 1000L);
        point += minus ? -exponent : exponent;
    }
    if (at != text.size()) return std::nullopt;
    std::array<std::uint8_t, 6> bytes{};
    if (digits.empty()) return bytes; // zero
    // value = 0.digits * 10^point; in pairs from a power of 100: an odd point
    // puts a 0 before the first digit.
    if (point % 2 != 0) {
        digits.insert(digits.begin(), '0');
        ++point;
    }
    const long exponent = point / 2 - 1 + 64;
    if (exponent < 0 || exponent > 127) return std::nullopt;
    digits.resize(10, '0');
    bytes[0] = static_cast<std::uint8_t>(exponent | (negative ? 0x80 : 0));
    for (std::size_t i = 0; i < 5; ++i)
        bytes[1 + i] = static_cast<std::uint8_t>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
    return bytes;
}

} // namespace m65::assembly
