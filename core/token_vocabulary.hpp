#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace m65 {

// 256 slots from token byte to text; a slot whose view has no data holds no
// text (the token is unknown), while an empty text is a text that writes
// nothing.
using TokenTexts = std::array<std::string_view, 256>;

struct StatementTokens {
    TokenTexts texts;
};

struct OperandTokens {
    TokenTexts texts;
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
