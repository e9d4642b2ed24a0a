// The converter's main sequence over any input file, in the four combinations
// of -i and -n, on a system in memory.
//
// What must hold: the converter writes exactly what the reader and decoder
// give in its settings (its own buffered channel changes nothing), it closes
// everything it opens and shows at most one message; -n takes away the
// line-number fields and nothing else; -i changes no length and only clears
// bit 7. And where the system fails a read of the input or a write of the
// output, at an offset that the input chooses: everything is still closed,
// what was written is the start of the listing (no more than the bytes the
// system took), and a failed write is said.

#include "converter.hpp"
#include "fake_platform.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <optional>

using namespace m65;
using namespace m65::fuzzing;

namespace {

struct Run {
    std::string listing; // the output file, empty when none was made
    bool made = false;
    std::vector<std::string> log;
};

Run convert(const Bytes& file, bool inverse, bool plain, std::optional<std::uint64_t> readFailsAt = std::nullopt,
            std::optional<std::uint64_t> writeFailsAt = std::nullopt) {
    tarlume::fixtures::FakePlatform platform;
    platform.files["in.m65"] = std::string(file.begin(), file.end());
    platform.readFailsAt = readFailsAt;
    platform.writeFailsAt = writeFailsAt;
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
    // A read and a write that the system fails.
    if (!decoded[0][0].headerError) {
        const std::string& full = listings[0][0];
        const std::uint64_t readAt = size == 0 ? 0 : (data[size - 1] * 131u) % (file.size() + 1);
        const Run failedRead = convert(file, false, false, readAt);
        require(!failedRead.made || full.starts_with(failedRead.listing), "a failed read leaves the listing's start");
        const std::uint64_t writeAt = size == 0 ? 0 : (data[0] * 257u) % (full.size() + 1);
        const Run failedWrite = convert(file, false, false, std::nullopt, writeAt);
        require(failedWrite.listing.size() <= writeAt && full.starts_with(failedWrite.listing),
                "a failed write leaves no more than the system took of the listing's start");
        if (full.size() > writeAt)
            require(std::find(failedWrite.log.begin(), failedWrite.log.end(), "box Tarlume: error write in.m65.txt") !=
                        failedWrite.log.end(),
                    "a failed write is said");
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
