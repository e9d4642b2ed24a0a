/*
 * Puts one buffer between its callers and the platform's reads and writes, and feeds converted
 * text into it. Reading consumes from next_ up to end_ and refills when they meet; writing appends
 * at end_ and passes the bytes on when they no longer fit. A failure is remembered, stops further
 * transfers and comes out of close().
 */
#include "buffered_file.hpp"

#include <algorithm>
#include <cstring>

namespace tarlume {

bool BufferedFile::openForReading(const Text& name) {
    handle_ = platform_.openInput(name);
    return handle_ != NoFile;
}

bool BufferedFile::createForWriting(const Text& name) {
    handle_ = platform_.createOutput(name, CreateMode::CreateAlways);
    if (handle_ == NoFile) handle_ = platform_.createOutput(name, CreateMode::TruncateExisting);
    writing_ = true;
    return handle_ != NoFile;
}

bool BufferedFile::refill() {
    next_ = end_ = 0;
    // A read that brought fewer bytes than asked for met the end of the file:
    // the system is not asked again.
    if (failed_ || ended_) return false;
    ReadResult result = platform_.read(handle_, buffer_.data(), BufferSize);
    if (!result.ok) {
        failed_ = true;
        return false;
    }
    end_ = result.count;
    // A file of exactly 4096 bytes fills the buffer and leaves this false; the next refill then
    // gets 0 bytes and reports the end.
    ended_ = end_ < BufferSize;
    return end_ != 0;
}

std::size_t BufferedFile::read(std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        if (next_ == end_ && !refill()) break;
        std::size_t part = std::min(count - got, end_ - next_);
        std::memcpy(into + got, buffer_.data() + next_, part);
        next_ += part;
        got += part;
    }
    return got;
}

std::uint8_t BufferedFile::readByte() {
    std::uint8_t byte = 0;
    read(&byte, 1);
    return byte;
}

std::uint16_t BufferedFile::readWord() {
    std::uint8_t bytes[2] = {};
    read(bytes, 2);
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::span<const std::uint8_t> BufferedFile::takeBuffered() {
    if (next_ == end_ && !refill()) return {};
    const std::span<const std::uint8_t> held(buffer_.data() + next_, end_ - next_);
    // The span still points into buffer_, so any later call that refills, atEnd() included,
    // overwrites it.
    next_ = end_;
    return held;
}

bool BufferedFile::atEnd() {
    std::uint8_t byte;
    if (read(&byte, 1) == 0) return true;
    // read() refills only before it copies, so next_ is at least 1 here.
    --next_; // the byte came from the buffer: put it back
    return false;
}

void BufferedFile::writeOut(const std::uint8_t* bytes, std::size_t count) {
    if (!failed_ && count != 0 && !platform_.write(handle_, bytes, count)) failed_ = true;
}

void BufferedFile::writeThrough(const std::uint8_t* bytes, std::size_t count) {
    if (failed_) return;
    // With 4000 bytes held and 200 coming, the 4000 go out first and the 200 start the buffer
    // afresh. A run of 4096 or more goes straight to the platform, after the held bytes so that
    // order is kept.
    if (count > BufferSize - end_) {
        writeOut(buffer_.data(), end_);
        end_ = 0;
        if (count >= BufferSize) return writeOut(bytes, count);
    }
    std::memcpy(buffer_.data() + end_, bytes, count);
    end_ += count;
}

bool BufferedFile::close() {
    // A second call, such as the destructor's, does nothing but repeat the result.
    if (handle_ == NoFile) return !failed_;
    if (writing_) writeOut(buffer_.data(), end_);
    platform_.close(handle_);
    handle_ = NoFile;
    next_ = end_ = 0;
    return !failed_;
}

void FileSink::writeMasked(const std::uint8_t* bytes, std::size_t count, std::uint8_t mask) {
    for (std::size_t i = 0; i < count; ++i)
        file_.writeByte(bytes[i] & mask);
}

void FileSink::convert(std::string_view text) {
    // In pieces that the block holds; a conversion that fails writes nothing.
    for (std::size_t at = 0; at < text.size(); at += PendingSize) {
        const std::string_view piece(text.data() + at, std::min(PendingSize, text.size() - at));
        if (const auto size = platform_.textToBytes(piece, converted_))
            file_.write(reinterpret_cast<const std::uint8_t*>(converted_), *size);
    }
}

} // namespace tarlume
