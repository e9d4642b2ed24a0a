#pragma once

// Builds Atari disk images with a DOS 2 file system from a readable
// description: files with their slots, their data and, where a test needs a
// fragmented or shared chain, the sectors they take; deleted entries; the
// three densities; ATR or XFD, and both layouts of double density.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace m65::fixtures {

using ImageBytes = std::vector<std::uint8_t>;

enum class Density { Single, Enhanced, Double };
enum class Layout { Atr, AtrFullSlots, Xfd, XfdFullSlots }; // FullSlots: double density's boot sectors in 256-byte slots

struct Flags {
    static constexpr std::uint8_t File = 0x42;
    static constexpr std::uint8_t Locked = 0x62;
    static constexpr std::uint8_t Open = 0x43;
    static constexpr std::uint8_t Deleted = 0x80;
};

class DiskImageBuilder {
public:
    explicit DiskImageBuilder(Density density = Density::Single)
        : DiskImageBuilder(density == Density::Double ? 256 : 128, density == Density::Enhanced ? 1040 : 720) {}

    // Any geometry, for images that no drive made.
    DiskImageBuilder(std::uint32_t sectorSize, std::uint32_t sectorCount)
        : sectorSize_(sectorSize), sectors_(sectorCount + 1) {
        for (std::uint32_t n = 1; n <= sectorCount; ++n)
            sectors_[n].assign(sizeOf(n), 0);
        if (sectorCount >= 368) {
            usable_ = sectorCount == 1040 ? 1010 : 707;
            if (sectorCount != 720 && sectorCount != 1040) usable_ = sectorCount - 13;
            vtoc(2, usable_, usable_);
        }
    }

