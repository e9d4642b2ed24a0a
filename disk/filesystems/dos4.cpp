/*
 * Recognises a DOS 4 disk and reads its files through the FileSystem interface. The size of the
 * image picks a layout, which says where the directory and VTOC lie. openDos4 relies on isDos4
 * having accepted the image, since it takes the layout without a test. The constructor lists the
 * entries, then walks the free list and the files' chains to find clusters held twice; read
 * refuses those files and follows the chain again for the others. The image is kept by reference
 * and must outlive the file system.
 */
#include "dos4.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace m65::disk {

namespace {

constexpr unsigned FirstCluster = 8;
constexpr unsigned NoCluster = 128; // DOS 4 numbers no cluster 128
constexpr unsigned EntrySize = 16;

namespace status {
constexpr unsigned Open = 0x01;
constexpr unsigned InUse = 0x40;
constexpr unsigned Deleted = 0x80;
} // namespace status

// Where each density keeps the directory and the VTOC, and how many sectors
// a cluster has.
struct Layout {
    std::uint32_t clusterSectors;
    std::uint32_t firstDirectory, lastDirectory;
    std::uint32_t firstVtoc, lastVtoc;
};

// Only these four pairs of sector size and count are known; an image of any other size is not
// taken for DOS 4.
std::optional<Layout> layoutOf(const DiskImage& image) {
    const std::uint32_t size = image.geometry().sectorSize, count = image.sectorCount();
    if (size == 128 && count == 720) return Layout{6, 349, 359, 360, 360};
    if (size == 128 && count == 1040) return Layout{6, 505, 514, 515, 516};
    if (size == 256 && count == 720) return Layout{3, 355, 359, 360, 360};
    if (size == 256 && count == 1440) return Layout{6, 349, 359, 360, 360};
    return std::nullopt;
}

// The VTOC's bytes, its sectors one after the other; empty where the image
// lacks one.
std::vector<std::uint8_t> vtocOf(const DiskImage& image, const Layout& layout) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t n = layout.firstVtoc; n <= layout.lastVtoc; ++n) {
        const Sector sector = image.sector(n);
        // One absent sector empties the whole result, because a partial table would put wrong
        // links into the chains; isDos4 then refuses the image.
        if (sector.status != Sector::Present) return {};
        bytes.insert(bytes.end(), sector.bytes.begin(), sector.bytes.end());
    }
    return bytes;
}

