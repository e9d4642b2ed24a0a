// The DOSes beyond DOS 2's own: DOS 1 files, DOS 2.5's free space, DOS 3,
// DOS 4, DOS XE and LiteDOS disks, title entries, files left open for output,
// and ATX images, each read whole or failed with its reason.

#include "disk_image.hpp"
#include "disk_image_builder.hpp"
#include "file_system.hpp"
#include "opened_disk.hpp"
#include "other_dos_builders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace m65::disk {
namespace {

using fixtures::DiskImageBuilder;
using fixtures::Dos3Builder;
using fixtures::Dos4Builder;
using fixtures::DosXeBuilder;
using fixtures::Flags;
using fixtures::ImageBytes;
using fixtures::pattern;
using Opened = fixtures::OpenedDisk;

Opened open(const Bytes& bytes) { return fixtures::openDisk(bytes); }

// Returns consecutive sector numbers, the end excluded: run(2, 64) gives 2 to 65. A count of 0
// gives an empty list.
std::vector<std::uint32_t> run(std::uint32_t from, std::uint32_t count) {
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t n = from; n < from + count; ++n)
        sectors.push_back(n);
    return sectors;
}

// One disk mixes three files whose sectors carry sequence bytes with one whose sectors carry byte
// counts, so the reader has to tell the two kinds apart file by file, not once for the disk.
TEST(Dos1, FilesAreReadByTheirSequenceBytesBesideDos2Files) {
    // DOS.SYS of 8,000 bytes is 64 sectors; the DOS 2 reading took their
    // sequence bytes for counts.
    DiskImageBuilder disk;
    disk.vtoc(1, 709, 600);
    // 8,000 bytes are exactly 64 sectors of 125, so the last sector is full and nothing but its
    // end mark tells it from the others.
    fixtures::dos1File(disk, 0, "DOS", "SYS", pattern(8000, 1), run(2, 64)); // sectors 2 and 3 hold data
    // An empty file still owns a sector, here 100, which is its last and holds no bytes.
    fixtures::dos1File(disk, 1, "EMPTY", "", {}, {100});
    // 131 sectors need places 0 to 130, and the sequence byte has seven bits for them, as its top
    // bit marks the last sector. Sectors 200 to 327 take 0 to 127, and the remaining three start
    // again at 0, 1 and 2.
    fixtures::dos1File(disk, 2, "LONG", "DAT", pattern(130 * 125 + 7, 2), run(200, 131));
    disk.file(3, "NEWER", "DAT", pattern(300, 3), Flags::File, {400, 401, 402});
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "dos1");
    EXPECT_EQ(fs.fileSystem->title(), "DOS 1");
    EXPECT_EQ(fs.read(0).bytes, pattern(8000, 1));
    // A read that fails gives no bytes either, so the empty content of the next check proves
    // something only together with this one.
    EXPECT_TRUE(fs.read(1).ok());
    EXPECT_TRUE(fs.read(1).bytes.empty());
    EXPECT_EQ(fs.read(2).bytes, pattern(130 * 125 + 7, 2)); // positions 0 to 127, then 0 again
    EXPECT_EQ(fs.read(3).bytes, pattern(300, 3));
}

// One row of the damage table. The image is a function, so the disk is built when its test runs;
// slot names the file that must fail, and error is compared as a whole text.
struct DamageCase {
    const char* name;
    std::function<Bytes()> image;
    unsigned slot;
    std::string error;
};
// googletest finds this by the argument's type and prints the row's name; without it, the listing
// would show the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damaged : public testing::TestWithParam<DamageCase> {};

// The disk must still open: damage in one file may not cost the others. The file itself must come
// back with its reason and no bytes, not with the part that was read before the damage.
TEST_P(Damaged, IsOneUnreadableFileWithItsReason) {
    const Opened fs = open(GetParam().image());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    const FileContent content = fs.read(GetParam().slot);
    EXPECT_EQ(content.error, GetParam().error);
    EXPECT_TRUE(content.bytes.empty());
}

// The damage is done after both files are laid out and before the image is taken, so it overwrites
// what the builder wrote. BAD's 400 bytes fill sectors 40 to 42 and leave 25 bytes in 43, with
// places 0 to 3.
Bytes dos1Disk(const std::function<void(DiskImageBuilder&)>& damage) {
    DiskImageBuilder disk;
    disk.vtoc(1, 709, 600);
    fixtures::dos1File(disk, 0, "GOOD", "", pattern(100), {10});
    fixtures::dos1File(disk, 1, "BAD", "", pattern(400, 2), {40, 41, 42, 43});
    damage(disk);
    return disk.bytes();
}

