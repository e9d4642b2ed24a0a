/*
 * Turns the track records of an ATX image into a flat ATR image, together with notes and counts of
 * what the flat form loses. decodeAtx walks the records between two offsets in the header, gathers
 * each track's sector list and marks from its chunks, groups the sector headers by number, and
 * copies one header's data per sector. Sectors start out absent and are cleared as data arrives,
 * so the missing count is taken after the last record. Structural damage ends the decoding with a
 * message giving the byte offset.
 */
#include "atx.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace m65::disk {

namespace {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) { return word(b, at) | word(b, at + 2) << 16; }

namespace status {
constexpr std::uint8_t Deleted = 0x20;
constexpr std::uint8_t NoData = 0x10;
constexpr std::uint8_t CrcError = 0x08;
constexpr std::uint8_t LostData = 0x04;
} // namespace status

constexpr std::size_t HeaderSize = 48;
constexpr unsigned Tracks = 40;

struct Density {
    std::uint32_t sectorsPerTrack, sectorSize;
};
// Indexed by header byte 18. Over 40 tracks the rows give 720, 1040 and 720 sectors.
constexpr Density Densities[] = {{18, 128}, {26, 128}, {18, 256}};

} // namespace

bool looksLikeAtx(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'A' && bytes[1] == 'T' && bytes[2] == '8' && bytes[3] == 'X';
}

