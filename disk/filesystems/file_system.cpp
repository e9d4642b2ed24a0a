#include "file_system.hpp"

#include "dos2.hpp"
#include "dos3.hpp"
#include "dos4.hpp"
#include "dosxe.hpp"
#include "kboot.hpp"
#include "spartados.hpp"

namespace m65::disk {

std::variant<std::unique_ptr<FileSystem>, FileSystemError> openFileSystem(const DiskImage& image) {
    if (image.sectorsHeld() == 0) return FileSystemError{"the image holds its header only: cut short"};
    if (image.blank()) return FileSystemError{"the disk is blank"};
    std::string why;
    // SpartaDOS, DOS XE, DOS 3 and K-file boot disks say so in their first
    // sectors; DOS 4 and LiteDOS by the mark of their VTOC; DOS 2, DOS 1,
    // DOS 2.5 and MyDOS are known by their VTOC and directory alone.
    if (isSpartaDos(image)) {
        if (auto sparta = openSpartaDos(image, why)) return sparta;
        return FileSystemError{"a SpartaDOS disk that cannot be read (" + why + ")"};
    }
    if (isDosXe(image)) return openDosXe(image);
    if (isDos3(image)) return openDos3(image);
    if (isKboot(image)) return openKboot(image);
    if (isDos4(image)) return openDos4(image);
    if (auto lite = openLiteDos(image, why)) return lite;
    if (!why.empty()) return FileSystemError{why};
    if (auto dos2 = openDos2(image, why)) return dos2;
    return FileSystemError{"no Atari DOS file system found" + (why.empty() ? std::string() : ": " + why)};
}

} // namespace m65::disk