    // A file in directory slot `slot`. Its data goes into `chain` when given
    // (which must be long enough), otherwise into the next free sectors.
    DiskImageBuilder& file(unsigned slot, std::string_view name, std::string_view extension, const ImageBytes& data,
                           std::uint8_t flags = Flags::File, std::vector<std::uint32_t> chain = {}) {
        const std::size_t perSector = sectorSize_ - 3;
        const std::size_t needed = data.empty() ? 1 : (data.size() + perSector - 1) / perSector;
        if (chain.empty())
            for (std::size_t i = 0; i < needed; ++i)
                chain.push_back(allocate());
        if (chain.size() < needed) throw std::invalid_argument("the chain is too short for the data");
        chain.resize(needed);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::size_t from = i * perSector;
            const std::size_t count = std::min(perSector, data.size() - std::min(from, data.size()));
            const std::uint32_t next = i + 1 < chain.size() ? chain[i + 1] : 0;
            ImageBytes& sector = sectors_.at(chain[i]);
            std::fill(sector.begin(), sector.end(), 0);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(std::min(from, data.size())), count,
                        sector.begin());
            link(chain[i], slot, next, count);
        }
        entry(slot, flags, static_cast<std::uint16_t>(chain.size()), static_cast<std::uint16_t>(chain.front()), name,
              extension);
        if (!(flags & Flags::Deleted)) takeFree(chain.size());
        return *this;
    }

    // A file as DOS 2 leaves it when deleting: the entry's flags 0x80, the data in place.
    DiskImageBuilder& deleted(unsigned slot, std::string_view name, std::string_view extension, const ImageBytes& data,
                              std::vector<std::uint32_t> chain = {}) {
        return file(slot, name, extension, data, Flags::Deleted, std::move(chain));
    }

    // A directory entry as given, whatever it points at.
    DiskImageBuilder& entry(unsigned slot, std::uint8_t flags, std::uint16_t sectorCount, std::uint16_t firstSector,
                            std::string_view name, std::string_view extension) {
        ImageBytes& sector = sectors_.at(361 + slot / 8);
        const std::size_t at = slot % 8 * 16;
        sector[at] = flags;
        put16(sector, at + 1, sectorCount);
        put16(sector, at + 3, firstSector);
        for (std::size_t i = 0; i < 11; ++i) {
            const std::string_view part = i < 8 ? name : extension;
            const std::size_t j = i < 8 ? i : i - 8;
            sector[at + 5 + i] = j < part.size() ? static_cast<std::uint8_t>(part[j]) : ' ';
        }
        return *this;
    }

    // The link bytes of a sector: file number, next sector, bytes used.
    DiskImageBuilder& link(std::uint32_t n, unsigned fileNumber, std::uint32_t next, std::size_t used) {
        ImageBytes& sector = sectors_.at(n);
        const std::size_t end = sector.size();
        sector[end - 3] = static_cast<std::uint8_t>(fileNumber << 2 | (next >> 8 & 3));
        sector[end - 2] = static_cast<std::uint8_t>(next & 0xFF);
        sector[end - 1] = static_cast<std::uint8_t>(used);
        return *this;
    }

    DiskImageBuilder& vtoc(std::uint8_t code, std::uint16_t usable, std::uint16_t free) {
        ImageBytes& sector = sectors_.at(360);
        sector[0] = code;
        put16(sector, 1, usable);
        put16(sector, 3, free);
        return *this;
    }

    // Direct access, for damage that no DOS would do.
    ImageBytes& sector(std::uint32_t n) { return sectors_.at(n); }
    std::uint32_t sectorCount() const { return static_cast<std::uint32_t>(sectors_.size() - 1); }

    ImageBytes bytes(Layout layout = Layout::Atr) const {
        const bool slots = layout == Layout::AtrFullSlots || layout == Layout::XfdFullSlots;
        ImageBytes data;
        for (std::uint32_t n = 1; n < sectors_.size(); ++n) {
            data.insert(data.end(), sectors_[n].begin(), sectors_[n].end());
            if (slots && sectors_[n].size() < sectorSize_) data.resize(data.size() + sectorSize_ - sectors_[n].size());
        }
        if (layout == Layout::Xfd || layout == Layout::XfdFullSlots) return data;
        return atrHeader(data.size(), sectorSize_, data);
    }

    // An ATR header claiming `dataSize` bytes of sectors of `sectorSize`, then `data`.
    static ImageBytes atrHeader(std::uint64_t dataSize, std::uint32_t sectorSize, const ImageBytes& data) {
        const std::uint64_t paragraphs = dataSize / 16;
        ImageBytes out(16 + data.size(), 0);
        out[0] = 0x96;
        out[1] = 0x02;
        out[2] = static_cast<std::uint8_t>(paragraphs & 0xFF);
        out[3] = static_cast<std::uint8_t>(paragraphs >> 8 & 0xFF);
        out[4] = static_cast<std::uint8_t>(sectorSize & 0xFF);
        out[5] = static_cast<std::uint8_t>(sectorSize >> 8);
        out[6] = static_cast<std::uint8_t>(paragraphs >> 16 & 0xFF);
        std::copy(data.begin(), data.end(), out.begin() + 16);
        return out;
    }

private:
    std::size_t sizeOf(std::uint32_t n) const { return n <= 3 ? 128 : sectorSize_; }

    static void put16(ImageBytes& bytes, std::size_t at, std::uint32_t value) {
        bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[at + 1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
    }

    std::uint32_t allocate() {
        while (next_ >= 360 && next_ <= 368)
            ++next_;
        if (next_ > sectorCount()) throw std::length_error("the disk is full");
        return next_++;
    }

    void takeFree(std::size_t count) {
        if (usable_ == 0) return;
        ImageBytes& sector = sectors_.at(360);
        const std::uint32_t free = sector[3] | sector[4] << 8;
        put16(sector, 3, free > count ? free - static_cast<std::uint32_t>(count) : 0);
    }

    std::uint32_t sectorSize_;
    std::vector<ImageBytes> sectors_; // [0] unused
    std::uint32_t next_ = 4;
    std::uint32_t usable_ = 0;
};

} // namespace m65::fixtures
