#pragma once

#include "byte_source.hpp"

#include <cstring>
#include <span>

namespace m65 {

// A tokenized file held in memory, such as one taken from a disk image: the
// reader's bytes come from the buffer, and its size is the buffer's.
class BufferSource final : public ByteSource {
public:
    explicit BufferSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t read(std::uint8_t* into, std::size_t count) override {
        const std::size_t left = bytes_.size() - position_;
        const std::size_t got = count < left ? count : left;
        if (got != 0) std::memcpy(into, bytes_.data() + position_, got);
        position_ += got;
        return got;
    }
    bool atEnd() override { return position_ == bytes_.size(); }
    std::span<const std::uint8_t> takeHeld() override {
        const std::span<const std::uint8_t> rest = bytes_.subspan(position_);
        position_ = bytes_.size();
        return rest;
    }
    int failure() const override { return 0; }
    std::optional<std::uint64_t> sizeOfOpenFile() override { return bytes_.size(); }
    std::optional<std::uint64_t> sizeByName() override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace m65
