#pragma once

// The files that collections keep disks in: gzip files and zip archives,
// read from bytes in memory with bounds on everything they claim.

#include "disk_image.hpp"

#include <span>
#include <string>
#include <variant>
#include <vector>

namespace m65::disk {

bool looksLikeGzip(std::span<const std::uint8_t> bytes);
bool looksLikeZip(std::span<const std::uint8_t> bytes);

// What a gzip file holds, at most LargestImage bytes, or why not.
std::variant<Bytes, std::string> gunzip(std::span<const std::uint8_t> bytes);

// A gzip file of `bytes` (an image, at most LargestImage bytes), or why not.
std::variant<Bytes, std::string> gzip(std::span<const std::uint8_t> bytes);

struct ZipMember {
    std::string name; // as the archive gives it
    std::uint64_t size = 0;
    bool folder = false;
    bool appleDouble = false; // __MACOSX/ and ._NAME: not files of the collection
};

// A zip archive: its members from the central directory, and each one's
// bytes (stored or deflated), or why they cannot be had.
class ZipArchive {
public:
    static std::variant<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes);
    const std::vector<ZipMember>& members() const { return members_; }
    std::variant<Bytes, std::string> read(std::size_t member) const;

private:
    struct Place {
        std::uint16_t method, flags;
        std::uint64_t compressed, size, localHeader;
    };
    std::span<const std::uint8_t> bytes_;
    std::vector<ZipMember> members_;
    std::vector<Place> places_;
};

// A member's name as a relative path that is safe to write under a folder:
// each part as the safe file names have it, "." and ".." and empty parts
// left out, so that nothing lands outside.
std::string safeMemberPath(const std::string& name);

} // namespace m65::disk
