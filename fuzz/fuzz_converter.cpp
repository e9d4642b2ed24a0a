// The converter's main sequence over any input file, in the four combinations
// of -i and -n, on a system in memory.
//
// What must hold: the converter writes exactly what the reader and decoder
// give in its settings (its own buffered channel changes nothing), it closes
// everything it opens and shows at most one message; -n takes away the
// line-number fields and nothing else; -i changes no length and only clears
// bit 7.

#include "converter.hpp"
#include "fake_platform.hpp"
#include "fuzz_support.hpp"

using namespace m65;
using namespace m65::fuzzing;

namespace {

struct Run {
    std::string listing; // the output file, empty when none was made
    bool made = false;
    std::vector<std::string> log;
};

Run convert(const Bytes& file, bool inverse, bool plain) {
    tarlume::fixtures::FakePlatform platform;
    platform.files["in.m65"] = std::string(file.begin(), file.end());
    std::vector<std::wstring> parameters = {L"in.m65"};
    if (inverse) parameters.push_back(L"-I");
    if (plain) parameters.push_back(L"-n");
    platform.commandLine = tarlume::ArgumentList(parameters);
    tarlume::runConverter(platform);
    require(!platform.anyOpen(), "every file is closed");
    Run run;
    run.made = platform.files.count("in.m65.txt") != 0;
    if (run.made) run.listing = platform.files["in.m65.txt"];
    run.log = platform.log;
    int boxes = 0;
    for (const std::string& entry : run.log) boxes += entry.rfind("box ", 0) == 0;
    require(boxes <= 1, "at most one message");
    return run;
}

std::string joined(const Decoded& decoded) {
    std::string text;
    for (const DecodedRecord& record : decoded.records) text += record.text;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Half of the inputs keep their header as given, half get a valid one.
    const Bytes asGiven(data, data + size);
    const Bytes file = size > 0 && (data[0] & 1) ? withValidHeader(asGiven) : asGiven;

    std::string listings[2][2];
    Decoded decoded[2][2];
    for (int inverse = 0; inverse < 2; ++inverse) {
        for (int plain = 0; plain < 2; ++plain) {
            const DecoderProfile profile{plain == 0, static_cast<std::uint8_t>(inverse ? 0x7F : 0xFF),
                                         ConverterVocabulary, UnknownTokenPolicy::Mark, "\r\n"};
            decoded[inverse][plain] = decodeFile(file, ConverterReading, profile);
            const Run run = convert(file, inverse, plain);
            require(run.made == !decoded[inverse][plain].headerError, "an output exactly when the header passes");
            if (run.made) require(run.listing == joined(decoded[inverse][plain]), "the converter writes the listing");
            listings[inverse][plain] = run.listing;
        }
    }
    for (int inverse = 0; inverse < 2; ++inverse) {
        const Decoded& numbered = decoded[inverse][0];
        const Decoded& plain = decoded[inverse][1];
        require(numbered.records.size() == plain.records.size(), "-n lists the same records");
        for (std::size_t i = 0; i < numbered.records.size(); ++i)
            require(numbered.records[i].text == lineNumberField(numbered.records[i].lineNumber) + plain.records[i].text,
                    "-n takes away the field and nothing else");
    }
    for (int plain = 0; plain < 2; ++plain) {
        const std::string& full = listings[0][plain];
        const std::string& masked = listings[1][plain];
        require(full.size() == masked.size(), "-i changes no length");
        for (std::size_t i = 0; i < full.size(); ++i)
            require(masked[i] == full[i] || masked[i] == static_cast<char>(full[i] & 0x7F), "-i only clears bit 7");
    }
    return 0;
}
