// The reader and the decoder in the console lister's settings, over any bytes.
//
// What must hold: the header check of the bytes as they are and of the same
// bytes with a valid header never misbehaves; the numbered text of every
// record is its line-number field and the plain text; and the converter,
// without -i, writes the same text but for its line end and the marker it
// leaves at an unknown token, record for record; and the file held whole in
// memory, its lines written straight into a block buffer, gives the same
// text as the file read through a stream, in every program's settings; and
// its glyphs (with colour and without) rendered straight into a block are
// those that the rendering writes piece by piece; and the bytes as Atari
// text, written line by line into a block, are the glyphs (or the bytes) of
// each line rendered piece by piece and a '\n' after it.

#include "atascii_sink.hpp"
#include "fuzz_support.hpp"

using namespace m65;
using namespace m65::fuzzing;

namespace {

constexpr DecoderProfile Numbered{true, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"};
constexpr DecoderProfile Plain{false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"};
constexpr DecoderProfile Converter{true, 0xFF, ConverterVocabulary, UnknownTokenPolicy::Mark, "\r\n"};

// Collects the glyphs that the rendering hands on piece by piece.
struct Pieces {
    std::string text;
    void writeText(std::string_view more) { text += more; }
};

// The glyphs of every record up to the first that does not decode whole,
// rendered piece by piece and straight into a block, and whether each said
// that inverse video was written plain.
void requireSameGlyphs(const Bytes& file, bool colour) {
    BufferSource source({file.data(), file.size()});
    TokenizedFile reader(source, ListerReading);
    if (reader.checkHeader()) return;
    const LineDecoder decoder(Plain);
    Pieces pieces;
    AtasciiSink<Pieces> piecewise(pieces, colour);
    StringBlocks block;
    AtasciiSink<BlockSink> straight(block, colour);
    LineRecord record;
    while (reader.nextRecord(record) == RecordStatus::Delivered) {
        const DecodeOutcome one = decoder.decodeLine(record, piecewise);
        require(decoder.decodeLine(record, straight).kind == one.kind, "both renderings decode alike");
        if (one.kind != DecodeOutcome::LineDone) break;
    }
    require(block.written() == pieces.text, "glyphs in place are the glyphs written piece by piece");
    require(straight.wrotePlainInverse() == piecewise.wrotePlainInverse(), "both say the same of inverse video");
}

// The bytes as Atari text: what the writer into a block gives, against each
// line rendered piece by piece.
void requireSameTextLines(const Bytes& bytes, bool colour, bool raw) {
    Pieces pieces;
    AtasciiSink<Pieces> piecewise(pieces, colour);
    for (std::size_t from = 0; from < bytes.size();) {
        std::size_t end = from;
        while (end < bytes.size() && bytes[end] != 0x9B)
            ++end;
        if (raw) pieces.text.append(reinterpret_cast<const char*>(bytes.data() + from), end - from);
        else piecewise.writeRawBytes(bytes.data() + from, end - from, 0xFF);
        pieces.text += '\n';
        from = end + 1;
    }
    StringBlocks block;
    const bool plain = writeAtasciiLines({bytes.data(), bytes.size()}, block, colour, raw);
    require(block.written() == pieces.text, "Atari text written in a block is its lines rendered one by one");
    require(plain == piecewise.wrotePlainInverse(), "both say the same of inverse video in Atari text");
}

std::string hexPair(std::uint8_t token) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[token >> 4], digits[token & 0xF]};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes asGiven(data, data + size);
    const Decoded raw = decodeFile(asGiven, ListerReading, Numbered);
    if (size < 2 || data[0] != 0xFE || data[1] != 0xFE)
        require(raw.headerError && raw.headerError->kind == TokenizedFileError::NotTokenized, "magic check");
    else if (size < 4 || size != 4u + (data[2] | static_cast<unsigned>(data[3]) << 8))
        require(raw.headerError && raw.headerError->kind == TokenizedFileError::InvalidLength, "length check");
    else
        require(!raw.headerError, "a good header passes");

    for (const bool colour : {false, true})
        requireSameTextLines(asGiven, colour, false);
    requireSameTextLines(asGiven, false, true);

    const Bytes file = withValidHeader(asGiven);
    const Decoded numbered = decodeFile(file, ListerReading, Numbered);
    const Decoded plain = decodeFile(file, ListerReading, Plain);
    const Decoded converted = decodeFile(file, ConverterReading, Converter);
    require(!numbered.headerError && !plain.headerError && !converted.headerError, "a valid header passes");
    require(numbered.records.size() == plain.records.size(), "both builds list the same records");
    // The converter reads on at one byte after the last record; the lister drops it.
    require(converted.records.size() >= numbered.records.size() &&
                converted.records.size() <= numbered.records.size() + 1,
            "the converter lists the lister's records");

    require(decodeHeld(file, ListerReading, Numbered) == allText(numbered), "held and streamed: the same listing");
    require(decodeHeld(file, ListerReading, Plain) == allText(plain), "held and streamed: the same plain listing");
    require(decodeHeld(file, ConverterReading, Converter) == allText(converted), "held and streamed: the same text");

    requireSameGlyphs(file, false);
    requireSameGlyphs(file, true);

    for (std::size_t i = 0; i < numbered.records.size(); ++i) {
        const DecodedRecord& withField = numbered.records[i];
        const DecodedRecord& without = plain.records[i];
        const DecodedRecord& marked = converted.records[i];
        require(withField.text == lineNumberField(withField.lineNumber) + without.text,
                "numbered text is the field and the plain text");
        require(withField.outcome.kind == marked.outcome.kind && withField.outcome.token == marked.outcome.token,
                "both vocabularies know the same tokens");
        std::string expected = withField.text;
        if (withField.outcome.kind == DecodeOutcome::LineDone)
            expected.back() = '\r', expected += '\n';
        else
            expected += "!!!!unknown token:" + hexPair(withField.outcome.token);
        require(marked.text == expected, "the converter writes the lister's text");
    }
    return 0;
}
