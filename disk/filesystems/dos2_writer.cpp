#include "dos2_writer.hpp"

#include "dos2_format.hpp"
#include "file_system.hpp"
#include "host_names.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <variant>

namespace m65::disk {

namespace {

using dos2::DirectorySlots;
using dos2::FirstDirectorySector;
using dos2::VtocSector;
namespace flag = dos2::flag;

constexpr std::uint32_t LastDirectorySector = 368;
constexpr std::uint32_t SecondVtoc = 1024; // DOS 2.5
constexpr std::size_t BitmapStart = 10;

enum class Dos { Dos2, Dos25, MyDos };

// Where a DOS keeps its structures on a disk, and which sectors its files
// may take.
struct Layout {
    Dos dos = Dos::Dos2;
    std::uint32_t sectors = 720;
    std::uint32_t sectorSize = 128;
    std::uint8_t code = 2;         // the VTOC's first byte
    std::uint32_t total = 707;     // the usable sectors that the VTOC counts
    std::uint32_t vtocSectors = 1; // MyDOS's VTOC runs from 360 down
    bool wide = false;             // MyDOS past sector 1023, which 10-bit links cannot reach: 16-bit links, no file numbers
    bool sector720 = false;        // DOS 2.5 with a total of 1011 gives files sector 720

    std::string_view name() const { return dos == Dos::Dos2 ? "DOS 2" : dos == Dos::Dos25 ? "DOS 2.5" : "MyDOS"; }
    std::uint32_t firstVtoc() const { return VtocSector + 1 - vtocSectors; }
    // The last sector whose bit the layout writes.
    std::uint32_t bitmapEnd() const { return dos == Dos::Dos2 ? 719 : dos == Dos::Dos25 ? 1023 : sectors; }

    bool usable(std::uint32_t n) const {
        if (n < 4 || n > sectors) return false;
        if (n >= firstVtoc() && n <= LastDirectorySector) return false;
        switch (dos) {
        case Dos::Dos2: return n <= 719;
        case Dos::Dos25: return n <= 1023 && (n != 720 || sector720);
        case Dos::MyDos: return true;
        }
        return false;
    }
    // What sector n is to the DOS, when it is none of a file's.
    std::string roleOf(std::uint32_t n) const {
        if (n >= 1 && n <= 3) return "a boot sector";
        if (n >= firstVtoc() && n <= VtocSector) return "the VTOC";
        if (n >= FirstDirectorySector && n <= LastDirectorySector) return "a directory sector";
        if (dos == Dos::Dos25 && n == SecondVtoc) return "the second VTOC";
        return {};
    }
    // Where sector n's bit lies in a VTOC: the sector, the byte and the bit.
    struct Place {
        std::uint32_t sector;
        std::size_t byte;
        unsigned bit;
    };
    Place placeOf(std::uint32_t n) const {
        const unsigned bit = 7 - n % 8;
        if (dos == Dos::Dos25 && n >= 720) return {SecondVtoc, (n - 48) / 8, bit};
        // From byte 10 of sector 360 on, and on through 359, 358, ...
        const std::uint32_t b = n + 80;
        return {VtocSector - b / (8 * sectorSize), b / 8 % sectorSize, bit};
    }
    // The copy of VTOC 1's bits for sectors 48 to 719 that DOS 2.5 keeps in
    // its second VTOC.
    std::optional<Place> mirrorOf(std::uint32_t n) const {
        if (dos != Dos::Dos25 || n < 48 || n >= 720) return std::nullopt;
        return Place{SecondVtoc, (n - 48) / 8, 7 - n % 8};
    }
};

// MyDOS's own VTOC for a disk of `sectors` sectors of `size` bytes: its code
// and the number of its sectors.
std::pair<std::uint8_t, std::uint32_t> myDosVtoc(std::uint32_t sectors, std::uint32_t size) {
    if ((size == 128 && sectors <= 943) || (size == 256 && sectors <= 1023)) return {2, 1};
    const auto code = static_cast<std::uint8_t>(2 + (sectors / 8 + 266) / 256);
    return {code, size == 128 ? 2u * (code - 2u) : code - 2u};
}
std::uint32_t myDosTotal(std::uint32_t sectors, std::uint32_t vtocSectors) { return sectors - 3 - vtocSectors - 8; }

Layout myDosLayout(std::uint32_t sectors, std::uint32_t size) {
    Layout layout;
    layout.dos = Dos::MyDos;
    layout.sectors = sectors;
    layout.sectorSize = size;
    std::tie(layout.code, layout.vtocSectors) = myDosVtoc(sectors, size);
    layout.total = myDosTotal(sectors, layout.vtocSectors);
    layout.wide = sectors > 1023;
    return layout;
}

Layout dos2Layout(std::uint32_t sectors, std::uint32_t size) {
    Layout layout;
    layout.sectors = sectors;
    layout.sectorSize = size;
    if (sectors == 1040) {
        layout.dos = Dos::Dos25;
        layout.total = 1010;
    }
    return layout;
}

std::string sectorsText(std::size_t count) { return std::to_string(count) + (count == 1 ? " sector" : " sectors"); }

// A deleted file that can still be recovered, and what would end that.
struct Recoverable {
    std::string directory; // the place of its directory
    unsigned slot;
    std::string name;
    std::vector<std::uint32_t> chain;
    Bytes bytes;
    std::string place;
    bool checked = true; // read whole before the change, so the read-back holds it to that
    bool lost = false;   // its slot or one of its sectors taken by this change
};

// A file in use before the change, and the chain that the reader found
// (the writer follows no link itself: a chain is what the reader reads).
struct Kept {
    std::string name;
    Bytes bytes;
    std::vector<std::uint32_t> chain;
};

// A disk opened for a change: the image read from a copy of its bytes, and
// the bytes that will be written.
struct Writable {
    std::unique_ptr<DiskImage> image;
    std::unique_ptr<FileSystem> fileSystem;
    Layout layout;
    Bytes out;
    std::set<std::uint32_t> held;                     // sectors of the files and folders in use
    std::vector<Recoverable> deleted;                 // the deleted files that read whole
    std::vector<bool> free;                           // by sector: free by the VTOC, and held by no chain
    std::vector<bool> remnant;                        // by sector: on the chain of a deleted file lost already
    std::map<std::string, Kept> before;               // each file in use, by its place
    std::set<std::string> changed;                    // places whose entries the change rewrites
    std::map<std::string, std::uint32_t> directories; // each directory's first sector, by its place
    std::string correction;                           // what the VTOC said that the chains do not bear out

