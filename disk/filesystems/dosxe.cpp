/*
 * Reads a DOS XE disk into a list of entries and, on request, the bytes of a file. The constructor
 * does the whole directory walk: first the VTOC, then the bitmap's order of bits, then
 * readDirectory from the main directory down, each step using what the earlier ones stored. Later,
 * read goes from an entry's map clusters to its data clusters. Both paths put a cluster through
 * check before they use its contents, so a chain that does not fit its labels ends in a message.
 */
#include "dosxe.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

namespace m65::disk {

namespace {

constexpr std::uint32_t VtocCluster = 4;
constexpr std::size_t ClusterBytes = 256;
constexpr std::size_t DataBytes = 250; // the rest is the cluster's label
constexpr std::size_t EntrySize = 49;
// Five entries fill 245 bytes; the word at 248 links to the next cluster, and the label starts at
// 250.
constexpr unsigned EntriesPerCluster = 5;
constexpr unsigned MapSlots = 12;
// Two-byte cluster numbers fill the 250 bytes before the label, so 12 maps reach 1500 data
// clusters.
constexpr std::size_t MapEntries = 125;

namespace status {
constexpr unsigned Folder = 0x01;
constexpr unsigned InUse = 0x40;
constexpr unsigned Deleted = 0x80;
} // namespace status

// "2024-03-09"; the year counts from 1900, from 2000 below 87.
std::optional<std::string> dateOf(std::span<const std::uint8_t> bytes) {
    if (bytes[0] == 0 && bytes[1] == 0) return std::nullopt;
    // Seven bits of year, four of month and five of day run across the two bytes: 0x30, 0x69 gives
    // 24, 3 and 9, thus 2024-03-09.
    const unsigned stored = bytes[0] >> 1;
    const unsigned year = stored < 87 ? 2000 + stored : 1900 + stored;
    const unsigned month = (bytes[0] & 1u) << 3 | bytes[1] >> 5, day = bytes[1] & 0x1Fu;
    char text[24];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return std::string(text);
}

// What a cluster's label says: its file, its volume and its place.
struct Label {
    std::uint32_t file, volume;
    std::uint8_t index, kind;
};

class DosXeFileSystem final : public FileSystem {
public:
    explicit DosXeFileSystem(const DiskImage& image) : image_(image), single_(image.geometry().sectorSize == 128) {
        const Bytes vtoc = cluster(VtocCluster);
        // Without a VTOC, total_ stays 0 and bitmap_ empty, which turns off check's upper bound
        // and its bitmap test; the directory is still tried.
        if (!vtoc.empty()) {
            total_ = word(vtoc, 2);
            free_ = word(vtoc, 4);
            volume_ = word(vtoc, 8);
            bitmap_.assign(vtoc.begin() + 10, vtoc.end());
        }
        bitsFromTheTop_ = bitOrder();
        readDirectory(image.sector(1).bytes[0x1D], 0, NoParent, 0);
    }

    std::string_view id() const override { return "dosxe"; }
    std::string_view title() const override { return "DOS XE"; }
    std::optional<std::uint32_t> freeSectors() const override {
        if (bitmap_.empty()) return std::nullopt;
        return free_ * (single_ ? 2u : 1u);
    }
    const std::vector<FileEntry>& entries() const override { return entries_; }

