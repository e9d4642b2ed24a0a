/*
 * Presents a K-file boot disk as a file system with a single file. isKboot matches the opening
 * bytes of sector 1, openKboot takes the file's length from the three bytes after them, and read
 * gathers that many bytes from sector 4 on.
 */
#include "kboot.hpp"

#include <algorithm>

namespace m65::disk {

namespace {

constexpr std::uint8_t Loader[] = {0x00, 0x03, 0x00, 0x07, 0x14, 0x07, 0x4C, 0x14, 0x07};
constexpr std::uint32_t FirstDataSector = 4;
constexpr std::uint32_t SectorSize = 128;

class KbootFileSystem final : public FileSystem {
public:
    KbootFileSystem(const DiskImage& image, std::uint32_t length) : image_(image), length_(length) {
        // A length of 0 leaves the disk with no entries.
        if (length == 0) return;
        FileEntry entry;
        entry.flags = 0;
        // The name is supplied here, not read from the disk.
        std::copy_n("KBOOT   ", 8, entry.name.begin());
        std::copy_n("XEX", 3, entry.extension.begin());
        // Rounds up: 300 bytes give 427 / 128 = 3 sectors.
        entry.sectors = (length + SectorSize - 1) / SectorSize;
        entry.length = length;
        entries_.push_back(entry);
    }

    std::string_view id() const override { return "kboot"; }
    std::string_view title() const override { return "K-file boot disk"; }
    std::optional<std::uint32_t> freeSectors() const override { return std::nullopt; }
    const std::vector<FileEntry>& entries() const override { return entries_; }

    // The entry is ignored, since there is at most one file. A file of 300 bytes comes as 128 from
    // sector 4, 128 from sector 5 and 44 from sector 6.
    FileContent read(const FileEntry&) const override {
        FileContent content;
        for (std::uint32_t n = FirstDataSector; content.bytes.size() < length_; ++n) {
            const Sector sector = image_.sector(n);
            if (sector.status != Sector::Present) {
                // Worded before the clear below, as it quotes the count of bytes gathered so far.
                content.error = "the image holds " + std::to_string(content.bytes.size()) + " of its " +
                                std::to_string(length_) + " bytes";
                content.bytes.clear();
                return content;
            }
            const std::size_t take = std::min<std::size_t>(sector.bytes.size(), length_ - content.bytes.size());
            content.bytes.insert(content.bytes.end(), sector.bytes.begin(),
                                 sector.bytes.begin() + static_cast<std::ptrdiff_t>(take));
        }
        return content;
    }

private:
    const DiskImage& image_;
    std::uint32_t length_;
    std::vector<FileEntry> entries_;
};

} // namespace

bool isKboot(const DiskImage& image) {
    if (image.geometry().sectorSize != SectorSize) return false;
    const Sector boot = image.sector(1);
    return boot.status == Sector::Present && std::equal(std::begin(Loader), std::end(Loader), boot.bytes.begin());
}

// Relies on isKboot having found sector 1 present.
std::unique_ptr<FileSystem> openKboot(const DiskImage& image) {
    const std::span<const std::uint8_t> boot = image.sector(1).bytes;
    const std::uint32_t length = word(boot, 9) | std::uint32_t{boot[11]} << 16;
    return std::make_unique<KbootFileSystem>(image, length);
}

} // namespace m65::disk
