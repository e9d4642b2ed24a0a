#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace m65 {

// 256 slots from token byte to text; a slot whose view has no data holds no
// text (the token is unknown), while an empty text is a text that writes
// nothing.
using TokenTexts = std::array<std::string_view, 256>;

// A token's text in a slot of fixed size, so that a writer can copy the
// whole slot in one move and count only `size` of its bytes as written.
struct TextSlot {
    static constexpr std::size_t Capacity = 15; // no token text is longer
    static constexpr std::uint8_t NoText = 0xFF;

    char text[Capacity] = {};
    std::uint8_t size = NoText;

    constexpr TextSlot() = default;
    constexpr explicit TextSlot(std::string_view from) : size(static_cast<std::uint8_t>(from.size())) {
        for (std::size_t i = 0; i < from.size() && i < Capacity; ++i)
            text[i] = from[i];
    }
    constexpr bool hasText() const { return size != NoText; }
};
static_assert(sizeof(TextSlot) == 16);

using TokenSlots = std::array<TextSlot, 256>;

struct StatementTokens {
    TokenTexts texts;
    TokenSlots columns; // each text between a TAB and a space, as a listing puts it
};

struct OperandTokens {
    TokenTexts texts;
    TokenSlots slots;
};

struct TokenVocabulary {
    const StatementTokens& statements;
    const OperandTokens& operands;

    std::optional<std::string_view> statement(std::uint8_t token) const { return lookup(statements.texts[token]); }
    std::optional<std::string_view> operand(std::uint8_t token) const { return lookup(operands.texts[token]); }

private:
    static std::optional<std::string_view> lookup(std::string_view text) {
        if (text.data() == nullptr) return std::nullopt;
        return text;
    }
};

// The console lister's texts and the converter's. They agree slot for slot:
// operand 32 closes the bracket that operand 31 opens, and operand 39 is the
// one-character backslash operator, in every program.
extern const TokenVocabulary ListerVocabulary;
extern const TokenVocabulary ConverterVocabulary;

} // namespace m65