    std::span<std::uint8_t> sector(std::uint32_t n) { return {out.data() + image->offsetOf(n), image->sizeOf(n)}; }
    // A slot of the directory at `place`; on double density only the first
    // 128 bytes of each directory sector are used.
    std::span<std::uint8_t> slot(const std::string& place, unsigned s) {
        return sector(directories.at(place) + s / 8).subspan(s % 8 * 16, 16);
    }
    bool recoverableHolds(std::uint32_t n) const {
        return std::any_of(deleted.begin(), deleted.end(), [n](const Recoverable& file) {
            return !file.lost && std::find(file.chain.begin(), file.chain.end(), n) != file.chain.end();
        });
    }
};

bool bitOf(const DiskImage& image, const Layout::Place& place) {
    const Sector sector = image.sector(place.sector);
    if (sector.status != Sector::Present || place.byte >= sector.bytes.size()) return false;
    return (sector.bytes[place.byte] >> place.bit & 1) != 0;
}

// The layout of the disk as its DOS wrote it, or why it is not written to.
std::variant<Layout, std::string> layoutOf(const DiskImage& image, const FileSystem& fs, bool mydosSigns) {
    const Geometry& geometry = image.geometry();
    const std::uint32_t n = geometry.sectorCount, size = geometry.sectorSize;
    const std::span<const std::uint8_t> vtoc = image.sector(VtocSector).bytes;
    const std::uint8_t code = vtoc[0];
    const std::uint32_t total = word(vtoc, 1);
    if (code == 1 && total == 709) return std::string("writing to a DOS 1 disk is not supported");
    const bool mydos = fs.id() == "mydos" || code >= 3 || mydosSigns;
    if (!mydos) {
        if (n == 720 || (n == 1040 && size == 128)) {
            Layout layout = dos2Layout(n, size);
            if (layout.dos == Dos::Dos25 && total == 1011) {
                layout.total = 1011;
                layout.sector720 = true;
            }
            return layout;
        }
        return "writing to a DOS 2 disk of " + std::to_string(n) + " sectors is not supported";
    }
    if (n < 720) return "writing to a MyDOS disk of " + std::to_string(n) + " sectors is not supported";
    // The VTOC lies where the disk's own code says: code 2 one sector, a
    // code above it (code - 2) sectors of 256 bytes' worth, from 360 down.
    // MyDOS writes other codes than its own for a size (a VTOC made larger
    // than the disk needs): any code whose VTOC holds a bit for every
    // sector of the disk is the disk's.
    Layout layout = myDosLayout(n, size);
    if (code >= 3) {
        layout.code = code;
        layout.vtocSectors = size == 128 ? 2u * (code - 2u) : code - 2u;
    } else {
        layout.code = 2;
        layout.vtocSectors = 1;
    }
    if (code > myDosVtoc(65535, size).first)
        return "the VTOC's code " + std::to_string(code) + " is no MyDOS VTOC's: it is not written to";
    if (std::uint64_t{layout.vtocSectors} * size * 8 < std::uint64_t{n} + 81)
        return "the VTOC's code " + std::to_string(code) + " gives it " + sectorsText(layout.vtocSectors) +
               ", too few for a bit of each of the disk's " +
               std::to_string(n) + " sectors: it is not written to";
    // An image that holds more sectors than its header counts, whose VTOC is
    // MyDOS's for the larger disk: which of the two sizes is the disk's is
    // not for m65 to guess.
    if (const std::uint32_t beyond = image.sectorsBeyond(); beyond > 0) {
        const std::uint32_t larger = n + beyond;
        if (code >= 3 && myDosVtoc(larger, size).first == code &&
            myDosVtoc(n, size).first != code)
            return "the image's header counts " + std::to_string(n) + " sectors, yet the file holds " +
                   std::to_string(larger) + " and the VTOC is MyDOS's for " + std::to_string(larger) +
                   ": which is the disk is not known, and it is not written to";
    }
    const std::uint32_t own = myDosTotal(n, layout.vtocSectors);
    const bool dos2Total = n == 720 && (total == 707 || total == 708);
    // A VTOC larger than MyDOS makes for the disk's size is the disk's only
    // where its count of usable sectors is the one that such a VTOC leaves.
    if (layout.code != myDosVtoc(n, size).first && total != own && !dos2Total)
        return "the VTOC's code " + std::to_string(code) + " gives it " + sectorsText(layout.vtocSectors) +
               ", which leave " + std::to_string(own) +
               " usable sectors, yet it counts " + std::to_string(total) + ": it is not written to";
    layout.total = total == own || dos2Total ? total : own;
    return layout;
}

// The sectors every file and folder in use holds, each in one role only:
// a disk whose files run through the DOS's own sectors, or through each
// other, is not written to, since a change would overwrite one with the other.
std::string claimSectors(Writable& disk) {
    const auto& entries = disk.fileSystem->entries();
    std::map<std::uint32_t, std::size_t> owner;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.state != EntryState::InUse || entry.title) continue;
        std::vector<std::uint32_t> sectors;
        if (entry.folder) {
            for (std::uint32_t n = 0; n < dos2::DirectorySectors; ++n)
                sectors.push_back(static_cast<std::uint32_t>(entry.start) + n);
        } else {
            sectors = disk.before.at(placeOf(entries, i)).chain;
        }
        const auto what = [&](std::size_t at) {
            return entries[at].folder ? "the folder " + displayPath(entries, at) + "'s directory"
                                      : displayPath(entries, at) + "'s chain";
        };
        for (std::uint32_t n : sectors) {
            const std::string role = disk.layout.roleOf(n);
            if (!role.empty())
                return what(i) + " runs through sector " + std::to_string(n) + ", " + role +
                       ": the disk is not written to";
            if (n > disk.image->sectorCount())
                return what(i) + " runs past the disk's last sector: the disk is not written to";
            const auto [at, fresh] = owner.emplace(n, i);
            if (!fresh)
                return what(i) + " runs through sector " + std::to_string(n) + ", which " + what(at->second) +
                       " holds too: the disk is not written to";
            disk.held.insert(n);
        }
    }
    return {};
}

