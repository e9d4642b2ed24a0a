#pragma once

// Writing disks of SpartaDOS's file system: SpartaDOS 2 and 3, BW-DOS
// (version $20) and SpartaDOS X (version $21). A new disk as BW-DOS's
// FORMAT makes it; files put, deleted, renamed and protected, folders made
// and removed, each as the real DOSes leave the disk. Every change is
// planned on a copy of the image's bytes and read back before it is handed
// out; the commands reach these through disk_changes.hpp.
//
// The bitmap is never trusted alone: the sectors of every file and folder
// in use are found from their sector maps, a sector is free only where the
// bitmap says so and nothing holds it, and the bitmap and free count
// written are those the maps make true.

#include "disk_changes.hpp"

#include <string>
#include <variant>
#include <vector>

namespace m65::disk {

class DiskImage;

namespace sparta {

std::variant<Bytes, std::string> newImage(const NewDisk& disk);
DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace);
DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool force);
DiskChange renameFile(const Bytes& imageFile, const std::string& path, const std::string& name);
DiskChange lockFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool lock);
DiskChange makeFolder(const Bytes& imageFile, const std::string& path, const Stamp& stamp);
DiskChange removeFolder(const Bytes& imageFile, const std::string& path);

// What a SpartaDOS disk's structures say against each other, one line a
// fault, none when they agree: the bitmap and free count against the sectors
// that files, folders and the system hold, sectors held twice, sector maps
// that leave the disk or whose back links are wrong, directory headers.
// With `strict`, also what a clean writer keeps and real disks do not all
// keep: no sector used by nothing (but the last), maps listing exactly the
// sectors of a file's length, a folder's header named as its entry, names
// of A-Z, 0-9 and `_`, each once in its directory.
std::vector<std::string> check(const DiskImage& image, bool strict);

} // namespace sparta

} // namespace m65::disk
