#pragma once

// Writing disks of the DOS 2 family: Atari DOS 2 (2.0S and 2.0D, 720
// sectors of 128 or 256 bytes), DOS 2.5's enhanced density (1040 sectors of
// 128 bytes, a second VTOC in sector 1024) and MyDOS (720 to 65,535 sectors
// of 128 or 256 bytes, VTOCs of several sectors, 16-bit links on large
// disks, folders). A new disk, files put onto one, files deleted as DOS
// deletes them, folders made and removed. Every change is planned on a copy
// of the image's bytes and read back before it is handed out; the caller
// writes the new image whole or not at all.
//
// Each disk is written by its own DOS's rules, and keeps its kind: the
// VTOC's code and a total that its DOS writes stay as they are. The VTOC is
// never trusted: the sectors of every file and folder in use are found from
// their chains, a sector is free only when the VTOC says so and no chain
// holds it, and the VTOC written is the one that the chains make true.

#include "disk_image.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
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
// A DOS name made of any host name, by one rule: letters in capitals; the
// name what stands before the last dot, the extension what follows it;
// every character but A-Z and 0-9 left out, and the digits before the
// name's first letter; the name cut to 8 characters, the extension to 3.
// Nothing when no letter is left for the name.
std::optional<DosName> dosNameMadeOf(const std::string& hostName);

// The largest file a disk of this family holds: 65,535 sectors of 253 bytes.
inline constexpr std::size_t LargestFile = 65535 * 253;

// The disk that `new` makes.
struct NewDisk {
    bool mydos = false;
    std::uint32_t sectorSize = 128; // 128 or 256
    std::uint32_t sectors = 720;    // DOS 2: 720, or 1040 of 128 bytes (DOS 2.5); MyDOS: 720 to 65,535
    bool xfd = false;
};
// The bytes of an empty formatted disk, an ATR image or XFD, or why there is
// no such disk.
std::variant<Bytes, std::string> newImage(const NewDisk& disk);

struct NewFile {
    DosName name;
    Bytes data;
    bool locked = false;
    std::string folder; // "SUB" or "SUB/INNER" on a MyDOS disk; empty for the main directory
};

// What a change came to: the new image, what to say of it, or why nothing
// was changed.
struct DiskChange {
    Bytes image;                   // the whole new image file, when `error` is empty
    std::vector<std::string> done; // one line a file: "put DEMO.M65: 12 sectors, slot 5"
    std::string vtocCorrection;    // what the VTOC said that the chains did not bear out
    std::string error;
    std::vector<std::string> notes; // what the change cost that a user must hear: a deleted file no longer recoverable
    bool noRoom = false; // the error is that the disk has too few free sectors
    bool ok() const { return error.empty(); }
};

// Puts `files` onto the disk whose image file is `imageFile`: all of them or
// none. A name that is there already is an error unless `replace`; a locked
// file is never replaced.
DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace);

// Deletes the files of these paths ("NAME.EXT", "SUB/NAME.EXT") as DOS
// does: flags 0x80, sectors freed in the VTOC and left as they are. A
// locked file only with `force`.
DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool force);

// Renames the file (or MyDOS folder) at `path` to `name` in its own folder,
// as DOS's Rename does: refused where that is no DOS name, where a file of
// the folder has it already, or where the file is locked.
DiskChange renameFile(const Bytes& imageFile, const std::string& path, const std::string& name);

// Locks (or, without `lock`, unlocks) the files of these paths, as DOS's
// Lock and Unlock do: bit 0x20 of each entry's flags.
DiskChange lockFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool lock);

// Makes a folder on a MyDOS disk: 8 sectors of an empty directory.
DiskChange makeFolder(const Bytes& imageFile, const std::string& path);
// Removes an empty folder of a MyDOS disk: its entry deleted, its sectors freed.
DiskChange removeFolder(const Bytes& imageFile, const std::string& path);

} // namespace m65::disk
