/*
 * Makes disk images boot, either straight into one file through m65's own loader (bootInto) or
 * into a DOS taken from another disk (takeDos, then dosInto). Both ways meet in newBootSectors,
 * which opens the changed image again, finds the file in its main directory, lets a callback fill
 * 384 bytes and hands them to writeBootSectors. The file has to be in the change's image before
 * bootInto or dosInto runs, because its start is read from there. Failures to build go into
 * change.error, while takeDos returns nothing and sets why. SpartaDOS disks take their own branch,
 * since their sector 1 also holds the volume table.
 */
#include "boot_disks.hpp"

#include "boot_loader.hpp"
#include "dates.hpp"
#include "describe.hpp"
#include "disk_image.hpp"
#include "file_system.hpp"
#include "host_names.hpp"
#include "loading.hpp"
#include "spartados.hpp"

#include <algorithm>
#include <array>
#include <variant>

namespace m65 {

std::string unbootable(const std::string& shown, std::span<const std::uint8_t> bytes, bool sparta) {
    const std::optional<Executable> executable = readExecutable(bytes);
    // An executable that has no segments gets the same answer as no executable at all, so the loop
    // below has at least one segment to test.
    if (!executable || executable->segments.empty())
        return shown + ": no Atari executable (it does not begin with FF FF and a segment), which --boot needs";
    if (executable->cutShort) return shown + ": the executable ends inside a segment";
    const unsigned end = sparta ? boot::SpartaLoaderEnd : boot::LoaderEnd;
    for (const Segment& segment : executable->segments) {
        // A reversed segment counts as the single address first, so the range tested does not run
        // backwards. The test is the usual one for two inclusive ranges: with a loader at, say,
        // 0700-08FF, a segment 0800-0FFF is refused and 0900-0FFF passes.
        const unsigned last = segment.reversed ? segment.first : segment.last;
        if (segment.first <= end && last >= boot::LoaderStart)
            return shown + ": its segment " + hexWord(segment.first) + "-" + hexWord(segment.last) +
                   " would overwrite m65's boot loader, which takes " + hexWord(boot::LoaderStart) + "-" +
                   hexWord(end) + " while it loads";
    }
    return {};
}

namespace {

// The boot sectors of `change`'s image made anew by `fill`, which is given
// the image opened again and the file `name` of its main directory.
template <class Fill> void newBootSectors(disk::DiskChange& change, const std::string& name, Fill fill) {
    // A change that has already failed keeps its first error, and its boot sectors stay as they
    // are.
    if (!change.ok()) return;
    // The image is parsed from its present bytes, so the entry given to fill tells where the file
    // lies after the change, not before it.
    auto opened = disk::openDiskImage(change.image, change.image.size());
    const auto* image = std::get_if<disk::DiskImage>(&opened);
    if (image == nullptr) {
        change.error = "the image made does not open again";
        return;
    }
    auto fileSystem = disk::openFileSystem(*image);
    const auto* files = std::get_if<std::unique_ptr<disk::FileSystem>>(&fileSystem);
    const disk::FileEntry* entry = nullptr;
    // There is no break: were two entries to match, the last would win. The entry points into the
    // file system's list, so fileSystem must live until fill has run.
    if (files != nullptr)
        for (const disk::FileEntry& e : (*files)->entries())
            if (e.state == disk::EntryState::InUse && e.parent == disk::NoParent && !e.folder && disk::displayName(e) == name)
                entry = &e;
    if (entry == nullptr) {
        change.error = name + " is not on the disk made";
        return;
    }
    std::array<std::uint8_t, 384> sectors{};
    fill(*image, *entry, sectors);
    // keepTable stays false here, so bytes 9 to 47 are written just as fill left them. With true,
    // the old table would be put back over the boot file's pointer in bytes 40 and 41, which the
    // SpartaDOS callbacks have just set.
    writeBootSectors(change.image, sectors);
}

} // namespace

bool writeBootSectors(disk::Bytes& image, std::span<const std::uint8_t> sectors, bool keepTable) {
    auto opened = disk::openDiskImage(image, image.size());
    const auto* disk = std::get_if<disk::DiskImage>(&opened);
    // Nothing has been written yet, so a false result leaves the image unchanged.
    if (disk == nullptr) return false;
    // A SpartaDOS disk's volume table stays: the disk is read through it.
    std::array<std::uint8_t, boot::SpartaTableEnd - 9> table{};
    const bool sparta = keepTable && disk::isSpartaDos(*disk);
    const std::size_t first = disk->offsetOf(1);
    // Saved before the loop overwrites sector 1, and put back after it.
    if (sparta) std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(first + 9), table.size(), table.begin());
    // Runs once for each 128 bytes given: 128 bytes write sector 1 alone, 384 write all three. The
    // size must be a multiple of 128, as each pass copies a full 128. The offset is asked for
    // sector by sector, so nothing here assumes that the three lie next to each other in the image
    // file.
    for (std::uint32_t n = 1; n <= 3 && (n - 1) * 128 < sectors.size(); ++n)
        std::copy_n(sectors.begin() + (n - 1) * 128, 128, image.begin() + static_cast<std::ptrdiff_t>(disk->offsetOf(n)));
    if (sparta) std::copy(table.begin(), table.end(), image.begin() + static_cast<std::ptrdiff_t>(first + 9));
    return true;
}

