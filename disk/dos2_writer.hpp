#pragma once

// Writing Atari DOS 2 disks (DOS 2.0S and 2.0D: 720 sectors of 128 or 256
// bytes): a new disk, files put onto one, files deleted as DOS deletes
// them. Every change is planned on a copy of the image's bytes and read back
// before it is handed out; the caller writes the new image whole or not at
// all.
//
// The VTOC is never trusted: the sectors of every file in use are found from
// their chains, a sector is free only when the VTOC says so and no chain
// holds it, and the VTOC written is the one that the chains make true.

#include "disk_image.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace m65::disk {

// A DOS file name: up to 8 letters and digits, the first a letter, and an
// extension of up to 3; both padded with spaces.
struct DosName {
    std::array<std::uint8_t, 8> name{};
    std::array<std::uint8_t, 3> extension{};
    std::string text() const; // "NAME.EXT"
    bool operator==(const DosName&) const = default;
};
// The DOS name of a host file name, upper-cased; nothing when it cannot be one.
std::optional<DosName> dosNameOf(const std::string& hostName);

// The bytes of an empty formatted DOS 2 disk: an ATR image, or XFD.
Bytes newDos2Image(bool doubleDensity, bool xfd);

struct NewFile {
    DosName name;
    Bytes data;
    bool locked = false;
};

// What a change came to: the new image, what to say of it, or why nothing
// was changed.
struct DiskChange {
    Bytes image;                   // the whole new image file, when `error` is empty
    std::vector<std::string> done; // one line a file: "put DEMO.M65: 12 sectors, slot 5"
    std::string vtocCorrection;    // what the VTOC said that the chains did not bear out
    std::string error;
    bool ok() const { return error.empty(); }
};

// Puts `files` onto the DOS 2 disk whose image file is `imageFile`: all of
// them or none. A name that is on the disk already is an error unless
// `replace`; a locked file is never replaced.
DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace);

// Deletes the files of these names as DOS does: flags 0x80, sectors freed in
// the VTOC and left as they are. A locked file only with `force`.
DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& names, bool force);

} // namespace m65::disk
