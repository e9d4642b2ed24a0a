#pragma once

#include "byte_source.hpp"
#include "output_sink.hpp"

#include <cstdio>

// The console lister's input: a file opened with mode "rb", so that every
// byte arrives as stored.
class StdioSource final : public m65::ByteSource {
  public:
    // False with errno set when the file cannot be opened.
    bool open(const char* path);
    // The result of fclose: true when it succeeded.
    bool close();

    std::size_t read(std::uint8_t* into, std::size_t count) override;
    bool atEnd() override;
    int failure() const override { return failure_; }
    std::optional<std::uint64_t> sizeOfOpenFile() override;

  private:
    void noteFailure();

    std::FILE* file_ = nullptr;
    int failure_ = 0;
};

// Standard output as the decoder's sink. Bytes go straight into the stream's
// own buffer; standard output is a text stream, so a newline, also one copied
// from the file, leaves as the platform's line end.
class StdoutSink final : public m65::OutputSink {
  public:
    void writeText(std::string_view text) override;
    void writeRawByte(std::uint8_t byte) override;

    // 0 while every write to standard output has succeeded, otherwise the
    // system's error code of the failure. Checked after every line, so that
    // the code is still the one of the failing write.
    int error() const;
    // Flushes standard output, then error().
    int finish();
};
