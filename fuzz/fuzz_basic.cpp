// Atari BASIC's LIST over any saved program: the fuzzer's bytes as a SAVE
// file, their header made one that LOAD takes where it is not.
//
// What must hold: no crash and no read outside the file; the listing ends
// (a line of length 0 and offsets that do not move forward are refused,
// never followed); the same listing twice; the glyph form has the lines of
// the byte form; every refusal names its line; and any six bytes that are
// listed as a number are that number's bytes again when read back.

#include "basic_list.hpp"
#include "basic_program.hpp"
#include "basic_program_builder.hpp"
#include "atascii_sink.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <array>

using namespace m65;
using namespace m65::fuzzing;

namespace {

// The bytes with a header that passes: the pointers taken from the input's
// first words, put in order from 0x100 up, the value table whole entries,
// and STARP no further than the file holds.
Bytes withBasicHeader(Bytes bytes) {
    if (basic::isBasicProgram(bytes)) return bytes;
    if (bytes.size() < basic::HeaderSize) bytes.resize(basic::HeaderSize);
    const std::size_t block = bytes.size() - basic::HeaderSize;
    std::array<unsigned, 6> words{};
    for (std::size_t i = 0; i < 6; ++i)
        words[i] = (bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8) % (block + 1);
    std::sort(words.begin(), words.end());
    words[3] -= (words[3] - words[2]) % 8; // STMTAB - VVTP
    words[3] = std::max(words[3], words[2]);
    const auto put = [&](std::size_t at, unsigned value) {
        bytes[at] = static_cast<std::uint8_t>(value);
        bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    put(0, 0);
    for (std::size_t i = 0; i < 6; ++i)
        put(2 + 2 * i, 0x100 + words[i]);
    return bytes;
}

std::size_t count(const std::string& text, char c) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)); }

// Counts the line ends that the lister hands it apart from the bytes it
// copies, among which a 0x0A may stand.
class LineEnds final : public OutputSink {
public:
    void writeText(std::string_view text) override { ends += text == "\n"; }
    void writeRawByte(std::uint8_t) override {}
    std::size_t ends = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Six bytes as a number: what is listed reads back into them.
    if (size >= 6) {
        const std::span<const std::uint8_t, 6> six(data, 6);
        if (const auto text = basic::formatNumber(six)) {
            const Bytes again = fixtures::basicNumber(*text);
            require(std::equal(again.begin() + 1, again.end(), data), "a listed number reads back into its bytes");
        }
    }

    const Bytes file = withBasicHeader(Bytes(data, data + std::min<std::size_t>(size, 8192)));
    const auto program = basic::SavedProgram::read(file);
    require(program.has_value(), "the header made is one that LOAD takes");
    CollectingSink raw, again;
    const basic::ListOutcome outcome = basic::listProgram(*program, raw, "\n");
    const basic::ListOutcome second = basic::listProgram(*program, again, "\n");
    require(raw.written == again.written && outcome.kind == second.kind, "the same listing twice");

    StringBlocks glyphs;
    AtasciiSink<BlockSink> rendered(glyphs, true);
    basic::listProgram(*program, rendered, "\n");
    glyphs.flush();
    LineEnds lines;
    basic::listProgram(*program, lines, "\n");
    require(count(glyphs.text, '\n') == lines.ends, "the glyph form has the lines of the byte form");

    if (!outcome.complete()) {
        const std::string problem = basic::problemText(outcome);
        require(problem.starts_with("line " + std::to_string(outcome.line)), "a refusal names its line");
        require(outcome.offset < file.size(), "a refusal's offset lies in the file");
    }
    return 0;
}
