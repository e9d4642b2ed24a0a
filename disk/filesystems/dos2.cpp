#include "dos2.hpp"

#include "dos2_format.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace m65::disk {

namespace {

using dos2::DirectorySectors;
using dos2::EntriesPerSector;
using dos2::EntrySize;
using dos2::FirstDirectorySector;
using dos2::VtocSector;
// A chain whose length the directory does not decide.
constexpr std::uint32_t AnyCount = 0xFFFFFFFF;

namespace flag = dos2::flag;

std::string number(std::uint32_t n) { return std::to_string(n); }

// What an entry's flags make of it. Real disks carry files whose "open for
// output" bit was never cleared (0x03, 0x23, 0x43); they are files all the same.
enum class Kind { File, Deleted, Folder, Unknown };
Kind kindOf(unsigned flags) {
    if (flags & flag::Deleted) return Kind::Deleted;
    if (flags == flag::Folder) return Kind::Folder;
    if (flags & (flag::InUse | flag::OpenForOutput)) return Kind::File;
    return Kind::Unknown;
}

// The sectors a chain has passed: a short list for the short chains that
// most files have, a bitmap of the whole disk once a chain grows long.
class VisitedSectors {
public:
    explicit VisitedSectors(std::uint32_t sectors) : sectors_(sectors) {}

