// Writing SpartaDOS disks: new disks of every layout, each change read back
// and checked as a clean writer leaves the disk, the full disk and the full
// directory, and the messy shapes of real disks.

#include "disk_changes.hpp"
#include "disk_image.hpp"
#include "disk_image_builder.hpp"
#include "opened_disk.hpp"
#include "spartados_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace m65::disk {
namespace {

using fixtures::pattern;
const auto open = fixtures::openDisk;

constexpr Stamp When{2026, 12, 31, 8, 30, 15};

Bytes newDisk(std::uint32_t size, std::uint32_t sectors, bool xfd = false) {
    NewDisk made;
    made.spartados = true;
    made.sectorSize = size;
    made.sectors = sectors;
    made.xfd = xfd;
    made.volume = "TEST";
    made.made = When;
    made.random = 0x5A;
    auto image = newImage(made);
    if (auto* why = std::get_if<std::string>(&image)) throw std::runtime_error(*why);
    return std::get<Bytes>(image);
}

NewFile file(const std::string& name, Bytes data, const std::string& folder = "", bool locked = false) {
    return {*spartaNameOf(name), std::move(data), locked, folder, When};
}

// The checker's faults of an image, strict.
std::vector<std::string> faults(const Bytes& bytes) {
    const fixtures::OpenedDisk disk = open(bytes);
    return sparta::check(*disk.image, true);
}

// The bytes of sector n of an ATR image.
std::span<std::uint8_t> sectorOf(Bytes& bytes, std::uint32_t n) {
    auto image = openDiskImage(bytes, bytes.size());
    const DiskImage& opened = std::get<DiskImage>(image);
    return {bytes.data() + opened.offsetOf(n), opened.sizeOf(n)};
}

Bytes changed(const DiskChange& change) {
    EXPECT_TRUE(change.ok()) << change.error;
    return change.image;
}

struct LayoutCase {
    std::uint32_t size, sectors;
    bool xfd;
    std::uint32_t free, bitmapSectors;
    std::uint8_t tracks;
};
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.sectors << " of " << c.size << (c.xfd ? " (XFD)" : "");
}

class SpartaLayouts : public testing::TestWithParam<LayoutCase> {};

// A new disk is BW-DOS's FORMAT's: its counts, its bitmap, its main
// directory; every change on it reads back and leaves it clean.
TEST_P(SpartaLayouts, NewDisksAreAsFormatMakesThemAndTakeEveryChange) {
    const LayoutCase& c = GetParam();
    Bytes bytes = newDisk(c.size, c.sectors, c.xfd);
    const std::span<const std::uint8_t> table = sectorOf(bytes, 1);
    EXPECT_EQ(word(table, 11), c.sectors);
    EXPECT_EQ(word(table, 13), c.free);
    EXPECT_EQ(table[15], c.bitmapSectors);
    EXPECT_EQ(word(table, 9), 4 + c.bitmapSectors);
    EXPECT_EQ(table[30], c.tracks);
    EXPECT_EQ(table[32], 0x20);
    EXPECT_EQ(table[39], 0x5A);
    EXPECT_EQ(std::string(table.begin() + 22, table.begin() + 30), "TEST    ");
    EXPECT_EQ(faults(bytes), std::vector<std::string>{});
    {
        const fixtures::OpenedDisk disk = open(bytes);
        EXPECT_EQ(disk.fileSystem->id(), "spartados");
        EXPECT_TRUE(disk.fileSystem->entries().empty());
    }

    // A file of more than one sector map, one of none, folders in folders.
    const std::size_t perMap = (c.size - 4) / 2;
    const Bytes large = pattern(perMap * c.size * 2 + 5);
    bytes = changed(putFiles(bytes, {file("LARGE.DAT", large), file("EMPTY", {})}, false));
    bytes = changed(makeFolder(bytes, "SUB", When));
    bytes = changed(makeFolder(bytes, "SUB/INNER", When));
    bytes = changed(putFiles(bytes, {file("A_1.TXT", pattern(300), "SUB/INNER", true)}, false));
    EXPECT_EQ(faults(bytes), std::vector<std::string>{});
    {
        const fixtures::OpenedDisk disk = open(bytes);
        EXPECT_EQ(disk.read("LARGE.DAT").bytes, large);
        EXPECT_TRUE(disk.read("EMPTY").ok());
        EXPECT_EQ(disk.read("SUB/INNER/A_1.TXT").bytes, pattern(300));
        EXPECT_EQ(disk.entry("SUB/INNER/A_1.TXT").flags, 0x09);
        EXPECT_EQ(disk.entry("SUB/INNER/A_1.TXT").date, "2026-12-31 08:30:15");
        EXPECT_EQ(disk.entry("SUB").flags, 0x28);
    }
    const std::uint32_t freeWithFiles = word(sectorOf(bytes, 1), 13);

    // Renamed, unlocked, deleted, the folders removed: the disk's free
    // count is what it was, and only the sequence number tells.
    bytes = changed(renameFile(bytes, "SUB/INNER", "IN2"));
    bytes = changed(renameFile(bytes, "SUB/IN2/A_1.TXT", "B.TXT"));
    EXPECT_FALSE(removeFiles(bytes, {"SUB/IN2/B.TXT"}, false).ok());
    bytes = changed(lockFiles(bytes, {"SUB/IN2/B.TXT"}, false));
    EXPECT_EQ(faults(bytes), std::vector<std::string>{});
    EXPECT_EQ(word(sectorOf(bytes, 1), 13), freeWithFiles);
    EXPECT_EQ(removeFolder(bytes, "SUB/IN2").error, "SUB/IN2 is not empty");
    bytes = changed(removeFiles(bytes, {"SUB/IN2/B.TXT", "LARGE.DAT", "EMPTY"}, false));
    bytes = changed(removeFolder(bytes, "SUB/IN2"));
    bytes = changed(removeFolder(bytes, "SUB"));
    EXPECT_EQ(faults(bytes), std::vector<std::string>{});
    EXPECT_EQ(word(sectorOf(bytes, 1), 13), c.free);
    EXPECT_EQ(sectorOf(bytes, 1)[38], 10); // 3 files put, 2 folders made, 3 files deleted, 2 folders removed
}

