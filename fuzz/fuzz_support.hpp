#pragma once

// What the fuzz harnesses share: a sink that collects text, the decoding of a
// whole file held in memory, and a way to give any bytes a valid header.

#include "block_sink.hpp"
#include "buffer_source.hpp"
#include "line_decoder.hpp"
#include "memory_source.hpp"
#include "tokenized_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace m65::fuzzing {

using Bytes = std::vector<std::uint8_t>;

// Stops the run with a message when an invariant does not hold.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

class CollectingSink final : public OutputSink {
public:
    void writeText(std::string_view text) override {
        for (char c : text)
            require(static_cast<unsigned char>(c) < 0x80, "composed text is 7-bit");
        written.append(text);
    }
    void writeRawByte(std::uint8_t byte) override { written.push_back(static_cast<char>(byte)); }

    std::string written;
};

// One record as a decoder wrote it.
struct DecodedRecord {
    std::uint16_t lineNumber;
    std::string text; // the whole line, or up to an unknown token
    DecodeOutcome outcome;
};

struct Decoded {
    std::optional<TokenizedFileError> headerError;
    std::vector<DecodedRecord> records; // up to and including the first unknown token
};

// Decodes every record of `file`, each body from a heap block of exactly its
// size, so that a read outside the body is caught by the address sanitizer.
inline Decoded decodeFile(const Bytes& file, ReaderProfile reading, const DecoderProfile& decoding) {
    fixtures::MemorySource source(file);
    TokenizedFile reader(source, reading);
    Decoded decoded{reader.checkHeader(), {}};
    if (decoded.headerError) return decoded;
    const LineDecoder decoder(decoding);
    LineRecord record;
    RecordStatus status;
    while ((status = reader.nextRecord(record)) == RecordStatus::Delivered) {
        require(record.bodyLength <= 252, "a body holds at most 252 bytes");
        const Bytes body(record.bodyBytes().begin(), record.bodyBytes().end());
        CollectingSink sink;
        decoder.writeLineNumber(record.lineNumber, sink);
        const DecodeOutcome outcome = decoder.decodeBody({body.data(), body.size()}, sink);
        if (outcome.kind == DecodeOutcome::LineDone) decoder.endLine(sink);
        decoded.records.push_back({record.lineNumber, std::move(sink.written), outcome});
        if (outcome.kind != DecodeOutcome::LineDone) break;
    }
    require(status != RecordStatus::Failed, "a file in memory never fails to read");
    return decoded;
}

// Decodes every record of `file` as the listers do: the file held whole in a
// heap block of exactly its size, each record taken where it lies and each
// line written straight into the sink's buffer; up to the first unknown token.
inline std::string decodeHeld(const Bytes& file, ReaderProfile reading, const DecoderProfile& decoding) {
    const auto held = std::make_unique<std::uint8_t[]>(file.size());
    if (!file.empty()) std::memcpy(held.get(), file.data(), file.size());
    BufferSource source({held.get(), file.size()});
    TokenizedFile reader(source, reading);
    if (reader.checkHeader()) return {};
    const LineDecoder decoder(decoding);
    LineRecord record;
    StringBlocks sink;
    while (reader.nextRecord(record) == RecordStatus::Delivered)
        if (decoder.decodeLine(record, sink).kind != DecodeOutcome::LineDone) break;
    sink.flush();
    return sink.text;
}

// The text of the records of `decoded`, one after the other.
inline std::string allText(const Decoded& decoded) {
    std::string text;
    for (const DecodedRecord& record : decoded.records)
        text += record.text;
    return text;
}

// The same bytes with a header that passes the check: FE FE and the true length.
inline Bytes withValidHeader(Bytes file) {
    if (file.size() < 4) file.resize(4, 0);
    if (file.size() > 65539) file.resize(65539);
    file[0] = file[1] = 0xFE;
    file[2] = static_cast<std::uint8_t>((file.size() - 4) & 0xFF);
    file[3] = static_cast<std::uint8_t>((file.size() - 4) >> 8);
    return file;
}

inline std::string lineNumberField(std::uint16_t lineNumber) {
    char field[8];
    std::snprintf(field, sizeof field, "%5u\t", static_cast<unsigned>(lineNumber));
    return field;
}

} // namespace m65::fuzzing
