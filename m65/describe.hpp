#pragma once

// What a file is and what it holds, as m65 info and dir say it: a tokenized
// source's records, an Atari executable's segments, Atari text's lines.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace m65 {

// An Atari executable in the binary load format: FF FF, then segments of a
// first and a last address (low byte first) and the bytes between them,
// each perhaps led by FF FF again.
struct Segment {
    std::uint16_t first = 0, last = 0;
    std::size_t length = 0; // the bytes the file holds of it
    bool cut = false;       // the file ends inside it
    bool reversed = false;  // its last address is below its first
};
struct Executable {
    std::vector<Segment> segments;
    std::vector<std::uint16_t> inits; // the INIT addresses that segments at $02E2 set, in order
    std::optional<std::uint16_t> run; // the RUN address that a segment at $02E0 sets last
    bool cutShort = false;            // the file ends inside a segment or its header
    std::size_t trailing = 0;         // bytes after the last segment that make none
};
// Nothing when the bytes do not begin with FF FF.
std::optional<Executable> readExecutable(std::span<const std::uint8_t> bytes);

// "Atari executable, 3 segments, $2000-$3FFF" (", cut short" where it is).
std::string executableKind(const Executable& executable);

// "$2000"
std::string hexWord(unsigned value);

enum class FileKind { Mac65, Mac65BadLength, Executable, Basic, AtariText, Data };
FileKind kindOf(std::span<const std::uint8_t> bytes);
std::string_view kindId(FileKind kind);   // as JSON gives it: "mac65", ...
std::string_view kindText(FileKind kind); // as a person reads it
// What dir says of a file: its kind, and the lines of a BASIC program or
// of Atari text.
std::string describeKind(std::span<const std::uint8_t> bytes, FileKind kind);
// The same, and shorter forms of it for a narrow column.
std::vector<std::string> describeKindShorter(std::span<const std::uint8_t> bytes, FileKind kind);

} // namespace m65
