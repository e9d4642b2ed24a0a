/*
 * Runs one conversion from command line to finished text file. The flags shape a decoder profile,
 * the input's header is checked, and then records pass one at a time from the tokenized file
 * through the line decoder into a sink over the output file. Errors before that loop end the run
 * with a message; whatever ends the loop, the output is still flushed and closed.
 */
#include "converter.hpp"

#include "buffered_file.hpp"
#include "line_decoder.hpp"
#include "tokenized_file.hpp"

#include <algorithm>
#include <string_view>

namespace tarlume {

namespace {

constexpr std::wstring_view UsageText = L"Usage: tarlume filename.m65 [flags]\r\n"
                                        L"[flags]\r\n"
                                        L"-i convert inverse char\r\n"
                                        L"-n no line number";
constexpr std::wstring_view UsageTitle = L"tarlume";
constexpr std::wstring_view Title = L"Tarlume";

// Compared here rather than with the string's own comparison, which may read
// in wider steps than the texts hold.
bool isFlag(const Text& parameter, std::wstring_view flag) {
    // The lengths must match too, so "-in" is neither flag.
    return std::equal(parameter.begin(), parameter.end(), flag.begin(), flag.end());
}

Text readError(const Text& inputName) { return L"error read " + inputName; }

Text headerMessage(const m65::TokenizedFileError& error, const Text& inputName) {
    switch (error.kind) {
    case m65::TokenizedFileError::NotTokenized: return Text(L"not tokenized file!");
    case m65::TokenizedFileError::InvalidLength: return Text(L"wrong length");
    case m65::TokenizedFileError::OpenFailed:
    case m65::TokenizedFileError::ReadFailed: break;
    }
    return readError(inputName);
}

} // namespace

void runConverter(Platform& platform) {
    m65::DecoderProfile profile{true, 0xFF, m65::ConverterVocabulary, m65::UnknownTokenPolicy::Mark, "\r\n"};

    const ArgumentList arguments = platform.arguments();
    if (arguments.count() == 0) return platform.messageBox(Text(UsageText), Text(UsageTitle));
    const Text inputName = arguments.at(0);
    // Parameter 0 is the file name even if it looks like a flag. Flags may come in any order or
    // repeat, and unknown ones are ignored.
    for (std::size_t index = 1; index < arguments.count(); ++index) {
        Text parameter = arguments.at(index);
        platform.lowerCase(parameter);
        // 0x7F clears the top bit: 0xC1 becomes 0x41.
        if (isFlag(parameter, L"-i")) profile.characterMask = 0x7F;
        if (isFlag(parameter, L"-n")) profile.numberLines = false;
    }

    BufferedFile input(platform);
    if (!input.openForReading(inputName)) return platform.messageBox(readError(inputName), Text(Title));
    InputSource source(input, platform, inputName);
    m65::TokenizedFile file(source, m65::ConverterReading);
    if (auto error = file.checkHeader()) {
        platform.messageBox(headerMessage(*error, inputName), Text(Title));
        input.close();
        return;
    }

    // Created only once the input has passed its header check, so that a
    // rejected input never replaces an existing NAME.txt.
    const Text outputName = inputName + L".txt";
    BufferedFile output(platform);
    if (!output.createForWriting(outputName)) {
        platform.messageBox(L"error create " + outputName, Text(Title));
        input.close();
        return;
    }

    FileSink sink(output, platform);
    const m65::LineDecoder decoder(profile);
    m65::LineRecord record;
    for (;;) {
        const m65::RecordStatus status = file.nextRecord(record);
        if (status == m65::RecordStatus::EndOfRecords) break;
        if (status == m65::RecordStatus::Failed) {
            platform.messageBox(readError(inputName), Text(Title));
            break;
        }
        const m65::DecodeOutcome outcome = decoder.decodeLine(record, sink);
        // An unknown token has left its marker in the output; the run ends there.
        if (outcome.kind != m65::DecodeOutcome::LineDone || output.failed()) break;
    }
    // The sink may still hold text that the output file has not seen, so it must be emptied before
    // close() writes out the last buffer. This also keeps the lines decoded before a failed read
    // or an unknown token.
    sink.flush();
    input.close();
    // The one place where a failed write is reported, whether it stopped the loop or happened in
    // this last write.
    if (!output.close()) platform.messageBox(L"error write " + outputName, Text(Title));
}

} // namespace tarlume
