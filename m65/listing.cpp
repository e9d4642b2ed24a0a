/*
 * Judges a tokenized source by its header and turns stored records, Atari text or a BASIC program
 * into listing text on a BlockSink. checkSource belongs before writeListing, which skips the
 * header without looking at it. Raw records and BASIC listings go straight to the caller's sink;
 * otherwise they pass through an AtasciiSink, which also knows whether inverse video came out
 * plain. StdoutBlocks is such a sink for standard output and keeps its first error.
 */
#include "listing.hpp"

#include "command_line.hpp"
#include "output_files.hpp"
#include "host.hpp"
#include "m65.hpp"

#include "atascii_sink.hpp"
#include "basic_program.hpp"
#include "buffer_source.hpp"
#include "line_decoder.hpp"
#include "tokenized_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace m65 {

SourceCheck checkSource(std::span<const std::uint8_t> bytes, std::uint64_t fileSize) {
    SourceCheck check;
    if (bytes.size() < 2 || bytes[0] != 0xFE || bytes[1] != 0xFE) return check;
    // Set even when the lengths disagree, because lengthProblem prints it. Any padding is counted
    // in.
    check.held = fileSize >= HeaderSize ? fileSize - HeaderSize : 0;
    check.lengthField = bytes.size() >= HeaderSize ? bytes[2] | bytes[3] << 8 : 0;
    const bool matches = bytes.size() >= HeaderSize && fileSize == check.lengthField + HeaderSize;
    check.kind = matches ? SourceCheck::Source : SourceCheck::WrongLength;
    const std::uint64_t end = check.lengthField + HeaderSize;
    // Padding is accepted only when bytes holds the whole file, as each byte past the records is
    // looked at. With a length field of 1000 the records end at 1004, so a file of 1016 bytes may
    // become a Source with padding 12. Testing fileSize > end first keeps the unsigned subtraction
    // from wrapping.
    if (!matches && bytes.size() >= HeaderSize && fileSize > end && fileSize - end <= 255 && bytes.size() == fileSize &&
        std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(),
                    [](std::uint8_t b) { return b == 0x00 || b == 0x1A || b == 0x9B; })) {
        check.kind = SourceCheck::Source;
        check.padding = fileSize - end;
    }
    return check;
}

std::string paddingNote(const SourceCheck& check) {
    return "(" + disk::counted(check.padding, "byte", "bytes") + " of padding after the records left out)";
}

std::string lengthProblem(const SourceCheck& check) {
    return "invalid length field (it counts " + std::to_string(check.lengthField) +
           " bytes of records, the file holds " + std::to_string(check.held) + ")";
}

namespace {

// Stops at the first line the decoder does not finish and returns its number and token; earlier
// lines have gone to the sink by then.
template <class Sink> ListingOutcome decodeRecords(TokenizedFile& file, const LineDecoder& decoder, Sink& sink) {
    LineRecord record;
    while (file.nextRecord(record) == RecordStatus::Delivered) {
        const DecodeOutcome outcome = decoder.decodeLine(record, sink);
        if (outcome.kind != DecodeOutcome::LineDone) return {false, record.lineNumber, outcome.token};
    }
    return {};
}

} // namespace

ListingOutcome writeListing(std::span<const std::uint8_t> bytes, const ListingStyle& style, BlockSink& out,
                            bool* plainInverse) {
    // subspan with an offset past the end is undefined, so input shorter than the header becomes
    // an empty span.
    BufferSource source(bytes.size() >= HeaderSize ? bytes.subspan(HeaderSize) : std::span<const std::uint8_t>{});
    // The header has been judged already; the reader starts at the records.
    TokenizedFile file(source, ListerReading);
    const LineDecoder decoder({style.numbered, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"});
    // Returns before plainInverse is touched, so a caller that reads it must set it beforehand.
    if (style.raw) return decodeRecords(file, decoder, out);
    AtasciiSink<BlockSink> rendered(out, style.colour);
    const ListingOutcome outcome = decodeRecords(file, decoder, rendered);
    if (plainInverse) *plainInverse = rendered.wrotePlainInverse();
    return outcome;
}

std::size_t atariTextLines(std::span<const std::uint8_t> bytes) {
    const auto ends = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), std::uint8_t{0x9B}));
    // The bytes 41 9B 42 count as 2 lines, 41 9B as 1. The empty test comes first because back()
    // on an empty span is undefined.
    return ends + (!bytes.empty() && bytes.back() != 0x9B);
}

void writeAtariText(std::span<const std::uint8_t> bytes, const ListingStyle& style, BlockSink& out,
                    bool* plainInverse) {
    const bool plain = writeAtasciiLines(bytes, out, style.colour, style.raw);
    if (plainInverse) *plainInverse = plain;
}

basic::ListOutcome writeBasicListing(const basic::SavedProgram& program, const ListingStyle& style, BlockSink& out,
                                     bool* plainInverse) {
    if (style.raw) return basic::listProgram(program, out, "\n");
    AtasciiSink<BlockSink> rendered(out, style.colour);
    const basic::ListOutcome outcome = basic::listProgram(program, rendered, "\n");
    if (plainInverse) *plainInverse = rendered.wrotePlainInverse();
    return outcome;
}

std::string unknownTokenProblem(const ListingOutcome& outcome) {
    return "line " + std::to_string(outcome.line) + ": unknown token " + hexByte(outcome.token);
}

void StdoutBlocks::deliver(const char* bytes, std::size_t count) {
    // A failed write may still count as written (the C library's buffer took
    // it): the stream's error flag says so.
    if ((std::fwrite(bytes, 1, count, stdout) != count || std::ferror(stdout)) && error_ == 0) {
        // A nonzero error_ is what marks a failed write, so EIO fills in when errno is 0.
        error_ = errno != 0 ? errno : EIO;
        closedPipe_ = host::closedPipe(error_);
    }
}

int StdoutBlocks::failed() const {
    // Said once, as the run ends (m65's entry point flushes and reports).
    noteStdoutError(error_, closedPipe_);
    return Failure;
}

} // namespace m65