    // False when `n` was visited already.
    bool insert(std::uint32_t n) {
        if (!map_.empty()) {
            if (map_[n]) return false;
            map_[n] = true;
            return true;
        }
        const auto listed = list_.begin() + listed_;
        if (std::find(list_.begin(), listed, n) != listed) return false;
        list_[listed_++] = n;
        if (listed_ == list_.size()) {
            map_.assign(sectors_ + 1u, false);
            for (std::uint32_t seen : list_)
                map_[seen] = true;
        }
        return true;
    }

private:
    // The first sectors in a list of their own, which a short chain never
    // outgrows; from the 64th on, a map of the disk.
    std::uint32_t sectors_;
    std::array<std::uint32_t, 64> list_;
    std::size_t listed_ = 0;
    std::vector<bool> map_;
};

// How a chain's sectors name their file.
struct Owner {
    enum Rule {
        Slot,      // every sector carries the entry's slot: what DOS 2 writes
        FirstSeen, // every sector carries the number that the first one does
        None,      // 16-bit links, which leave no room for a number
    };
    Rule rule;
    unsigned slot = 0;
    // The sectors that the directory counts, where the chain is not held to
    // them: they tell a last sector of no bytes from a break.
    std::uint32_t counted = static_cast<std::uint32_t>(-1);
};

// What the VTOC says, and where the image does not bear it out.
struct Vtoc {
    std::optional<std::uint32_t> free;
    std::vector<std::string> notes;
    bool formatted = false; // present, and its first byte is that of DOS 2 or MyDOS (2 or more)
    bool mydos = false;     // MyDOS writes 3 or more there, or counts 708 usable sectors of 720
    bool dos25 = false;     // DOS 2.5's enhanced density: 1040 sectors, a second VTOC in sector 1024
    bool dos1 = false;      // Atari DOS 1: code 1, 709 usable sectors
    // Its DOS's own: the code and a count of usable sectors that DOS 2, DOS
    // 2.5 or MyDOS writes on a disk of this size, and no more free than usable.
    bool itsDos = false;
};

// The free sectors that a VTOC's bitmap marks, sectors `from` to `to`.
std::uint32_t bitmapCount(std::span<const std::uint8_t> bytes, std::size_t firstByte, std::uint32_t firstSector,
                          std::uint32_t from, std::uint32_t to) {
    std::uint32_t count = 0;
    for (std::uint32_t n = from; n <= to; ++n) {
        const std::size_t at = firstByte + (n - firstSector) / 8;
        if (at < bytes.size()) count += bytes[at] >> (7 - n % 8) & 1;
    }
    return count;
}

Vtoc readVtoc(const DiskImage& image) {
    Vtoc vtoc;
    const Sector sector = image.sector(VtocSector);
    if (sector.status != Sector::Present) {
        vtoc.notes.push_back("sector 360, the VTOC, is missing: the image is cut short");
        return vtoc;
    }
    const std::uint32_t usable = word(sector.bytes, 1), free = word(sector.bytes, 3);
    vtoc.free = free;
    vtoc.formatted = sector.bytes[0] >= 2;
    vtoc.dos1 = sector.bytes[0] == 1 && usable == 709 && image.geometry().sectorSize == 128;
    // DOS 2 knows 720 sectors, and DOS 2.5 1040 of 128 bytes: any other
    // disk of this layout is MyDOS's.
    const std::uint32_t sectors = image.sectorCount();
    const bool dos2Size = sectors == 720 || (sectors == 1040 && image.geometry().sectorSize == 128);
    vtoc.mydos = sector.bytes[0] >= 3 || (sectors == 720 && usable == 708) || !dos2Size;
    const bool dosCount = (sectors == 720 && (usable == 707 || usable == 708)) ||
                          (sectors == 1040 && (usable == 1010 || usable == 1011));
    const bool mydosCount = sector.bytes[0] >= 2 && sector.bytes[0] <= 0x22 && usable <= sectors && usable + 64 >= sectors;
    vtoc.itsDos = free <= usable && (sector.bytes[0] == 2 ? dosCount || mydosCount : mydosCount);
    // DOS 2.5 counts the free sectors below 720 in the VTOC, those from 720
    // on in the second VTOC; each count is taken where its bitmap bears it
    // out (a disk that DOS 2.0 wrote last has a stale second VTOC).
    const Sector second = image.sector(1024);
    if (image.sectorCount() == 1040 && image.geometry().sectorSize == 128 && sector.bytes[0] < 3 &&
        second.status == Sector::Present) {
        vtoc.dos25 = true;
        const std::uint32_t low = bitmapCount(sector.bytes, 10, 0, 0, 719);
        const std::uint32_t high = bitmapCount(second.bytes, 0, 48, 720, 1023);
        const std::uint32_t highCount = word(second.bytes, 122);
        vtoc.free = (free == low ? free : low) + (highCount == high ? highCount : high);
    }
    // An image cut short holds fewer sectors than its header counts.
    const std::uint32_t held = image.sectorsHeld();
    if (usable > held)
        vtoc.notes.push_back("the VTOC counts " + number(usable) + " usable sectors on a disk of " + number(held));
    if (free > usable) vtoc.notes.push_back("the VTOC counts " + number(free) + " free sectors of " + number(usable));
    return vtoc;
}

class Dos2FileSystem final : public FileSystem {
public:
    Dos2FileSystem(const DiskImage& image, Vtoc vtoc, std::vector<FileEntry> entries, bool mydos, bool litedos = false)
        : image_(image), vtoc_(std::move(vtoc)), entries_(std::move(entries)), mydos_(mydos && !litedos),
          dos25_(!mydos && !litedos && vtoc_.dos25), litedos_(litedos) {
        // DOS 2 gives no file sector 720; a disk whose files use it is MyDOS's.
        if (!mydos_ && !litedos_ && image_.sectorCount() == 720)
            for (const FileEntry& entry : entries_) {
                if (entry.state != EntryState::InUse || entry.folder || entry.title) continue;
                FileContent content = read(entry);
                if (content.ok() && std::find(content.sectors.begin(), content.sectors.end(), 720u) != content.sectors.end())
                    mydos_ = true;
                keepRead(entry, std::move(content));
            }
        // Whether a deleted file's chain is still whole decides its state.
        for (FileEntry& entry : entries_) {
            if (entry.state != EntryState::Deleted) continue;
            FileContent content = read(entry);
            if (!content.ok()) {
                entry.state = EntryState::Overwritten;
                entry.problem = content.error;
            } else {
                keepRead(entry, std::move(content));
            }
        }
    }