class Dos4FileSystem final : public FileSystem {
public:
    // The VTOC must come with 256 bytes, as openDos4 makes it: the header bytes and the links,
    // each a byte of up to 255, are used as indexes without a further test.
    Dos4FileSystem(const DiskImage& image, Layout layout, std::vector<std::uint8_t> vtoc)
        : image_(image), layout_(layout), vtoc_(std::move(vtoc)), sectorSize_(image.geometry().sectorSize) {
        const std::uint32_t perSector = sectorSize_ / EntrySize;
        unsigned slot = 0;
        for (std::uint32_t n = layout.firstDirectory; n <= layout.lastDirectory; ++n) {
            const Sector sector = image.sector(n);
            if (sector.status != Sector::Present) break;
            bool ended = false;
            for (std::uint32_t k = 0; k < perSector; ++k, ++slot) {
                const std::span<const std::uint8_t> bytes = sector.bytes.subspan(k * EntrySize, EntrySize);
                // A status of 0 ends the whole directory, not just this sector.
                if (bytes[0] == 0) {
                    ended = true;
                    break;
                }
                FileEntry entry;
                entry.slot = slot;
                entry.flags = bytes[0];
                std::copy_n(bytes.begin() + 5, 8, entry.name.begin());
                std::copy_n(bytes.begin() + 13, 3, entry.extension.begin());
                entry.sectors = bytes[1] * layout.clusterSectors;
                entry.start = bytes[3];
                // lastBytes_ and clusters_ grow in step with entries_, since chain and read use
                // one index for all three.
                lastBytes_.push_back(bytes[2]);
                clusters_.push_back(bytes[1]);
                // Deleted is tested first and wins over the other bits. An entry with only the
                // Open bit passes as a file and can be read.
                if (bytes[0] & status::Deleted) {
                    entry.state = EntryState::Deleted;
                    entry.problem = "DOS 4 gives a deleted file's clusters back to the free list, which keeps no "
                                    "trace of them";
                } else if (!(bytes[0] & (status::InUse | status::Open))) {
                    entry.problem = "status " + hexByte(bytes[0]) + " is not that of a file";
                }
                entries_.push_back(entry);
            }
            if (ended) break;
        }
        // The clusters that the free list holds, and those of each file:
        // none may be in two places.
        std::set<unsigned> listed;
        // Byte 1 heads the free list, each cluster's own byte names the next, and 0 ends it. A
        // link out of range or already seen stops the walk, and what was listed so far still
        // counts.
        for (unsigned cluster = vtoc_[1]; cluster != 0 && listed.size() < 256;) {
            if (cluster < FirstCluster || cluster >= vtoc_.size() || !listed.insert(cluster).second) break;
            cluster = vtoc_[cluster];
        }
        std::vector<unsigned> owners(256, 0);
        for (unsigned cluster : listed)
            ++owners[cluster];
        std::vector<Chain> chains;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            // Entries that are not read get an empty chain, so that chains keeps the same indexes
            // as entries_.
            chains.push_back(entries_[i].state == EntryState::InUse && entries_[i].problem.empty() ? chain(i)
                                                                                                   : Chain{});
            for (unsigned cluster : chains.back().clusters)
                ++owners[cluster];
        }
        for (std::size_t i = 0; i < entries_.size(); ++i)
            for (unsigned cluster : chains[i].clusters)
                if (owners[cluster] > 1) {
                    // Only the first such cluster is kept for each file; the flag lets read say
                    // whether the free list holds it.
                    shared_.push_back({i, cluster, listed.count(cluster) != 0});
                    break;
                }
    }

    std::string_view id() const override { return "dos4"; }
    std::string_view title() const override { return "DOS 4"; }
    // Taken from the VTOC's own count of free clusters in byte 3, not from the length of the list
    // walked above.
    std::optional<std::uint32_t> freeSectors() const override { return vtoc_[3] * layout_.clusterSectors; }
    const std::vector<FileEntry>& entries() const override { return entries_; }

    FileContent read(const FileEntry& entry) const override {
        if (!entry.problem.empty()) return {{}, entry.problem, {}};
        const std::size_t index = indexOf(entries_, entry);
        if (index == entries_.size()) return {{}, "no entry of this disk", {}};
        for (const Shared& shared : shared_)
            if (shared.file == index)
                return {{},
                        "cluster " + number(shared.cluster) +
                            (shared.free ? " is in the free list too" : " belongs to another file too"),
                        {}};
        const Chain found = chain(index);
        if (!found.error.empty()) return {{}, found.error, {}};
        FileContent content;
        for (std::size_t c = 0; c < found.clusters.size(); ++c) {
            const bool last = c + 1 == found.clusters.size();
            // The last cluster: its full sectors, then the final one up to
            // its last valid byte.
            const std::uint32_t sectors = last ? found.fullSectors + 1 : layout_.clusterSectors;
            for (std::uint32_t k = 0; k < sectors; ++k) {
                const std::uint32_t n = firstSectorOf(found.clusters[c]) + k;
                // (On double density the boot sectors 1 to 3 hold 128 bytes,
                // and no more is taken of them.)
                if (!appendSector(image_, n, last && k + 1 == sectors ? lastBytes_[index] + std::size_t{1} : sectorSize_,
                                  content))
                    return content;
            }
        }
        return content;
    }

