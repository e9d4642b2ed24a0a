#include "dos2_writer.hpp"

#include "file_system.hpp"
#include "host_names.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <variant>

namespace m65::disk {

namespace {

constexpr std::uint32_t VtocSector = 360;
constexpr std::uint32_t FirstDirectorySector = 361;
constexpr std::uint32_t LastDirectorySector = 368;
constexpr std::uint32_t DiskSectors = 720;
constexpr unsigned DirectorySlots = 64;
constexpr std::size_t BitmapStart = 10;

namespace flag {
constexpr std::uint8_t Deleted = 0x80;
constexpr std::uint8_t File = 0x42; // in use, written by DOS 2
constexpr std::uint8_t Locked = 0x20;
constexpr std::uint8_t WideLinks = 0x04;
} // namespace flag

// Where a DOS keeps its structures on a disk of 720 sectors, and which
// sectors its files may take. MyDOS lays the disk out as DOS 2 does but
// gives files sector 720 too, and counts 708 usable sectors.
struct Layout {
    std::string_view dos;
    std::uint32_t lastUsable; // 719, or 720 on MyDOS
    std::uint32_t total;      // the usable sectors that its format counts

    bool usable(std::uint32_t n) const { return n >= 4 && n <= lastUsable && (n < VtocSector || n > LastDirectorySector); }
    // What sector n is to the DOS, when it is not a file's to take.
    std::string roleOf(std::uint32_t n) const {
        if (n >= 1 && n <= 3) return "a boot sector";
        if (n == VtocSector) return "the VTOC";
        if (n >= FirstDirectorySector && n <= LastDirectorySector) return "a directory sector";
        return {};
    }
};
constexpr Layout Dos2Layout{"DOS 2", 719, 707};
constexpr Layout MyDosLayout{"MyDOS", 720, 708};

bool isAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string trimmed(const std::uint8_t* bytes, std::size_t size) {
    std::string text(bytes, bytes + size);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string sectorsText(std::size_t count) { return std::to_string(count) + (count == 1 ? " sector" : " sectors"); }

// Where an entry stands in the tree: the slots from the main directory down,
// which a change leaves as they are.
std::string placeOf(const std::vector<FileEntry>& entries, std::size_t index) {
    std::string place;
    for (std::size_t i = index; i != NoParent; i = entries[i].parent)
        place = std::to_string(entries[i].slot) + "/" + place;
    return place;
}

// The sectors of a chain that the reader has found whole, followed by the
// links of the entry's form.
std::vector<std::uint32_t> chainOf(const DiskImage& image, const FileEntry& entry) {
    std::vector<std::uint32_t> chain;
    const bool wide = (entry.flags & flag::WideLinks) != 0;
    for (auto n = static_cast<std::uint32_t>(entry.start); n != 0 && chain.size() <= image.sectorCount();) {
        const Sector sector = image.sector(n);
        if (sector.status != Sector::Present) break;
        chain.push_back(n);
        const std::size_t end = sector.bytes.size();
        n = wide ? std::uint32_t{sector.bytes[end - 3]} << 8 | sector.bytes[end - 2]
                 : (sector.bytes[end - 3] & 0x03u) << 8 | sector.bytes[end - 2];
    }
    return chain;
}

// A deleted file that can still be recovered, and what would end that.
struct Recoverable {
    unsigned slot;
    std::string name;
    std::vector<std::uint32_t> chain;
    Bytes bytes;
    std::string place;
    bool checked = true; // read whole before the change, so the read-back holds it to that
    bool lost = false;   // its slot or one of its sectors taken by this change
};

// A file in use before the change.
struct Kept {
    std::string name;
    Bytes bytes;
};

// A DOS 2 disk opened for a change: the image read from a copy of its bytes,
// and the bytes that will be written.
struct Writable {
    std::unique_ptr<DiskImage> image;
    std::unique_ptr<FileSystem> fileSystem;
    Layout layout = Dos2Layout;
    Bytes out;
    std::set<std::uint32_t> held;      // sectors of the files and folders in use
    std::vector<Recoverable> deleted;  // the main directory's deleted files that read whole
    std::vector<bool> free;            // by sector: free by the VTOC, and held by no chain
    std::map<std::string, Kept> before; // each file in use, by its place
    std::set<std::string> changed;       // places whose entries the change rewrites
    std::string correction;              // what the VTOC said that the chains do not bear out
    std::uint8_t vtocCode = 2;
    std::uint32_t vtocTotal = 707;

    std::span<std::uint8_t> sector(std::uint32_t n) {
        return {out.data() + image->offsetOf(n), image->sizeOf(n)};
    }
    std::span<std::uint8_t> slot(unsigned s) { return sector(FirstDirectorySector + s / 8).subspan(s % 8 * 16, 16); }
    bool recoverableHolds(std::uint32_t n) const {
        return std::any_of(deleted.begin(), deleted.end(), [n](const Recoverable& file) {
            return !file.lost && std::find(file.chain.begin(), file.chain.end(), n) != file.chain.end();
        });
    }
};

// The sectors every file and folder in use holds, each in one role only:
// a disk whose files run through the DOS's own sectors, or through each
// other, is not written to, since a change would overwrite one with the other.
std::string claimSectors(Writable& disk, const Layout& layout) {
    const auto& entries = disk.fileSystem->entries();
    std::map<std::uint32_t, std::size_t> owner;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.state != EntryState::InUse) continue;
        std::vector<std::uint32_t> sectors;
        if (entry.folder) {
            for (std::uint32_t n = 0; n < 8; ++n)
                sectors.push_back(static_cast<std::uint32_t>(entry.start) + n);
        } else {
            sectors = chainOf(*disk.image, entry);
        }
        const std::string what = entry.folder ? "the folder " + displayPath(entries, i) + "'s directory"
                                              : displayPath(entries, i) + "'s chain";
        for (std::uint32_t n : sectors) {
            const std::string role = layout.roleOf(n);
            if (!role.empty())
                return what + " runs through sector " + std::to_string(n) + ", " + role + ": the disk is not written to";
            if (n > disk.image->sectorCount())
                return what + " runs past the disk's last sector: the disk is not written to";
            const auto [at, fresh] = owner.emplace(n, i);
            if (!fresh)
                return what + " runs through sector " + std::to_string(n) + ", which " +
                       displayPath(entries, at->second) + (entries[at->second].folder ? "'s directory" : "'s chain") +
                       " holds too: the disk is not written to";
            disk.held.insert(n);
        }
    }
    return {};
}

std::variant<Writable, std::string> openWritable(const Bytes& imageFile) {
    Writable disk;
    auto image = openDiskImage(imageFile, imageFile.size());
    if (auto* error = std::get_if<ImageError>(&image)) return error->message;
    disk.image = std::make_unique<DiskImage>(std::get<DiskImage>(std::move(image)));
    const DiskImage& opened = *disk.image;
    if (opened.format() == ImageFormat::Dcm)
        return std::string("a DCM archive: m65 writes only ATR and XFD images and gzip files; extract the image first");
    auto fileSystem = openFileSystem(opened);
    if (auto* error = std::get_if<FileSystemError>(&fileSystem)) return error->message;
    disk.fileSystem = std::move(std::get<std::unique_ptr<FileSystem>>(fileSystem));
    const std::string_view id = disk.fileSystem->id();
    if (id != "dos2" && id != "mydos")
        return "writing to a " + std::string(disk.fileSystem->title()) + " disk is not supported";
    const Geometry& geometry = opened.geometry();
    if (geometry.sectorCount == 1040 && geometry.sectorSize == 128)
        return "writing to an enhanced-density disk is not supported";
    if (geometry.sectorCount != DiskSectors)
        return "writing to a disk of " + std::to_string(geometry.sectorCount) + " sectors is not supported";
    if (opened.sectorsHeld() != DiskSectors) return "the image is cut short: it is not written to";
    const std::span<const std::uint8_t> vtoc = opened.sector(VtocSector).bytes;
    if (vtoc[0] == 1 && word(vtoc, 1) == 709) return "writing to a DOS 1 disk is not supported";
    if (vtoc[0] >= 3) return "writing to a MyDOS disk whose VTOC takes more than one sector is not supported";

    // Every file in use must read whole: its chain is then known.
    const auto& entries = disk.fileSystem->entries();
    bool mydos = id == "mydos" || word(vtoc, 1) == MyDosLayout.total;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.state != EntryState::InUse || entry.folder) continue;
        FileContent content = disk.fileSystem->read(entry);
        if (!content.ok())
            return "the disk's files do not all read whole (" + displayPath(entries, i) + ": " + content.error +
                   "): it is not written to";
        const std::vector<std::uint32_t> chain = chainOf(opened, entry);
        mydos = mydos || std::find(chain.begin(), chain.end(), DiskSectors) != chain.end();
        disk.before[placeOf(entries, i)] = {displayPath(entries, i), std::move(content.bytes)};
    }
    disk.layout = mydos ? MyDosLayout : Dos2Layout;
    if (std::string problem = claimSectors(disk, disk.layout); !problem.empty()) return problem;

    // The deleted files of the main directory that read whole and share no
    // sector with the DOS or a file in use: a change keeps them so while it
    // can.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.state != EntryState::Deleted || entry.parent != NoParent || entry.folder) continue;
        const FileContent content = disk.fileSystem->read(entry);
        if (!content.ok()) continue;
        std::vector<std::uint32_t> chain = chainOf(opened, entry);
        if (std::any_of(chain.begin(), chain.end(), [&](std::uint32_t n) {
                return !disk.layout.usable(n) || disk.held.count(n) != 0;
            }))
            continue;
        disk.deleted.push_back({entry.slot, displayName(entry), std::move(chain), content.bytes, placeOf(entries, i)});
    }

    disk.out = imageFile;
    disk.free.assign(DiskSectors + 1, false);
    std::uint32_t free = 0, heldButFree = 0;
    for (std::uint32_t n = 0; n <= DiskSectors; ++n) {
        const std::size_t byte = BitmapStart + n / 8;
        const bool vtocFree = byte < vtoc.size() && (vtoc[byte] >> (7 - n % 8) & 1) != 0;
        disk.free[n] = disk.layout.usable(n) && vtocFree && disk.held.count(n) == 0;
        free += disk.free[n];
        heldButFree += vtocFree && disk.held.count(n) != 0;
    }
    // The VTOC's code and total say which DOS wrote the disk, and stay;
    // a total that no DOS writes becomes the layout's own.
    disk.vtocCode = vtoc[0] >= 2 ? vtoc[0] : 2;
    disk.vtocTotal = word(vtoc, 1) == 707 || word(vtoc, 1) == 708 ? word(vtoc, 1) : disk.layout.total;
    if (heldButFree > 0)
        disk.correction = "it marked free " + std::to_string(heldButFree) + " sectors that files hold";
    else if (vtoc[0] != disk.vtocCode || word(vtoc, 1) != disk.vtocTotal || word(vtoc, 3) != free)
        disk.correction = "it counted " + std::to_string(word(vtoc, 3)) + " free sectors of " +
                          std::to_string(word(vtoc, 1)) + ", and " + std::to_string(free) + " of " +
                          std::to_string(disk.vtocTotal) + " are";
    return disk;
}

