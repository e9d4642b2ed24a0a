#pragma once

#include "byte_source.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace m65::fixtures {

// A tokenized file held in memory. Its size can be made to differ from its
// bytes (as a file system may report), and a read can be made to fail.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

    MemorySource& reportSize(std::optional<std::uint64_t> size) {
        size_ = size;
        return *this;
    }
    // Reads fail with `error` once `offset` bytes have been delivered.
    MemorySource& failAt(std::size_t offset, int error) {
        failAt_ = offset;
        failError_ = error;
        return *this;
    }

    // Hands its bytes to a reader that takes them where they lie, `size` at a
    // time, as a source with a buffer of that size does.
    MemorySource& holdInBlocksOf(std::size_t size) {
        block_ = size;
        return *this;
    }

    // Back to the first byte, as if opened anew.
    void rewind() {
        position_ = 0;
        failure_ = 0;
    }

    std::size_t read(std::uint8_t* into, std::size_t count) override {
        std::size_t end = std::min(bytes_.size(), failAt_.value_or(bytes_.size()));
        std::size_t got = std::min(count, end - std::min(end, position_));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), got, into);
        position_ += got;
        if (got < count && failAt_ && position_ == *failAt_) failure_ = failError_;
        return got;
    }
    bool atEnd() override {
        if (failAt_ && position_ == *failAt_) failure_ = failError_;
        return position_ >= bytes_.size() || failure_ != 0;
    }
    std::span<const std::uint8_t> takeHeld() override {
        const std::size_t end = std::min(bytes_.size(), failAt_.value_or(bytes_.size()));
        if (block_ == 0 || position_ >= end) {
            if (block_ != 0 && failAt_ && position_ == *failAt_) failure_ = failError_;
            return {};
        }
        const std::size_t size = std::min(block_, end - position_);
        position_ += size;
        return {bytes_.data() + position_ - size, size};
    }
    int failure() const override { return failure_; }
    std::optional<std::uint64_t> sizeOfOpenFile() override { return size_; }
    std::optional<std::uint64_t> sizeByName() override { return size_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::optional<std::uint64_t> size_;
    std::optional<std::size_t> failAt_;
    int failError_ = 0;
    std::size_t position_ = 0;
    int failure_ = 0;
    std::size_t block_ = 0; // 0: holds nothing, every byte is read
};

} // namespace m65::fixtures
