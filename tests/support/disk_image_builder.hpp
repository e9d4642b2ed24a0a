#pragma once

// Builds Atari disk images from a readable description.
//
// DiskImageBuilder: DOS 2 and MyDOS. Files with their slots, their data and,
// where a test needs a fragmented or shared chain, the sectors they take;
// deleted entries; MyDOS's 16-bit links (flag 0x04) and folders; the three
// densities and disks of any size; ATR or XFD, both layouts of double density.
//
// SpartaDosBuilder: SpartaDOS. Files and folders with dates, laid out with
// their sector maps; the places of every map and data sector, for damage.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace m65::fixtures {

using ImageBytes = std::vector<std::uint8_t>;

// Bytes that differ from place to place and from seed to seed, as file
// contents whose every byte a test can check.
inline ImageBytes pattern(std::size_t size, unsigned seed = 1) {
    ImageBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return bytes;
}

enum class Density { Single, Enhanced, Double };
enum class Layout { Atr, AtrFullSlots, Xfd, XfdFullSlots }; // FullSlots: double density's boot sectors in 256-byte slots

struct Flags {
    static constexpr std::uint8_t File = 0x42;
    static constexpr std::uint8_t Locked = 0x62;
    static constexpr std::uint8_t Open = 0x43;
    static constexpr std::uint8_t Deleted = 0x80;
    static constexpr std::uint8_t WideFile = 0x46; // MyDOS, 16-bit links
    static constexpr std::uint8_t Folder = 0x10;   // MyDOS
};

