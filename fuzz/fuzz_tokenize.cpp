// The encoder over any bytes: as a tokenized file whose numbered listing is
// read back, and as a text of its own.
//
// What must hold: when the lister lists a file to its end and tokenize
// accepts that listing, the file it makes lists as the very same text; a
// text that tokenize accepts gives a file that the lister reads to its end
// without an unknown token; a text it refuses is refused for lines that the
// text has.

#include "fuzz_support.hpp"
#include "source_encoder.hpp"

#include <algorithm>

using namespace m65;
using namespace m65::fuzzing;

namespace {

constexpr DecoderProfile Numbered{true, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"};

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The listing of the bytes as a file, read back.
    const Bytes file = withValidHeader(Bytes(data, data + size));
    const Decoded listed = decodeFile(file, ListerReading, Numbered);
    if (!listed.headerError && listsToItsEnd(listed)) {
        const std::string text = allText(listed);
        const Bytes bytes(text.begin(), text.end());
        const TokenizeResult back = tokenizeText(bytes, {TextEncoding::Raw, false, LineEnds::Lf});
        if (back.problems.empty()) {
            const Decoded again = decodeFile(back.file, ListerReading, Numbered);
            require(!again.headerError, "tokenize writes a valid header");
            require(allText(again) == text, "the listing of what tokenize made is the listing it read");
        }
        for (const TokenizeProblem& problem : back.problems)
            require(problem.line >= 1 && problem.line <= linesOf(bytes), "a problem names a line of the text");
    }

    // The bytes as a text.
    const std::span<const std::uint8_t> text(data, size);
    const TokenizeResult made = tokenizeText(text, {});
    if (made.problems.empty()) {
        const Decoded decoded = decodeFile(made.file, ListerReading, Numbered);
        require(!decoded.headerError, "tokenize writes a valid header");
        require(listsToItsEnd(decoded), "what tokenize writes has no unknown token");
        require(decoded.records.size() == made.records, "every record is listed");
    }
    for (const TokenizeProblem& problem : made.problems)
        require(problem.line >= 1 && problem.line <= linesOf(text), "a problem names a line of the text");
    return 0;
}
