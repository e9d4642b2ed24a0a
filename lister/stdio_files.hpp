#pragma once

#include "byte_source.hpp"
#include "output_sink.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>

// The console lister's input: a file opened with mode "rb", so that every
// byte arrives as stored, read in blocks through a buffer of its own.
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
    bool refill();
    void noteFailure();

    std::FILE* file_ = nullptr;
    int failure_ = 0;
    std::size_t next_ = 0, end_ = 0;
    std::uint8_t buffer_[4096];
};

// Standard output as the decoder's sink. The listing is collected in one
// buffer and handed to the stream in blocks; standard output is a text
// stream, so a newline, also one copied from the file, leaves as the
// platform's line end. There is one standard output, so there is one buffer.
class StdoutSink final : public m65::OutputSink {
public:
    // The stream itself buffers nothing more.
    StdoutSink() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

    // Texts are a few characters long: copied here, without a call.
    void writeText(std::string_view text) override {
        if (text.size() > room()) drain();
        char* out = next_;
        for (char c : text)
            *out++ = c;
        next_ = out;
    }
    void writeRawByte(std::uint8_t byte) override {
        if (next_ == std::end(buffer_)) drain();
        *next_++ = static_cast<char>(byte);
    }
    // A run of bytes copied from a body (at most 252), each ANDed with `mask`.
    void writeRawBytes(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask) {
        if (count > room()) drain();
        char* out = next_;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<char>(bytes[i] & mask);
        next_ = out + count;
    }

    // Hands what is collected to standard output.
    static void drain();
    // 0 while every write to standard output has succeeded, otherwise the
    // system's error code of the failure. Checked after every line, so that
    // the code is still the one of the failing write.
    static int error();
    // Drains, flushes standard output, then error().
    static int finish();

private:
    static std::size_t room() { return static_cast<std::size_t>(std::end(buffer_) - next_); }

    static inline char buffer_[8192];
    static inline char* next_ = buffer_;
};
