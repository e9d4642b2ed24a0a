// The DOS 2 file system: what it reads, what it refuses, and why.

#include "disk_image.hpp"
#include "disk_image_builder.hpp"
#include "disk_changes.hpp"
#include "file_system.hpp"
#include "opened_disk.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace m65::disk {
namespace {

using fixtures::Density;
using fixtures::DiskImageBuilder;
using fixtures::Flags;
using fixtures::Layout;

using fixtures::pattern;

using Opened = fixtures::OpenedDisk;
// Declared in this namespace, so an unqualified call here finds it before any global open that a
// system header may declare.
const auto open = fixtures::openDisk;

// One density paired with one way of storing the sectors in an image file. The expected file
// contents are the same in every row.
struct LayoutCase {
    const char* name;
    Density density;
    Layout layout;
};

// Shown by its name in test listings.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Dos2Layouts : public testing::TestWithParam<LayoutCase> {};

// Four files of different shape share one disk. At 125 data bytes a sector BIG needs 40 sectors
// and FRAG five, whose numbers jump back and forth, so a reader that simply went on to the next
// sector instead of following the links would return the wrong bytes.
TEST_P(Dos2Layouts, ReadsEveryFileWhole) {
    DiskImageBuilder disk(GetParam().density);
    const Bytes big = pattern(5000), small = pattern(3, 7), fragmented = pattern(600, 9);
    disk.file(0, "BIG", "DAT", big)
        .file(1, "SMALL", "", small, Flags::Locked)
        .file(2, "EMPTY", "TXT", {})
        .file(3, "FRAG", "M65", fragmented, Flags::Open, {370, 120, 400, 119, 500, 250, 251});
    const Opened fs = open(disk.bytes(GetParam().layout));
    // ASSERT and not EXPECT, because the lines below go through the pointer and must not run when
    // the disk was refused. The reason is then printed.
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), GetParam().density == Density::Enhanced ? "dos25" : "dos2");
    ASSERT_EQ(fs.fileSystem->entries().size(), 4u);
    EXPECT_EQ(fs.read(0).bytes, big);
    EXPECT_EQ(fs.read(1).bytes, small);
    // A failed read can give empty bytes too, so emptiness alone proves nothing; ok() tells an
    // empty file from a broken one.
    EXPECT_TRUE(fs.read(2).ok());
    EXPECT_TRUE(fs.read(2).bytes.empty());
    EXPECT_EQ(fs.read(3).bytes, fragmented);
    EXPECT_EQ(fs.entry(3).flags, Flags::Open);
}

// The lambda makes each row's name the end of its test's name, so the names must be unique and
// hold letters and digits, no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Images, Dos2Layouts,
                         testing::Values(LayoutCase{"SingleAtr", Density::Single, Layout::Atr},
                                         LayoutCase{"SingleXfd", Density::Single, Layout::Xfd},
                                         LayoutCase{"EnhancedAtr", Density::Enhanced, Layout::Atr},
                                         LayoutCase{"DoubleAtr", Density::Double, Layout::Atr},
                                         LayoutCase{"DoubleAtrSlots", Density::Double, Layout::AtrFullSlots},
                                         LayoutCase{"DoubleXfd", Density::Double, Layout::Xfd},
                                         LayoutCase{"DoubleXfdSlots", Density::Double, Layout::XfdFullSlots}),
                         [](const auto& row) { return std::string(row.param.name); });

// A chain broken in one way; the file in slot 2 takes sectors 40, 41, 42.
struct ChainCase {
    const char* name;
    // Runs after the files are placed, so it can overwrite links and directory entries that the
    // builder has already written.
    std::function<void(DiskImageBuilder&)> damage;
    // Compared whole, so the sector and file numbers in the message are tested as well as its
    // wording.
    std::string error;
};

// Shown by its name in test listings.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class BrokenChains : public testing::TestWithParam<ChainCase> {};