// Reads the VTOC against the chains: the free sectors, and what it said
// that they do not bear out.
void readFree(Writable& disk) {
    const Layout& layout = disk.layout;
    const DiskImage& image = *disk.image;
    const std::span<const std::uint8_t> vtoc = image.sector(VtocSector).bytes;
    disk.free.assign(std::size_t{layout.sectors} + 1, false);
    std::uint32_t free = 0, heldButFree = 0, disagreeing = 0, freeLow = 0, freeHigh = 0;
    for (std::uint32_t n = 0; n <= layout.bitmapEnd() && n <= layout.sectors; ++n) {
        const bool vtocFree = bitOf(image, layout.placeOf(n));
        if (const auto mirror = layout.mirrorOf(n); mirror && bitOf(image, *mirror) != vtocFree) ++disagreeing;
        const bool held = disk.held.count(n) != 0;
        disk.free[n] = layout.usable(n) && vtocFree && !held;
        free += disk.free[n];
        (n < 720 ? freeLow : freeHigh) += disk.free[n];
        heldButFree += vtocFree && held;
    }
    std::vector<std::string> said;
    if (heldButFree > 0) {
        said.push_back("it marked free " + counted(heldButFree, "sector", "sectors") + " that files hold");
    } else if (layout.dos == Dos::Dos25) {
        if (vtoc[0] != layout.code || word(vtoc, 1) != layout.total || word(vtoc, 3) != freeLow)
            said.push_back("it counted " + std::to_string(word(vtoc, 3)) + " free sectors of " +
                           std::to_string(word(vtoc, 1)) + " below 720, and " + std::to_string(freeLow) + " of " +
                           std::to_string(layout.total) + " are");
        const Sector second = image.sector(SecondVtoc);
        if (second.status == Sector::Present && word(second.bytes, 122) != freeHigh)
            said.push_back("the second VTOC counted " + std::to_string(word(second.bytes, 122)) +
                           " free sectors from 720 on, and " + std::to_string(freeHigh) + " are");
    } else if (vtoc[0] != layout.code || word(vtoc, 1) != layout.total || word(vtoc, 3) != free) {
        said.push_back("it counted " + std::to_string(word(vtoc, 3)) + " free sectors of " +
                       std::to_string(word(vtoc, 1)) + ", and " + std::to_string(free) + " of " +
                       std::to_string(layout.total) + " are");
    }
    if (disagreeing > 0)
        said.push_back("the second VTOC disagreed with the first about " + std::to_string(disagreeing) +
                       " sectors below 720 (a DOS that knows no second VTOC wrote the disk)");
    for (const std::string& line : said)
        disk.correction += (disk.correction.empty() ? "" : "; ") + line;
}