INSTANTIATE_TEST_SUITE_P(Sizes, SpartaLayouts,
                         testing::Values(LayoutCase{128, 720, false, 713, 1, 0x28},
                                         LayoutCase{128, 720, true, 713, 1, 0x28},
                                         LayoutCase{128, 1040, false, 1032, 2, 0x28},
                                         LayoutCase{256, 720, false, 713, 1, 0x28},
                                         LayoutCase{256, 1440, false, 1433, 1, 0xA8},
                                         LayoutCase{128, 4096, false, 4085, 5, 0x01},
                                         LayoutCase{128, 400, false, 393, 1, 0x01},
                                         LayoutCase{256, 65535, false, 65497, 32, 0x01}));

// SpartaDOS X's version $21 is written as $20 is, and stays $21.
TEST(SpartaWriter, VersionTwentyOneIsWrittenAlike) {
    Bytes bytes = newDisk(256, 720);
    sectorOf(bytes, 1)[32] = 0x21;
    bytes = changed(putFiles(bytes, {file("X.COM", pattern(1000))}, false));
    EXPECT_EQ(sectorOf(bytes, 1)[32], 0x21);
    EXPECT_EQ(open(bytes).read("X.COM").bytes, pattern(1000));
    // The smallest disk holds what it has room for.
    Bytes tiny = changed(putFiles(newDisk(128, 16), {file("T", pattern(800))}, false));
    EXPECT_EQ(word(sectorOf(tiny, 1), 13), 1u); // of 9: 7 data sectors and a map
    EXPECT_EQ(faults(tiny), std::vector<std::string>{});
    sectorOf(bytes, 1)[32] = 0x11;
    EXPECT_EQ(putFiles(bytes, {file("Y", {})}, false).error,
              "a disk of SpartaDOS 1 (version $11), whose DOS lies in its first sectors: it is not written to");
}

// Where allocation goes: a file's first map, then its data upward from the
// data hint; the hints as BW-DOS leaves them.
TEST(SpartaWriter, AllocatesAsBwDosDoes) {
    Bytes bytes = newDisk(128, 720);
    bytes = changed(putFiles(bytes, {file("A", pattern(300))}, false));
    const fixtures::OpenedDisk disk = open(bytes);
    EXPECT_EQ(disk.entry("A").start, 32u);
    EXPECT_EQ(word(sectorOf(bytes, 32), 4), 33u);
    EXPECT_EQ(word(sectorOf(bytes, 1), 18), 35u); // the last data sector
    bytes = changed(removeFiles(bytes, {"A"}, false));
    EXPECT_EQ(word(sectorOf(bytes, 1), 18), 45u); // total / 16
    EXPECT_EQ(word(sectorOf(bytes, 1), 20), 2u);
    // The deleted entry is taken again, as SpartaDOS takes it.
    bytes = changed(putFiles(bytes, {file("B", pattern(10))}, false));
    EXPECT_EQ(open(bytes).entry("B").slot, 1u);
}