private:
    struct Chain {
        std::vector<unsigned> clusters;
        // Set only when a chain reaches its end marker; always less than the sectors of a cluster.
        std::uint32_t fullSectors = 0; // before the final sector of the last cluster
        std::string error;
    };
    struct Shared {
        std::size_t file;
        unsigned cluster;
        bool free;
    };

    // Cluster 8 starts at sector 1. As 128 is skipped, clusters above it move down by one: with 6
    // sectors a cluster, 127 starts at 715 and 129 at 721. The caller must not pass 128 or a
    // number below 8.
    std::uint32_t firstSectorOf(unsigned cluster) const {
        std::uint32_t first = (cluster - FirstCluster) * layout_.clusterSectors + 1;
        if (cluster > NoCluster) first -= layout_.clusterSectors;
        return first;
    }
    // The highest cluster that lies wholly on the disk, found by stepping up from 8 and over 128.
    // With 6 sectors a cluster, 720 sectors end at cluster 127, and 1,040 at 181, which leaves the
    // last two sectors in no cluster.
    unsigned lastCluster() const {
        unsigned last = FirstCluster;
        while (last + 1 < vtoc_.size() &&
               firstSectorOf(last + 1 == NoCluster ? last + 2 : last + 1) + layout_.clusterSectors - 1 <=
                   image_.sectorCount())
            last = last + 1 == NoCluster ? last + 2 : last + 1;
        return last;
    }

    // The clusters of entry i by the VTOC's table, and the count of full
    // sectors in the last.
    Chain chain(std::size_t i) const {
        Chain found;
        const unsigned expected = clusters_[i];
        const unsigned last = lastCluster();
        // Clears the clusters too, so that a broken chain counts as the owner of nothing in the
        // constructor.
        auto fail = [&found](std::string why) {
            found.clusters.clear();
            found.error = std::move(why);
            return found;
        };
        if (expected == 0) return fail("the directory counts 0 clusters");
        // Can only fail on sectors of 128 bytes, since the field is a single byte.
        if (lastBytes_[i] >= sectorSize_)
            return fail("the last valid byte, " + number(lastBytes_[i]) + ", lies past a sector of " +
                        number(sectorSize_));
        std::set<unsigned> seen;
        for (unsigned cluster = static_cast<unsigned>(entries_[i].start);;) {
            if (cluster == NoCluster || cluster < FirstCluster || cluster > last)
                return fail("cluster " + number(cluster) + " is none of the disk's");
            if (!seen.insert(cluster).second) return fail("cluster " + number(cluster) + " comes twice in the chain");
            found.clusters.push_back(cluster);
            const unsigned next = vtoc_[cluster];
            // Clusters are numbered from 8, so a smaller value cannot be a link: it ends the file
            // and counts the full sectors before the final one. With links 20 to 21 and a 2 at 21,
            // the file has two clusters and ends in the third sector of the second.
            if (next < FirstCluster) {
                // The final sector follows the full ones, so their count must stay below the
                // cluster's size.
                if (next >= layout_.clusterSectors)
                    return fail("cluster " + number(cluster) + " ends the file after " + number(next) +
                                " full sectors, more than a cluster has");
                found.fullSectors = next;
                break;
            }
            // A chain longer than the directory says is given up here, so the error below then
            // names one cluster more than expected, whatever the chain's true length.
            if (found.clusters.size() > expected) break;
            cluster = next;
        }
        if (found.clusters.size() != expected)
            return fail("the chain holds " + number(found.clusters.size()) + " clusters, the directory says " +
                        number(expected));
        return found;
    }

    const DiskImage& image_;
    Layout layout_;
    std::vector<std::uint8_t> vtoc_;
    std::uint32_t sectorSize_;
    std::vector<FileEntry> entries_;
    std::vector<unsigned> lastBytes_, clusters_;
    std::vector<Shared> shared_;
};

} // namespace

bool isDos4(const DiskImage& image) {
    const auto layout = layoutOf(image);
    if (!layout) return false;
    const std::vector<std::uint8_t> vtoc = vtocOf(image, *layout);
    // The size is tested first: an absent VTOC sector gives an empty vector, which must not be
    // indexed.
    if (vtoc.size() < 8 || (vtoc[0] != 'R' && vtoc[0] != 'C')) return false;
    return vtoc[2] == 0 && vtoc[4] == 0 && vtoc[5] == 0 && vtoc[6] == 0 && vtoc[7] == 0;
}

std::unique_ptr<FileSystem> openDos4(const DiskImage& image) {
    const Layout layout = *layoutOf(image);
    std::vector<std::uint8_t> vtoc = vtocOf(image, layout);
    // A VTOC of 128 bytes is filled up with zeros. Chains stay below them, as that disk ends at
    // cluster 127, and a free-list link that points into them reads 0 and ends the walk.
    vtoc.resize(256, 0); // one byte a cluster, whatever the VTOC's sectors hold
    return std::make_unique<Dos4FileSystem>(image, layout, std::move(vtoc));
}

} // namespace m65::disk
