// DCM archives decoded into the sectors they were made from, and the bounds
// that a damaged one meets; safe names for the members of zip archives.

#include "containers.hpp"
#include "dcm.hpp"
#include "dcm_builder.hpp"
#include "disk_image_builder.hpp"
#include "opened_disk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace m65::disk {
namespace {

using fixtures::DcmBuilder;
using fixtures::DiskImageBuilder;
using fixtures::pattern;

// One disk density: the code that DcmBuilder takes for it, and the sector size that the archive's
// blocks are coded with.
struct DensityCase {
    const char* name;
    fixtures::Density density;
    unsigned code;
    std::size_t size;
};

// Shown by its name in test listings.
void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

class Dcm : public testing::TestWithParam<DensityCase> {};

// Every sector of a disk with files, coded with each block type in turn
// where the type can code it, over three passes.
TEST_P(Dcm, DecodesEveryBlockTypeIntoItsSectors) {
    const DensityCase& c = GetParam();
    DiskImageBuilder disk(c.density);
    // The contents are chosen for the block types: a pattern that varies, a run of zeros, and a
    // repeated byte that gives equal sectors in a row.
    disk.file(0, "DEMO", "M65", pattern(3000, 1)).file(1, "ZEROS", "", Bytes(900, 0)).file(2, "SAME", "", Bytes(600, 0x5A));
    disk.sector(1)[0] = 0x33; // a boot sector that is not empty
    // Taken after the last change to the disk, since the decoded archive must equal these bytes,
    // ATR header included.
    const Bytes atr = disk.bytes();
    DcmBuilder dcm(c.code);
    const std::uint32_t count = disk.sectorCount();
    // Mirrors the last sector put into the archive, which types 0x46 and 0x44 are chosen against.
    // Sector 1 starts with 0x33, so it cannot match these initial zeros and be coded as a repeat
    // of nothing.
    Bytes previous(c.size, 0);
    std::size_t coded = 0;
    for (std::uint32_t n = 1; n <= count; ++n) {
        Bytes sector = disk.sector(n);
        // The first three sectors of a double-density disk hold 128 bytes, but the archive codes
        // 256 for each, so they are padded with zeros.
        sector.resize(c.size, 0);
        // With 720 sectors the new passes start at 240 and 480. This comes before empty sectors
        // are skipped, so a pass begins even where its first sector is left out.
        if (n == count / 3 || n == 2 * count / 3) dcm.pass();
        // Empty sectors are mostly left out, and the decoder has to supply them as zeros. Those
        // whose number divides by 7 are coded all the same, so that zero sectors also pass through
        // the block types.
        if (std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; }) && n % 7 != 0) continue;
        std::uint8_t type;
        // The special cases come first: a repeat of the previous sector, then a 128-byte sector
        // whose first 124 bytes are equal. The rest rotate by the count of coded sectors: 0 takes
        // 0x43, 2 takes 0x41, 3 takes 0x47. A count such as 1 or 4 takes 0x44 if the first byte
        // matches the previous sector's, and otherwise falls to the last branch.
        if (sector == previous) type = 0x46;
        else if (c.size == 128 && std::all_of(sector.begin(), sector.begin() + 123, [&](std::uint8_t b) { return b == sector[123]; }))
            type = 0x42;
        else if (coded % 3 == 1 && sector[0] == previous[0]) type = 0x44;
        else if (coded % 3 == 2) type = 0x41;
        else type = coded % 2 ? 0x47 : 0x43;
        // The builder throws when the chosen type cannot code this sector. Type 0x47 then takes
        // its place; an exception from that second call is not caught and fails the test.
        try {
            dcm.sector(n, sector, type);
        } catch (const std::invalid_argument&) {
            dcm.sector(n, sector, 0x47);
        }
        // Left-out sectors do not get here, so the comparison stays with the last sector that was
        // really coded.
        previous = sector;
        ++coded;
    }
    const auto decoded = decodeDcm(dcm.bytes());
    ASSERT_TRUE(std::holds_alternative<Bytes>(decoded)) << std::get<std::string>(decoded);
    EXPECT_EQ(std::get<Bytes>(decoded), atr);
    // Read as a disk like any other.
    const auto opened = fixtures::openDisk(dcm.bytes());
    ASSERT_TRUE(opened.fileSystem) << opened.error;
    // The image reports the container it came from, although the decoded bytes are those of an ATR
    // image.
    EXPECT_EQ(opened.image->format(), ImageFormat::Dcm);
    EXPECT_EQ(opened.read(0).bytes, pattern(3000, 1));
}

INSTANTIATE_TEST_SUITE_P(Densities, Dcm,
                         testing::Values(DensityCase{"Single", fixtures::Density::Single, 0, 128},
                                         DensityCase{"Double", fixtures::Density::Double, 1, 256},
                                         DensityCase{"Enhanced", fixtures::Density::Enhanced, 2, 128}),
                         [](const auto& row) { return std::string(row.param.name); });

// A damaged archive and the message it must end with. The archive is a function, so its bytes are
// built when the test runs and not while the cases are being registered.
struct BrokenCase {
    const char* name;
    std::function<Bytes()> archive;
    std::string error;
};