std::variant<Writable, std::string> openWritable(const Bytes& imageFile) {
    Writable disk;
    auto image = imageToWrite(imageFile);
    if (auto* error = std::get_if<std::string>(&image)) return *error;
    disk.image = std::make_unique<DiskImage>(std::get<DiskImage>(std::move(image)));
    const DiskImage& opened = *disk.image;
    auto fileSystem = openFileSystem(opened);
    if (auto* error = std::get_if<FileSystemError>(&fileSystem)) return error->message;
    disk.fileSystem = std::move(std::get<std::unique_ptr<FileSystem>>(fileSystem));
    const std::string_view id = disk.fileSystem->id();
    if (id != "dos2" && id != "dos25" && id != "mydos") {
        const std::string title(disk.fileSystem->title());
        return "writing to a " + title + (title.ends_with(" disk") ? "" : " disk") + " is not supported";
    }
    if (opened.sectorsHeld() != opened.sectorCount()) return "the image is cut short: it is not written to";
    if (opened.sector(VtocSector).status != Sector::Present)
        return opened.absence(VtocSector) + ": the VTOC cannot be written, and the disk is not written to";

    // Every file in use must read whole: its chain is then known.
    const auto& entries = disk.fileSystem->entries();
    const std::span<const std::uint8_t> vtoc = opened.sector(VtocSector).bytes;
    bool mydosSigns = opened.sectorCount() == 720 && word(vtoc, 1) == 708;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.state != EntryState::InUse || entry.title) continue;
        if (entry.folder) {
            if (!entry.problem.empty())
                return "the folder " + displayPath(entries, i) + " cannot be read (" + entry.problem +
                       "): the disk is not written to";
            disk.directories[placeOf(entries, i)] = static_cast<std::uint32_t>(entry.start);
            continue;
        }
        FileContent content = disk.fileSystem->read(entry);
        if (!content.ok())
            return "the disk's files do not all read whole (" + displayPath(entries, i) + ": " + content.error +
                   "): it is not written to";
        std::vector<std::uint32_t> chain = std::move(content.sectors);
        mydosSigns =
            mydosSigns || (opened.sectorCount() == 720 && std::find(chain.begin(), chain.end(), 720u) != chain.end());
        disk.before[placeOf(entries, i)] = {displayPath(entries, i), std::move(content.bytes), std::move(chain)};
    }
    disk.directories[""] = FirstDirectorySector;
    auto layout = layoutOf(opened, *disk.fileSystem, mydosSigns);
    if (auto* why = std::get_if<std::string>(&layout)) return *why;
    disk.layout = std::get<Layout>(layout);
    if (disk.layout.dos == Dos::Dos25 && opened.sector(SecondVtoc).status != Sector::Present)
        return std::string("the second VTOC, sector 1024, is missing: the disk is not written to");
    if (std::string problem = claimSectors(disk); !problem.empty()) return problem;

    // The deleted files that read whole and share no sector with the DOS or
    // a file in use: a change keeps them so while it can.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.state != EntryState::Deleted || entry.folder) continue;
        const std::string directory = entry.parent == NoParent ? "" : placeOf(entries, entry.parent);
        if (!disk.directories.count(directory)) continue;
        const FileContent content = disk.fileSystem->read(entry);
        if (!content.ok()) continue;
        const std::vector<std::uint32_t>& chain = content.sectors;
        if (std::any_of(chain.begin(), chain.end(),
                        [&](std::uint32_t n) { return !disk.layout.usable(n) || disk.held.count(n) != 0; }))
            continue;
        disk.deleted.push_back({directory, entry.slot, displayPath(entries, i), chain, content.bytes, placeOf(entries, i)});
    }
    // What is left of the deleted files lost already: a new file takes
    // sectors that no file ever held before these.
    disk.remnant.assign(std::size_t{opened.sectorCount()} + 1, false);
    for (const FileEntry& entry : entries) {
        if (entry.state != EntryState::Overwritten || entry.folder) continue;
        FileEntry probe = entry;
        probe.state = EntryState::Deleted;
        probe.problem.clear();
        for (const std::uint32_t n : disk.fileSystem->read(probe).sectors)
            if (n < disk.remnant.size()) disk.remnant[n] = true;
    }
    disk.out = imageFile;
    readFree(disk);
    return disk;
}

void setBit(Writable& disk, const Layout::Place& place, bool free) {
    std::uint8_t& byte = disk.sector(place.sector)[place.byte];
    byte = static_cast<std::uint8_t>(free ? byte | 1u << place.bit : byte & ~(1u << place.bit));
}

// Writes the VTOC that the free sectors make: every bit up to the layout's
// last sector (those after it are not the layout's to write), the code, the
// total and the free counts.
void writeVtoc(Writable& disk) {
    const Layout& layout = disk.layout;
    const std::uint32_t end = layout.bitmapEnd() | 7;
    std::uint32_t low = 0, high = 0;
    for (std::uint32_t n = 0; n <= end; ++n) {
        const bool free = n < disk.free.size() && disk.free[n];
        (n < 720 ? low : high) += free;
        const Layout::Place place = layout.placeOf(n);
        if (place.sector < layout.firstVtoc() && place.sector != SecondVtoc) break;
        setBit(disk, place, free);
        if (const auto mirror = layout.mirrorOf(n)) setBit(disk, *mirror, free);
    }
    const std::span<std::uint8_t> vtoc = disk.sector(VtocSector);
    const std::uint32_t count = layout.dos == Dos::Dos25 ? low : low + high;
    vtoc[0] = layout.code;
    vtoc[1] = static_cast<std::uint8_t>(layout.total & 0xFF), vtoc[2] = static_cast<std::uint8_t>(layout.total >> 8);
    vtoc[3] = static_cast<std::uint8_t>(count & 0xFF), vtoc[4] = static_cast<std::uint8_t>(count >> 8);
    std::fill(vtoc.begin() + 5, vtoc.begin() + BitmapStart, 0);
    if (layout.dos == Dos::Dos25) {
        const std::span<std::uint8_t> second = disk.sector(SecondVtoc);
        second[122] = static_cast<std::uint8_t>(high & 0xFF), second[123] = static_cast<std::uint8_t>(high >> 8);
    }
}

// The directory at `place` of the new image, read back.
const FileEntry* entryAt(const std::vector<FileEntry>& entries, const std::map<std::string, std::size_t>& at,
                         const std::string& place) {
    const auto found = at.find(place);
    return found == at.end() ? nullptr : &entries[found->second];
}

// Reads the planned image back: the files put are as planned, every other
// file in use reads whole with the bytes it had, and every deleted file that
// the change did not take still reads as it did.
std::string readBack(const Writable& disk, const std::vector<std::pair<std::string, const NewFile*>>& written) {
    auto image = openDiskImage(disk.out, disk.out.size());
    if (std::holds_alternative<ImageError>(image)) return "the new image is no image";
    const DiskImage& opened = std::get<DiskImage>(image);
    auto fileSystem = openFileSystem(opened);
    if (std::holds_alternative<FileSystemError>(fileSystem)) return "the new image holds no file system";
    const FileSystem& fs = *std::get<std::unique_ptr<FileSystem>>(fileSystem);
    const auto& entries = fs.entries();
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < entries.size(); ++i)
        at[placeOf(entries, i)] = i;
    for (const auto& [place, file] : written) {
        const FileEntry* entry = entryAt(entries, at, place);
        const std::string name = file->name.text();
        if (!entry || entry->state != EntryState::InUse || entry->name != file->name.name ||
            entry->extension != file->name.extension)
            return name + " does not read back";
        const FileContent content = fs.read(*entry);
        if (!content.ok() || content.bytes != file->data) return name + " does not read back";
    }
    for (const auto& [place, kept] : disk.before) {
        if (disk.changed.count(place) != 0) continue;
        const FileEntry* entry = entryAt(entries, at, place);
        if (!entry || entry->state != EntryState::InUse) return kept.name + " would not stay as it was";
        const FileContent content = fs.read(*entry);
        if (!content.ok() || content.bytes != kept.bytes) return kept.name + " would not stay as it was";
    }
    for (const Recoverable& file : disk.deleted) {
        if (file.lost || !file.checked || !disk.directories.count(file.directory)) continue;
        const FileEntry* entry = entryAt(entries, at, file.place);
        if (!entry || entry->state != EntryState::Deleted)
            return "the deleted file " + file.name + " would not stay recoverable";
        const FileContent content = fs.read(*entry);
        if (!content.ok() || content.bytes != file.bytes)
            return "the deleted file " + file.name + " would not stay recoverable";
    }
    return {};
}

