#pragma once

// m65's boot loaders. loader.txt: the boot sectors of a disk that boots
// straight into an executable file on it. The OS loads them at $0700; the
// loader reads the file through a buffer at $0880, so that it and the
// buffer take $0700 to $097F. Its first sector holds, at these offsets,
// what m65 writes there for the disk: the file's first sector (a word),
// 1 for sectors of 256 bytes, and 1 for MyDOS's 16-bit links.
// sparta_loader.txt: the same for a SpartaDOS disk, whose first sector keeps
// its volume table at bytes 9 to 47, which the loader jumps over to $0780;
// it follows the file's sector maps through buffers at $0900 and $0A00, and
// is told the file's first map, its length, the sector size and where the
// file goes unless it sets RUN.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace m65::boot {

inline constexpr std::uint16_t LoaderStart = 0x0700, LoaderEnd = 0x097F;
inline constexpr std::size_t FirstSectorAt = 9, WideSectorsAt = 11, WideLinksAt = 12;
inline constexpr std::uint16_t SpartaLoaderEnd = 0x0AFF;
// Where the SpartaDOS loader takes what m65 writes: the first map (a word),
// the length (3 bytes), the sector size's low byte, the address to go to.
inline constexpr std::size_t SpartaTableEnd = 48, SpartaMapAt = 0x30, SpartaLengthAt = 0x32, SpartaEndAt = 0x35,
                             SpartaStartAt = 0x36;

// The loader as m65 asm makes it: an Atari executable of segments at $0700
// to $087F.
std::span<const std::uint8_t> loaderObject();
// Its three boot sectors as they lie in memory from $0700, before m65 writes
// into them.
std::array<std::uint8_t, 384> loaderSectors();
std::span<const std::uint8_t> spartaLoaderObject();
std::array<std::uint8_t, 384> spartaLoaderSectors();

} // namespace m65::boot
