#pragma once

#include "file_system.hpp"

namespace m65::disk {

// A K-file boot disk: no file system, only a small loader in sectors 1 to 3
// that boots one Atari executable stored from sector 4 on, its bytes one
// after the other. Sector 1 begins with the loader's fixed bytes and gives
// the executable's length in bytes 9 to 11.
bool isKboot(const DiskImage& image);
std::unique_ptr<FileSystem> openKboot(const DiskImage& image);

} // namespace m65::disk
