#pragma once

// What a path names, as every command reads an image or a source: a file,
// a member of a zip archive, a gzip file as what it holds; a disk image
// with its file system; and the files of an image that a name means.

#include "disk_image.hpp"
#include "file_system.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace m65 {

// Reads what `path` names, as every command reads an image or a source: a
// file, or a member of a zip archive named as ARCHIVE/MEMBER; a gzip file
// as what it holds, and a zip archive that holds one disk image as that
// image. On failure, false with the reason in `why`, and `readFailed` set
// when the file itself could not be read.
bool readNamed(const std::string& path, disk::ImageBuffer& bytes, std::uint64_t& size, std::string& why,
               bool& readFailed);
// The images of a zip archive of several, each as ARCHIVE/MEMBER; empty
// for any other file.
std::vector<std::string> imagesOfArchive(const std::string& path);
// A name as messages show it: in quotes where it holds blanks.
std::string quotedName(const std::string& name);

// An image and the file system read from it.
struct LoadedDisk {
    disk::DiskImage image;
    std::unique_ptr<disk::FileSystem> fileSystem;
};

// Reads the image at `path` and its file system. On failure it gives
// nothing, with the reason in `why` and `readFailed` set when the file itself
// could not be read (rather than being no image, or no disk this reads).
std::unique_ptr<LoadedDisk> openDisk(const std::string& path, std::string& why, bool& readFailed);
// The same for an image already read.
std::unique_ptr<LoadedDisk> openDisk(disk::ImageBuffer bytes, std::uint64_t size, std::string& why);
// The same, reporting "m65: PATH: why" on failure.
std::unique_ptr<LoadedDisk> loadDisk(const std::string& path);

// The entries that NAME means, or why none: a name as extract writes it
// (deleted/NN-NAME.EXT for a deleted file), without regard to case, or else
// a name as dir shows it; deleted files only with `deleted`, and by the name
// dir shows only when no file in use has it and one deleted file alone does.
// A leading D: or Dn: is DOS's device, not the name's. A NAME with * or ? is
// a pattern of DOS's (see disk::matchesPattern) over the files of its folder
// (SUB/*.M65), and one that matches nothing is said so.
struct FoundEntries {
    std::vector<std::size_t> indexes;
    std::string problem; // "NAME: why", when there are none
};
// NAME without the device DOS writes before it (D: or Dn:).
std::string withoutDevice(const std::string& name);

FoundEntries findEntries(const std::vector<disk::FileEntry>& entries, const std::vector<std::string>& hostPaths,
                         const std::string& name, bool deleted);

// As findEntries, for a command that takes one file: a pattern that matches
// more than one is refused, naming them, rather than taking the first.
FoundEntries findOneEntry(const std::vector<disk::FileEntry>& entries, const std::vector<std::string>& hostPaths,
                          const std::string& name, bool deleted);

} // namespace m65
