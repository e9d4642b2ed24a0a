#pragma once

#include "file_system.hpp"

namespace m65::disk {

// Atari DOS 2 (2.0S, 2.0D, 2.5 and the DOSes that write its layout) and
// MyDOS, which grows that layout: the VTOC in sector 360, 64 directory slots
// in sectors 361 to 368, and each file a chain of sectors whose last three
// bytes link to the next. MyDOS adds 16-bit links (flag 0x04, for disks of
// more than 1023 sectors) and subdirectories (flag 0x10), each of 8
// directory sectors laid out like the main directory.
//
// Nothing when the disk holds no plausible such file system; the reason is
// then in `why`.
std::unique_ptr<FileSystem> openDos2(const DiskImage& image, std::string& why);

// LiteDOS, which keeps DOS 2's chains in clusters of several sectors: its
// VTOC's first byte has bit 7 set (and "LiteDOS" follows) or bits 7-6 01,
// and its directory shares the clusters around sector 360. Nothing when the
// VTOC is not LiteDOS's, or no file reads; the reason is then in `why`.
std::unique_ptr<FileSystem> openLiteDos(const DiskImage& image, std::string& why);

} // namespace m65::disk
