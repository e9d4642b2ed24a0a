#pragma once

#include "output_sink.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace m65 {

// A sink that collects what is written in a buffer and hands it on in blocks.
// Its writes are final, so that a decoder given a class derived from it
// stores each byte into the buffer without a call. The buffer is the derived
// class's: a member array, or for a program's one standard output a static
// array, which takes no room in the program file.
class BlockSink : public OutputSink {
public:
    // Texts are a few characters long: copied here, without a call.
    void writeText(std::string_view text) final {
        if (text.size() > room()) {
            flush();
            if (text.size() > BlockSize) return writeLong(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0xFF);
        }
        copy(next_, text.data(), text.size());
        next_ += text.size();
    }
    void writeRawByte(std::uint8_t byte) final {
        if (next_ == end_) flush();
        *next_++ = static_cast<char>(byte);
    }
    // A run of bytes copied from a body (at most 252), or a line of a text
    // (of any length), each ANDed with `mask`.
    void writeRawBytes(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask) {
        if (count > room()) {
            flush();
            if (count > BlockSize) return writeLong(bytes, count, mask);
        }
        char* out = next_;
        if (mask == 0xFF) {
            copy(out, reinterpret_cast<const char*>(bytes), count);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                out[i] = static_cast<char>(bytes[i] & mask);
        }
        next_ = out + count;
    }

    // Room for `bytes` bytes (at most BlockSize), written straight
    // into the buffer; lineWritten says where the writing ended.
    char* lineSpace(std::size_t bytes) {
        if (bytes > room()) flush();
        return next_;
    }
    void lineWritten(char* end) { next_ = end; }

    // Hands on what is collected.
    void flush() {
        if (next_ != buffer_) deliver(buffer_, static_cast<std::size_t>(next_ - buffer_));
        next_ = buffer_;
    }

    static constexpr std::size_t BlockSize = 32768;

protected:
    constexpr explicit BlockSink(std::span<char, BlockSize> buffer)
        : buffer_(buffer.data()), end_(buffer.data() + buffer.size()), next_(buffer.data()) {}
    ~BlockSink() = default;
    virtual void deliver(const char* bytes, std::size_t count) = 0;
    // What is collected and not yet handed on.
    std::string_view held() const { return {buffer_, static_cast<std::size_t>(next_ - buffer_)}; }

private:
    std::size_t room() const { return static_cast<std::size_t>(end_ - next_); }

    // Most texts and runs are a few bytes long: two copies of a fixed size
    // that overlap cover 4 to 16 bytes, without a call.
    static void copy(char* out, const char* from, std::size_t n) {
        if (n > 16) {
            std::memcpy(out, from, n);
        } else if (n >= 8) {
            std::memcpy(out, from, 8);
            std::memcpy(out + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(out, from, 4);
            std::memcpy(out + n - 4, from + n - 4, 4);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = from[i];
        }
    }

    // What is longer than the buffer, a buffer at a time (rare: kept out of
    // the writes that the decoder inlines).
    [[gnu::noinline, gnu::cold]] void writeLong(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask) {
        while (count > 0) {
            const std::size_t part = count < BlockSize ? count : BlockSize;
            writeRawBytes(bytes, part, mask);
            bytes += part, count -= part;
        }
    }

    char* buffer_;
    char* end_;
    char* next_;
};

// A text collected in memory.
class StringBlocks final : public BlockSink {
public:
    StringBlocks() : BlockSink(block_) {}

    std::string text;

    // All that was written: while it fits one block, the block itself,
    // never copied (valid until the next write).
    std::string_view written() {
        if (text.empty()) return held();
        flush();
        return text;
    }

private:
    char block_[BlockSize];
    void deliver(const char* bytes, std::size_t count) override { text.append(bytes, count); }
};

} // namespace m65
