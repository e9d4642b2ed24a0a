/*
 * Stands in for the real platform during tests: a map from file name to contents takes the place
 * of the disk. Opening or creating a file gives out a handle that leads to a name and a read
 * position, and read, write and close look the handle up again, while the bytes stay in the map,
 * where a test can inspect them after closing. Tests fill the public fields beforehand to supply
 * arguments, files and failures, then compare the log and the recorded sizes with what they
 * expect.
 */
#pragma once

// A system in memory for the converter's tests: files are byte strings, and
// every call that opens, creates, closes or shows something is logged.

#include "platform/platform.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarlume::fixtures {

inline std::string narrow(const Text& text) { return std::string(text.begin(), text.end()); }
// Goes through unsigned char so that a byte above 0x7F is not sign-extended: 0xE9 becomes the unit
// 0x00E9, and narrow turns it back into the same byte.
inline Text widen(const std::string& text) {
    Text wide;
    for (char c : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

// Texts in test messages, as their bytes.
inline void PrintTo(const Text& text, std::ostream* os) { *os << '"' << narrow(text) << '"'; }

class FakePlatform final : public Platform {
public:
    std::map<std::string, std::string> files;
    std::set<std::string> directories;
    ArgumentList commandLine;
    std::set<std::pair<std::string, CreateMode>> refusedCreates;
    std::optional<std::uint64_t> readFailsAt;  // of the input, at this offset
    std::optional<std::uint64_t> writeFailsAt; // of any output, once this many bytes are written
    bool textConversionFails = false;
    std::size_t conversions = 0; // calls of textToBytes

    std::vector<std::string> log;
    std::vector<std::size_t> readSizes, writeSizes;

    ArgumentList arguments() override { return commandLine; }

    void lowerCase(Text& text) override {
        for (wchar_t& c : text)
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }

    void messageBox(const Text& text, const Text& title) override {
        log.push_back("box " + narrow(title) + ": " + narrow(text));
    }

    FileHandle openInput(const Text& name) override {
        const std::string file = narrow(name);
        log.push_back("open " + file);
        if (!files.count(file) || directories.count(file)) return NoFile;
        return opened(file);
    }

    FileHandle createOutput(const Text& name, CreateMode mode) override {
        const std::string file = narrow(name);
        // Logged before the checks, so a refused attempt shows in the log too.
        log.push_back(std::string(mode == CreateMode::CreateAlways ? "create " : "truncate ") + file);
        if (refusedCreates.count({file, mode}) || directories.count(file)) return NoFile;
        if (mode == CreateMode::TruncateExisting && !files.count(file)) return NoFile;
        // Adds the file if it is new and empties it if it exists; both modes end here.
        files[file].clear();
        return opened(file);
    }

    ReadResult read(FileHandle handle, std::uint8_t* into, std::size_t count) override {
        readSizes.push_back(count);
        Open& file = open_.at(handle);
        const std::string& bytes = files.at(file.name);
        std::size_t end = bytes.size();
        // The failure offset acts as an early end of file. With 10 bytes, readFailsAt 6 and
        // position 4, a read of 4 gets 2 bytes and returns {false, 2}. A read that is filled
        // exactly up to offset 6 still succeeds, and the next one fails with 0 bytes.
        if (readFailsAt && *readFailsAt < end) end = *readFailsAt;
        std::size_t got = std::min(count, end - std::min<std::size_t>(end, file.position));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(file.position), got, into);
        file.position += got;
        if (got < count && readFailsAt && file.position == *readFailsAt) return {false, got};
        return {true, got};
    }

    bool write(FileHandle handle, const std::uint8_t* bytes, std::size_t count) override {
        writeSizes.push_back(count);
        std::string& contents = files.at(open_.at(handle).name);
        // The limit applies to each file's contents, and a write that would pass it stores
        // nothing: with a limit of 10 and 8 bytes held, 3 more are refused whole, but 2 more fit.
        if (writeFailsAt && contents.size() + count > *writeFailsAt) return false;
        contents.append(reinterpret_cast<const char*>(bytes), count);
        return true;
    }

    void close(FileHandle handle) override {
        log.push_back("close " + open_.at(handle).name);
        open_.erase(handle);
    }

    std::optional<std::uint64_t> sizeByName(const Text& name) override {
        const std::string file = narrow(name);
        if (!files.count(file) || directories.count(file)) return std::nullopt;
        return files.at(file).size();
    }

    std::optional<std::size_t> textToBytes(std::string_view text, std::span<char> into) override {
        // Counted before the outcome is known, so failed conversions are included.
        ++conversions;
        if (textConversionFails || text.size() > into.size()) return std::nullopt;
        std::copy(text.begin(), text.end(), into.begin());
        return text.size();
    }

    bool anyOpen() const { return !open_.empty(); }

private:
    struct Open {
        std::string name;
        std::size_t position = 0;
    };

    FileHandle opened(const std::string& name) {
        // Handles count upwards and are not reused, so using one after close makes open_.at throw
        // instead of reaching another file.
        open_[next_] = {name};
        return next_++;
    }

    std::map<FileHandle, Open> open_;
    FileHandle next_ = 3;
};

} // namespace tarlume::fixtures
