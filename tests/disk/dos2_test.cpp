// The DOS 2 file system: what it reads, what it refuses, and why.

#include "disk_image.hpp"
#include "disk_image_builder.hpp"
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
const auto open = fixtures::openDisk;

struct LayoutCase {
    const char* name;
    Density density;
    Layout layout;
};

// Shown by its name in test listings.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Dos2Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Dos2Layouts, ReadsEveryFileWhole) {
    DiskImageBuilder disk(GetParam().density);
    const Bytes big = pattern(5000), small = pattern(3, 7), fragmented = pattern(600, 9);
    disk.file(0, "BIG", "DAT", big)
        .file(1, "SMALL", "", small, Flags::Locked)
        .file(2, "EMPTY", "TXT", {})
        .file(3, "FRAG", "M65", fragmented, Flags::Open, {370, 120, 400, 119, 500, 250, 251});
    const Opened fs = open(disk.bytes(GetParam().layout));
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_EQ(fs.fileSystem->id(), "dos2");
    ASSERT_EQ(fs.fileSystem->entries().size(), 4u);
    EXPECT_EQ(fs.read(0).bytes, big);
    EXPECT_EQ(fs.read(1).bytes, small);
    EXPECT_TRUE(fs.read(2).ok());
    EXPECT_TRUE(fs.read(2).bytes.empty());
    EXPECT_EQ(fs.read(3).bytes, fragmented);
    EXPECT_EQ(fs.entry(3).flags, Flags::Open);
}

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
    std::function<void(DiskImageBuilder&)> damage;
    std::string error;
};

// Shown by its name in test listings.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class BrokenChains : public testing::TestWithParam<ChainCase> {};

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
    disk.file(0, "EARLY", "DAT", pattern(200), Flags::File, {20, 21}).file(1, "LATE", "DAT", pattern(200), Flags::File, {600, 601});
    Bytes bytes = disk.bytes();
    bytes.resize(16 + 600 * 128 + 50); // sector 601 is cut short
    const Opened fs = open(bytes);
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    EXPECT_TRUE(fs.read(0).ok());
    EXPECT_EQ(fs.read(1).error, "sector 601 is missing: the image is cut short");
}

TEST(Dos2, DeletedFilesAreRecoverableOnlyWhileTheirChainIsWhole) {
    DiskImageBuilder disk;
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
    EXPECT_EQ(fs.entry(1).problem, "sector 61 belongs to file 2, not to file 1");
    EXPECT_FALSE(fs.read(1).ok());
    EXPECT_EQ(fs.entry(3).state, EntryState::Overwritten);
    EXPECT_EQ(fs.entry(3).problem, "the chain holds 3 sectors, the directory says 4");
}

TEST(Dos2, TheDirectoryEndsAtTheFirstNeverUsedSlot) {
    DiskImageBuilder disk;
    disk.file(0, "ONE", "", pattern(10)).file(2, "THREE", "", pattern(10));
    // Slot 1 is never used: nothing after it is read, garbage included.
    disk.sector(361)[3 * 16] = 0xFF;
    const Opened fs = open(disk.bytes());
    ASSERT_TRUE(fs.fileSystem) << fs.error;
    ASSERT_EQ(fs.fileSystem->entries().size(), 1u);
    EXPECT_EQ(fs.fileSystem->entries()[0].slot, 0u);
}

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
    std::function<Bytes()> image;
    std::string error;
};

// Shown by its name in test listings.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

Bytes damaged(std::function<void(DiskImageBuilder&)> damage) {
    DiskImageBuilder disk;
    disk.file(0, "GOOD", "M65", pattern(100));
    damage(disk);
    return disk.bytes();
}

class Implausible : public testing::TestWithParam<RefusalCase> {};

TEST_P(Implausible, IsNoDos2Disk) {
    const Opened fs = open(GetParam().image());
    EXPECT_FALSE(fs.fileSystem);
    EXPECT_EQ(fs.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, Implausible,
    testing::Values(
        RefusalCase{"Blank", [] { return DiskImageBuilder::atrHeader(92'160, 128, Bytes(92'160, 0)); },
                    "the disk is blank"},
        RefusalCase{"BootOnly",
                    [] {
                        Bytes data(92'160, 0);
                        for (std::size_t i = 0; i < data.size(); ++i)
                            data[i] = static_cast<std::uint8_t>(i * 7 + i / 128);
                        return data;
                    },
                    "no DOS 2, MyDOS or SpartaDOS file system found (the VTOC counts 62958 usable sectors on a disk of 720)"},
        RefusalCase{"NoUsableSectors", [] { return damaged([](auto& d) { d.vtoc(2, 0, 0); }); },
                    "no DOS 2, MyDOS or SpartaDOS file system found (the VTOC counts 0 usable sectors on a disk of 720)"},
        RefusalCase{"MoreFreeThanUsable", [] { return damaged([](auto& d) { d.vtoc(2, 707, 708); }); },
                    "no DOS 2, MyDOS or SpartaDOS file system found (the VTOC counts 708 free sectors of 707)"},
        RefusalCase{"FlagsOfNoFile", [] { return damaged([](auto& d) { d.entry(1, 0x01, 1, 20, "X", ""); }); },
                    "no DOS 2, MyDOS or SpartaDOS file system found (directory slot 1 has flags 0x01)"},
        RefusalCase{"Bit3Set", [] { return damaged([](auto& d) { d.entry(1, 0x48, 1, 20, "X", ""); }); },
                    "no DOS 2, MyDOS or SpartaDOS file system found (directory slot 1 has flags 0x48)"},
        RefusalCase{"StartOutside", [] { return damaged([](auto& d) { d.entry(1, 0x42, 1, 721, "X", ""); }); },
                    "no DOS 2, MyDOS or SpartaDOS file system found (directory slot 1 starts at sector 721, outside the image)"},
        RefusalCase{"NameNotPrintable", [] { return damaged([](auto& d) { d.entry(1, 0x42, 1, 20, "A\x9B", ""); }); },
                    "no DOS 2, MyDOS or SpartaDOS file system found (directory slot 1 holds a name that is not printable)"},
        RefusalCase{"TooFewSectors", [] { return DiskImageBuilder::atrHeader(300 * 128, 128, Bytes(300 * 128, 1)); },
                    "no DOS 2, MyDOS or SpartaDOS file system found (the disk has 300 sectors, and DOS 2 needs 368)"},
        RefusalCase{"VtocCutOff",
                    [] {
                        Bytes bytes = damaged([](auto&) {});
                        bytes.resize(16 + 359 * 128 + 5);
                        return bytes;
                    },
                    "no DOS 2, MyDOS or SpartaDOS file system found (sector 360, the VTOC, is missing: the image is cut short)"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace m65::disk
