#pragma once

// m65's boot loader (loader.txt): the boot sectors of a disk that boots
// straight into an executable file on it. The OS loads them at $0700; the
// loader reads the file through a buffer at $0880, so that it and the
// buffer take $0700 to $097F. Its first sector holds, at these offsets,
// what m65 writes there for the disk: the file's first sector (a word),
// 1 for sectors of 256 bytes, and 1 for MyDOS's 16-bit links.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace m65::boot {

inline constexpr std::uint16_t LoaderStart = 0x0700, LoaderEnd = 0x097F;
inline constexpr std::size_t FirstSectorAt = 9, WideSectorsAt = 11, WideLinksAt = 12;

// The loader as m65 asm makes it: an Atari executable of segments at $0700
// to $087F.
std::span<const std::uint8_t> loaderObject();
// Its three boot sectors as they lie in memory from $0700, before m65 writes
// into them.
std::array<std::uint8_t, 384> loaderSectors();

} // namespace m65::boot
