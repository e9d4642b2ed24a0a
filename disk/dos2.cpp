#include "dos2.hpp"

#include <algorithm>
#include <cstdio>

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

std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | std::uint32_t{bytes[at + 1]} << 8;
}

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

bool printable(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

class Dos2FileSystem final : public FileSystem {
public:
    Dos2FileSystem(const DiskImage& image, std::uint32_t freeSectors, std::vector<FileEntry> entries)
        : image_(image), free_(freeSectors), entries_(std::move(entries)) {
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

    std::string_view id() const override { return "dos2"; }
    std::string_view title() const override { return "DOS 2"; }
    std::optional<std::uint32_t> freeSectors() const override { return free_; }
    const std::vector<FileEntry>& entries() const override { return entries_; }

    FileContent read(const FileEntry& entry) const override {
        if (entry.state == EntryState::InUse && !entry.problem.empty()) return {{}, entry.problem};
        if (entry.state == EntryState::Overwritten) return {{}, entry.problem};
        const bool deleted = entry.state == EntryState::Deleted;
        return readChain(static_cast<std::uint32_t>(entry.start), entry.slot,
                         deleted ? std::optional<std::uint32_t>(entry.sectors) : std::nullopt);
    }

private:
    // Follows a chain from `first`; every rule that a sound chain keeps is
    // checked, and the walk ends at the first that it breaks. Since no
    // sector may come twice, it takes at most as many steps as the disk has
    // sectors.
    FileContent readChain(std::uint32_t first, unsigned fileNumber, std::optional<std::uint32_t> expected) const {
        FileContent content;
        auto fail = [&content](std::string why) {
            content.bytes.clear();
            content.error = std::move(why);
            return content;
        };
        if (first == 0) return fail("the first sector is 0");
        std::vector<bool> seen(image_.sectorCount() + 1u);
        std::uint32_t count = 0;
        for (std::uint32_t n = first; n != 0;) {
            const std::string sectorName = "sector " + std::to_string(n);
            const Sector sector = image_.sector(n);
            if (sector.status == Sector::OutsideImage)
                return fail(sectorName + " lies outside the image, which has " +
                            std::to_string(image_.sectorCount()) + " sectors");
            if (sector.status == Sector::Missing) return fail(sectorName + " is missing: the image is cut short");
            if (seen[n]) return fail(sectorName + " comes twice in the chain");
            seen[n] = true;
            ++count;

            const std::span<const std::uint8_t> bytes = sector.bytes;
            const std::size_t dataBytes = bytes.size() - 3;
            const std::uint8_t link = bytes[dataBytes];
            const unsigned owner = link >> 2;
            const std::size_t used = bytes.size() == 128 ? bytes[dataBytes + 2] & 0x7F : bytes[dataBytes + 2];
            if (owner != fileNumber)
                return fail(sectorName + " belongs to file " + std::to_string(owner) + ", not to file " +
                            std::to_string(fileNumber));
            if (used > dataBytes)
                return fail(sectorName + " claims " + std::to_string(used) + " data bytes, more than its " +
                            std::to_string(dataBytes));
            content.bytes.insert(content.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
            n = (link & 0x03u) << 8 | bytes[dataBytes + 1];
        }
        if (expected && count != *expected)
            return fail("the chain holds " + std::to_string(count) + " sectors, the directory says " +
                        std::to_string(*expected));
        return content;
    }

    const DiskImage& image_;
    std::uint32_t free_;
    std::vector<FileEntry> entries_;
};

// What keeps a directory entry from being a DOS 2 file that can be read.
std::string unsupportedFlags(unsigned flags) {
    if ((flags & flag::InUse) == 0 || (flags & (flag::Folder | flag::Reserved | flag::WideLinks)) != 0)
        return "flags " + hex(flags) + " are not those of a DOS 2 file";
    return {};
}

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

    std::vector<FileEntry> entries;
    for (unsigned slot = 0; slot < DirectorySectors * EntriesPerSector; ++slot) {
        // A directory sector that the image does not hold ends the directory.
        const Sector sector = image.sector(FirstDirectorySector + slot / EntriesPerSector);
        if (sector.status != Sector::Present) break;
        const std::span<const std::uint8_t> bytes = sector.bytes.subspan(slot % EntriesPerSector * EntrySize, EntrySize);
        const unsigned flags = bytes[0];
        if (flags == 0) break;

        FileEntry entry;
        entry.slot = slot;
        entry.flags = flags;
        entry.sectors = word(bytes, 1);
        entry.start = word(bytes, 3);
        std::copy_n(bytes.begin() + 5, 8, entry.name.begin());
        std::copy_n(bytes.begin() + 13, 3, entry.extension.begin());
        if (flags & flag::Deleted) {
            entry.state = EntryState::Deleted;
        } else {
            const std::string slotName = "directory slot " + std::to_string(slot);
            if ((flags & (flag::InUse | flag::Folder)) == 0 || (flags & flag::Reserved) != 0) {
                why = slotName + " has flags " + hex(flags);
                return nullptr;
            }
            if (entry.start == 0 || entry.start > sectors) {
                why = slotName + " starts at sector " + std::to_string(entry.start) + ", outside the image";
                return nullptr;
            }
            if (!printable(bytes.subspan(5, 11))) {
                why = slotName + " holds a name that is not printable";
                return nullptr;
            }
            entry.problem = unsupportedFlags(flags);
        }
        entries.push_back(entry);
    }
    return std::make_unique<Dos2FileSystem>(image, free, std::move(entries));
}

} // namespace m65::disk
