/*
 * Makes new SpartaDOS disks, changes existing ones and checks them. Each change runs through
 * `planned`: openWritable reads the disk into a Writable and finds who holds each sector, the
 * operation edits that state, commit writes it into a copy of the image, and readBack opens the
 * copy afresh and compares. File data and file maps go into the copy at once, while directories,
 * the bitmap and sector 1 wait for commit. An operation that fails half way needs no undoing,
 * because its Writable is dropped. walk and treeOf serve both the opening and the checker.
 */
#include "spartados_writer.hpp"

#include "disk_image.hpp"
#include "file_system.hpp"
#include "host_names.hpp"
#include "spartados.hpp"
#include "spartados_format.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace m65::disk::sparta {

namespace {

// SpartaDOS 2 and 3 see no more entries of a directory than these.
constexpr std::size_t MostEntries = 126;

// Low byte first, as `word` reads it. Bits above the sixteenth are dropped without a sign, so
// callers keep to sector numbers and counts up to 65535.
void putWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
}
// Holds up to 16,777,215; higher bits are dropped.
void putTriple(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    putWord(bytes, at, value);
    bytes[at + 2] = static_cast<std::uint8_t>(value >> 16 & 0xFF);
}
std::string sectorsText(std::size_t count) { return counted(count, "sector", "sectors"); }

// Sector 1's table, as far as a writer reads it.
struct Volume {
    // Taken from the image's geometry, not from the code in sector 1.
    std::uint32_t size = 128; // of sectors 4 on
    std::uint32_t rootMap = 0, total = 0, freeCount = 0, bitmapSectors = 0, firstBitmap = 0;
    // The hints are where `allocate` starts to look, one for file sectors and one for directory
    // sectors. bootMap is the first map of the file that the disk boots, 0 for none.
    std::uint32_t dataHint = 0, directoryHint = 0, bootMap = 0;
    unsigned version = 0;
    // The first 4 bytes of a map are its two links: 62 sectors to a map of 128 bytes, 126 to one
    // of 256.
    std::uint32_t perMap() const { return (size - 4) / 2; } // the data sectors a map lists
};

// Copies the fields without judging them. Sector 1 must be present, and volumeProblem must pass
// the result before its numbers are used to reach other sectors.
Volume volumeOf(const DiskImage& image) {
    const std::span<const std::uint8_t> b = image.sector(1).bytes;
    Volume v;
    v.size = image.geometry().sectorSize;
    v.rootMap = word(b, 9);
    v.total = word(b, 11);
    v.freeCount = word(b, 13);
    v.bitmapSectors = b[15];
    v.firstBitmap = word(b, 16);
    v.dataHint = word(b, 18);
    v.directoryHint = word(b, 20);
    v.version = b[32];
    v.bootMap = word(b, 40);
    return v;
}

// Where sector n's bit lies in a bitmap from `firstBitmap` of sectors of
// `size` bytes: the bitmap's sector, the byte in it and the bit (the
// highest for the first of its eight sectors).
struct BitPlace {
    std::uint32_t sector;
    std::size_t byte;
    std::uint8_t bit;
};
// Bit 0 stands for a sector 0 that does not exist. With a bitmap from sector 4 and 128-byte
// sectors, sector 1030 has its bit in byte 128 of the bitmap: sector 5, byte 0, bit 0x80 >> 6 =
// 0x02.
BitPlace bitOf(std::uint32_t firstBitmap, std::uint32_t size, std::uint32_t n) {
    return {firstBitmap + n / 8 / size, n / 8 % size, static_cast<std::uint8_t>(0x80 >> (n % 8))};
}

// A set bit means free. A bitmap sector that the image lacks makes its sectors count as used.
bool bitmapBit(const DiskImage& image, const Volume& v, std::uint32_t n) {
    const BitPlace place = bitOf(v.firstBitmap, v.size, n);
    const Sector sector = image.sector(place.sector);
    return sector.status == Sector::Present && (sector.bytes[place.byte] & place.bit) != 0;
}

// The sector maps of a file or directory, and the data sectors they list in
// order (0 where a map lists none), without the zeros after the last.
struct Chain {
    // The order matters: map k lists the data from place k * perMap() on, and writeMaps relies on
    // it.
    std::vector<std::uint32_t> maps;
    std::vector<std::uint32_t> data;
};

// Follows the maps from `first`; what is wrong with them, if anything: a
// link off the disk, a map twice, and with `backLinks` a wrong back link.
std::string walk(const DiskImage& image, const Volume& v, std::uint32_t first, Chain& chain, bool backLinks = false) {
    // Adds to `chain`, so the caller passes an empty one. A first map of 0 gives an empty chain
    // and no complaint; a caller that needs sectors must test for them.
    std::set<std::uint32_t> seen;
    for (std::uint32_t map = first, previous = 0; map != 0;) {
        const std::string name = "sector map " + std::to_string(map);
        // Maps are held to the total in sector 1, data sectors further down to the image's own
        // count.
        if (map > v.total) return name + " lies past the disk's " + std::to_string(v.total) + " sectors";
        if (!seen.insert(map).second) return name + " comes twice: the maps make a loop";
        const Sector sector = image.sector(map);
        if (sector.status != Sector::Present) return image.absence(map);
        // The first map must link back to 0, each later one to the map before it.
        if (backLinks && word(sector.bytes, 2) != previous)
            return name + " links back to " + std::to_string(word(sector.bytes, 2)) + ", not " + std::to_string(previous);
        chain.maps.push_back(map);
        // The zeros are kept at first so that each number keeps its place in the file: 40, 0, 42
        // and then zeros end as 40, 0, 42.
        for (std::size_t at = 4; at + 1 < sector.bytes.size(); at += 2)
            chain.data.push_back(word(sector.bytes, at));
        previous = map;
        map = word(sector.bytes, 0);
    }
    while (!chain.data.empty() && chain.data.back() == 0)
        chain.data.pop_back();
    for (const std::uint32_t n : chain.data)
        if (n > image.sectorCount())
            return "sector map " + std::to_string(chain.maps.front()) + "'s chain lists sector " + std::to_string(n) +
                   ", past the image's " + std::to_string(image.sectorCount());
    return {};
}

