#pragma once

// Bytes in memory, below the disk library and the system layer alike: a
// vector of them, and the bytes of a file with what keeps them there (a
// vector of its own, a mapping of the file that the system gives back, or
// memory that the file's parts are read into as they are asked for).
// Neither knows what the bytes are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace m65 {

using Bytes = std::vector<std::uint8_t>;

// A file whose bytes are read as a reader first asks for them: the rest of
// a disk image is never read when only its directory and a few files are.
class FileParts {
public:
    virtual ~FileParts() = default;
    // Makes bytes [from, from + count) of the buffer the file's. False when
    // they could not be read: the system's error (see error()), or a file
    // that has become shorter than it was.
    virtual bool fill(std::size_t from, std::size_t count) const = 0;
    // The error of the first read that failed (EIO for a file cut short
    // while it was read), or 0.
    virtual int error() const = 0;
};

struct FileBuffer {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> keeper;
    // Where set, `bytes` are the file's only where `parts` has filled them:
    // a reader fills what it reads first (as a disk image's sectors do).
    std::shared_ptr<const FileParts> parts;

    static FileBuffer of(Bytes bytes) {
        auto kept = std::make_shared<const Bytes>(std::move(bytes));
        return {{kept->data(), kept->size()}, kept, nullptr};
    }

    // Makes bytes [from, from + count) the file's (they are, without parts).
    bool fill(std::size_t from, std::size_t count) const { return !parts || parts->fill(from, count); }
    // Makes every byte the file's.
    bool complete() const { return fill(0, bytes.size()); }
    int error() const { return parts ? parts->error() : 0; }
};

} // namespace m65
