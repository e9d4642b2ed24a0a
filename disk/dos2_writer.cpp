#include "dos2_writer.hpp"

#include "file_system.hpp"
#include "host_names.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <variant>

namespace m65::disk {

namespace {

constexpr std::uint32_t VtocSector = 360;
constexpr std::uint32_t FirstDirectorySector = 361;
constexpr std::uint32_t DiskSectors = 720;
constexpr std::uint32_t UsableSectors = 707;
constexpr unsigned DirectorySlots = 64;
constexpr std::size_t BitmapStart = 10;

namespace flag {
constexpr std::uint8_t Deleted = 0x80;
constexpr std::uint8_t File = 0x42; // in use, written by DOS 2
constexpr std::uint8_t Locked = 0x20;
} // namespace flag

bool usable(std::uint32_t n) { return (n >= 4 && n < VtocSector) || (n > 368 && n < DiskSectors); }

bool isAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string trimmed(const std::uint8_t* bytes, std::size_t size) {
    std::string text(bytes, bytes + size);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// A DOS 2 disk opened for a change: the image read from a copy of its bytes,
// and the bytes that will be written.
struct Writable {
    std::unique_ptr<DiskImage> image;
    std::unique_ptr<FileSystem> fileSystem;
    Bytes out;
    std::set<std::uint32_t> held;        // sectors of the files in use
    std::set<std::uint32_t> ofDeleted;   // sectors of the deleted files still recoverable
    std::vector<bool> free;              // by sector: free by the VTOC, and held by no chain
    std::vector<Bytes> before;           // each entry's bytes, as read before the change
    std::string correction;              // what the VTOC said that the chains do not bear out

    std::span<std::uint8_t> sector(std::uint32_t n) {
        return {out.data() + image->offsetOf(n), image->sizeOf(n)};
    }
    std::span<std::uint8_t> slot(unsigned s) { return sector(FirstDirectorySector + s / 8).subspan(s % 8 * 16, 16); }
};

// The sectors of a chain that the reader has found whole: followed by its
// 10-bit links.
std::vector<std::uint32_t> chainOf(const DiskImage& image, std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t n = first; n != 0 && chain.size() < DiskSectors;) {
        const Sector sector = image.sector(n);
        if (sector.status != Sector::Present) break;
        chain.push_back(n);
        const std::size_t end = sector.bytes.size();
        n = (sector.bytes[end - 3] & 0x03u) << 8 | sector.bytes[end - 2];
    }
    return chain;
}

std::variant<Writable, std::string> openWritable(const Bytes& imageFile) {
    Writable disk;
    auto image = openDiskImage(imageFile, imageFile.size());
    if (auto* error = std::get_if<ImageError>(&image)) return error->message;
    disk.image = std::make_unique<DiskImage>(std::get<DiskImage>(std::move(image)));
    const DiskImage& opened = *disk.image;
    auto fileSystem = openFileSystem(opened);
    if (auto* error = std::get_if<FileSystemError>(&fileSystem)) return error->message;
    disk.fileSystem = std::move(std::get<std::unique_ptr<FileSystem>>(fileSystem));
    const std::string_view id = disk.fileSystem->id();
    if (id != "dos2") return "writing to a " + std::string(disk.fileSystem->title()) + " disk is not supported";
    const Geometry& geometry = opened.geometry();
    if (geometry.sectorCount == 1040 && geometry.sectorSize == 128)
        return "writing to an enhanced-density disk is not supported";
    if (geometry.sectorCount != DiskSectors)
        return "writing to a disk of " + std::to_string(geometry.sectorCount) + " sectors is not supported";
    if (opened.sectorsHeld() != DiskSectors) return "the image is cut short: it is not written to";

    // Every file in use must read whole: its chain is then known.
    const auto& entries = disk.fileSystem->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        FileContent content = disk.fileSystem->read(entry);
        if (entry.state == EntryState::InUse && !content.ok())
            return "the disk's files do not all read whole (" + displayPath(entries, i) + ": " + content.error +
                   "): it is not written to";
        disk.before.push_back(std::move(content.bytes));
        if (entry.state == EntryState::Overwritten) continue;
        for (std::uint32_t n : chainOf(opened, static_cast<std::uint32_t>(entry.start)))
            (entry.state == EntryState::InUse ? disk.held : disk.ofDeleted).insert(n);
    }
    disk.out = imageFile;
    const std::span<const std::uint8_t> vtoc = opened.sector(VtocSector).bytes;
    disk.free.assign(DiskSectors, false);
    std::uint32_t free = 0, heldButFree = 0;
    for (std::uint32_t n = 0; n < DiskSectors; ++n) {
        const bool vtocFree = (vtoc[BitmapStart + n / 8] >> (7 - n % 8) & 1) != 0;
        disk.free[n] = usable(n) && vtocFree && disk.held.count(n) == 0;
        free += disk.free[n];
        heldButFree += vtocFree && disk.held.count(n) != 0;
    }
    if (heldButFree > 0)
        disk.correction = "it marked free " + std::to_string(heldButFree) + " sectors that files hold";
    else if (vtoc[0] != 2 || word(vtoc, 1) != UsableSectors || word(vtoc, 3) != free)
        disk.correction = "it counted " + std::to_string(word(vtoc, 3)) + " free sectors of " +
                          std::to_string(word(vtoc, 1)) + ", and " + std::to_string(free) + " of " +
                          std::to_string(UsableSectors) + " are";
    return disk;
}

// Writes the VTOC that the free sectors make.
void writeVtoc(Writable& disk) {
    const std::span<std::uint8_t> vtoc = disk.sector(VtocSector);
    const auto count = static_cast<std::uint32_t>(std::count(disk.free.begin(), disk.free.end(), true));
    vtoc[0] = 2;
    vtoc[1] = UsableSectors & 0xFF, vtoc[2] = UsableSectors >> 8;
    vtoc[3] = static_cast<std::uint8_t>(count & 0xFF), vtoc[4] = static_cast<std::uint8_t>(count >> 8);
    std::fill(vtoc.begin() + 5, vtoc.begin() + BitmapStart, 0);
    for (std::uint32_t n = 0; n < DiskSectors; n += 8) {
        std::uint8_t bits = 0;
        for (std::uint32_t b = 0; b < 8; ++b)
            bits = static_cast<std::uint8_t>(bits << 1 | disk.free[n + b]);
        vtoc[BitmapStart + n / 8] = bits;
    }
}

// Reads the planned image back: the files changed are as planned, every
// other file is what it was.
std::string readBack(const Writable& disk, const std::vector<NewFile>& written,
                     const std::vector<std::string>& removedNames) {
    auto image = openDiskImage(disk.out, disk.out.size());
    if (std::holds_alternative<ImageError>(image)) return "the new image is no image";
    const DiskImage& opened = std::get<DiskImage>(image);
    auto fileSystem = openFileSystem(opened);
    if (std::holds_alternative<FileSystemError>(fileSystem)) return "the new image holds no file system";
    const FileSystem& fs = *std::get<std::unique_ptr<FileSystem>>(fileSystem);
    const auto& entries = fs.entries();
    std::vector<std::string> inUse;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].state == EntryState::InUse) inUse.push_back(displayName(entries[i]));
    for (const NewFile& file : written) {
        const auto at = std::find_if(entries.begin(), entries.end(), [&](const FileEntry& e) {
            return e.state == EntryState::InUse && e.name == file.name.name && e.extension == file.name.extension;
        });
        if (at == entries.end() || fs.read(*at).bytes != file.data) return file.name.text() + " does not read back";
    }
    for (const std::string& name : removedNames)
        if (std::find(inUse.begin(), inUse.end(), name) != inUse.end()) return name + " is still there";
    // The files that were there and stay.
    const auto& old = disk.fileSystem->entries();
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (old[i].state != EntryState::InUse) continue;
        const std::string name = displayName(old[i]);
        const bool changed = std::find(removedNames.begin(), removedNames.end(), name) != removedNames.end() ||
                             std::any_of(written.begin(), written.end(), [&](const NewFile& f) { return f.name.text() == name; });
        if (changed) continue;
        const auto now = std::find_if(entries.begin(), entries.end(), [&](const FileEntry& e) {
            return e.state == EntryState::InUse && e.slot == old[i].slot && e.parent == NoParent;
        });
        if (now == entries.end() || fs.read(*now).bytes != disk.before[i]) return name + " would not stay as it was";
    }
    return {};
}

