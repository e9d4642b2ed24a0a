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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    return "(" + disk::counted(check.padding, "byte", "bytes") + " of padding after the records left out)";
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

ListingOutcome writeListing(std::span<const std::uint8_t> bytes, const ListingStyle& style, BlockSink& out,
                            bool* plainInverse) {
    BufferSource source(bytes.size() >= HeaderSize ? bytes.subspan(HeaderSize) : std::span<const std::uint8_t>{});
    // The header has been judged already; the reader starts at the records.
    TokenizedFile file(source, ListerReading);
    const LineDecoder decoder({style.numbered, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"});
    if (style.raw) return decodeRecords(file, decoder, out);
    AtasciiSink<BlockSink> rendered(out, style.colour);
    const ListingOutcome outcome = decodeRecords(file, decoder, rendered);
    if (plainInverse) *plainInverse = rendered.wrotePlainInverse();
    return outcome;
}

std::size_t atariTextLines(std::span<const std::uint8_t> bytes) {
    const auto ends = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), std::uint8_t{0x9B}));
    return ends + (!bytes.empty() && bytes.back() != 0x9B);
}

namespace {

// Writes the bytes of `text` from `from` on while each is a character that
// stands for itself (any byte with `raw`) or a line end, each line end as
// '\n'; returns where it stopped. Most texts are written whole so.
std::size_t writePlain(std::span<const std::uint8_t> text, std::size_t from, BlockSink& out, bool raw) {
    constexpr std::size_t Part = 4096;
    while (from < text.size()) {
        const std::size_t count = std::min(text.size() - from, Part);
        const std::uint8_t* in = text.data() + from;
        char* at = out.lineSpace(count);
        std::size_t i = 0;
#if defined(__SSE2__)
        // Sixteen at a time while all are 0x20 to 0x7A but 0x60, or 0x9B.
        const __m128i lineEnd = _mm_set1_epi8(static_cast<char>(0x9B)), newline = _mm_set1_epi8('\n');
        for (; i + 16 <= count; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i ends = _mm_cmpeq_epi8(x, lineEnd);
            if (!raw) {
                const __m128i below = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)); // and every byte from 0x80 on
                const __m128i above = _mm_cmpgt_epi8(x, _mm_set1_epi8(0x7A));
                const __m128i grave = _mm_cmpeq_epi8(x, _mm_set1_epi8(0x60));
                const __m128i others = _mm_andnot_si128(ends, _mm_or_si128(_mm_or_si128(below, above), grave));
                if (_mm_movemask_epi8(others) != 0) break;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i),
                             _mm_or_si128(_mm_andnot_si128(ends, x), _mm_and_si128(ends, newline)));
        }
#endif
        for (; i < count; ++i) {
            const std::uint8_t b = in[i];
            if (b == 0x9B) at[i] = '\n';
            else if (raw || AtasciiAsItself[b]) at[i] = static_cast<char>(b);
            else break;
        }
        out.lineWritten(at + i);
        from += i;
        if (i < count) break;
    }
    return from;
}

} // namespace

void writeAtariText(std::span<const std::uint8_t> bytes, const ListingStyle& style, BlockSink& out,
                    bool* plainInverse) {
    AtasciiSink<BlockSink> rendered(out, style.colour);
    for (std::size_t from = 0; from < bytes.size();) {
        from = writePlain(bytes, from, out, style.raw);
        if (from == bytes.size()) {
            // The last line, ended or not, ends with '\n'.
            if (bytes.back() != 0x9B) out.writeText("\n");
            break;
        }
        // The rest of a line with a character drawn otherwise.
        const void* found = std::memchr(bytes.data() + from, 0x9B, bytes.size() - from);
        const std::size_t end =
            found != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data()) : bytes.size();
        rendered.writeRawBytes(bytes.data() + from, end - from, 0xFF);
        out.writeText("\n");
        from = end + 1;
    }
    if (plainInverse) *plainInverse = rendered.wrotePlainInverse();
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
