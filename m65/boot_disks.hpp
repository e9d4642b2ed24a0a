#pragma once

// Disks that boot: m65's loader in the boot sectors of a disk, told where
// the file it loads begins; the DOS of a disk the user has, taken to go onto
// a new one.

#include "disk_changes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace m65 {

// Why `bytes` (the file `shown`) cannot be booted by m65's loader (with
// `sparta`, its SpartaDOS loader): no executable, or a segment where the
// loader lies; empty when it can.
std::string unbootable(const std::string& shown, std::span<const std::uint8_t> bytes, bool sparta);

// Writes `sectors` (1 to 3 of 128 bytes) over the boot sectors of the image
// file `image`, wherever its layout keeps them; false when it is no image.
// With `keepTable`, a SpartaDOS disk keeps its volume table (bytes 9 to 47).
bool writeBootSectors(disk::Bytes& image, std::span<const std::uint8_t> sectors, bool keepTable = false);

// `change`'s image made to boot straight into the file `name` of its main
// directory, whose bytes are `data`: m65's loader in the boot sectors (on a
// SpartaDOS disk its SpartaDOS loader), told where the file begins.
void bootInto(disk::DiskChange& change, const disk::DosName& name, std::span<const std::uint8_t> data);

// The DOS of a disk: its boot sectors, which point to its DOS.SYS, and its
// system files, to go onto a new disk of its layout.
struct TakenDos {
    std::uint8_t boot[384] = {};
    // DOS.SYS, and DUP.SYS where it is there; of SpartaDOS, the file its
    // boot sectors load
    std::vector<disk::NewFile> files;
    bool mydos = false;
    bool sparta = false; // SpartaDOS's or BW-DOS's: it boots from any layout of its file system
    std::uint32_t sectorSize = 128, sectors = 720;
    std::string layout, title;
};
// The DOS of the disk at `path`, or nothing with `why`.
std::optional<TakenDos> takeDos(const std::string& path, std::string& why);

// `change`'s image made to boot the DOS taken: its boot sectors, pointing to
// where DOS.SYS lies now (bytes 15 and 16); on SpartaDOS the boot code
// around the new disk's own volume table, which points to the DOS file's
// first sector map (bytes 40 and 41).
void dosInto(disk::DiskChange& change, const TakenDos& taken);

} // namespace m65