// BAD's 2,500 bytes need three blocks of 1,024, chained as 5, 9, 6: out of ascending order, so
// that a reader which took the blocks by number would fail. Slots are counted from 1 here.
Bytes dos3Disk(const std::function<void(Dos3Builder&)>& damage) {
    Dos3Builder disk;
    disk.file(1, "GOOD", "", pattern(100)).file(2, "BAD", "DAT", pattern(2500, 2), {5, 9, 6});
    damage(disk);
    return disk.bytes();
}

// In double density a cluster holds 768 bytes, so BAD's 2,000 bytes fill 124 and 125 and leave 464
// in 129. The free list starts out apart from both files, so a row that finds a clash has made it
// itself.
Bytes dos4Disk(const std::function<void(Dos4Builder&)>& damage) {
    Dos4Builder disk(true);
    disk.file(0, "GOOD", "", pattern(100), {9}).file(1, "BAD", "", pattern(2000, 2), {124, 125, 129});
    disk.freeList({130, 131});
    damage(disk);
    return disk.bytes();
}

// A cluster holds 250 data bytes: GOOD takes one and BAD's 600 bytes take three. The builder's
// places run on across the files, so places[0] is GOOD's cluster 7, while places[2] and places[3]
// are the second and third of BAD, clusters 10 and 11.
Bytes dosXeDisk(const std::function<void(DosXeBuilder&)>& damage) {
    DosXeBuilder disk;
    disk.file(0, "GOOD", "", pattern(100), 1).file(1, "BAD", "", pattern(600, 2), 2);
    damage(disk);
    return disk.bytes();
}

// Each row breaks one rule and expects the message of that rule. In the DOS 1 rows byte 127 ends
// the sector with its place or its end mark, and byte 125 holds the file number above two link
// bits, hence 7 << 2. In the DOS 3 rows sector 24 is the allocation table, one byte for a block,
// and 2 * 16 is slot 2's entry in the directory at sector 16.
INSTANTIATE_TEST_SUITE_P(
    OtherDoses, Damaged,
    testing::Values(
        DamageCase{"Dos1PlaceOutOfOrder", [] { return dos1Disk([](DiskImageBuilder& d) { d.sector(42)[127] = 5; }); },
                   1, "sector 42 is sector 5 of DOS 1's file, where 2 comes"},
        DamageCase{"Dos1LastSectorThatLinksOn",
                   [] { return dos1Disk([](DiskImageBuilder& d) { d.sector(41)[127] = 0x80 | 125; }); }, 1,
                   "sector 41 is marked the last of DOS 1's file, yet links to sector 42"},
        DamageCase{"Dos1EndWithoutTheMark", [] { return dos1Disk([](DiskImageBuilder& d) { d.sector(43)[127] = 3; }); },
                   1, "sector 43 links nowhere, yet DOS 1 does not mark it the last"},
        DamageCase{"Dos1OtherFileNumber",
                   [] { return dos1Disk([](DiskImageBuilder& d) { d.sector(41)[125] = 7 << 2; }); }, 1,
                   "sector 41 belongs to file 7, not to file 1"},
        DamageCase{"Dos3BlockMarkedFree",
                   [] { return dos3Disk([](Dos3Builder& d) { d.disk().sector(24)[9] = 0xFE; }); }, 2,
                   "block 9 is marked free in the allocation table"},
        DamageCase{"Dos3ChainLongerThanItsCount",
                   [] { return dos3Disk([](Dos3Builder& d) { d.disk().sector(16)[2 * 16 + 12] = 2; }); }, 2,
                   "the chain holds 3 blocks, the directory says 2"},
        DamageCase{"Dos3LengthThatFitsNoBlocks",
                   [] {
                       return dos3Disk([](Dos3Builder& d) {
                           // The length is stored low byte first, so 0x00, 0x04 reads as 1,024.
                           // That is one full block, while a file of 3 blocks has 2,049 to 3,072
                           // bytes.
                           d.disk().sector(16)[2 * 16 + 14] = 0x00, d.disk().sector(16)[2 * 16 + 15] = 0x04;
                       });
                   },
                   2, "the length field, 1024, fits no length of 3 blocks"},
        DamageCase{"Dos3BlockInTwoFiles",
                   [] { return dos3Disk([](Dos3Builder& d) { d.file(3, "OTHER", "", pattern(10), {6}); }); }, 2,
                   "block 6 belongs to another file too"},
        DamageCase{"Dos4LinkToCluster128", [] { return dos4Disk([](Dos4Builder& d) { d.vtoc()[125] = 128; }); }, 1,
                   "cluster 128 is none of the disk's"},
        DamageCase{"Dos4ClusterInTheFreeList", [] { return dos4Disk([](Dos4Builder& d) {
                                                        // This second call puts BAD's middle cluster, 125,
                                                        // into the free list, so the same cluster is claimed
                                                        // by a file and offered as free.
                                                        d.freeList({125, 130});
                                                    }); },
                   1, "cluster 125 is in the free list too"},
        DamageCase{"Dos4TooManyFullSectors", [] { return dos4Disk([](Dos4Builder& d) { d.vtoc()[129] = 3; }); }, 1,
                   "cluster 129 ends the file after 3 full sectors, more than a cluster has"},
        DamageCase{"DosXeLabelOfAnotherFile",
                   [] { return dosXeDisk([](DosXeBuilder& d) { d.label(d.places[2], 9, 1, 0); }); }, 1,
                   "cluster 10 belongs to file 9, not to file 2"},
        DamageCase{"DosXeClusterFreeInTheBitmap",
                   [] { return dosXeDisk([](DosXeBuilder& d) { d.setFree(d.places[0], true); }); }, 0,
                   "cluster 7 is free in the VTOC's bitmap"},
        DamageCase{"DosXeLabelOfAnotherPlace",
                   [] { return dosXeDisk([](DosXeBuilder& d) { d.label(d.places[3], 2, 0, 0); }); }, 1,
                   "cluster 11 has the label of place 0:0, not of 0:2"}),
    [](const auto& row) { return std::string(row.param.name); });