    std::string_view id() const override {
        return litedos_ ? "litedos" : mydos_ ? "mydos" : dos25_ ? "dos25" : vtoc_.dos1 ? "dos1" : "dos2";
    }
    std::string_view title() const override {
        return litedos_ ? "LiteDOS" : mydos_ ? "MyDOS" : dos25_ ? "DOS 2.5" : vtoc_.dos1 ? "DOS 1" : "DOS 2";
    }
    std::optional<std::uint32_t> freeSectors() const override { return vtoc_.free; }
    std::vector<std::string> notes() const override { return vtoc_.notes; }
    const std::vector<FileEntry>& entries() const override { return entries_; }

    FileContent read(const FileEntry& entry) const override {
        // A file read while the disk was opened is not read again the first
        // time it is asked for (a file system is read by one thread).
        if (const std::size_t at = indexOf(entry); at < kept_.size() && kept_[at]) {
            FileContent content = std::move(*kept_[at]);
            kept_[at].reset();
            return content;
        }
        if (entry.folder) return {{}, "a folder", {}};
        if (entry.title) return {{}, "a title line, no file", {}};
        if (entry.state == EntryState::Overwritten || !entry.problem.empty()) return {{}, entry.problem, {}};
        const auto first = static_cast<std::uint32_t>(entry.start);
        // DOS 1 wrote files whose flags lack DOS 2's bit 0x02; on its own
        // disks deleted files are DOS 1's too.
        const bool dos1 = image_.geometry().sectorSize == 128 && !(entry.flags & flag::WideLinks) &&
                          (entry.state == EntryState::Deleted ? vtoc_.dos1
                                                              : (entry.flags & flag::InUse) && !(entry.flags & flag::Dos2));
        if (dos1 && entry.state == EntryState::Deleted) return readDos1Chain(first, entry.slot, entry.sectors);
        if (entry.state == EntryState::Deleted) {
            // The file numbers are the evidence that a deleted file's sectors
            // were not taken again; only MyDOS's 16-bit links, on a disk too
            // large for 10-bit ones, have none. DOS 2.5 keeps 10-bit links
            // with file numbers on its 1040-sector disks.
            const bool wide = (entry.flags & flag::WideLinks) != 0 || (mydos_ && image_.sectorCount() > 1023);
            return readChain(first, wide ? Owner{Owner::None} : Owner{Owner::Slot, entry.slot}, entry.sectors);
        }
        if (first == 0) return {{}, "the first sector is 0", {}};
        if (first > image_.sectorCount())
            return {{}, "the first sector, " + number(first) + ", lies outside the image, which has " +
                            counted(image_.sectorCount(), "sector", "sectors"), {}};
        if (entry.sectors == 0 && !(entry.flags & flag::WideLinks)) {
            // Left open for output before its count was written (whatever
            // its flags say now): the chain, with the file's number in every
            // sector, proves the bytes.
            std::uint32_t count = 0;
            FileContent content = dos1 ? readDos1Chain(first, entry.slot, AnyCount, &count)
                                       : readChain(first, {Owner::Slot, entry.slot}, AnyCount, &count);
            if (content.ok())
                content.note = "left open for output: the directory counts 0 sectors, the chain " + number(count);
            else if (!(entry.flags & flag::OpenForOutput) && !content.broken)
                return {{}, "the directory counts 0 sectors", {}};
            return content;
        }
        if (entry.sectors == 0) return {{}, "the directory counts 0 sectors", {}};
        if (entry.sectors > image_.sectorCount())
            return {{}, "the directory counts " + counted(entry.sectors, "sector", "sectors") + ", more than the image has", {}};
        if (dos1) {
            FileContent content = readDos1Chain(first, entry.slot, AnyCount);
            if (content.ok()) return withCountNoted(std::move(content), entry);
            // DOS 2's sectors under flags without DOS 2's bit, as some
            // copiers leave them: its own number in every sector, each but
            // the last full (where DOS 1 counts its sectors), the last marked
            // by a link to nothing.
            FileContent dos2 = readChain(first, {Owner::Slot, entry.slot, closedCount(entry)}, AnyCount);
            if (!dos2.ok()) return content;
            for (std::size_t i = 0; i + 1 < dos2.sectors.size(); ++i)
                if (dos2::Tail::decode(image_.sector(dos2.sectors[i]).bytes, false).used != 125) return content;
            dos2.note = "its flags (" + hexByte(entry.flags) + ") lack DOS 2's bit 0x02, but its sectors are DOS 2's";
            return withCountNoted(std::move(dos2), entry);
        }
        if (entry.flags & flag::WideLinks)
            return withCountNoted(readChain(first, {Owner::None, 0, closedCount(entry)}, AnyCount), entry);

        FileContent content = readChain(first, {Owner::Slot, entry.slot, closedCount(entry)}, AnyCount);
        if (content.ok()) return withCountNoted(std::move(content), entry);
        // A directory that a utility has sorted, or a DOS that writes no
        // file numbers, leaves a chain whole but numbered otherwise: one
        // number throughout, and exactly the sectors the entry counts.
        // A chain that the entry of that number in the same directory starts
        // is that entry's, and this one only points into it.
        FileContent other = readChain(first, {Owner::FirstSeen, entry.slot}, entry.sectors);
        if (!other.ok() || other.note.empty() || ownedByAnother(entry, first)) return content;
        return other;
    }

private:
    std::size_t indexOf(const FileEntry& entry) const {
        return &entry >= entries_.data() && &entry < entries_.data() + entries_.size()
                   ? static_cast<std::size_t>(&entry - entries_.data())
                   : entries_.size();
    }
    void keepRead(const FileEntry& entry, FileContent content) {
        if (kept_.empty()) kept_.resize(entries_.size());
        kept_[indexOf(entry)] = std::move(content);
    }

