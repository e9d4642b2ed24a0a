#pragma once

// Changing disks: a new disk, files put onto one, deleted, renamed, locked,
// folders made and removed, on every family of DOS that m65 writes (DOS 2,
// DOS 2.5 and MyDOS; SpartaDOS and BW-DOS). The commands call these and
// never learn which DOS a disk is of: each change is planned by that DOS's
// own writer on a copy of the image's bytes and read back before it is
// handed out; the caller writes the new image whole or not at all.

#include "disk_image.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace m65::disk {

// A file name as a directory entry holds it: up to 8 characters and an
// extension of up to 3, both padded with spaces. DOS 2 and MyDOS take
// letters and digits, the first a letter; SpartaDOS takes `_` too, and any
// of them first.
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
// The same two for SpartaDOS's names: A-Z, 0-9 and `_`, any of them first.
std::optional<DosName> spartaNameOf(const std::string& hostName);
std::optional<DosName> spartaNameMadeOf(const std::string& hostName);

// The largest file m65 puts onto a disk: 65,535 sectors of 253 bytes, more
// than the largest image (16 MiB) holds of SpartaDOS's.
inline constexpr std::size_t LargestFile = 65535 * 253;

// A date and time as a directory entry holds it (SpartaDOS's: day, month,
// year of two digits, hours, minutes, seconds).
struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const Stamp&) const = default;
};
// The years a SpartaDOS date holds: two digits, read as 1980 to 2079.
inline constexpr int FirstSpartaYear = 1980, LastSpartaYear = 2079;

// The disk that `new` makes.
struct NewDisk {
    bool mydos = false;
    std::uint32_t sectorSize = 128; // 128 or 256
    // DOS 2: 720, or 1040 of 128 bytes (DOS 2.5); MyDOS: 720 to 65,535;
    // SpartaDOS: 16 to 65,535
    std::uint32_t sectors = 720;
    bool xfd = false;
    bool spartados = false; // SpartaDOS 2 and 3 and BW-DOS's file system, as BW-DOS formats it
    // SpartaDOS: the volume's name (up to 8 characters), when it was made
    // (its main directory's date) and the random number that tells one
    // disk from another of the same name.
    std::string volume;
    Stamp made;
    std::uint8_t random = 0;
};
// The bytes of an empty formatted disk, an ATR image or XFD, or why there is
// no such disk.
std::variant<Bytes, std::string> newImage(const NewDisk& disk);

struct NewFile {
    DosName name;
    Bytes data;
    bool locked = false;
    std::string folder; // "SUB" or "SUB/INNER" on a MyDOS or SpartaDOS disk; empty for the main directory
    Stamp stamp;        // its date and time, where the disk keeps them (SpartaDOS); zeros for none
};

// The image of an image file that a writer may change: an ATR or XFD image
// (DCM and ATX images keep their sectors otherwise); or why not.
std::variant<DiskImage, std::string> imageToWrite(const Bytes& imageFile);

// Which writer changes the disk of this image file: true for SpartaDOS's
// file system (sector 1 says so), false for the DOS 2 family's.
bool isSpartaDosImage(const Bytes& imageFile);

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
// A change refused for `why`: nothing changed.
inline DiskChange refusedChange(std::string why) {
    DiskChange change;
    change.error = std::move(why);
    return change;
}
// The note of a change that deleted or replaced the file a SpartaDOS disk
// boots (`shown`, its path): a caller that boots that file again takes it back.
inline std::string bootFileGoneNote(const std::string& shown) {
    return shown + " was the file the disk boots: sector 1 names none now";
}

// Puts `files` onto the disk whose image file is `imageFile`: all of them or
// none. A name that is there already is an error unless `replace`; a locked
// file is never replaced.
DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace);

// Deletes the files of these paths ("NAME.EXT", "SUB/NAME.EXT") as DOS
// does: the entry marked deleted, its sectors freed and left as they are. A
// locked file only with `force`.
DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool force);

// Renames the file (or folder) at `path` to `name` in its own folder,
// as DOS's Rename does: refused where that is no DOS name, where a file of
// the folder has it already, or where the file is locked.
DiskChange renameFile(const Bytes& imageFile, const std::string& path, const std::string& name);

// Locks (or, without `lock`, unlocks) the files of these paths, as DOS's
// Lock and Unlock do: a bit of each entry's flags (DOS 2's 0x20,
// SpartaDOS's protected bit 0x01).
DiskChange lockFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool lock);

// Makes a folder on a MyDOS disk (8 sectors of an empty directory) or a
// SpartaDOS disk (a sector map and a sector of the directory's header).
// `stamp` is its date where the disk keeps one.
DiskChange makeFolder(const Bytes& imageFile, const std::string& path, const Stamp& stamp = {});
// Removes an empty folder: its entry deleted, its sectors freed.
DiskChange removeFolder(const Bytes& imageFile, const std::string& path);

} // namespace m65::disk
