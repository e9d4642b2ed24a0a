#pragma once

// Builds DCM archives from known sectors, each block in the coding a test
// chooses, so that every block type and both ways of naming the next sector
// can be checked against the sectors they came from.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace m65::fixtures {

using DcmBytes = std::vector<std::uint8_t>;

class DcmBuilder {
public:
    // density: 0 (720 x 128), 1 (720 x 256), 2 (1040 x 128).
    explicit DcmBuilder(unsigned density) : density_(density), size_(density == 1 ? 256 : 128) {}

    // Starts a pass; the last one is marked when the archive is made.
    DcmBuilder& pass() {
        passes_.emplace_back();
        return *this;
    }
    // Sector n with these bytes (the size of its block: 256 in double
    // density, the first three sectors included), coded as `type`; throws
    // std::invalid_argument where that type cannot code it.
    DcmBuilder& sector(std::uint32_t n, const DcmBytes& bytes, std::uint8_t type) {
        if (passes_.empty()) pass();
        DcmBytes padded = bytes;
        padded.resize(size_, 0);
        DcmBytes probe;
        encode({n, padded, type}, buffer_, probe);
        buffer_ = padded;
        passes_.back().push_back({n, padded, type});
        return *this;
    }

    DcmBytes bytes(bool split = false) const {
        DcmBytes out;
        DcmBytes buffer(size_, 0);
        for (std::size_t p = 0; p < passes_.size(); ++p) {
            const auto& blocks = passes_[p];
            out.push_back(split ? 0xF9 : 0xFA);
            out.push_back(static_cast<std::uint8_t>((p + 1 == passes_.size() ? 0x80 : 0) | density_ << 5 | (p + 1)));
            put16(out, blocks.empty() ? 1 : blocks.front().n);
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                const Block& block = blocks[b];
                const bool nextFollows = b + 1 < blocks.size() && blocks[b + 1].n == block.n + 1;
                out.push_back(static_cast<std::uint8_t>(block.type | (nextFollows ? 0x80 : 0)));
                encode(block, buffer, out);
                buffer = block.bytes;
                if (!nextFollows) put16(out, b + 1 < blocks.size() ? blocks[b + 1].n : 0);
            }
            out.push_back(0x45);
        }
        return out;
    }

private:
    struct Block {
        std::uint32_t n;
        DcmBytes bytes;
        std::uint8_t type;
    };

    static void put16(DcmBytes& out, std::uint32_t value) {
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    }

    void encode(const Block& block, const DcmBytes& buffer, DcmBytes& out) const {
        const DcmBytes& s = block.bytes;
        switch (block.type) {
        case 0x41: { // the first N + 1 bytes, backwards
            std::size_t n = size_;
            while (n > 0 && s[n - 1] == buffer[n - 1])
                --n;
            if (n == 0) n = 1;
            out.push_back(static_cast<std::uint8_t>(n - 1));
            for (std::size_t i = n; i-- > 0;)
                out.push_back(s[i]);
            break;
        }
        case 0x42:
            if (size_ != 128 || std::any_of(s.begin(), s.begin() + 123, [&](std::uint8_t b) { return b != s[123]; }))
                throw std::invalid_argument("a DOS-sector block needs 123 bytes alike");
            out.insert(out.end(), s.begin() + 123, s.end());
            break;
        case 0x43: { // literal runs and fill runs of 3 or more alike
            std::size_t pos = 0;
            bool first = true;
            while (pos < size_) {
                std::size_t end = pos;
                while (end < size_ && !(end + 2 < size_ && s[end] == s[end + 1] && s[end] == s[end + 2]))
                    ++end;
                out.push_back(first || end != 256 ? static_cast<std::uint8_t>(end & 0xFF) : 0);
                if (first && end == 256) throw std::invalid_argument("a first literal run of the whole sector");
                first = false;
                out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(pos), s.begin() + static_cast<std::ptrdiff_t>(end));
                pos = end;
                if (pos >= size_) break;
                std::size_t fill = pos;
                while (fill < size_ && s[fill] == s[pos])
                    ++fill;
                out.push_back(static_cast<std::uint8_t>(fill & 0xFF));
                out.push_back(s[pos]);
                pos = fill;
            }
            break;
        }
        case 0x44: { // from the first byte that differs to the end
            std::size_t n = 0;
            while (n + 1 < size_ && s[n] == buffer[n])
                ++n;
            if (n == 0) throw std::invalid_argument("a change at the end keeps the first byte"); // 0 means 256
            out.push_back(static_cast<std::uint8_t>(n & 0xFF));
            out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(n), s.end());
            break;
        }
        case 0x46:
            if (s != buffer) throw std::invalid_argument("a repeated block needs the sector before");
            break;
        case 0x47: out.insert(out.end(), s.begin(), s.end()); break;
        default: throw std::invalid_argument("no such block type");
        }
    }

    unsigned density_;
    std::size_t size_;
    std::vector<std::vector<Block>> passes_;
    DcmBytes buffer_ = DcmBytes(size_, 0);
};

} // namespace m65::fixtures
