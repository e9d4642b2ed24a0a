#include "file_system.hpp"

#include "dos2.hpp"

namespace m65::disk {

std::variant<std::unique_ptr<FileSystem>, FileSystemError> openFileSystem(const DiskImage& image) {
    if (image.blank()) return FileSystemError{"the disk is blank"};
    std::string why;
    if (auto dos2 = openDos2(image, why)) return dos2;
    return FileSystemError{"no DOS 2 file system found (" + why + ")"};
}

} // namespace m65::disk
