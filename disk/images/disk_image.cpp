#include "disk_image.hpp"

#include "atx.hpp"
#include "dcm.hpp"

#include <algorithm>

namespace m65::disk {

namespace {

constexpr std::size_t AtrHeaderSize = 16;

// The XFD sizes: the sectors alone, in the layouts that ATR images also use.
struct XfdSize {
    std::uint64_t bytes;
    Geometry geometry;
};
// 183,936 is 3 * 128 + 717 * 256, the boot sectors packed; 184,320 is 720 * 256, each in a full
// slot.
constexpr XfdSize XfdSizes[] = {
    {92'160, {128, 720, BootSectors::Packed}},
    {133'120, {128, 1040, BootSectors::Packed}},
    {183'936, {256, 720, BootSectors::Packed}},
    {184'320, {256, 720, BootSectors::FullSlots}},
};

bool hasAtrMagic(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 0x96 && bytes[1] == 0x02; }

// The sectors that `dataSize` bytes of sector data hold, and their layout.
Geometry atrGeometry(std::uint64_t dataSize, std::uint32_t sectorSize) {
    Geometry geometry{sectorSize, 0, BootSectors::Packed};
    std::uint64_t count;
    if (sectorSize == 128) {
        count = dataSize / 128;
    } else if (dataSize % 256 == 0) {
        // Packed boot sectors followed by 256-byte sectors leave a remainder of 128 (384 + k *
        // 256), so an even multiple of 256 is read as full slots.
        geometry.bootSectors = BootSectors::FullSlots;
        count = dataSize / 256;
    } else if (dataSize <= 384) {
        count = dataSize / 128;
    } else {
        // 183,936 bytes give 3 + 183,552 / 256 = 720; the division drops a last sector that is not
        // whole.
        count = 3 + (dataSize - 384) / 256;
    }
    // The header's 24-bit paragraph count can claim far more sectors than 65,535, so the count is
    // capped there.
    geometry.sectorCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF));
    return geometry;
}

// The sectors that a header's count of data bytes means, before any limit.
std::uint64_t headerSectors(std::uint64_t dataSize, std::uint32_t sectorSize) {
    if (sectorSize == 128 || dataSize % 256 == 0) return dataSize / sectorSize;
    return dataSize <= 384 ? dataSize / 128 : 3 + (dataSize - 384) / 256;
}

// The sizes that DOSes format: 720 sectors (single and double density),
// DOS 2.5's 1040, and MyDOS's larger ones.
bool standardSize(std::uint64_t sectors, std::uint32_t sectorSize) {
    for (const std::uint64_t size : {720u, 1040u, 1440u, 2880u, 5760u, 11520u, 16384u})
        if (sectors == size && (size != 1040 || sectorSize == 128)) return true;
    return sectorSize == 256 && sectors == 65535;
}

} // namespace

std::uint64_t DiskImage::startOf(std::uint32_t n) const {
    std::uint64_t offset;
    if (geometry_.sectorSize == 128 || geometry_.bootSectors == BootSectors::FullSlots)
        offset = std::uint64_t{n - 1} * geometry_.sectorSize;
    else
        offset = n <= 3 ? std::uint64_t{n - 1} * 128 : 384 + std::uint64_t{n - 4} * 256;
    return dataOffset_ + offset;
}

Sector DiskImage::sector(std::uint32_t n) const {
    if (n == 0 || n > geometry_.sectorCount) return {Sector::OutsideImage, {}};
    const std::uint64_t offset = startOf(n);
    const std::uint32_t size = sizeOf(n);
    if (offset + size > bytes_.size() || (n < absent_.size() && absent_[n])) return {Sector::Missing, {}};
    // A file read in parts reads this one now; one it cannot give is missing.
    if (!buffer_.fill(static_cast<std::size_t>(offset), size)) return {Sector::Missing, {}};
    return {Sector::Present, {bytes_.data() + offset, size}};
}

std::uint32_t DiskImage::sectorsHeld() const {
    // Sectors are held from the first on, up to where the bytes end.
    std::uint32_t low = 0, high = geometry_.sectorCount;
    // (An ATX image's missing sectors are holes, not an end.)
    while (low < high) {
        const std::uint32_t middle = low + (high - low + 1) / 2;
        if (holdsWhole(middle)) low = middle;
        else high = middle - 1;
    }
    return low;
}

bool DiskImage::blank() const {
    // Looked at a part at a time: a disk that is not blank says so in its
    // first sectors, and the rest of a file read in parts stays unread.
    constexpr std::size_t Part = 4096;
    for (std::size_t at = std::min(dataOffset_, bytes_.size()); at < bytes_.size(); at += Part) {
        const std::size_t count = std::min(Part, bytes_.size() - at);
        if (!buffer_.fill(at, count)) return false;
        if (!std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(at + count), [](std::uint8_t b) { return b == 0; }))
            return false;
    }
    return true;
}

std::string DiskImage::absence(std::uint32_t n) const {
    const std::string name = "sector " + std::to_string(n);
    if (n == 0 || n > geometry_.sectorCount)
        return name + " lies outside the image, which has " + counted(geometry_.sectorCount, "sector", "sectors");
    if (n < absent_.size() && absent_[n]) return name + " is missing on the ATX image";
    if (holdsWhole(n)) return name + " could not be read from the image file";
    return name + " is missing: the image is cut short";
}

std::string DiskImage::densityName() const {
    if (geometry_.sectorSize == 128 && geometry_.sectorCount == 720) return "single density";
    if (geometry_.sectorSize == 128 && geometry_.sectorCount == 1040) return "enhanced density";
    if (geometry_.sectorSize == 256 && geometry_.sectorCount == 720) return "double density";
    return {};
}

std::variant<DiskImage, ImageError> openDiskImage(ImageBuffer buffer, std::uint64_t fileSize) {
    const std::span<const std::uint8_t> bytes = buffer.bytes;
    if (looksLikeDcm(bytes)) {
        // Decoded into the sectors of an ATR image, read as one.
        auto decoded = decodeDcm(bytes);
        if (auto* why = std::get_if<std::string>(&decoded)) return ImageError{*why};
        Bytes atr = std::move(std::get<Bytes>(decoded));
        const std::uint64_t size = atr.size();
        auto image = openDiskImage(ImageBuffer::of(std::move(atr)), size);
        if (auto* opened = std::get_if<DiskImage>(&image)) opened->format_ = ImageFormat::Dcm;
        return image;
    }
    if (looksLikeAtx(bytes)) {
        auto decoded = decodeAtx(bytes);
        if (auto* why = std::get_if<std::string>(&decoded)) return ImageError{*why};
        AtxSectors sectors = std::move(std::get<AtxSectors>(decoded));
        const std::uint64_t size = sectors.atr.size();
        auto image = openDiskImage(ImageBuffer::of(std::move(sectors.atr)), size);
        if (auto* opened = std::get_if<DiskImage>(&image)) {
            opened->format_ = ImageFormat::Atx;
            opened->absent_ = std::move(sectors.absent);
            opened->notes_ = std::move(sectors.notes);
            opened->protection_.duplicated = sectors.duplicated;
            opened->protection_.weak = sectors.weak;
            opened->protection_.marked = sectors.marked;
        }
        return image;
    }
    if (hasAtrMagic(bytes)) {
        if (bytes.size() < AtrHeaderSize) return ImageError{"the ATR header is cut short"};
        const std::uint64_t paragraphs = bytes[2] | bytes[3] << 8 | std::uint64_t{bytes[6]} << 16;
        const std::uint32_t sectorSize = bytes[4] | bytes[5] << 8;
        if (sectorSize != 128 && sectorSize != 256)
            return ImageError{"ATR sector size " + std::to_string(sectorSize) +
                              " is not supported (only 128 and 256 are Atari DOS disks)"};
        Geometry geometry = atrGeometry(paragraphs * 16, sectorSize);
        if (geometry.sectorCount == 0) return ImageError{"the ATR header counts no sector"};
        // Bytes past the sectors that the header claims are not the disk's.
        const std::uint64_t claimed = AtrHeaderSize + paragraphs * 16;
        const std::uint64_t past = bytes.size() > claimed ? bytes.size() - claimed : 0;
        if (past > 0) buffer.bytes = bytes.first(static_cast<std::size_t>(claimed));
        // A header that counts more sectors than the file holds: of a size
        // that DOSes write, the image is cut short; of any other (a stray
        // high byte, a count twice the sectors), the disk is what the file
        // holds.
        std::string counts;
        const Geometry held = atrGeometry(std::min<std::uint64_t>(bytes.size(), claimed) - AtrHeaderSize, sectorSize);
        const std::uint64_t headerCount = headerSectors(paragraphs * 16, sectorSize);
        if (headerCount > held.sectorCount && held.sectorCount > 0) {
            counts = "the header counts " + counted(headerCount, "sector", "sectors") + ", the file holds " +
                     std::to_string(held.sectorCount);
            if (standardSize(headerCount, sectorSize)) {
                counts += ": the image is cut short, " + counted(headerCount - held.sectorCount, "sector", "sectors") +
                          " missing";
            } else {
                geometry = held;
                counts += ": the disk is what the file holds";
            }
        }
        DiskImage image(std::move(buffer), AtrHeaderSize, ImageFormat::Atr, geometry);
        if (!counts.empty()) image.notes_.push_back(counts);
        if (past > 0) {
            image.beyond_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(past / sectorSize, 0xFFFFFFFF));
            image.notes_.push_back("the file holds " +
                                   (image.beyond_ > 0 ? counted(image.beyond_, "sector", "sectors") + " past the " +
                                                            std::to_string(geometry.sectorCount)
                                                      : counted(past, "byte", "bytes") + " past the sectors") +
                                   " that its header counts: they are not read as the disk's");
        }
        return image;
    }
    for (const XfdSize& xfd : XfdSizes)
        if (fileSize == xfd.bytes) return DiskImage(std::move(buffer), 0, ImageFormat::Xfd, xfd.geometry);
    return ImageError{"not a disk image: no ATR header, and " + std::to_string(fileSize) +
                      " bytes is not the size of an XFD image"};
}

DiskImage::CopyLosses DiskImage::copyLosses() const {
    CopyLosses losses = protection_;
    // Counts flagged ATX sectors and those past the end of a short file alike, since both come
    // back as not Present.
    for (std::uint32_t n = 1; n <= sectorCount(); ++n)
        losses.missing += sector(n).status != Sector::Present;
    losses.beyond = beyond_;
    return losses;
}

Bytes blankImage(std::uint32_t sectors, std::uint32_t sectorSize, bool xfd) {
    // Two sectors of 256 bytes packed (2 x 128) would read as one full
    // slot: such a disk keeps its two boot sectors in full slots.
    const std::size_t data = sectorSize == 256 && sectors > 3    ? 3 * 128 + std::size_t{sectors - 3} * 256
                             : sectorSize == 256 && sectors == 2 ? 2 * 256
                                                                 : std::size_t{sectors} * 128;
    const std::size_t header = xfd ? 0 : AtrHeaderSize;
    Bytes image(header + data, 0);
    if (!xfd) {
        const std::size_t paragraphs = data / 16;
        image[0] = 0x96, image[1] = 0x02;
        image[2] = static_cast<std::uint8_t>(paragraphs & 0xFF), image[3] = static_cast<std::uint8_t>(paragraphs >> 8 & 0xFF);
        image[4] = static_cast<std::uint8_t>(sectorSize & 0xFF), image[5] = static_cast<std::uint8_t>(sectorSize >> 8);
        image[6] = static_cast<std::uint8_t>(paragraphs >> 16 & 0xFF);
    }
    return image;
}

bool beginsAsHeader(std::span<const std::uint8_t> firstBytes) {
    return hasAtrMagic(firstBytes) || looksLikeDcm(firstBytes) || looksLikeAtx(firstBytes);
}

bool looksLikeImage(std::span<const std::uint8_t> firstBytes, std::uint64_t fileSize) {
    if (beginsAsHeader(firstBytes)) return true;
    return std::any_of(std::begin(XfdSizes), std::end(XfdSizes),
                       [fileSize](const XfdSize& xfd) { return xfd.bytes == fileSize; });
}

bool looksLikeSectors(std::span<const std::uint8_t> firstBytes, std::uint64_t fileSize) {
    return looksLikeImage(firstBytes, fileSize) && !looksLikeDcm(firstBytes) && !looksLikeAtx(firstBytes);
}

// The sectors of `image` as an ATR image (or with `xfd`, its sectors alone,
// 128-byte boot sectors packed as both keep them); those that the image
// lacks are zeros.
Bytes sectorsOf(const DiskImage& image, bool xfd) {
    const std::uint32_t size = image.geometry().sectorSize, count = image.sectorCount();
    Bytes out = blankImage(count, size, xfd);
    // Where each sector lies, as the blank image says (read in place).
    auto blank = openDiskImage(ImageBuffer{out, nullptr, nullptr}, out.size());
    const auto* layout = std::get_if<DiskImage>(&blank);
    if (layout == nullptr) return {};
    for (std::uint32_t n = 1; n <= count; ++n) {
        const Sector sector = image.sector(n);
        if (sector.status != Sector::Present) continue;
        // A layout that does not hold the sector as the image does makes
        // no image (the caller finds it does not read back).
        const Sector place = layout->sector(n);
        if (place.status != Sector::Present || place.bytes.size() != sector.bytes.size()) return {};
        std::copy(sector.bytes.begin(), sector.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(layout->offsetOf(n)));
    }
    return out;
}

// True when `written`, read as an image, holds every sector of `image`
// (zeros where it has none).
bool holdsTheSameSectors(const DiskImage& image, const Bytes& written) {
    auto reread = openDiskImage(written, written.size());
    const auto* again = std::get_if<DiskImage>(&reread);
    if (again == nullptr || again->sectorCount() != image.sectorCount() ||
        again->geometry().sectorSize != image.geometry().sectorSize)
        return false;
    for (std::uint32_t n = 1; n <= image.sectorCount(); ++n) {
        const Sector was = image.sector(n), is = again->sector(n);
        if (is.status != Sector::Present) return false;
        const bool same = was.status == Sector::Present
                              ? std::equal(was.bytes.begin(), was.bytes.end(), is.bytes.begin(), is.bytes.end())
                              : std::all_of(is.bytes.begin(), is.bytes.end(), [](std::uint8_t b) { return b == 0; });
        if (!same) return false;
    }
    return true;
}

} // namespace m65::disk
