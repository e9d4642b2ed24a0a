#pragma once

// The way back: source text into a tokenized MAC/65 file.
//
// encodeBody turns the text of one line into the body of a line record, as
// MAC/65 stores the line typed at its editor; tokenizeText reads a whole
// text, as the listers and m65 write it or as a person types it, and makes
// the file. A listing of a file reads back into the file where MAC/65 could
// have stored its every line.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace m65 {

// What went wrong in a line: where (the character's column, from 1; 0 for
// the line as a whole) and why.
struct LineProblem {
    std::size_t column = 0;
    std::string reason;
};

// Where an item of a body came from: its first byte's offset in the body,
// and the column in the line as typed of the text it was read from.
struct ColumnMark {
    std::size_t bodyOffset;
    std::size_t column;
};

struct EncodedBody {
    std::vector<std::uint8_t> body;
    LineProblem problem; // its reason is empty when the body is good
    bool ok() const { return problem.reason.empty(); }
};

// The body of the line whose text (ATASCII bytes, after the line number and
// without the line end) is `text`, read as MAC/65 reads a line typed at its
// editor; the decoder's listing of a line is such a text. `columns`, when
// given, holds each byte's column in the line as the user sees it;
// otherwise a byte's column is its place.
EncodedBody encodeBody(std::span<const std::uint8_t> text, std::span<const std::size_t> columns = {});

enum class TextEncoding {
    Detect, // UTF-8 when it is valid UTF-8 whose every character beyond ASCII is an ATASCII glyph
    Utf8,   // as m65 list writes it: glyphs as their bytes, ESC[7m ... ESC[27m as inverse video
    Raw,    // ATASCII bytes as they stand, as m65list writes them
};

enum class LineEnds {
    Detect, // CR LF when more lines end so than with LF alone
    Lf,     // LF, a CR before it dropped
    CrLf,   // CR LF only, so that a byte 0x0A or 0x0D inside a line stays there
};

struct TokenizeSettings {
    TextEncoding encoding = TextEncoding::Detect;
    bool renumber = false; // number the lines 10, 20, 30 ..., whatever numbers they have
    LineEnds lineEnds = LineEnds::Detect;
    bool keepColumns = false; // TokenizeResult::columns
    bool strict = false;      // lines out of order, or a number given twice, are problems, not put in order
};

struct TokenizeProblem {
    std::size_t line = 0; // from 1, in the text
    LineProblem problem;
};

struct TokenizeResult {
    std::vector<std::uint8_t> file;         // the tokenized file, when there are no problems
    std::vector<TokenizeProblem> problems;  // in the order of the text
    std::vector<TokenizeProblem> notes;     // lines put where their numbers belong, or replaced by a later one
    std::vector<std::vector<ColumnMark>> columns; // with keepColumns: for each record, where its items were typed
    std::size_t records = 0;
    std::size_t blankLines = 0; // blank lines without a number, left out
    bool utf8 = false;          // how the text was read
    bool crlf = false;
};

TokenizeResult tokenizeText(std::span<const std::uint8_t> text, const TokenizeSettings& settings);

// A text as lines of ATASCII bytes, read as tokenizeText reads one: UTF-8
// glyphs (and the escapes of inverse video) or bytes as they stand, lines
// ended by LF (a CR before it dropped) or, in a text of 0x9B and no LF, by
// 0x9B. A line that is no UTF-8 of glyphs is a problem with its column.
struct AtasciiLines {
    std::vector<std::vector<std::uint8_t>> lines;
    std::vector<TokenizeProblem> problems;
};
AtasciiLines atasciiLinesOf(std::span<const std::uint8_t> text, TextEncoding encoding);

} // namespace m65
