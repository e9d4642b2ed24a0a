#include "listing.hpp"

#include "support.hpp"

#include "atascii_sink.hpp"
#include "buffer_source.hpp"
#include "line_decoder.hpp"
#include "tokenized_file.hpp"

#include <cerrno>

namespace m65 {

SourceCheck checkSource(std::span<const std::uint8_t> bytes, std::uint64_t fileSize) {
    SourceCheck check;
    if (bytes.size() < 2 || bytes[0] != 0xFE || bytes[1] != 0xFE) return check;
    check.held = fileSize >= HeaderSize ? fileSize - HeaderSize : 0;
    check.lengthField = bytes.size() >= HeaderSize ? bytes[2] | bytes[3] << 8 : 0;
    const bool matches = bytes.size() >= HeaderSize && fileSize == check.lengthField + HeaderSize;
    check.kind = matches ? SourceCheck::Source : SourceCheck::WrongLength;
    return check;
}

std::string lengthProblem(const SourceCheck& check) {
    return "invalid length field (it counts " + std::to_string(check.lengthField) +
           " bytes of records, the file holds " + std::to_string(check.held) + ")";
}

namespace {

template <class Sink> ListingOutcome decodeRecords(TokenizedFile& file, const LineDecoder& decoder, Sink& sink) {
    LineRecord record;
    while (file.nextRecord(record) == RecordStatus::Delivered) {
        const DecodeOutcome outcome = decoder.decodeLine(record, sink);
        if (outcome.kind != DecodeOutcome::LineDone) return {false, record.lineNumber, outcome.token};
    }
    return {};
}

} // namespace

ListingOutcome writeListing(std::span<const std::uint8_t> bytes, const ListingStyle& style, BlockSink& out) {
    BufferSource source(bytes.size() >= HeaderSize ? bytes.subspan(HeaderSize) : std::span<const std::uint8_t>{});
    // The header has been judged already; the reader starts at the records.
    TokenizedFile file(source, ListerReading);
    const LineDecoder decoder({style.numbered, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"});
    if (style.raw) return decodeRecords(file, decoder, out);
    AtasciiSink<BlockSink> rendered(out, style.colour);
    return decodeRecords(file, decoder, rendered);
}

std::string unknownTokenProblem(const ListingOutcome& outcome) {
    return "line " + std::to_string(outcome.line) + ": unknown token " + hexByte(outcome.token);
}

void StdoutBlocks::deliver(const char* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, stdout) != count && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

} // namespace m65
