#pragma once

// The assembler: MAC/65 sources, as the core's line records, into an Atari
// executable, as MAC/65 assembles them. Two passes over the records in
// order, includes and macro expansions in place; it never prints.

#include "source_encoder.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace m65::assembly {

using Bytes = std::vector<std::uint8_t>;

// A line of a source: the file (its index in Result::files) and the record.
struct LineRef {
    std::uint32_t file = 0;
    std::uint32_t record = 0;
};

struct Problem {
    LineRef where;
    std::size_t column = 0; // in the line as the listing writes it, from 1; 0 for the line as a whole
    std::string message;
};

// A source file as the assembler holds it: its records.
struct SourceFile {
    std::string name;     // as messages show it
    std::string identity; // the same for the same file, however named
    struct Record {
        std::uint16_t lineNumber;
        Bytes body;
        std::vector<ColumnMark> typed = {}; // of a text: where its items were typed (else empty)
    };
    std::vector<Record> records;
};

// Finds the files that .INCLUDE names; the command knows drives and folders.
class Sources {
public:
    virtual ~Sources() = default;
    struct Found {
        Bytes bytes;          // a tokenized file, or text that tokenize reads
        std::string name;     // as messages show it
        std::string identity; // the same for the same file, however named
        std::string why;      // empty when found
    };
    // `device` is "D1:" to "D8:" or "H1:"; `name` the file name after it.
    virtual Found open(std::string_view device, std::string_view name) = 0;
};

struct Define {
    std::string name;
    std::uint16_t value;
};

struct Options {
    std::vector<Define> defines; // labels defined before the first line
    bool listing = false;        // fill Result::listed
    // Macros that call themselves twice, or files included twice over,
    // would expand without end in all but name: a pass stops past this
    // many lines.
    std::size_t mostLines = 500'000;
};

// A line as the listing shows it: where it stood, the address and the
// object bytes it made.
struct ListedLine {
    LineRef where;
    std::optional<std::uint16_t> address;
    Bytes bytes;
    bool equate = false; // the address is the value of "=", not the location counter
    enum class Heading { None, Title, Page } heading = Heading::None;
};

struct Symbol {
    std::string name;
    std::uint16_t value;
};

struct Result {
    std::vector<SourceFile> files; // [0] is the source itself
    Bytes object;                  // FF FF and the segments; empty when there are errors
    std::vector<LineRef> origins;  // for each byte of `object`, the line that made it
    std::vector<Problem> errors;   // in the order of the source
    std::vector<Problem> warnings;
    std::vector<ListedLine> listed; // the lines that .OPT LIST lists
    std::vector<std::uint8_t> tabs; // the listing's columns, as .TAB last set them
    std::string title;              // as .TITLE last set it
    std::vector<Symbol> symbols;    // sorted by name
};

// The file of `bytes` as records: a tokenized file, or text read as
// tokenize reads it; the problems say why not.
std::optional<SourceFile> readSource(std::span<const std::uint8_t> bytes, const std::string& name,
                                     std::vector<std::string>& problems);

Result assemble(SourceFile source, Sources& sources, const Options& options);

// The listing's text: each listed line's address, its first three bytes
// (more on lines of their own), its number and its text, then the labels.
std::string listingOf(const Result& result);
// A line as m65 list writes it, without its number (UTF-8 glyphs).
std::string lineText(const SourceFile::Record& record);
// `value` as `digits` hexadecimal digits, upper case.
std::string hexText(unsigned value, int digits);

} // namespace m65::assembly