namespace {

// Boot sectors of a SpartaDOS disk around its own volume table (bytes 9 to
// 47 of sector 1), which is the disk's, not the boot code's.
void keepVolumeTable(const disk::DiskImage& image, std::array<std::uint8_t, 384>& sectors) {
    // Call this once the boot code is in place, as copying the code afterwards would wipe out the
    // table again.
    const disk::Sector table = image.sector(1);
    std::copy(table.bytes.begin() + 9, table.bytes.begin() + boot::SpartaTableEnd, sectors.begin() + 9);
}

// m65's SpartaDOS loader around the disk's own volume table, told the
// file's first sector map, its length, the sector size and the first
// segment's address (where the file goes unless it sets RUN); sector 1
// names the file as the one the disk boots.
void spartaBootInto(disk::DiskChange& change, const disk::DosName& name, std::span<const std::uint8_t> data) {
    // Set inside the callback and used in the message below, which is why it is declared out here;
    // it means something only if the change is still ok.
    std::uint32_t start = 0;
    const std::optional<Executable> executable = readExecutable(data);
    // Stays 0 for data without an executable or a segment, which unbootable refuses.
    const unsigned first = executable && !executable->segments.empty() ? executable->segments.front().first : 0;
    newBootSectors(change, name.text(), [&](const disk::DiskImage& image, const disk::FileEntry& entry, auto& sectors) {
        sectors = boot::spartaLoaderSectors();
        keepVolumeTable(image, sectors);
        start = static_cast<std::uint32_t>(entry.start);
        // Stores the low byte first, as the 6502 reads words: a length of 70000 (hex 011170) in
        // three bytes becomes 70 11 01.
        const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
            for (int k = 0; k < bytes; ++k)
                sectors[at + k] = static_cast<std::uint8_t>(value >> (8 * k) & 0xFF);
        };
        // Bytes 40 and 41 lie inside the volume table, so this has to follow keepVolumeTable or
        // the old pointer would come back.
        put(40, start, 2);
        put(boot::SpartaMapAt, start, 2);
        put(boot::SpartaLengthAt, static_cast<std::uint32_t>(entry.length), 3);
        // 256 does not fit in a byte, so sectors of that size are told by 0, its low byte.
        sectors[boot::SpartaEndAt] = image.geometry().sectorSize == 256 ? 0 : 128;
        put(boot::SpartaStartAt, first, 2);
    });
    if (change.ok())
        change.done.push_back("boot " + name.text() + ": m65's loader in sectors 1 to 3, the file from sector map " +
                              std::to_string(start));
}

} // namespace