// The bytes of the data sectors of `chain`, cut to `length`.
Bytes bytesOf(const DiskImage& image, const Chain& chain, std::size_t length) {
    // Where the chain runs out before `length`, the result is shorter than asked.
    Bytes bytes;
    for (std::size_t i = 0; i < chain.data.size() && bytes.size() < length; ++i) {
        const Sector sector = image.sector(chain.data[i]);
        const std::size_t take = std::min<std::size_t>(sector.bytes.size(), length - bytes.size());
        bytes.insert(bytes.end(), sector.bytes.begin(), sector.bytes.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return bytes;
}

// A directory as a change sees it: its chain and its bytes, header
// included, as long as the header says.
struct Directory {
    // The key under which a directory is kept, and the number that its folder's entry gives as the
    // start.
    std::uint32_t firstMap = 0;
    Chain chain;
    Bytes bytes;
    std::string shown; // "the main directory", "the folder SUB"
    // commit writes the directories that have this set; an edit without it stays in memory and is
    // lost.
    bool changed = false;
    // A view into `bytes`. newSlot may resize them, so take the entry after the slot is found, not
    // before.
    std::span<std::uint8_t> entry(std::size_t slot) { return std::span(bytes).subspan(slot * EntrySize, EntrySize); }
};

// A disk opened for a change.
struct Writable {
    // Held by pointer because the file system refers to it: moving a Writable must not move the
    // image. It stands before fileSystem so that it is destroyed after it.
    std::unique_ptr<DiskImage> image;
    std::unique_ptr<FileSystem> fileSystem;
    Volume volume;
    // The copy that the change writes to. `image` and `fileSystem` go on showing the disk as it
    // was opened.
    Bytes out;
    // Runs to the image's sector count, while `free` stops at the total in sector 1, which may be
    // smaller. A sector can be taken when it is free and not owned.
    std::vector<bool> owned; // by sector: the system's, or a file's or folder's in use
    std::vector<bool> free;  // by sector, 1 to total: the bitmap's bit as it will be written
    std::map<std::uint32_t, Directory> directories; // by first map
    std::map<std::size_t, Chain> chains;             // of the files and folders in use, by entry
    // Read when the disk is opened and compared by readBack after the change.
    std::map<std::size_t, Bytes> before;             // the bytes of each file in use, by entry
    // entries() still calls these in use, so lookups and readBack ask here as well.
    std::set<std::size_t> gone;                      // entries that this change deletes
    std::vector<std::string> corrections;
    // Each file put, entry deleted and folder made adds one; renaming and locking add none.
    unsigned changes = 0; // what the sequence number counts

    const std::vector<FileEntry>& entries() const { return fileSystem->entries(); }
    // Offsets from the opened image hold for `out` too, since a change does not alter the image's
    // size. Sector n must lie in the image.
    std::span<std::uint8_t> sector(std::uint32_t n) { return {out.data() + image->offsetOf(n), image->sizeOf(n)}; }
    // The directory that holds entry `index`; NoParent: the main directory's own.
    Directory& directoryOf(std::size_t parent) {
        // `parent` must be an entry of a folder in use whose directory is still held; `at` throws
        // for another.
        return directories.at(parent == NoParent ? volume.rootMap : static_cast<std::uint32_t>(entries()[parent].start));
    }
    // Counts what `allocate` could take: sectors 1 to total - 1, the last left out.
    std::uint32_t available() const {
        std::uint32_t count = 0;
        for (std::uint32_t n = 1; n < volume.total; ++n)
            count += free[n] && !owned[n];
        return count;
    }
};

// Claims the sectors of `what` for `owner`; the first that is held already
// is the disk's fault.
std::string claim(std::vector<std::string>& owners, const std::vector<std::uint32_t>& sectors, const std::string& owner) {
    for (const std::uint32_t n : sectors) {
        // Gaps and numbers outside the table belong to nobody and are passed over.
        if (n == 0 || n >= owners.size()) continue;
        // A chain that lists one sector twice is caught here too, with the same owner named on
        // both sides. What was claimed before the clash stays claimed, so the caller must give up
        // the table.
        if (!owners[n].empty())
            return "sector " + std::to_string(n) + " belongs to both " + owners[n] + " and " + owner;
        owners[n] = owner;
    }
    return {};
}

// The maps first, then the data sectors without the gaps: what a file or folder takes up on the
// disk.
std::vector<std::uint32_t> sectorsOf(const Chain& chain) {
    std::vector<std::uint32_t> all = chain.maps;
    for (const std::uint32_t n : chain.data)
        if (n != 0) all.push_back(n);
    return all;
}

// The structure of the disk, as far as the reader and the maps agree on it:
// every directory and the chain of every file and folder in use, and who
// holds each sector. Empty when it holds together.
struct Tree {
    std::map<std::uint32_t, Directory> directories;
    std::map<std::size_t, Chain> chains;
    std::vector<std::string> owners; // by sector: who holds it, empty for nothing
};

// Claims the system's sectors, then the main directory, then entry by entry, so that a clash is
// reported at the later claimant. Stops at the first problem and leaves `tree` half filled.
std::string treeOf(const DiskImage& image, const FileSystem& fs, const Volume& v, Tree& tree, bool backLinks) {
    // One more than the count, so that a sector's number is its index.
    tree.owners.assign(std::size_t{image.sectorCount()} + 1, {});
    std::vector<std::uint32_t> system = {1, 2, 3};
    for (std::uint32_t k = 0; k < v.bitmapSectors; ++k)
        system.push_back(v.firstBitmap + k);
    if (std::string problem = claim(tree.owners, system, "the system"); !problem.empty()) return problem;
    const auto& entries = fs.entries();
    const auto readDirectory = [&](std::uint32_t firstMap, std::string shown) -> std::string {
        Directory directory;
        directory.firstMap = firstMap;
        directory.shown = shown;
        if (std::string problem = walk(image, v, firstMap, directory.chain, backLinks); !problem.empty())
            return shown + ": " + problem;
        // The header with the directory's length lies in the first data sector; without it there
        // is nothing to go by.
        if (directory.chain.data.empty() || directory.chain.data[0] == 0) return shown + " has no sectors";
        const Bytes head = bytesOf(image, directory.chain, EntrySize);
        directory.bytes = bytesOf(image, directory.chain, triple(head, 3));
        if (std::string problem = claim(tree.owners, sectorsOf(directory.chain), shown); !problem.empty())
            return problem;
        tree.directories[firstMap] = std::move(directory);
        return {};
    };
    // Read by itself, since no entry stands for the main directory.
    if (std::string problem = readDirectory(v.rootMap, "the main directory"); !problem.empty()) return problem;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        // A deleted entry claims nothing: its sectors may have passed to another file.
        if (entry.state != EntryState::InUse) continue;
        const std::string shown = (entry.folder ? "the folder " : "") + displayPath(entries, i);
        const auto first = static_cast<std::uint32_t>(entry.start);
        if (entry.folder) {
            // The reader marks a folder that it could not read. Its contents are then unknown, and
            // so are the sectors they take.
            if (!entry.problem.empty()) return shown + " cannot be read (" + entry.problem + ")";
            if (std::string problem = readDirectory(first, shown); !problem.empty()) return problem;
            // Kept under the entry's index as well, so that markDeleted frees a folder the same
            // way as a file.
            tree.chains[i] = tree.directories.at(first).chain;
            continue;
        }
        Chain chain;
        if (std::string problem = walk(image, v, first, chain, backLinks); !problem.empty()) return shown + ": " + problem;
        if (std::string problem = claim(tree.owners, sectorsOf(chain), shown); !problem.empty()) return problem;
        tree.chains[i] = std::move(chain);
    }
    return {};
}

// What sector 1 must say for a disk to be written or checked at all.
std::string volumeProblem(const DiskImage& image, const Volume& v) {
    const std::string total = std::to_string(v.total);
    // isSpartaDos also accepts version $11, so such a disk can be read but gets no further than
    // this.
    if (v.version != 0x20 && v.version != 0x21)
        return v.version == 0x11 ? "a disk of SpartaDOS 1 (version $11), whose DOS lies in its first sectors"
                                 : "a SpartaDOS disk of version " + hexByte(v.version);
    // The total may be smaller than the image, not larger, or sectors would be reached that are
    // not there.
    if (v.total < 8 || v.total > image.sectorCount())
        return "sector 1 counts " + total + " sectors, the image holds " + std::to_string(image.sectorCount());
    // Sectors 1 to 3 are the boot sectors, so the bitmap can begin at 4 at the earliest.
    if (v.firstBitmap < 4 || v.bitmapSectors == 0 || v.firstBitmap + v.bitmapSectors - 1 > v.total)
        return "its bitmap (" + sectorsText(v.bitmapSectors) + " from sector " + std::to_string(v.firstBitmap) +
               ") does not lie on the disk";
    // The extra bit is that of sector 0. A bitmap sector of 128 bytes has 1,024 bits: enough for
    // 720 sectors, while 1,040 need two.
    if (std::uint64_t{v.bitmapSectors} * v.size * 8 < std::uint64_t{v.total} + 1)
        return "its bitmap of " + sectorsText(v.bitmapSectors) + " holds no bit for each of its " + total + " sectors";
    if (v.rootMap == 0 || v.rootMap > v.total) return "its main directory's map, sector " + std::to_string(v.rootMap) + ", lies off the disk";
    return {};
}

// The path as it was when the disk was opened, also after a rename.
std::string displayOf(const Writable& disk, std::size_t index) { return displayPath(disk.entries(), index); }

// The checks run from the outside in: the image, its file system, sector 1, each file's bytes,
// then the ownership of sectors. Each relies on those before it, and the first failure refuses the
// change with nothing altered.
std::variant<Writable, std::string> openWritable(const Bytes& imageFile) {
    Writable disk;
    auto image = imageToWrite(imageFile);
    if (auto* error = std::get_if<std::string>(&image)) return *error;
    disk.image = std::make_unique<DiskImage>(std::get<DiskImage>(std::move(image)));
    const DiskImage& opened = *disk.image;
    // Every sector must have its bytes in the image, because sector() hands out views at their
    // offsets.
    if (opened.sectorsHeld() != opened.sectorCount()) return std::string("the image is cut short: it is not written to");
    auto fileSystem = openFileSystem(opened);
    if (auto* error = std::get_if<FileSystemError>(&fileSystem)) return error->message;
    disk.fileSystem = std::move(std::get<std::unique_ptr<FileSystem>>(fileSystem));
    if (disk.fileSystem->id() != "spartados") return std::string("the disk is no SpartaDOS disk");
    Volume& v = disk.volume;
    v = volumeOf(opened);
    if (std::string problem = volumeProblem(opened, v); !problem.empty()) return problem + ": it is not written to";

    // Every file in use must read whole, and the maps of all must hold
    // together: a change then knows every sector that is taken.
    const auto& entries = disk.fileSystem->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.state != EntryState::InUse || entry.folder) continue;
        FileContent content = disk.fileSystem->read(entry);
        if (!content.ok())
            return "the disk's files do not all read whole (" + displayOf(disk, i) + ": " + content.error +
                   "): it is not written to";
        disk.before[i] = std::move(content.bytes);
    }
    Tree tree;
    // Links back are not checked here, so a disk with wrong ones can still be changed; the strict
    // check reports them.
    if (std::string problem = treeOf(opened, *disk.fileSystem, v, tree, false); !problem.empty())
        return problem + ": the disk is not written to";
    disk.directories = std::move(tree.directories);
    disk.chains = std::move(tree.chains);
    disk.owned.assign(tree.owners.size(), false);
    // The owners' names shrink to a yes or no; they serve once more below, in the text of the
    // corrections.
    for (std::size_t n = 0; n < tree.owners.size(); ++n)
        disk.owned[n] = !tree.owners[n].empty();

    // The bitmap, made true where it calls free what something holds.
    disk.free.assign(std::size_t{v.total} + 1, false);
    // Counts the bits as the disk has them, before any is corrected, so that the comparison with
    // sector 1 below concerns the disk's own two records.
    std::uint32_t bitmapFree = 0;
    std::vector<std::uint32_t> wrong;
    for (std::uint32_t n = 1; n <= v.total; ++n) {
        disk.free[n] = bitmapBit(opened, v, n);
        bitmapFree += disk.free[n];
        if (disk.free[n] && disk.owned[n]) {
            // Without this, the bitmap that commit writes would repeat the mistake.
            disk.free[n] = false;
            wrong.push_back(n);
        }
    }
    if (!wrong.empty()) {
        std::string which;
        // Names the first five and ends in dots when there are more.
        for (std::size_t k = 0; k < wrong.size() && k < 5; ++k)
            which += (k == 0 ? "" : ", ") + std::to_string(wrong[k]) + " (" + tree.owners[wrong[k]] + ")";
        disk.corrections.push_back("the bitmap marked free " + sectorsText(wrong.size()) + " in use: " + which +
                                   (wrong.size() > 5 ? ", ..." : ""));
    }
    // Just a note: commit counts the free sectors anew and writes that number.
    if (bitmapFree != v.freeCount)
        disk.corrections.push_back("sector 1 counted " + std::to_string(v.freeCount) + " free sectors, the bitmap " +
                                   std::to_string(bitmapFree));
    // A hint off the disk gives way to the value that follows a deletion: 720 / 16 = 45 for files,
    // 2 for directories.
    if (v.dataHint == 0 || v.dataHint > v.total) v.dataHint = v.total / 16;
    if (v.directoryHint == 0 || v.directoryHint > v.total) v.directoryHint = 2;
    // The whole image file, with whatever header it has.
    disk.out = imageFile;
    return disk;
}