// A full disk and a full directory are refused before anything is written;
// the directory grows by sectors and maps as entries need them.
TEST(SpartaWriter, FullDiskAndFullDirectory) {
    Bytes bytes = newDisk(128, 100);
    const std::uint32_t free = word(sectorOf(bytes, 1), 13);
    const DiskChange tooLarge = putFiles(bytes, {file("BIG", pattern(free * 128))}, false);
    EXPECT_TRUE(tooLarge.noRoom);
    EXPECT_EQ(tooLarge.error, "the files need " + std::to_string(free + 2) + " sectors, " + std::to_string(free) +
                                  " are free");
    // Exactly full: 91 data sectors and their 2 maps take the 93 free ones.
    ASSERT_EQ(free, 93u);
    bytes = changed(putFiles(bytes, {file("ALL", pattern(91 * 128))}, false));
    EXPECT_EQ(word(sectorOf(bytes, 1), 13), 0u);
    EXPECT_EQ(faults(bytes), std::vector<std::string>{});
    EXPECT_TRUE(putFiles(bytes, {file("ONE", pattern(1))}, false).noRoom);

    Bytes many = newDisk(128, 720);
    std::vector<NewFile> files;
    for (int i = 0; i < 126; ++i)
        files.push_back(file("F" + std::to_string(i), {}));
    many = changed(putFiles(many, files, false));
    EXPECT_EQ(faults(many), std::vector<std::string>{});
    EXPECT_EQ(open(many).fileSystem->entries().size(), 126u);
    EXPECT_EQ(putFiles(many, {file("LAST", {})}, false).error,
              "the main directory is full (126 entries, as many as SpartaDOS sees)");
}

// Names as SpartaDOS takes them; collisions and refused names are named.
TEST(SpartaWriter, NamesAndCollisions) {
    Bytes bytes = newDisk(128, 720);
    bytes = changed(putFiles(bytes, {file("1ST_TRY.D_T", pattern(5))}, false));
    EXPECT_EQ(putFiles(bytes, {file("1st_try.d_t", pattern(5))}, false).error,
              "1ST_TRY.D_T is on the disk already (--force replaces it)");
    EXPECT_EQ(open(changed(putFiles(bytes, {file("1ST_TRY.D_T", pattern(9))}, true))).read("1ST_TRY.D_T").bytes,
              pattern(9));
    EXPECT_EQ(renameFile(bytes, "1ST_TRY.D_T", "A-B").error,
              "'A-B' cannot be a SpartaDOS name (up to 8 letters, digits and _, and an extension of up to 3)");
    bytes = changed(makeFolder(bytes, "SUB", When));
    EXPECT_EQ(makeFolder(bytes, "SUB", When).error, "SUB is on the disk already");
    EXPECT_EQ(renameFile(bytes, "1ST_TRY.D_T", "SUB").error, "SUB is on the disk already");
    EXPECT_EQ(putFiles(bytes, {file("X", {}, "NONE")}, false).error, "NONE: no such folder on the disk");
    // A protected file is renamed (SpartaDOS's rule), never replaced.
    bytes = changed(lockFiles(bytes, {"1ST_TRY.D_T"}, true));
    EXPECT_EQ(putFiles(bytes, {file("1ST_TRY.D_T", {})}, true).error,
              "1ST_TRY.D_T is locked, and a locked file is never replaced");
    bytes = changed(renameFile(bytes, "1ST_TRY.D_T", "KEPT"));
    EXPECT_EQ(open(bytes).read("KEPT").bytes, pattern(5));
    // A folder renamed keeps its header's name equal to its entry's; a
    // locked one stays.
    bytes = changed(renameFile(bytes, "SUB", "NEW_SUB"));
    bytes = changed(lockFiles(bytes, {"NEW_SUB"}, true));
    EXPECT_EQ(removeFolder(bytes, "NEW_SUB").error, "NEW_SUB is locked (m65 unlock unlocks it)");
    EXPECT_EQ(faults(bytes), std::vector<std::string>{});
}

// The date field holds two digits of the years 1980 to 2079; any other
// date is written as none.
TEST(SpartaWriter, DatesTheFieldCannotHoldAreNone) {
    Bytes bytes = newDisk(128, 720);
    NewFile old = file("OLD", {});
    old.stamp = {1975, 6, 1, 12, 0, 0};
    bytes = changed(putFiles(bytes, {old, file("NEW", {})}, false));
    const fixtures::OpenedDisk disk = open(bytes);
    EXPECT_EQ(disk.entry("NEW").date, "2026-12-31 08:30:15");
    EXPECT_EQ(disk.entry("OLD").date, std::nullopt);
}