inline constexpr std::uint32_t MainDirectory = 361;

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
                           std::uint8_t flags = Flags::File, std::vector<std::uint32_t> chain = {},
                           std::uint32_t directory = MainDirectory) {
        const std::size_t perSector = sectorSize_ - 3;
        const std::size_t needed = data.empty() ? 1 : (data.size() + perSector - 1) / perSector;
        if (chain.empty())
            for (std::size_t i = 0; i < needed; ++i)
                chain.push_back(allocate());
        if (chain.size() < needed) throw std::invalid_argument("the chain is too short for the data");
        chain.resize(needed);
        // Deleted files on MyDOS disks too large for 10-bit links keep
        // 16-bit ones; DOS 2.5's 1040-sector disks keep 10-bit links.
        const bool mydos = sectorCount() >= 360 && sectors_[360][0] >= 3;
        const bool wide = (flags & 0x04) != 0 || ((flags & Flags::Deleted) != 0 && mydos && sectorCount() > 1023);
        if (!wide && std::any_of(chain.begin(), chain.end(), [](std::uint32_t n) { return n > 1023; }))
            throw std::invalid_argument("10-bit links reach no sector past 1023");
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::size_t from = i * perSector;
            const std::size_t count = std::min(perSector, data.size() - std::min(from, data.size()));
            const std::uint32_t next = i + 1 < chain.size() ? chain[i + 1] : 0;
            ImageBytes& sector = sectors_.at(chain[i]);
            std::fill(sector.begin(), sector.end(), 0);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(std::min(from, data.size())), count,
                        sector.begin());
            link(chain[i], slot, next, count, wide);
        }
        entry(slot, flags, static_cast<std::uint16_t>(chain.size()), static_cast<std::uint16_t>(chain.front()), name,
              extension, directory);
        if (!(flags & Flags::Deleted)) takeFree(chain.size());
        return *this;
    }

    // A file as DOS 2 leaves it when deleting: the entry's flags 0x80, the data in place.
    DiskImageBuilder& deleted(unsigned slot, std::string_view name, std::string_view extension, const ImageBytes& data,
                              std::vector<std::uint32_t> chain = {}, std::uint32_t directory = MainDirectory) {
        return file(slot, name, extension, data, Flags::Deleted, std::move(chain), directory);
    }

    // A MyDOS folder in `slot` of `directory`: 8 directory sectors of its
    // own, taken from the free ones; gives the first, for the files in it.
    std::uint32_t folder(unsigned slot, std::string_view name, std::uint32_t directory = MainDirectory) {
        while (next_ <= 368 && next_ + 7 >= 360)
            next_ = 369;
        const std::uint32_t first = next_;
        next_ += 8;
        if (next_ - 1 > sectorCount()) throw std::length_error("the disk is full");
        entry(slot, Flags::Folder, 8, static_cast<std::uint16_t>(first), name, "", directory);
        takeFree(8);
        return first;
    }

    // A directory entry as given, whatever it points at.
    DiskImageBuilder& entry(unsigned slot, std::uint8_t flags, std::uint16_t sectorCount, std::uint16_t firstSector,
                            std::string_view name, std::string_view extension,
                            std::uint32_t directory = MainDirectory) {
        ImageBytes& sector = sectors_.at(directory + slot / 8);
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

    // The link bytes of a sector: file number, next sector, bytes used; with
    // `wide`, MyDOS's 16-bit link and no file number.
    DiskImageBuilder& link(std::uint32_t n, unsigned fileNumber, std::uint32_t next, std::size_t used,
                           bool wide = false) {
        ImageBytes& sector = sectors_.at(n);
        const std::size_t end = sector.size();
        sector[end - 3] = static_cast<std::uint8_t>(wide ? next >> 8 : fileNumber << 2 | (next >> 8 & 3));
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

    // The VTOC's bitmap as DOS leaves it: every sector from the next one the
    // builder would take up to `last` free (but the VTOC and the directory),
    // every other one used, and the free count to match.
    DiskImageBuilder& freeTheRest(std::uint32_t last = 719) {
        ImageBytes& sector = sectors_.at(360);
        std::uint32_t free = 0;
        for (std::uint32_t n = 0; n <= last; ++n) {
            const bool isFree = n >= next_ && (n < 360 || n > 368);
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (n % 8));
            sector.at(10 + n / 8) = static_cast<std::uint8_t>(isFree ? sector[10 + n / 8] | bit : sector[10 + n / 8] & ~bit);
            free += isFree;
        }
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

// A date and time as SpartaDOS stores them; the year counts from 1900.
struct SpartaDate {
    std::uint8_t day = 9, month = 3, year = 117, hour = 14, minute = 5, second = 0;
};

// A SpartaDOS disk: folders are numbered, 0 being the main directory.
class SpartaDosBuilder {
public:
    using Date = SpartaDate;
    // Where a file or folder went: its maps and its data sectors, in order.
    struct Place {
        std::vector<std::uint32_t> maps, data;
    };
    struct Built {
        ImageBytes image;
        std::vector<Place> places; // in the order the files and folders were described; [0] the main directory
        std::uint32_t sectorSize;

        // The byte offset of sector n in the ATR image.
        std::size_t offset(std::uint32_t n) const {
            if (sectorSize == 128 || n <= 3) return 16 + (n - 1) * 128;
            return 16 + 384 + (n - 4) * sectorSize;
        }
        void patch(std::uint32_t n, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
            std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset(n) + at));
        }
    };

    explicit SpartaDosBuilder(std::uint32_t sectorSize = 128, std::uint32_t sectorCount = 720,
                              std::uint8_t version = 0x20)
        : sectorSize_(sectorSize), sectorCount_(sectorCount), version_(version) {
        nodes_.push_back({NoFolder, 0x28, "MAIN", "", {}, {}, true});
    }

    // A folder in `parent`; gives its number.
    unsigned folder(unsigned parent, std::string_view name, Date date = {}) {
        nodes_.push_back({parent, 0x28, std::string(name), "", {}, date, true});
        return static_cast<unsigned>(nodes_.size() - 1);
    }
    SpartaDosBuilder& file(unsigned parent, std::string_view name, std::string_view extension, const ImageBytes& data,
                           Date date = {}, std::uint8_t status = 0x08) {
        nodes_.push_back({parent, status, std::string(name), std::string(extension), data, date, false});
        return *this;
    }
    SpartaDosBuilder& deleted(unsigned parent, std::string_view name, std::string_view extension,
                              const ImageBytes& data) {
        return file(parent, name, extension, data, {}, 0x10);
    }

    Built build() const {
        std::vector<ImageBytes> sectors(sectorCount_ + 1);
        for (std::uint32_t n = 1; n <= sectorCount_; ++n)
            sectors[n].assign(n <= 3 ? 128 : sectorSize_, 0);
        std::uint32_t next = 4;
        Built built{{}, std::vector<Place>(nodes_.size()), sectorSize_};
        // Every node's sectors are taken first, so that each directory can
        // name its children's maps and its parent's.
        const std::size_t perMap = (sectorSize_ - 4) / 2;
        std::vector<ImageBytes> contents(nodes_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            contents[i] = nodes_[i].folder ? ImageBytes(23 * (1 + childrenOf(i).size()), 0) : nodes_[i].data;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const std::size_t dataSectors = (contents[i].size() + sectorSize_ - 1) / sectorSize_;
            const std::size_t maps = std::max<std::size_t>(1, (dataSectors + perMap - 1) / perMap);
            for (std::size_t m = 0; m < maps; ++m)
                built.places[i].maps.push_back(next++);
            for (std::size_t d = 0; d < dataSectors; ++d)
                built.places[i].data.push_back(next++);
        }
        if (next - 1 > sectorCount_) throw std::length_error("the disk is full");
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (!nodes_[i].folder) continue;
            ImageBytes& dir = contents[i];
            const std::uint32_t parentMap = nodes_[i].parent == NoFolder ? 0 : built.places[nodes_[i].parent].maps[0];
            put(dir, 0, {0x28});
            put16(dir, 1, parentMap);
            put24(dir, 3, static_cast<std::uint32_t>(dir.size()));
            putName(dir, 6, nodes_[i].name, 8);
            std::size_t at = 23;
            for (std::size_t child : childrenOf(i)) {
                const Node& node = nodes_[child];
                put(dir, at, {node.status});
                put16(dir, at + 1, built.places[child].maps[0]);
                put24(dir, at + 3, static_cast<std::uint32_t>(contents[child].size()));
                putName(dir, at + 6, node.name, 8);
                putName(dir, at + 14, node.extension, 3);
                put(dir, at + 17, {node.date.day, node.date.month, node.date.year, node.date.hour, node.date.minute,
                                   node.date.second});
                at += 23;
            }
        }
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const Place& place = built.places[i];
            for (std::size_t m = 0; m < place.maps.size(); ++m) {
                ImageBytes& map = sectors[place.maps[m]];
                put16(map, 0, m + 1 < place.maps.size() ? place.maps[m + 1] : 0);
                put16(map, 2, m > 0 ? place.maps[m - 1] : 0);
                for (std::size_t k = 0; k < perMap && m * perMap + k < place.data.size(); ++k)
                    put16(map, 4 + 2 * k, place.data[m * perMap + k]);
            }
            for (std::size_t d = 0; d < place.data.size(); ++d) {
                const std::size_t from = d * sectorSize_;
                const std::size_t count = std::min<std::size_t>(sectorSize_, contents[i].size() - from);
                std::copy_n(contents[i].begin() + static_cast<std::ptrdiff_t>(from), count, sectors[place.data[d]].begin());
            }
        }
        // Sector 1: the signature, the main directory's map, the counts, the volume name.
        ImageBytes& boot = sectors[1];
        boot[7] = 0x80;
        put16(boot, 9, built.places[0].maps[0]);
        put16(boot, 11, sectorCount_);
        put16(boot, 13, sectorCount_ - (next - 1));
        putName(boot, 22, "TESTDISK", 8);
        boot[31] = sectorSize_ == 128 ? 0x80 : 0x00;
        boot[32] = version_;
        ImageBytes data;
        for (std::uint32_t n = 1; n <= sectorCount_; ++n)
            data.insert(data.end(), sectors[n].begin(), sectors[n].end());
        built.image = DiskImageBuilder::atrHeader(data.size(), sectorSize_, data);
        return built;
    }

private:
    static constexpr unsigned NoFolder = static_cast<unsigned>(-1);
    struct Node {
        unsigned parent;
        std::uint8_t status;
        std::string name, extension;
        ImageBytes data;
        Date date;
        bool folder;
    };

    std::vector<std::size_t> childrenOf(std::size_t folder) const {
        std::vector<std::size_t> children;
        for (std::size_t i = 1; i < nodes_.size(); ++i)
            if (nodes_[i].parent == folder) children.push_back(i);
        return children;
    }
    static void put(ImageBytes& bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
        std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    static void put16(ImageBytes& bytes, std::size_t at, std::size_t value) {
        put(bytes, at, {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8 & 0xFF)});
    }
    static void put24(ImageBytes& bytes, std::size_t at, std::uint32_t value) {
        put16(bytes, at, value & 0xFFFF);
        bytes[at + 2] = static_cast<std::uint8_t>(value >> 16);
    }
    static void putName(ImageBytes& bytes, std::size_t at, std::string_view name, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            bytes[at + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
    }

    std::uint32_t sectorSize_, sectorCount_;
    std::uint8_t version_;
    std::vector<Node> nodes_;
};

} // namespace m65::fixtures