// The place of the folder at `path` ("SUB/INNER"; "" for the main
// directory); false with the reason in `error` when there is none.
bool folderPlace(const Writable& disk, const std::string& path, std::string& place, std::string& error) {
    place.clear();
    if (path.empty()) return true;
    const auto& entries = disk.fileSystem->entries();
    std::size_t parent = NoParent;
    std::string walked;
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, slash - from);
        from = slash + 1;
        if (part.empty()) continue;
        walked += (walked.empty() ? "" : "/") + part;
        std::size_t found = NoParent;
        for (std::size_t i = 0; i < entries.size() && found == NoParent; ++i)
            if (entries[i].parent == parent && entries[i].state == EntryState::InUse &&
                sameNameIgnoringCase(displayName(entries[i]), part))
                found = i;
        if (found == NoParent) {
            error = walked + ": no such folder on the disk";
            return false;
        }
        if (!entries[found].folder) {
            error = walked + " is a file, not a folder";
            return false;
        }
        parent = found;
    }
    place = parent == NoParent ? "" : placeOf(entries, parent);
    return true;
}

// The entry in use at `path` ("NAME.EXT", "SUB/NAME.EXT"); NoParent with the
// reason in `error` when there is none.
// A damaged directory may hold one name twice: then `twice` is set, since
// which of them is meant is not for m65 to guess.
std::size_t entryNamed(const Writable& disk, const std::string& path, std::string& error, bool* twice = nullptr) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string place;
    if (!folderPlace(disk, folder, place, error)) return NoParent;
    const auto& entries = disk.fileSystem->entries();
    std::size_t found = NoParent;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].state != EntryState::InUse || !sameNameIgnoringCase(displayName(entries[i]), name)) continue;
        if ((entries[i].parent == NoParent ? "" : placeOf(entries, entries[i].parent)) != place) continue;
        if (found != NoParent) {
            if (twice) *twice = true;
            error = path + ": the directory holds that name more than once, and which file is meant is not known";
            return found;
        }
        found = i;
    }
    if (found == NoParent) error = path + ": no such file on the disk";
    return found;
}

// Marks an entry deleted as DOS does, and frees its sectors (a folder's
// eight); a file stays recoverable while no later file takes its slot or its
// sectors.
void markDeleted(Writable& disk, std::size_t index) {
    const auto& entries = disk.fileSystem->entries();
    const FileEntry& entry = entries[index];
    const std::string directory = entry.parent == NoParent ? "" : placeOf(entries, entry.parent);
    disk.slot(directory, entry.slot)[0] = flag::Deleted;
    const std::string place = placeOf(entries, index);
    disk.changed.insert(place);
    std::vector<std::uint32_t> sectors;
    if (entry.folder) {
        for (std::uint32_t n = 0; n < dos2::DirectorySectors; ++n)
            sectors.push_back(static_cast<std::uint32_t>(entry.start) + n);
        disk.directories.erase(place);
    } else {
        sectors = disk.before.at(place).chain;
    }
    for (std::uint32_t n : sectors) {
        disk.held.erase(n);
        if (disk.layout.usable(n)) disk.free[n] = true;
    }
    disk.deleted.erase(std::remove_if(disk.deleted.begin(), disk.deleted.end(),
                                      [&](const Recoverable& file) { return file.place == place; }),
                       disk.deleted.end());
    // Whether the reader finds it whole again is its chain's affair (a
    // renumbered chain is not): it is kept, but not held to that.
    if (!entry.folder)
        disk.deleted.push_back(
            {directory, entry.slot, displayPath(entries, index), sectors, disk.before[place].bytes, place, false});
}

// The slot a new entry of the directory at `place` takes: the first one
// never used; then one whose deleted file is lost already; only when there
// is none, the slot of a deleted file that could still be recovered.
std::optional<unsigned> slotFor(Writable& disk, const std::string& place, DiskChange& change) {
    for (unsigned s = 0; s < DirectorySlots; ++s)
        if (disk.slot(place, s)[0] == 0) return s;
    std::optional<unsigned> recoverable;
    for (unsigned s = 0; s < DirectorySlots; ++s) {
        if (!(disk.slot(place, s)[0] & flag::Deleted)) continue;
        const auto file = std::find_if(disk.deleted.begin(), disk.deleted.end(), [&](const Recoverable& d) {
            return d.directory == place && d.slot == s && !d.lost;
        });
        if (file == disk.deleted.end()) return s;
        if (!recoverable) recoverable = s;
    }
    if (recoverable)
        for (Recoverable& file : disk.deleted)
            if (file.directory == place && file.slot == *recoverable && !file.lost) {
                file.lost = true;
                const std::string said =
                    "slot " + std::to_string(*recoverable) + ": the deleted file " + file.name + " can no longer be recovered";
                change.done.push_back(said);
                change.notes.push_back(said + ": the directory had no other slot");
            }
    return recoverable;
}