// Slot 2's 300 bytes fill its three sectors with 125, 125 and 50. The damage is done to that file
// alone; its read must fail with no bytes, while the neighbour in slot 3 still reads.
TEST_P(BrokenChains, FailTheFileWithTheRuleAndTheSector) {
    DiskImageBuilder disk;
    disk.file(0, "FIRST", "DAT", pattern(10))
        .file(1, "SECOND", "DAT", pattern(10))
        .file(2, "FILE", "M65", pattern(300), Flags::File, {40, 41, 42})
        .file(3, "OTHER", "DAT", pattern(10));
    GetParam().damage(disk);
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    const FileContent content = fs.read(2);
    EXPECT_EQ(content.error, GetParam().error);
    EXPECT_TRUE(content.bytes.empty());
    EXPECT_TRUE(fs.read(3).ok()); // the other files are still read
}

// link takes a sector, the file number it carries, the next sector and the count of data bytes.
// Loop turns the end of the chain back, 40, 41, 42, 41, and the second visit to 41 is the error.
// FirstSectorZero changes the directory entry instead, which takes slot, flags, sector count,
// first sector and name; it is marked deleted there too, and reading it still gives the reason.
INSTANTIATE_TEST_SUITE_P(
    Rules, BrokenChains,
    testing::Values(
        ChainCase{"Loop", [](auto& d) { d.link(42, 2, 41, 125); }, "sector 41 comes twice in the chain"},
        ChainCase{"SelfLoop", [](auto& d) { d.link(40, 2, 40, 125); }, "sector 40 comes twice in the chain"},
        ChainCase{"OutsideTheImage", [](auto& d) { d.link(41, 2, 1000, 125); },
                  "sector 1000 lies outside the image, which has 720 sectors"},
        ChainCase{"WrongFileNumber", [](auto& d) { d.link(41, 9, 42, 125); }, "sector 41 belongs to file 9, not to file 2"},
        ChainCase{"ByteCountOverTheData", [](auto& d) { d.link(42, 2, 0, 126); },
                  "sector 42 claims 126 data bytes, more than its 125"},
        ChainCase{"FirstSectorZero", [](auto& d) { d.entry(2, Flags::Deleted, 3, 0, "FILE", "M65"); },
                  "the first sector is 0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Dos2, ASectorThatTheImageDoesNotHoldFailsTheFile) {
    DiskImageBuilder disk;
    // LATE puts 125 bytes in sector 600 and 75 in 601. EARLY lies wholly before the cut, as do the
    // VTOC in 360 and the directory from 361 on.
    disk.file(0, "EARLY", "DAT", pattern(200), Flags::File, {20, 21}).file(1, "LATE", "DAT", pattern(200), Flags::File, {600, 601});
    Bytes bytes = disk.bytes();
    // Sectors count from 1, so after the 16 header bytes the first 600 end at 600 * 128. Sector
    // 601 keeps 50 of its 128 bytes, and a sector held in part counts as missing.
    bytes.resize(16 + 600 * 128 + 50); // sector 601 is cut short
    const Opened fs = open(bytes);
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_TRUE(fs.read(0).ok());
    EXPECT_EQ(fs.read(1).error, "sector 601 is missing: the image is cut short");
}

TEST(Dos2, DeletedFilesAreRecoverableOnlyWhileTheirChainIsWhole) {
    DiskImageBuilder disk;
    // The order of the calls matters. NEWER takes sector 61 after TAKEN was laid through it, and
    // the last call rewrites SHORT's count to 4 while its chain still has 3 sectors. The other way
    // round, the later calls would write over the damage.
    disk.deleted(0, "KEPT", "M65", pattern(300), {50, 51, 52})
        .deleted(1, "TAKEN", "M65", pattern(300), {60, 61, 62})
        .file(2, "NEWER", "DAT", pattern(100), Flags::File, {61})
        .deleted(3, "SHORT", "M65", pattern(300), {70, 71, 72})
        .entry(3, Flags::Deleted, 4, 70, "SHORT", "M65");
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.entry(0).state, EntryState::Deleted);
    EXPECT_EQ(fs.read(0).bytes, pattern(300));
    EXPECT_EQ(fs.entry(1).state, EntryState::Overwritten);
    // The entry itself gives the reason, before its file is read, in the wording that a failed
    // read uses for the same break.
    EXPECT_EQ(fs.entry(1).problem, "sector 61 belongs to file 2, not to file 1");
    EXPECT_FALSE(fs.read(1).ok());
    EXPECT_EQ(fs.entry(3).state, EntryState::Overwritten);
    EXPECT_EQ(fs.entry(3).problem, "the chain holds 3 sectors, the directory says 4");
}

TEST(Dos2, TheDirectoryEndsAtTheFirstNeverUsedSlot) {
    DiskImageBuilder disk;
    // THREE is a whole file, so a reader that skipped the gap in slot 1 would list it. An entry
    // takes 16 bytes with its flags first, which makes offset 3 * 16 the flags byte of slot 3.
    disk.file(0, "ONE", "", pattern(10)).file(2, "THREE", "", pattern(10));
    // Slot 1 is never used: nothing after it is read, garbage included.
    disk.sector(361)[3 * 16] = 0xFF;
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    ASSERT_EQ(fs.fileSystem->entries().size(), 1u);
    EXPECT_EQ(fs.fileSystem->entries()[0].slot, 0u);
}

// A directory sector holds 128 / 16 = 8 entries, so twelve files fill sector 361 and half of 362.
// With 362 gone, slots 0 to 7 are still listed and the disk is not refused.
TEST(Dos2, AMissingDirectorySectorEndsTheDirectoryThere) {
    DiskImageBuilder disk;
    for (unsigned slot = 0; slot < 12; ++slot)
        disk.file(slot, "F" + std::to_string(slot), "", pattern(10, slot));
    Bytes bytes = disk.bytes();
    bytes.resize(16 + 361 * 128); // sectors 362 to 368 are cut off
    const Opened fs = open(bytes);
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->entries().size(), 8u);
}

