#pragma once

// A program that Atari BASIC's SAVE wrote: the header of seven pointers, the
// variable name table, the variable value table and the statement table,
// seen as LOAD lays them out in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace m65::basic {

// The header's seven words, each an offset from LOMEM (so the first is 0).
struct Header {
    std::uint16_t lomem = 0, vntp = 0, vntd = 0, vvtp = 0, stmtab = 0, stmcur = 0, starp = 0;
};

inline constexpr std::size_t HeaderSize = 14;

// The header of a SAVE file, where the bytes are one: the first word 0, the
// pointers in their order from 0x100 up, the value table whole entries of 8
// bytes, and the file as long as what LOAD reads (14 + STARP - 256 bytes).
std::optional<Header> readHeader(std::span<const std::uint8_t> bytes);
// The same from the file's first bytes (at least 14) and its size.
std::optional<Header> readHeader(std::span<const std::uint8_t> head, std::uint64_t size);
inline bool isBasicProgram(std::span<const std::uint8_t> bytes) { return readHeader(bytes).has_value(); }

// Highest statement token of Atari BASIC (55, the line that did not parse)
// and highest operator or function token (0x54, STRIG).
inline constexpr std::uint8_t LastStatement = 55, LastOperator = 0x54;
inline constexpr std::uint8_t StatementRem = 0, StatementData = 1, StatementLet = 54, StatementError = 55;
inline constexpr std::uint8_t TokenNumber = 0x0E, TokenString = 0x0F, TokenEndOfLine = 0x16;

// A variable as LIST prints it.
struct VariableName {
    std::string bytes;     // as LIST prints them: 0x9B for a line end, bit 7 cleared, zeros left out
    bool skipsNext = false; // the name ends in '(': LIST leaves out the token after it
    bool found = true;      // false where memory holds no entry for it
};

class SavedProgram {
public:
    // Nothing where the bytes are no SAVE file.
    static std::optional<SavedProgram> read(std::span<const std::uint8_t> bytes);

    const Header& header() const { return header_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // Memory from VNTP to VNTP + STARP - 256, as LOAD leaves it: the file's
    // block with CLR's changes to the value table.
    bool holds(std::uint32_t address) const { return address >= header_.vntp && address < memoryEnd_; }
    std::uint8_t at(std::uint32_t address) const;
    std::uint16_t wordAt(std::uint32_t address) const {
        return static_cast<std::uint16_t>(at(address) | at(address + 1) << 8);
    }
    // Where an address of that memory stands in the file.
    std::size_t fileOffset(std::uint32_t address) const { return HeaderSize + (address - header_.vntp); }

    // The variables that the value table holds.
    std::size_t variableCount() const { return (header_.stmtab - header_.vvtp) / 8u; }
    // The name LIST prints for variable `number` (0 to 127); V0, V1, ... for
    // every variable where the names are scrambled.
    const VariableName& name(std::uint8_t number) const { return names_[number & 0x7F]; }
    // True where the name table holds other bytes than one name for each
    // variable (real protections write a 0x9B for every name).
    bool scrambled() const { return scrambled_; }

    // Bytes of the file after the program's end (STARP): those that LOAD
    // reads too (VNTP - 0x100 of them), and those after what it reads.
    std::size_t bytesLoadedBeyond() const { return header_.vntp - 0x100u; }
    std::size_t bytesAfterLoad() const { return bytes_.size() - HeaderSize - (header_.starp - 0x100u); }

private:
    SavedProgram(std::span<const std::uint8_t> bytes, const Header& header);
    void readNames();

    std::span<const std::uint8_t> bytes_;
    Header header_;
    std::uint32_t memoryEnd_ = 0;
    bool scrambled_ = false;
    std::array<VariableName, 128> names_;
};

// The lines of a program as LIST walks them: how many it lists, the first
// and the last number.
struct LineSpan {
    std::size_t lines = 0;
    unsigned first = 0, last = 0;
};
LineSpan lineSpan(const SavedProgram& program);

// Six bytes of BCD floating point as LIST prints them ("10", "0.5",
// "1E-03"), or nothing where they are no valid number.
std::optional<std::string> formatNumber(std::span<const std::uint8_t, 6> bytes);
// The same into `out` (room for 20 characters): the characters written, or 0.
std::size_t formatNumber(const std::uint8_t* bytes, char* out);

} // namespace m65::basic
