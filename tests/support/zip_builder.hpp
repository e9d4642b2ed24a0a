/*
 * Builds gzip files and zip archives in memory. Both go through one deflate helper that differs
 * only in the frame it asks zlib for. An archive grows in two buffers at once, the local headers
 * with their data and the central directory, which are joined at the end and closed by the end
 * record.
 */
#pragma once

// gzip files and zip archives made with zlib, as collections keep them, and
// damaged in the ways that tests need: a member that claims less than it
// inflates to, an encrypted one, names that point outside.

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace m65::fixtures {

using ZipBytes = std::vector<std::uint8_t>;

// Deflated: raw, as zip keeps it, or with gzip's frame.
inline ZipBytes deflated(const ZipBytes& data, bool gzip) {
    z_stream stream{};
    // The window bits choose the frame: 16 + 15 gives gzip's header and trailer, -15 gives a bare
    // deflate stream.
    if (deflateInit2(&stream, 9, Z_DEFLATED, gzip ? 16 + MAX_WBITS : -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case lets a single Z_FINISH call reach Z_STREAM_END; the excess is cut
    // off afterwards.
    ZipBytes out(deflateBound(&stream, data.size()) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline ZipBytes gzipOf(const ZipBytes& data) { return deflated(data, true); }

struct ZipEntry {
    std::string name;
    ZipBytes data;
    bool deflate = true;
    // Sets only the flag bit in both headers; the data itself stays as it is.
    bool encrypted = false;
    std::int64_t claimedSize = -1; // the size the archive gives, where it lies
};

inline ZipBytes zipOf(const std::vector<ZipEntry>& entries) {
    ZipBytes out, central;
    auto put16 = [](ZipBytes& b, std::uint32_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8 & 0xFF); };
    // Little-endian, low half first: 0x04034B50 becomes 50 4B 03 04.
    auto put32 = [&](ZipBytes& b, std::uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); };
    for (const ZipEntry& entry : entries) {
        const ZipBytes stored = entry.deflate ? deflated(entry.data, false) : entry.data;
        // Taken over the data before compression, as zip requires, and unaffected by claimedSize.
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, entry.data.data(), static_cast<uInt>(entry.data.size())));
        const auto size = static_cast<std::uint32_t>(entry.claimedSize >= 0 ? entry.claimedSize : entry.data.size());
        // Must be read before the local header is appended, since the central record points back
        // to that header's start.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Both headers share most fields in the same order, so one pass writes each, and the
        // central one gets its extra fields where they fall.
        for (ZipBytes* header : {&out, &central}) {
            const bool local = header == &out;
            put32(*header, local ? 0x04034B50 : 0x02014B50);
            if (!local) put16(*header, 20);
            put16(*header, 20);
            put16(*header, entry.encrypted ? 1 : 0);
            put16(*header, entry.deflate ? 8 : 0);
            put32(*header, 0);
            put32(*header, crc);
            put32(*header, static_cast<std::uint32_t>(stored.size()));
            put32(*header, size);
            put16(*header, static_cast<std::uint32_t>(entry.name.size()));
            put16(*header, 0);
            if (!local) {
                put16(*header, 0), put16(*header, 0), put16(*header, 0), put32(*header, 0), put32(*header, offset);
            }
            header->insert(header->end(), entry.name.begin(), entry.name.end());
        }
        out.insert(out.end(), stored.begin(), stored.end());
    }
    // With one stored entry named "a" of 3 bytes, the directory starts at 30 + 1 + 3 = 34 and is
    // 46 + 1 = 47 bytes long.
    const auto directory = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054B50);
    put16(out, 0), put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size())), put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, directory);
    put16(out, 0);
    return out;
}

} // namespace m65::fixtures
