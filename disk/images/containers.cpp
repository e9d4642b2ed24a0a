/*
 * Unpacks gzip files and zip archives held in memory, and packs an image as gzip. Failures come
 * back as a string in the variant. inflateAll serves both gunzip and deflated zip members, and
 * both turn its limit error into a message of their own. For a zip, open() builds two parallel
 * lists from the central directory, which read() later uses to find and check one member. Without
 * M65_ZLIB, open() and stored members still work, while compressed data gives an explanatory
 * string.
 */
#include "containers.hpp"

#include <algorithm>
#include <cstring>

#if M65_ZLIB
#include "zlib_binding.hpp"
#endif

namespace m65::disk {

namespace {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return word(b, at) | word(b, at + 2) << 16;
}

constexpr std::size_t MostMembers = 65'536;

#if M65_ZLIB
// Inflates `input` (raw deflate, or gzip with `gzip`) into at most `limit`
// bytes; more is an error of its own.
// What a run says when the zlib of the system cannot be loaded.
constexpr const char* NoZlib = "zlib (libz.so.1) cannot be loaded";

std::variant<Bytes, std::string> inflateAll(std::span<const std::uint8_t> input, std::size_t limit, bool gzip) {
    const Zlib* z = zlib();
    if (z == nullptr) return std::string(NoZlib);
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header, and negative bits mean raw
    // deflate, as zip members hold it. The underscored function is called directly because
    // inflateInit2 is a macro that adds the version and the structure size.
    if (z->inflateInit2_(&stream, gzip ? 16 + MAX_WBITS : -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) !=
        Z_OK)
        return std::string("zlib cannot start");
    // The extra byte past the limit tells the two cases apart: output of exactly `limit` bytes
    // still has room to reach the end of the stream, while longer output fills that byte.
    Bytes out(std::min<std::size_t>(limit + 1, std::max<std::size_t>(input.size() * 4, 65536)));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), 0xFFFFFFFFu));
    int status = Z_OK;
    while (status == Z_OK) {
        // The buffer doubles up to limit + 1. With a limit of 100000 and a small input it is 65536
        // bytes, then 100001; when that is full too, the loop stops and the limit error follows.
        if (stream.total_out == out.size()) {
            if (out.size() > limit) break;
            out.resize(std::min(limit + 1, out.size() * 2));
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        status = z->inflate(&stream, Z_NO_FLUSH);
        // No progress and no input left means the stream was cut short, so the loop ends without
        // Z_STREAM_END. With input left, more output room is what is needed, and the next turn
        // provides it.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    const std::size_t produced = stream.total_out;
    z->inflateEnd(&stream);
    // A fixed marker, not a message for the user: gunzip and ZipArchive::read compare against this
    // exact text.
    if (produced > limit) return std::string("past-the-limit");
    if (status != Z_STREAM_END) return std::string("the compressed data is damaged or cut short");
    out.resize(produced);
    return out;
}
#endif

// What the safe file names make of one part of a member's name.
std::string safePart(const std::string& part) {
    std::string out;
    for (char c : part) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '@' || c == '-' || c == '.';
        // Works byte by byte, so a character of two bytes in UTF-8 becomes two underscores.
        out += keep ? c : '_';
    }
    // A part of dots alone, such as "...", would have no proper name left.
    if (std::all_of(out.begin(), out.end(), [](char c) { return c == '.'; })) out = "_";
    // The names that Windows keeps for its devices.
    std::string upper = out.substr(0, out.find('.'));
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const char* const Reserved[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                           "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
                                           "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* name : Reserved)
        if (upper == name) {
            // The underscore goes before the first dot, since Windows reserves the name whatever
            // its extension: "con.txt" becomes "con_.txt", and "aux" becomes "aux_".
            const std::size_t dot = out.find('.');
            out.insert(dot == std::string::npos ? out.size() : dot, "_");
            break;
        }
    return out;
}

} // namespace