TEST(Dos2, TakesNamesThatRealDisksHold) {
    DiskImageBuilder disk;
    // The rule that makes DOS names, tested further down, drops leading digits and underscores.
    // Reading does not apply it: these names, one of them blank and one with a colon, are
    // accepted.
    disk.file(0, "1ST_FILE", "M65", pattern(5)).file(1, "", "SYS", pattern(5)).file(2, "D1:WBUIL", "COM", pattern(5));
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->entries().size(), 3u);
    for (unsigned slot = 0; slot < 3; ++slot)
        EXPECT_TRUE(fs.read(slot).ok());
}

// A disk that holds no DOS 2 file system is refused, with the reason.
struct RefusalCase {
    const char* name;
    // A function and not the bytes themselves: the image is built when the test calls it.
    std::function<Bytes()> image;
    std::string error;
};

// Shown by its name in test listings.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The good file takes one sector, sector 4, and the damage runs after it is written. A damage that
// does nothing gives the plain good disk, which DirectoryCutOff then shortens.
Bytes damaged(std::function<void(DiskImageBuilder&)> damage) {
    DiskImageBuilder disk;
    disk.file(0, "GOOD", "M65", pattern(100));
    damage(disk);
    return disk.bytes();
}

class Implausible : public testing::TestWithParam<RefusalCase> {};

// A refusal leaves the pointer null and puts the whole reason in error.
TEST_P(Implausible, IsNoDos2Disk) {
    const Opened fs = open(GetParam().image());
    EXPECT_FALSE(fs.fileSystem);
    EXPECT_EQ(fs.error, GetParam().error);
}

// Begins each refusal below but that of the blank disk, which has a message of its own.
const std::string NoFileSystem = "no Atari DOS file system found: ";