// The next free sector from the hint up (below it only when there is no
// other), never the disk's last; marked taken and cleared.
std::optional<std::uint32_t> allocate(Writable& disk, bool directory) {
    // A reference, so that the assignment at the end moves the hint that was used.
    std::uint32_t& hint = directory ? disk.volume.directoryHint : disk.volume.dataHint;
    const std::uint32_t last = disk.volume.total - 1;
    const auto fits = [&](std::uint32_t n) { return disk.free[n] && !disk.owned[n]; };
    std::optional<std::uint32_t> found;
    // A disk of fewer than 16 sectors can have a data hint of 0, hence the lower bound of 1.
    for (std::uint32_t n = std::max<std::uint32_t>(hint, 1); n <= last && !found; ++n)
        if (fits(n)) found = n;
    // The second pass covers the sectors below the hint, so a disk counts as full only after both.
    for (std::uint32_t n = 1; n < hint && n <= last && !found; ++n)
        if (fits(n)) found = n;
    if (!found) return std::nullopt;
    // Both tables change together, so the next call passes over this sector.
    disk.free[*found] = false;
    disk.owned[*found] = true;
    const std::span<std::uint8_t> sector = disk.sector(*found);
    // Cleared so that what follows a file's end in its last sector, or a directory's, is zeros and
    // not old data.
    std::fill(sector.begin(), sector.end(), 0);
    // The hint rests on the sector just taken, not the one after. With 45 and 46 taken, a hint of
    // 45 finds 47 and becomes 47.
    hint = *found;
    return found;
}

// Makes the sectors available at once, so a file put in the same change can take them. Their bytes
// stay in `out` until then.
void release(Writable& disk, const Chain& chain) {
    for (const std::uint32_t n : sectorsOf(chain)) {
        // The two tables differ in length, so each has a bound of its own.
        if (n < disk.owned.size()) disk.owned[n] = false;
        if (n >= 1 && n <= disk.volume.total) disk.free[n] = true;
    }
}

// Adds a data sector to a chain, with a new map where its maps are full:
// false where the disk has no sector left.
bool grow(Writable& disk, Chain& chain, bool directory) {
    // With 128-byte sectors, a chain of one map and 62 data sectors gets its second map before the
    // 63rd. A failure may leave a map taken without data, which does no harm because the caller
    // gives up the change.
    if (chain.data.size() == chain.maps.size() * disk.volume.perMap()) {
        const std::optional<std::uint32_t> map = allocate(disk, directory);
        if (!map) return false;
        chain.maps.push_back(*map);
    }
    const std::optional<std::uint32_t> n = allocate(disk, directory);
    if (!n) return false;
    chain.data.push_back(*n);
    return true;
}

// Writes a chain's maps: links both ways, the data sectors, zeros after.
void writeMaps(Writable& disk, const Chain& chain) {
    // Rewrites each map whole, so call it once the chain is complete; `grow` alone puts nothing
    // into the maps.
    const std::uint32_t per = disk.volume.perMap();
    for (std::size_t k = 0; k < chain.maps.size(); ++k) {
        const std::span<std::uint8_t> map = disk.sector(chain.maps[k]);
        std::fill(map.begin(), map.end(), 0);
        // 0 ends the links at either end: no next map after the last, none before the first.
        putWord(map, 0, k + 1 < chain.maps.size() ? chain.maps[k + 1] : 0);
        putWord(map, 2, k > 0 ? chain.maps[k - 1] : 0);
        // Place i of map k is number k * per + i of the file: with 62 to a map, the second map
        // starts with number 62.
        for (std::size_t i = 0; i < per && k * per + i < chain.data.size(); ++i)
            putWord(map, 4 + 2 * i, chain.data[k * per + i]);
    }
}

