// ATR and XFD images: geometry, where each sector lies, and what is refused.

#include "disk_image.hpp"
#include "disk_image_builder.hpp"
#include "file_system.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <variant>

namespace m65::disk {
namespace {

using fixtures::Density;
using fixtures::DiskImageBuilder;
using fixtures::Layout;

// Every sector of the builder carries its number in its first two bytes and
// its last one, so that a test sees which bytes a sector number reaches.
DiskImageBuilder numbered(DiskImageBuilder builder) {
    // Sector 720 is 0x2D0 and gets 0xD0, 0x02. The mark at the end goes by the sector's own size,
    // so it also shows when a sector is returned too long or too short.
    for (std::uint32_t n = 1; n <= builder.sectorCount(); ++n) {
        auto& sector = builder.sector(n);
        sector[0] = static_cast<std::uint8_t>(n & 0xFF);
        sector[1] = static_cast<std::uint8_t>(n >> 8);
        sector.back() = 0xA5;
    }
    return builder;
}

// Opens an image that the test expects to be good. A refusal becomes an exception that carries its
// message, so the test fails with the reason.
DiskImage open(const Bytes& bytes) {
    auto image = openDiskImage(bytes, bytes.size());
    if (auto* error = std::get_if<ImageError>(&image)) throw std::runtime_error(error->message);
    return std::get<DiskImage>(std::move(image));
}

// The counterpart of open: gives the message of a refusal, or "accepted" when the image opens, so
// a wrongly accepted image shows up plainly in the comparison.
std::string refusal(const Bytes& bytes) {
    auto image = openDiskImage(bytes, bytes.size());
    auto* error = std::get_if<ImageError>(&image);
    return error ? error->message : "accepted";
}

// One density in one file layout, with the geometry it must be read as. In double density the
// packed layouts store the first three sectors as 128 bytes: 3 * 128 + 717 * 256 = 183936. The
// slot layouts give each sector 256 bytes: 720 * 256 = 184320. An ATR file adds its 16-byte header
// to either.
struct GeometryCase {
    const char* name;
    Density density;
    Layout layout;
    ImageFormat format;
    std::uint32_t sectorSize, sectorCount;
    std::size_t fileSize;
};

// Shown by its name in test listings.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class ImageGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(ImageGeometry, EverySectorIsFoundWhereTheLayoutPutsIt) {
    const GeometryCase& c = GetParam();
    const Bytes bytes = numbered(DiskImageBuilder(c.density)).bytes(c.layout);
    // Checks the builder's layout before the reader is tried, so that a wrong fixture is not taken
    // for a reading error.
    ASSERT_EQ(bytes.size(), c.fileSize);
    const DiskImage image = open(bytes);
    EXPECT_EQ(image.format(), c.format);
    EXPECT_EQ(image.geometry().sectorSize, c.sectorSize);
    // Stops the test on a mismatch, because the loop below runs up to the expected count.
    ASSERT_EQ(image.sectorCount(), c.sectorCount);
    for (std::uint32_t n = 1; n <= c.sectorCount; ++n) {
        const Sector sector = image.sector(n);
        ASSERT_EQ(sector.status, Sector::Present) << n;
        // The first three sectors are 128 bytes long in every layout, even where the file keeps a
        // 256-byte slot for each.
        ASSERT_EQ(sector.bytes.size(), n <= 3 ? 128u : c.sectorSize) << n;
        // The shift binds tighter than the bitwise or, so this joins the low and high byte back
        // into the sector number.
        ASSERT_EQ(sector.bytes[0] | sector.bytes[1] << 8, static_cast<int>(n));
        ASSERT_EQ(sector.bytes.back(), 0xA5) << n;
    }
    // Sectors are numbered from 1 up to and including the count, so both 0 and count + 1 lie
    // outside.
    EXPECT_EQ(image.sector(0).status, Sector::OutsideImage);
    EXPECT_EQ(image.sector(c.sectorCount + 1).status, Sector::OutsideImage);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ImageGeometry,
    testing::Values(GeometryCase{"AtrSingle", Density::Single, Layout::Atr, ImageFormat::Atr, 128, 720, 92'176},
                    GeometryCase{"AtrEnhanced", Density::Enhanced, Layout::Atr, ImageFormat::Atr, 128, 1040, 133'136},
                    GeometryCase{"AtrDoublePacked", Density::Double, Layout::Atr, ImageFormat::Atr, 256, 720, 183'952},
                    GeometryCase{"AtrDoubleSlots", Density::Double, Layout::AtrFullSlots, ImageFormat::Atr, 256, 720,
                                 184'336},
                    GeometryCase{"XfdSingle", Density::Single, Layout::Xfd, ImageFormat::Xfd, 128, 720, 92'160},
                    GeometryCase{"XfdEnhanced", Density::Enhanced, Layout::Xfd, ImageFormat::Xfd, 128, 1040, 133'120},
                    GeometryCase{"XfdDoublePacked", Density::Double, Layout::Xfd, ImageFormat::Xfd, 256, 720, 183'936},
                    GeometryCase{"XfdDoubleSlots", Density::Double, Layout::XfdFullSlots, ImageFormat::Xfd, 256, 720,
                                 184'320}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DiskImage, RefusesWhatIsNoImageItReads) {
    const Bytes single = DiskImageBuilder().bytes();
    Bytes wide = single;
    // The sector size is stored low byte first in bytes 4 and 5, so 0x00, 0x02 reads as 0x0200 =
    // 512.
    wide[4] = 0x00, wide[5] = 0x02; // 512-byte sectors
    EXPECT_EQ(refusal(wide), "ATR sector size 512 is not supported (only 128 and 256 are Atari DOS disks)");
    // Ten bytes keep the start of an ATR header but not all 16 bytes of it, so the file is still
    // treated as an ATR image and refused as a cut one.
    EXPECT_EQ(refusal(Bytes(single.begin(), single.begin() + 10)), "the ATR header is cut short");
    EXPECT_EQ(refusal(DiskImageBuilder::atrHeader(0, 128, {})), "the ATR header counts no sector");
    // Without an ATR header the size is what can identify an XFD image, and neither 1000 nor 0
    // bytes fits.
    EXPECT_EQ(refusal(Bytes(1000, 0x41)),
              "not a disk image: no ATR header, and 1000 bytes is not the size of an XFD image");
    EXPECT_EQ(refusal({}), "not a disk image: no ATR header, and 0 bytes is not the size of an XFD image");
}

TEST(DiskImage, SectorsThatTheFileDoesNotHoldAreMissing) {
    // The header claims 720 sectors; the file ends half-way into sector 10.
    const Bytes whole = numbered(DiskImageBuilder()).bytes();
    // Sector 10 starts at 16 + 9 * 128 = 1168 and would need the file to reach 1296, but it ends
    // at 1232. A sector held in part counts as Missing and is not returned short.
    const DiskImage cut = open(Bytes(whole.begin(), whole.begin() + 16 + 9 * 128 + 64));
    EXPECT_EQ(cut.sectorCount(), 720u);
    EXPECT_EQ(cut.sector(9).status, Sector::Present);
    EXPECT_EQ(cut.sector(10).status, Sector::Missing);
    EXPECT_EQ(cut.sector(720).status, Sector::Missing);
    // Sector 720 is within the header's count but not in the file, so it is Missing; 721 is beyond
    // the count, so it is OutsideImage.
    EXPECT_EQ(cut.sector(721).status, Sector::OutsideImage);
}

// A header that counts more sectors than the file holds: of a size that
// DOSes write, the image is cut short; of another (a stray high byte, twice
// the sectors), the disk is what the file holds. Either is said.
TEST(DiskImage, AHeaderThatCountsMoreThanTheFileHoldsIsSaid) {
    struct Case {
        const char* name;
        std::uint32_t sectorSize, held, counted; // what the file holds, and what its header counts
        std::uint8_t highByte;                   // the header's byte 6
        std::uint32_t sectors;
        std::string note;
    };
    for (const Case& c : {Case{"stray high byte", 128, 720, 720, 1, 720,
                               "the header counts 8912 sectors, the file holds 720: the disk is what the file holds"},
                          Case{"twice the sectors", 128, 40, 80, 0, 40,
                               "the header counts 80 sectors, the file holds 40: the disk is what the file holds"},
                          Case{"cut short", 128, 720, 1040, 0, 1040,
                               "the header counts 1040 sectors, the file holds 720: the image is cut short, 320 "
                               "sectors missing"},
                          Case{"double density cut short", 256, 700, 720, 0, 720,
                               "the header counts 720 sectors, the file holds 700: the image is cut short, 20 sectors "
                               "missing"}}) {
        SCOPED_TRACE(c.name);
        Bytes bytes = numbered(DiskImageBuilder(c.sectorSize, c.held)).bytes();
        const std::uint64_t data = c.sectorSize == 128 ? std::uint64_t{c.counted} * 128 : 384 + (c.counted - 3) * 256ull;
        bytes[2] = static_cast<std::uint8_t>(data / 16), bytes[3] = static_cast<std::uint8_t>(data / 16 >> 8);
        bytes[6] = static_cast<std::uint8_t>(data / 16 >> 16 | c.highByte);
        const DiskImage image = open(bytes);
        EXPECT_EQ(image.sectorCount(), c.sectors);
        EXPECT_EQ(image.notes(), std::vector<std::string>{c.note});
        EXPECT_EQ(image.sector(c.held).status, Sector::Present);
    }
}

TEST(DiskImage, BytesPastWhatTheHeaderClaimsAreNotTheDisks) {
    Bytes bytes = numbered(DiskImageBuilder(128, 400)).bytes();
    // Adds exactly one sector's worth of bytes, which would pass for sector 401 if the count came
    // from the file size instead of the header.
    bytes.resize(bytes.size() + 128, 0xEE);
    const DiskImage image = open(bytes);
    EXPECT_EQ(image.sectorCount(), 400u);
    EXPECT_EQ(image.sector(401).status, Sector::OutsideImage);
    // The numbers written into the sectors keep this disk from being blank.
    EXPECT_FALSE(image.blank());
    // Trailing bytes do not make a blank disk look written.
    Bytes blank = DiskImageBuilder::atrHeader(720 * 128, 128, Bytes(720 * 128, 0));
    // The single byte that is not zero lies behind the 720 sectors the header claims, so it must
    // not count as disk content.
    blank.push_back(1);
    EXPECT_TRUE(open(blank).blank());
}

// The bytes of an image that come in parts of 1 KiB as they are asked for,
// as a file read in parts gives them; the parts from `failing` on cannot be
// read (the file was cut short, or the disk failed).
class PartsOf final : public FileParts {
public:
    PartsOf(const Bytes& file, std::size_t failing) : file_(file), into_(file.size(), 0xEE), failing_(failing) {}
    bool fill(std::size_t from, std::size_t count) const override {
        for (std::size_t part = from / 1024; part * 1024 < from + count; ++part) {
            if (part >= failing_) return error_ = EIO, false;
            read_.insert(part);
            std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(part * 1024),
                        std::min<std::size_t>(1024, file_.size() - part * 1024),
                        into_.begin() + static_cast<std::ptrdiff_t>(part * 1024));
        }
        return true;
    }
    int error() const override { return error_; }
    ImageBuffer buffer(std::shared_ptr<const PartsOf> self) const { return {{into_.data(), into_.size()}, self, self}; }
    std::set<std::size_t> read() const { return read_; }

private:
    const Bytes& file_;
    mutable Bytes into_;
    std::size_t failing_;
    mutable std::set<std::size_t> read_;
    mutable int error_ = 0;
};

// A disk read in parts reads what its readers ask for, and no more; a part
// that cannot be read makes its sectors missing, said as such, never bytes.
TEST(DiskImage, ADiskReadInPartsReadsWhatIsAskedForAndNoByteItCannotRead) {
    const Bytes file = DiskImageBuilder(Density::Single)
                           .file(0, "NEAR", "TXT", fixtures::pattern(300, 1))
                           .file(1, "FAR", "TXT", fixtures::pattern(300, 2), 0x42, {600, 601, 602})
                           .bytes();
    for (const std::size_t failing : {std::size_t{1000}, std::size_t{70}}) {
        SCOPED_TRACE(failing);
        const auto parts = std::make_shared<const PartsOf>(file, failing);
        const ImageBuffer buffer = parts->buffer(parts);
        ASSERT_TRUE(parts->fill(0, 16)); // the header, read as the file is opened
        auto opened = openDiskImage(buffer, file.size());
        const DiskImage& image = std::get<DiskImage>(opened);
        auto system = openFileSystem(image);
        const FileSystem& files = *std::get<std::unique_ptr<FileSystem>>(system);
        const FileContent near = files.read(files.entries()[0]);
        EXPECT_TRUE(near.ok()) << near.error;
        EXPECT_EQ(near.bytes, fixtures::pattern(300, 1));
        const FileContent far = files.read(files.entries()[1]);
        if (failing == 1000) {
            EXPECT_EQ(far.bytes, fixtures::pattern(300, 2));
            // The first sectors, the VTOC and directory, and the two files:
            // a few of the 91 parts.
            EXPECT_LE(parts->read().size(), 10u);
            EXPECT_TRUE(parts->read().count(45) && parts->read().count(75));
        } else {
            EXPECT_FALSE(far.ok());
            EXPECT_EQ(far.error, "sector 600 could not be read from the image file");
            EXPECT_EQ(image.sector(600).status, Sector::Missing);
            EXPECT_EQ(parts->error(), EIO);
        }
    }
}

// The names go with sector size and count together: 128 bytes by 720, 128 by 1040, and 256 by 720.
// A disk of 1440 sectors of 256 bytes opens as well, though it is none of the three.
TEST(DiskImage, NamesTheThreeDensities) {
    EXPECT_EQ(open(DiskImageBuilder(Density::Single).bytes()).densityName(), "single density");
    EXPECT_EQ(open(DiskImageBuilder(Density::Enhanced).bytes()).densityName(), "enhanced density");
    EXPECT_EQ(open(DiskImageBuilder(Density::Double).bytes()).densityName(), "double density");
    EXPECT_EQ(open(DiskImageBuilder(256, 1440).bytes()).densityName(), "");
}

} // namespace
} // namespace m65::disk