// Each row lacks what would speak for the disk. An entry with flags 0x08 is refused here, where it
// stands alone, but passes further down beside a good file or a folder. A broken chain is refused
// here because vtoc(0, 0, 0) has wiped the VTOC, and passes further down where the VTOC stays.
// TooFewSectors is filled with ones, so that it is not taken for a blank disk.
INSTANTIATE_TEST_SUITE_P(
    Disks, Implausible,
    testing::Values(
        RefusalCase{"Blank", [] { return DiskImageBuilder::atrHeader(92'160, 128, Bytes(92'160, 0)); },
                    "the disk is blank"},
        RefusalCase{"BootOnly",
                    [] {
                        // These bytes go out without an ATR header: 92160 of them make 720 sectors
                        // of 128.
                        Bytes data(92'160, 0);
                        // Slot 0 begins at byte 360 * 128 = 46080, where i * 7 is 0 modulo 256 and
                        // i / 128 is 104 modulo 256. Byte k of the entry is thus 104 + 7k. The
                        // flags are 0x68, which pass as a file's; bytes 3 and 4 are 125 and 132,
                        // low byte first, and 132 * 256 + 125 = 33917 is the sector in the
                        // message.
                        for (std::size_t i = 0; i < data.size(); ++i)
                            data[i] = static_cast<std::uint8_t>(i * 7 + i / 128);
                        return data;
                    },
                    NoFileSystem + "slot 0: the first sector, 33917, lies outside the image, which has 720 sectors"},
        RefusalCase{"OnlyFlagsOfNoFile", [] { return damaged([](auto& d) { d.entry(0, 0x08, 1, 20, "X", ""); }); },
                    NoFileSystem + "slot 0: flags 0x08 are not those of a file"},
        RefusalCase{"OnlyABrokenChainUnderNoVtoc",
                    [] { return damaged([](auto& d) { d.vtoc(0, 0, 0).link(4, 12, 5, 100); }); },
                    NoFileSystem + "slot 0: sector 4 belongs to file 12, not to file 0"},
        RefusalCase{"EmptyDirectoryWithoutVtoc",
                    [] {
                        DiskImageBuilder disk;
                        // The byte set in sector 1 keeps the disk from being all zeros, which
                        // would be refused as blank instead.
                        disk.vtoc(0, 0, 0).sector(1)[0] = 1;
                        return disk.bytes();
                    },
                    NoFileSystem + "the directory is empty, and sector 360 holds no VTOC"},
        RefusalCase{"TooFewSectors", [] { return DiskImageBuilder::atrHeader(300 * 128, 128, Bytes(300 * 128, 1)); },
                    NoFileSystem + "the disk has 300 sectors, and the directory of DOS 2 begins at 361"},
        RefusalCase{"DirectoryCutOff",
                    [] {
                        Bytes bytes = damaged([](auto&) {});
                        // Leaves 359 whole sectors and five bytes of the next. The header still
                        // gives the full size, so the reason is a cut image; in TooFewSectors the
                        // header itself says 300, and the reason is the size of the disk.
                        bytes.resize(16 + 359 * 128 + 5);
                        return bytes;
                    },
                    NoFileSystem + "sector 361, the directory, is missing: the image is cut short"}),
    [](const auto& row) { return std::string(row.param.name); });

// What real disks hold: each entry is judged on its own, and the VTOC is
// reported, never trusted. Slot 0 is a good file throughout.
struct RealDiskCase {
    const char* name;
    std::function<Bytes()> image;
    std::vector<std::string> notes;  // of the disk
    unsigned slot;                   // the entry looked at
    std::string error;               // of reading it; empty when it reads
    std::string note;                // of reading it
};

// Shown by its name in test listings.
void PrintTo(const RealDiskCase& c, std::ostream* os) { *os << c.name; }

class RealDisks : public testing::TestWithParam<RealDiskCase> {};