// Takes a slot of the directory at `place` for a new entry: the slot after
// a new last entry must still end the directory.
void takeSlot(Writable& disk, const std::string& place, unsigned slot) {
    const bool wasEnd = disk.slot(place, slot)[0] == 0;
    if (wasEnd && slot + 1 < DirectorySlots) disk.slot(place, slot + 1)[0] = 0;
    disk.changed.insert(place + std::to_string(slot) + "/");
}

// Marks sectors taken by this change, and the deleted files that lose them
// (said in `notes`).
void take(Writable& disk, const std::vector<std::uint32_t>& sectors, std::vector<std::string>* notes = nullptr) {
    for (Recoverable& file : disk.deleted)
        if (!file.lost && std::any_of(file.chain.begin(), file.chain.end(), [&](std::uint32_t n) {
                return std::find(sectors.begin(), sectors.end(), n) != sectors.end();
            })) {
            file.lost = true;
            if (notes && file.checked)
                notes->push_back("the deleted file " + file.name +
                                 " can no longer be recovered: the disk had no other room for the new sectors");
        }
    for (std::uint32_t n : sectors) {
        disk.free[n] = false;
        disk.held.insert(n);
    }
}

// The sectors a new file of `count` takes, in ascending order: first those
// that no deleted file holds, then those of deleted files lost already, and
// only then those of recoverable ones, so that deleted files stay
// recoverable while there is room.
std::vector<std::uint32_t> takeSectors(Writable& disk, std::size_t count, std::vector<std::string>& notes) {
    std::vector<std::uint32_t> chain;
    std::vector<bool> recoverable(disk.free.size(), false);
    for (const Recoverable& file : disk.deleted)
        if (!file.lost)
            for (const std::uint32_t n : file.chain)
                if (n < recoverable.size()) recoverable[n] = true;
    const auto passOf = [&](std::uint32_t n) {
        if (recoverable[n]) return 2;
        return n < disk.remnant.size() && disk.remnant[n] ? 1 : 0;
    };
    for (int pass = 0; pass < 3 && chain.size() < count; ++pass)
        for (std::uint32_t n = 0; n < disk.free.size() && chain.size() < count; ++n)
            if (disk.free[n] && passOf(n) == pass) chain.push_back(n);
    std::sort(chain.begin(), chain.end());
    take(disk, chain, &notes);
    return chain;
}

// A file's bytes into its chain, each sector with the tail of the layout's
// link form (the file number being its slot where links carry one).
void writeChain(Writable& disk, const std::vector<std::uint32_t>& chain, const Bytes& data, unsigned slot) {
    const std::size_t dataBytes = disk.image->geometry().sectorSize - 3;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::span<std::uint8_t> sector = disk.sector(chain[i]);
        const std::size_t from = std::min(i * dataBytes, data.size());
        const std::size_t used = std::min(dataBytes, data.size() - from);
        std::fill(sector.begin(), sector.end(), 0);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), used, sector.begin());
        dos2::Tail{i + 1 < chain.size() ? chain[i + 1] : 0, slot, used}.encode(sector, disk.layout.wide);
    }
}

// A new file's directory entry, with the flags of the layout: 0x42, 0x46
// for 16-bit links, and on DOS 2.5 0x03 for a file that reaches past sector
// 719, which DOS 2.0 could not read.
void writeEntry(Writable& disk, const std::string& place, unsigned slot, const NewFile& file,
                const std::vector<std::uint32_t>& chain) {
    const Layout& layout = disk.layout;
    dos2::Entry entry;
    const bool high = layout.dos == Dos::Dos25 && chain.back() > 719;
    entry.flags = layout.wide ? 0x46 : high ? 0x03 : flag::InUse | flag::Dos2;
    if (file.locked) entry.flags |= flag::Locked;
    entry.count = static_cast<std::uint32_t>(chain.size());
    entry.start = chain.front();
    entry.name = file.name.name;
    entry.extension = file.name.extension;
    entry.encode(disk.slot(place, slot));
}

template <class Make> DiskChange planned(const Bytes& imageFile, Make make) {
    auto opened = openWritable(imageFile);
    if (auto* error = std::get_if<std::string>(&opened)) return refusedChange(*error);
    Writable& disk = std::get<Writable>(opened);
    DiskChange change;
    std::vector<std::pair<std::string, const NewFile*>> written;
    if (std::string error = make(disk, change, written); !error.empty()) {
        DiskChange none = refusedChange(error);
        none.noRoom = change.noRoom;
        return none;
    }
    writeVtoc(disk);
    change.vtocCorrection = disk.correction;
    if (std::string problem = readBack(disk, written); !problem.empty())
        return refusedChange("the change did not read back (" + problem + "): nothing was written");
    change.image = std::move(disk.out);
    return change;
}

} // namespace

