#pragma once

#include "file_system.hpp"

namespace m65::disk {

// DOS XE, the XF551's DOS: sector 1 begins 'X', 3 and loads at $0730. It
// works in clusters of 256 bytes (a sector of 256, or sectors 2c and 2c + 1
// of 128), each but the VTOC's (cluster 4) ending in a label of its file,
// its volume and its place. Directories are chains of clusters of five
// 49-byte entries; a file is the first 250 bytes of each data cluster that
// its map clusters list.
bool isDosXe(const DiskImage& image);
std::unique_ptr<FileSystem> openDosXe(const DiskImage& image);

} // namespace m65::disk
