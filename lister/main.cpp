// m65list and m65src: print a tokenized MAC/65 file as source text on
// standard output, m65list with the line numbers in front.

#include "fatal.hpp"
#include "line_decoder.hpp"
#include "stdio_files.hpp"
#include "tokenized_file.hpp"

#include <cerrno>
#include <cstring>

#ifndef M65_NUMBER_LINES
#error "build with M65_NUMBER_LINES set to 1 (m65list) or 0 (m65src)"
#endif

namespace {

constexpr m65::DecoderProfile ListerProfile{M65_NUMBER_LINES != 0, 0xFF, m65::ListerVocabulary,
                                            m65::UnknownTokenPolicy::Diagnose, "\n"};

// None of these paths returns, because fatal() ends the program; the two system failures leave the
// switch to share the message with the system's error text.
[[noreturn]] void failedFile(const char* path, const m65::TokenizedFileError& error) {
    switch (error.kind) {
    case m65::TokenizedFileError::NotTokenized: fatal("%s: not a tokenized MAC/65 file\n", path);
    case m65::TokenizedFileError::InvalidLength: fatal("%s: invalid length field\n", path);
    case m65::TokenizedFileError::OpenFailed:
    case m65::TokenizedFileError::ReadFailed: break;
    }
    fatal("%s: %s\n", path, std::strerror(error.systemError));
}

} // namespace

int main(int argc, char** argv) {
    // Set before the first fatal(), which prints the name. argc may be 0 or argv[0] null, and then
    // the name from the build is used.
    setProgramName(argc > 0 && argv[0] != nullptr ? argv[0] : M65_PROGRAM_NAME);
    if (argc != 2) fatal("usage: %s filename\n", programName());
    const char* path = argv[1];

    StdioSource input;
    if (!input.open(path)) failedFile(path, {m65::TokenizedFileError::OpenFailed, errno});
    m65::TokenizedFile file(input, m65::ListerReading);
    if (auto error = file.checkHeader()) failedFile(path, *error);

    const m65::LineDecoder decoder(ListerProfile);
    StdoutSink& output = standardOutput();
    output.open();
    m65::LineRecord record;
    for (;;) {
        const m65::RecordStatus status = file.nextRecord(record);
        if (status == m65::RecordStatus::EndOfRecords) break;
        if (status == m65::RecordStatus::Failed) failedFile(path, file.error());

        const m65::DecodeOutcome outcome = decoder.decodeLine(record, output);
        // The place comes from the end of the record, not from the token: with endOffset 120 the
        // message says 119.
        if (outcome.kind == m65::DecodeOutcome::UnknownStatement)
            fatal("unknown token at %i: %02x\n", static_cast<int>(record.endOffset - 1), outcome.token);
        if (outcome.kind == m65::DecodeOutcome::UnknownOperand) fatal("unknown token\n");
        // The sink writes in blocks, so a failure may show some lines after the one that met it;
        // checking here still stops a long listing early.
        if (int error = output.error()) fatal("write error: %s\n", std::strerror(error));
    }
    // The last, partly filled block goes out here, so its failure can't be seen in the loop.
    if (int error = output.finish()) fatal("write error: %s\n", std::strerror(error));
    return input.close() ? 0 : 1;
}