// The bitmap is never trusted alone, and what real disks hold that a clean
// writer would not is handled as the real DOSes handle it.
TEST(SpartaWriter, MessyShapesOfRealDisks) {
    Bytes base = newDisk(128, 720);
    base = changed(makeFolder(base, "SUB", When));
    base = changed(putFiles(base, {file("A", pattern(200)), file("B", pattern(200), "SUB")}, false));
    const fixtures::OpenedDisk before = open(base);
    const auto firstMapOf = [&](const std::string& path) { return static_cast<std::uint32_t>(before.entry(path).start); };
    const std::uint32_t subData = word(sectorOf(base, firstMapOf("SUB")), 4);

    // A directory sector marked free: never taken, and the bitmap made true.
    Bytes freed = base;
    sectorOf(freed, 4)[subData / 8] |= static_cast<std::uint8_t>(0x80 >> (subData % 8));
    const DiskChange put = putFiles(freed, {file("C", pattern(2000))}, false);
    ASSERT_TRUE(put.ok()) << put.error;
    EXPECT_EQ(put.notes, (std::vector<std::string>{
                             "corrected the bitmap: the bitmap marked free 1 sector in use: " + std::to_string(subData) +
                                 " (the folder SUB)",
                             "corrected the bitmap: sector 1 counted " + std::to_string(word(sectorOf(freed, 1), 13)) +
                                 " free sectors, the bitmap " + std::to_string(word(sectorOf(freed, 1), 13) + 1)}));
    EXPECT_EQ(faults(put.image), std::vector<std::string>{});
    EXPECT_EQ(open(put.image).read("SUB/B").bytes, pattern(200));

    // A stale length in a folder's entry (real DOSes never keep it).
    Bytes stale = base;
    const std::uint32_t rootData = word(sectorOf(stale, word(sectorOf(stale, 1), 9)), 4);
    sectorOf(stale, rootData)[23 + 3] = 0x99;
    EXPECT_TRUE(putFiles(stale, {file("SUB_FILE", pattern(10), "SUB")}, false).ok());

    // An entry of length 0 whose map lists sectors (a COPY that failed for a
    // full disk): the sectors are the entry's, taken by nothing else, freed
    // with it.
    Bytes failed = base;
    const std::uint32_t mapA = firstMapOf("A");
    sectorOf(failed, rootData)[2 * 23 + 3] = 0;
    const std::uint32_t dataA = word(sectorOf(failed, mapA), 4);
    const DiskChange after = putFiles(failed, {file("D", pattern(5000))}, false);
    ASSERT_TRUE(after.ok()) << after.error;
    const fixtures::OpenedDisk now = open(after.image);
    EXPECT_TRUE(now.read("A").bytes.empty());
    for (std::uint32_t k = 0; k < 40; ++k)
        EXPECT_NE(word(sectorOf(const_cast<Bytes&>(after.image), static_cast<std::uint32_t>(now.entry("D").start)),
                       4 + 2 * k),
                  dataA);
    const DiskChange removed = removeFiles(failed, {"A"}, false);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(word(sectorOf(const_cast<Bytes&>(removed.image), 1), 13), word(sectorOf(failed, 1), 13) + 3);

    // A disk that boots a file no longer does once the file is deleted.
    Bytes booting = base;
    sectorOf(booting, 1)[40] = static_cast<std::uint8_t>(mapA);
    const DiskChange unbooted = removeFiles(booting, {"A"}, false);
    ASSERT_TRUE(unbooted.ok());
    EXPECT_EQ(unbooted.notes, (std::vector<std::string>{"A was the file the disk boots: sector 1 names none now"}));
    EXPECT_EQ(word(sectorOf(const_cast<Bytes&>(unbooted.image), 1), 40), 0u);

    // A sector held twice is the disk's fault, and it is not written to.
    Bytes twice = base;
    sectorOf(twice, firstMapOf("SUB/B"))[4] = static_cast<std::uint8_t>(dataA);
    sectorOf(twice, firstMapOf("SUB/B"))[5] = 0;
    EXPECT_EQ(putFiles(twice, {file("E", {})}, false).error,
              "sector " + std::to_string(dataA) + " belongs to both SUB/B and A: the disk is not written to");
}

} // namespace
} // namespace m65::disk
