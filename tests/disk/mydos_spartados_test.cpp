// MyDOS and SpartaDOS: what they read, and the damage they refuse.

#include "disk_image.hpp"
#include "disk_image_builder.hpp"
#include "file_system.hpp"
#include "opened_disk.hpp"
#include "host_names.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace m65::disk {
namespace {

using fixtures::DiskImageBuilder;
using fixtures::Flags;
using fixtures::SpartaDosBuilder;

using fixtures::pattern;

using Opened = fixtures::OpenedDisk;
const auto open = fixtures::openDisk;

// Sector numbers up to 4000 do not fit ten-bit links, so these files use wide ones. BIG alone
// needs 1582 sectors at 253 data bytes each, more than ten bits can count.
TEST(MyDos, ReadsNestedFoldersAndWideLinksOnALargeDisk) {
    DiskImageBuilder disk(256, 4000);
    disk.vtoc(3, 3987, 3987);
    // A folder's return value is where its directory starts, and is passed on as the place for
    // entries inside it. Slot numbers begin again there, which is why DEEP and LIB can both have
    // slot 0.
    const std::uint32_t src = disk.folder(0, "SRC");
    const std::uint32_t lib = disk.folder(0, "LIB", src);
    disk.file(1, "BIG", "DAT", pattern(400'000), Flags::WideFile)
        .file(1, "DEMO", "M65", pattern(600, 2), Flags::WideFile, {}, src)
        .file(0, "DEEP", "ACT", pattern(100, 3), Flags::WideFile, {}, lib)
        .deleted(2, "OLD", "DAT", pattern(700, 4), {3990, 3991, 3992});
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "mydos");
    // A folder's contents follow it directly, before the next slot of the directory above. The
    // last line of the test depends on this order, as it takes the deleted file by its index.
    EXPECT_EQ(fs.paths(), (std::vector<std::string>{"SRC", "SRC/LIB", "SRC/LIB/DEEP.ACT", "SRC/DEMO.M65", "BIG.DAT",
                                                    "OLD.DAT"}));
    EXPECT_TRUE(fs.entry("SRC").folder);
    EXPECT_EQ(fs.read("BIG.DAT").bytes, pattern(400'000));
    EXPECT_EQ(fs.read("SRC/DEMO.M65").bytes, pattern(600, 2));
    EXPECT_EQ(fs.read("SRC/LIB/DEEP.ACT").bytes, pattern(100, 3));
    EXPECT_EQ(fs.entry("OLD.DAT").state, EntryState::Deleted);
    EXPECT_EQ(fs.read("OLD.DAT").bytes, pattern(700, 4));
    EXPECT_EQ(hostPaths(fs.fileSystem->entries())[5], "deleted/02-OLD.DAT");
}

// The file number in a sector is the slot within the file's own folder, so IN carries 3 and TOP
// carries 1. X0 finds one number throughout and the right count of 3, yet it must fail rather than
// read with a note, because slot 3 is in use and owns that very chain.
TEST(MyDos, FilesInAFolderCarryTheirSlotThereAsFileNumber) {
    DiskImageBuilder disk;
    const std::uint32_t src = disk.folder(0, "SRC");
    disk.file(1, "TOP", "", pattern(300, 1));
    disk.file(3, "IN", "M65", pattern(300, 2), Flags::File, {100, 101, 102}, src);
    // Slots 0 to 2 of the folder point at IN's chain, which is file 3's.
    for (unsigned slot = 0; slot < 3; ++slot)
        disk.entry(slot, Flags::File, 3, 100, "X" + std::to_string(slot), "", src);
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.read("SRC/IN.M65").bytes, pattern(300, 2));
    EXPECT_EQ(fs.read("TOP").bytes, pattern(300, 1));
    EXPECT_EQ(fs.read("SRC/X0").error, "sector 100 belongs to file 3, not to file 0");
}

// The same disk is opened twice with nothing but the VTOC changed between. Its first value, 3,
// turns the id from dos2 into mydos although no entry has flags peculiar to MyDOS.
TEST(MyDos, IsKnownByItsVtocEvenWithoutItsFlags) {
    DiskImageBuilder disk;
    disk.file(0, "PLAIN", "", pattern(10));
    EXPECT_EQ(open(disk.bytes()).fileSystem->id(), "dos2");
    disk.vtoc(3, 707, 706);
    EXPECT_EQ(open(disk.bytes()).fileSystem->id(), "mydos");
}

// A directory already read is not entered again. The entries that lead back are still listed, with
// the problem noted on them, so the list stays finite and TOP, which comes after the loop, is
// still reached.
TEST(MyDos, FoldersThatMakeALoopEndInTime) {
    DiskImageBuilder disk;
    const std::uint32_t a = disk.folder(0, "A");
    const std::uint32_t b = disk.folder(0, "B", a);
    // B's directory holds A again, and C the main directory itself.
    disk.entry(0, Flags::Folder, 8, static_cast<std::uint16_t>(a), "AGAIN", "", b);
    // Sector 361 is where the main directory starts, so the root must count as read from the
    // outset.
    disk.entry(1, Flags::Folder, 8, 361, "ROOT", "", b);
    disk.file(1, "TOP", "", pattern(10));
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.paths(), (std::vector<std::string>{"A", "A/B", "A/B/AGAIN", "A/B/ROOT", "TOP"}));
    EXPECT_EQ(fs.entry("A/B/AGAIN").problem, "its directory at sector " + std::to_string(a) +
                                                 " is read already: the folders make a loop");
    EXPECT_EQ(fs.entry("A/B/ROOT").problem, "its directory at sector 361 is read already: the folders make a loop");
}

TEST(MyDos, AFolderEntryOfNoFileIsShownAndTheRestIsRead) {
    DiskImageBuilder disk;
    const std::uint32_t a = disk.folder(0, "A");
    disk.file(0, "OK", "", pattern(10), Flags::File, {}, a);
    // The bad entry sits between two good files, which shows that it neither ends the folder nor
    // hides LAST. The problem belongs to the entry and not to the folder around it.
    disk.entry(1, 0x08, 1, 20, "ODD", "", a).file(2, "LAST", "", pattern(10, 2), Flags::File, {}, a);
    disk.file(1, "NEXT", "", pattern(10));
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.paths(), (std::vector<std::string>{"A", "A/OK", "A/ODD", "A/LAST", "NEXT"}));
    EXPECT_EQ(fs.entry("A").problem, "");
    EXPECT_EQ(fs.entry("A/ODD").problem, "flags 0x08 are not those of a file");
    EXPECT_EQ(fs.read("A/LAST").bytes, pattern(10, 2));
}

// SpartaDOS, in both sector sizes.
class SpartaDos : public testing::TestWithParam<std::uint32_t> {};

TEST_P(SpartaDos, ReadsFilesThroughTheirSectorMapsAndFolders) {
    const std::uint32_t sectorSize = GetParam();
    // The smaller sectors need more of them to hold the same files, so that image gets 1040.
    SpartaDosBuilder disk(sectorSize, sectorSize == 128 ? 1040 : 720);
    const unsigned src = disk.folder(0, "SRC", {1, 2, 95, 3, 4, 5});
    const unsigned lib = disk.folder(src, "LIB");
    // More data sectors than one map lists: the file takes several maps.
    const Bytes big = pattern(sectorSize * 150 + 17, 1);
    disk.file(0, "BIG", "DAT", big, {31, 12, 116, 23, 59, 58})
        .file(src, "DEMO", "M65", pattern(447, 2))
        .file(lib, "EMPTY", "", {})
        .deleted(0, "OLD", "M65", pattern(100, 3));
    const SpartaDosBuilder::Built built = disk.build();
    // Places are numbered in the order of the calls, with the main directory as 0, so BIG is place
    // 3. This guards the test itself: with a single map the step from one map to the next would go
    // untried.
    ASSERT_GE(built.places[3].maps.size(), 2u);
    const Opened fs = open(built.image);
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "spartados");
    EXPECT_EQ(fs.paths(), (std::vector<std::string>{"SRC", "SRC/LIB", "SRC/LIB/EMPTY", "SRC/DEMO.M65", "BIG.DAT",
                                                    "OLD.M65"}));
    EXPECT_EQ(fs.read("BIG.DAT").bytes, big);
    EXPECT_EQ(fs.read("SRC/DEMO.M65").bytes, pattern(447, 2));
    EXPECT_TRUE(fs.read("SRC/LIB/EMPTY").ok());
    // The date was given as day, month and years since 1900: 116 is 2016, and the 95 of SRC is
    // 1995.
    EXPECT_EQ(fs.entry("BIG.DAT").date, "2016-12-31 23:59:58");
    EXPECT_EQ(fs.entry("SRC").date, "1995-02-01 03:04:05");
    EXPECT_EQ(fs.entry("SRC/DEMO.M65").date, "2017-03-09 14:05:00");
    // Deleted files are listed, never recovered.
    EXPECT_EQ(fs.entry("OLD.M65").state, EntryState::Deleted);
    EXPECT_EQ(fs.read("OLD.M65").error,
              "SpartaDOS keeps no file numbers to tell whether its sectors were taken again");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, SpartaDos, testing::Values(128u, 256u));

