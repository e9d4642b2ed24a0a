#include "file_system.hpp"

#include "dos2.hpp"
#include "kboot.hpp"
#include "spartados.hpp"

namespace m65::disk {

std::variant<std::unique_ptr<FileSystem>, FileSystemError> openFileSystem(const DiskImage& image) {
    if (image.blank()) return FileSystemError{"the disk is blank"};
    std::string why;
    // SpartaDOS and K-file boot disks say so in sector 1; DOS 2 and MyDOS are known by their VTOC
    // and directory alone.
    if (isSpartaDos(image)) {
        if (auto sparta = openSpartaDos(image, why)) return sparta;
        return FileSystemError{"a SpartaDOS disk that cannot be read (" + why + ")"};
    }
    if (isKboot(image)) return openKboot(image);
    if (auto dos2 = openDos2(image, why)) return dos2;
    return FileSystemError{"no DOS 2, MyDOS or SpartaDOS file system found (" + why + ")"};
}

} // namespace m65::disk