    // The directory's count of a file that was closed; of one left open for
    // output, none: its last sector may never have been written, and a
    // blank one there is no end of the file.
    static std::uint32_t closedCount(const FileEntry& entry) {
        return (entry.flags & flag::OpenForOutput) ? AnyCount : entry.sectors;
    }

    // A chain read whole whose length is not the directory's count is said.
    static FileContent withCountNoted(FileContent content, const FileEntry& entry) {
        const auto count = static_cast<std::uint32_t>(content.sectors.size());
        if (content.ok() && count != entry.sectors) {
            const std::string said =
                "the chain holds " + counted(count, "sector", "sectors") + ", the directory says " + number(entry.sectors);
            content.note = content.note.empty() ? said : content.note + "; " + said;
        }
        return content;
    }

    // True when the chain from `first` carries the number of another entry
    // of `entry`'s directory that starts it too.
    bool ownedByAnother(const FileEntry& entry, std::uint32_t first) const {
        const unsigned carried = numberAt(first);
        return std::any_of(entries_.begin(), entries_.end(), [&](const FileEntry& other) {
            return &other != &entry && other.parent == entry.parent && other.slot == carried && other.start == first &&
                   other.state == EntryState::InUse && !other.folder;
        });
    }
    // The file number that sector n carries; 0 for a sector the image
    // lacks, which no chain passes.
    unsigned numberAt(std::uint32_t n) const {
        const Sector sector = image_.sector(n);
        if (sector.status != Sector::Present) return 0;
        return dos2::Tail::decode(sector.bytes, false).fileNumber;
    }