// Slot 0 is read in every row to show that trouble in the VTOC or in another entry does not reach
// it. A file can read well and still carry a note, so error and note are checked apart.
TEST_P(RealDisks, ReadEveryEntryOnItsOwn) {
    const Opened fs = open(GetParam().image());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->notes(), GetParam().notes);
    EXPECT_EQ(fs.read(0).bytes, pattern(100));
    const FileContent content = fs.read(GetParam().slot);
    EXPECT_EQ(content.error, GetParam().error);
    EXPECT_EQ(content.note, GetParam().note);
    if (GetParam().error.empty()) {
        // The content that withSecond writes, which must come back even where a row has moved the
        // entry or renumbered the sectors.
        EXPECT_EQ(content.bytes, pattern(300, 5));
    }
}

// A good file in slot 0, a second one of 300 bytes in `slot` with `flags`,
// in sectors 40, 41 and 42.
Bytes withSecond(unsigned slot, std::uint8_t flags, std::function<void(DiskImageBuilder&)> change = {}) {
    DiskImageBuilder disk;
    // At 125 data bytes a sector the 300 bytes end with 50 in sector 42, so rows that rewrite that
    // last link give it a count of 50.
    disk.file(0, "GOOD", "M65", pattern(100)).file(slot, "SECOND", "DAT", pattern(300, 5), flags, {40, 41, 42});
    // Calling an empty std::function throws, so the default is tested for first. The change runs
    // last and can overwrite what the builder wrote.
    if (change) change(disk);
    return disk.bytes();
}

// Ends the note on a file that reads although its sectors carry another number than its slot.
const std::string Renumbered =
    ": the directory was re-ordered, or the disk was written by a DOS that keeps no file numbers";