void writeDirectory(Writable& disk, Directory& directory) {
    // The length in the header is set from the bytes held, so an edit need not keep it up to date.
    putTriple(directory.bytes, 3, static_cast<std::uint32_t>(directory.bytes.size()));
    const std::size_t size = disk.volume.size;
    for (std::size_t at = 0, k = 0; at < directory.bytes.size(); at += size, ++k) {
        // The chain must already have a sector for each `size` bytes; newSlot grows it before it
        // lengthens the directory.
        const std::span<std::uint8_t> sector = disk.sector(directory.chain.data[k]);
        const std::size_t take = std::min(size, directory.bytes.size() - at);
        std::copy_n(directory.bytes.begin() + static_cast<std::ptrdiff_t>(at), take, sector.begin());
    }
    writeMaps(disk, directory.chain);
}

// The date and time of an entry: day, month, year of two digits, hours,
// minutes, seconds; zeros (no clock) for a date the field cannot hold.
void putStamp(std::span<std::uint8_t> entry, const Stamp& stamp) {
    // One field out of range empties the whole stamp, rather than leaving a date that is half
    // right. The reader takes a day or month of 0 for no date.
    const bool held = stamp.year >= FirstSpartaYear && stamp.year <= LastSpartaYear && stamp.month >= 1 &&
                      stamp.month <= 12 && stamp.day >= 1 && stamp.day <= 31 && stamp.hour >= 0 && stamp.hour < 24 &&
                      stamp.minute >= 0 && stamp.minute < 60 && stamp.second >= 0 && stamp.second < 60;
    // The century is dropped: 2017 is stored as 17 and 1985 as 85, which dateOf turns back.
    const int values[] = {stamp.day, stamp.month, stamp.year % 100, stamp.hour, stamp.minute, stamp.second};
    for (std::size_t k = 0; k < 6; ++k)
        entry[17 + k] = held ? static_cast<std::uint8_t>(values[k]) : 0;
}

// Writes the name from byte 6 and the extension from byte 14, where the reader takes them from.
// The other bytes of the entry stay as they are.
void putName(std::span<std::uint8_t> entry, const DosName& name) {
    std::copy(name.name.begin(), name.name.end(), entry.begin() + 6);
    std::copy(name.extension.begin(), name.extension.end(), entry.begin() + 14);
}

// The slot that a new entry of `directory` takes: the first deleted one,
// else one more at the end, the directory grown by a sector (and a map)
// where its sectors hold no more; nothing, with the reason, where it is full.
std::optional<std::size_t> newSlot(Writable& disk, Directory& directory, std::string& error, bool& noRoom) {
    // Includes the header at slot 0, so existing entries have slots 1 to count - 1.
    const std::size_t count = directory.bytes.size() / EntrySize;
    for (std::size_t slot = 1; slot < count; ++slot) {
        const std::uint8_t flags = directory.bytes[slot * EntrySize];
        // The caller clears the slot before it writes there, as the old entry's bytes are still in
        // it.
        if ((flags & status::Deleted) && !(flags & status::InUse)) return slot;
        if (flags != 0) continue;
        // An end mark before the directory's end: what follows it is no
        // part of the directory, and stays none only where it is all marks.
        for (std::size_t after = slot + 1; after < count; ++after)
            if (directory.bytes[after * EntrySize] != 0) {
                error = directory.shown + " ends at slot " + std::to_string(slot) +
                        " before its length, with entries after it: it is not written to";
                return std::nullopt;
            }
        // What follows is zeros, so the new entry is still followed by an end mark, and the length
        // need not change.
        return slot;
    }
    // Appending would put the new entry off the multiples of 23 where the reader looks for it.
    if (directory.bytes.size() % EntrySize != 0) {
        error = directory.shown + " is " + std::to_string(directory.bytes.size()) +
                " bytes long, no whole number of entries: it is not written to";
        return std::nullopt;
    }
    // `count` has the header in it: at 127 there are 126 entries, and no more are added.
    if (count > MostEntries) {
        error = directory.shown + " is full (" + std::to_string(MostEntries) + " entries, as many as SpartaDOS sees)";
        return std::nullopt;
    }
    const std::size_t length = directory.bytes.size() + EntrySize;
    // A header and 4 entries take 115 bytes; one more makes 138, which needs a second sector of
    // 128.
    while (directory.chain.data.size() * disk.volume.size < length)
        if (!grow(disk, directory.chain, true)) {
            // Tells a full disk from a full directory, which is an error without this flag.
            noRoom = true;
            error = "the disk is full: " + directory.shown + " has no room for one more entry";
            return std::nullopt;
        }
    // May move the bytes, so views into them taken earlier are void from here on. The added entry
    // is zeros until the caller fills it.
    directory.bytes.resize(length, 0);
    return count;
}

// The entry in use of `name` in the directory at `folderIndex` (NoParent:
// the main one); NoParent where there is none.
std::size_t entryIn(const Writable& disk, std::size_t folderIndex, const std::string& name) {
    // Compares without regard to case. `gone` keeps a file that this change deleted from being
    // found, which leaves its name open for the file replacing it.
    const auto& entries = disk.entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].parent == folderIndex && entries[i].state == EntryState::InUse && !disk.gone.count(i) &&
            sameNameIgnoringCase(displayName(entries[i]), name))
            return i;
    return NoParent;
}

// The folder at `path` ("SUB/INNER"; "" for the main directory): its
// entry's index, NoParent for the main one; false with the reason where
// there is none.
bool folderAt(const Writable& disk, const std::string& path, std::size_t& folder, std::string& error) {
    folder = NoParent;
    std::string walked;
    // Running to path.size() inclusive gives an empty path one round, which finds an empty part
    // and leaves the main directory. Empty parts are skipped, so "SUB//INNER/" means the same as
    // "SUB/INNER".
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, slash - from);
        from = slash + 1;
        if (part.empty()) continue;
        // Grows part by part, so that an error names the path as far as the step that failed.
        walked += (walked.empty() ? "" : "/") + part;
        const std::size_t found = entryIn(disk, folder, part);
        if (found == NoParent) {
            error = walked + ": no such folder on the disk";
            return false;
        }
        if (!disk.entries()[found].folder) {
            error = walked + " is a file, not a folder";
            return false;
        }
        folder = found;
    }
    return true;
}

// The entry in use at `path`; NoParent with the reason where there is none.
std::size_t entryAt(const Writable& disk, const std::string& path, std::string& error) {
    // Splits at the last slash: "SUB/A.TXT" is looked up as A.TXT in the folder SUB, a path
    // without a slash in the main directory. Folders are found as well as files; the caller tells
    // them apart.
    const std::size_t slash = path.rfind('/');
    std::size_t folder = NoParent;
    if (!folderAt(disk, slash == std::string::npos ? "" : path.substr(0, slash), folder, error)) return NoParent;
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t found = entryIn(disk, folder, name);
    if (found == NoParent) error = path + ": no such file on the disk";
    return found;
}

