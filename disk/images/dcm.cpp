/*
 * Unpacks a DCM archive into an ATR image. An archive is a run of passes, each with a type byte, a
 * byte of flags and a first sector number, followed by blocks up to an end mark. A block changes
 * one shared buffer and the result is stored as the current sector, so blocks must be decoded
 * strictly in order: most kinds give just the difference from the sector before. Errors name the
 * pass, block and byte offset, with block 0 standing for the pass header.
 */
#include "dcm.hpp"

#include <algorithm>
#include <array>

namespace m65::disk {

namespace {

constexpr std::uint8_t SingleArchive = 0xFA, SplitArchive = 0xF9;
constexpr std::uint8_t EndOfPass = 0x45;

struct Density {
    std::uint32_t sectors, sectorSize;
};
// Indexed by bits 5 and 6 of a pass's second byte; index 3 has no row and is refused before the
// lookup.
constexpr Density Densities[] = {{720, 128}, {720, 256}, {1040, 128}};

// Reads an archive byte by byte; every read is checked against its end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // The test that has to come before byte() or word(), which do not check for themselves. `at_`
    // must stay within the size, or this subtraction would wrap.
    bool has(std::size_t count) const { return bytes_.size() - at_ >= count; }
    std::uint8_t byte() { return bytes_[at_++]; }
    std::uint32_t word() {
        // Read in a statement of its own, because C++ does not fix the order in which the two
        // operands of `|` are evaluated.
        const std::uint32_t low = byte();
        return low | std::uint32_t{byte()} << 8;
    }
    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace

bool looksLikeDcm(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || (bytes[0] != SingleArchive && bytes[0] != SplitArchive)) return false;
    // Bit 7 marks the last pass, bits 5 and 6 give the density, and the low five bits the pass
    // number: 0xA1 is a last pass, density 1, pass 1.
    const unsigned density = bytes[1] >> 5 & 3, pass = bytes[1] & 0x1F;
    return density < 3 && pass == 1 && (bytes[2] | bytes[3]) != 0;
}

std::variant<Bytes, std::string> decodeDcm(std::span<const std::uint8_t> archive) {
    Reader in(archive);
    std::optional<Density> density;
    Bytes image;
    // Lives outside both loops, so a block can build on the sector before it, even across passes.
    // It starts as zeros for the first block.
    std::array<std::uint8_t, 256> buffer{};
    unsigned passNumber = 0;
    bool last = false;
    const auto damaged = [&](unsigned block, std::size_t at, const std::string& why) {
        return "a damaged DCM archive: pass " + std::to_string(passNumber) + ", block " + std::to_string(block) +
               " at byte " + std::to_string(at) + ": " + why;
    };
    // An archive of no bytes is as cut short as one that ends in a pass.
    if (archive.empty()) return std::string("a damaged DCM archive: cut short before its first pass");
    while (!last) {
        if (in.atEnd() && archive[0] == SplitArchive)
            return std::string("a part of an archive split over several files; give the first part and keep the "
                               "parts together");
        if (!in.has(4)) return damaged(0, in.at(), "the archive ends before its last pass");
        const std::size_t passAt = in.at();
        const std::uint8_t type = in.byte(), pass = in.byte();
        if (type != SingleArchive && type != SplitArchive) return damaged(0, passAt, "no pass begins here");
        const unsigned d = pass >> 5 & 3;
        if (d > 2) return damaged(0, passAt, "the density is none of the three");
        // The image is laid out once, from the first pass, so later passes have to agree with it.
        if (density && (density->sectors != Densities[d].sectors || density->sectorSize != Densities[d].sectorSize))
            return damaged(0, passAt, "the passes give different densities");
        if (!density) {
            density = Densities[d];
            // A header and every sector; in double density the first three
            // take 128 bytes.
            image = blankImage(density->sectors, density->sectorSize);
        }
        last = (pass & 0x80) != 0;
        passNumber = pass & 0x1F;
        std::uint32_t sector = in.word();
        for (unsigned block = 1;; ++block) {
            if (!in.has(1)) return damaged(block, in.at(), "the pass ends before its end mark");
            const std::size_t blockAt = in.at();
            const std::uint8_t blockType = in.byte();
            if (blockType == EndOfPass) break;
            // Checked after the end mark, since the number may rightly be one too high there:
            // storing sector 720 with bit 7 set moves on to 721 before the pass ends.
            if (sector == 0 || sector > density->sectors)
                return damaged(block, blockAt, "sector " + std::to_string(sector) + " is outside the disk");
            // The double-density boot sectors are coded as 256 bytes, of
            // which the first 128 are the sector.
            const std::size_t size = density->sectorSize;
            const auto need = [&](std::size_t count) { return in.has(count); };
            switch (blockType & 0x7F) {
            case 0x41: { // change at the start: buffer[N] down to buffer[0]
                if (!need(1)) return damaged(block, blockAt, "cut short");
                const std::size_t n = in.byte();
                if (n >= size) return damaged(block, blockAt, "offset " + std::to_string(n) + " is past the sector");
                if (!need(n + 1)) return damaged(block, blockAt, "cut short");
                // The bytes come in falling order: with n = 2 they go to buffer[2], buffer[1] and
                // buffer[0]. The rest of the buffer keeps the sector before.
                for (std::size_t i = n + 1; i-- > 0;)
                    buffer[i] = in.byte();
                break;
            }
            case 0x42: { // a DOS sector: 5 bytes at its end, the rest as the first of them
                if (size != 128) return damaged(block, blockAt, "a DOS-sector block in double density");
                if (!need(5)) return damaged(block, blockAt, "cut short");
                for (std::size_t i = 123; i < 128; ++i)
                    buffer[i] = in.byte();
                // Has to follow the loop above, because the fill value is the first of the five
                // bytes just read.
                std::fill(buffer.begin(), buffer.begin() + 123, buffer[123]);
                break;
            }
            case 0x43: { // literal and fill runs by turns
                std::size_t pos = 0;
                for (bool first = true; pos < size; first = false) {
                    if (!need(1)) return damaged(block, blockAt, "cut short");
                    std::size_t end = in.byte();
                    // An end of 0 in the first run means that no literal bytes come first. In
                    // later runs it stands for 256, which does not fit in a byte.
                    if (!first && end == 0) end = 256;
                    if (end < pos || end > size)
                        return damaged(block, blockAt, "a run ends at " + std::to_string(end) + ", outside the sector");
                    if (!need(end - pos)) return damaged(block, blockAt, "cut short");
                    for (; pos < end; ++pos)
                        buffer[pos] = in.byte();
                    // A literal run that reaches the end of the sector has no fill run after it,
                    // so no end and value may be read.
                    if (pos >= size) break;
                    if (!need(2)) return damaged(block, blockAt, "cut short");
                    end = in.byte();
                    if (end == 0) end = 256;
                    if (end < pos || end > size)
                        return damaged(block, blockAt, "a run ends at " + std::to_string(end) + ", outside the sector");
                    const std::uint8_t fill = in.byte();
                    // For a 128-byte sector, the bytes 03 AA BB CC 80 00 give three literal bytes
                    // and then zeros from offset 3 up to 128.
                    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(pos),
                              buffer.begin() + static_cast<std::ptrdiff_t>(end), fill);
                    pos = end;
                }
                break;
            }
            case 0x44: { // change at the end: from offset N on
                if (!need(1)) return damaged(block, blockAt, "cut short");
                std::size_t n = in.byte();
                // 0 stands for 256: in double density the buffer then stays as it is, while with
                // 128-byte sectors the next test refuses it.
                if (n == 0) n = 256;
                if (n > size) return damaged(block, blockAt, "offset " + std::to_string(n) + " is past the sector");
                if (!need(size - n)) return damaged(block, blockAt, "cut short");
                for (std::size_t i = n; i < size; ++i)
                    buffer[i] = in.byte();
                break;
            }
            case 0x46: break; // the sector before, again
            case 0x47:        // the sector as it is
                if (!need(size)) return damaged(block, blockAt, "cut short");
                for (std::size_t i = 0; i < size; ++i)
                    buffer[i] = in.byte();
                break;
            default: return damaged(block, blockAt, "block type " + std::to_string(blockType & 0x7F) + " is none of DCM's");
            }
            // The block's sector takes the buffer.
            const std::size_t stored = sector <= 3 ? 128 : size;
            // The 16 bytes are the ATR header. In double density sector 4 lies at 16 + 384 = 400,
            // and sector 720 at 400 + 716 * 256 = 183696.
            const std::size_t offset = 16 + (sector <= 3 || size == 128 ? (sector - 1) * 128 : 384 + (sector - 4) * size);
            std::copy_n(buffer.begin(), stored, image.begin() + static_cast<std::ptrdiff_t>(offset));
            // Bit 7 of the block type says that the next block is for the following sector;
            // otherwise a two-byte number comes next, which lets the archive skip sectors.
            if (blockType & 0x80) {
                ++sector;
            } else {
                if (!need(2)) return damaged(block, in.at(), "cut short before the next sector's number");
                sector = in.word();
            }
        }
    }
    // Sectors that no block named keep what blankImage put there.
    return image;
}

} // namespace m65::disk
