/*
 * Recognises a DOS 3 disk and reads its files through the FileSystem interface. isDos3 must have
 * accepted the image before openDos3 is called, because openDos3 reads the header slot without
 * testing that it is there. The constructor takes in the allocation table and the directory once,
 * then follows the chains to find blocks that two files claim. A later read follows the chain
 * again and turns its blocks into bytes. Damage comes back as text in the entry or the result. The
 * file system keeps a reference to the image, which must outlive it.
 */
#include "dos3.hpp"

#include <algorithm>
#include <set>

namespace m65::disk {

namespace {

constexpr std::uint32_t FirstDirectorySector = 16;
constexpr unsigned Slots = 64;
constexpr unsigned EntrySize = 16;
constexpr std::uint32_t TableSector = 24;
constexpr std::uint32_t FirstBlockSector = 25;
constexpr std::uint32_t BlockSectors = 8;
constexpr std::uint32_t BlockBytes = BlockSectors * 128;

namespace status {
constexpr unsigned Used = 0x80;
constexpr unsigned Exists = 0x40;
} // namespace status

namespace table {
constexpr std::uint8_t Last = 0xFD;
constexpr std::uint8_t Free = 0xFE;
constexpr std::uint8_t NoBlock = 0xFF;
} // namespace table

// The directory's slot s, or nothing where the image lacks its sector.
std::span<const std::uint8_t> slotOf(const DiskImage& image, unsigned s) {
    // Eight slots fill a sector of 128 bytes: slot 10 is in sector 17 at offset 32.
    const Sector sector = image.sector(FirstDirectorySector + s / 8);
    if (sector.status != Sector::Present) return {};
    return sector.bytes.subspan(s % 8 * EntrySize, EntrySize);
}

class Dos3FileSystem final : public FileSystem {
public:
    Dos3FileSystem(const DiskImage& image, unsigned blocks) : image_(image), blocks_(blocks) {
        const Sector table = image.sector(TableSector);
        // The table stays empty when its sector is absent; freeSectors and chain both take that as
        // the sign that there is none.
        if (table.status == Sector::Present) table_.assign(table.bytes.begin(), table.bytes.end());
        for (unsigned s = 1; s < Slots; ++s) {
            const std::span<const std::uint8_t> bytes = slotOf(image, s);
            // A status of 0 ends the directory, and so does an absent sector: no slot after it is
            // looked at.
            if (bytes.empty() || bytes[0] == 0) break;
            FileEntry entry;
            entry.slot = s;
            entry.flags = bytes[0];
            std::copy_n(bytes.begin() + 1, 8, entry.name.begin());
            std::copy_n(bytes.begin() + 9, 3, entry.extension.begin());
            entry.sectors = bytes[12] * BlockSectors;
            entry.start = bytes[13];
            entry.length = word(bytes, 14);
            // Exists is tested first, so 0xC0 is a file in use and 0x80 alone a deleted one. A
            // status such as 0x01 has neither bit and gets a problem, which makes read refuse the
            // entry.
            if (bytes[0] & status::Exists) {
                entry.state = EntryState::InUse;
            } else if (bytes[0] & status::Used) {
                entry.state = EntryState::Deleted;
                entry.problem = "DOS 3 takes a deleted file's blocks again and keeps no trace of whose they were";
            } else {
                entry.problem = "status " + hexByte(bytes[0]) + " is not that of a file";
            }
            // Grows in step with entries_, since chain looks up both by the same index.
            blocksOf_.push_back(bytes[12]);
            entries_.push_back(entry);
        }
        // A block in two files belongs to neither.
        std::vector<unsigned> owners(256, 0);
        // A chain never repeats a block and comes back empty when it is broken, so a count above 1
        // means two different files with sound chains.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].state == EntryState::InUse && entries_[i].problem.empty())
                for (unsigned block : chain(i).blocks)
                    ++owners[block];
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].state != EntryState::InUse) continue;
            for (unsigned block : chain(i).blocks)
                if (owners[block] > 1) {
                    // One shared block is enough for read to refuse the file, so the search stops
                    // at the first.
                    shared_.push_back({i, block});
                    break;
                }
        }
    }

    std::string_view id() const override { return "dos3"; }
    std::string_view title() const override { return "DOS 3"; }
    std::optional<std::uint32_t> freeSectors() const override {
        if (table_.empty()) return std::nullopt;
        // Bytes past blocks_ stand for blocks that the disk lacks and are not counted. Five free
        // blocks make 40 sectors.
        const auto free =
            std::count(table_.begin(), table_.begin() + std::min<std::size_t>(blocks_, table_.size()), table::Free);
        return static_cast<std::uint32_t>(free) * BlockSectors;
    }
    const std::vector<FileEntry>& entries() const override { return entries_; }

    FileContent read(const FileEntry& entry) const override {
        if (!entry.problem.empty()) return {{}, entry.problem, {}};
        const std::size_t index = indexOf(entries_, entry);
        if (index == entries_.size()) return {{}, "no entry of this disk", {}};
        for (const auto& [file, block] : shared_)
            if (file == index) return {{}, "block " + number(block) + " belongs to another file too", {}};
        const Chain found = chain(index);
        if (!found.error.empty()) return {{}, found.error, {}};
        // At least 1, because chain refuses a directory count of 0 and any chain that differs from
        // the count; blocks - 1 below cannot wrap.
        const unsigned blocks = static_cast<unsigned>(found.blocks.size());
        // The length field keeps the length modulo 65536: the one length
        // that the blocks can hold.
        const std::uint64_t low = std::uint64_t{blocks - 1} * BlockBytes + 1, high = std::uint64_t{blocks} * BlockBytes;
        // The smallest length from low upwards that equals the field modulo 65536. With 70 blocks,
        // low is 70,657 and high 71,680; a field of 5,464 lies 343 past low modulo 65536, which
        // gives 71,000.
        const std::uint64_t length = low + ((entry.length + 65536 - low % 65536) % 65536);
        if (length > high)
            return {{},
                    "the length field, " + number(entry.length) + ", fits no length of " + number(blocks) + " blocks",
                    {}};
        FileContent content;
        for (unsigned block : found.blocks)
            for (std::uint32_t k = 0; k < BlockSectors && content.bytes.size() < length; ++k) {
                // Block 0 starts at sector 25, block 3 at sector 49.
                const std::uint32_t n = FirstBlockSector + block * BlockSectors + k;
                // The last sector is cut to what the length still wants: a file of 1,100 bytes
                // takes 76 bytes from its second block, and the loop then ends.
                if (!appendSector(image_, n, std::min<std::size_t>(128, length - content.bytes.size()), content))
                    return content;
            }
        return content;
    }

