#pragma once

// What a file is and what it holds, as m65 info and dir say it: a tokenized
// source's records, an Atari executable's segments, Atari text's lines.

#include "basic_program.hpp"
#include "disk_image.hpp"
#include "file_system.hpp"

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

// Atari text: neither a tokenized source, an executable nor a BASIC
// program; at least one ATASCII line end (0x9B); and at least 90 % of its
// bytes printable (0x20 to 0x7A, 0x9B, 0xA0 to 0xFA), or 60 % where no line
// (those after the last 0x9B one too) is longer than 120 bytes, the screen
// editor's longest. The one rule of every command.
bool isAtariText(std::span<const std::uint8_t> bytes);

// A text of this system as Atari text: each LF or CR LF a 0x9B, each TAB
// a 0x7F (the Atari's tab), every other byte as it is.
std::vector<std::uint8_t> atariTextOf(std::span<const std::uint8_t> text);
// Atari text as a text of this system: each 0x9B `lineEnd`, each 0x7F a TAB.
std::vector<std::uint8_t> hostTextOf(std::span<const std::uint8_t> atari, std::string_view lineEnd);

// A SAVEd program is Basic (Atari BASIC's), TurboBasic or OtherBasic, by
// the tokens it holds (basic::Dialect).
enum class FileKind { Mac65, Mac65BadLength, Executable, Basic, TurboBasic, OtherBasic, AtariText, Data };
inline bool isBasicKind(FileKind kind) {
    return kind == FileKind::Basic || kind == FileKind::TurboBasic || kind == FileKind::OtherBasic;
}
FileKind kindOf(std::span<const std::uint8_t> bytes);
// The same, and the program read on the way where the file is one, so that
// it need not be read again.
FileKind kindOf(std::span<const std::uint8_t> bytes, std::optional<basic::SavedProgram>& program);
std::string_view kindId(FileKind kind);   // as JSON gives it: "mac65", ...
std::string_view kindText(FileKind kind); // as a person reads it
// What dir says of a file: its kind, and the lines of a BASIC program or
// of Atari text.
std::string describeKind(std::span<const std::uint8_t> bytes, FileKind kind);
// The same, and shorter forms of it for a narrow column.
std::vector<std::string> describeKindShorter(std::span<const std::uint8_t> bytes, FileKind kind);

// What a disk boots, as info and dir say it: nothing (blank boot sectors),
// no DOS (the boot sectors that m65 new writes, which end in the boot
// error), m65's loader and the file it loads, a DOS and its DOS.SYS (which
// its boot record points to), or boot sectors of another kind.
struct Boots {
    enum Kind { Nothing, NoDos, Loader, Dos, Other } kind = Nothing;
    std::string text;
};
// (`files` null: a disk whose file system m65 does not read.)
Boots bootsOf(const disk::DiskImage& image, const disk::FileSystem* files);

// "PATH: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 700
// sectors free": the line of dir's footer that says what the disk is.
// (`files` null: `why` says what it lacks.)
std::string diskLine(const std::string& path, const disk::DiskImage& image, const disk::FileSystem* files,
                     const std::string& why = {});

} // namespace m65
