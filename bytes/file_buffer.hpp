#pragma once

// Bytes in memory, below the disk library and the system layer alike: a
// vector of them, and the bytes of a file with what keeps them there (a
// vector of its own, or a mapping of the file that the system gives back).
// Neither knows what the bytes are.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace m65 {

using Bytes = std::vector<std::uint8_t>;

struct FileBuffer {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> keeper;

    static FileBuffer of(Bytes bytes) {
        auto kept = std::make_shared<const Bytes>(std::move(bytes));
        return {{kept->data(), kept->size()}, kept};
    }
};

} // namespace m65
