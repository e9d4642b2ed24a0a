#include "stdio_files.hpp"

#include <cerrno>

#if defined(_WIN32)
#define putByte _putc_nolock
#define seekTo _fseeki64
#define tellPosition _ftelli64
#define streamFailed ferror
#else
#define putByte putc_unlocked
#define seekTo fseeko
#define tellPosition ftello
#define streamFailed ferror_unlocked
#endif

bool StdioSource::open(const char* path) {
    file_ = std::fopen(path, "rb");
    return file_ != nullptr;
}

bool StdioSource::close() { return std::fclose(file_) == 0; }

void StdioSource::noteFailure() {
    if (failure_ == 0) failure_ = errno != 0 ? errno : EIO;
}

std::size_t StdioSource::read(std::uint8_t* into, std::size_t count) {
    if (count == 0) return 0;
    std::size_t got = std::fread(into, 1, count, file_);
    if (got < count && std::ferror(file_)) noteFailure();
    return got;
}

bool StdioSource::atEnd() {
    int c = std::getc(file_);
    if (c == EOF) {
        if (std::ferror(file_)) noteFailure();
        return true;
    }
    std::ungetc(c, file_);
    return false;
}

std::optional<std::uint64_t> StdioSource::sizeOfOpenFile() {
    // 64 bits wide on every platform, so that no size can pass for a small one.
    auto here = tellPosition(file_);
    if (here < 0 || seekTo(file_, 0, SEEK_END) != 0) return noteFailure(), std::nullopt;
    auto end = tellPosition(file_);
    if (end < 0 || seekTo(file_, here, SEEK_SET) != 0) return noteFailure(), std::nullopt;
    return static_cast<std::uint64_t>(end);
}

void StdoutSink::writeText(std::string_view text) {
    for (char c : text)
        putByte(c, stdout);
}

void StdoutSink::writeRawByte(std::uint8_t byte) { putByte(byte, stdout); }

int StdoutSink::error() const {
    if (!streamFailed(stdout)) return 0;
    return errno != 0 ? errno : EIO;
}

int StdoutSink::finish() {
    std::fflush(stdout);
    return error();
}