// Covers a block barely used, blocks exactly full and a length that does not fit its two-byte
// field, which can hold just 70,000 - 65,536 = 4,464. BIG's size therefore comes out right only
// when its number of blocks is taken into account.
TEST(Dos3, FilesAreWholeBlocksCutToTheirLength) {
    Dos3Builder disk;
    // A last block that is exactly full keeps the field a multiple of 1024.
    disk.file(1, "SMALL", "", pattern(10, 1))
        .file(2, "FULL", "DAT", pattern(2048, 2))
        .file(3, "BIG", "", pattern(70000, 3));
    // The status 0x80 makes this a deleted entry, though the builder gives it a block like the
    // other files.
    disk.file(4, "OLD", "", pattern(5), {}, 0x80);
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "dos3");
    EXPECT_EQ(fs.read(1).bytes, pattern(10, 1));
    EXPECT_EQ(fs.read(2).bytes, pattern(2048, 2));
    EXPECT_EQ(fs.read(3).bytes, pattern(70000, 3)); // a length past 65536
    EXPECT_EQ(fs.entry(4).state, EntryState::Deleted);
    EXPECT_FALSE(fs.read(4).ok());
    // The blocks taken are 1 for SMALL, 2 for FULL, 69 for BIG and 1 for OLD, 73 of 87. The 14
    // left are 8 sectors of 128 bytes each, so 112 sectors are expected.
    EXPECT_EQ(fs.fileSystem->freeSectors(), (87u - 73) * 8); // OLD's block stays marked
}

TEST(Dos4, ClustersSkip128AndTheLastOneCountsItsSectors) {
    // Both densities have clusters of 768 bytes but differ in their sectors, so the same files end
    // after different numbers of full sectors.
    for (const bool doubleDensity : {false, true}) {
        SCOPED_TRACE(doubleDensity);
        Dos4Builder disk(doubleDensity);
        const std::size_t cluster = 768; // 6 sectors of 128, or 3 of 256
        // In double density the chain steps from 125 to 129 and so passes over number 128. The
        // single-density chain is a plain run.
        const std::vector<unsigned> across =
            doubleDensity ? std::vector<unsigned>{125, 129, 130} : std::vector<unsigned>{100, 101, 102};
        disk.file(0, "A", "COM", pattern(1), {9})
            .file(1, "ACROSS", "DAT", pattern(2 * cluster + 300, 2), across)
            .file(2, "EXACT", "", pattern(cluster, 3), {10});
        disk.freeList({11, 12, 13});
        const Opened fs = open(disk.bytes());
        ASSERT_TRUE(fs.fileSystem) << fs.error;
        EXPECT_EQ(fs.fileSystem->id(), "dos4");
        EXPECT_EQ(fs.read(0).bytes, pattern(1));
        EXPECT_EQ(fs.read(1).bytes, pattern(2 * cluster + 300, 2));
        EXPECT_EQ(fs.read(2).bytes, pattern(cluster, 3));
        // Free space is counted in sectors, not clusters: the three listed clusters make 9 sectors
        // in double density and 18 in single.
        EXPECT_EQ(fs.fileSystem->freeSectors(), 3u * (doubleDensity ? 3 : 6));
    }
}

