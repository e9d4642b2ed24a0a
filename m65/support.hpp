#pragma once

// What the m65 commands share: messages, option errors, loading an image
// with its file system, and what kind of file a file is.

#include "disk_image.hpp"
#include "file_system.hpp"

#include <getopt.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace m65 {

// "m65: TEXT" and a newline on standard error.
void report(std::string_view text);

// A usage error of `command`: the text, a hint to its --help, status 2.
int usageError(std::string_view command, std::string_view text);

// Writes all of `text` to standard output.
void print(std::string_view text);

// Parses the options of `command` with getopt_long; returns the option
// character, -1 at the end, or '?' after reporting a usage error. Options may
// stand anywhere among the operands.
class OptionParser {
public:
    OptionParser(int argc, char** argv, const char* shortOptions, const option* longOptions);
    int next();
    // The operands, once next() has returned -1.
    int operandCount() const { return argc_ - optind; }
    char* operand(int i) const { return argv_[optind + i]; }

private:
    int argc_;
    char** argv_;
    std::string shortOptions_;
    const option* longOptions_;
};

// An image and the file system read from it.
struct LoadedDisk {
    disk::DiskImage image;
    std::unique_ptr<disk::FileSystem> fileSystem;
};

// Reads the image at `path` and its file system; on failure reports
// "m65: PATH: why" and gives nothing.
std::unique_ptr<LoadedDisk> loadDisk(const std::string& path);

enum class FileKind { Mac65, Mac65BadLength, Executable, Data };
FileKind kindOf(std::span<const std::uint8_t> bytes);
std::string_view kindId(FileKind kind);   // as JSON gives it: "mac65", ...
std::string_view kindText(FileKind kind); // as a person reads it

// "0x42".
std::string hexByte(unsigned value);

} // namespace m65
