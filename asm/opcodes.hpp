#pragma once

// The 6502's instructions by mnemonic and addressing mode, with the 65C02's
// that MAC/65's vocabulary names: one table, indexed by the statement token.

#include <array>
#include <cstdint>
#include <optional>

namespace m65::assembly {

enum class Mode : std::uint8_t {
    Implied,
    Accumulator,
    Immediate,
    ZeroPage,
    ZeroPageX,
    ZeroPageY,
    Absolute,
    AbsoluteX,
    AbsoluteY,
    Indirect,          // JMP (ADDR)
    IndexedIndirect,   // (ZP,X)
    IndirectIndexed,   // (ZP),Y
    ZeroPageIndirect,  // (ZP), the 65C02's
    Relative,
};
inline constexpr std::size_t ModeCount = 14;

// The opcode of the instruction whose statement token is `statement` in
// `mode`, or nothing where it has no such mode (or is no instruction).
std::optional<std::uint8_t> opcodeOf(std::uint8_t statement, Mode mode);
// Whether the statement token is an instruction.
bool isInstruction(std::uint8_t statement);
// The size of an instruction in `mode`: 1, 2 or 3 bytes.
std::size_t instructionSize(Mode mode);

} // namespace m65::assembly
