#pragma once

// Builds disks of the Atari DOSes beyond DOS 2's family, and ATX images,
// from a readable description: each writes the structures as its DOS lays
// them out, on the raw sectors of a DiskImageBuilder.
//
// Dos1File: a file of DOS 1 (sequence bytes in every sector) on a DOS 2 layout.
// Dos3Builder: blocks of 8 sectors chained through the allocation table.
// Dos4Builder: clusters from 8, no cluster 128, the VTOC's table and free list.
// DosXeBuilder: clusters of 256 bytes with labels, map clusters, directories.
// AtxBuilder: the tracks of a disk, with duplicate, weak and missing sectors.

#include "disk_image_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace m65::fixtures {

inline void putName(ImageBytes& bytes, std::size_t at, std::string_view name, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[at + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
}

// DOS 1's file in `slot`: 125 bytes a sector, the last byte each sector's
// place (or 0x80 and the count in the last), flags 0x40.
inline void dos1File(DiskImageBuilder& disk, unsigned slot, std::string_view name, std::string_view extension,
                     const ImageBytes& data, const std::vector<std::uint32_t>& chain, std::uint8_t flags = 0x40) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
        ImageBytes& sector = disk.sector(chain[i]);
        std::fill(sector.begin(), sector.end(), 0);
        const std::size_t from = std::min(i * 125, data.size());
        const std::size_t count = std::min<std::size_t>(125, data.size() - from);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), count, sector.begin());
        const std::uint32_t next = i + 1 < chain.size() ? chain[i + 1] : 0;
        sector[125] = static_cast<std::uint8_t>(slot << 2 | (next >> 8 & 3));
        sector[126] = static_cast<std::uint8_t>(next & 0xFF);
        sector[127] =
            i + 1 < chain.size() ? static_cast<std::uint8_t>(i % 128) : static_cast<std::uint8_t>(0x80 | count);
    }
    disk.entry(slot, flags, static_cast<std::uint16_t>(chain.size()), static_cast<std::uint16_t>(chain.front()), name,
               extension);
}

class Dos3Builder {
public:
    explicit Dos3Builder(std::uint32_t sectors = 720) : disk_(128, sectors), blocks_((sectors - 24) / 8) {
        disk_.sector(1)[1] = 9;
        disk_.sector(16)[14] = static_cast<std::uint8_t>(blocks_);
        disk_.sector(16)[15] = 0xA5;
        for (unsigned b = 0; b < 128; ++b)
            disk_.sector(24)[b] = b < blocks_ ? 0xFE : 0xFF;
    }
    // A file in `slot` (1 to 63) in the next free blocks, or in `blocks`.
    Dos3Builder& file(unsigned slot, std::string_view name, std::string_view extension, const ImageBytes& data,
                      std::vector<unsigned> blocks = {}, std::uint8_t status = 0xC0) {
        const std::size_t needed = std::max<std::size_t>(1, (data.size() + 1023) / 1024);
        while (blocks.size() < needed)
            blocks.push_back(next_++);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            for (unsigned k = 0; k < 8; ++k) {
                ImageBytes& sector = disk_.sector(25 + blocks[i] * 8 + k);
                const std::size_t from = std::min(i * 1024 + k * 128, data.size());
                std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from),
                            std::min<std::size_t>(128, data.size() - from), sector.begin());
            }
            disk_.sector(24)[blocks[i]] = i + 1 < blocks.size() ? static_cast<std::uint8_t>(blocks[i + 1]) : 0xFD;
        }
        ImageBytes& directory = disk_.sector(16 + slot / 8);
        const std::size_t at = slot % 8 * 16;
        directory[at] = status;
        putName(directory, at + 1, name, 8);
        putName(directory, at + 9, extension, 3);
        directory[at + 12] = static_cast<std::uint8_t>(blocks.size());
        directory[at + 13] = static_cast<std::uint8_t>(blocks.front());
        directory[at + 14] = static_cast<std::uint8_t>(data.size() & 0xFF);
        directory[at + 15] = static_cast<std::uint8_t>(data.size() >> 8 & 0xFF);
        return *this;
    }
    DiskImageBuilder& disk() { return disk_; }
    ImageBytes bytes() const { return disk_.bytes(); }

private:
    DiskImageBuilder disk_;
    unsigned blocks_;
    unsigned next_ = 0;
};

