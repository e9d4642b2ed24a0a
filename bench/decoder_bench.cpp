// The decoder in each program's settings over tokenized files held in memory,
// reported as input bytes per second, beside a loop that only copies the same
// bytes through the same reader and sink.

#include "bench_inputs.hpp"
#include "block_sink.hpp"
#include "line_decoder.hpp"
#include "memory_source.hpp"
#include "tokenized_file.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace m65::bench {
namespace {

// Text goes into the sink's buffer and is dropped there, as a stream would take it.
class DiscardingSink final : public BlockSink {
public:
    // The base is constructed before block_, so its constructor may keep the array's address but
    // must not read the contents.
    DiscardingSink() : BlockSink(block_) {}

private:
    char block_[BlockSize];
    void deliver(const char* bytes, std::size_t count) override {
        // Without these two calls the optimizer could drop the writes as unused, and the loops
        // would measure less than the full work.
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(count);
    }
};

struct Program {
    const char* name;
    DecoderProfile decoding;
    ReaderProfile reading;
};

// The initializers are positional, so they follow the field order of Program. Registered
// benchmarks keep references to these elements, which therefore need static storage.
const Program Programs[] = {
    {"m65list", {true, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"}, ListerReading},
    {"m65src", {false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, "\n"}, ListerReading},
    {"tarlume", {true, 0xFF, ConverterVocabulary, UnknownTokenPolicy::Mark, "\r\n"}, ConverterReading},
    {"tarlume -n -i", {false, 0x7F, ConverterVocabulary, UnknownTokenPolicy::Mark, "\r\n"}, ConverterReading},
};

void decode(benchmark::State& state, const Program& program, const Bytes& file) {
    const LineDecoder decoder(program.decoding);
    DiscardingSink sink;
    LineRecord record;
    fixtures::MemorySource source(file);
    for (auto _ : state) {
        // Each pass reads the same source again, so it has to be rewound before a new reader
        // starts at the header.
        source.rewind();
        TokenizedFile reader(source, program.reading);
        if (reader.checkHeader()) state.SkipWithError("header rejected");
        // Any status but Delivered ends the pass, whether at the end of the file or at a bad
        // record.
        while (reader.nextRecord(record) == RecordStatus::Delivered)
            decoder.decodeLine(record, sink);
        // Flushing inside the timed loop charges the last, partly filled block to its own pass and
        // leaves nothing for the next.
        sink.flush();
    }
    // Input size counts here, not the text produced, so decode and copy rates compare directly:
    // 1,000 passes over 65,539 bytes report 65,539,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// The floor: every byte of every record through the same sink, nothing decoded.
void copy(benchmark::State& state, const Bytes& file) {
    DiscardingSink sink;
    LineRecord record;
    fixtures::MemorySource source(file);
    for (auto _ : state) {
        source.rewind();
        TokenizedFile reader(source, ListerReading);
        if (reader.checkHeader()) state.SkipWithError("header rejected");
        while (reader.nextRecord(record) == RecordStatus::Delivered) {
            // The line number goes out low byte first: 300 (0x012C) becomes 0x2C, 0x01.
            sink.writeRawByte(static_cast<std::uint8_t>(record.lineNumber & 0xFF));
            sink.writeRawByte(static_cast<std::uint8_t>(record.lineNumber >> 8));
            sink.writeRawByte(record.length);
            sink.writeRawBytes(record.bodyBytes().data(), record.bodyLength, 0xFF);
        }
        sink.flush();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

} // namespace
} // namespace m65::bench

int main(int argc, char** argv) {
    using namespace m65::bench;
    // The lambdas below hold references to these files and run only in RunSpecifiedBenchmarks, so
    // the array must outlive the loop.
    static const std::pair<const char*, Bytes> inputs[] = {{"realistic", realisticFile()}, {"dense", denseFile()}};
    for (const auto& [inputName, file] : inputs) {
        // Each input gets one copy and four decode benchmarks, ten in all, with names such as
        // "decode/m65list/dense".
        benchmark::RegisterBenchmark((std::string("copy/") + inputName).c_str(),
                                     [&file = file](benchmark::State& state) { copy(state, file); });
        for (const Program& program : Programs)
            benchmark::RegisterBenchmark(
                (std::string("decode/") + program.name + "/" + inputName).c_str(),
                [&program, &file = file](benchmark::State& state) { decode(state, program, file); });
    }
    // Initialize takes the flags it knows out of argv; what is left is reported as an error by the
    // next call.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