namespace dos2family {

std::variant<Bytes, std::string> newImage(const NewDisk& made) {
    const std::uint32_t size = made.sectorSize, sectors = made.sectors;
    if (size != 128 && size != 256) return std::string("sectors are of 128 or 256 bytes");
    Layout layout;
    if (made.mydos) {
        if (sectors < 720 || sectors > 65535) return std::string("a MyDOS disk has 720 to 65535 sectors");
        layout = myDosLayout(sectors, size);
    } else {
        if (!(sectors == 720 || (sectors == 1040 && size == 128)))
            return std::string("a DOS 2 disk has 720 sectors, or 1040 of 128 bytes (DOS 2.5's enhanced density)");
        layout = dos2Layout(sectors, size);
    }
    const std::size_t header = made.xfd ? 0 : 16;
    Bytes image = blankImage(sectors, size, made.xfd);
    // The boot record of a DOS 2 disk: no flags, three boot sectors loaded
    // at $0700, DOS's start-up address $1540, and a jump to a boot program
    // at $0714 that sets carry and returns: booted without DOS.SYS, the disk
    // ends in the machine's boot error, as DOS 2's own disks do.
    constexpr std::uint8_t BootRecord[] = {0x00, 0x03, 0x00, 0x07, 0x40, 0x15, 0x4C, 0x14, 0x07};
    std::copy(std::begin(BootRecord), std::end(BootRecord), image.begin() + static_cast<std::ptrdiff_t>(header));
    image[header + 0x14] = 0x38; // SEC
    image[header + 0x15] = 0x60; // RTS

    // Its VTOC, written as a change would write it.
    auto opened = openDiskImage(image, image.size());
    if (std::holds_alternative<ImageError>(opened)) return std::get<ImageError>(opened).message;
    Writable disk;
    disk.image = std::make_unique<DiskImage>(std::get<DiskImage>(std::move(opened)));
    disk.layout = layout;
    disk.out = std::move(image);
    disk.free.assign(std::size_t{sectors} + 1, false);
    for (std::uint32_t n = 0; n <= sectors; ++n)
        disk.free[n] = layout.usable(n);
    writeVtoc(disk);
    return std::move(disk.out);
}

DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace) {
    return planned(
        imageFile,
        [&](Writable& disk, DiskChange& change,
            std::vector<std::pair<std::string, const NewFile*>>& written) -> std::string {
            const std::size_t dataBytes = disk.image->geometry().sectorSize - 3;
            std::vector<std::string> places;
            for (const NewFile& file : files) {
                if (!dosNameOf(file.name.text()))
                    return "'" + file.name.text() + "' cannot be a DOS name (up to 8 letters and digits, the first a "
                                                    "letter, and an extension of up to 3)";
                std::string place, error;
                if (!folderPlace(disk, file.folder, place, error)) return error;
                places.push_back(place);
                const std::string path = (file.folder.empty() ? "" : file.folder + "/") + file.name.text();
                bool twice = false;
                const std::size_t there = entryNamed(disk, path, error, &twice);
                if (twice) return error;
                if (there != NoParent) {
                    const FileEntry& entry = disk.fileSystem->entries()[there];
                    const std::string shown = displayPath(disk.fileSystem->entries(), there);
                    if (entry.folder) return shown + " is a folder";
                    if (entry.flags & flag::Locked) return shown + " is locked, and a locked file is never replaced";
                    if (!replace) return shown + " is on the disk already (--force replaces it)";
                    markDeleted(disk, there);
                }
            }
            std::size_t needed = 0;
            for (const NewFile& file : files)
                needed += std::max<std::size_t>(1, (file.data.size() + dataBytes - 1) / dataBytes);
            const auto freeCount = static_cast<std::size_t>(std::count(disk.free.begin(), disk.free.end(), true));
            if (needed > freeCount) {
                change.noRoom = true;
                return "the files need " + sectorsText(needed) + ", " + std::to_string(freeCount) + " are free";
            }

            for (std::size_t f = 0; f < files.size(); ++f) {
                const NewFile& file = files[f];
                const std::string& place = places[f];
                const std::optional<unsigned> found = slotFor(disk, place, change);
                if (!found)
                    return std::string(place.empty() ? "the directory" : "the folder " + file.folder) +
                           " is full (64 files)";
                const unsigned slot = *found;
                takeSlot(disk, place, slot);

                const std::size_t count = std::max<std::size_t>(1, (file.data.size() + dataBytes - 1) / dataBytes);
                const std::vector<std::uint32_t> chain = takeSectors(disk, count, change.notes);
                writeChain(disk, chain, file.data, slot);
                writeEntry(disk, place, slot, file, chain);
                written.emplace_back(place + std::to_string(slot) + "/", &file);
                change.done.push_back("put " + (file.folder.empty() ? "" : file.folder + "/") + file.name.text() +
                                      ": " + sectorsText(count) + ", slot " + std::to_string(slot));
            }
            return {};
        });
}

namespace {

// The files that `paths` name, each once, in their order: their entries'
// indexes, or the first path's problem (a folder is refused with
// `folderProblem` after its name).
std::string filesNamed(Writable& disk, const std::vector<std::string>& paths, const char* folderProblem,
                       std::vector<std::size_t>& indexes) {
    const auto& entries = disk.fileSystem->entries();
    std::set<std::size_t> seen;
    for (const std::string& path : paths) {
        std::string error;
        bool twice = false;
        const std::size_t index = entryNamed(disk, path, error, &twice);
        if (index == NoParent || twice) return error;
        if (entries[index].folder) return displayPath(entries, index) + folderProblem;
        if (seen.insert(index).second) indexes.push_back(index);
    }
    return {};
}

} // namespace

DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool force) {
    return planned(
        imageFile,
        [&](Writable& disk, DiskChange& change, std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
            const auto& entries = disk.fileSystem->entries();
            std::vector<std::size_t> named;
            if (std::string error = filesNamed(disk, paths, " is a folder (m65 rmdir removes an empty one)", named);
                !error.empty())
                return error;
            for (const std::size_t index : named) {
                const FileEntry& entry = entries[index];
                const std::string shown = displayPath(entries, index);
                if ((entry.flags & flag::Locked) && !force) return shown + " is locked (--force deletes it)";
                markDeleted(disk, index);
                change.done.push_back("rm " + shown + ": " + sectorsText(entry.sectors) + " freed, slot " +
                                      std::to_string(entry.slot));
            }
            return {};
        });
}

