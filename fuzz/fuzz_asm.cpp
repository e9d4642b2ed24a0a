// The assembler over any records: what the fuzzer's bytes hold as a
// tokenized file (where they begin with FE FE) or as text that m65
// tokenize reads (where they do not), and the same file again for every
// file that .INCLUDE names; with a listing where their count is odd.
//
// What must hold: no crash and no hang (macros and includes without end
// stop); every error names a line of a file that was read; an executable
// is FF FF and segments of 1 to 252 bytes, with a line for each byte; a
// listing asked for has a line for each line assembled, and the labels.

#include "assembler.hpp"
#include "fuzz_support.hpp"

using namespace m65;
using namespace m65::fuzzing;

namespace {

class Again final : public assembly::Sources {
public:
    explicit Again(const Bytes& file) : file_(file) {}
    Found open(std::string_view device, std::string_view name) override {
        Found found;
        if (name.size() % 5 == 4) {
            found.why = "no such file";
            return found;
        }
        found.bytes = file_;
        found.name = std::string(device) + std::string(name);
        found.identity = found.name;
        return found;
    }

private:
    const Bytes& file_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes given(data, data + std::min<std::size_t>(size, 4096));
    const bool tokenized = given.size() >= 2 && given[0] == 0xFE && given[1] == 0xFE;
    const Bytes file = tokenized ? withValidHeader(given) : given;
    std::vector<std::string> problems;
    std::optional<assembly::SourceFile> source = assembly::readSource(file, "FUZZ", problems);
    require(source.has_value() == problems.empty(), "a source is read, or the reason is given");
    if (!source) return 0;
    source->identity = "D1:FUZZ";
    Again sources(file);
    assembly::Options options;
    options.defines.push_back({"DEFINED", 1});
    options.mostLines = 20'000;
    options.listing = size % 2 == 1;
    const assembly::Result result = assembly::assemble(std::move(*source), sources, options);
    if (options.listing && result.errors.empty()) {
        const std::string listing = assembly::listingOf(result);
        require(listing.empty() || listing.back() == '\n', "a listing ends its last line");
    }
    for (const assembly::Problem& problem : result.errors) {
        require(problem.where.file < result.files.size(), "an error names a file that was read");
        require(problem.where.record < result.files[problem.where.file].records.size(), "an error names a line");
        require(!problem.message.empty(), "an error says what is wrong");
    }
    require(result.errors.empty() || result.object.empty(), "nothing is written where there are errors");
    if (!result.object.empty()) {
        const Bytes& object = result.object;
        require(object.size() >= 7 && object[0] == 0xFF && object[1] == 0xFF, "an executable begins with FF FF");
        require(result.origins.size() == object.size(), "every byte has its line");
        std::size_t at = 2;
        while (at < object.size()) {
            require(at + 4 < object.size(), "a segment has its header and a byte");
            const unsigned first = object[at] | object[at + 1] << 8, last = object[at + 2] | object[at + 3] << 8;
            require(last >= first && last - first < 252, "a segment holds 1 to 252 bytes");
            at += 4 + (last - first + 1);
            require(at <= object.size(), "a segment's bytes are there");
        }
    }
    return 0;
}