struct SpartaDamage {
    const char* name;
    // Works on the finished image, because the places of maps and data are known only once the
    // disk is built.
    std::function<void(SpartaDosBuilder::Built&)> damage;
    std::string fileError; // what reading FILE.DAT gives, or the refusal of the disk
};

void PrintTo(const SpartaDamage& c, std::ostream* os) { *os << c.name; }

// The main directory is place 0 (map 4), SUB place 1 (map 6), FILE.DAT
// place 2 (maps 8, 9 and 10, each listing 62 data sectors).
class SpartaDosDamage : public testing::TestWithParam<SpartaDamage> {};

// The table mixes two outcomes. Damage to sector 1 or to the main directory refuses the whole
// disk, damage to the file's maps fails the file, and the expected text is compared with whichever
// occurred.
TEST_P(SpartaDosDamage, FailsWithTheReason) {
    SpartaDosBuilder disk;
    disk.folder(0, "SUB");
    // 130 sectors spread over three maps as 62, 62 and 6.
    disk.file(0, "FILE", "DAT", pattern(128 * 130, 5));
    SpartaDosBuilder::Built built = disk.build();
    GetParam().damage(built);
    const Opened fs = open(built.image);
    if (!fs.fileSystem) {
        EXPECT_EQ(fs.error, GetParam().fileError);
        return;
    }
    EXPECT_EQ(fs.read("FILE.DAT").error, GetParam().fileError);
}

