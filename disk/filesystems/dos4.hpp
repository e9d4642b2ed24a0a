#pragma once

#include "file_system.hpp"

namespace m65::disk {

// Atari DOS 4, the 1450XLD's: files of clusters (6 sectors of 128 bytes, or
// 3 of 256 on a disk of 720 and 6 above), numbered from 8 with no cluster
// 128; a VTOC marked 'R' or 'C' that holds one byte a cluster (the next
// cluster of a file, the count of full sectors in its last, or the next
// free one); a directory of 16-byte entries before it. Each density keeps
// them in sectors of its own.
bool isDos4(const DiskImage& image);
std::unique_ptr<FileSystem> openDos4(const DiskImage& image);

} // namespace m65::disk
