#pragma once

// A tokenized source as text: its header judged, its records decoded as
// m65list decodes them, the copied bytes rendered as UTF-8 or left as stored.

#include "basic_list.hpp"
#include "block_sink.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace m65 {

// The bytes read of a tokenized file: at most one more than the largest
// valid file, which is enough to judge any length field.
// (and the most padding that a transfer leaves after them).
inline constexpr std::size_t LargestSourceRead = 65'540 + 255;

// A tokenized file's header against its size. A file whose records end
// where the length field says, followed by at most 255 bytes of padding
// (0x00, 0x1A or 0x9B, as a transfer in blocks leaves them), is a source
// whose `padding` is left out.
struct SourceCheck {
    enum Kind { Source, NotTokenized, WrongLength };
    Kind kind = NotTokenized;
    std::uint64_t lengthField = 0; // the bytes of records it counts
    std::uint64_t held = 0;        // the bytes of records the file holds
    std::uint64_t padding = 0;     // of a Source: the bytes after its records
};
SourceCheck checkSource(std::span<const std::uint8_t> bytes, std::uint64_t fileSize);

// The header and the records of a Source, without its padding.
inline std::span<const std::uint8_t> recordsOf(std::span<const std::uint8_t> bytes, const SourceCheck& check) {
    return bytes.first(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(check.lengthField + 4)));
}
// "(12 bytes of padding after the records left out)"
std::string paddingNote(const SourceCheck& check);

// "invalid length field (it counts 1000 bytes of records, the file holds 997)"
std::string lengthProblem(const SourceCheck& check);

struct ListingStyle {
    bool numbered = true; // line numbers in front, as m65list; without, as m65src
    bool raw = false;     // the copied bytes as stored
    bool colour = false;  // inverse video shown in reverse
};

struct ListingOutcome {
    bool complete = true;
    std::uint16_t line = 0; // for an unknown token: its line and the token
    std::uint8_t token = 0;
};

// Lists the records after the 4-byte header, as m65list reads a file of
// exactly these bytes; the length field is not looked at.
// (With `plainInverse`, whether inverse video was written as plain glyphs,
// as it is without colour; the same for the writers below.)
ListingOutcome writeListing(std::span<const std::uint8_t> bytes, const ListingStyle& style, BlockSink& out,
                            bool* plainInverse = nullptr);

// Its lines: one for each 0x9B, and the rest after the last one.
std::size_t atariTextLines(std::span<const std::uint8_t> bytes);
// Writes it as m65 list writes a source's text: each byte as its glyph (or
// as stored, with `style.raw`), one line for each 0x9B, LF line ends.
void writeAtariText(std::span<const std::uint8_t> bytes, const ListingStyle& style, BlockSink& out,
                    bool* plainInverse = nullptr);

// An Atari BASIC program as its LIST writes it, each 0x9B a line end (LF):
// the characters as their glyphs, or as stored with `style.raw`; the line
// numbers stay, as they are the program's.
basic::ListOutcome writeBasicListing(const basic::SavedProgram& program, const ListingStyle& style, BlockSink& out,
                                     bool* plainInverse = nullptr);

// "line 20: unknown token 0x70"
std::string unknownTokenProblem(const ListingOutcome& outcome);

// Standard output in blocks; the first failed write is kept.
class StdoutBlocks final : public BlockSink {
public:
    StdoutBlocks() : BlockSink(block_) {}
    int error() const { return error_; }
    // What a command ends with after a failed write: the error kept for
    // the end of the run, which says it (or, for a closed pipe, ends
    // quietly); status 1.
    int failed() const;

private:
    char block_[BlockSize];
    void deliver(const char* bytes, std::size_t count) override;
    int error_ = 0;
    bool closedPipe_ = false;
};

} // namespace m65