// Map and sector numbers are stored in two bytes, low byte first, so a number must stay below
// 65,536.
std::uint8_t low(std::uint32_t n) { return static_cast<std::uint8_t>(n & 0xFF); }
std::uint8_t high(std::uint32_t n) { return static_cast<std::uint8_t>(n >> 8); }

// Bytes 0 and 1 of a map name the next map, and its list starts at byte 4. Ending the second map
// early leaves 62 + 62 sectors, and 124 * 128 is the 15872 in the message. A directory states its
// own length in three bytes at offset 3: too large a value drives the reader past the listed
// sectors into a zero, and 5 is less than the 23 bytes of an entry.
INSTANTIATE_TEST_SUITE_P(
    Maps, SpartaDosDamage,
    testing::Values(
        SpartaDamage{"MapLoop",
                     [](auto& b) {
                         const auto& maps = b.places[2].maps;
                         // The second map now names the first as its successor, so the reader
                         // meets map 8 again before it reaches the third.
                         b.patch(maps[1], 0, {low(maps[0]), high(maps[0])});
                     },
                     "sector map 8 comes twice: the maps make a loop"},
        SpartaDamage{"MapOutsideTheImage", [](auto& b) { b.patch(b.places[2].maps[0], 0, {0x00, 0x40}); },
                     "sector map 16384 lies outside the image, which has 720 sectors"},
        SpartaDamage{"DataSectorOutside", [](auto& b) { b.patch(b.places[2].maps[1], 10, {0xFF, 0xFF}); },
                     "sector 65535 lies outside the image, which has 720 sectors"},
        SpartaDamage{"DataSectorZero", [](auto& b) { b.patch(b.places[2].maps[0], 4, {0, 0}); },
                     "sector map 8 lists sector 0"},
        SpartaDamage{"MapsEndEarly", [](auto& b) { b.patch(b.places[2].maps[1], 0, {0, 0}); },
                     "the sector maps end after 15872 of its 16640 bytes"},
        SpartaDamage{"MainDirectoryLengthLies",
                     [](auto& b) { b.patch(b.places[0].data[0], 3, {0xFF, 0xFF, 0xFF}); },
                     "a SpartaDOS disk that cannot be read (its main directory cannot be read: sector map 4 lists "
                     "sector 0)"},
        SpartaDamage{"MainDirectoryShorterThanAnEntry", [](auto& b) { b.patch(b.places[0].data[0], 3, {5, 0, 0}); },
                     "a SpartaDOS disk that cannot be read (its main directory cannot be read: its length is 5 bytes, "
                     "less than one entry)"},
        SpartaDamage{"WideSectors", [](auto& b) { b.patch(1, 31, {0x01}); },
                     "a SpartaDOS disk that cannot be read (its sectors are of 512 bytes, which this reader does not "
                     "read)"},
        SpartaDamage{"SectorSizeOfAnotherDisk", [](auto& b) { b.patch(1, 31, {0x00}); },
                     "a SpartaDOS disk that cannot be read (sector 1 gives sectors of 256 bytes, the image has 128)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SpartaDosFolders, AFolderThatHoldsItselfEndsInTime) {
    SpartaDosBuilder disk;
    const unsigned sub = disk.folder(0, "SUB");
    disk.folder(sub, "INNER");
    SpartaDosBuilder::Built built = disk.build();
    // INNER's entry in SUB's directory points at SUB itself; SUB's at the main directory.
    const std::uint32_t subMap = built.places[1].maps[0], mainMap = built.places[0].maps[0];
    // A directory starts with 23 bytes about itself, so its first entry is at 23, and the map
    // number follows the entry's status byte.
    built.patch(built.places[1].data[0], 23 + 1, {low(subMap), high(subMap)});
    const Opened fs = open(built.image);
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.entry("SUB/INNER").problem,
              "its directory at sector map " + std::to_string(subMap) + " is read already: the folders make a loop");
    // Added to the earlier patch, which stays in the image. SUB now leads straight back to the
    // root, so it is reported itself and its contents are not reached.
    built.patch(built.places[0].data[0], 23 + 1, {low(mainMap), high(mainMap)});
    const Opened again = open(built.image);
    ASSERT_TRUE(again.fileSystem) << again.error;
    EXPECT_EQ(again.entry("SUB").problem,
              "its directory at sector map " + std::to_string(mainMap) + " is read already: the folders make a loop");
}

TEST(OtherDisks, AreRefusedNotInvented) {
    // A boot disk whose first sector looks like nothing known.
    Bytes boot = pattern(720 * 128, 3);
    boot[7] = 0x80; // half a SpartaDOS signature is none
    const Opened fs = open(DiskImageBuilder::atrHeader(boot.size(), 128, boot));
    EXPECT_FALSE(fs.fileSystem);
    // Finding the prefix at position 0 means that the message starts with it. The rest depends on
    // what the pattern puts into the directory, so it is left open.
    EXPECT_EQ(fs.error.rfind("no Atari DOS file system found: ", 0), 0u) << fs.error;
}

} // namespace
} // namespace m65::disk
