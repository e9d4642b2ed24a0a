#pragma once

// ATX images, the preservation format that keeps a disk's tracks as the
// drive saw them: sector headers in their order on the track, with their
// status (missing data, CRC errors), duplicates, weak and long sectors.
// Decoded into a plain array of sectors, the first good copy of each; what
// the protection does is said, never hidden.

#include "disk_image.hpp"

#include <span>
#include <string>
#include <variant>
#include <vector>

namespace m65::disk {

bool looksLikeAtx(std::span<const std::uint8_t> bytes);

struct AtxSectors {
    Bytes atr;                      // an ATR image of the sectors, missing ones zero
    std::vector<bool> absent;       // by sector number: the image holds no data for it
    std::vector<std::string> notes; // the copy protection: "track 2 holds 19 sector headers: sector 41 twice"
    std::uint32_t sectorSize = 128;
    // Sectors whose protection a plain image cannot hold: that come more
    // than once on their track, that read otherwise each time, that have
    // no data, and that carry any other mark (a CRC error, lost data, a
    // deleted-data mark, a length past a sector's).
    std::uint32_t duplicated = 0, weak = 0, missing = 0, marked = 0;
};

std::variant<AtxSectors, std::string> decodeAtx(std::span<const std::uint8_t> bytes);

} // namespace m65::disk