    FileContent read(const FileEntry& entry) const override {
        if (entry.folder) return {{}, "a folder", {}};
        // Deleted entries stop here too, as readDirectory gives each of them a problem.
        if (!entry.problem.empty()) return {{}, entry.problem, {}};
        const std::size_t at = indexOf(entries_, entry); // stored_ stands beside entries_
        if (at == entries_.size()) return {{}, "no entry of this disk", {}};
        const Stored* stored = &stored_[at];
        FileContent content;
        auto fail = [&content](std::string why) {
            content.bytes.clear();
            content.error = std::move(why);
            return content;
        };
        // full counts the clusters filled to 250 bytes, lastBytes what the one after them holds: 2
        // and 30 make 530 bytes in 3 clusters, taken as 250, 250 and 30.
        const std::uint64_t length = std::uint64_t{stored->full} * DataBytes + stored->lastBytes;
        if (stored->lastBytes > DataBytes)
            return fail("the last cluster's " + number(stored->lastBytes) + " bytes are more than its " +
                        number(DataBytes));
        const std::uint32_t wanted = stored->full + 1;
        // Shared by maps and data, so a cluster that the file lists twice, in either role, is
        // refused.
        std::set<std::uint32_t> seen;
        std::uint32_t index = 0;
        for (unsigned m = 0; m < MapSlots && index < wanted; ++m) {
            const std::uint32_t map = stored->maps[m];
            if (map == 0)
                return fail("the maps end after " + number(index) + " of its " + number(wanted) + " clusters");
            // A map's label carries its slot and the mark 0x80. A data cluster carries its
            // position, low byte first (300 is 44, 1); the high byte is at most 5, for position
            // 1499, so the two kinds cannot be confused.
            if (std::string problem = check(map, stored->file, stored->volume, {m, 0x80}, seen); !problem.empty())
                return fail("map cluster " + number(map) + problem);
            const Bytes mapBytes = cluster(map);
            for (std::size_t k = 0; k < MapEntries && index < wanted; ++k, ++index) {
                const std::uint32_t data = word(mapBytes, 2 * k);
                if (data == 0)
                    return fail("map cluster " + number(map) + " ends after " + number(index) + " of its " +
                                number(wanted) + " clusters");
                const auto position = static_cast<std::uint16_t>(index);
                if (std::string problem = check(
                        data, stored->file, stored->volume,
                        {static_cast<std::uint8_t>(position & 0xFF), static_cast<std::uint8_t>(position >> 8)}, seen);
                    !problem.empty())
                    return fail("cluster " + number(data) + problem);
                const Bytes bytes = cluster(data);
                // The difference cannot wrap: the clusters before the last add up to full * 250
                // bytes, and the last adds just lastBytes.
                const std::size_t take = std::min<std::uint64_t>(DataBytes, length - content.bytes.size());
                content.bytes.insert(content.bytes.end(), bytes.begin(),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(take));
            }
        }
        if (index < wanted)
            return fail("its 12 maps hold " + number(index) + " of its " + number(wanted) + " clusters");
        return content;
    }

private:
    // What an entry says beyond FileEntry, by the entry's index.
    struct Stored {
        // file and volume are what the labels of the file's clusters must say. For a folder,
        // maps[0] is the first cluster of its directory.
        std::uint32_t file, volume, full, lastBytes;
        std::array<std::uint32_t, MapSlots> maps;
    };

    // A cluster's 256 bytes: a sector of 256, or sectors 2c and 2c + 1 of
    // 128; empty where the image lacks them.
    Bytes cluster(std::uint32_t c) const {
        Bytes bytes;
        if (single_) {
            for (std::uint32_t n : {2 * c, 2 * c + 1}) {
                const Sector sector = image_.sector(n);
                // Half a cluster counts as none: callers take an empty result as absent and
                // otherwise index all 256 bytes.
                if (sector.status != Sector::Present) return {};
                bytes.insert(bytes.end(), sector.bytes.begin(), sector.bytes.end());
            }
        } else {
            const Sector sector = image_.sector(c);
            if (sector.status != Sector::Present || sector.bytes.size() != ClusterBytes) return {};
            bytes.assign(sector.bytes.begin(), sector.bytes.end());
        }
        return bytes;
    }
    std::string absence(std::uint32_t c) const {
        if (c == 0 || (total_ != 0 && c > total_)) return " lies outside the disk's " + number(total_) + " clusters";
        return ": " + image_.absence(single_ ? 2 * c : c);
    }
    // Bit 0 stands for cluster 1, and a set bit means free. Cluster 3 is bit 2: shift 5 from the
    // top, 2 from the bottom. Clusters past the bitmap count as used, and so does 0, whose c - 1
    // wraps to a huge number.
    bool freeInBitmap(std::uint32_t c, bool fromTheTop) const {
        const std::uint32_t bit = c - 1;
        if (bit / 8 >= bitmap_.size()) return false;
        const unsigned shift = fromTheTop ? 7 - bit % 8 : bit % 8;
        return (bitmap_[bit / 8] >> shift & 1) != 0;
    }
    // The bitmap's order of bits: the one by which the VTOC's own cluster
    // and the main directory's are used.
    bool bitOrder() const {
        const std::uint32_t root = image_.sector(1).bytes[0x1D];
        int top = 0, bottom = 0;
        // The order that shows fewer of these clusters free wins, and a tie goes to the top. With
        // a first byte of 0x0F, clusters 1 to 4 are all used from the top and all free from the
        // bottom.
        for (std::uint32_t c : {VtocCluster, root, 1u, 2u, 3u}) {
            top += freeInBitmap(c, true);
            bottom += freeInBitmap(c, false);
        }
        return top <= bottom;
    }

    // Checks cluster c against what refers to it: its label's file, volume
    // and place, the bitmap, the disk's size, and that no chain comes back to it.
    std::string check(std::uint32_t c, std::uint32_t file, std::uint32_t volume,
                      std::pair<std::uint8_t, std::uint8_t> place, std::set<std::uint32_t>& seen) const {
        // The range test comes before the read, so cluster 0 and numbers past total_ are not
        // looked up. An empty result means that the cluster fits; other texts continue the
        // caller's "cluster N".
        const Bytes bytes = c == 0 || (total_ != 0 && c > total_) ? Bytes{} : cluster(c);
        if (bytes.empty()) return absence(c);
        if (!seen.insert(c).second) return " comes twice";
        if (!bitmap_.empty() && freeInBitmap(c, bitsFromTheTop_)) return " is free in the VTOC's bitmap";
        const Label label{word(bytes, 250), word(bytes, 252), bytes[254], bytes[255]};
        if (label.file != file) return " belongs to file " + number(label.file) + ", not to file " + number(file);
        if (label.volume != volume)
            return " is of volume " + number(label.volume) + ", not of volume " + number(volume);
        if (label.index != place.first || label.kind != place.second)
            return " has the label of place " + number(label.kind) + ":" + number(label.index) + ", not of " +
                   number(place.second) + ":" + number(place.first);
        return {};
    }