// Marks an entry deleted as SpartaDOS's ERASE does: status $10, every other
// byte as it was; its sectors freed, and the boot pointer cleared where it
// was the file the disk boots.
void markDeleted(Writable& disk, std::size_t index, DiskChange& change) {
    const FileEntry& entry = disk.entries()[index];
    Directory& directory = disk.directoryOf(entry.parent);
    // Replaces the whole status, so the protected and folder bits go too.
    directory.entry(entry.slot)[0] = status::Deleted;
    directory.changed = true;
    // The sectors are freed before anything new is allocated, which is how a replaced file makes
    // room for its successor.
    release(disk, disk.chains.at(index));
    disk.gone.insert(index);
    ++disk.changes;
    // BW-DOS 1.30's hints after an erase.
    disk.volume.dataHint = disk.volume.total / 16;
    disk.volume.directoryHint = 2;
    // The boot pointer is a first map, the same number as the entry's start. Left in place, it
    // would point at sectors that the next file may take.
    if (disk.volume.bootMap != 0 && disk.volume.bootMap == entry.start) {
        disk.volume.bootMap = 0;
        change.notes.push_back(bootFileGoneNote(displayOf(disk, index)));
    }
}

// Writes sector 1, the bitmap and every directory changed.
void commit(Writable& disk) {
    // Allocates nothing: the directories have grown by now, so `free` is final and the bitmap
    // below agrees with the maps written here.
    for (auto& [first, directory] : disk.directories)
        if (directory.changed) writeDirectory(disk, directory);
    Volume& v = disk.volume;
    std::uint32_t count = 0;
    for (std::uint32_t n = 1; n <= v.total; ++n) {
        const BitPlace place = bitOf(v.firstBitmap, v.size, n);
        std::uint8_t& bits = disk.sector(place.sector)[place.byte];
        // Changes this one bit and keeps the others, so bits past the total stay as the disk had
        // them.
        bits = static_cast<std::uint8_t>(disk.free[n] ? bits | place.bit : bits & ~place.bit);
        count += disk.free[n];
    }
    const std::span<std::uint8_t> table = disk.sector(1);
    // The same count as the bits just written, so sector 1 and the bitmap agree afterwards.
    putWord(table, 13, count);
    putWord(table, 18, v.dataHint);
    putWord(table, 20, v.directoryHint);
    // The sequence number is one byte and wraps: 250 and 10 changes make 4.
    table[38] = static_cast<std::uint8_t>(table[38] + disk.changes);
    putWord(table, 40, v.bootMap);
}

// Declared here for readBack and defined near the end. With no file system given it opens its own.
std::vector<std::string> checkWith(const DiskImage& image, const FileSystem* given, bool strict);

// The new image read back: the files written read as they were given, every
// other file in use as it was, and the disk's structures agree.
std::string readBack(const Writable& disk, const std::vector<std::pair<std::string, const NewFile*>>& written) {
    // Starts again from the bytes alone, so that a mistake in the Writable's tables cannot hide
    // itself. Gives the first problem found, or an empty text.
    auto image = openDiskImage(disk.out, disk.out.size());
    if (std::holds_alternative<ImageError>(image)) return "the new image is no image";
    const DiskImage& opened = std::get<DiskImage>(image);
    auto fileSystem = openFileSystem(opened);
    if (std::holds_alternative<FileSystemError>(fileSystem)) return "the new image holds no file system";
    const FileSystem& fs = *std::get<std::unique_ptr<FileSystem>>(fileSystem);
    if (fs.id() != "spartados") return "the new image is no SpartaDOS disk";
    const auto& entries = fs.entries();
    // Two ways to find an entry: files just written by path, since their slots are new, and the
    // others by place, since a rename changes the path but not the slots.
    std::map<std::string, std::size_t> byPlace, byPath;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].state == EntryState::InUse) {
            byPlace[placeOf(entries, i)] = i;
            byPath[displayPath(entries, i)] = i;
        }
    for (const auto& [path, file] : written) {
        const auto found = byPath.find(path);
        if (found == byPath.end()) return path + " does not read back";
        const FileContent content = fs.read(entries[found->second]);
        if (!content.ok() || content.bytes != file->data) return path + " does not read back";
    }
    for (const auto& [index, bytes] : disk.before) {
        // A deleted file has nothing to compare, and its slot may hold another file by now.
        if (disk.gone.count(index)) continue;
        const std::string shown = displayOf(disk, index);
        const auto found = byPlace.find(placeOf(disk.entries(), index));
        if (found == byPlace.end()) return shown + " would not stay as it was";
        const FileContent content = fs.read(entries[found->second]);
        if (!content.ok() || content.bytes != bytes) return shown + " would not stay as it was";
    }
    // Not strict: blemishes that do not endanger the files, such as sectors marked used that
    // belong to nothing, do not stop a change.
    const std::vector<std::string> problems = checkWith(opened, &fs, false);
    return problems.empty() ? std::string() : problems.front();
}

// The frame of every change to an existing disk. `make` edits the Writable, adds to `change` and
// lists in `written` the files to compare; the text it returns, if not empty, refuses the change.
template <class Make> DiskChange planned(const Bytes& imageFile, Make make) {
    auto opened = openWritable(imageFile);
    if (auto* error = std::get_if<std::string>(&opened)) return refusedChange(*error);
    Writable& disk = std::get<Writable>(opened);
    DiskChange change;
    std::vector<std::pair<std::string, const NewFile*>> written;
    if (std::string error = make(disk, change, written); !error.empty()) {
        // A fresh refusal, so that notes and steps gathered before the failure are not reported as
        // done. noRoom is carried over.
        DiskChange none = refusedChange(error);
        none.noRoom = change.noRoom;
        return none;
    }
    commit(disk);
    // Corrections go before the notes of the change itself and keep their own order.
    for (std::size_t k = 0; k < disk.corrections.size(); ++k)
        change.notes.insert(change.notes.begin() + static_cast<std::ptrdiff_t>(k),
                            "corrected the bitmap: " + disk.corrections[k]);
    if (std::string problem = readBack(disk, written); !problem.empty())
        return refusedChange("the change did not read back (" + problem + "): nothing was written");
    // The new image is handed over here, after the read-back has agreed.
    change.image = std::move(disk.out);
    return change;
}

const char* const NameRule = "up to 8 letters, digits and _, and an extension of up to 3";

// The sectors a file of `length` bytes takes: its data and its maps.
std::size_t sectorsFor(const Volume& v, std::size_t length) {
    // At 128 bytes a sector, 10,000 bytes take 79 data sectors and (79 + 61) / 62 = 2 maps, 81 in
    // all. An empty file still takes 1 for its map.
    const std::size_t data = (length + v.size - 1) / v.size;
    return data + std::max<std::size_t>(1, (data + v.perMap() - 1) / v.perMap());
}