private:
    struct Chain {
        std::vector<unsigned> blocks;
        std::string error;
    };

    // The blocks of entry i, from its first by the allocation table to the
    // block marked last.
    Chain chain(std::size_t i) const {
        Chain found;
        const FileEntry& entry = entries_[i];
        const unsigned expected = blocksOf_[i];
        if (table_.empty()) {
            found.error = image_.absence(TableSector) + ": it holds the allocation table";
            return found;
        }
        if (expected == 0) {
            found.error = "the directory counts 0 blocks";
            return found;
        }
        // Blocks already visited; without them a chain that loops back would never end.
        std::set<unsigned> seen;
        for (unsigned block = static_cast<unsigned>(entry.start);;) {
            // The start comes straight from the directory and may be up to 255, so it is checked
            // against the table's size before it is used as an index.
            if (block >= blocks_ || block >= table_.size()) {
                found.error = "block " + number(block) + " lies outside the disk's " + number(blocks_) + " blocks";
                break;
            }
            if (!seen.insert(block).second) {
                found.error = "block " + number(block) + " comes twice in the chain";
                break;
            }
            found.blocks.push_back(block);
            const std::uint8_t next = table_[block];
            if (next == table::Last) break;
            if (next == table::Free || next == table::NoBlock || next > 0x7F) {
                found.error = "block " + number(block) + " is marked " +
                              (next == table::Free ? std::string("free") : hexByte(next)) + " in the allocation table";
                break;
            }
            block = next;
        }
        if (found.error.empty() && found.blocks.size() != expected)
            found.error =
                "the chain holds " + number(found.blocks.size()) + " blocks, the directory says " + number(expected);
        // A broken chain keeps no blocks, so it cannot make another file's blocks look shared.
        if (!found.error.empty()) found.blocks.clear();
        return found;
    }

    const DiskImage& image_;
    unsigned blocks_;
    std::vector<std::uint8_t> table_;
    std::vector<FileEntry> entries_;
    std::vector<unsigned> blocksOf_;
    // The index in entries_ of a file, and the first of its blocks that another file holds too.
    std::vector<std::pair<std::size_t, unsigned>> shared_;
};

} // namespace

bool isDos3(const DiskImage& image) {
    const Sector boot = image.sector(1);
    if (boot.status != Sector::Present || boot.bytes[1] != 9 || image.geometry().sectorSize != 128) return false;
    const std::span<const std::uint8_t> header = slotOf(image, 0);
    // Byte 14 is left out of the test for zeros: it holds the count of blocks that openDos3 reads.
    return !header.empty() && header[15] == 0xA5 &&
           std::all_of(header.begin(), header.begin() + 14, [](std::uint8_t b) { return b == 0; });
}

std::unique_ptr<FileSystem> openDos3(const DiskImage& image) {
    // The header's count of blocks, bounded by what the disk holds.
    const unsigned counted = slotOf(image, 0)[14];
    // Whole blocks only: 720 sectors leave 696 from sector 25 on, which is 87 blocks.
    const std::uint32_t room =
        image.sectorCount() > FirstBlockSector ? (image.sectorCount() - FirstBlockSector + 1) / BlockSectors : 0;
    return std::make_unique<Dos3FileSystem>(image, std::min<unsigned>(counted, room));
}

} // namespace m65::disk
