#pragma once

// Writing disks of the DOS 2 family: Atari DOS 2 (2.0S and 2.0D, 720
// sectors of 128 or 256 bytes), DOS 2.5's enhanced density (1040 sectors of
// 128 bytes, a second VTOC in sector 1024) and MyDOS (720 to 65,535 sectors
// of 128 or 256 bytes, VTOCs of several sectors, 16-bit links on large
// disks, folders). A new disk, files put onto one, files deleted as DOS
// deletes them, folders made and removed. Every change is planned on a copy
// of the image's bytes and read back before it is handed out; the caller
// writes the new image whole or not at all. The commands reach them through
// disk_changes.hpp.
//
// Each disk is written by its own DOS's rules, and keeps its kind: the
// VTOC's code and a total that its DOS writes stay as they are. The VTOC is
// never trusted: the sectors of every file and folder in use are found from
// their chains, a sector is free only when the VTOC says so and no chain
// holds it, and the VTOC written is the one that the chains make true.

#include "disk_changes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace m65::disk {

namespace dos2family {

std::variant<Bytes, std::string> newImage(const NewDisk& disk);
DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace);
DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool force);
DiskChange renameFile(const Bytes& imageFile, const std::string& path, const std::string& name);
DiskChange lockFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool lock);
DiskChange makeFolder(const Bytes& imageFile, const std::string& path);
DiskChange removeFolder(const Bytes& imageFile, const std::string& path);

} // namespace dos2family

} // namespace m65::disk