// A file number other than the slot is accepted, with a note, when all sectors of the chain agree
// on it and their count is the directory's. FileNumberZeroThroughout meets both. MixedFileNumbers
// leaves number 1 in sector 42, and OtherNumberAndOtherCount has 3 sectors where the directory
// says 4, so both fail at sector 40. A VTOC that contradicts the disk adds a note and stops no
// file from being read.
INSTANTIATE_TEST_SUITE_P(
    Entries, RealDisks,
    testing::Values(
        RealDiskCase{"VtocOfEnhancedDensityOnA720SectorImage",
                     [] { return withSecond(1, 0x42, [](auto& d) { d.vtoc(2, 1010, 900); }); },
                     {"the VTOC counts 1010 usable sectors on a disk of 720"}, 1, "", ""},
        RealDiskCase{"FreeCountOverTheUsable", [] { return withSecond(1, 0x42, [](auto& d) { d.vtoc(2, 707, 9000); }); },
                     {"the VTOC counts 9000 free sectors of 707"}, 1, "", ""},
        RealDiskCase{"ImageCutShort",
                     [] {
                         Bytes bytes = withSecond(1, 0x42);
                         // Keeps 512 whole sectors. Both files, the VTOC and the directory lie
                         // before the cut, so the usable count of 707 is all that disagrees.
                         bytes.resize(16 + 512 * 128);
                         return bytes;
                     },
                     {"the VTOC counts 707 usable sectors on a disk of 512"}, 1, "", ""},
        RealDiskCase{"GarbageVtoc",
                     [] {
                         Bytes bytes = withSecond(1, 0x42);
                         // Sector 360 starts 359 * 128 bytes after the header. Both bytes of the
                         // usable count become 0xEE, and 0xEEEE is the 61166 in the note.
                         std::fill_n(bytes.begin() + 16 + 359 * 128, 128, 0xEE); // garbage where it was
                         return bytes;
                     },
                     {"the VTOC counts 61166 usable sectors on a disk of 720"}, 1, "", ""},
        RealDiskCase{"OpenForOutput", [] { return withSecond(1, 0x03); }, {}, 1, "", ""},
        RealDiskCase{"OpenAndLocked", [] { return withSecond(1, 0x23); }, {}, 1, "", ""},
        RealDiskCase{"FirstSectorZero",
                     [] { return withSecond(2, 0x42, [](auto& d) { d.entry(1, 0x42, 3, 0, "NOWHERE", ""); }); }, {}, 1,
                     "the first sector is 0", ""},
        RealDiskCase{"FirstSectorOutside",
                     [] { return withSecond(2, 0x42, [](auto& d) { d.entry(1, 0x42, 3, 800, "FAR", ""); }); }, {}, 1,
                     "the first sector, 800, lies outside the image, which has 720 sectors", ""},
        RealDiskCase{"NoSectors",
                     [] { return withSecond(2, 0x42, [](auto& d) { d.entry(1, 0x42, 0, 40, "NONE", ""); }); }, {}, 1,
                     "the directory counts 0 sectors", ""},
        RealDiskCase{"FlagsOfNoFileAmongFiles",
                     [] { return withSecond(2, 0x42, [](auto& d) { d.entry(1, 0x08, 3, 40, "ODD", ""); }); }, {}, 1,
                     "flags 0x08 are not those of a file", ""},
        RealDiskCase{"SortedDirectory",
                     [] {
                         return withSecond(5, 0x42, [](auto& d) {
                             // Lists the file in slot 1 while its sectors go on carrying number 5.
                             // The zero goes into the flags byte of slot 5 and makes that slot
                             // never used again.
                             d.entry(1, 0x42, 3, 40, "SECOND", "DAT").sector(361)[5 * 16] = 0;
                         });
                     },
                     {}, 1, "", "its sectors carry file number 5" + Renumbered},
        RealDiskCase{"FileNumberZeroThroughout",
                     [] { return withSecond(1, 0x42, [](auto& d) { d.link(40, 0, 41, 125).link(41, 0, 42, 125).link(42, 0, 0, 50); }); },
                     {}, 1, "", "its sectors carry file number 0" + Renumbered},
        RealDiskCase{"MixedFileNumbers",
                     [] { return withSecond(1, 0x42, [](auto& d) { d.link(40, 0, 41, 125).link(41, 0, 42, 125); }); },
                     {}, 1, "sector 40 belongs to file 0, not to file 1", ""},
        RealDiskCase{"OtherNumberAndOtherCount",
                     [] { return withSecond(1, 0x42, [](auto& d) { d.link(40, 0, 41, 125).link(41, 0, 42, 125).link(42, 0, 0, 50).entry(1, 0x42, 4, 40, "SECOND", "DAT"); }); },
                     {}, 1, "sector 40 belongs to file 0, not to file 1", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A VTOC of DOS 2's own over a directory of its entries makes the disk
// DOS 2's, whatever its files are: each entry is judged alone.
TEST(Dos2, ADiskOfItsDossVtocIsReadThoughEveryFileIsBroken) {
    // The same damage as in OnlyABrokenChainUnderNoVtoc, but with the VTOC left in place: the disk
    // opens and the error moves to the file.
    Opened fs = open(damaged([](auto& d) { d.link(4, 12, 5, 100); }));
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.read(0).error, "sector 4 belongs to file 12, not to file 0");
    DiskImageBuilder overwritten;
    // Sector 51, in the middle of the deleted chain, now carries file number 3, so this disk has
    // no file left that reads.
    overwritten.deleted(0, "OLD", "M65", pattern(300), {50, 51, 52}).link(51, 3, 52, 125);
    fs = open(overwritten.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.entry(0).state, EntryState::Overwritten);
}

// A writer that fills a file's last sector exactly may write one more of no
// bytes and no link; for the file in slot 0 it is a sector of zeros, the end
// of the file where the directory counts it, said where it does not. A blank
// sector anywhere else is a break.
TEST(Dos2, AnEndSectorOfNoBytesEndsTheFile) {
    struct Case {
        const char* name;
        unsigned slot;
        // The sector count written to the directory, which each case sets against a chain of 40,
        // 41 and the blank 42.
        std::uint16_t counted;
        std::string error, note;
    };
    // A sector of zeros carries file number 0, which agrees with slot 0 and with no other. There a
    // count of 3 includes the blank sector, 2 leaves it out and brings the note, and 4 says that
    // more should follow, which makes the blank sector a break.
    for (const Case& c : {Case{"counted", 0, 3, "", ""},
                          Case{"not counted", 0, 2, "",
                               "sector 42, after its last sector, holds no bytes and links nowhere, and the directory "
                               "does not count it"},
                          Case{"counted one more", 0, 4, "sector 42 is blank: the chain breaks there", ""},
                          Case{"in slot 1", 1, 3, "sector 42 is blank: the chain breaks there", ""}}) {
        SCOPED_TRACE(c.name);
        DiskImageBuilder disk;
        // Without a file in slot 0 the directory would end there, and slot 1 would not be reached.
        if (c.slot != 0) disk.file(0, "FIRST", "", pattern(10));
        disk.file(c.slot, "WHOLE", "DAT", pattern(250), Flags::File, {40, 41});
        // The 250 bytes fill 40 and 41 exactly, so 41 ends the file until this link leads on to
        // 42, a sector that no call here writes. The entry is rewritten afterwards to set the
        // count under test.
        disk.link(41, c.slot, 42, 125).entry(c.slot, Flags::File, c.counted, 40, "WHOLE", "DAT");
        const Opened fs = open(disk.bytes());
        ASSERT_TRUE(fs.fileSystem) << fs.error;
        const FileContent content = fs.read(c.slot);
        EXPECT_EQ(content.error, c.error);
        EXPECT_EQ(content.note, c.note);
        if (c.error.empty()) {
            EXPECT_EQ(content.bytes, pattern(250));
        }
    }
}

// A chain that runs into another file's sector: DOS stops there with its
// "file number mismatch", after the bytes of the sectors before it, which
// are what the chain proves.
TEST(Dos2, AChainIntoAnotherFilesSectorProvesWhatCameBefore) {
    DiskImageBuilder disk;
    disk.file(0, "OTHER", "", pattern(100), Flags::File, {42});
    // The file is first laid through 40, 41 and 43; then 41 is linked to OTHER's sector 42, so the
    // chain breaks at its third step.
    disk.file(1, "CROSS", "", pattern(300), Flags::File, {40, 41, 43}).link(41, 1, 42, 125);
    const FileContent content = open(disk.bytes()).read(1);
    EXPECT_EQ(content.error, "sector 42 belongs to file 0, not to file 1");
    EXPECT_TRUE(content.broken);
    const Bytes all = pattern(300);
    // Sectors 40 and 41 give 2 * 125 = 250 bytes. They come in partial, apart from bytes, which
    // holds whole files.
    EXPECT_EQ(content.partial, Bytes(all.begin(), all.begin() + 250));
}

TEST(Dos2, ADiskIsReadForWhatSpeaksForIt) {
    // Deleted files alone, an empty formatted disk, an empty folder.
    DiskImageBuilder deletedOnly;
    // No live file is needed: a deleted one whose chain is whole is enough for the disk to open,
    // and it reads in full.
    deletedOnly.deleted(0, "OLD", "M65", pattern(300));
    Opened fs = open(deletedOnly.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.read(0).bytes, pattern(300));

    DiskImageBuilder empty;
    // The directory is as empty as in EmptyDirectoryWithoutVtoc, and sector 1 gets the same byte.
    // The VTOC, left in place here, makes the difference and supplies the 707 free sectors.
    empty.sector(1)[0] = 1;
    fs = open(empty.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_TRUE(fs.fileSystem->entries().empty());
    EXPECT_EQ(fs.fileSystem->freeSectors(), 707u);

    DiskImageBuilder folder;
    folder.folder(0, "EMPTY");
    // Alone, such an entry gets the disk refused, as in OnlyFlagsOfNoFile. Beside a folder it does
    // not, and the folder, though empty, decides the id.
    folder.entry(1, 0x08, 1, 20, "ODD", "");
    fs = open(folder.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "mydos");
}

TEST(Dos2, DeletedFilesOnEnhancedDensityKeepTenBitLinks) {
    DiskImageBuilder disk(Density::Enhanced);
    // 400 bytes take four sectors, 3 * 125 + 25. The links reach past sector 720 and need ten
    // bits: cut to eight, 1020 would become 252.
    disk.file(0, "LIVE", "DAT", pattern(100)).deleted(1, "OLD", "M65", pattern(400, 3), {700, 900, 1000, 1020});
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "dos25");
    EXPECT_EQ(fs.entry(1).state, EntryState::Deleted);
    EXPECT_EQ(fs.read(1).bytes, pattern(400, 3));
}

// K-file boot disks: one executable after a small loader.
Bytes kfile(std::uint32_t length, std::size_t imageSectors, std::uint32_t claimedSectors = 0) {
    Bytes data(imageSectors * 128, 0);
    const std::uint8_t loader[] = {0x00, 0x03, 0x00, 0x07, 0x14, 0x07, 0x4C, 0x14, 0x07};
    std::copy(std::begin(loader), std::end(loader), data.begin());
    // The length follows the nine loader bytes, low byte first: 1000 is 0x3E8 and is stored as E8
    // 03 00.
    data[9] = length & 0xFF, data[10] = length >> 8 & 0xFF, data[11] = length >> 16 & 0xFF;
    const Bytes program = pattern(length, 4);
    // The program starts at byte 384 = 3 * 128, which is sector 4, and what does not fit is left
    // out. imageSectors must be at least 3, because the subtraction is unsigned and would wrap.
    std::copy_n(program.begin(), std::min<std::size_t>(length, data.size() - 384), data.begin() + 384);
    // claimedSectors lets the header promise more sectors than the data holds; 0 makes the two
    // agree.
    return DiskImageBuilder::atrHeader((claimedSectors ? claimedSectors : imageSectors) * 128, 128, data);
}

TEST(Kboot, ReadsTheExecutableFromSectorFourOn) {
    Opened fs = open(kfile(1000, 720));
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "kboot");
    EXPECT_EQ(fs.paths(), std::vector<std::string>{"KBOOT.XEX"});
    // The program fills all 128 bytes of a sector, with no link bytes, so 1000 bytes take 8
    // sectors.
    EXPECT_EQ(fs.entry(0).sectors, 8u);
    EXPECT_EQ(fs.read(0).bytes, pattern(1000, 4));

    // The header claims 720 sectors; the file holds 10.
    fs = open(kfile(2000, 10, 720));
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    // Ten sectors are 1280 bytes, and without the 384 before the program 896 remain. The disk
    // still opens; the shortage is an error of the file.
    EXPECT_EQ(fs.read(0).error, "the image holds 896 of its 2000 bytes");

    // With a length of 0 the disk is still recognised, but it lists no file at all, not an empty
    // one.
    fs = open(kfile(0, 720));
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_TRUE(fs.fileSystem->entries().empty());
}

// The one rule by which any host name becomes a DOS name.
TEST(Dos2, NamesAreMadeOfHostNamesByOneRule) {
    // The last dot parts name and extension. Other characters than letters and digits are dropped,
    // leading digits too, and what is left is put in capitals and cut to eight and three. So
    // archive.tar.gz first becomes ARCHIVETAR and then ARCHIVET, with GZ after the dot. Where
    // nothing is left of the name, as in 2024, no name is made.
    const std::pair<const char*, const char*> cases[] = {
        {"readme.txt", "README.TXT"},        {"DEMO.M65", "DEMO.M65"},
        {"long_file-name.text", "LONGFILE.TEX"}, {"a b.c", "AB.C"},
        {"9lives.dat", "LIVES.DAT"},         {"archive.tar.gz", "ARCHIVET.GZ"},
        {"noext", "NOEXT"},                  {"x.", "X"},
        {"caf\xC3\xA9.bas", "CAF.BAS"},     {"2024", ""},
        {".txt", ""},                        {"_.m65", ""},
    };
    for (const auto& [host, dos] : cases) {
        SCOPED_TRACE(host);
        const std::optional<DosName> made = dosNameMadeOf(host);
        // An empty string in the table stands for no name made.
        EXPECT_EQ(made ? made->text() : std::string(), dos);
    }
}

} // namespace
} // namespace m65::disk
