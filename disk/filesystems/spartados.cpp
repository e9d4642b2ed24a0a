/*
 * Reads a SpartaDOS disk into a flat list of entries and fetches a file's bytes when asked.
 * openSpartaDos checks the sector size that sector 1 gives, lets a TreeReader walk the directories
 * from the main one down, and hands its entries to a SpartaDosFileSystem. Directories and files
 * both go through readMapped, since a directory is stored as a file. isSpartaDos must have said
 * yes first: openSpartaDos takes sector 1 without asking whether the image holds it.
 */
#include "spartados.hpp"

#include "spartados_format.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

namespace m65::disk {

namespace {

using sparta::EntrySize;
using sparta::triple;
namespace status = sparta::status;

// "2017-03-09 14:05:00"; years below 80 are 2000 and later.
std::string dateOf(std::span<const std::uint8_t> bytes) {
    // A stored 79 gives 2079 and a stored 80 gives 1980.
    const unsigned year = bytes[2] < 80 ? 2000u + bytes[2] : 1900u + bytes[2];
    // Nothing checks the ranges, so a month byte of 255 is printed as it stands. The longest text
    // is 24 characters (a year of 4 digits, five numbers of 3, five separators), which the buffer
    // holds.
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", year, unsigned{bytes[1]}, unsigned{bytes[0]},
                  unsigned{bytes[3]}, unsigned{bytes[4]}, unsigned{bytes[5]});
    return text;
}

// The bytes of a file reached through its sector maps, cut to `length`.
FileContent readMapped(const DiskImage& image, std::uint32_t firstMap, std::uint64_t length) {
    // With a length of 0 the loop below does not run and firstMap is not looked at, so an empty
    // file reads as no bytes whatever its map.
    FileContent content;
    // A failure throws away the bytes gathered so far: the caller gets the reason and no part of
    // the file.
    auto fail = [&content](std::string why) {
        content.bytes.clear();
        content.error = std::move(why);
        return content;
    };
    // The maps visited. A loop would otherwise feed the same sectors in again until the length was
    // reached, and the file would seem whole.
    std::set<std::uint32_t> maps;
    for (std::uint32_t map = firstMap; content.bytes.size() < length;) {
        const auto mapName = [map] { return "sector map " + std::to_string(map); };
        if (map == 0)
            return fail("the sector maps end after " + std::to_string(content.bytes.size()) + " of its " +
                        std::to_string(length) + " bytes");
        const Sector sector = image.sector(map);
        if (sector.status == Sector::OutsideImage)
            return fail(mapName() + " lies outside the image, which has " + std::to_string(image.sectorCount()) +
                        " sectors");
        if (sector.status == Sector::Missing) return fail(mapName() + " is missing: the image is cut short");
        if (!maps.insert(map).second) return fail(mapName() + " comes twice: the maps make a loop");
        const std::span<const std::uint8_t> bytes = sector.bytes;
        // Bytes 0 and 1 link to the next map; 2 and 3, the link back, are not looked at here. The
        // sector numbers follow from byte 4, so a map of 128 bytes lists up to 62.
        for (std::size_t at = 4; at + 1 < bytes.size() && content.bytes.size() < length; at += 2) {
            const std::uint32_t n = word(bytes, at);
            const auto sectorName = [n] { return "sector " + std::to_string(n); };
            // A zero before the length is reached is an error, so a file with a gap in its maps
            // does not read.
            if (n == 0) return fail(mapName() + " lists sector 0");
            const Sector data = image.sector(n);
            if (data.status == Sector::OutsideImage)
                return fail(sectorName() + " lies outside the image, which has " + std::to_string(image.sectorCount()) +
                            " sectors");
            if (data.status == Sector::Missing) return fail(image.absence(n));
            // The last sector counts in part: 300 bytes in sectors of 128 are taken as 128, 128
            // and 44.
            const std::size_t take = std::min<std::uint64_t>(data.bytes.size(), length - content.bytes.size());
            content.bytes.insert(content.bytes.end(), data.bytes.begin(),
                                 data.bytes.begin() + static_cast<std::ptrdiff_t>(take));
        }
        map = word(bytes, 0);
    }
    return content;
}

// What the reader hands out: the entries and the free count are fixed when the disk is opened,
// while file bytes are read from the image anew at each call.
class SpartaDosFileSystem final : public FileSystem {
public:
    SpartaDosFileSystem(const DiskImage& image, std::uint32_t free, std::vector<FileEntry> entries)
        : image_(image), free_(free), entries_(std::move(entries)) {}

