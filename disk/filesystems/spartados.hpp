#pragma once

#include "file_system.hpp"

namespace m65::disk {

// SpartaDOS 2.x and the same layout in later versions: sector 1 names the
// main directory's first sector map; every file, a directory included, is
// reached through a list of sector maps, and a directory is a file of 23-byte
// entries with names, lengths, dates and times.
//
// True when sector 1 says that the disk is SpartaDOS; `fileSystem` then
// holds it, or is empty with the reason in `why`.
bool isSpartaDos(const DiskImage& image);
std::unique_ptr<FileSystem> openSpartaDos(const DiskImage& image, std::string& why);

} // namespace m65::disk
