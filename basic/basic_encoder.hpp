#pragma once

// Atari BASIC's ENTER and then SAVE: lines of text (ATASCII bytes, one line
// each, without its end) made the SAVE file that Atari BASIC would write
// for them. Keywords are matched in the statement table's order, with '.'
// ending an abbreviation; each operator, '(' and ',' gets the token that
// the syntax tables choose for its place; numbers become BCD as the ROM's
// conversion makes them; variables are numbered in the order they first
// appear, their values as NEW leaves them. A line that Atari BASIC's syntax
// refuses is a problem with its column and what was expected there: ENTER
// would keep it as an ERROR- line, and no file is made of such a text.
//
// Knows no disk, no command and no text encoding of the host.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace m65::basic {

struct EncodeProblem {
    std::size_t line = 0;   // in the text, from 1
    std::size_t column = 0; // from 1; 0 for the line as a whole
    std::string reason;
};

struct EncodeSettings {
    // The immediate line's SAVE "..." (what SAVE leaves there): the name the
    // program is saved under.
    std::string saveName = "D:PROGRAM.BAS";
};

struct EncodedProgram {
    std::vector<std::uint8_t> file;     // the SAVE file, when there are no problems
    std::vector<EncodeProblem> problems; // in the order of the text
    std::vector<EncodeProblem> notes;    // lines put in order, or replaced by a later one
    std::size_t lines = 0;               // program lines
};

// One line of text as ATASCII bytes, and its line in the text.
struct TextLine {
    std::vector<std::uint8_t> bytes;
    std::size_t number = 0;
};

EncodedProgram encodeProgram(std::span<const TextLine> lines, const EncodeSettings& settings);

} // namespace m65::basic