    std::string_view id() const override { return "spartados"; }
    std::string_view title() const override { return "SpartaDOS"; }
    std::optional<std::uint32_t> freeSectors() const override { return free_; }
    const std::vector<FileEntry>& entries() const override { return entries_; }

    // A deleted entry bears a problem from the TreeReader, so it is refused here with that text.
    // For a file in use, `start` is its first sector map, not its first data sector.
    FileContent read(const FileEntry& entry) const override {
        if (entry.folder) return {{}, "a folder", {}};
        if (!entry.problem.empty()) return {{}, entry.problem, {}};
        return readMapped(image_, static_cast<std::uint32_t>(entry.start), entry.length);
    }

private:
    // A reference, not a copy: the image must outlive this object.
    const DiskImage& image_;
    std::uint32_t free_;
    std::vector<FileEntry> entries_;
};

// Gathers the entries of the whole tree, depth first: what a folder holds follows the folder's own
// entry. One object serves one disk, as `entries` and `read_` run on through the recursion.
class TreeReader {
public:
    explicit TreeReader(const DiskImage& image) : image_(image) {}

    std::vector<FileEntry> entries;

    // The main directory; false with the reason when it cannot be read.
    bool readMain(std::uint32_t firstMap, std::string& why) {
        // Noted before the walk, so that a folder pointing back at the main directory is caught as
        // a loop.
        read_.insert(firstMap);
        const std::string problem = read(firstMap, NoParent, 0);
        if (problem.empty()) return true;
        why = "its main directory cannot be read: " + problem;
        return false;
    }

private:
    // Reads the directory whose first map is `firstMap`; gives what went
    // wrong, if anything.
    std::string read(std::uint32_t firstMap, std::size_t parent, unsigned depth) {
        // The first entry describes the directory itself, its length included.
        const FileContent head = readMapped(image_, firstMap, EntrySize);
        if (!head.ok()) return head.error;
        const std::uint64_t length = triple(head.bytes, 3);
        if (length < EntrySize) return "its length is " + std::to_string(length) + " bytes, less than one entry";
        // Read again from the start, now that the header has told how long the directory is.
        const FileContent directory = readMapped(image_, firstMap, length);
        if (!directory.ok()) return directory.error;
        const std::span<const std::uint8_t> bytes = directory.bytes;
        // Slot 0 is the header, so entries count from 1. A tail shorter than one entry is passed
        // over: a length of 69 gives slots 1 and 2.
        for (std::size_t at = EntrySize, slot = 1; at + EntrySize <= bytes.size(); at += EntrySize, ++slot) {
            const std::span<const std::uint8_t> e = bytes.subspan(at, EntrySize);
            const unsigned flags = e[0];
            // A status of 0 ends the directory, even before its stated length.
            if (flags == 0) break;
            if (entries.size() == MostEntries) return "the folders hold more than 65536 entries";
            FileEntry entry;
            entry.parent = parent;
            entry.slot = static_cast<unsigned>(slot);
            entry.flags = flags;
            entry.start = word(e, 1);
            entry.length = triple(e, 3);
            const std::uint32_t sectorSize = image_.geometry().sectorSize;
            // Data sectors by length, rounded up, without the maps: 300 bytes at 128 make (300 +
            // 127) / 128 = 3.
            entry.sectors = static_cast<std::uint32_t>((entry.length + sectorSize - 1) / sectorSize);
            std::copy_n(e.begin() + 6, 8, entry.name.begin());
            std::copy_n(e.begin() + 14, 3, entry.extension.begin());
            // A day or month of 0: written with no clock, no date.
            if (e[17] != 0 && e[18] != 0) entry.date = dateOf(e.subspan(17, 6));
            entry.folder = (flags & status::Folder) != 0;
            // Tested before the in-use bit, so an entry with both bits counts as deleted. Clearing
            // `folder` keeps its old directory from being entered.
            if (flags & status::Deleted) {
                // Without file numbers in its sectors, nothing tells whether
                // they were taken again.
                entry.state = EntryState::Deleted;
                entry.problem = "SpartaDOS keeps no file numbers to tell whether its sectors were taken again";
                entry.folder = false;
            } else if ((flags & status::InUse) == 0) {
                continue; // neither in use nor deleted: an entry that is not there
            }
            // Kept as an index because the recursion appends to `entries`, which may move them in
            // memory and leave a reference dangling.
            const std::size_t index = entries.size();
            entries.push_back(entry);
            if (entry.folder && entry.state == EntryState::InUse) enter(index, depth);
        }
        return {};
    }

