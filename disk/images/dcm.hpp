#pragma once

// DCM archives, as Disk Communicator 3.2 writes them: a disk's sectors in
// passes of coded blocks, decoded here into the sectors of an ATR image.

#include "disk_image.hpp"

#include <optional>
#include <span>
#include <string>
#include <variant>

namespace m65::disk {

// True when the bytes begin as the first pass of an archive does.
bool looksLikeDcm(std::span<const std::uint8_t> bytes);

// The disk an archive holds, as the bytes of an ATR image (header and
// sectors), or why it cannot be read.
std::variant<Bytes, std::string> decodeDcm(std::span<const std::uint8_t> archive);

} // namespace m65::disk
