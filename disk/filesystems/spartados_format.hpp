#pragma once

// The structures of SpartaDOS's file system as the reader and the writer
// both see them: the 23-byte directory entry, its status bits, and the
// 3-byte numbers of lengths.

#include "disk_image.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace m65::disk::sparta {

inline constexpr std::size_t EntrySize = 23;

namespace status {
inline constexpr std::uint8_t Protected = 0x01;
inline constexpr std::uint8_t InUse = 0x08;
inline constexpr std::uint8_t Deleted = 0x10;
inline constexpr std::uint8_t Folder = 0x20;
} // namespace status

inline std::uint32_t triple(std::span<const std::uint8_t> bytes, std::size_t at) {
    return word(bytes, at) | std::uint32_t{bytes[at + 2]} << 16;
}

} // namespace m65::disk::sparta
