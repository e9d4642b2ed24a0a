#pragma once

// Everything tarlume asks of the system it runs on. One implementation per
// system is linked in (posix.cpp, win32.cpp); the tests put a fake behind it.

#include "argument_list.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarlume {

using FileHandle = std::intptr_t;
inline constexpr FileHandle NoFile = -1;

// How the output file is created: first replacing whatever is there, then,
// should that be refused, by truncating the file that exists.
enum class CreateMode { CreateAlways, TruncateExisting };

struct ReadResult {
    bool ok;           // false: the read failed, which is not the end of the file
    std::size_t count; // fewer than asked for: the end of the file was reached
};

class Platform {
public:
    // The parameters of the command line, the program's own name not counted.
    virtual ArgumentList arguments() = 0;
    // Lower-cases a parameter in place, with the system's lower-casing.
    virtual void lowerCase(Text& text) = 0;
    // A modal message with a single OK button; returns when it is closed.
    virtual void messageBox(const Text& text, const Text& title) = 0;

    // An open file, or NoFile. A directory cannot be opened for reading.
    virtual FileHandle openInput(const Text& name) = 0;
    virtual FileHandle createOutput(const Text& name, CreateMode mode) = 0;
    virtual ReadResult read(FileHandle file, std::uint8_t* into, std::size_t count) = 0;
    // True when every byte was written.
    virtual bool write(FileHandle file, const std::uint8_t* bytes, std::size_t count) = 0;
    virtual void close(FileHandle file) = 0;

    // The size that the directory entry of the whole name gives; nothing for
    // a name without an entry, or one that is a directory.
    virtual std::optional<std::uint64_t> sizeByName(const Text& name) = 0;

    // 7-bit text as bytes of the system's ANSI code page, written into
    // `into`: how many they are, or nothing when the conversion fails or
    // they do not fit (room for twice the text and two more bytes is room
    // enough in every code page).
    virtual std::optional<std::size_t> textToBytes(std::string_view text, std::span<char> into) = 0;

protected:
    ~Platform() = default;
};

} // namespace tarlume