// Writes one new file into `directory`: its first map, then its entry (the
// directory grown where it must be), then its data, as SpartaDOS does.
std::string create(Writable& disk, Directory& directory, const NewFile& file, DiskChange& change) {
    // The chain is built up here and written once the slot and every sector are found. On an error
    // the caller drops the whole change, so nothing is given back.
    Chain chain;
    const std::optional<std::uint32_t> first = allocate(disk, false);
    bool noRoom = !first;
    std::string error = noRoom ? "the disk is full" : "";
    if (first) chain.maps.push_back(*first);
    // A directory that has to grow takes its sectors now, between the file's first map and its
    // data.
    const std::optional<std::size_t> slot = noRoom ? std::nullopt : newSlot(disk, directory, error, noRoom);
    const std::size_t data = (file.data.size() + disk.volume.size - 1) / disk.volume.size;
    // The first map is in the chain already, so `grow` asks for another once that one is full. An
    // empty file skips the loop.
    while (slot && chain.data.size() < data && !noRoom)
        noRoom = !grow(disk, chain, false);
    if (noRoom) {
        change.noRoom = true;
        return error.empty() ? "the disk is full" : error;
    }
    if (!slot) return error;
    const std::size_t size = disk.volume.size;
    for (std::size_t k = 0; k < chain.data.size(); ++k) {
        const std::span<std::uint8_t> sector = disk.sector(chain.data[k]);
        // The last sector is filled in part: of 300 bytes, the third sector of 128 gets 44 and
        // stays zero after them.
        const std::size_t from = k * size, take = std::min(size, file.data.size() - from);
        std::copy_n(file.data.begin() + static_cast<std::ptrdiff_t>(from), take, sector.begin());
    }
    writeMaps(disk, chain);
    // Taken after newSlot, which may have moved the directory's bytes.
    const std::span<std::uint8_t> entry = directory.entry(*slot);
    // The slot may be a deleted entry's, whose old bytes must not show through.
    std::fill(entry.begin(), entry.end(), 0);
    entry[0] = static_cast<std::uint8_t>(status::InUse | (file.locked ? status::Protected : 0));
    putWord(entry, 1, chain.maps.front());
    putTriple(entry, 3, static_cast<std::uint32_t>(file.data.size()));
    putName(entry, file.name);
    putStamp(entry, file.stamp);
    directory.changed = true;
    ++disk.changes;
    change.done.push_back("put " + (file.folder.empty() ? "" : file.folder + "/") + file.name.text() + ": " +
                          sectorsText(chain.maps.size() + chain.data.size()) + " from sector map " +
                          std::to_string(chain.maps.front()) + ", slot " + std::to_string(*slot));
    return {};
}

// The files that `paths` name, each once, in their order.
std::string filesNamed(const Writable& disk, const std::vector<std::string>& paths, const char* folderProblem,
                       std::vector<std::size_t>& indexes) {
    for (const std::string& path : paths) {
        std::string error;
        const std::size_t index = entryAt(disk, path, error);
        if (index == NoParent) return error;
        // A null folderProblem lets folders through, as lockFiles wants.
        if (folderProblem && disk.entries()[index].folder) return displayOf(disk, index) + folderProblem;
        // Two paths may name the same entry, by case for one. Handled twice, a file would be freed
        // and counted twice.
        if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) indexes.push_back(index);
    }
    return {};
}

} // namespace

std::variant<Bytes, std::string> newImage(const NewDisk& made) {
    const std::uint32_t size = made.sectorSize, sectors = made.sectors;
    if (size != 128 && size != 256) return std::string("sectors are of 128 or 256 bytes");
    // Sector numbers and counts are stored in 16 bits, hence the upper limit.
    if (sectors < 16 || sectors > 65535) return std::string("a SpartaDOS disk has 16 to 65535 sectors");
    // One bit for each sector and one for sector 0, rounded up to whole sectors: 720 sectors of
    // 128 bytes need 1, 1,040 need 2.
    const std::uint32_t bitmapSectors = (sectors + 1 + 8 * size - 1) / (8 * size);
    // On a disk of 720 sectors of 128 bytes the bitmap is sector 4, the main directory's map 5 and
    // its data 6.
    const std::uint32_t rootMap = 4 + bitmapSectors, rootData = rootMap + 1;
    if (rootData >= sectors) return std::string("the disk is too small for its bitmap and main directory");
    // An XFD image has no header to give its shape, so just the shapes that its length tells apart
    // are allowed.
    if (made.xfd && !((size == 128 && (sectors == 720 || sectors == 1040)) || (size == 256 && sectors == 720)))
        return std::string("an XFD image holds 720 or 1040 sectors of 128 bytes, or 720 of 256: make an ATR image");
    Bytes bytes = blankImage(sectors, size, made.xfd);
    auto opened = openDiskImage(bytes, bytes.size());
    if (auto* error = std::get_if<ImageError>(&opened))
        return "an image of " + std::to_string(sectors) + " sectors of " + std::to_string(size) +
               " bytes does not read back as one (" + error->message + ")";
    // Used for the places and sizes of sectors; the bytes written below are those of `bytes`.
    const DiskImage& image = std::get<DiskImage>(opened);
    const auto sector = [&](std::uint32_t n) {
        return std::span<std::uint8_t>(bytes.data() + image.offsetOf(n), image.sizeOf(n));
    };

    // Sector 1: a boot record that loads the three boot sectors at $3000
    // and jumps to $3080, where this disk, holding no DOS, sets carry: the
    // machine's boot error, as a DOS disk without its DOS gives.
    const std::span<std::uint8_t> table = sector(1);
    // The $80 at byte 7, the low half of the jump's address, is also what isSpartaDos looks for.
    constexpr std::uint8_t BootRecord[] = {0x00, 0x03, 0x00, 0x30, 0x00, 0x00, 0x4C, 0x80, 0x30};
    std::copy(std::begin(BootRecord), std::end(BootRecord), table.begin());
    // Sector 1 fills $3000 to $307F, so the jump to $3080 lands on the first byte of sector 2.
    sector(2)[0] = 0x38; // SEC
    sector(2)[1] = 0x60; // RTS
    // Less the boot sectors, the bitmap, the two of the main directory and the last: 720 - 3 - 1 -
    // 2 - 1 = 713, as many bits as the loop at the end sets.
    const std::uint32_t freeCount = sectors - 3 - bitmapSectors - 2 - 1;
    putWord(table, 9, rootMap);
    putWord(table, 11, sectors);
    putWord(table, 13, freeCount);
    table[15] = static_cast<std::uint8_t>(bitmapSectors);
    putWord(table, 16, 4);
    // Files start from sector 32, or from the main directory's sector where the disk is too small
    // for that.
    putWord(table, 18, 32 < sectors - 1 ? 32 : rootData);
    putWord(table, 20, 4);
    std::fill(table.begin() + 22, table.begin() + 30, ' ');
    // A volume name over 8 characters is cut, a shorter one is padded by the spaces written
    // before.
    std::copy_n(made.volume.begin(), std::min<std::size_t>(made.volume.size(), 8), table.begin() + 22);
    const bool standard = sectors == 720 || (sectors == 1040 && size == 128);
    table[30] = standard ? 0x28 : sectors == 1440 && size == 256 ? 0xA8 : 0x01;
    // The code must fit the image's sectors, or openSpartaDos refuses the disk.
    table[31] = size == 128 ? 0x80 : 0x00;
    table[32] = 0x20;
    constexpr std::uint8_t Reserved[] = {0x06, 0x01, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(Reserved), std::end(Reserved), table.begin() + 33);
    table[39] = made.random;

    // The main directory: one map, one sector holding its header.
    putWord(sector(rootMap), 4, rootData);
    const std::span<std::uint8_t> header = sector(rootData);
    // A length of 23, the header alone: a directory without entries. The parent's map stays 0,
    // which the strict check demands of the main directory.
    putTriple(header, 3, EntrySize);
    std::fill(header.begin() + 6, header.begin() + 17, ' ');
    std::copy_n("MAIN", 4, header.begin() + 6);
    putStamp(header, made.made);

    // The bitmap: free all but the system's sectors, the main directory's
    // and the last, which BW-DOS marks used and never takes.
    for (std::uint32_t n = rootData + 1; n < sectors; ++n) {
        const BitPlace place = bitOf(4, size, n);
        sector(place.sector)[place.byte] |= place.bit;
    }
    return bytes;
}