TEST(DosXe, FilesAreReadThroughTheirMapsAndLabels) {
    DosXeBuilder disk;
    // TWO's 750 bytes are an exact multiple of a cluster's 250, so its end falls on a cluster
    // border; ONE ends inside its first cluster.
    disk.file(0, "ONE", "", pattern(100, 1), 1).file(1, "TWO", "TXT", pattern(250 * 3, 2), 2);
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "dosxe");
    EXPECT_EQ(fs.read(0).bytes, pattern(100, 1));
    EXPECT_EQ(fs.read(1).bytes, pattern(750, 2)); // three full clusters and an empty fourth
    EXPECT_EQ(fs.entry(1).date, "2024-03-09");
}

TEST(LiteDos, ItsDirectoryWrapsAroundTheVtocInTheClustersOfSector360) {
    // Clusters of 4 sectors from sector 1: 357 to 360 holds the VTOC, the
    // directory runs 361 to 368 and then 357 to 359.
    DiskImageBuilder disk;
    // Slot 0 lies in sector 361, where the directory begins, and its data starts behind the eighth
    // directory sector, at 369.
    disk.file(0, "FIRST", "", pattern(300, 1), Flags::File, {369, 370, 371});
    // Sectors 361 to 368 hold 8 entries each, 64 in all. Slots 1 to 63 are filled with deleted
    // entries because a slot never used would end the directory before it wraps to sector 357.
    for (unsigned slot = 1; slot < 64; ++slot)
        disk.entry(slot, Flags::Deleted, 0, 0, "GONE", "");
    disk.entry(0, Flags::File, 1, 373, "WRAPPED", "", 357); // slot 64, the directory's ninth sector
    // Slot 64 does not fit the six bits for the file number in a sector's link, so the sector
    // carries 64 - 64 = 0. The next sector is 0, the end, and 50 bytes are in use.
    disk.link(373, 0, 0, 50);
    std::copy_n(pattern(50, 2).begin(), 50, disk.sector(373).begin());
    // A reference into the builder's own sector: the writes below go straight into the disk and
    // have to come before bytes() is called.
    ImageBytes& vtoc = disk.sector(360);
    std::fill(vtoc.begin(), vtoc.end(), 0);
    vtoc[0] = 0x83;
    std::copy_n("LiteDOS", 7, vtoc.begin() + 3);
    // The free count that the test expects back from freeSectors().
    vtoc[0x71] = 100;
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "litedos");
    EXPECT_EQ(fs.fileSystem->freeSectors(), 100u);
    EXPECT_EQ(fs.read(0).bytes, pattern(300, 1));
    EXPECT_EQ(fs.read("WRAPPED").bytes, pattern(50, 2));
}