void bootInto(disk::DiskChange& change, const disk::DosName& name, std::span<const std::uint8_t> data) {
    // A change that has failed already goes on to the lower path whatever its disk, where
    // newBootSectors returns at once and no done line is added.
    if (change.ok() && disk::isSpartaDosImage(change.image)) {
        // A file replaced that the disk booted is the one it boots again.
        std::erase_if(change.notes, [&](const std::string& said) {
            // The whole text is compared, so only the note about this very file goes and notes
            // about others stay.
            return said == disk::bootFileGoneNote(name.text());
        });
        spartaBootInto(change, name, data);
        return;
    }
    std::uint32_t start = 0;
    newBootSectors(change, name.text(), [&](const disk::DiskImage& image, const disk::FileEntry& entry, auto& sectors) {
        sectors = boot::loaderSectors();
        start = static_cast<std::uint32_t>(entry.start);
        // The sector number is split low byte first: sector 720 (hex 02D0) is stored as D0 02.
        sectors[boot::FirstSectorAt] = static_cast<std::uint8_t>(start & 0xFF);
        sectors[boot::FirstSectorAt + 1] = static_cast<std::uint8_t>(start >> 8);
        sectors[boot::WideSectorsAt] = image.geometry().sectorSize == 256;
        sectors[boot::WideLinksAt] = (entry.flags & 0x04) != 0; // MyDOS's 16-bit links
    });
    if (change.ok())
        change.done.push_back("boot " + name.text() + ": m65's loader in sectors 1 to 3, the file from sector " +
                              std::to_string(start));
}

namespace {

// The DOS of a SpartaDOS disk: its boot sectors and the file whose first
// sector map sector 1 names (bytes 40 and 41), wherever it lies.
std::optional<TakenDos> takeSpartaDos(const LoadedDisk& disk, std::string& why) {
    const disk::Sector first = disk.image.sector(1);
    const std::uint32_t bootMap = disk::word(first.bytes, 40);
    const auto& entries = disk.fileSystem->entries();
    // A pointer of 0 names no file; without that test, an entry whose start is 0 would match it.
    const auto dos = std::find_if(entries.begin(), entries.end(), [&](const disk::FileEntry& e) {
        return e.state == disk::EntryState::InUse && !e.folder && bootMap != 0 && e.start == bootMap;
    });
    if (dos == entries.end()) {
        why = "its sector 1 names no file of the disk to boot: m65 knows no DOS on it";
        return std::nullopt;
    }
    disk::FileContent content = disk.fileSystem->read(*dos);
    if (!content.ok()) {
        why = disk::displayName(*dos) + ": " + content.error;
        return std::nullopt;
    }
    TakenDos taken;
    taken.sparta = true;
    taken.sectorSize = disk.image.geometry().sectorSize;
    taken.sectors = disk.image.sectorCount();
    taken.title = "SpartaDOS";
    taken.layout = "SpartaDOS, " + std::to_string(taken.sectors) + " sectors of " + std::to_string(taken.sectorSize) +
                   " bytes";
    // Sectors that are not present leave zeros in boot. The slots are 128 bytes apart, so this
    // relies on each of the first three sectors being no longer than that.
    for (std::uint32_t n = 1; n <= 3; ++n) {
        const disk::Sector sector = disk.image.sector(n);
        if (sector.status == disk::Sector::Present)
            std::copy(sector.bytes.begin(), sector.bytes.end(), taken.boot + (n - 1) * 128);
    }
    disk::NewFile file;
    file.name = *disk::spartaNameOf(disk::displayName(*dos));
    file.data = std::move(content.bytes);
    // SpartaDOS marks a locked file with bit 0x01 of its flags; takeDos tests 0x20 for the DOS 2
    // family.
    file.locked = (dos->flags & 0x01) != 0;
    if (dos->date) readDate(*dos->date, file.stamp);
    taken.files.push_back(std::move(file));
    return taken;
}

} // namespace