    // Reads the directory whose first cluster is `first`: its chain of
    // clusters of five entries each, labelled with the directory's file
    // number and places 0, 1, 2, ... marked 0xFF.
    void readDirectory(std::uint32_t first, std::uint32_t file, std::size_t parent, unsigned depth) {
        std::set<std::uint32_t> seen;
        unsigned slot = 0;
        std::uint8_t index = 0;
        for (std::uint32_t c = first; c != 0; ++index) {
            if (std::string problem = check(c, file, volume_, {index, 0xFF}, seen); !problem.empty()) {
                // A folder carries the reason in its own entry; the main directory has no entry,
                // so its reason goes to the notes. Entries read before the break stay.
                if (parent != NoParent)
                    entries_[parent].problem = "its directory cluster " + number(c) + problem;
                else
                    notes_.push_back("the main directory's cluster " + number(c) + problem);
                return;
            }
            const Bytes bytes = cluster(c);
            // slot counts unused entries too, so that parent and slot together identify an entry,
            // as indexOf needs.
            for (unsigned k = 0; k < EntriesPerCluster; ++k, ++slot) {
                const std::span<const std::uint8_t> raw(bytes.data() + k * EntrySize, EntrySize);
                if (raw[0] == 0) continue;
                if (entries_.size() == MostEntries) return;
                FileEntry entry;
                entry.parent = parent;
                entry.slot = slot;
                entry.flags = raw[0];
                std::copy_n(raw.begin() + 1, 8, entry.name.begin());
                std::copy_n(raw.begin() + 9, 3, entry.extension.begin());
                // Follows the order of Stored's fields, not of the entry's bytes: full stands at
                // 12, before file at 15.
                Stored stored{word(raw, 15), word(raw, 17), word(raw, 12), raw[14], {}};
                for (unsigned m = 0; m < MapSlots; ++m)
                    stored.maps[m] = word(raw, 19 + 2 * m);
                entry.length = std::uint64_t{stored.full} * DataBytes + stored.lastBytes;
                entry.sectors = (stored.full + 1) * (single_ ? 2 : 1);
                entry.date = dateOf(raw.subspan(45, 2));
                entry.folder = (raw[0] & status::Folder) != 0;
                if (raw[0] & status::Deleted) {
                    entry.state = EntryState::Deleted;
                    entry.problem = "DOS XE takes a deleted file's clusters again without a trace";
                } else if (!(raw[0] & status::InUse)) {
                    entry.problem = "status " + hexByte(raw[0]) + " is not that of a file";
                }
                // Both lists grow together, so one index serves both. The entry goes in before its
                // folder is walked, which puts folders ahead of their contents; it is reached by
                // index afterwards, since the recursion can move the vector's elements.
                const std::size_t at = entries_.size();
                entries_.push_back(entry);
                stored_.push_back(stored);
                if (entry.folder && entry.state == EntryState::InUse) {
                    // The main directory is depth 0, so the deepest directory read is at depth 63.
                    if (depth + 1 == DeepestFolder) {
                        entries_[at].problem = "folders nested deeper than " + number(DeepestFolder) + " are not read";
                    } else if (!entered_.insert(stored.maps[0]).second) {
                        entries_[at].problem = "its directory is read already: the folders make a loop";
                    } else {
                        readDirectory(stored.maps[0], stored.file, at, depth + 1);
                    }
                }
            }
            c = word(bytes, 248);
        }
    }

    const DiskImage& image_;
    bool single_;
    std::uint32_t total_ = 0, free_ = 0, volume_ = 0;
    std::vector<std::uint8_t> bitmap_;
    bool bitsFromTheTop_ = true;
    std::vector<FileEntry> entries_;
    std::vector<Stored> stored_;
    // First clusters of the folders entered so far, across the whole disk; a second folder that
    // names the same one is not walked.
    std::set<std::uint32_t> entered_;
    std::vector<std::string> notes_;

public:
    std::vector<std::string> notes() const override { return notes_; }
};

} // namespace

bool isDosXe(const DiskImage& image) {
    const Sector boot = image.sector(1);
    return boot.status == Sector::Present && boot.bytes[0] == 'X' && boot.bytes[1] == 3 &&
           word(boot.bytes, 7) == 0x0730;
}

// Call after isDosXe has said yes: the constructor takes the main directory's cluster from sector
// 1 without testing its status again. The image must outlive the result.
std::unique_ptr<FileSystem> openDosXe(const DiskImage& image) { return std::make_unique<DosXeFileSystem>(image); }

} // namespace m65::disk
