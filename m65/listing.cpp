#include "listing.hpp"

#include "support.hpp"

#include "atascii_sink.hpp"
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
    check.held = fileSize >= HeaderSize ? fileSize - HeaderSize : 0;
    check.lengthField = bytes.size() >= HeaderSize ? bytes[2] | bytes[3] << 8 : 0;
    const bool matches = bytes.size() >= HeaderSize && fileSize == check.lengthField + HeaderSize;
    check.kind = matches ? SourceCheck::Source : SourceCheck::WrongLength;
    const std::uint64_t end = check.lengthField + HeaderSize;
    if (!matches && bytes.size() >= HeaderSize && fileSize > end && fileSize - end <= 255 && bytes.size() == fileSize &&
        std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(),
                    [](std::uint8_t b) { return b == 0x00 || b == 0x1A || b == 0x9B; })) {
        check.kind = SourceCheck::Source;
        check.padding = fileSize - end;
    }
    return check;
}

std::string paddingNote(const SourceCheck& check) {
    return "(" + std::to_string(check.padding) + " bytes of padding after the records left out)";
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

bool isAtariText(std::span<const std::uint8_t> bytes) {
    // A source, an executable or an ATR image is none.
    if (bytes.size() >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFE) || (bytes[0] == 0xFF && bytes[1] == 0xFF) ||
                              (bytes[0] == 0x96 && bytes[1] == 0x02)))
        return false;
    if (std::memchr(bytes.data(), 0x9B, bytes.size()) == nullptr) return false;
    static constexpr auto Control = [] {
        std::array<std::uint8_t, 256> control{};
        for (unsigned b = 0; b < 256; ++b)
            control[b] = (b >= 0x1B && b <= 0x1F) || (b >= 0x7D && b <= 0x7F) || (b >= 0x9C && b <= 0x9F) || b >= 0xFD;
        return control;
    }();
    std::size_t controls = 0;
    for (const std::uint8_t b : bytes)
        controls += Control[b];
    return controls * 50 <= bytes.size();
}

std::size_t atariTextLines(std::span<const std::uint8_t> bytes) {
    const auto ends = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), std::uint8_t{0x9B}));
    return ends + (!bytes.empty() && bytes.back() != 0x9B);
}

void writeAtariText(std::span<const std::uint8_t> bytes, const ListingStyle& style, BlockSink& out) {
    AtasciiSink<BlockSink> rendered(out, style.colour);
    for (std::size_t from = 0; from < bytes.size();) {
        const auto end = static_cast<std::size_t>(
            std::find(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), std::uint8_t{0x9B}) - bytes.begin());
        if (style.raw) out.writeRawBytes(bytes.data() + from, end - from, 0xFF);
        else rendered.writeRawBytes(bytes.data() + from, end - from, 0xFF);
        out.writeText("\n");
        from = end + 1;
    }
}

std::string unknownTokenProblem(const ListingOutcome& outcome) {
    return "line " + std::to_string(outcome.line) + ": unknown token " + hexByte(outcome.token);
}

void StdoutBlocks::deliver(const char* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, stdout) != count && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

} // namespace m65