TEST(Dos25, FreeSpaceIsTheSumOfBothVtocsWhereTheirBitmapsBearThemOut) {
    DiskImageBuilder disk(fixtures::Density::Enhanced);
    // Of sectors 1 to 719, three are boot sectors, nine are the VTOC and the directory, and one
    // holds A, which leaves 719 - 13 = 706 free.
    disk.file(0, "A", "", pattern(10)).freeTheRest(719);
    ImageBytes& second = disk.sector(1024);
    // The second bitmap starts at sector 48, one bit for a sector, the highest bit first. Sector
    // 721 is bit 0x40 of byte 84, and 1023 is bit 0x01 of byte 121, just before the count at 122.
    for (std::uint32_t n = 721; n < 1024; ++n)
        second[(n - 48) / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    second[122] = 0x2F, second[123] = 1; // 303
    EXPECT_EQ(open(disk.bytes()).fileSystem->freeSectors(), 706u + 303u);
    // The high byte stays 1, so the count now reads 256 + 9 = 265. The expected sum is unchanged,
    // which shows that the bits set in the bitmap decide when the two disagree.
    second[122] = 9; // a count that its bitmap does not bear out
    EXPECT_EQ(open(disk.bytes()).fileSystem->freeSectors(), 706u + 303u);
}

TEST(Dos2, TitleEntriesAndFilesLeftOpenWithNoCount) {
    DiskImageBuilder disk;
    // A title entry is an entry in use that starts at sector 0 with a count of 0: a line of
    // decoration in the directory, with no file behind it.
    disk.entry(0, Flags::File, 0, 0, "\x11\x12\x12\x12\x12", "").file(1, "REAL", "", pattern(100, 1));
    disk.file(2, "OPEN", "DAT", pattern(1400, 2), Flags::Open);
    // Slot 2's entry begins at byte 32 and its count at byte 33. Clearing the low byte is enough,
    // as 1,400 bytes are 12 sectors and the high byte is 0 already.
    disk.sector(361)[2 * 16 + 1] = 0; // its count never written
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_TRUE(fs.entry(0).title);
    EXPECT_FALSE(fs.read(0).ok());
    // A file left open is still read whole through its chain; the wrong count becomes a note and
    // not an error.
    const FileContent unfinished = fs.read(2);
    EXPECT_EQ(unfinished.bytes, pattern(1400, 2));
    EXPECT_EQ(unfinished.note, "left open for output: the directory counts 0 sectors, the chain 12");
    // A disk of titles alone holds nothing.
    DiskImageBuilder titles;
    titles.entry(0, Flags::File, 0, 0, "------", "");
    titles.vtoc(0, 0, 0);
    // With no real file to bear it out, a directory of titles is not accepted as a file system.
    EXPECT_FALSE(open(titles.bytes()).fileSystem);
}

// All the sectors with a defect lie on track 2, which holds sectors 37 to 54 at 18 to a track. The
// doubled 41 brings it to 19 headers.
TEST(Atx, SectorsComeFromTheFirstGoodHeaderAndTheProtectionIsSaid) {
    DiskImageBuilder disk;
    disk.file(0, "GOOD", "DAT", pattern(300, 1), Flags::File, {40, 41, 42}); // 41 twice on track 2
    disk.file(1, "HOLE", "DAT", pattern(300, 2), Flags::File, {50, 51, 52}); // 51 has no data
    // The lists are the doubled, the weak and the missing sectors. Sector 43 belongs to neither
    // file, so its weakness shows up in the notes alone.
    fixtures::AtxBuilder atx{disk, {41}, {43}, {51}};
    const Opened fs = open(atx.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.image->format(), ImageFormat::Atx);
    // Sector 41 is in the middle of GOOD, so these bytes are right only if the copy with the CRC
    // error was passed over for the good one.
    EXPECT_EQ(fs.read(0).bytes, pattern(300, 1));
    EXPECT_EQ(fs.read(1).error, "sector 51 is missing on the ATX image");
    const std::vector<std::string> expected = {
        "track 2 holds 19 sector headers: sector 41 twice",
        "sector 41 reads with a CRC error",
        "sector 43 is weak: its bytes read otherwise each time",
        "sector 51 has no data",
        "1 sector is missing on the image",
        "the disk is copy-protected as its original was: the files are read from the sectors that the image holds, "
        "and a program that checks for its protection fails on any copy"};
    // The whole list is compared, so the order of the notes and their number are part of what is
    // tested.
    EXPECT_EQ(fs.image->notes(), expected);
    // A header cut short.
    Bytes cut = atx.bytes();
    // An ATX image this short throws out of open(), unlike a disk that opens with an error text.
    cut.resize(40);
    EXPECT_THROW(open(cut), std::runtime_error);
}

TEST(Images, AHeaderAloneIsCutShortAndAnEmptyDcmIsNoImage) {
    // The header announces a full disk of 720 sectors of 128 bytes, 92,160 bytes in all, and not
    // one of them follows.
    Bytes header = DiskImageBuilder::atrHeader(92'160, 128, {});
    EXPECT_EQ(open(header).error, "the image holds its header only: cut short");
    EXPECT_THROW(open(Bytes{0xF9}), std::runtime_error);
}

} // namespace
} // namespace m65::disk