std::optional<TakenDos> takeDos(const std::string& path, std::string& why) {
    bool readFailed = false;
    const auto disk = openDisk(path, why, readFailed);
    if (!disk) return std::nullopt;
    const std::string_view id = disk->fileSystem->id();
    if (id == "spartados") return takeSpartaDos(*disk, why);
    if (id != "dos2" && id != "dos25" && id != "mydos") {
        why = "a disk of " + std::string(disk->fileSystem->title()) +
              ": m65 copies the DOS of DOS 2, DOS 2.5 and MyDOS disks only";
        return std::nullopt;
    }
    // Being a DOS 2 kind of disk is not enough: without boot sectors that lead to its DOS.SYS, the
    // copied sectors would have nothing to load.
    if (bootsOf(disk->image, disk->fileSystem.get()).kind != Boots::Dos) {
        why = "its boot sectors do not point to a DOS.SYS of the disk: m65 knows no DOS on it";
        return std::nullopt;
    }
    TakenDos taken;
    taken.mydos = id == "mydos";
    taken.sectorSize = disk->image.geometry().sectorSize;
    taken.sectors = disk->image.sectorCount();
    taken.title = disk->fileSystem->title();
    taken.layout = taken.title + ", " + std::to_string(taken.sectors) + " sectors of " + std::to_string(taken.sectorSize) +
                   " bytes";
    for (std::uint32_t n = 1; n <= 3; ++n) {
        const disk::Sector sector = disk->image.sector(n);
        if (sector.status == disk::Sector::Present) std::copy(sector.bytes.begin(), sector.bytes.end(), taken.boot + (n - 1) * 128);
    }
    // The names form the outer loop so that DOS.SYS comes first in files, whatever the directory's
    // order. A name that is not found is passed over, which is how a disk without DUP.SYS still
    // yields its DOS.
    for (const char* name : {"DOS.SYS", "DUP.SYS"}) {
        for (const disk::FileEntry& entry : disk->fileSystem->entries()) {
            if (entry.state != disk::EntryState::InUse || entry.folder || entry.parent != disk::NoParent ||
                disk::displayName(entry) != name)
                continue;
            disk::FileContent content = disk->fileSystem->read(entry);
            // One unreadable file gives up the whole DOS, so half a system is not handed back.
            if (!content.ok()) {
                why = std::string(name) + ": " + content.error;
                return std::nullopt;
            }
            disk::NewFile file;
            file.name = *disk::dosNameOf(name);
            file.data = std::move(content.bytes);
            file.locked = (entry.flags & 0x20) != 0;
            taken.files.push_back(std::move(file));
            break;
        }
    }
    return taken;
}

void dosInto(disk::DiskChange& change, const TakenDos& taken) {
    if (taken.sparta) {
        // front() needs files to hold an entry; takeSpartaDos puts exactly one there, the file
        // that boots.
        newBootSectors(change, taken.files.front().name.text(),
                       [&](const disk::DiskImage& image, const disk::FileEntry& dos, auto& sectors) {
                           // The boot code around the table: bytes 0 to 8 and 48 on.
                           std::copy(std::begin(taken.boot), std::end(taken.boot), sectors.begin());
                           keepVolumeTable(image, sectors);
                           // Written last because these bytes belong to the table just copied in,
                           // which still names the new disk's earlier boot file, if it had one.
                           sectors[40] = static_cast<std::uint8_t>(dos.start & 0xFF);
                           sectors[41] = static_cast<std::uint8_t>(dos.start >> 8 & 0xFF);
                       });
        return;
    }
    newBootSectors(change, "DOS.SYS", [&](const disk::DiskImage&, const disk::FileEntry& dosSys, auto& sectors) {
        std::copy(std::begin(taken.boot), std::end(taken.boot), sectors.begin());
        // The copied boot code still holds the sector where DOS.SYS began on the old disk. On the
        // new one it may begin elsewhere: a start at sector 4 is stored as 04 00.
        sectors[15] = static_cast<std::uint8_t>(dosSys.start & 0xFF);
        sectors[16] = static_cast<std::uint8_t>(dosSys.start >> 8 & 0xFF);
    });
}

} // namespace m65