bool looksLikeGzip(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

bool looksLikeZip(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' &&
           ((bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6));
}

std::variant<Bytes, std::string> gunzip(std::span<const std::uint8_t> bytes) {
#if M65_ZLIB
    auto out = inflateAll(bytes, LargestImage, true);
    if (auto* why = std::get_if<std::string>(&out); why && *why == "past-the-limit")
        return std::string("decompresses to more than any Atari disk holds");
    if (auto* why = std::get_if<std::string>(&out)) return "a damaged gzip file: " + *why;
    return out;
#else
    static_cast<void>(bytes);
    return std::string("a gzip file, which this build of m65 cannot read (it was built without zlib)");
#endif
}

std::variant<Bytes, std::string> gzip(std::span<const std::uint8_t> bytes) {
#if M65_ZLIB
    const Zlib* z = zlib();
    if (z == nullptr) return std::string(NoZlib);
    z_stream stream{};
    if (z->deflateInit2_(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                         static_cast<int>(sizeof(z_stream))) != Z_OK)
        return std::string("zlib cannot start");
    // deflateBound gives the largest size the output can take, so a single deflate call with
    // Z_FINISH has room to complete.
    Bytes out(z->deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = z->deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    z->deflateEnd(&stream);
    if (status != Z_STREAM_END) return std::string("zlib could not compress the image");
    return out;
#else
    static_cast<void>(bytes);
    return std::string("a gzip file, which this build of m65 cannot write (it was built without zlib)");
#endif
}

std::variant<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> bytes) {
    ZipArchive zip;
    // Just a view of the caller's bytes: they must stay in place for as long as read() is used.
    zip.bytes_ = bytes;
    // The end record, searched from the end over the longest comment.
    std::size_t end = std::string::npos;
    // The end record is 22 bytes plus a comment of up to 65535. For a 100-byte archive with a
    // 10-byte comment, the search starts at 78 and finds the record at 68. An input below 22 bytes
    // skips the loop.
    for (std::size_t at = bytes.size() >= 22 ? bytes.size() - 22 : std::string::npos;
         at != std::string::npos && bytes.size() - at <= 22 + 0xFFFF; --at) {
        if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 5 && bytes[at + 3] == 6) {
            end = at;
            break;
        }
        // Leaves before `--at` would wrap around below zero.
        if (at == 0) break;
    }
    if (end == std::string::npos) return std::string("a damaged zip archive: its end record is missing");
    const std::uint32_t count = word(bytes, end + 10);
    const std::uint64_t directory = u32(bytes, end + 16);
    if (count == 0xFFFF || directory == 0xFFFFFFFF) return std::string("a zip64 archive, which m65 does not read");
    std::size_t at = static_cast<std::size_t>(directory);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i == MostMembers) return std::string("a zip archive of more than 65536 members");
        // `at` is compared with the size first, so that the subtraction cannot wrap. 46 is the
        // fixed part of a central entry.
        if (at > bytes.size() || bytes.size() - at < 46 || u32(bytes, at) != 0x02014B50)
            return "a damaged zip archive: central entry " + std::to_string(i + 1) + " is missing";
        // The sizes come from the central directory because a local header may leave them zero,
        // with the true values after the data.
        Place place{static_cast<std::uint16_t>(word(bytes, at + 10)), static_cast<std::uint16_t>(word(bytes, at + 8)),
                    u32(bytes, at + 20), u32(bytes, at + 24), u32(bytes, at + 42)};
        const std::size_t nameLength = word(bytes, at + 28), extra = word(bytes, at + 30), comment = word(bytes, at + 32);
        if (bytes.size() - at - 46 < nameLength) return std::string("a damaged zip archive: a name is cut short");
        ZipMember member;
        member.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 46),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLength));
        member.size = place.size;
        member.folder = !member.name.empty() && member.name.back() == '/';
        const std::size_t slash = member.name.rfind('/');
        const std::string base = slash == std::string::npos ? member.name : member.name.substr(slash + 1);
        // `base` is what follows the last slash, so "games/._DISK.ATR" is caught as well as a "._"
        // name at the top.
        member.appleDouble = member.name.rfind("__MACOSX/", 0) == 0 || base.rfind("._", 0) == 0;
        zip.members_.push_back(std::move(member));
        // Pushed together with the member, so one index serves both lists.
        zip.places_.push_back(place);
        // The three variable parts are not checked here in full; the bounds test at the top of the
        // next turn catches a step past the end.
        at += 46 + nameLength + extra + comment;
    }
    return zip;
}

std::variant<Bytes, std::string> ZipArchive::read(std::size_t index) const {
    // `index` is not checked: it must be below members().size().
    const Place& place = places_[index];
    const std::string& name = members_[index].name;
    if (place.flags & 1) return name + ": an encrypted member, which m65 does not read";
    // Refused by the size the archive claims, before anything is inflated. The same size is the
    // limit passed to inflateAll below.
    if (place.size > LargestImage) return name + ": larger than any Atari disk holds";
    const std::uint64_t local = place.localHeader;
    if (local > bytes_.size() || bytes_.size() - local < 30 || u32(bytes_, static_cast<std::size_t>(local)) != 0x04034B50)
        return name + ": a damaged zip archive: the member's local header is missing";
    // The name and extra lengths are taken from the local header, as its extra field can differ in
    // length from the central one. A header at 0 with a name of 8 and an extra field of 28 puts
    // the data at 30 + 8 + 28 = 66.
    const std::size_t data = static_cast<std::size_t>(local) + 30 + word(bytes_, static_cast<std::size_t>(local) + 26) +
                             word(bytes_, static_cast<std::size_t>(local) + 28);
    if (data > bytes_.size() || bytes_.size() - data < place.compressed)
        return name + ": a damaged zip archive: the member is cut short";
    const std::span<const std::uint8_t> stored = bytes_.subspan(data, static_cast<std::size_t>(place.compressed));
    if (place.method == 0) {
        if (place.compressed != place.size) return name + ": a damaged zip archive: a stored member's sizes differ";
        return Bytes(stored.begin(), stored.end());
    }
    if (place.method != 8) return name + ": compressed by method " + std::to_string(place.method) + ", which m65 does not read";
#if M65_ZLIB
    auto out = inflateAll(stored, static_cast<std::size_t>(place.size), false);
    if (auto* why = std::get_if<std::string>(&out); why && *why == "past-the-limit")
        return name + ": inflates past the size the archive gives it";
    if (auto* why = std::get_if<std::string>(&out)) return name + ": " + *why;
    // Output longer than the claimed size has failed already, so this catches the shorter case.
    if (std::get<Bytes>(out).size() != place.size) return name + ": inflates to other than the size the archive gives it";
    return out;
#else
    return name + ": a deflated member, which this build of m65 cannot read (it was built without zlib)";
#endif
}

std::string safeMemberPath(const std::string& name) {
    std::string path;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find_first_of("/\\", start);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(start, slash - start);
        // Both kinds of slash divide the name, so "../games\DISK 1.ATR" becomes
        // "games/DISK_1.ATR".
        if (!part.empty() && part != "." && part != "..") path += (path.empty() ? "" : "/") + safePart(part);
        start = slash + 1;
    }
    // A name with no usable part, such as "../", still gives a path that can be written.
    return path.empty() ? "_" : path;
}

} // namespace m65::disk
