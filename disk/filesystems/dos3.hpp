#pragma once

#include "file_system.hpp"

namespace m65::disk {

// Atari DOS 3: nine boot sectors; a directory of 64 slots of 16 bytes in
// sectors 16 to 23, the first a header marked 0xA5; an allocation table of
// one byte a block in sector 24; files of whole blocks of 8 sectors (1,024
// bytes) from sector 25 on, chained through the table and cut to a length
// that the directory keeps modulo 65536.
bool isDos3(const DiskImage& image);
std::unique_ptr<FileSystem> openDos3(const DiskImage& image);

} // namespace m65::disk
