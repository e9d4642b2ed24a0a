#pragma once

#include "file_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace m65::disk {

using Bytes = m65::Bytes;

// A little-endian 16-bit number of a disk's structures.
inline std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | std::uint32_t{bytes[at + 1]} << 8;
}

// A count or a sector number as a disk's messages show it.
inline std::string number(std::uint64_t n) { return std::to_string(n); }
// "1 sector", "2 sectors".
inline std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "0x42": a byte as a disk's messages show it.
inline std::string hexByte(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[value >> 4 & 0xF] + digits[value & 0xF];
}

// The largest image read: 65,535 sectors of 256 bytes and an ATR header.
inline constexpr std::size_t LargestImage = 16 * 1024 * 1024 + 16;

enum class ImageFormat { Atr, Xfd, Dcm, Atx };

// Where a double-density image keeps its three 128-byte boot sectors.
enum class BootSectors {
    Packed,    // 128 bytes each, so that sector 4 starts at byte 384
    FullSlots, // each in a 256-byte slot of its own, its data in the first half
};

struct Geometry {
    std::uint32_t sectorSize = 128; // 128 or 256
    std::uint32_t sectorCount = 0;  // sectors numbered 1 to sectorCount
    BootSectors bootSectors = BootSectors::Packed;
};

// The bytes of an image file in memory and what keeps them there.
using ImageBuffer = m65::FileBuffer;

// A sector as the image holds it: its bytes, or why it has none.
struct Sector {
    enum Status {
        Present,
        OutsideImage, // its number is 0 or past the image's last sector
        Missing,      // the header counts it, but the file ends before it does
    };
    Status status = OutsideImage;
    std::span<const std::uint8_t> bytes; // 128 or 256 bytes when Present
};

struct ImageError;
class DiskImage;
std::variant<DiskImage, ImageError> openDiskImage(ImageBuffer buffer, std::uint64_t fileSize);

struct ImageError;
class DiskImage;
std::variant<DiskImage, ImageError> openDiskImage(ImageBuffer buffer, std::uint64_t fileSize);

// An ATR or XFD image held in memory: sector numbers to bytes. Every
// sector number is checked here; nothing outside the image is ever read.
class DiskImage {
public:
    DiskImage(ImageBuffer buffer, std::size_t dataOffset, ImageFormat format, Geometry geometry)
        : buffer_(std::move(buffer)), bytes_(buffer_.bytes), dataOffset_(dataOffset), format_(format),
          geometry_(geometry) {}

    ImageFormat format() const { return format_; }
    const Geometry& geometry() const { return geometry_; }
    std::uint32_t sectorCount() const { return geometry_.sectorCount; }

    // The size of sector n: 128 for the boot sectors 1 to 3 of any disk.
    std::uint32_t sizeOf(std::uint32_t n) const { return n <= 3 ? 128 : geometry_.sectorSize; }
    Sector sector(std::uint32_t n) const;
    // Where sector n's bytes lie in the image's bytes, when it is Present.
    std::size_t offsetOf(std::uint32_t n) const {
        return static_cast<std::size_t>(sector(n).bytes.data() - bytes_.data());
    }
    // The sectors that the image holds whole: fewer than sectorCount() when
    // the file is cut short.
    std::uint32_t sectorsHeld() const;
    // The whole sectors that an ATR file holds past those its header counts,
    // which are not read as the disk's.
    std::uint32_t sectorsBeyond() const { return beyond_; }

    // True when every byte of every sector is 0: a formatted disk never written.
    bool blank() const;

    // Why sector n is not Present, as a reader of a chain says it.
    std::string absence(std::uint32_t n) const;
    // What the image says of itself that a reader should know (an ATX
    // image's copy protection).
    const std::vector<std::string>& notes() const { return notes_; }
    // What a plain copy of the disk's sectors loses: sectors of an ATX
    // image's protection (that come twice, weak ones, marked ones), sectors
    // that the image lacks (missing on an ATX image, or past the end of a
    // file cut short), and whole sectors past those an ATR header counts.
    struct CopyLosses {
        std::uint32_t duplicated = 0, weak = 0, marked = 0, missing = 0, beyond = 0;
        bool any() const { return duplicated + weak + marked + missing + beyond > 0; }
    };
    CopyLosses copyLosses() const;

    // "single density", "enhanced density", "double density", or empty for
    // other sizes.
    std::string densityName() const;

private:
    friend std::variant<DiskImage, ImageError> openDiskImage(ImageBuffer buffer, std::uint64_t fileSize);
    // Where sector n starts in the image's bytes.
    std::uint64_t startOf(std::uint32_t n) const;
    // Whether the image's bytes reach to the end of sector n.
    bool holdsWhole(std::uint32_t n) const { return startOf(n) + sizeOf(n) <= bytes_.size(); }
    ImageBuffer buffer_;
    std::span<const std::uint8_t> bytes_;
    std::size_t dataOffset_;
    ImageFormat format_;
    Geometry geometry_;
    std::vector<bool> absent_; // sectors an ATX image does not hold
    CopyLosses protection_;    // of an ATX image
    std::uint32_t beyond_ = 0;
    std::vector<std::string> notes_;
};

struct ImageError {
    std::string message;
};

// Recognises an ATR image by its header, a DCM archive by its first pass
// (decoded into an ATR image) and an XFD image by its size.
// `fileSize` is the size of the file the bytes were read from, which may be
// larger than what was read of it.
std::variant<DiskImage, ImageError> openDiskImage(ImageBuffer buffer, std::uint64_t fileSize);
inline std::variant<DiskImage, ImageError> openDiskImage(Bytes bytes, std::uint64_t fileSize) {
    return openDiskImage(ImageBuffer::of(std::move(bytes)), fileSize);
}

// An image of `sectors` sectors of `sectorSize` bytes (the first three of
// 128), every byte 0: an ATR image with its header, or with `xfd` the
// sectors alone.
Bytes blankImage(std::uint32_t sectors, std::uint32_t sectorSize, bool xfd = false);

// The sectors of `image` as an ATR image (or with `xfd`, its sectors alone,
// 128-byte boot sectors packed as both keep them); those that the image
// lacks are zeros. What convert writes.
Bytes sectorsOf(const DiskImage& image, bool xfd);
// True when `written`, read as an image, holds every sector of `image`
// (zeros where it has none): the check of what convert wrote.
bool holdsTheSameSectors(const DiskImage& image, const Bytes& written);

// True when a file that begins with these bytes is read as an ATR, DCM or ATX
// image, whatever its size: no XFD image can begin so.
bool beginsAsHeader(std::span<const std::uint8_t> firstBytes);
// True when the bytes begin as an ATR image does, or have an XFD image's size:
// what a walk over a folder takes for an image.
bool looksLikeImage(std::span<const std::uint8_t> firstBytes, std::uint64_t fileSize);
// True when such a file is read as an image of sectors as they lie (ATR or
// XFD), not decoded first (DCM, ATX): its sectors may be read as they are
// asked for.
bool looksLikeSectors(std::span<const std::uint8_t> firstBytes, std::uint64_t fileSize);

} // namespace m65::disk