// DOS 4 on single density (clusters of 6 sectors of 128 bytes, directory
// 349-359, VTOC 360) or double (3 sectors of 256, directory 355-359).
class Dos4Builder {
public:
    explicit Dos4Builder(bool doubleDensity = false)
        : disk_(doubleDensity ? 256 : 128, 720), size_(doubleDensity ? 256 : 128), cluster_(doubleDensity ? 3 : 6),
          firstDirectory_(doubleDensity ? 355 : 349) {
        std::fill(vtoc().begin(), vtoc().end(), 0);
        vtoc()[0] = 'R';
    }
    std::uint32_t firstSectorOf(unsigned cluster) const {
        std::uint32_t first = (cluster - 8) * cluster_ + 1;
        if (cluster > 128) first -= cluster_;
        return first;
    }
    // A file in `slot` in the clusters given.
    Dos4Builder& file(unsigned slot, std::string_view name, std::string_view extension, const ImageBytes& data,
                      const std::vector<unsigned>& clusters, std::uint8_t status = 0x40) {
        const std::size_t clusterBytes = std::size_t{cluster_} * size_;
        for (std::size_t i = 0; i < clusters.size(); ++i)
            for (std::uint32_t k = 0; k < cluster_; ++k) {
                ImageBytes& sector = disk_.sector(firstSectorOf(clusters[i]) + k);
                const std::size_t from = std::min(i * clusterBytes + k * size_, data.size());
                std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from),
                            std::min<std::size_t>(sector.size(), data.size() - from), sector.begin());
            }
        // The last cluster: how many full sectors, then the last valid byte.
        const std::size_t inLast = data.size() - (clusters.size() - 1) * clusterBytes;
        const std::size_t full = (inLast - 1) / size_;
        for (std::size_t i = 0; i < clusters.size(); ++i)
            vtoc()[clusters[i]] =
                i + 1 < clusters.size() ? static_cast<std::uint8_t>(clusters[i + 1]) : static_cast<std::uint8_t>(full);
        ImageBytes& directory = disk_.sector(firstDirectory_ + slot / (size_ / 16));
        const std::size_t at = slot % (size_ / 16) * 16;
        directory[at] = status;
        directory[at + 1] = static_cast<std::uint8_t>(clusters.size());
        directory[at + 2] = static_cast<std::uint8_t>((inLast - 1) % size_);
        directory[at + 3] = static_cast<std::uint8_t>(clusters.front());
        putName(directory, at + 5, name, 8);
        putName(directory, at + 13, extension, 3);
        return *this;
    }
    // The free list through these clusters, in order.
    Dos4Builder& freeList(const std::vector<unsigned>& clusters) {
        vtoc()[1] = clusters.empty() ? 0 : static_cast<std::uint8_t>(clusters.front());
        vtoc()[3] = static_cast<std::uint8_t>(clusters.size());
        for (std::size_t i = 0; i < clusters.size(); ++i)
            vtoc()[clusters[i]] = i + 1 < clusters.size() ? static_cast<std::uint8_t>(clusters[i + 1]) : 0;
        return *this;
    }
    ImageBytes& vtoc() { return disk_.sector(360); }
    ImageBytes bytes() const { return disk_.bytes(); }

private:
    DiskImageBuilder disk_;
    std::uint32_t size_, cluster_, firstDirectory_;
};

// DOS XE on double density: cluster c is sector c; the VTOC in cluster 4,
// the main directory from cluster 5.
class DosXeBuilder {
public:
    static constexpr std::uint32_t Volume = 0x1234;
    DosXeBuilder() : disk_(256, 720) {
        ImageBytes& boot = disk_.sector(1);
        boot[0] = 'X', boot[1] = 3, boot[7] = 0x30, boot[8] = 0x07, boot[0x1D] = 5;
        ImageBytes& vtoc = disk_.sector(4);
        vtoc[0] = 1, vtoc[1] = 1, vtoc[2] = 720 & 0xFF, vtoc[3] = 720 >> 8;
        vtoc[8] = Volume & 0xFF, vtoc[9] = Volume >> 8;
        for (std::uint32_t c = 1; c <= 720; ++c)
            setFree(c, c > 5);
        label(5, 0, 0, 0xFF);
    }
    void setFree(std::uint32_t c, bool free) {
        std::uint8_t& byte = disk_.sector(4)[10 + (c - 1) / 8];
        const auto bit = static_cast<std::uint8_t>(0x80 >> ((c - 1) % 8));
        byte = static_cast<std::uint8_t>(free ? byte | bit : byte & ~bit);
    }
    void label(std::uint32_t c, std::uint32_t file, std::uint8_t index, std::uint8_t kind,
               std::uint32_t volume = Volume) {
        ImageBytes& sector = disk_.sector(c);
        sector[250] = static_cast<std::uint8_t>(file & 0xFF), sector[251] = static_cast<std::uint8_t>(file >> 8);
        sector[252] = static_cast<std::uint8_t>(volume & 0xFF), sector[253] = static_cast<std::uint8_t>(volume >> 8);
        sector[254] = index, sector[255] = kind;
    }
    // A file of the main directory in entry `slot` (0 to 4), file number
    // `number`: one map cluster, then its data clusters.
    DosXeBuilder& file(unsigned slot, std::string_view name, std::string_view extension, const ImageBytes& data,
                       std::uint32_t number) {
        const std::uint32_t full = static_cast<std::uint32_t>(data.size() / 250);
        const std::uint32_t map = next_++;
        label(map, number, 0, 0x80);
        setFree(map, false);
        for (std::uint32_t i = 0; i <= full; ++i) {
            const std::uint32_t c = next_++;
            ImageBytes& sector = disk_.sector(c);
            const std::size_t from = std::min<std::size_t>(i * 250, data.size());
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from),
                        std::min<std::size_t>(250, data.size() - from), sector.begin());
            label(c, number, static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8));
            setFree(c, false);
            disk_.sector(map)[2 * i] = static_cast<std::uint8_t>(c & 0xFF);
            disk_.sector(map)[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
            places.push_back(c);
        }
        ImageBytes& directory = disk_.sector(5);
        const std::size_t at = slot * 49;
        directory[at] = 0x40;
        putName(directory, at + 1, name, 8);
        putName(directory, at + 9, extension, 3);
        directory[at + 12] = static_cast<std::uint8_t>(full & 0xFF),
                       directory[at + 13] = static_cast<std::uint8_t>(full >> 8);
        directory[at + 14] = static_cast<std::uint8_t>(data.size() % 250);
        directory[at + 15] = static_cast<std::uint8_t>(number & 0xFF),
                       directory[at + 16] = static_cast<std::uint8_t>(number >> 8);
        directory[at + 17] = Volume & 0xFF, directory[at + 18] = Volume >> 8;
        directory[at + 19] = static_cast<std::uint8_t>(map & 0xFF),
                       directory[at + 20] = static_cast<std::uint8_t>(map >> 8);
        directory[at + 45] = static_cast<std::uint8_t>(124 << 1 | 0),
                       directory[at + 46] = static_cast<std::uint8_t>(3 << 5 | 9);
        return *this;
    }
    DiskImageBuilder& disk() { return disk_; }
    ImageBytes bytes() const { return disk_.bytes(); }
    std::vector<std::uint32_t> places; // the data clusters, in the order given

