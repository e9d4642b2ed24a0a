#pragma once

// A disk image opened with its file system, for tests of the disk library:
// the image and what was read from it kept together, or why it was refused.

#include "disk_image.hpp"
#include "file_system.hpp"
#include "host_names.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace m65::fixtures {

struct OpenedDisk {
    std::unique_ptr<disk::DiskImage> image;
    std::unique_ptr<disk::FileSystem> fileSystem;
    std::string error; // why the file system was refused

    // The entry in `slot` of the main directory.
    const disk::FileEntry& entry(unsigned slot) const {
        for (const disk::FileEntry& e : fileSystem->entries())
            if (e.slot == slot && e.parent == disk::NoParent) return e;
        throw std::out_of_range("no entry in slot " + std::to_string(slot));
    }
    // The entry at this path ("SRC/LIB.ACT").
    const disk::FileEntry& entry(const std::string& path) const {
        const auto& entries = fileSystem->entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (disk::displayPath(entries, i) == path) return entries[i];
        throw std::out_of_range("no entry " + path);
    }
    disk::FileContent read(unsigned slot) const { return fileSystem->read(entry(slot)); }
    disk::FileContent read(const std::string& path) const { return fileSystem->read(entry(path)); }
    std::vector<std::string> paths() const {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < fileSystem->entries().size(); ++i)
            all.push_back(disk::displayPath(fileSystem->entries(), i));
        return all;
    }
};

inline OpenedDisk openDisk(const std::vector<std::uint8_t>& bytes) {
    OpenedDisk opened;
    auto image = disk::openDiskImage(bytes, bytes.size());
    if (auto* error = std::get_if<disk::ImageError>(&image)) throw std::runtime_error(error->message);
    opened.image = std::make_unique<disk::DiskImage>(std::get<disk::DiskImage>(std::move(image)));
    auto fileSystem = disk::openFileSystem(*opened.image);
    if (auto* error = std::get_if<disk::FileSystemError>(&fileSystem))
        opened.error = error->message;
    else
        opened.fileSystem = std::move(std::get<std::unique_ptr<disk::FileSystem>>(fileSystem));
    return opened;
}

} // namespace m65::fixtures
