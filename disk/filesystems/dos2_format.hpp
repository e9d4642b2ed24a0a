#pragma once

// The structures that Atari DOS 2 and the DOSes of its family (DOS 2.5,
// MyDOS) share, as the reader and the writer both see them: the 16-byte
// directory entry and the three bytes that end every data sector.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace m65::disk::dos2 {

inline constexpr std::uint32_t VtocSector = 360;
inline constexpr std::uint32_t FirstDirectorySector = 361;
inline constexpr unsigned DirectorySectors = 8;
inline constexpr unsigned EntriesPerSector = 8;
inline constexpr unsigned DirectorySlots = DirectorySectors * EntriesPerSector;
inline constexpr unsigned EntrySize = 16;

namespace flag {
inline constexpr std::uint8_t Deleted = 0x80;
inline constexpr std::uint8_t InUse = 0x40;
inline constexpr std::uint8_t Locked = 0x20;
inline constexpr std::uint8_t Folder = 0x10;    // MyDOS: the whole flag byte, nothing else set
inline constexpr std::uint8_t WideLinks = 0x04; // MyDOS: 16-bit links, no file number
inline constexpr std::uint8_t Dos2 = 0x02;      // written by DOS 2 (not DOS 1)
inline constexpr std::uint8_t OpenForOutput = 0x01;
} // namespace flag

// A directory entry: flags, sector count, first sector, name and extension
// padded with spaces.
struct Entry {
    std::uint8_t flags = 0;
    std::uint32_t count = 0;
    std::uint32_t start = 0;
    std::array<std::uint8_t, 8> name{};
    std::array<std::uint8_t, 3> extension{};

    static Entry decode(std::span<const std::uint8_t> bytes) {
        Entry entry;
        entry.flags = bytes[0];
        entry.count = bytes[1] | std::uint32_t{bytes[2]} << 8;
        entry.start = bytes[3] | std::uint32_t{bytes[4]} << 8;
        std::copy_n(bytes.begin() + 5, 8, entry.name.begin());
        std::copy_n(bytes.begin() + 13, 3, entry.extension.begin());
        return entry;
    }
    void encode(std::span<std::uint8_t> bytes) const {
        bytes[0] = flags;
        bytes[1] = static_cast<std::uint8_t>(count & 0xFF), bytes[2] = static_cast<std::uint8_t>(count >> 8 & 0xFF);
        bytes[3] = static_cast<std::uint8_t>(start & 0xFF), bytes[4] = static_cast<std::uint8_t>(start >> 8 & 0xFF);
        std::copy(name.begin(), name.end(), bytes.begin() + 5);
        std::copy(extension.begin(), extension.end(), bytes.begin() + 13);
    }
};

// The last three bytes of a data sector: the link to the next sector (10
// bits with the file number in the 6 above them, or MyDOS's 16 bits, high
// byte first), and how many of the sector's bytes are data.
struct Tail {
    std::uint32_t next = 0;
    unsigned fileNumber = 0; // not with 16-bit links
    std::size_t used = 0;

    static Tail decode(std::span<const std::uint8_t> sector, bool wide) {
        const std::size_t end = sector.size();
        Tail tail;
        const std::uint8_t link = sector[end - 3];
        tail.next = wide ? std::uint32_t{link} << 8 | sector[end - 2] : (link & 0x03u) << 8 | sector[end - 2];
        tail.fileNumber = wide ? 0 : link >> 2;
        // On 128-byte sectors DOS keeps a flag in bit 7 of the count.
        tail.used = end == 128 ? sector[end - 1] & 0x7F : sector[end - 1];
        return tail;
    }
    void encode(std::span<std::uint8_t> sector, bool wide) const {
        const std::size_t end = sector.size();
        sector[end - 3] = static_cast<std::uint8_t>(wide ? next >> 8 : fileNumber << 2 | (next >> 8 & 0x03));
        sector[end - 2] = static_cast<std::uint8_t>(next & 0xFF);
        sector[end - 1] = static_cast<std::uint8_t>(used);
    }
};

} // namespace m65::disk::dos2
