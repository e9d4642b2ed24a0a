// The encoder over any bytes: as a tokenized file whose numbered listing is
// read back, and as a text of its own.
//
// What must hold:
// - The listing of any file, where tokenize accepts it, gives a file that
//   holds still: its listing read again gives the very same bytes (the first
//   round may read a record that MAC/65 never stores otherwise: two items
//   with nothing between them, a symbol that MAC/65 cannot spell).
// - A text that tokenize accepts gives a file that lists to its end, whose
//   every record reads back from its listing as it is: from m65list's
//   numbered listing and from the Atari's own form (line number, a space,
//   the line, 0x9B), wherever no byte of a line ends it there.
// - A refusal names a line that the text has.

#include "fuzz_support.hpp"
#include "source_encoder.hpp"

#include <algorithm>

using namespace m65;
using namespace m65::fuzzing;

namespace {

constexpr DecoderProfile Numbered{true, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"};
constexpr DecoderProfile Plain{false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, ""};
constexpr TokenizeSettings ListingSettings{TextEncoding::Raw, false, LineEnds::Lf};

bool listsToItsEnd(const Decoded& decoded) {
    return std::all_of(decoded.records.begin(), decoded.records.end(),
                       [](const DecodedRecord& r) { return r.outcome.kind == DecodeOutcome::LineDone; });
}

// The lines of a text: ended by LF, or in the Atari's own form (0x9B and no
// LF at all) by 0x9B.
std::size_t linesOf(std::span<const std::uint8_t> text) {
    const auto lf = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const auto atari = static_cast<std::size_t>(std::count(text.begin(), text.end(), std::uint8_t{0x9B}));
    return (lf == 0 && atari > 0 ? atari : lf) + 1;
}

void requireLinesNamed(const TokenizeResult& result, std::span<const std::uint8_t> text) {
    for (const TokenizeProblem& problem : result.problems)
        require(problem.line >= 1 && problem.line <= linesOf(text), "a problem names a line of the text");
    for (const TokenizeProblem& note : result.notes)
        require(note.line >= 1 && note.line <= linesOf(text), "a note names a line of the text");
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file that tokenize made: its listings in both forms read back into it.
void requireReadsBack(const Bytes& file) {
    const Decoded numbered = decodeFile(file, ListerReading, Numbered);
    require(!numbered.headerError, "tokenize writes a valid header");
    require(listsToItsEnd(numbered), "what tokenize writes has no unknown token");
    for (std::size_t i = 1; i < numbered.records.size(); ++i)
        require(numbered.records[i].lineNumber > numbered.records[i - 1].lineNumber,
                "what tokenize writes has its lines in order, each number once");
    const std::string listing = allText(numbered);
    // A byte 0x0A of a line splits it in a listing of raw bytes.
    if (static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) == numbered.records.size()) {
        const TokenizeResult again = tokenizeText(bytesOf(listing), ListingSettings);
        require(again.problems.empty(), "the listing of what tokenize made is accepted");
        require(again.file == file, "the listing of what tokenize made reads back into it");
    }
    // MAC/65's LIST form.
    const Decoded plain = decodeFile(file, ListerReading, Plain);
    std::string atari;
    for (const DecodedRecord& record : plain.records)
        atari += std::to_string(record.lineNumber) + " " + record.text + "\x9B";
    if (!atari.empty() && atari.find('\n') == std::string::npos &&
        static_cast<std::size_t>(std::count(atari.begin(), atari.end(), '\x9B')) == plain.records.size()) {
        const TokenizeResult again = tokenizeText(bytesOf(atari), {});
        require(again.problems.empty(), "the Atari text of what tokenize made is accepted");
        require(again.file == file, "the Atari text of what tokenize made reads back into it");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The listing of the bytes as a file, read back: what it gives holds still.
    const Bytes file = withValidHeader(Bytes(data, data + size));
    const Decoded listed = decodeFile(file, ListerReading, Numbered);
    if (!listed.headerError && listsToItsEnd(listed)) {
        const Bytes text = bytesOf(allText(listed));
        const TokenizeResult back = tokenizeText(text, ListingSettings);
        if (back.problems.empty()) requireReadsBack(back.file);
        requireLinesNamed(back, text);
    }

    // The bytes as a text, typed.
    const std::span<const std::uint8_t> text(data, size);
    const TokenizeResult made = tokenizeText(text, {});
    if (made.problems.empty()) {
        requireReadsBack(made.file);
        const Decoded decoded = decodeFile(made.file, ListerReading, Numbered);
        require(decoded.records.size() == made.records, "every record is listed");
    }
    requireLinesNamed(made, text);
    return 0;
}