// Writes the VTOC that the free sectors make.
void writeVtoc(Writable& disk) {
    const std::span<std::uint8_t> vtoc = disk.sector(VtocSector);
    const auto count = static_cast<std::uint32_t>(std::count(disk.free.begin(), disk.free.end(), true));
    vtoc[0] = disk.vtocCode;
    vtoc[1] = static_cast<std::uint8_t>(disk.vtocTotal & 0xFF), vtoc[2] = static_cast<std::uint8_t>(disk.vtocTotal >> 8);
    vtoc[3] = static_cast<std::uint8_t>(count & 0xFF), vtoc[4] = static_cast<std::uint8_t>(count >> 8);
    std::fill(vtoc.begin() + 5, vtoc.begin() + BitmapStart, 0);
    // The bitmap's bytes up to the layout's last sector; those after it are
    // not the layout's to write.
    for (std::uint32_t n = 0; n <= disk.layout.lastUsable; n += 8) {
        std::uint8_t bits = 0;
        for (std::uint32_t b = 0; b < 8; ++b)
            bits = static_cast<std::uint8_t>(bits << 1 | (n + b < disk.free.size() && disk.free[n + b]));
        vtoc[BitmapStart + n / 8] = bits;
    }
}

// Reads the planned image back: the files put are as planned, every other
// file in use reads whole with the bytes it had, and every deleted file that
// the change did not take still reads as it did.
std::string readBack(const Writable& disk, const std::vector<NewFile>& written) {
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
    for (const NewFile& file : written) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const FileEntry& e) {
            return e.state == EntryState::InUse && e.parent == NoParent && e.name == file.name.name &&
                   e.extension == file.name.extension;
        });
        if (found == entries.end()) return file.name.text() + " does not read back";
        const FileContent content = fs.read(*found);
        if (!content.ok() || content.bytes != file.data) return file.name.text() + " does not read back";
    }
    for (const auto& [place, kept] : disk.before) {
        if (disk.changed.count(place) != 0) continue;
        const auto now = at.find(place);
        if (now == at.end() || entries[now->second].state != EntryState::InUse)
            return kept.name + " would not stay as it was";
        const FileContent content = fs.read(entries[now->second]);
        if (!content.ok() || content.bytes != kept.bytes) return kept.name + " would not stay as it was";
    }
    for (const Recoverable& file : disk.deleted) {
        if (file.lost || !file.checked) continue;
        const auto now = at.find(file.place);
        if (now == at.end() || entries[now->second].state != EntryState::Deleted)
            return "the deleted file " + file.name + " would not stay recoverable";
        const FileContent content = fs.read(entries[now->second]);
        if (!content.ok() || content.bytes != file.bytes)
            return "the deleted file " + file.name + " would not stay recoverable";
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

// Marks a file of the main directory deleted as DOS does; it stays
// recoverable while no later file takes its slot or its sectors.
void markDeleted(Writable& disk, const FileEntry& entry) {
    disk.slot(entry.slot)[0] = flag::Deleted;
    const std::string place = std::to_string(entry.slot) + "/";
    disk.changed.insert(place);
    const std::vector<std::uint32_t> chain = chainOf(*disk.image, entry);
    for (std::uint32_t n : chain) {
        disk.held.erase(n);
        if (disk.layout.usable(n)) disk.free[n] = true;
    }
    disk.deleted.erase(std::remove_if(disk.deleted.begin(), disk.deleted.end(),
                                      [&](const Recoverable& file) { return file.slot == entry.slot; }),
                       disk.deleted.end());
    // Whether the reader finds it whole again is its chain's affair (a
    // renumbered chain is not): it is kept, but not held to that.
    disk.deleted.push_back({entry.slot, displayName(entry), chain, disk.before[place].bytes, place, false});
}

// The slot a new entry takes: the first one never used; then one whose
// deleted file is lost already; only when there is none, the slot of a
// deleted file that could still be recovered.
std::optional<unsigned> slotFor(Writable& disk, std::vector<std::string>& said) {
    for (unsigned s = 0; s < DirectorySlots; ++s)
        if (disk.slot(s)[0] == 0) return s;
    std::optional<unsigned> recoverable;
    for (unsigned s = 0; s < DirectorySlots; ++s) {
        if (!(disk.slot(s)[0] & flag::Deleted)) continue;
        const auto file = std::find_if(disk.deleted.begin(), disk.deleted.end(),
                                       [s](const Recoverable& d) { return d.slot == s && !d.lost; });
        if (file == disk.deleted.end()) return s;
        if (!recoverable) recoverable = s;
    }
    if (recoverable) {
        for (Recoverable& file : disk.deleted)
            if (file.slot == *recoverable && !file.lost) {
                file.lost = true;
                said.push_back("slot " + std::to_string(*recoverable) + ": the deleted file " + file.name +
                               " can no longer be recovered");
            }
    }
    return recoverable;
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
    // The boot record of a DOS 2 disk: no flags, three boot sectors loaded
    // at $0700, DOS's start-up address $1540, and a jump to a boot program
    // at $0714 that sets carry and returns: booted without DOS.SYS, the disk
    // ends in the machine's boot error, as DOS 2's own disks do.
    constexpr std::uint8_t BootRecord[] = {0x00, 0x03, 0x00, 0x07, 0x40, 0x15, 0x4C, 0x14, 0x07};
    std::copy(std::begin(BootRecord), std::end(BootRecord), image.begin() + static_cast<std::ptrdiff_t>(header));
    image[header + 0x14] = 0x38; // SEC
    image[header + 0x15] = 0x60; // RTS
    const std::size_t vtoc = header + 3 * 128 + (VtocSector - 4) * sectorSize;
    image[vtoc] = 2;
    image[vtoc + 1] = Dos2Layout.total & 0xFF, image[vtoc + 2] = Dos2Layout.total >> 8;
    image[vtoc + 3] = Dos2Layout.total & 0xFF, image[vtoc + 4] = Dos2Layout.total >> 8;
    for (std::uint32_t n = 0; n < DiskSectors; ++n)
        if (Dos2Layout.usable(n)) image[vtoc + BitmapStart + n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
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
    std::size_t needed = 0;
    for (const NewFile& file : files)
        needed += std::max<std::size_t>(1, (file.data.size() + dataBytes - 1) / dataBytes);
    const auto freeCount = static_cast<std::size_t>(std::count(disk.free.begin(), disk.free.end(), true));
    if (needed > freeCount)
        return {{}, {}, {}, "the files need " + std::to_string(needed) + " sectors, " + std::to_string(freeCount) +
                                " are free"};

    for (const NewFile& file : files) {
        const std::optional<unsigned> found = slotFor(disk, change.done);
        if (!found) return {{}, {}, {}, "the directory is full (64 files)"};
        const unsigned slot = *found;
        // Slots past the directory's end are not read; the one after a new
        // last entry must end it still.
        const bool wasEnd = disk.slot(slot)[0] == 0;
        if (wasEnd && slot + 1 < DirectorySlots) disk.slot(slot + 1)[0] = 0;
        disk.changed.insert(std::to_string(slot) + "/");

        // The sectors to take, in ascending order: first those that no
        // recoverable deleted file holds, so that deleted files stay
        // recoverable while there is room.
        const std::size_t count = std::max<std::size_t>(1, (file.data.size() + dataBytes - 1) / dataBytes);
        std::vector<std::uint32_t> chain;
        for (int pass = 0; pass < 2 && chain.size() < count; ++pass)
            for (std::uint32_t n = 0; n <= DiskSectors && chain.size() < count; ++n)
                if (disk.free[n] && disk.recoverableHolds(n) == (pass == 1)) chain.push_back(n);
        std::sort(chain.begin(), chain.end());
        for (Recoverable& lost : disk.deleted)
            if (std::any_of(lost.chain.begin(), lost.chain.end(),
                            [&](std::uint32_t n) { return std::find(chain.begin(), chain.end(), n) != chain.end(); }))
                lost.lost = true;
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
        }
        const std::span<std::uint8_t> entry = disk.slot(slot);
        entry[0] = file.locked ? flag::File | flag::Locked : flag::File;
        entry[1] = static_cast<std::uint8_t>(count & 0xFF), entry[2] = static_cast<std::uint8_t>(count >> 8);
        entry[3] = static_cast<std::uint8_t>(chain[0] & 0xFF), entry[4] = static_cast<std::uint8_t>(chain[0] >> 8);
        std::copy(file.name.name.begin(), file.name.name.end(), entry.begin() + 5);
        std::copy(file.name.extension.begin(), file.name.extension.end(), entry.begin() + 13);
        change.done.push_back("put " + file.name.text() + ": " + sectorsText(count) + ", slot " + std::to_string(slot));
    }
    writeVtoc(disk);
    change.vtocCorrection = disk.correction;
    if (std::string problem = readBack(disk, files); !problem.empty())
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
        change.done.push_back("rm " + shown + ": " + sectorsText(entry->sectors) + " freed, slot " +
                              std::to_string(entry->slot));
    }
    writeVtoc(disk);
    change.vtocCorrection = disk.correction;
    if (std::string problem = readBack(disk, {}); !problem.empty())
        return {{}, {}, {}, "the change did not read back (" + problem + "): nothing was written"};
    change.image = std::move(disk.out);
    return change;
}

} // namespace m65::disk
