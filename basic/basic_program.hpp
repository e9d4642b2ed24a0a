#pragma once

// A program that Atari BASIC's SAVE wrote: the header of seven pointers, the
// variable name table, the variable value table and the statement table,
// seen as LOAD lays them out in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
// Turbo-BASIC XL's: statements up to 0x64 (%GET), operators and functions up
// to 0x6D (ERL); 0x0D a hexadecimal constant, 0x00 before the number of a
// variable from 128 on.
inline constexpr std::uint8_t LastTurboStatement = 0x64, LastTurboOperator = 0x6D;
inline constexpr std::uint8_t TokenHex = 0x0D, TokenVariablePrefix = 0x00;

// Which BASIC a program's tokens are of. A program with a token that Atari
// BASIC lacks is Turbo-BASIC XL's where every token is one of Turbo-BASIC's,
// used as it uses them (no value straight after a value, a function with its
// parenthesis), and at least two of them, or a hexadecimal constant or a
// variable past 127, are Turbo-BASIC's own; one token alone is as likely a
// damaged byte. Any other is of another BASIC (BASIC XE and BASIC A+ use
// tokens of these numbers for other things).
enum class Dialect { AtariBasic, TurboBasic, Other };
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
    std::uint8_t at(std::uint32_t address) const {
        if (!holds(address)) return 0;
        const std::uint8_t byte = bytes_[fileOffset(address)];
        if (address >= header_.vvtp && address < header_.stmtab) [[unlikely]] return cleared(address, byte);
        return byte;
    }
    std::uint16_t wordAt(std::uint32_t address) const {
        return static_cast<std::uint16_t>(at(address) | at(address + 1) << 8);
    }
    // The statement table, STMTAB to STARP, as LOAD leaves it: the file's
    // bytes, which CLR does not change.
    std::span<const std::uint8_t> statements() const {
        return bytes_.subspan(fileOffset(header_.stmtab), header_.starp - header_.stmtab);
    }
    // Where an address of that memory stands in the file.
    std::size_t fileOffset(std::uint32_t address) const { return HeaderSize + (address - header_.vntp); }

    // The variables that the value table holds.
    std::size_t variableCount() const { return (header_.stmtab - header_.vvtp) / 8u; }
    // The name LIST prints for variable `number` (0 to 255: Turbo-BASIC XL
    // numbers them past 127); V0, V1, ... for every variable where the names
    // are scrambled.
    const VariableName& name(std::size_t number) const {
        number &= 0xFF;
        return number < names_.size() ? names_[number] : nameBeyond(number);
    }

    // Whose tokens the program holds, and where Atari BASIC's end: the first
    // line with a token it lacks, the token, and whether it is a statement's.
    Dialect dialect() const { return dialect_; }
    struct Foreign {
        unsigned line = 0;
        std::size_t offset = 0; // in the file
        std::uint8_t token = 0;
        bool statement = false;
    };
    const Foreign& firstForeign() const { return foreign_; }
    // True where the name table holds other bytes than one name for each
    // variable (real protections write a 0x9B for every name).
    bool scrambled() const { return scrambled_; }

    // Bytes of the file after the program's end (STARP): those that LOAD
    // reads too (VNTP - 0x100 of them), and those after what it reads.
    std::size_t bytesLoadedBeyond() const { return header_.vntp - 0x100u; }
    std::size_t bytesAfterLoad() const { return bytes_.size() - HeaderSize - (header_.starp - 0x100u); }

private:
    SavedProgram(std::span<const std::uint8_t> bytes, const Header& header);
    // A byte of the value table as CLR leaves it.
    std::uint8_t cleared(std::uint32_t address, std::uint8_t byte) const;
    void readNames();
    // A name past the table's entries, which only a damaged program asks for:
    // the names from there on are read the first time one is.
    const VariableName& nameBeyond(std::size_t number) const;
    void findDialect();

    std::span<const std::uint8_t> bytes_;
    Header header_;
    std::uint32_t memoryEnd_ = 0;
    bool scrambled_ = false;
    std::vector<VariableName> names_; // from variable 0 on: the table's, or all 256 where scrambled
    struct Beyond;
    std::shared_ptr<Beyond> beyond_;
    Dialect dialect_ = Dialect::AtariBasic;
    Foreign foreign_;
};

// Memory as the lines are read: a byte of the statement table straight from
// the file, any other as the program's at() gives it.
class LineBytes {
public:
    explicit LineBytes(const SavedProgram& program)
        : program_(program), table_(program.statements()), stmtab_(program.header().stmtab) {}
    std::uint8_t operator()(std::uint32_t address) const {
        const std::uint32_t i = address - stmtab_;
        return i < table_.size() ? table_[i] : program_.at(address);
    }

private:
    const SavedProgram& program_;
    std::span<const std::uint8_t> table_;
    std::uint32_t stmtab_;
};

// The lines of a program as LIST walks them: how many it lists, the first
// and the last number.
struct LineSpan {
    std::size_t lines = 0;
    unsigned first = 0, last = 0;
};
LineSpan lineSpan(const SavedProgram& program);

// The value of a Turbo-BASIC XL hexadecimal constant's six bytes: a whole
// number from 0 to 65535, or nothing.
std::optional<std::uint32_t> hexValue(const std::uint8_t* bcd);

// Six bytes of BCD floating point as LIST prints them ("10", "0.5",
// "1E-03"), or nothing where they are no valid number.
std::optional<std::string> formatNumber(std::span<const std::uint8_t, 6> bytes);
// The same into `out` (room for 20 characters): the characters written, or 0.
std::size_t formatNumber(const std::uint8_t* bytes, char* out);

} // namespace m65::basic