    // Reads a folder's directory one level down. A failure is recorded on the folder's entry and
    // does not stop the walk: its neighbours are still read, and entries found before the failure
    // stay.
    void enter(std::size_t folder, unsigned depth) {
        const auto firstMap = static_cast<std::uint32_t>(entries[folder].start);
        std::string problem;
        // The main directory is depth 0, so directories at depths 0 to 63 are read.
        if (depth + 1 == DeepestFolder)
            problem = "folders nested deeper than " + std::to_string(DeepestFolder) + " are not read";
        else if (!read_.insert(firstMap).second)
            problem = "its directory at sector map " + std::to_string(firstMap) +
                      " is read already: the folders make a loop";
        else
            problem = read(firstMap, folder, depth + 1);
        if (!problem.empty()) entries[folder].problem = problem;
    }

    const DiskImage& image_;
    std::set<std::uint32_t> read_;
};

unsigned sectorSizeCode(std::uint32_t size) { return size == 128 ? 0x80 : size == 256 ? 0x00 : 0x01; }

} // namespace

// Bytes 7, 31 and 32 must all fit. The code for 512-byte sectors passes too, so that openSpartaDos
// can give the reason for refusing them.
bool isSpartaDos(const DiskImage& image) {
    const Sector boot = image.sector(1);
    if (boot.status != Sector::Present) return false;
    const std::span<const std::uint8_t> b = boot.bytes;
    return b[7] == 0x80 && (b[32] == 0x11 || b[32] == 0x20 || b[32] == 0x21) &&
           (b[31] == 0x80 || b[31] == 0x00 || b[31] == 0x01);
}

std::unique_ptr<FileSystem> openSpartaDos(const DiskImage& image, std::string& why) {
    const std::span<const std::uint8_t> b = image.sector(1).bytes;
    if (b[31] == 0x01) {
        why = "its sectors are of 512 bytes, which this reader does not read";
        return nullptr;
    }
    // With the wrong sector size, maps and directories would be cut at the wrong places, so the
    // two must agree before anything is read.
    if (b[31] != sectorSizeCode(image.geometry().sectorSize)) {
        why = "sector 1 gives sectors of " + std::string(b[31] == 0x80 ? "128" : "256") + " bytes, the image has " +
              std::to_string(image.geometry().sectorSize);
        return nullptr;
    }
    TreeReader tree(image);
    // A main directory that cannot be read fails the whole disk, unlike a folder's, which spoils
    // its own entry.
    if (!tree.readMain(word(b, 9), why)) return nullptr;
    // The free count is the one that sector 1 states; it is not compared with the bitmap here.
    return std::make_unique<SpartaDosFileSystem>(image, word(b, 13), std::move(tree.entries));
}

} // namespace m65::disk