// Works in two rounds. The first checks each name and folder and deletes what is replaced, so that
// the space freed counts; the second creates the files. An error in either leaves the caller's
// image as it was.
DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace) {
    return planned(imageFile, [&](Writable& disk, DiskChange& change,
                                  std::vector<std::pair<std::string, const NewFile*>>& written) -> std::string {
        std::vector<std::size_t> folders;
        std::size_t needed = 0;
        for (const NewFile& file : files) {
            const std::string name = file.name.text();
            if (!spartaNameOf(name)) return "'" + name + "' cannot be a SpartaDOS name (" + NameRule + ")";
            std::size_t folder = NoParent;
            std::string error;
            if (!folderAt(disk, file.folder, folder, error)) return error;
            // Kept beside `files`, at the same index, for the second round.
            folders.push_back(folder);
            if (const std::size_t there = entryIn(disk, folder, name); there != NoParent) {
                const FileEntry& entry = disk.entries()[there];
                const std::string shown = displayOf(disk, there);
                if (entry.folder) return shown + " is a folder";
                // Tested before `replace`, so that asking for replacement does not get past the
                // lock.
                if (entry.flags & status::Protected) return shown + " is locked, and a locked file is never replaced";
                if (!replace) return shown + " is on the disk already (--force replaces it)";
                markDeleted(disk, there, change);
            }
            needed += sectorsFor(disk.volume, file.data.size());
        }
        // Covers the files' data and maps, not a directory that has to grow; for that, create can
        // still report a full disk.
        if (const std::uint32_t available = disk.available(); needed > available) {
            change.noRoom = true;
            return "the files need " + sectorsText(needed) + ", " + std::to_string(available) + " are free";
        }
        for (std::size_t f = 0; f < files.size(); ++f) {
            Directory& directory = disk.directoryOf(folders[f]);
            if (std::string error = create(disk, directory, files[f], change); !error.empty()) return error;
            const std::string folder = folders[f] == NoParent ? "" : displayOf(disk, folders[f]) + "/";
            // The path under which readBack looks the file up. The pointer stays good because
            // `files` outlives the change.
            written.emplace_back(folder + files[f].name.text(), &files[f]);
        }
        return {};
    });
}

DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool force) {
    return planned(imageFile, [&](Writable& disk, DiskChange& change,
                                  std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
        std::vector<std::size_t> named;
        // Every path is resolved before the first deletion, so a wrong one is reported before
        // anything is touched.
        if (std::string error = filesNamed(disk, paths, " is a folder (m65 rmdir removes an empty one)", named);
            !error.empty())
            return error;
        for (const std::size_t index : named) {
            const FileEntry& entry = disk.entries()[index];
            const std::string shown = displayOf(disk, index);
            // One locked file without force refuses the whole call, those before it in the list
            // included.
            if ((entry.flags & status::Protected) && !force) return shown + " is locked (--force deletes it)";
            const std::size_t freed = sectorsOf(disk.chains.at(index)).size();
            markDeleted(disk, index, change);
            change.done.push_back("rm " + shown + ": " + sectorsText(freed) + " freed, slot " + std::to_string(entry.slot));
        }
        return {};
    });
}

DiskChange renameFile(const Bytes& imageFile, const std::string& path, const std::string& name) {
    return planned(imageFile, [&](Writable& disk, DiskChange& change,
                                  std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
        std::string error;
        const std::size_t index = entryAt(disk, path, error);
        if (index == NoParent) return error;
        const FileEntry& entry = disk.entries()[index];
        const std::string shown = displayOf(disk, index);
        const std::optional<DosName> renamed = spartaNameOf(name);
        // Folders bear no extension, so a dot in the new name is refused for them.
        if (!renamed || (entry.folder && name.find('.') != std::string::npos))
            return "'" + name + "' cannot be a SpartaDOS name (" +
                   (entry.folder ? std::string("up to 8 letters, digits and _") : NameRule) + ")";
        // SpartaDOS renames a protected file too: protection keeps its bytes.
        if (const std::size_t there = entryIn(disk, entry.parent, renamed->text()); there != NoParent && there != index)
            return displayOf(disk, there) + " is on the disk already";
        Directory& directory = disk.directoryOf(entry.parent);
        putName(directory.entry(entry.slot), *renamed);
        directory.changed = true;
        // A folder's header bears its name too.
        if (entry.folder) {
            // The folder's own directory is found by its first map, which the rename leaves as it
            // was.
            Directory& own = disk.directories.at(static_cast<std::uint32_t>(entry.start));
            std::copy(renamed->name.begin(), renamed->name.end(), own.bytes.begin() + 6);
            own.changed = true;
        }
        change.done.push_back("mv " + shown + " " + renamed->text() + ": slot " + std::to_string(entry.slot));
        return {};
    });
}

DiskChange lockFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool lock) {
    return planned(imageFile, [&](Writable& disk, DiskChange& change,
                                  std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
        const char* verb = lock ? "lock " : "unlock ";
        std::vector<std::size_t> named;
        if (std::string error = filesNamed(disk, paths, nullptr, named); !error.empty()) return error;
        for (const std::size_t index : named) {
            const FileEntry& entry = disk.entries()[index];
            const std::string shown = displayOf(disk, index);
            Directory& directory = disk.directoryOf(entry.parent);
            // A reference into the directory's bytes: the assignment below changes the entry in
            // place.
            std::uint8_t& flags = directory.entry(entry.slot)[0];
            // An entry already in the wanted state is reported and passed over; it is no error,
            // and its directory is not marked changed.
            if (((flags & status::Protected) != 0) == lock) {
                change.done.push_back(verb + shown + ": " + (lock ? "locked" : "unlocked") + " already");
                continue;
            }
            flags = static_cast<std::uint8_t>(lock ? flags | status::Protected : flags & ~status::Protected);
            directory.changed = true;
            change.done.push_back(verb + shown + ": status " + hexByte(flags) + ", slot " + std::to_string(entry.slot));
        }
        return {};
    });
}

DiskChange makeFolder(const Bytes& imageFile, const std::string& path, const Stamp& stamp) {
    return planned(imageFile, [&](Writable& disk, DiskChange& change,
                                  std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
        const std::size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::optional<DosName> folderName = spartaNameOf(name);
        // The dot is tested apart, as a name with an extension is a good file name.
        if (!folderName || name.find('.') != std::string::npos)
            return "'" + name + "' cannot be a folder's name (up to 8 letters, digits and _)";
        std::size_t parentIndex = NoParent;
        std::string error;
        if (!folderAt(disk, parent, parentIndex, error)) return error;
        if (const std::size_t there = entryIn(disk, parentIndex, name); there != NoParent)
            return displayOf(disk, there) + " is on the disk already";
        // One sector for the map and one for the directory. If the parent has to grow as well, the
        // later steps can still find the disk full.
        if (disk.available() < 2) {
            change.noRoom = true;
            return "the disk is full: a folder takes 2 sectors, " + std::to_string(disk.available()) + " are free";
        }
        Directory& above = disk.directoryOf(parentIndex);
        const std::uint32_t aboveMap = above.firstMap;
        Directory folder;
        folder.shown = "the folder " + path;
        // The parent may grow between this and the data sector, so the folder's two sectors need
        // not be neighbours.
        const std::optional<std::uint32_t> map = allocate(disk, true);
        bool noRoom = false;
        const std::optional<std::size_t> slot = newSlot(disk, above, error, noRoom);
        if (!slot) {
            change.noRoom = noRoom;
            return error;
        }
        const std::optional<std::uint32_t> data = allocate(disk, true);
        if (!map || !data) {
            change.noRoom = true;
            return "the disk is full";
        }
        folder.firstMap = *map;
        folder.chain.maps.push_back(*map);
        folder.chain.data.push_back(*data);
        folder.bytes.assign(EntrySize, 0);
        folder.bytes[0] = 0x28;
        // The header names the parent by its first map; the strict check compares the two.
        putWord(folder.bytes, 1, aboveMap);
        std::fill(folder.bytes.begin() + 6, folder.bytes.begin() + 17, ' ');
        std::copy(folderName->name.begin(), folderName->name.end(), folder.bytes.begin() + 6);
        putStamp(folder.bytes, stamp);
        folder.changed = true;
        // Taken after newSlot, as in create.
        const std::span<std::uint8_t> entry = above.entry(*slot);
        std::fill(entry.begin(), entry.end(), 0);
        // The length in this entry stays 0: the reader takes a folder's length from its own
        // header.
        entry[0] = status::InUse | status::Folder;
        putWord(entry, 1, *map);
        putName(entry, *folderName);
        putStamp(entry, stamp);
        above.changed = true;
        // Adding to the map leaves `above` valid. With `changed` set, commit writes the header and
        // the folder's sector map, neither of which is in `out` yet.
        disk.directories[*map] = std::move(folder);
        ++disk.changes;
        change.done.push_back("mkdir " + path + ": sector map " + std::to_string(*map) + ", its directory in sector " +
                              std::to_string(*data) + ", slot " + std::to_string(*slot));
        return {};
    });
}

