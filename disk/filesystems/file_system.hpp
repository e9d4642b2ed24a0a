#pragma once

#include "disk_image.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace m65::disk {

enum class EntryState {
    InUse,
    Deleted,     // deleted, and its data is still whole
    Overwritten, // deleted, and its data is gone in part or whole
};

inline constexpr std::size_t NoParent = static_cast<std::size_t>(-1);

// Bounds on what a directory tree may hold, so that a hostile disk cannot
// make one without end: entries in all, and folders within folders. Every
// file system keeps to them.
inline constexpr std::size_t MostEntries = 65'536;
inline constexpr unsigned DeepestFolder = 64;

// One entry of a disk's directory tree, as the disk holds it.
struct FileEntry {
    std::size_t parent = NoParent; // index of the folder's entry; NoParent at the top
    unsigned slot = 0;             // its place in its directory
    unsigned flags = 0;            // the flags or status byte as stored
    EntryState state = EntryState::InUse;
    std::array<std::uint8_t, 8> name{};     // padded with spaces
    std::array<std::uint8_t, 3> extension{}; // padded with spaces
    std::uint32_t sectors = 0;               // the sector count the directory gives
    std::uint64_t length = 0;                // the length in bytes, where the directory gives one
    std::optional<std::string> date;         // "YYYY-MM-DD HH:MM:SS", where the directory gives one
    bool folder = false;
    // A title line: an entry in use that points nowhere and counts no
    // sectors, a separator that disk-menu programs write. No file.
    bool title = false;
    // Why the entry cannot be read: flags this reader does not know, a folder
    // whose directory cannot be read, or, for a deleted entry, why its data
    // is gone or cannot be trusted. Empty when it can be.
    std::string problem;
    std::size_t start = 0; // where the file system finds the data
};

// A file's bytes, or why they cannot be had.
struct FileContent {
    FileContent() = default;
    FileContent(Bytes read, std::string why, std::string said)
        : bytes(std::move(read)), error(std::move(why)), note(std::move(said)) {}

    Bytes bytes;
    std::string error; // empty when the bytes are the file's, whole
    std::string note;  // something a reader should know of bytes read whole
    // The sectors of the file's chain in order, where the file system keeps
    // chains (DOS 2 and its family): the whole chain of a file read whole;
    // of one that failed, the sectors read before the failure.
    std::vector<std::uint32_t> sectors;
    // Of a file that failed: the bytes of the sectors read before the
    // failure (where the file system keeps chains). `broken` where the chain
    // breaks (a link to a sector that the image lacks or that is blank, or
    // past the disk's end) after at least one sector: the bytes are then
    // what the chain proves.
    bool broken = false;
    Bytes partial;

    bool ok() const { return error.empty(); }
};

// Where `entry` stands among `entries`, by its folder and slot (a copy of an
// entry finds its original); entries.size() where none stands there. For the
// file systems that keep what else they know of each entry beside it.
inline std::size_t indexOf(const std::vector<FileEntry>& entries, const FileEntry& entry) {
    std::size_t index = 0;
    while (index < entries.size() && (entries[index].slot != entry.slot || entries[index].parent != entry.parent))
        ++index;
    return index;
}

// Where entry `index` stands in the tree: its slots from the main directory
// down ("3/" for slot 3 of the main directory, "3/5/" inside it), which a
// change of the disk leaves as they are, so that a writer finds each entry
// again in the image it made.
inline std::string placeOf(const std::vector<FileEntry>& entries, std::size_t index) {
    std::string place;
    for (std::size_t i = index, steps = 0; i != NoParent && steps <= entries.size(); i = entries[i].parent, ++steps)
        place = std::to_string(entries[i].slot) + "/" + place;
    return place;
}

// Adds at most `take` bytes of sector n to `content`; false, with the reason
// in `content`, where the image does not hold the sector.
inline bool appendSector(const DiskImage& image, std::uint32_t n, std::size_t take, FileContent& content) {
    const Sector sector = image.sector(n);
    if (sector.status != Sector::Present) {
        content = {{}, image.absence(n), {}};
        return false;
    }
    const std::size_t count = std::min(take, sector.bytes.size());
    content.bytes.insert(content.bytes.end(), sector.bytes.begin(), sector.bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

// A file system read from a disk image: a directory tree and each file's
// bytes. It keeps a reference to its image.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // "dos2", "mydos" or "spartados", as the JSON output names it; and as a
    // person reads it.
    virtual std::string_view id() const = 0;
    virtual std::string_view title() const = 0;
    // The free sectors that the file system records, if it records them.
    virtual std::optional<std::uint32_t> freeSectors() const = 0;
    // What the disk's own records say that the image does not bear out (a
    // VTOC that counts more sectors than there are); read, never trusted.
    virtual std::vector<std::string> notes() const { return {}; }
    // Every entry, folders before what they hold, in the order of the disk.
    virtual const std::vector<FileEntry>& entries() const = 0;
    // The bytes of a file entry that is in use or deleted, checked whole.
    virtual FileContent read(const FileEntry& entry) const = 0;
};

struct FileSystemError {
    std::string message;
};

// The file system of an image, recognised by its structures; a disk whose
// structures are not plausible gets an error, never invented files.
std::variant<std::unique_ptr<FileSystem>, FileSystemError> openFileSystem(const DiskImage& image);

} // namespace m65::disk