// The in-use entry of the main directory with this DOS name.
const FileEntry* inUseNamed(const FileSystem& fs, const std::string& name) {
    for (const FileEntry& entry : fs.entries())
        if (entry.state == EntryState::InUse && !entry.folder && entry.parent == NoParent &&
            sameNameIgnoringCase(displayName(entry), name))
            return &entry;
    return nullptr;
}

void markDeleted(Writable& disk, const FileEntry& entry) {
    disk.slot(entry.slot)[0] = flag::Deleted;
    for (std::uint32_t n : chainOf(*disk.image, static_cast<std::uint32_t>(entry.start))) {
        disk.held.erase(n);
        disk.ofDeleted.insert(n);
        if (usable(n)) disk.free[n] = true;
    }
}

} // namespace

std::string DosName::text() const {
    const std::string base = trimmed(name.data(), name.size()), ext = trimmed(extension.data(), extension.size());
    return ext.empty() ? base : base + "." + ext;
}

std::optional<DosName> dosNameOf(const std::string& hostName) {
    std::string upper = hostName;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::size_t dot = upper.rfind('.');
    const std::string base = dot == std::string::npos ? upper : upper.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || !(base[0] >= 'A' && base[0] <= 'Z')) return std::nullopt;
    if (!std::all_of(base.begin(), base.end(), isAlphanumeric) || !std::all_of(ext.begin(), ext.end(), isAlphanumeric))
        return std::nullopt;
    DosName name;
    name.name.fill(' ');
    name.extension.fill(' ');
    for (std::size_t i = 0; i < base.size() && i < name.name.size(); ++i)
        name.name[i] = static_cast<std::uint8_t>(base[i]);
    for (std::size_t i = 0; i < ext.size() && i < name.extension.size(); ++i)
        name.extension[i] = static_cast<std::uint8_t>(ext[i]);
    return name;
}

