#include "stdio_files.hpp"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#define seekTo _fseeki64
#define tellPosition _ftelli64
#else
#define seekTo fseeko
#define tellPosition ftello
#endif

namespace {
// The input's buffer: one byte more than the largest valid file (65,539 bytes).
std::uint8_t inputBuffer[65540];
} // namespace

bool StdioSource::open(const char* path) {
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) return false;
    // Blocks go straight into our buffer.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
}

bool StdioSource::close() { return std::fclose(file_) == 0; }

void StdioSource::noteFailure() {
    if (failure_ == 0) failure_ = errno != 0 ? errno : EIO;
}

bool StdioSource::refill() {
    next_ = 0;
    end_ = failure_ != 0 ? 0 : std::fread(inputBuffer, 1, sizeof inputBuffer, file_);
    if (end_ < sizeof inputBuffer && std::ferror(file_)) noteFailure();
    return end_ != 0;
}

std::size_t StdioSource::read(std::uint8_t* into, std::size_t count) {
    if (count <= 3 && end_ - next_ >= count) {
        // The numbers of a record, straight from the buffer.
        for (std::size_t i = 0; i < count; ++i)
            into[i] = inputBuffer[next_ + i];
        next_ += count;
        return count;
    }
    std::size_t got = 0;
    while (got < count) {
        if (next_ == end_ && !refill()) break;
        std::size_t part = count - got < end_ - next_ ? count - got : end_ - next_;
        std::memcpy(into + got, inputBuffer + next_, part);
        next_ += part;
        got += part;
    }
    return got;
}

bool StdioSource::atEnd() { return next_ == end_ && !refill(); }

std::span<const std::uint8_t> StdioSource::takeHeld() {
    if (next_ == end_ && !refill()) return {};
    const std::span<const std::uint8_t> held(inputBuffer + next_, end_ - next_);
    next_ = end_;
    return held;
}

std::optional<std::uint64_t> StdioSource::sizeOfOpenFile() {
    // 64 bits wide on every platform, so that no size can pass for a small one.
    // The stream stands past what the buffer holds; it goes back there, and
    // the buffered bytes are still the ones that come next.
    auto here = tellPosition(file_);
    if (here < 0 || seekTo(file_, 0, SEEK_END) != 0) return noteFailure(), std::nullopt;
    auto size = tellPosition(file_);
    if (size < 0 || seekTo(file_, here, SEEK_SET) != 0) return noteFailure(), std::nullopt;
    return static_cast<std::uint64_t>(size);
}

void StdoutSink::open() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

namespace {
// Made before the program starts, with no code run for it; its block, like the
// input's buffer, is zero-initialized storage, which takes no room in the file.
char outputBlock[m65::BlockSink::BlockSize];
constinit StdoutSink standardOutputSink(outputBlock);
} // namespace

StdoutSink& standardOutput() { return standardOutputSink; }

void StdoutSink::deliver(const char* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, stdout) != count && failure_ == 0) failure_ = errno != 0 ? errno : EIO;
}

int StdoutSink::finish() {
    flush();
    if (std::fflush(stdout) != 0 && failure_ == 0) failure_ = errno != 0 ? errno : EIO;
    return failure_;
}
