// ENTER and SAVE over any text: the fuzzer's bytes as lines of a BASIC
// listing, split at LF.
//
// What must hold: no crash and no read outside the text; every problem
// names a line of the text and a column inside it; what is accepted is a
// SAVE file that LIST lists whole, with a line for each line kept; and that
// listing, tokenized again, gives the same file byte for byte (where no line
// was moved or replaced; else the same listing).

#include "basic_encoder.hpp"
#include "basic_list.hpp"
#include "basic_program.hpp"
#include "fuzz_support.hpp"

#include <algorithm>

using namespace m65;
using namespace m65::fuzzing;

namespace {

std::vector<basic::TextLine> linesOf(std::span<const std::uint8_t> text) {
    std::vector<basic::TextLine> lines;
    std::size_t start = 0, number = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            lines.push_back({Bytes(text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(i)), ++number});
            start = i + 1;
        }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> text(data, size);
    const std::vector<basic::TextLine> lines = linesOf(text);
    const basic::EncodedProgram made = basic::encodeProgram(lines, {});
    for (const basic::EncodeProblem& p : made.problems) {
        if (p.line == 0) continue; // of the whole program
        require(p.line <= lines.size(), "a problem names a line of the text");
        require(p.column <= lines[p.line - 1].bytes.size() + 1, "a problem's column lies in its line");
    }
    if (!made.problems.empty()) {
        require(made.file.empty(), "nothing is made of a text with problems");
        return 0;
    }
    const auto program = basic::SavedProgram::read(made.file);
    require(program.has_value(), "what is made is a SAVE file");
    require(program->dialect() == basic::Dialect::AtariBasic, "what is made holds Atari BASIC's tokens alone");
    CollectingSink sink;
    const basic::ListOutcome outcome = basic::listProgram(*program, sink, "\n");
    require(outcome.complete(), "what is made lists whole");
    // A 0x9B inside a string or a REM is a line end to LIST; such a listing
    // is not a text of the same lines.
    if (std::find(data, data + size, std::uint8_t{0x9B}) != data + size) return 0;
    const std::string& listed = sink.written;
    require(static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n')) == made.lines,
            "a listed line for each line kept");
    const basic::EncodedProgram again = basic::encodeProgram(
        linesOf({reinterpret_cast<const std::uint8_t*>(listed.data()), listed.size()}), {});
    require(again.problems.empty(), "the listing of what was made is taken again");
    // Lines moved or replaced leave the variables numbered as they were
    // first typed (ENTER keeps a replaced line's names): the same listing.
    if (made.notes.empty()) {
        require(again.file == made.file, "the listing of what was made gives the same file");
    } else {
        CollectingSink second;
        basic::listProgram(*basic::SavedProgram::read(again.file), second, "\n");
        require(second.written == listed, "the listing of what was made lists the same again");
    }
    return 0;
}
