#pragma once

#include "block_sink.hpp"
#include "byte_source.hpp"

#include <cstddef>
#include <cstdio>

// The console lister's input: a file opened with mode "rb", so that every
// byte arrives as stored, read through a buffer that holds the largest valid
// file whole, so that a tokenized file is read with one read. The program has
// one input, and the buffer is a static array of stdio_files.cpp.
class StdioSource final : public m65::ByteSource {
public:
    // False with errno set when the file cannot be opened.
    bool open(const char* path);
    // The result of fclose: true when it succeeded.
    bool close();

    std::size_t read(std::uint8_t* into, std::size_t count) override;
    bool atEnd() override;
    std::span<const std::uint8_t> takeHeld() override;
    int failure() const override { return failure_; }
    std::optional<std::uint64_t> sizeOfOpenFile() override;

private:
    bool refill();
    void noteFailure();

    std::FILE* file_ = nullptr;
    int failure_ = 0;
    std::size_t next_ = 0, end_ = 0;
};

// Standard output as the decoder's sink, in blocks. Standard output is a
// text stream, so a newline, also one copied from the file, leaves as the
// platform's line end. There is one standard output: standardOutput() is its
// sink.
class StdoutSink final : public m65::BlockSink {
public:
    constexpr explicit StdoutSink(std::span<char, BlockSize> block) : BlockSink(block) {}

    // Called once before the first write: the stream itself buffers nothing more.
    void open();
    // 0 while every write to standard output has succeeded, otherwise the
    // system's error code of the first failure.
    int error() const { return failure_; }
    // Flushes this sink and standard output, then error().
    int finish();

private:
    void deliver(const char* bytes, std::size_t count) override;

    int failure_ = 0;
};

StdoutSink& standardOutput();