std::variant<AtxSectors, std::string> decodeAtx(std::span<const std::uint8_t> bytes) {
    const auto damaged = [](std::size_t at, const std::string& why) {
        return "a damaged ATX image: at byte " + number(at) + ": " + why;
    };
    if (bytes.size() < HeaderSize) return damaged(bytes.size(), "the header is cut short");
    if (bytes[18] > 2) return damaged(18, "density " + number(bytes[18]) + " is none of the three");
    const Density density = Densities[bytes[18]];
    const std::uint32_t count = Tracks * density.sectorsPerTrack;
    AtxSectors out;
    out.sectorSize = density.sectorSize;
    out.atr = blankImage(count, density.sectorSize);
    // One slot more than there are sectors, since sector numbers start at 1. Slot 0 belongs to no
    // sector and is cleared.
    out.absent.assign(std::size_t{count} + 1, true);
    out.absent[0] = false;
    // The ATR header takes 16 bytes, and the first three sectors take 128 bytes in either sector
    // size. Sector 5 thus starts at 16 + 4 * 128 = 528 with 128-byte sectors, and at 16 + 384 +
    // 256 = 656 with 256-byte ones.
    const auto offsetOf = [&](std::uint32_t n) {
        return 16 + (density.sectorSize == 128 || n <= 3 ? std::size_t{n - 1} * 128 : 384 + std::size_t{n - 4} * 256);
    };
    const auto sizeOf = [&](std::uint32_t n) { return n <= 3 ? std::size_t{128} : std::size_t{density.sectorSize}; };

    std::vector<std::string> protection;
    // The header's end is cut to the bytes at hand, so checking a record against `end` covers
    // both.
    const std::size_t end = std::min<std::size_t>(u32(bytes, 32), bytes.size());
    std::size_t at = u32(bytes, 28);
    for (unsigned records = 0; at + 8 <= end && records < 4096; ++records) {
        const std::uint32_t length = u32(bytes, at);
        // A length of at least 8 makes the walk advance with every record, and comparing with `end
        // - at` avoids a sum that could wrap.
        if (length < 8 || length > end - at) return damaged(at, "a record of " + counted(length, "byte", "bytes"));
        const std::span<const std::uint8_t> record = bytes.subspan(at, length);
        const std::size_t recordAt = at;
        at += length;
        if (word(record, 4) != 0) continue; // not a track
        if (record.size() < 24) return damaged(recordAt, "a track record is cut short");
        const unsigned track = record[8];
        const unsigned headers = word(record, 10);
        if (track >= Tracks) return damaged(recordAt, "track " + number(track) + " is past the disk's 40");
        // The chunks: the sector list, and what protection adds.
        std::span<const std::uint8_t> list;
        std::map<unsigned, std::string> marks; // by sector index: weak or long
        // Chunk offsets count from the start of the record, and a chunk's size includes its own 8
        // bytes of header. A size of 0 ends the chunks.
        for (std::size_t c = u32(record, 20), chunks = 0; c + 8 <= record.size() && chunks < 1024; ++chunks) {
            const std::uint32_t size = u32(record, c);
            if (size == 0) break;
            if (size < 8 || size > record.size() - c)
                return damaged(recordAt + c, "a chunk of " + counted(size, "byte", "bytes"));
            const std::uint8_t type = record[c + 4], index = record[c + 5];
            if (type == 0x01) list = record.subspan(c + 8, size - 8);
            if (type == 0x10) marks[index] = "weak: its bytes read otherwise each time";
            if (type == 0x11) marks[index] = "longer than a sector";
            c += size;
        }
        // From here on, list[h * 8 + 0..7] is in bounds for every h below `headers`.
        if (list.size() < std::size_t{headers} * 8) return damaged(recordAt, "the sector list is cut short");
        // Each sector number's header: the first with data and no CRC
        // error, else the first with data.
        std::map<unsigned, std::vector<unsigned>> byNumber;
        // Keeps the header indexes in track order under each sector number; the choice of a copy
        // below depends on that order.
        for (unsigned h = 0; h < headers; ++h)
            byNumber[list[h * 8]].push_back(h);
        std::string twice;
        for (const auto& [sectorNumber, found] : byNumber)
            out.duplicated += found.size() > 1;
        // Sector numbers in the list are relative to the track: number 5 on track 2 with 18
        // sectors a track is reported as sector 2 * 18 + 5 = 41.
        for (const auto& [sectorNumber, found] : byNumber)
            if (found.size() > 1)
                twice += (twice.empty() ? "" : ", ") + std::string("sector ") +
                         number(track * density.sectorsPerTrack + sectorNumber) +
                         (found.size() == 2 ? " twice" : " " + number(found.size()) + " times");
        if (headers != density.sectorsPerTrack || !twice.empty())
            protection.push_back("track " + number(track) + " holds " + number(headers) + " sector headers" +
                                 (twice.empty() ? "" : ": " + twice));
        for (const auto& [sectorNumber, found] : byNumber) {
            if (sectorNumber == 0 || sectorNumber > density.sectorsPerTrack) {
                protection.push_back("track " + number(track) + " holds a sector numbered " + number(sectorNumber));
                continue;
            }
            const std::uint32_t n = track * density.sectorsPerTrack + sectorNumber;
            const std::string name = "sector " + number(n);
            std::optional<unsigned> chosen;
            // With headers 3 (CRC error) and 9 (no error), the first pass picks 9. If 9 has no
            // data, the first pass finds none and the second picks 3.
            for (int pass = 0; pass < 2 && !chosen; ++pass)
                for (unsigned h : found) {
                    const std::uint8_t state = list[h * 8 + 1];
                    if (!(state & status::NoData) && (pass == 1 || !(state & status::CrcError))) {
                        chosen = h;
                        break;
                    }
                }
            bool weak = false, marked = false;
            for (unsigned h : found) {
                const std::uint8_t state = list[h * 8 + 1];
                const auto mark = marks.find(h);
                // The test reads the text stored in `marks` above, so that wording and this prefix
                // have to change together.
                weak = weak || (mark != marks.end() && mark->second.starts_with("weak"));
                marked = marked || (state & (status::CrcError | status::LostData | status::Deleted)) ||
                         (mark != marks.end() && !mark->second.starts_with("weak"));
                if (state & status::CrcError) protection.push_back(name + " reads with a CRC error");
                if (state & status::LostData) protection.push_back(name + " loses data");
                if (state & status::Deleted) protection.push_back(name + " carries a deleted-data mark");
                if (mark != marks.end()) protection.push_back(name + " is " + mark->second);
            }
            out.weak += weak;
            // A weak or repeated sector is left out of this count, as it is in another one
            // already.
            out.marked += marked && !weak && found.size() == 1;
            if (!chosen) {
                protection.push_back(name + " has no data");
                continue;
            }
            // The data offset counts from the start of the track record, not of the file or the
            // list.
            const std::uint32_t data = u32(list, *chosen * 8 + 4);
            const std::size_t size = sizeOf(n);
            if (data > record.size() || size > record.size() - data)
                return damaged(recordAt, name + "'s data lies outside its track record");
            std::copy_n(record.begin() + data, size, out.atr.begin() + static_cast<std::ptrdiff_t>(offsetOf(n)));
            out.absent[n] = false;
        }
    }
    std::uint32_t missing = 0;
    // Run after the last record, so it also counts sectors of tracks that no record described.
    for (std::uint32_t n = 1; n <= count; ++n)
        missing += out.absent[n];
    out.missing = missing;
    if (missing > 0)
        protection.push_back(number(missing) + (missing == 1 ? " sector is" : " sectors are") +
                             " missing on the image");
    out.notes = protection;
    // An image without any finding leaves the notes empty; one finding is enough to add this
    // closing sentence.
    if (!protection.empty())
        out.notes.push_back("the disk is copy-protected as its original was: the files are read from the sectors "
                            "that the image holds, and a program that checks for its protection fails on any copy");
    return out;
}

} // namespace m65::disk