private:
    DiskImageBuilder disk_;
    std::uint32_t next_ = 6;
};

// An ATX image of a single-density disk's sectors: 40 tracks of 18, each a
// record with its sector list and its data. `duplicate` adds to its track a
// second header of a sector (the first with a CRC error and other bytes),
// `weak` marks a sector weak, `missing` leaves a sector without data.
struct AtxBuilder {
    DiskImageBuilder& disk;
    std::set<std::uint32_t> duplicate, weak, missing;

    ImageBytes bytes() const {
        ImageBytes out(48, 0);
        out[0] = 'A', out[1] = 'T', out[2] = '8', out[3] = 'X';
        out[4] = 1;  // version
        out[18] = 0; // single density
        auto put32 = [](ImageBytes& b, std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put32(out, 28, 48);
        for (unsigned track = 0; track < 40; ++track) {
            std::vector<std::pair<unsigned, std::uint8_t>> headers; // sector in track, status
            for (unsigned s = 1; s <= 18; ++s) {
                const std::uint32_t n = track * 18 + s;
                if (duplicate.count(n)) headers.push_back({s, 0x08});
                headers.push_back({s, static_cast<std::uint8_t>(missing.count(n) ? 0x10 : 0)});
            }
            const std::size_t listSize = 8 + headers.size() * 8;
            const std::size_t dataAt = 32 + listSize + 8;
            ImageBytes record(dataAt + headers.size() * 128, 0);
            put32(record, 4, 0);
            record[8] = static_cast<std::uint8_t>(track);
            record[10] = static_cast<std::uint8_t>(headers.size());
            put32(record, 20, 32);
            put32(record, 32, static_cast<std::uint32_t>(listSize));
            record[36] = 0x01;
            for (std::size_t h = 0; h < headers.size(); ++h) {
                const std::uint32_t n = track * 18 + headers[h].first;
                record[40 + h * 8] = static_cast<std::uint8_t>(headers[h].first);
                record[41 + h * 8] = headers[h].second;
                put32(record, 44 + h * 8, static_cast<std::uint32_t>(dataAt + h * 128));
                const ImageBytes& sector = disk.sector(n);
                std::copy(sector.begin(), sector.end(), record.begin() + static_cast<std::ptrdiff_t>(dataAt + h * 128));
                if (headers[h].second & 0x08)
                    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(dataAt + h * 128), 128, 0xEE);
            }
            put32(record, 32 + listSize, static_cast<std::uint32_t>(8 + headers.size() * 128));
            record[32 + listSize + 4] = 0x00;
            for (std::size_t h = 0; h < headers.size(); ++h)
                if (weak.count(track * 18 + headers[h].first)) {
                    ImageBytes chunk(8, 0);
                    put32(chunk, 0, 8);
                    chunk[4] = 0x10;
                    chunk[5] = static_cast<std::uint8_t>(h);
                    record.insert(record.end(), chunk.begin(), chunk.end());
                }
            record.insert(record.end(), 8, 0); // the end of the chunks
            put32(record, 0, static_cast<std::uint32_t>(record.size()));
            out.insert(out.end(), record.begin(), record.end());
        }
        put32(out, 32, static_cast<std::uint32_t>(out.size()));
        return out;
    }
};

} // namespace m65::fixtures