// Shown by its name in test listings.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenDcm : public testing::TestWithParam<BrokenCase> {};

// The whole message is compared, so the pass, block and byte position in it are checked along with
// the reason.
TEST_P(BrokenDcm, EndsWithTheReason) {
    const auto decoded = decodeDcm(GetParam().archive());
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
    EXPECT_EQ(std::get<std::string>(decoded), GetParam().error);
}

// One pass in single density with a gap between sectors 2 and 9. Its three blocks are followed by
// the end mark as the last byte, which is why removing that byte is reported at block 4. The first
// block starts at byte 4 and holds 128 raw bytes, so a cut to 100 bytes falls inside it.
Bytes goodArchive() {
    DcmBuilder dcm(0);
    dcm.sector(1, pattern(128, 1), 0x47).sector(2, pattern(128, 2), 0x43).sector(9, pattern(128, 3), 0x47);
    return dcm.bytes();
}

INSTANTIATE_TEST_SUITE_P(
    Archives, BrokenDcm,
    testing::Values(
        BrokenCase{"Empty", [] { return Bytes{}; }, "a damaged DCM archive: cut short before its first pass"},
        BrokenCase{"CutShort", [] { Bytes b = goodArchive(); b.resize(100); return b; },
                   "a damaged DCM archive: pass 1, block 1 at byte 4: cut short"},
        BrokenCase{"NoEndOfPass", [] { Bytes b = goodArchive(); b.pop_back(); return b; },
                   "a damaged DCM archive: pass 1, block 4 at byte " + std::to_string(goodArchive().size() - 1) +
                       ": the pass ends before its end mark"},
        BrokenCase{"SectorOutside", [] { DcmBuilder d(0); d.sector(721, pattern(128), 0x47); return d.bytes(); },
                   "a damaged DCM archive: pass 1, block 1 at byte 4: sector 721 is outside the disk"},
        BrokenCase{"OffsetPastTheSector",
                   [] {
                       // The zeros after the start leave plenty of data, so the offset of 200 in a
                       // 128-byte sector is what gets refused, not a lack of bytes.
                       Bytes b(300, 0);
                       const std::uint8_t start[] = {0xFA, 0x81, 0x01, 0x00, 0x41, 200};
                       std::copy(std::begin(start), std::end(start), b.begin());
                       return b;
                   },
                   "a damaged DCM archive: pass 1, block 1 at byte 4: offset 200 is past the sector"},
        BrokenCase{"RunPastTheSector", [] { return Bytes{0xFA, 0x81, 0x01, 0x00, 0x43, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                         10, 11, 12, 13, 14, 15, 16, 0xF0, 0x00}; },
                   "a damaged DCM archive: pass 1, block 1 at byte 4: a run ends at 240, outside the sector"},
        BrokenCase{"UnknownBlock", [] { return Bytes{0xFA, 0x81, 0x01, 0x00, 0x48, 0x00}; },
                   "a damaged DCM archive: pass 1, block 1 at byte 4: block type 72 is none of DCM's"},
        BrokenCase{"DosSectorInDoubleDensity", [] { return Bytes{0xFA, 0xA1, 0x01, 0x00, 0x42, 1, 2, 3, 4, 5}; },
                   "a damaged DCM archive: pass 1, block 1 at byte 4: a DOS-sector block in double density"},
        BrokenCase{"SplitWithoutItsLastPass",
                   [] {
                       DcmBuilder d(0);
                       d.sector(1, pattern(128), 0x47).pass().sector(2, pattern(128), 0x47);
                       Bytes b = d.bytes(true);
                       // That makes 136 bytes: 4 before the first block, its type byte, its 128
                       // raw bytes, and 3 more up to and including the end mark.
                       b.resize(4 + 1 + 128 + 2 + 1); // the first pass alone: the second is in the next file
                       return b;
                   },
                   "a part of an archive split over several files; give the first part and keep the parts together"}),
    [](const auto& row) { return std::string(row.param.name); });

// Names from an archive must not lead outside the folder they are unpacked into. Leading slashes
// and ".." parts are dropped; ".." is not resolved, so "a/./b/../c" becomes "a/b/c" and not "a/c".
// A name with nothing left becomes "_". Backslashes separate folders too, and "con", a device name
// on Windows, gets an underscore. Other characters are replaced byte by byte, so each two-byte
// letter of the last case gives two underscores.
TEST(ZipMembers, AreWrittenBelowTheirFolderWhateverTheyAreCalled) {
    const std::pair<std::string, std::string> cases[] = {
        {"DISK1.ATR", "DISK1.ATR"},       {"games/Boulder Dash.atr", "games/Boulder_Dash.atr"},
        {"../../x.atr", "x.atr"},         {"/etc/passwd", "etc/passwd"},
        {"a/./b/../c", "a/b/c"},          {"..", "_"},
        {"dir\\con.atr", "dir/con_.atr"}, {"\xC3\xA9t\xC3\xA9.atr", "__t__.atr"},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(safeMemberPath(name), safe) << name;
}

} // namespace
} // namespace m65::disk