    // Follows a chain from `first`; every rule that a sound chain keeps is
    // checked, and the walk ends at the first that it breaks. Since no
    // sector may come twice, it takes at most as many steps as the disk has
    // sectors.
    FileContent readChain(std::uint32_t first, Owner owner, std::uint32_t expected,
                          std::uint32_t* sectorsRead = nullptr) const {
        FileContent content;
        std::uint32_t count = 0;
        // What was read before a failure is kept apart.
        auto fail = [&content](std::string why) {
            content.partial = std::move(content.bytes);
            content.bytes.clear();
            content.error = std::move(why);
            content.note.clear();
            return content;
        };
        // The chain breaks: what came before it is all the chain proves.
        auto broken = [&content, &count, &fail](std::string why) {
            content.broken = count > 0;
            return fail(std::move(why));
        };
        if (first == 0) return fail("the first sector is 0");
        VisitedSectors seen(image_.sectorCount());
        if (const std::uint32_t counted = expected != AnyCount ? expected : owner.counted;
            counted != AnyCount && counted <= image_.sectorCount()) {
            content.bytes.reserve(std::size_t{counted} * (image_.geometry().sectorSize - 3));
            content.sectors.reserve(counted);
        }
        // The number the chain must carry; under FirstSeen, its first sector's.
        unsigned fileNumber = owner.rule == Owner::FirstSeen ? numberAt(first) : owner.slot & 0x3F;
        for (std::uint32_t n = first; n != 0;) {
            const auto sectorName = [n] { return "sector " + number(n); };
            const Sector sector = image_.sector(n);
            if (sector.status != Sector::Present) return broken(image_.absence(n));
            // A sector of zeros after the first was never written: no chain
            // of DOS 2 ends in one, whatever number it may seem to carry.
            if (count > 0 && std::all_of(sector.bytes.begin(), sector.bytes.end(), [](std::uint8_t b) { return b == 0; })) {
                // A writer that fills the last sector exactly may write one
                // more, of no bytes and no link: for file 0 (and on a disk
                // of no file numbers), a sector of zeros. It ends the file
                // where the directory counts it, and, said, where it does not.
                const bool fileZero = owner.rule == Owner::None || fileNumber == 0;
                const std::uint32_t counted = expected != AnyCount ? expected : owner.counted;
                if (fileZero && counted != AnyCount && counted == count + 1 && seen.insert(n)) {
                    content.sectors.push_back(n);
                    ++count;
                    break;
                }
                if (fileZero && counted != AnyCount && counted == count) {
                    content.note = sectorName() + ", after its last sector, holds no bytes and links nowhere, and the "
                                                  "directory does not count it";
                    break;
                }
                return broken(sectorName() + " is blank: the chain breaks there");
            }
            if (!seen.insert(n)) return fail(sectorName() + " comes twice in the chain");
            ++count;

            const std::span<const std::uint8_t> bytes = sector.bytes;
            const std::size_t dataBytes = bytes.size() - 3;
            const bool wide = owner.rule == Owner::None;
            const dos2::Tail tail = dos2::Tail::decode(bytes, wide);
            const std::size_t used = tail.used;
            if (!wide) {
                const unsigned carried = tail.fileNumber;
                // DOS stops there ("file number mismatch"), after the
                // bytes of the sectors before it.
                if (carried != fileNumber) {
                    content.broken = count > 1;
                    return fail(sectorName() + " belongs to file " + number(carried) + ", not to file " +
                                number(fileNumber));
                }
            }
            if (used > dataBytes)
                return fail(sectorName() + " claims " + number(static_cast<std::uint32_t>(used)) +
                            " data bytes, more than its " + number(static_cast<std::uint32_t>(dataBytes)));
            content.bytes.insert(content.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
            content.sectors.push_back(n);
            n = tail.next;
        }
        if (expected != AnyCount && count != expected)
            return fail("the chain holds " + counted(count, "sector", "sectors") + ", the directory says " + number(expected));
        if (sectorsRead) *sectorsRead = count;
        if (owner.rule == Owner::FirstSeen && fileNumber != owner.slot)
            content.note = "its sectors carry file number " + number(fileNumber) +
                           ": the directory was re-ordered, or the disk was written by a DOS that keeps no file "
                           "numbers";
        return content;
    }

    // A file of DOS 1: each sector carries the file's number and a link as
    // DOS 2's do, and in its last byte, the sector's place in the file
    // (0, 1, 2, ..., from 0 again after 127) or, in the last sector, 0x80
    // and the count of its data bytes; every other sector holds 125.
    FileContent readDos1Chain(std::uint32_t first, unsigned slot, std::uint32_t expected,
                              std::uint32_t* sectorsRead = nullptr) const {
        FileContent content;
        std::uint32_t count = 0;
        auto fail = [&content](std::string why) {
            content.partial = std::move(content.bytes);
            content.bytes.clear();
            content.error = std::move(why);
            return content;
        };
        auto broken = [&content, &count, &fail](std::string why) {
            content.broken = count > 0;
            return fail(std::move(why));
        };
        if (first == 0) return fail("the first sector is 0");
        VisitedSectors seen(image_.sectorCount());
        for (std::uint32_t n = first;;) {
            const auto sectorName = [n] { return "sector " + number(n); };
            const Sector sector = image_.sector(n);
            if (sector.status != Sector::Present) return broken(image_.absence(n));
            if (count > 0 && std::all_of(sector.bytes.begin(), sector.bytes.end(), [](std::uint8_t b) { return b == 0; }))
                return broken(sectorName() + " is blank: the chain breaks there");
            if (!seen.insert(n)) return fail(sectorName() + " comes twice in the chain");
            const std::span<const std::uint8_t> bytes = sector.bytes;
            const dos2::Tail tail = dos2::Tail::decode(bytes, false);
            if (tail.fileNumber != slot)
                return fail(sectorName() + " belongs to file " + number(tail.fileNumber) + ", not to file " +
                            number(slot));
            const std::uint8_t mark = bytes[127];
            const bool last = (mark & 0x80) != 0;
            if (last != (tail.next == 0))
                return fail(last ? sectorName() + " is marked the last of DOS 1's file, yet links to sector " +
                                       number(tail.next)
                                 : sectorName() + " links nowhere, yet DOS 1 does not mark it the last");
            if (!last && mark != count % 128)
                return fail(sectorName() + " is sector " + number(mark) + " of DOS 1's file, where " +
                            number(count % 128) + " comes");
            const std::size_t used = last ? mark & 0x7F : 125;
            if (used > 125)
                return fail(sectorName() + " claims " + number(static_cast<std::uint32_t>(used)) +
                            " data bytes, more than its 125");
            content.bytes.insert(content.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
            content.sectors.push_back(n);
            ++count;
            if (last) break;
            n = tail.next;
        }
        if (expected != AnyCount && count != expected)
            return fail("the chain holds " + counted(count, "sector", "sectors") + ", the directory says " + number(expected));
        if (sectorsRead) *sectorsRead = count;
        return content;
    }

    const DiskImage& image_;
    Vtoc vtoc_;
    std::vector<FileEntry> entries_;
    mutable std::vector<std::optional<FileContent>> kept_; // by entry, what opening the disk read
    bool mydos_;
    bool dos25_;
    bool litedos_;
};

// Reads the directory tree: the main directory, then each folder's
// directory after the folder's own entry. Each entry is judged on its own;
// only the bound on the tree's size ends a directory early.
class TreeReader {
public:
    explicit TreeReader(const DiskImage& image) : image_(image) {}

    std::vector<FileEntry> entries;
    bool mydos = false;
    std::vector<std::size_t> emptyFolders; // folders whose directory lies in the image and holds nothing
    std::size_t dosEntries = 0;            // entries of a file or folder whose first sector lies in the image

    void readMain() { read(FirstDirectorySector, NoParent, 0); }
    // A main directory in sectors of its own order (LiteDOS's).
    void readMain(const std::vector<std::uint32_t>& sectors) { read(sectors, NoParent, 0); }

private:
    // Reads one directory of 64 slots from `first`, up to the first slot
    // that was never used or the first directory sector that the image
    // lacks. Gives the number of entries read.
    std::size_t read(std::uint32_t first, std::size_t parent, unsigned depth) {
        std::vector<std::uint32_t> sectors;
        for (std::uint32_t n = 0; n < DirectorySectors; ++n)
            sectors.push_back(first + n);
        return read(sectors, parent, depth);
    }
    std::size_t read(const std::vector<std::uint32_t>& sectors, std::size_t parent, unsigned depth) {
        std::size_t read = 0;
        for (unsigned slot = 0; slot < sectors.size() * EntriesPerSector; ++slot) {
            const Sector sector = image_.sector(sectors[slot / EntriesPerSector]);
            if (sector.status != Sector::Present) break;
            const std::span<const std::uint8_t> bytes =
                sector.bytes.subspan(slot % EntriesPerSector * EntrySize, EntrySize);
            const unsigned flags = bytes[0];
            if (flags == 0) break;
            if (entries.size() == MostEntries) {
                if (parent != NoParent)
                    entries[parent].problem = "its directory ends early: the folders hold more than 65536 entries";
                break;
            }
            ++read;

            const dos2::Entry stored = dos2::Entry::decode(bytes);
            FileEntry entry;
            entry.parent = parent;
            entry.slot = slot;
            entry.flags = flags;
            entry.sectors = stored.count;
            entry.start = stored.start;
            entry.name = stored.name;
            entry.extension = stored.extension;
            switch (kindOf(flags)) {
            case Kind::Deleted: entry.state = EntryState::Deleted; break;
            case Kind::Folder:
                entry.folder = true;
                mydos = true;
                break;
            case Kind::File:
                if (flags & flag::WideLinks) mydos = true;
                entry.title = entry.start == 0 && entry.sectors == 0;
                break;
            case Kind::Unknown: entry.problem = "flags " + hexByte(flags) + " are not those of a file"; break;
            }
            if (kindOf(flags) != Kind::Unknown && entry.start >= 1 && entry.start <= image_.sectorCount()) ++dosEntries;
            const std::size_t index = entries.size();
            entries.push_back(entry);
            if (entry.folder) enter(index, depth);
        }
        return read;
    }

    void enter(std::size_t folder, unsigned depth) {
        const auto start = static_cast<std::uint32_t>(entries[folder].start);
        std::string& problem = entries[folder].problem;
        const Sector sector = image_.sector(start);
        if (sector.status == Sector::OutsideImage)
            problem = "its directory at sector " + number(start) + " lies outside the image";
        else if (sector.status == Sector::Missing)
            problem = "its directory at sector " + number(start) + " is missing: the image is cut short";
        else if (depth + 1 == DeepestFolder)
            problem = "folders nested deeper than " + number(DeepestFolder) + " are not read";
        else if (!read_.insert(start).second)
            problem = "its directory at sector " + number(start) + " is read already: the folders make a loop";
        if (!entries[folder].problem.empty()) return;
        if (read(start, folder, depth + 1) == 0) emptyFolders.push_back(folder);
    }

    const DiskImage& image_;
    std::set<std::uint32_t> read_{FirstDirectorySector};
};

// The first entry that speaks for the disk (a file that reads whole, a
// deleted one still recoverable, a folder whose directory is there and
// empty), or else why none does: the reason of the first entry.
bool anyEntryHolds(const FileSystem& fs, const std::vector<std::size_t>& emptyFolders, std::string& why) {
    if (!emptyFolders.empty()) return true;
    const std::vector<FileEntry>& entries = fs.entries();
    for (const FileEntry& entry : entries) {
        if (entry.title) continue;
        if (entry.folder) {
            if (why.empty() && !entry.problem.empty()) why = "slot " + number(entry.slot) + ": " + entry.problem;
            continue;
        }
        if (entry.state == EntryState::Deleted) return true;
        std::string problem = entry.problem;
        if (entry.state == EntryState::InUse && problem.empty()) {
            const FileContent content = fs.read(entry);
            if (content.ok()) return true;
            problem = content.error;
        }
        if (why.empty()) why = "slot " + number(entry.slot) + ": " + problem;
    }
    return false;
}

} // namespace

std::unique_ptr<FileSystem> openDos2(const DiskImage& image, std::string& why) {
    if (image.sector(FirstDirectorySector).status != Sector::Present) {
        why = "the disk has " + counted(image.sectorCount(), "sector", "sectors") + ", and the directory of DOS 2 begins at 361";
        if (image.sector(FirstDirectorySector).status == Sector::Missing)
            why = "sector 361, the directory, is missing: the image is cut short";
        return nullptr;
    }
    Vtoc vtoc = readVtoc(image);
    TreeReader tree(image);
    tree.readMain();
    const bool formatted = vtoc.formatted, itsDos = vtoc.itsDos;
    const std::size_t dosEntries = tree.dosEntries;
    const bool mydos = tree.mydos || vtoc.mydos;
    const bool empty = tree.entries.empty();
    auto fs = std::make_unique<Dos2FileSystem>(image, std::move(vtoc), std::move(tree.entries), mydos);
    if (empty) {
        // An empty directory is a disk only when a VTOC says it was formatted.
        if (formatted) return fs;
        why = "the directory is empty, and sector 360 holds no VTOC";
        return nullptr;
    }
    // A VTOC of its DOS's own over a directory makes the disk that DOS's,
    // whatever its entries are: each is judged alone.
    if ((itsDos && dosEntries > 0) || anyEntryHolds(*fs, tree.emptyFolders, why)) return fs;
    return nullptr;
}

std::unique_ptr<FileSystem> openLiteDos(const DiskImage& image, std::string& why) {
    const Sector sector = image.sector(VtocSector);
    if (sector.status != Sector::Present) return nullptr;
    const std::span<const std::uint8_t> vtoc = sector.bytes;
    const std::uint8_t code = vtoc[0];
    std::uint32_t cluster = 0, free = 0;
    static constexpr char Name[] = "LiteDOS";
    const bool named = (code & 0x80) && std::equal(Name, Name + 7, vtoc.begin() + 3);
    if (named) {
        cluster = 1 + (code & 0x7Fu);
        free = word(vtoc, 0x71);
    } else if ((code & 0xC0) == 0x40) {
        cluster = 2 * ((code & 0x3Fu) + 1);
        free = word(vtoc, 3);
    } else {
        return nullptr;
    }
    // The VTOC and the directory share the run of whole clusters that holds
    // sector 360: the directory is the rest of it, from 361 to its end, then
    // from its start. Clusters begin at sector 1 (or, on some disks, at a
    // multiple of their size): the reading whose directory holds more files
    // that read whole is the disk's.
    std::unique_ptr<FileSystem> best;
    std::size_t bestCount = 0;
    for (std::uint32_t offset : {1u, 0u}) {
        const std::uint32_t start = (VtocSector - offset) / cluster * cluster + offset;
        std::uint32_t end = start + cluster - 1;
        while (end - start + 1 < 9)
            end += cluster;
        std::vector<std::uint32_t> sectors;
        for (std::uint32_t n = VtocSector + 1; n <= end; ++n)
            sectors.push_back(n);
        for (std::uint32_t n = start; n < VtocSector; ++n)
            sectors.push_back(n);
        TreeReader tree(image);
        tree.readMain(sectors);
        Vtoc notes;
        notes.free = free;
        auto fs = std::make_unique<Dos2FileSystem>(image, notes, std::move(tree.entries), false, true);
        std::size_t count = 0;
        for (const FileEntry& entry : fs->entries())
            count += entry.state == EntryState::InUse && !entry.title && fs->read(entry).ok();
        if (!best || count > bestCount) {
            best = std::move(fs);
            bestCount = count;
        }
    }
    // The VTOC that names LiteDOS is LiteDOS's; one that only has its bits
    // 01 could be any byte, and is taken only where files bear it out.
    if (bestCount == 0 && (!named || !best->entries().empty())) {
        if (named) why = "a LiteDOS VTOC, and no file of its directory reads whole";
        return nullptr;
    }
    return best;
}

} // namespace m65::disk
