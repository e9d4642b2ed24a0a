/*
 * Builds the token-to-text tables at compile time and publishes them as two vocabularies. Two
 * source lists, one indexed by token and one of token-text pairs, are expanded into 256-entry
 * tables, each holding a plain view and a fixed-size slot per token. Entries that no list fills
 * keep a view without data, which lookups report as unknown. Both vocabularies refer to the same
 * tables, so a changed text shows in both.
 */
#include "token_vocabulary.hpp"

#include <cstddef>
#include <utility>

namespace m65 {

namespace {

// clang-format off
// Statement tokens 0 to 95, in token order; 96 to 255 have no text.
constexpr std::string_view StatementList[96] = {
    "ERROR -", ".IF",    ".ELSE", ".ENDIF", ".MACRO", ".ENDM", ".TITLE",   "",       // 0x00
    ".PAGE",   ".WORD",  ".ERROR", ".BYTE", ".SBYTE", ".DBYTE", ".END",    ".OPT",   // 0x08
    ".TAB",    ".INCLUDE", ".DS",  ".ORG",  ".EQU",   "BRA",   "TRB",      "TSB",    // 0x10
    ".FLOAT",  ".CBYTE", ";",      ".LOCAL", ".SET",  "*=",    "=",        ".=",     // 0x18
    "JSR",     "JMP",    "DEC",    "INC",    "LDX",   "LDY",   "STX",      "STY",    // 0x20
    "CPX",     "CPY",    "BIT",    "BRK",    "CLC",   "CLD",   "CLI",      "CLV",    // 0x28
    "DEX",     "DEY",    "INX",    "INY",    "NOP",   "PHA",   "PHP",      "PLA",    // 0x30
    "PLP",     "RTI",    "RTS",    "SEC",    "SED",   "SEI",   "TAX",      "TAY",    // 0x38
    "TSX",     "TXA",    "TXS",    "TYA",    "BCC",   "BCS",   "BEQ",      "BMI",    // 0x40
    "BNE",     "BPL",    "BVC",    "BVS",    "ORA",   "AND",   "EOR",      "ADC",    // 0x48
    "STA",     "LDA",    "CMP",    "SBC",    "ASL",   "ROL",   "LSR",      "ROR",    // 0x50
    "",        "STZ",    "DEA",    "INA",    "PHX",   "PHY",   "PLX",      "PLY",    // 0x58
};

// Operand tokens that have a text; every other slot has none. The number
// items 5, 6, 7, 8, the character constant 10 and the comment 59 are decoded
// by their own rules and hold the empty text.
constexpr std::pair<std::uint8_t, std::string_view> OperandList[] = {
    {5, ""},       {6, ""},       {7, ""},       {8, ""},       {10, ""},     {11, "%%$"},   {12, "%%"},
    {13, "*"},     {18, "+"},     {19, "-"},     {20, "*"},     {21, "/"},    {22, "&"},     {24, "="},
    {25, "<="},    {26, ">="},    {27, "<>"},    {28, ">"},     {29, "<"},    {30, "-"},     {31, "["},
    {32, "]"},     {36, "!"},     {37, "^"},     {39, "\\"},    {47, ".REF"}, {48, ".DEF"},  {49, ".NOT"},
    {50, ".AND"},  {51, ".OR"},   {52, "<"},     {53, ">"},     {54, ",X)"},  {55, "),Y"},   {56, ",Y"},
    {57, ",X"},    {58, ")"},     {59, ""},      {61, ","},     {62, "#"},    {63, "A"},     {64, "("},
    {65, "\""},    {69, "NO"},    {70, "OBJ"},   {71, "ERR"},   {72, "EJECT"}, {73, "LIST"}, {74, "XREF"},
    {75, "MLIST"}, {76, "CLIST"}, {77, "NUM"},
};
// clang-format on

constexpr bool fitsSlots() {
    // The 2 is for the TAB and the space that makeStatements puts around a text, so a statement
    // text may have at most 13 characters.
    for (std::string_view text : StatementList)
        if (text.size() + 2 > TextSlot::Capacity) return false;
    for (const auto& entry : OperandList)
        if (entry.second.size() > TextSlot::Capacity) return false;
    return true;
}
// TextSlot copies at most 15 characters but stores the full size, so a longer text would leave a
// size that counts bytes the slot does not hold.
static_assert(fitsSlots(), "every token text fits a TextSlot");

constexpr StatementTokens makeStatements() {
    StatementTokens table{};
    for (std::size_t token = 0; token < std::size(StatementList); ++token) {
        // The "" of token 7 has a data pointer, so it is found as an empty text, unlike token 96,
        // whose view stays null.
        table.texts[token] = StatementList[token];
        // LDA becomes TAB, L, D, A, space with size 5; an empty text still yields TAB and space,
        // size 2.
        std::array<char, TextSlot::Capacity> column{'\t'};
        std::size_t size = 1;
        for (char c : StatementList[token])
            column[size++] = c;
        column[size++] = ' ';
        table.columns[token] = TextSlot({column.data(), size});
    }
    return table;
}

constexpr OperandTokens makeOperands() {
    OperandTokens table{};
    for (const auto& [token, text] : OperandList) {
        table.texts[token] = text;
        // Operand 5 gets size 0 and counts as having text; an unlisted operand such as 9 keeps
        // NoText.
        table.slots[token] = TextSlot(text);
    }
    return table;
}

// The vocabularies hold references to these tables, so they must have static storage and not be
// temporaries.
constexpr StatementTokens Statements = makeStatements();
constexpr OperandTokens Operands = makeOperands();

} // namespace

const TokenVocabulary ListerVocabulary{Statements, Operands};
const TokenVocabulary ConverterVocabulary{Statements, Operands};

} // namespace m65
