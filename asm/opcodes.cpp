/*
 * Tells which opcode an instruction has in an addressing mode and how many bytes it takes. The
 * constant table is keyed by mnemonic, with one column for each Mode. On first use, byStatement
 * builds a second table that leads from a statement token straight to its row, by matching the
 * vocabulary's spellings against the mnemonics. opcodeOf and isInstruction go through that second
 * table, while instructionSize looks at the mode alone and does not ask whether an instruction has
 * it.
 */
#include "opcodes.hpp"

#include "token_vocabulary.hpp"

#include <string_view>

namespace m65::assembly {

namespace {

// Lies outside the range of a byte, because 0x00 is a real opcode, that of BRK. This is why the
// columns are int and not std::uint8_t.
constexpr int No = -1;

// One row of the table, filled by position, so the values must stand in the order of Mode's
// enumerators. A new mode needs ModeCount raised and a value in each row at the same place: a row
// that is too short is filled up with 0, which reads as opcode 0x00 and not as No. Only ASL, ROL,
// LSR and ROR use the accumulator column; DEA and INA stand under implied.
struct Instruction {
    std::string_view mnemonic; // as MAC/65's vocabulary spells it
    int opcodes[ModeCount];    // by Mode; No where the instruction has no such mode
};

// clang-format off
constexpr Instruction Instructions[] = {
    // implied, accumulator, #, zp, zp,X, zp,Y, abs, abs,X, abs,Y, (abs), (zp,X), (zp),Y, (zp), relative
    {"ORA", {  No,   No, 0x09, 0x05, 0x15,   No, 0x0D, 0x1D, 0x19,   No, 0x01, 0x11, 0x12,   No}},
    {"AND", {  No,   No, 0x29, 0x25, 0x35,   No, 0x2D, 0x3D, 0x39,   No, 0x21, 0x31, 0x32,   No}},
    {"EOR", {  No,   No, 0x49, 0x45, 0x55,   No, 0x4D, 0x5D, 0x59,   No, 0x41, 0x51, 0x52,   No}},
    {"ADC", {  No,   No, 0x69, 0x65, 0x75,   No, 0x6D, 0x7D, 0x79,   No, 0x61, 0x71, 0x72,   No}},
    {"STA", {  No,   No,   No, 0x85, 0x95,   No, 0x8D, 0x9D, 0x99,   No, 0x81, 0x91, 0x92,   No}},
    {"LDA", {  No,   No, 0xA9, 0xA5, 0xB5,   No, 0xAD, 0xBD, 0xB9,   No, 0xA1, 0xB1, 0xB2,   No}},
    {"CMP", {  No,   No, 0xC9, 0xC5, 0xD5,   No, 0xCD, 0xDD, 0xD9,   No, 0xC1, 0xD1, 0xD2,   No}},
    {"SBC", {  No,   No, 0xE9, 0xE5, 0xF5,   No, 0xED, 0xFD, 0xF9,   No, 0xE1, 0xF1, 0xF2,   No}},
    {"ASL", {  No, 0x0A,   No, 0x06, 0x16,   No, 0x0E, 0x1E,   No,   No,   No,   No,   No,   No}},
    {"ROL", {  No, 0x2A,   No, 0x26, 0x36,   No, 0x2E, 0x3E,   No,   No,   No,   No,   No,   No}},
    {"LSR", {  No, 0x4A,   No, 0x46, 0x56,   No, 0x4E, 0x5E,   No,   No,   No,   No,   No,   No}},
    {"ROR", {  No, 0x6A,   No, 0x66, 0x76,   No, 0x6E, 0x7E,   No,   No,   No,   No,   No,   No}},
    {"JSR", {  No,   No,   No,   No,   No,   No, 0x20,   No,   No,   No,   No,   No,   No,   No}},
    {"JMP", {  No,   No,   No,   No,   No,   No, 0x4C,   No,   No, 0x6C,   No,   No,   No,   No}},
    {"DEC", {  No,   No,   No, 0xC6, 0xD6,   No, 0xCE, 0xDE,   No,   No,   No,   No,   No,   No}},
    {"INC", {  No,   No,   No, 0xE6, 0xF6,   No, 0xEE, 0xFE,   No,   No,   No,   No,   No,   No}},
    {"LDX", {  No,   No, 0xA2, 0xA6,   No, 0xB6, 0xAE,   No, 0xBE,   No,   No,   No,   No,   No}},
    {"LDY", {  No,   No, 0xA0, 0xA4, 0xB4,   No, 0xAC, 0xBC,   No,   No,   No,   No,   No,   No}},
    {"STX", {  No,   No,   No, 0x86,   No, 0x96, 0x8E,   No,   No,   No,   No,   No,   No,   No}},
    {"STY", {  No,   No,   No, 0x84, 0x94,   No, 0x8C,   No,   No,   No,   No,   No,   No,   No}},
    {"CPX", {  No,   No, 0xE0, 0xE4,   No,   No, 0xEC,   No,   No,   No,   No,   No,   No,   No}},
    {"CPY", {  No,   No, 0xC0, 0xC4,   No,   No, 0xCC,   No,   No,   No,   No,   No,   No,   No}},
    {"BIT", {  No,   No,   No, 0x24,   No,   No, 0x2C,   No,   No,   No,   No,   No,   No,   No}},
    {"TRB", {  No,   No,   No, 0x14,   No,   No, 0x1C,   No,   No,   No,   No,   No,   No,   No}},
    {"TSB", {  No,   No,   No, 0x04,   No,   No, 0x0C,   No,   No,   No,   No,   No,   No,   No}},
    {"STZ", {  No,   No,   No, 0x64, 0x74,   No, 0x9C, 0x9E,   No,   No,   No,   No,   No,   No}},
    {"BRK", {0x00,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"CLC", {0x18,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"CLD", {0xD8,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"CLI", {0x58,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"CLV", {0xB8,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"DEX", {0xCA,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"DEY", {0x88,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"INX", {0xE8,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"INY", {0xC8,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"NOP", {0xEA,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"PHA", {0x48,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"PHP", {0x08,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"PLA", {0x68,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"PLP", {0x28,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"RTI", {0x40,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"RTS", {0x60,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"SEC", {0x38,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"SED", {0xF8,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"SEI", {0x78,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"TAX", {0xAA,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"TAY", {0xA8,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"TSX", {0xBA,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"TXA", {0x8A,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"TXS", {0x9A,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"TYA", {0x98,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"DEA", {0x3A,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"INA", {0x1A,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"PHX", {0xDA,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"PHY", {0x5A,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"PLX", {0xFA,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"PLY", {0x7A,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No}},
    {"BCC", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0x90}},
    {"BCS", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0xB0}},
    {"BEQ", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0xF0}},
    {"BMI", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0x30}},
    {"BNE", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0xD0}},
    {"BPL", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0x10}},
    {"BVC", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0x50}},
    {"BVS", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0x70}},
    {"BRA", {  No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No,   No, 0x80}},
};
// clang-format on

// The table by statement token.
struct ByStatement {
    // With 256 entries, a std::uint8_t token can index it without a range check. Entries start as
    // null, which means that the token is no instruction. The others point into the constant
    // table, which lives as long as the program.
    std::array<const Instruction*, 256> instructions{};
    // Compares each mnemonic with the spellings of tokens 0 to 95; entries from 96 up stay null.
    // The spellings must match exactly. A mnemonic that the vocabulary spells differently gets no
    // entry and raises no error, so opcodeOf would never find its row.
    ByStatement() {
        for (const Instruction& instruction : Instructions)
            for (unsigned t = 0; t < 96; ++t)
                if (ListerVocabulary.statement(static_cast<std::uint8_t>(t)) == instruction.mnemonic)
                    instructions[t] = &instruction;
    }
};

const ByStatement& byStatement() {
    // Built at the first call and then shared. The language makes this initialization happen once
    // even with several threads, and the vocabulary is not read before it is needed.
    static const ByStatement table;
    return table;
}

} // namespace

// Gives nothing in two cases: the token is no instruction, or the instruction lacks the mode. JSR
// and JMP, for example, have no zero page column, so a caller must ask for Absolute even when the
// address is below 0x100.
std::optional<std::uint8_t> opcodeOf(std::uint8_t statement, Mode mode) {
    const Instruction* instruction = byStatement().instructions[statement];
    if (instruction == nullptr) return std::nullopt;
    // The enumerator's value is the column, so mode must be one of those that Mode declares. For
    // LDA, Immediate is column 2 and gives 0xA9, and ZeroPage is column 3 and gives 0xA5.
    const int opcode = instruction->opcodes[static_cast<std::size_t>(mode)];
    // Tested before the cast, which would turn -1 into 0xFF and pass it off as an opcode.
    if (opcode == No) return std::nullopt;
    return static_cast<std::uint8_t>(opcode);
}

// True for a token with a row in the table, whatever modes that row has; a true result does not
// promise that opcodeOf finds an opcode for a given mode.
bool isInstruction(std::uint8_t statement) { return byStatement().instructions[statement] != nullptr; }

// Counts the opcode byte and its operand, so the size is known from the mode before any opcode is
// looked up.
std::size_t instructionSize(Mode mode) {
    switch (mode) {
    case Mode::Implied:
    case Mode::Accumulator: return 1;
    case Mode::Absolute:
    case Mode::AbsoluteX:
    case Mode::AbsoluteY:
    // The pointer of JMP (ADDR) is a full 16-bit address, which makes 3 bytes. The other bracketed
    // modes hold a zero page address and fall to the default.
    case Mode::Indirect: return 3;
    // Covers immediate, the zero page forms and relative, each with one operand byte. A mode added
    // to the enumeration also lands here, and so counts as 2 bytes unless it gets its own case.
    default: return 2;
    }
}

} // namespace m65::assembly
