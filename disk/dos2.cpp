#include "dos2.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

namespace m65::disk {

namespace {

constexpr std::uint32_t VtocSector = 360;
constexpr std::uint32_t FirstDirectorySector = 361;
constexpr unsigned DirectorySectors = 8;
constexpr unsigned EntriesPerSector = 8;
constexpr unsigned EntrySize = 16;

namespace flag {
constexpr unsigned Deleted = 0x80;
constexpr unsigned InUse = 0x40;
constexpr unsigned Folder = 0x10;
constexpr unsigned Reserved = 0x08;
constexpr unsigned WideLinks = 0x04;
} // namespace flag


std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

bool printable(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// The sectors a chain has passed: a short list for the short chains that
// most files have, a bitmap of the whole disk once a chain grows long.
class VisitedSectors {
public:
    explicit VisitedSectors(std::uint32_t sectors) : sectors_(sectors) {}

    // False when `n` was visited already.
    bool insert(std::uint32_t n) {
        if (!map_.empty()) {
            if (map_[n]) return false;
            map_[n] = true;
            return true;
        }
        if (std::find(list_.begin(), list_.end(), n) != list_.end()) return false;
        list_.push_back(n);
        if (list_.size() == 64) {
            map_.assign(sectors_ + 1u, false);
            for (std::uint32_t seen : list_)
                map_[seen] = true;
        }
        return true;
    }

private:
    std::uint32_t sectors_;
    std::vector<std::uint32_t> list_;
    std::vector<bool> map_;
};

class Dos2FileSystem final : public FileSystem {
public:
    Dos2FileSystem(const DiskImage& image, std::uint32_t freeSectors, std::vector<FileEntry> entries, bool mydos)
        : image_(image), free_(freeSectors), entries_(std::move(entries)), mydos_(mydos) {
        // Whether a deleted file's chain is still whole decides its state.
        for (FileEntry& entry : entries_) {
            if (entry.state != EntryState::Deleted) continue;
            const FileContent content = read(entry);
            if (!content.ok()) {
                entry.state = EntryState::Overwritten;
                entry.problem = content.error;
            }
        }
    }

    std::string_view id() const override { return mydos_ ? "mydos" : "dos2"; }
    std::string_view title() const override { return mydos_ ? "MyDOS" : "DOS 2"; }
    std::optional<std::uint32_t> freeSectors() const override { return free_; }
    const std::vector<FileEntry>& entries() const override { return entries_; }

    FileContent read(const FileEntry& entry) const override {
        if (entry.folder) return {{}, "a folder"};
        if (entry.state == EntryState::Overwritten || !entry.problem.empty()) return {{}, entry.problem};
        const bool deleted = entry.state == EntryState::Deleted;
        // A deleted entry's flags no longer say how its links were written;
        // a disk too large for 10-bit links has only 16-bit ones.
        const bool wide = (entry.flags & flag::WideLinks) != 0 || (deleted && image_.sectorCount() > 1023);
        return readChain(static_cast<std::uint32_t>(entry.start), entry.slot,
                         deleted ? std::optional<std::uint32_t>(entry.sectors) : std::nullopt, wide);
    }

private:
    // Follows a chain from `first`; every rule that a sound chain keeps is
    // checked, and the walk ends at the first that it breaks. Since no
    // sector may come twice, it takes at most as many steps as the disk has
    // sectors. 16-bit links carry no file number.
    FileContent readChain(std::uint32_t first, unsigned fileNumber, std::optional<std::uint32_t> expected,
                          bool wide) const {
        FileContent content;
        auto fail = [&content](std::string why) {
            content.bytes.clear();
            content.error = std::move(why);
            return content;
        };
        if (first == 0) return fail("the first sector is 0");
        VisitedSectors seen(image_.sectorCount());
        std::uint32_t count = 0;
        for (std::uint32_t n = first; n != 0;) {
            const auto sectorName = [n] { return "sector " + std::to_string(n); };
            const Sector sector = image_.sector(n);
            if (sector.status == Sector::OutsideImage)
                return fail(sectorName() + " lies outside the image, which has " +
                            std::to_string(image_.sectorCount()) + " sectors");
            if (sector.status == Sector::Missing) return fail(sectorName() + " is missing: the image is cut short");
            if (!seen.insert(n)) return fail(sectorName() + " comes twice in the chain");
            ++count;

            const std::span<const std::uint8_t> bytes = sector.bytes;
            const std::size_t dataBytes = bytes.size() - 3;
            const std::uint8_t link = bytes[dataBytes];
            const std::size_t used = bytes.size() == 128 ? bytes[dataBytes + 2] & 0x7F : bytes[dataBytes + 2];
            if (!wide && link >> 2 != fileNumber)
                return fail(sectorName() + " belongs to file " + std::to_string(link >> 2) + ", not to file " +
                            std::to_string(fileNumber));
            if (used > dataBytes)
                return fail(sectorName() + " claims " + std::to_string(used) + " data bytes, more than its " +
                            std::to_string(dataBytes));
            content.bytes.insert(content.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
            n = wide ? std::uint32_t{link} << 8 | bytes[dataBytes + 1] : (link & 0x03u) << 8 | bytes[dataBytes + 1];
        }
        if (expected && count != *expected)
            return fail("the chain holds " + std::to_string(count) + " sectors, the directory says " +
                        std::to_string(*expected));
        return content;
    }

    const DiskImage& image_;
    std::uint32_t free_;
    std::vector<FileEntry> entries_;
    bool mydos_;
};

// Reads the directory tree: the main directory, then each folder's
// directory after the folder's own entry.
class TreeReader {
public:
    explicit TreeReader(const DiskImage& image) : image_(image) {}

    std::vector<FileEntry> entries;
    bool mydos = false;

    // False when the main directory is not plausible, with the reason.
    bool readMain(std::string& why) { return read(FirstDirectorySector, NoParent, 0, &why); }

private:
    // Reads one directory of 64 slots from `first`. An implausible entry
    // refuses the disk in the main directory (`why` is given) and ends a
    // folder's directory, which the folder's entry then says.
    bool read(std::uint32_t first, std::size_t parent, unsigned depth, std::string* why) {
        const std::uint32_t sectors = image_.sectorCount();
        for (unsigned slot = 0; slot < DirectorySectors * EntriesPerSector; ++slot) {
            // A directory sector that the image does not hold ends the directory.
            const Sector sector = image_.sector(first + slot / EntriesPerSector);
            if (sector.status != Sector::Present) break;
            const std::span<const std::uint8_t> bytes =
                sector.bytes.subspan(slot % EntriesPerSector * EntrySize, EntrySize);
            const unsigned flags = bytes[0];
            if (flags == 0) break;
            if (entries.size() == MostEntries) return stop(parent, why, "the folders hold more than 65536 entries");

            FileEntry entry;
            entry.parent = parent;
            entry.slot = slot;
            entry.flags = flags;
            entry.sectors = word(bytes, 1);
            entry.start = word(bytes, 3);
            std::copy_n(bytes.begin() + 5, 8, entry.name.begin());
            std::copy_n(bytes.begin() + 13, 3, entry.extension.begin());
            if (flags & flag::Deleted) {
                entry.state = EntryState::Deleted;
                entries.push_back(entry);
                continue;
            }
            const std::string slotName = "directory slot " + std::to_string(slot);
            if ((flags & (flag::InUse | flag::Folder)) == 0 || (flags & flag::Reserved) != 0)
                return stop(parent, why, slotName + " has flags " + hex(flags));
            if (entry.start == 0 || entry.start > sectors)
                return stop(parent, why,
                            slotName + " starts at sector " + std::to_string(entry.start) + ", outside the image");
            if (!printable(bytes.subspan(5, 11))) return stop(parent, why, slotName + " holds a name that is not printable");
            if (flags & (flag::Folder | flag::WideLinks)) mydos = true;
            entry.folder = (flags & flag::Folder) != 0;
            const std::size_t index = entries.size();
            entries.push_back(entry);
            if (entry.folder) enter(index, depth);
        }
        return true;
    }

    void enter(std::size_t folder, unsigned depth) {
        const auto start = static_cast<std::uint32_t>(entries[folder].start);
        std::string& problem = entries[folder].problem;
        if (depth + 1 == DeepestFolder)
            problem = "folders nested deeper than " + std::to_string(DeepestFolder) + " are not read";
        else if (!read_.insert(start).second)
            problem = "its directory at sector " + std::to_string(start) + " is read already: the folders make a loop";
        if (!problem.empty()) return;
        read(start, folder, depth + 1, nullptr);
    }

    bool stop(std::size_t parent, std::string* why, std::string reason) {
        if (why) {
            *why = std::move(reason);
            return false;
        }
        entries[parent].problem = "its directory ends early: " + reason;
        return true;
    }

    const DiskImage& image_;
    std::set<std::uint32_t> read_{FirstDirectorySector};
};

} // namespace

std::unique_ptr<FileSystem> openDos2(const DiskImage& image, std::string& why) {
    const std::uint32_t sectors = image.sectorCount();
    if (sectors < FirstDirectorySector + DirectorySectors - 1) {
        why = "the disk has " + std::to_string(sectors) + " sectors, and DOS 2 needs 368";
        return nullptr;
    }
    const Sector vtoc = image.sector(VtocSector);
    if (vtoc.status != Sector::Present) {
        why = "sector 360, the VTOC, is missing: the image is cut short";
        return nullptr;
    }
    const std::uint32_t usable = word(vtoc.bytes, 1), free = word(vtoc.bytes, 3);
    if (usable == 0 || usable > sectors) {
        why = "the VTOC counts " + std::to_string(usable) + " usable sectors on a disk of " + std::to_string(sectors);
        return nullptr;
    }
    if (free > usable) {
        why = "the VTOC counts " + std::to_string(free) + " free sectors of " + std::to_string(usable);
        return nullptr;
    }
    TreeReader tree(image);
    if (!tree.readMain(why)) return nullptr;
    // MyDOS writes 3 or more into the VTOC's first byte.
    const bool mydos = tree.mydos || vtoc.bytes[0] >= 3;
    return std::make_unique<Dos2FileSystem>(image, free, std::move(tree.entries), mydos);
}

} // namespace m65::disk
