// Hostile disk images: every run of m65 dir and m65 extract ends in time
// with its message and status, and extract writes exactly the files that read
// whole, all inside the folder it was given.

#include "disk_image_builder.hpp"
#include "programs_under_test.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace m65 {
namespace {

using fixtures::DiskImageBuilder;
using fixtures::Flags;
using fixtures::ImageBytes;
using fixtures::RunOptions;
using fixtures::SpartaDosBuilder;
using fixtures::ScratchDirectory;

using Tree = std::map<std::string, std::string>;

using fixtures::textOf;

using fixtures::pattern;

// Slot 0 GOOD.DAT is sound; slot 1 BAD.DAT takes sectors 40 to 43.
DiskImageBuilder twoFiles() {
    DiskImageBuilder disk;
    // GOOD.DAT's 200 bytes take two sectors (125 + 75). BAD.DAT's 500 bytes fill its four sectors
    // exactly, 4 * 125, so each damaged link has a known number of good bytes before it: 250 when
    // the fault shows after sectors 40 and 41.
    disk.file(0, "GOOD", "DAT", pattern(200, 1)).file(1, "BAD", "DAT", pattern(500, 2), Flags::File, {40, 41, 42, 43});
    return disk;
}

// Damage is done to the builder after both files are laid down, so a link() call replaces the link
// a sound chain already has. In the cases below its arguments are the sector, the file number it
// claims, the next sector and its count of data bytes.
ImageBytes damagedSecond(const std::function<void(DiskImageBuilder&)>& damage) {
    DiskImageBuilder disk = twoFiles();
    damage(disk);
    return disk.bytes();
}

// Must stay above Cases, which copies it while it is itself being initialised; objects of one
// source file are initialised in the order they stand.
const Tree goodOnly = {{"GOOD.DAT", textOf(pattern(200, 1))}};

// One image and what both programs must make of it. The image is a function, so it is built when
// its test runs, while the expected texts are built at program start.
struct HostileImage {
    const char* name;
    std::function<ImageBytes()> image;
    std::string dirErr;     // what dir says on standard error
    // The exit status expected of all three runs: dir, dir --json and extract.
    int dirStatus;
    Tree extracted;         // what extract writes
    // Empty means the same text as dirErr, not silence; a case where dir complains and extract
    // says nothing cannot be expressed.
    std::string extractErr; // what extract says, where it differs from dir
};

// Shown by its name in test listings.
void PrintTo(const HostileImage& c, std::ostream* os) { *os << c.name; }

// The prefix has three parts that each end in ": ". The test relies on that count when it cuts the
// reason out of the line.
std::string brokenSecond(const std::string& why) { return "m65: hostile.img: BAD.DAT: " + why + "\n"; }

// A MyDOS folder A (directory at sector 4) with OK and, in slot 1, a folder
// pointing back at A's own directory.
ImageBytes myDosLoop() {
    DiskImageBuilder disk;
    const std::uint32_t a = disk.folder(0, "A");
    disk.file(0, "OK", "", pattern(10, 1), Flags::File, {}, a);
    // Only a directory entry is written here, with A's own first sector as its start, so following
    // SELF leads back to sector 4 while A is still being listed.
    disk.entry(1, Flags::Folder, 8, static_cast<std::uint16_t>(a), "SELF", "", a);
    return disk.bytes();
}

// SpartaDOS: SUB (place 1) holding INNER, whose entry points at SUB; FILE.DAT
// (place 3) with three maps.
SpartaDosBuilder::Built spartaDisk() {
    SpartaDosBuilder disk;
    const unsigned sub = disk.folder(0, "SUB");
    disk.folder(sub, "INNER");
    // A map sector of 128 bytes has 4 bytes of links and room for 62 sector numbers, so 130 data
    // sectors need three maps: 62 + 62 + 6. The map loop cases depend on there being three.
    disk.file(0, "FILE", "DAT", pattern(128 * 130, 5));
    return disk.build();
}

// SpartaDOS stores sector numbers low byte first; the patches below write low(n), then high(n).
// Sector 4660, for one, is 0x34, 0x12.
std::uint8_t low(std::uint32_t n) { return static_cast<std::uint8_t>(n & 0xFF); }
std::uint8_t high(std::uint32_t n) { return static_cast<std::uint8_t>(n >> 8); }

const HostileImage Cases[] = {
    {"ChainLoop", [] { return damagedSecond([](auto& d) { d.link(43, 1, 41, 125); }); },
     brokenSecond("sector 41 comes twice in the chain"), 1, goodOnly, ""},
    {"ChainIntoItself", [] { return damagedSecond([](auto& d) { d.link(40, 1, 40, 125); }); },
     brokenSecond("sector 40 comes twice in the chain"), 1, goodOnly, ""},
    {"SectorOutsideTheImage", [] { return damagedSecond([](auto& d) { d.link(41, 1, 1023, 125); }); },
     brokenSecond("sector 1023 lies outside the image, which has 720 sectors"), 1, goodOnly,
     brokenSecond("sector 1023 lies outside the image, which has 720 sectors (--partial writes its 250 readable bytes as BAD.DAT.partial)")},
    {"WrongFileNumber", [] { return damagedSecond([](auto& d) { d.link(42, 0, 43, 125); }); },
     brokenSecond("sector 42 belongs to file 0, not to file 1"), 1, goodOnly,
     brokenSecond("sector 42 belongs to file 0, not to file 1 (--partial writes its 250 readable bytes as BAD.DAT.partial)")},
    {"ByteCountOverTheDataSize", [] { return damagedSecond([](auto& d) { d.link(40, 1, 41, 127); }); },
     brokenSecond("sector 40 claims 127 data bytes, more than its 125"), 1, goodOnly, ""},
    {"TruncatedImage",
     [] {
         DiskImageBuilder disk;
         disk.file(0, "GOOD", "DAT", pattern(200, 1))
             .file(1, "BAD", "DAT", pattern(500, 2), Flags::File, {700, 701, 702, 703});
         ImageBytes bytes = disk.bytes();
         // Keeps the 16 byte header, sectors 1 to 701 and 7 bytes of sector 702. BAD.DAT's first
         // two sectors, 700 and 701, stay readable, hence 250 bytes; a sector held in part counts
         // as missing.
         bytes.resize(16 + 701 * 128 + 7);
         return bytes;
     },
     brokenSecond("sector 702 is missing: the image is cut short"), 1, goodOnly,
     brokenSecond("sector 702 is missing: the image is cut short (--partial writes its 250 readable bytes as BAD.DAT.partial)")},
    {"HeaderClaimsMoreThanTheFileHolds",
     [] {
         ImageBytes bytes = twoFiles().bytes();
         // The header counts in units of 16 bytes, low byte first, with byte 6 as the third byte.
         // Both files must still read whole, so a claim larger than the file does no harm.
         bytes[2] = 0xFF, bytes[3] = 0xFF, bytes[6] = 0xFF; // 256 MiB of sectors
         return bytes;
     },
     "", 0, Tree{{"GOOD.DAT", textOf(pattern(200, 1))}, {"BAD.DAT", textOf(pattern(500, 2))}}, ""},
    {"HeaderClaimsNothingPastTheBootSectors",
     [] {
         DiskImageBuilder disk = twoFiles();
         disk.sector(1)[0] = 0x01; // a boot sector that is not blank
         ImageBytes bytes = disk.bytes();
         // 0x18 is 24 units of 16 bytes, 384 bytes or 3 sectors of 128. The sectors behind them
         // are still in the file, yet the smaller claim is the one that holds, and the directory
         // is out of reach.
         bytes[2] = 0x18, bytes[3] = 0x00; // 3 sectors
         return bytes;
     },
     "m65: hostile.img: no Atari DOS file system found: the disk has 3 sectors, and the directory of DOS 2 begins at 361\n", 1, {}, ""},
    {"WideSectors",
     [] {
         ImageBytes bytes = twoFiles().bytes();
         // Bytes 4 and 5 are the sector size, low byte first: 0x0200 is 512.
         bytes[4] = 0x00, bytes[5] = 0x02;
         return bytes;
     },
     "m65: hostile.img: ATR sector size 512 is not supported (only 128 and 256 are Atari DOS disks)\n", 1, {}, ""},
    {"EmptyFile", [] { return ImageBytes{}; },
     "m65: hostile.img: not a disk image: no ATR header, and 0 bytes is not the size of an XFD image\n", 1, {}, ""},
    {"DirectoryGarbage",
     [] {
         DiskImageBuilder disk = twoFiles();
         // Covers the whole directory, eight sectors of eight entries, with the sector number as
         // seed. The disk is refused at slot 0, so GOOD.DAT is not extracted either, though its
         // own sectors are untouched.
         for (std::uint32_t n = 361; n <= 368; ++n)
             disk.sector(n) = pattern(128, n);
         return disk.bytes();
     },
     "m65: hostile.img: no Atari DOS file system found: slot 0: the first sector, 40336, lies outside the image, which has 720 sectors\n", 1, {}, ""},
    {"NamesThatAreNoPlainNames",
     [] {
         DiskImageBuilder disk;
         // Separators, colons and names made of dots become underscores, and names Windows keeps
         // for devices get one added. Slot 7 would then differ from slot 6's a_b.c_d only in case,
         // which is one file on some systems, so it takes its slot number: A_B~07.C_D. The deleted
         // entry in slot 9 is listed but not extracted.
         disk.file(0, "../EVIL", "X", pattern(5, 1))
             .file(1, "C:\\WIN", "", pattern(5, 2))
             .file(2, ".", ".", pattern(5, 3))
             .file(3, "..", "", pattern(5, 4))
             .file(4, "nul", "TXT", pattern(5, 5))
             .file(5, "Com1", "", pattern(5, 6))
             .file(6, "a/b", "c/d", pattern(5, 7))
             .file(7, "A_B", "C_D", pattern(5, 8))
             .file(8, "        ", "   ", pattern(5, 9))
             .deleted(9, "\x9B\xFF/\x01", "\xE1", pattern(5, 10));
         return disk.bytes();
     },
     "", 0,
     Tree{{"___EVIL.X", textOf(pattern(5, 1))},
          {"C__WIN", textOf(pattern(5, 2))},
          {"_._", textOf(pattern(5, 3))},
          {"__", textOf(pattern(5, 4))},
          {"nul_.TXT", textOf(pattern(5, 5))},
          {"Com1_", textOf(pattern(5, 6))},
          {"a_b.c_d", textOf(pattern(5, 7))},
          {"A_B~07.C_D", textOf(pattern(5, 8))},
          {"_", textOf(pattern(5, 9))}},
     ""},
    {"HighBytesInANameInUse",
     [] { return DiskImageBuilder().file(0, "\xC1\xC2", "M65", pattern(5, 1)).bytes(); },
     "", 0, Tree{{"__.M65", textOf(pattern(5, 1))}}, ""},
    {"EverySlotSharesOneChain",
     [] {
         DiskImageBuilder disk;
         disk.file(0, "OWNER", "", pattern(300, 1), Flags::File, {100, 101, 102});
         // Sectors 100 to 102 carry file number 0, so the other 63 entries fail at their first
         // sector, with no readable bytes for --partial to offer.
         for (unsigned slot = 1; slot < 64; ++slot)
             disk.entry(slot, Flags::File, 3, 100, "F" + std::to_string(slot), "");
         return disk.bytes();
     },
     [] {
         std::string err;
         // One line for each slot, in slot order, since standard error is compared as a whole.
         for (unsigned slot = 1; slot < 64; ++slot)
             err += "m65: hostile.img: F" + std::to_string(slot) + ": sector 100 belongs to file 0, not to file " +
                    std::to_string(slot) + "\n";
         return err;
     }(),
     1, Tree{{"OWNER", textOf(pattern(300, 1))}}, ""},
    {"ALoopThroughTheWholeDisk",
     [] {
         DiskImageBuilder disk;
         std::vector<std::uint32_t> chain;
         // Sectors 360 to 368 hold the disk's own tables and are left out, which gives a chain of
         // 717 - 9 = 708 sectors.
         for (std::uint32_t n = 4; n <= 720; ++n)
             if (n < 360 || n > 368) chain.push_back(n);
         disk.file(0, "LONG", "", pattern(chain.size() * 125, 1), Flags::File, chain);
         // The last sector points back to the first, so the loop shows only after all 708 sectors
         // have been read.
         disk.link(720, 0, 4, 125);
         return disk.bytes();
     },
     "m65: hostile.img: LONG: sector 4 comes twice in the chain\n", 1,
     {}, ""},
    {"MyDosFolderThatHoldsItself", myDosLoop,
     "m65: hostile.img: A/SELF: its directory at sector 4 is read already: the folders make a loop\n", 1,
     Tree{{"A", "<folder>"}, {"A/OK", textOf(pattern(10, 1))}}, ""},
    {"SpartaDosFolderThatHoldsItself",
     [] {
         SpartaDosBuilder::Built built = spartaDisk();
         const std::uint32_t subMap = built.places[1].maps[0];
         // Directory entries are 23 bytes and the first is the directory's header, so INNER's
         // begins at 23 and its sector map number one byte later. It now names SUB's map, sector
         // 6.
         built.patch(built.places[1].data[0], 23 + 1, {low(subMap), high(subMap)});
         return built.image;
     },
     "m65: hostile.img: SUB/INNER: its directory at sector map 6 is read already: the folders make a loop\n", 1,
     Tree{{"FILE.DAT", textOf(pattern(128 * 130, 5))}}, ""},
    {"SpartaDosMapLoop",
     [] {
         SpartaDosBuilder::Built built = spartaDisk();
         const auto& maps = built.places[3].maps;
         // The first two bytes of a map link to the next one. The file's length is used up within
         // the third map, so this link is not needed and the file must read whole.
         built.patch(maps[2], 0, {low(maps[0]), high(maps[0])});
         built.patch(maps[2], 4, {low(built.places[3].data[0]), high(built.places[3].data[0])});
         return built.image;
     },
     "", 0, Tree{{"FILE.DAT", textOf(pattern(128 * 130, 5))}}, ""},
    {"SpartaDosMapLoopBeforeTheEnd",
     [] {
         SpartaDosBuilder::Built built = spartaDisk();
         const auto& maps = built.places[3].maps;
         // Here the loop comes too early: two maps give 124 of the 130 sectors, and the link for
         // the last six leads back to map 10.
         built.patch(maps[1], 0, {low(maps[0]), high(maps[0])});
         return built.image;
     },
     "m65: hostile.img: FILE.DAT: sector map 10 comes twice: the maps make a loop\n", 1, {}, ""},
    {"SpartaDosMapEntriesOutsideTheImage",
     [] {
         SpartaDosBuilder::Built built = spartaDisk();
         // Offset 20 is entry (20 - 4) / 2 = 8 of the second map, in the middle of the file; 0x34,
         // 0x12 is sector 4660.
         built.patch(built.places[3].maps[1], 20, {0x34, 0x12});
         return built.image;
     },
     "m65: hostile.img: FILE.DAT: sector 4660 lies outside the image, which has 720 sectors\n", 1, {}, ""},
    {"SpartaDosDirectoryLengthLies",
     [] {
         SpartaDosBuilder::Built built = spartaDisk();
         // The three bytes at offset 3 of the header are the directory's length, low byte first:
         // 0x100000, or 1,048,576 bytes. Reading that far runs past the sectors its map lists and
         // meets a 0.
         built.patch(built.places[0].data[0], 3, {0x00, 0x00, 0x10});
         return built.image;
     },
     "m65: hostile.img: a SpartaDOS disk that cannot be read (its main directory cannot be read: sector map 4 lists "
     "sector 0)\n",
     1, {}, ""},
};

class HostileDisk : public testing::TestWithParam<HostileImage> {};

TEST_P(HostileDisk, EndsInTimeAndWritesOnlyWhatIsWhole) {
    const HostileImage& c = GetParam();
    ScratchDirectory dir;
    fixtures::writeFile(dir / "hostile.img", textOf(c.image()));
    RunOptions options;
    options.workingDirectory = dir.path();
    options.timeoutSeconds = 60;
    const bool windows = fixtures::testingWindowsPrograms();
    // Windows programs end lines with CR LF, so the expected standard error is converted before it
    // is compared.
    const auto lines = [windows](const std::string& s) { return windows ? fixtures::withCrLf(s) : s; };

    const fixtures::Run dir1 = fixtures::runProgram(fixtures::m65(), {"dir", "hostile.img", "--deleted"}, options);
    EXPECT_FALSE(dir1.timedOut);
    // A disk that is read says what is wrong with a file once, in the
    // table; one that is not, on standard error.
    if (dir1.out.empty()) {
        EXPECT_EQ(dir1.err, lines(c.dirErr));
    } else {
        EXPECT_EQ(dir1.err, "");
        for (std::size_t at = 0; at < c.dirErr.size();) {
            const std::size_t end = c.dirErr.find('\n', at);
            const std::string line = c.dirErr.substr(at, end - at);
            // Finds the third ": ", after the program, the image and the file. From "m65:
            // hostile.img: BAD.DAT: sector 40 ..." the search in the table is for "sector 40 ...",
            // without the line's end.
            const std::size_t reason = line.find(": ", line.find(": ", line.find(": ") + 2) + 2);
            EXPECT_NE(dir1.out.find(line.substr(reason + 2)), std::string::npos) << line << "\n" << dir1.out;
            at = end + 1;
        }
    }
    EXPECT_EQ(dir1.status, c.dirStatus);
    const fixtures::Run json = fixtures::runProgram(fixtures::m65(), {"dir", "hostile.img", "--json"}, options);
    EXPECT_EQ(json.status, c.dirStatus);

    const fixtures::Run extract = fixtures::runProgram(fixtures::m65(), {"extract", "hostile.img", "-C", "out"}, options);
    EXPECT_FALSE(extract.timedOut);
    EXPECT_EQ(extract.err, lines(c.extractErr.empty() ? c.dirErr : c.extractErr));
    EXPECT_EQ(extract.status, c.dirStatus);
    Tree written;
    std::error_code ignored;
    // When no file could be written the folder may not exist at all; written then stays empty,
    // which is what such cases expect.
    if (std::filesystem::exists(dir / "out", ignored)) written = fixtures::treeOf(dir / "out");
    EXPECT_EQ(written, c.extracted);
    // Nothing lands beside the folder: only the image and the folder are there.
    std::size_t items = 0;
    // Adds 1 for each item not named out, so a file that escaped the folder into its parent would
    // raise the count above the image's own 1.
    for (const auto& item : std::filesystem::directory_iterator(dir.path()))
        items += item.path().filename() != "out";
    EXPECT_EQ(items, 1u);
}

// The case's name becomes part of the test's name, so names in Cases must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Images, HostileDisk, testing::ValuesIn(Cases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace m65
