// tarlume on POSIX systems: the shell has split the command line, messages go
// to standard error as "TITLE: TEXT", and every byte of a name is one
// character of a Text.

#include "converter.hpp"
#include "platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarlume {

namespace {

using Bytes = OwnedText<char>;

// Keeps the low eight bits of each character, which undoes widen: byte 0xC3 becomes character 0xC3
// and then byte 0xC3 again, so a file name reaches the system as it was typed, whatever its
// encoding.
Bytes narrow(const Text& text) {
    Bytes bytes;
    for (wchar_t c : text)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

Text widen(const char* bytes) {
    Text text;
    // The step through unsigned char matters where char is signed: without it a byte from 0x80 up
    // would be sign-extended and 0xC3 would not become 0xC3.
    for (; *bytes != '\0'; ++bytes)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*bytes)));
    return text;
}

class PosixPlatform final : public Platform {
public:
    PosixPlatform(int argc, char** argv) : argc_(argc), argv_(argv) {}

    ArgumentList arguments() override {
        ArgumentList parameters;
        // Starts at 1 because argv[0] is the program's own name.
        for (int i = 1; i < argc_; ++i)
            parameters.add(widen(argv_[i]));
        return parameters;
    }

    // Only A to Z change. Bytes from 0x80 up may be parts of a multibyte character and must stay
    // as they are.
    void lowerCase(Text& text) override {
        for (wchar_t& c : text)
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }

    void messageBox(const Text& text, const Text& title) override {
        Bytes message = narrow(title) + ": ";
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A CR is dropped only directly before an LF, so "a\r\nb" prints as two plain lines,
            // while a lone CR is kept.
            if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
            message.push_back(static_cast<char>(text[i]));
        }
        message.push_back('\n');
        std::fwrite(message.data(), 1, message.size(), stderr);
    }

    FileHandle openInput(const Text& name) override {
        int fd = ::open(narrow(name).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        // open accepts a directory for reading, so it is turned away here, and its descriptor
        // closed, instead of failing at the first read.
        if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        return fd >= 0 ? fd : NoFile;
    }

    FileHandle createOutput(const Text& name, CreateMode mode) override {
        // Without O_CREAT the second form fails on a missing file. The first creates it or empties
        // it, and the handle can also be read.
        int flags = mode == CreateMode::CreateAlways ? O_RDWR | O_CREAT | O_TRUNC : O_WRONLY | O_TRUNC;
        int fd = ::open(narrow(name).c_str(), flags | O_CLOEXEC, 0666);
        return fd >= 0 ? fd : NoFile;
    }

    ReadResult read(FileHandle file, std::uint8_t* into, std::size_t count) override {
        std::size_t got = 0;
        // One read may deliver less than was asked, so it repeats until count is reached. The end
        // of the file gives success with a short count; an error gives false with the bytes that
        // arrived before it.
        while (got < count) {
            ssize_t part = ::read(static_cast<int>(file), into + got, count - got);
            if (part == 0) break;
            if (part < 0) {
                if (errno == EINTR) continue;
                return {false, got};
            }
            got += static_cast<std::size_t>(part);
        }
        return {true, got};
    }

    bool write(FileHandle file, const std::uint8_t* bytes, std::size_t count) override {
        while (count > 0) {
            ssize_t part = ::write(static_cast<int>(file), bytes, count);
            if (part < 0 && errno == EINTR) continue;
            // A result of 0 counts as failure too, since trying again without progress might never
            // end.
            if (part <= 0) return false;
            bytes += part;
            count -= static_cast<std::size_t>(part);
        }
        return true;
    }

    void close(FileHandle file) override { ::close(static_cast<int>(file)); }

    std::optional<std::uint64_t> sizeByName(const Text& name) override {
        struct stat info;
        // stat follows symbolic links, so a link to a regular file gives that file's size;
        // directories and devices give nothing.
        if (::stat(narrow(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }

    std::optional<std::size_t> textToBytes(std::string_view text, std::span<char> into) override {
        // The 7-bit codes are the same bytes in every code page of a POSIX system.
        if (text.size() > into.size()) return std::nullopt;
        std::memcpy(into.data(), text.data(), text.size());
        return text.size();
    }

private:
    int argc_;
    char** argv_;
};

} // namespace

} // namespace tarlume

int main(int argc, char** argv) {
    tarlume::PosixPlatform platform(argc, argv);
    tarlume::runConverter(platform);
    return 0;
}