Bytes newDos2Image(bool doubleDensity, bool xfd) {
    const std::size_t sectorSize = doubleDensity ? 256 : 128;
    const std::size_t dataSize = 3 * 128 + (DiskSectors - 3) * sectorSize;
    const std::size_t header = xfd ? 0 : 16;
    Bytes image(header + dataSize, 0);
    if (!xfd) {
        const std::size_t paragraphs = dataSize / 16;
        image[0] = 0x96, image[1] = 0x02;
        image[2] = static_cast<std::uint8_t>(paragraphs & 0xFF), image[3] = static_cast<std::uint8_t>(paragraphs >> 8 & 0xFF);
        image[4] = static_cast<std::uint8_t>(sectorSize & 0xFF), image[5] = static_cast<std::uint8_t>(sectorSize >> 8);
        image[6] = static_cast<std::uint8_t>(paragraphs >> 16);
    }
    const std::size_t vtoc = header + 3 * 128 + (VtocSector - 4) * sectorSize;
    image[vtoc] = 2;
    image[vtoc + 1] = UsableSectors & 0xFF, image[vtoc + 2] = UsableSectors >> 8;
    image[vtoc + 3] = UsableSectors & 0xFF, image[vtoc + 4] = UsableSectors >> 8;
    for (std::uint32_t n = 0; n < DiskSectors; ++n)
        if (usable(n)) image[vtoc + BitmapStart + n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    return image;
}

DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace) {
    DiskChange change;
    auto opened = openWritable(imageFile);
    if (auto* error = std::get_if<std::string>(&opened)) return {{}, {}, {}, *error};
    Writable& disk = std::get<Writable>(opened);
    const std::size_t dataBytes = disk.image->geometry().sectorSize - 3;

    for (const NewFile& file : files) {
        const std::string name = file.name.text();
        if (const FileEntry* there = inUseNamed(*disk.fileSystem, name)) {
            if (there->flags & flag::Locked) return {{}, {}, {}, name + " is locked, and a locked file is never replaced"};
            if (!replace) return {{}, {}, {}, name + " is on the disk already (--force replaces it)"};
            markDeleted(disk, *there);
        }
    }
    // The sectors to take: first those that no recoverable deleted file
    // holds, so that deleted files stay recoverable while there is room.
    std::vector<std::uint32_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t n = 0; n < DiskSectors; ++n)
            if (disk.free[n] && (disk.ofDeleted.count(n) != 0) == (pass == 1)) order.push_back(n);
    std::size_t needed = 0;
    for (const NewFile& file : files)
        needed += std::max<std::size_t>(1, (file.data.size() + dataBytes - 1) / dataBytes);
    if (needed > order.size())
        return {{}, {}, {}, "the files need " + std::to_string(needed) + " sectors, " + std::to_string(order.size()) +
                                " are free"};

    std::size_t taken = 0;
    for (const NewFile& file : files) {
        unsigned slot = DirectorySlots;
        for (unsigned s = 0; s < DirectorySlots && slot == DirectorySlots; ++s)
            if (disk.slot(s)[0] == 0 || disk.slot(s)[0] == flag::Deleted) slot = s;
        if (slot == DirectorySlots) return {{}, {}, {}, "the directory is full (64 files)"};
        // Slots past the directory's end are not read; the one after a new
        // last entry must end it still.
        const bool wasEnd = disk.slot(slot)[0] == 0;
        if (wasEnd && slot + 1 < DirectorySlots) disk.slot(slot + 1)[0] = 0;

        const std::size_t count = std::max<std::size_t>(1, (file.data.size() + dataBytes - 1) / dataBytes);
        std::vector<std::uint32_t> chain(order.begin() + static_cast<std::ptrdiff_t>(taken),
                                         order.begin() + static_cast<std::ptrdiff_t>(taken + count));
        std::sort(chain.begin(), chain.end());
        taken += count;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t n = chain[i], next = i + 1 < count ? chain[i + 1] : 0;
            const std::span<std::uint8_t> sector = disk.sector(n);
            const std::size_t from = i * dataBytes, used = std::min(dataBytes, file.data.size() - std::min(from, file.data.size()));
            std::fill(sector.begin(), sector.end(), 0);
            std::copy_n(file.data.begin() + static_cast<std::ptrdiff_t>(std::min(from, file.data.size())), used,
                        sector.begin());
            sector[dataBytes] = static_cast<std::uint8_t>(slot << 2 | (next >> 8 & 0x03));
            sector[dataBytes + 1] = static_cast<std::uint8_t>(next & 0xFF);
            sector[dataBytes + 2] = static_cast<std::uint8_t>(used);
            disk.free[n] = false;
            disk.held.insert(n);
            disk.ofDeleted.erase(n);
        }
        const std::span<std::uint8_t> entry = disk.slot(slot);
        entry[0] = file.locked ? flag::File | flag::Locked : flag::File;
        entry[1] = static_cast<std::uint8_t>(count & 0xFF), entry[2] = static_cast<std::uint8_t>(count >> 8);
        entry[3] = static_cast<std::uint8_t>(chain[0] & 0xFF), entry[4] = static_cast<std::uint8_t>(chain[0] >> 8);
        std::copy(file.name.name.begin(), file.name.name.end(), entry.begin() + 5);
        std::copy(file.name.extension.begin(), file.name.extension.end(), entry.begin() + 13);
        change.done.push_back("put " + file.name.text() + ": " + std::to_string(count) +
                              (count == 1 ? " sector, slot " : " sectors, slot ") + std::to_string(slot));
    }
    writeVtoc(disk);
    change.vtocCorrection = disk.correction;
    if (std::string problem = readBack(disk, files, {}); !problem.empty())
        return {{}, {}, {}, "the change did not read back (" + problem + "): nothing was written"};
    change.image = std::move(disk.out);
    return change;
}

DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& names, bool force) {
    DiskChange change;
    auto opened = openWritable(imageFile);
    if (auto* error = std::get_if<std::string>(&opened)) return {{}, {}, {}, *error};
    Writable& disk = std::get<Writable>(opened);
    std::vector<std::string> removed;
    for (const std::string& name : names) {
        const FileEntry* entry = inUseNamed(*disk.fileSystem, name);
        if (!entry) return {{}, {}, {}, name + ": no such file on the disk"};
        const std::string shown = displayName(*entry);
        if (std::find(removed.begin(), removed.end(), shown) != removed.end()) continue;
        if ((entry->flags & flag::Locked) && !force) return {{}, {}, {}, shown + " is locked (--force deletes it)"};
        markDeleted(disk, *entry);
        removed.push_back(shown);
        change.done.push_back("rm " + shown + ": " + std::to_string(entry->sectors) +
                              (entry->sectors == 1 ? " sector freed, slot " : " sectors freed, slot ") +
                              std::to_string(entry->slot));
    }
    writeVtoc(disk);
    change.vtocCorrection = disk.correction;
    if (std::string problem = readBack(disk, {}, removed); !problem.empty())
        return {{}, {}, {}, "the change did not read back (" + problem + "): nothing was written"};
    change.image = std::move(disk.out);
    return change;
}

} // namespace m65::disk