DiskChange renameFile(const Bytes& imageFile, const std::string& path, const std::string& name) {
    return planned(
        imageFile,
        [&](Writable& disk, DiskChange& change, std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
            std::string error;
            bool twice = false;
            const std::size_t index = entryNamed(disk, path, error, &twice);
            if (index == NoParent || twice) return error;
            const auto& entries = disk.fileSystem->entries();
            const FileEntry& entry = entries[index];
            const std::string shown = displayPath(entries, index);
            const std::optional<DosName> dosName = dosNameOf(name);
            if (!dosName || (entry.folder && name.find('.') != std::string::npos))
                return "'" + name + "' cannot be a DOS name (up to 8 letters and digits, the first a letter" +
                       (entry.folder ? ")" : ", and an extension of up to 3)");
            if (entry.flags & flag::Locked) return shown + " is locked (m65 unlock unlocks it)";
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (i != index && entries[i].parent == entry.parent && entries[i].state == EntryState::InUse &&
                    sameNameIgnoringCase(displayName(entries[i]), dosName->text()))
                    return displayPath(entries, i) + " is on the disk already";
            const std::string directory = entry.parent == NoParent ? "" : placeOf(entries, entry.parent);
            const std::span<std::uint8_t> slot = disk.slot(directory, entry.slot);
            dos2::Entry stored = dos2::Entry::decode(slot);
            stored.name = dosName->name;
            stored.extension = dosName->extension;
            stored.encode(slot);
            change.done.push_back("mv " + shown + " " + dosName->text() + ": slot " + std::to_string(entry.slot));
            return {};
        });
}

DiskChange lockFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool lock) {
    return planned(
        imageFile,
        [&](Writable& disk, DiskChange& change, std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
            const auto& entries = disk.fileSystem->entries();
            const char* verb = lock ? "lock " : "unlock ";
            std::vector<std::size_t> named;
            if (std::string error = filesNamed(disk, paths, " is a folder: DOS locks files", named); !error.empty())
                return error;
            for (const std::size_t index : named) {
                const FileEntry& entry = entries[index];
                const std::string shown = displayPath(entries, index);
                const std::string directory = entry.parent == NoParent ? "" : placeOf(entries, entry.parent);
                std::uint8_t& flags = disk.slot(directory, entry.slot)[0];
                if (((flags & flag::Locked) != 0) == lock) {
                    change.done.push_back(verb + shown + ": " + (lock ? "locked" : "unlocked") + " already");
                    continue;
                }
                flags = static_cast<std::uint8_t>(lock ? flags | flag::Locked : flags & ~flag::Locked);
                change.done.push_back(verb + shown + ": flags " + hexByte(flags) + ", slot " + std::to_string(entry.slot));
            }
            return {};
        });
}

DiskChange makeFolder(const Bytes& imageFile, const std::string& path) {
    return planned(
        imageFile,
        [&](Writable& disk, DiskChange& change, std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
            if (disk.layout.dos != Dos::MyDos)
                return "only MyDOS disks have folders, and this is a " + std::string(disk.layout.name()) + " disk";
            const std::size_t slash = path.rfind('/');
            const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            const std::optional<DosName> dosName = dosNameOf(name);
            if (!dosName || name.find('.') != std::string::npos)
                return "'" + name + "' cannot be a folder's name (up to 8 letters and digits, the first a letter)";
            std::string place, error;
            if (!folderPlace(disk, parent, place, error)) return error;
            if (entryNamed(disk, path, error) != NoParent) return path + " is on the disk already";
            // Eight free sectors in a row, the first such run: first among those
            // that no recoverable deleted file holds.
            std::optional<std::uint32_t> first;
            for (int pass = 0; pass < 2 && !first; ++pass)
                for (std::uint32_t n = 0; n + 8 <= disk.free.size() && !first; ++n) {
                    bool run = true;
                    for (std::uint32_t k = 0; k < 8 && run; ++k)
                        run = disk.free[n + k] && (pass == 1 || !disk.recoverableHolds(n + k));
                    if (run) first = n;
                }
            if (!first) {
                change.noRoom = true;
                return std::string("no 8 free sectors in a row are left for the folder's directory");
            }
            const std::optional<unsigned> slot = slotFor(disk, place, change);
            if (!slot)
                return std::string(parent.empty() ? "the directory" : "the folder " + parent) + " is full (64 files)";
            takeSlot(disk, place, *slot);
            std::vector<std::uint32_t> sectors;
            for (std::uint32_t k = 0; k < 8; ++k) {
                sectors.push_back(*first + k);
                const std::span<std::uint8_t> sector = disk.sector(*first + k);
                std::fill(sector.begin(), sector.end(), 0);
            }
            take(disk, sectors);
            dos2::Entry entry;
            entry.flags = flag::Folder;
            entry.count = 8;
            entry.start = *first;
            entry.name = dosName->name;
            entry.extension.fill(' ');
            entry.encode(disk.slot(place, *slot));
            change.done.push_back("mkdir " + path + ": sectors " + std::to_string(*first) + " to " +
                                  std::to_string(*first + 7) + ", slot " + std::to_string(*slot));
            return {};
        });
}

DiskChange removeFolder(const Bytes& imageFile, const std::string& path) {
    return planned(
        imageFile,
        [&](Writable& disk, DiskChange& change, std::vector<std::pair<std::string, const NewFile*>>&) -> std::string {
            if (disk.layout.dos != Dos::MyDos)
                return "only MyDOS disks have folders, and this is a " + std::string(disk.layout.name()) + " disk";
            std::string error;
            const std::size_t index = entryNamed(disk, path, error);
            if (index == NoParent) return error;
            const auto& entries = disk.fileSystem->entries();
            if (!entries[index].folder) return path + " is a file, not a folder (m65 rm deletes it)";
            const std::string shown = displayPath(entries, index);
            for (const FileEntry& entry : entries)
                if (entry.parent == index && entry.state == EntryState::InUse) return shown + " is not empty";
            markDeleted(disk, index);
            change.done.push_back("rmdir " + shown + ": 8 sectors freed, slot " + std::to_string(entries[index].slot));
            return {};
        });
}

} // namespace dos2family

} // namespace m65::disk
