#pragma once

#include "byte_source.hpp"
#include "output_sink.hpp"
#include "platform/platform.hpp"
#include "token_vocabulary.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarlume {

// A platform file with a private 4096-byte buffer, opened either for reading
// or for writing. The system is called about once per 4096 bytes.
class BufferedFile {
public:
    static constexpr std::size_t BufferSize = 4096;

    explicit BufferedFile(Platform& platform) : platform_(platform) {}
    ~BufferedFile() { close(); }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    bool openForReading(const Text& name);
    // Replaces a file of that name; one that cannot be replaced is truncated.
    bool createForWriting(const Text& name);

    // Up to `count` bytes; fewer only at the end of the file or after a failed read.
    std::size_t read(std::uint8_t* into, std::size_t count);
    // 0 past the end of the file.
    std::uint8_t readByte();
    // Low byte first; a missing byte counts as 0.
    std::uint16_t readWord();
    // True when every byte has been consumed.
    bool atEnd();
    // The bytes of the buffer not yet consumed, refilled first when it holds
    // none; they count as consumed, and stay until the next read.
    std::span<const std::uint8_t> takeBuffered();

    // Nothing more is written once a write has failed.
    void write(const std::uint8_t* bytes, std::size_t count) {
        if (count <= BufferSize && end_ + count <= BufferSize && !failed_) {
            std::memcpy(buffer_.data() + end_, bytes, count);
            end_ += count;
        } else {
            writeThrough(bytes, count);
        }
    }
    void writeByte(std::uint8_t byte) {
        if (end_ < BufferSize && !failed_)
            buffer_[end_++] = byte;
        else
            writeThrough(&byte, 1);
    }

    // Writes out pending output and closes the file; false when a write failed.
    bool close();

    // A platform read or write of this file failed.
    bool failed() const { return failed_; }

private:
    bool refill();
    void writeThrough(const std::uint8_t* bytes, std::size_t count);
    void writeOut(const std::uint8_t* bytes, std::size_t count);

    Platform& platform_;
    FileHandle handle_ = NoFile;
    bool writing_ = false;
    bool failed_ = false;
    bool ended_ = false; // reading: the end of the file has been met
    std::array<std::uint8_t, BufferSize> buffer_;
    std::size_t next_ = 0; // reading: the first unconsumed byte
    std::size_t end_ = 0;  // reading: past the last byte of the refill; writing: bytes held
};

// The converter's sink: composed text in the ANSI code page, source bytes as
// they are. Composed text waits until the next source byte (or the end) and is
// converted in one piece: the conversion of 7-bit text is the same piece by
// piece and at once. Every text goes through the conversion, and the run
// allocates the same whatever it converts.
class FileSink final : public m65::OutputSink {
public:
    FileSink(BufferedFile& file, Platform& platform) : file_(file), platform_(platform) {}

    void writeText(std::string_view text) override {
        if (text.size() > PendingSize - pending_) {
            convertPending();
            if (text.size() > PendingSize) return convert(text);
        }
        for (char c : text)
            pendingText_[pending_++] = c;
    }
    // A token's text, and a text of at most 8 bytes that has 8 to read: copied
    // whole into the room that the block keeps past its end.
    void writeSlot(const m65::TextSlot& slot) {
        if (PendingSize - pending_ < slot.size) convertPending();
        std::memcpy(pendingText_ + pending_, &slot, sizeof slot);
        pending_ += slot.size;
    }
    void writeSmall(const char* text, std::size_t count) {
        if (PendingSize - pending_ < count) convertPending();
        std::memcpy(pendingText_ + pending_, text, 8);
        pending_ += count;
    }
    void writeRawByte(std::uint8_t byte) override {
        convertPending();
        file_.writeByte(byte);
    }
    // A run of bytes copied from a body, each ANDed with `mask`.
    void writeRawBytes(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask) {
        convertPending();
        if (mask == 0xFF) return file_.write(bytes, count);
        writeMasked(bytes, count, mask);
    }
    // Converts and writes the text still waiting; called before the file is closed.
    void flush() { convertPending(); }

private:
    static constexpr std::size_t PendingSize = 256;

    void convertPending() {
        if (pending_ != 0) convert({pendingText_, pending_});
        pending_ = 0;
    }
    void convert(std::string_view text);
    void writeMasked(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask);

    BufferedFile& file_;
    Platform& platform_;
    char pendingText_[PendingSize + sizeof(m65::TextSlot)];
    std::size_t pending_ = 0;
    char converted_[2 * PendingSize + 2];
};

// The input file as the reader sees it; the size comes from the file's name.
class InputSource final : public m65::ByteSource {
public:
    InputSource(BufferedFile& file, Platform& platform, const Text& name)
        : file_(file), platform_(platform), name_(name) {}

    std::size_t read(std::uint8_t* into, std::size_t count) override { return file_.read(into, count); }
    bool atEnd() override { return file_.atEnd(); }
    std::span<const std::uint8_t> takeHeld() override { return file_.takeBuffered(); }
    // The converter reports a failed read without the system's reason.
    int failure() const override { return file_.failed() ? 1 : 0; }
    std::optional<std::uint64_t> sizeByName() override { return platform_.sizeByName(name_); }

private:
    BufferedFile& file_;
    Platform& platform_;
    const Text& name_;
};

} // namespace tarlume
