#pragma once

// What m65 tokenize shares with the commands that write to disks: a text
// file read and made a tokenized file, and the name that file gets.

#include "source_encoder.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace m65 {

// Which language a text is in: as an option says, else as its name or its
// lines tell.
enum class TextKind { Detect, Basic, Mac65 };

struct TokenizedText {
    bool basic = false;                // a BASIC program's text, made a SAVE file
    std::vector<std::uint8_t> file;    // when there are no problems
    std::vector<std::string> problems; // "TEXT: line N: column C: why", at most 20 and a count
    std::vector<std::string> notes;    // lines put in order or replaced, said as problems are
    std::size_t blankLines = 0;
};

// Says the notes of a text written: the lines put in order, the blank ones.
void noteTokenized(const std::string& path, const TokenizedText& text);

// Reads the text at `path` and tokenizes it: a MAC/65 source, or a BASIC
// program saved under `madeName` (its SAVE line names it).
TokenizedText tokenizeFile(const std::string& path, const TokenizeSettings& settings, TextKind kind = TextKind::Detect,
                           const std::string& madeName = "");

// The tokenized file of a text: a final .txt is dropped; a name that then
// ends in .M65 keeps it, one in .asm, .lst, .src or .s gets .M65 for it, and
// one without an extension gets .M65 (DEMO.M65.txt, DEMO.asm and DEMO.txt all
// give DEMO.M65). Any other name gets .M65 after it, so that no text is
// written over.
std::string tokenizedName(const std::string& textName);
// The SAVE file of a BASIC program's text: a final .txt dropped, .LST made
// .BAS, and .BAS after a name that then has no extension (GAME.BAS.txt,
// GAME.LST and GAME all give GAME.BAS).
std::string basicName(const std::string& textName);

} // namespace m65