DiskChange removeFolder(const Bytes& imageFile, const std::string& path) {
    return planned(imageFile, [&](Writable& disk, DiskChange& change,
                                  std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
        std::string error;
        const std::size_t index = entryAt(disk, path, error);
        if (index == NoParent) return error;
        const auto& entries = disk.entries();
        const std::string shown = displayOf(disk, index);
        if (!entries[index].folder) return path + " is a file, not a folder (m65 rm deletes it)";
        if (entries[index].flags & status::Protected) return shown + " is locked (m65 unlock unlocks it)";
        // Deleted entries do not count. Looking one level down is enough, since a folder inside
        // would itself be in use.
        for (const FileEntry& entry : entries)
            if (entry.parent == index && entry.state == EntryState::InUse) return shown + " is not empty";
        const std::size_t freed = sectorsOf(disk.chains.at(index)).size();
        // Dropped so that commit has no directory left to write into sectors that are now free.
        // The parent's directory, which markDeleted edits, stays.
        disk.directories.erase(static_cast<std::uint32_t>(entries[index].start));
        markDeleted(disk, index, change);
        change.done.push_back("rmdir " + shown + ": " + sectorsText(freed) + " freed, slot " +
                              std::to_string(entries[index].slot));
        return {};
    });
}

namespace {

// The checker, over the file system read from `image` already where
// `given` is that (a change's read-back has it), else over its own.
std::vector<std::string> checkWith(const DiskImage& image, const FileSystem* given, bool strict) {
    // Faults that later steps depend on are returned at once and alone; the others are gathered,
    // so that one call can report several.
    std::vector<std::string> problems;
    const Sector first = image.sector(1);
    if (first.status != Sector::Present || first.bytes[7] != 0x80) return {"sector 1 is no SpartaDOS volume table"};
    const Volume v = volumeOf(image);
    if (first.bytes[31] != (v.size == 128 ? 0x80 : 0x00)) problems.push_back("sector 1 gives another sector size");
    if (std::string problem = volumeProblem(image, v); !problem.empty()) return {problem};
    if (v.dataHint == 0 || v.dataHint > v.total || v.directoryHint == 0 || v.directoryHint > v.total)
        problems.push_back("a hint of sector 1 lies off the disk");
    // Keeps a file system opened here alive to the end, as `given` then points to it.
    std::unique_ptr<FileSystem> opened;
    if (given == nullptr) {
        auto fileSystem = openFileSystem(image);
        if (std::holds_alternative<FileSystemError>(fileSystem)) return {std::get<FileSystemError>(fileSystem).message};
        opened = std::move(std::get<std::unique_ptr<FileSystem>>(fileSystem));
        given = opened.get();
    }
    const FileSystem& fs = *given;
    Tree tree;
    // Strict also asks for true links back between maps.
    if (std::string problem = treeOf(image, fs, v, tree, strict); !problem.empty()) return {problem};
    std::uint32_t count = 0;
    for (std::uint32_t n = 1; n <= v.total; ++n) {
        const bool free = bitmapBit(image, v, n);
        count += free;
        // Reported in either mode: a file put later could overwrite such a sector.
        if (free && !tree.owners[n].empty())
            problems.push_back("sector " + std::to_string(n) + " of " + tree.owners[n] + " is marked free");
        // Space lost but no file at risk, so this is left to the strict check. The last sector is
        // excepted, as new disks mark it used.
        if (strict && !free && tree.owners[n].empty() && n != v.total)
            problems.push_back("sector " + std::to_string(n) + " is marked used and belongs to nothing");
    }
    if (count != v.freeCount)
        problems.push_back("sector 1 counts " + std::to_string(v.freeCount) + " free sectors, the bitmap " +
                           std::to_string(count));
    if (!strict) return problems;

    const auto& entries = fs.entries();
    const auto headerOf = [&](std::uint32_t map) -> const Bytes& { return tree.directories.at(map).bytes; };
    for (const auto& [map, directory] : tree.directories) {
        const std::size_t length = directory.bytes.size();
        const std::size_t sectors = directory.chain.data.size();
        if (length < EntrySize || length % EntrySize != 0)
            problems.push_back(directory.shown + " is " + std::to_string(length) + " bytes long, no multiple of 23");
        const std::size_t need = (length + v.size - 1) / v.size;
        // One sector more than the length needs is accepted: 115 bytes may have one or two sectors
        // of 128, not three.
        if (sectors != need && sectors != need + 1)
            problems.push_back(directory.shown + "'s maps list " + sectorsText(sectors) + " for " +
                               std::to_string(length) + " bytes");
    }
    if (word(headerOf(v.rootMap), 1) != 0) problems.push_back("the main directory's header names a parent");
    // Keyed by folder and name, so the same name in two folders is no fault.
    std::set<std::pair<std::size_t, std::string>> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.state != EntryState::InUse) continue;
        const std::string shown = displayPath(entries, i);
        const std::string name = displayName(entry);
        if (!names.insert({entry.parent, name}).second) problems.push_back(shown + " comes twice in its directory");
        if (!spartaNameOf(name)) problems.push_back(shown + " is no SpartaDOS name");
        if ((entry.flags & status::InUse) && (entry.flags & status::Deleted))
            problems.push_back(shown + " is both in use and deleted");
        // treeOf has stored a chain for each entry in use, so this finds one.
        const Chain& chain = tree.chains.at(i);
        if (entry.folder) {
            const Bytes& header = headerOf(static_cast<std::uint32_t>(entry.start));
            const std::uint32_t parentMap =
                entry.parent == NoParent ? v.rootMap : static_cast<std::uint32_t>(entries[entry.parent].start);
            if (word(header, 1) != parentMap) problems.push_back(shown + "'s header names another parent");
            // Compares the 8 bytes of the name, which renameFile keeps alike in both places.
            if (!std::equal(entry.name.begin(), entry.name.end(), header.begin() + 6))
                problems.push_back(shown + "'s header bears another name");
            continue;
        }
        const std::size_t data = (entry.length + v.size - 1) / v.size;
        // A gap within the chain is a fault even where the number of sectors is right.
        const bool exact = chain.data.size() == data &&
                           std::none_of(chain.data.begin(), chain.data.end(), [](std::uint32_t n) { return n == 0; });
        // The same reckoning as sectorsFor: 8,000 bytes at 128 take 63 data sectors and so 2 maps.
        const std::size_t maps = std::max<std::size_t>(1, (data + v.perMap() - 1) / v.perMap());
        if (!exact || chain.maps.size() != maps)
            problems.push_back(shown + "'s maps list " + sectorsText(chain.data.size()) + " in " +
                               sectorsText(chain.maps.size()) + " for " + std::to_string(entry.length) + " bytes");
    }
    return problems;
}

} // namespace

// Without `strict` it lists what would also make readBack refuse a change; an empty list means
// that no fault was found.
std::vector<std::string> check(const DiskImage& image, bool strict) { return checkWith(image, nullptr, strict); }

} // namespace m65::disk::sparta
