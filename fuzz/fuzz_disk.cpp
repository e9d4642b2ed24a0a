// Fuzzes the disk library over image bytes. The first byte chooses how the
// rest is read: 0, as a whole image; 1, as the sectors from 360 on of a
// single-density disk, so that most inputs reach a DOS 2 or MyDOS directory
// and its chains; 2, as the sectors from 1 on, where SpartaDOS keeps its
// signature and, on a disk made by its builder, its maps and directories;
// 3, 4 and 5, as a DCM archive, a gzip file and a zip archive, the mode of
// the containers; 6, as the second VTOC and the sectors from 360 on of a
// DOS 2.5 disk of enhanced density; 7, as the sectors from 359 on of a
// MyDOS disk of 1440 sectors of 256 bytes.
// What must always hold:
//   - no byte outside the image is read (the image is a heap block of
//     exactly its size, watched by AddressSanitizer);
//   - every file is either read whole or fails with a reason, and a deleted
//     entry's state agrees with what reading it gives;
//   - a tree of folders ends, however its directories point at each other;
//   - reading twice gives the same result, and so does opening twice;
//   - the names to write are safe: no empty or dot-only part, nothing but
//     A-Z a-z 0-9 _ @ - ~ . in them, no two alike in one folder;
//   - a file put onto the disk, where the writer takes the disk at all,
//     reads back as it was put, beside every file in use as it was, on a
//     disk of the same file system whose VTOC keeps its code and total; a
//     file deleted is gone and a folder made is there, beside every other
//     file as it was;
//   - a container gives what it holds within its bounds (a DCM archive an
//     ATR image of its density, gzip and zip members no more than any disk
//     holds and no more than a member claims) or a reason, and the path of
//     every zip member is safe below a folder.

#include "containers.hpp"
#include "dcm.hpp"
#include "disk_image.hpp"
#include "dos2_writer.hpp"
#include "file_system.hpp"
#include "fuzz_support.hpp"
#include "host_names.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <variant>

using m65::fuzzing::require;
namespace disk = m65::disk;

namespace {

disk::Bytes imageFrom(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] == 0) return disk::Bytes(data + (size ? 1 : 0), data + size);
    if (data[0] == 6 || data[0] == 7) {
        // DOS 2.5's enhanced density, its second VTOC from the first 128
        // bytes and its VTOC and directory from the rest; or a MyDOS disk of
        // 1440 sectors of 256 bytes from sector 359 on.
        const bool enhanced = data[0] == 6;
        disk::Bytes image = enhanced ? disk::blankImage(1040, 128) : disk::blankImage(1440, 256);
        const std::size_t sectorSize = enhanced ? 128 : 256;
        const auto offset = [&](std::uint32_t n) { return 16 + 3 * 128 + std::size_t{n - 4} * sectorSize; };
        const std::uint8_t* in = data + 1;
        std::size_t left = size - 1;
        if (enhanced) {
            const std::size_t second = std::min<std::size_t>(left, 128);
            std::copy_n(in, second, image.begin() + static_cast<std::ptrdiff_t>(offset(1024)));
            in += second, left -= second;
        }
        const std::size_t from = offset(enhanced ? 360 : 359);
        std::copy_n(in, std::min(left, image.size() - from), image.begin() + static_cast<std::ptrdiff_t>(from));
        return image;
    }
    disk::Bytes sectors(720 * 128, 0);
    const std::size_t from = data[0] == 1 ? 359 * 128 : 0;
    std::copy_n(data + 1, std::min(size - 1, sectors.size() - from), sectors.begin() + static_cast<std::ptrdiff_t>(from));
    return sectors;
}

std::string summary(const disk::FileSystem& fileSystem) {
    std::string text;
    for (const disk::FileEntry& entry : fileSystem.entries()) {
        const disk::FileContent content = fileSystem.read(entry);
        text += std::to_string(entry.slot) + ":" + std::to_string(static_cast<int>(entry.state)) + ":" + entry.problem +
                ":" + content.error + ":" + std::to_string(content.bytes.size()) + ";";
    }
    return text;
}

void checkNames(const std::vector<disk::FileEntry>& entries) {
    const std::vector<std::string> paths = disk::hostPaths(entries);
    std::set<std::string> seen;
    for (const std::string& path : paths) {
        std::string lower;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = path.find('/', start);
            const std::string part = path.substr(start, slash - start);
            require(!part.empty() && part != "." && part != "..", "a path part is a name");
            for (char c : part)
                require(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '-' || c == '~' ||
                            c == '.',
                        "a path holds only safe characters");
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        for (char c : path)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        require(seen.insert(lower).second, "no two entries are written under one name");
    }
}

void checkContainer(std::uint8_t mode, std::span<const std::uint8_t> bytes) {
    if (mode == 3) {
        const auto decoded = disk::decodeDcm(bytes);
        if (const auto* image = std::get_if<disk::Bytes>(&decoded)) {
            require(image->size() == 16 + 720 * 128 || image->size() == 16 + 3 * 128 + 717 * 256 ||
                        image->size() == 16 + 1040 * 128,
                    "a DCM archive gives an image of one of its densities");
            require(std::holds_alternative<disk::DiskImage>(disk::openDiskImage(*image, image->size())),
                    "the image a DCM archive gives opens");
        } else {
            require(!std::get<std::string>(decoded).empty(), "a damaged DCM archive says why");
        }
        return;
    }
    if (mode == 4) {
        const auto inner = disk::gunzip(bytes);
        if (const auto* out = std::get_if<disk::Bytes>(&inner))
            require(out->size() <= disk::LargestImage, "a gzip file gives no more than any disk holds");
        return;
    }
    const auto opened = disk::ZipArchive::open(bytes);
    if (std::holds_alternative<std::string>(opened)) return;
    const disk::ZipArchive& zip = std::get<disk::ZipArchive>(opened);
    for (std::size_t i = 0; i < zip.members().size(); ++i) {
        const auto read = zip.read(i);
        if (const auto* out = std::get_if<disk::Bytes>(&read))
            require(out->size() == zip.members()[i].size, "a member is as large as the archive says");
        const std::string path = disk::safeMemberPath(zip.members()[i].name);
        require(!path.empty() && path[0] != '/', "a member's path is relative");
        for (std::size_t start = 0;;) {
            const std::size_t slash = path.find('/', start);
            const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            require(!part.empty() && part != "." && part != "..", "no part of a member's path leads out");
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
}

// The file system of a changed image, which must be there.
std::unique_ptr<disk::FileSystem> reopened(const disk::Bytes& bytes, std::unique_ptr<disk::DiskImage>& image) {
    auto written = disk::openDiskImage(bytes, bytes.size());
    require(std::holds_alternative<disk::DiskImage>(written), "the written image is an image");
    image = std::make_unique<disk::DiskImage>(std::get<disk::DiskImage>(std::move(written)));
    auto reread = disk::openFileSystem(*image);
    require(std::holds_alternative<std::unique_ptr<disk::FileSystem>>(reread), "the written disk is a disk");
    return std::move(std::get<std::unique_ptr<disk::FileSystem>>(reread));
}

// Every file in use before a change but `except` reads whole after it, at
// the same place, with the same bytes.
void everyOtherFileStays(const disk::FileSystem& before, const disk::FileSystem& after, std::size_t except) {
    // The same place: the same slot in the folder at the same place.
    const auto places = [](const std::vector<disk::FileEntry>& entries) {
        std::vector<std::string> place(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) // folders come before what they hold
            place[i] = (entries[i].parent == disk::NoParent ? std::string() : place[entries[i].parent]) +
                       std::to_string(entries[i].slot) + "/";
        return place;
    };
    const auto& old = before.entries();
    const auto& now = after.entries();
    const std::vector<std::string> oldPlaces = places(old), nowPlaces = places(now);
    std::map<std::string, std::size_t> at;
    for (std::size_t j = 0; j < now.size(); ++j)
        at.emplace(nowPlaces[j], j);
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (i == except || old[i].state != disk::EntryState::InUse || old[i].folder || old[i].title) continue;
        const disk::FileContent was = before.read(old[i]);
        require(was.ok(), "a disk is written only when every file in use reads whole");
        const auto found = at.find(oldPlaces[i]);
        require(found != at.end() && now[found->second].state == disk::EntryState::InUse, "every other file stays");
        const disk::FileContent kept = after.read(now[found->second]);
        require(kept.ok() && kept.bytes == was.bytes, "every other file stays as it was");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] >= 3 && data[0] <= 5) {
        checkContainer(data[0], std::span<const std::uint8_t>(data + 1, size - 1));
        return 0;
    }
    const disk::Bytes bytes = imageFrom(data, size);
    const std::uint64_t fileSize = bytes.size();
    auto opened = disk::openDiskImage(bytes, fileSize);
    if (std::holds_alternative<disk::ImageError>(opened)) return 0;
    const disk::DiskImage& image = std::get<disk::DiskImage>(opened);

    auto first = disk::openFileSystem(image);
    auto second = disk::openFileSystem(image);
    require(first.index() == second.index(), "opening twice gives the same verdict");
    if (auto* error = std::get_if<disk::FileSystemError>(&first)) {
        require(!error->message.empty(), "a refusal says why");
        require(std::get<disk::FileSystemError>(second).message == error->message, "the same reason twice");
        return 0;
    }
    const auto& fileSystem = *std::get<std::unique_ptr<disk::FileSystem>>(first);
    require(summary(fileSystem) == summary(*std::get<std::unique_ptr<disk::FileSystem>>(second)),
            "opening twice gives the same files");

    const std::uint64_t largest = std::uint64_t{image.sectorCount()} * image.geometry().sectorSize;
    for (const disk::FileEntry& entry : fileSystem.entries()) {
        const disk::FileContent content = fileSystem.read(entry);
        const disk::FileContent again = fileSystem.read(entry);
        require(content.bytes == again.bytes && content.error == again.error, "reading twice gives the same");
        require(content.ok() || content.bytes.empty(), "a failed file gives no bytes");
        require(content.bytes.size() <= largest, "a file is no larger than the disk");
        if (entry.state == disk::EntryState::Deleted && entry.problem.empty())
            require(content.ok(), "a recoverable file reads whole");
        if (entry.folder) require(!content.ok(), "a folder is no file");
        if (entry.state == disk::EntryState::Overwritten)
            require(!content.ok() && !entry.problem.empty(), "an overwritten file says why");
        disk::displayName(entry);
    }
    checkNames(fileSystem.entries());

    // A put, read back by the reader on its own: the file put as put, every
    // file in use that read whole before with the same bytes, the disk of
    // the same kind.
    const disk::NewFile file{*disk::dosNameOf("FUZZ.DAT"), disk::Bytes(size % 600, 0xA5), false, {}};
    const disk::DiskChange change = disk::putFiles(bytes, {file}, false);
    if (!change.ok()) {
        require(!change.error.empty(), "a refused change says why");
        return 0;
    }
    auto written = disk::openDiskImage(change.image, change.image.size());
    require(std::holds_alternative<disk::DiskImage>(written), "the written image is an image");
    const disk::DiskImage& after = std::get<disk::DiskImage>(written);
    auto reread = disk::openFileSystem(after);
    require(std::holds_alternative<std::unique_ptr<disk::FileSystem>>(reread), "the written disk is a disk");
    const auto& now = *std::get<std::unique_ptr<disk::FileSystem>>(reread);
    require(now.id() == fileSystem.id(), "a put keeps the disk's file system");
    const auto vtocBefore = image.sector(360).bytes, vtocAfter = after.sector(360).bytes;
    require(vtocBefore[0] == vtocAfter[0] || vtocBefore[0] < 2, "a put keeps the VTOC's code");
    // A total that the disk's DOS writes stays.
    const std::uint32_t total = disk::word(vtocBefore, 1), sectors = image.sectorCount();
    const bool own = (sectors == 720 && (total == 707 || total == 708)) ||
                     (sectors == 1040 && (total == 1010 || total == 1011) && fileSystem.id() == "dos25");
    require(!own || disk::word(vtocAfter, 1) == total, "a put keeps the VTOC's total");
    std::size_t found = 0;
    for (const disk::FileEntry& entry : now.entries()) {
        if (entry.state != disk::EntryState::InUse || entry.folder || entry.title) continue;
        const disk::FileContent content = now.read(entry);
        require(content.ok(), "every file in use reads whole after a put");
        if (disk::displayName(entry) == "FUZZ.DAT" && entry.parent == disk::NoParent) {
            require(content.bytes == file.data, "the file put reads back as it was put");
            ++found;
        }
    }
    require(found == 1, "the file put is there once");
    everyOtherFileStays(fileSystem, now, disk::NoParent);

    // The first file in use deleted again, and a folder made on MyDOS.
    const auto& entries = fileSystem.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].state != disk::EntryState::InUse || entries[i].folder || entries[i].title) continue;
        const disk::DiskChange removed = disk::removeFiles(bytes, {disk::displayPath(entries, i)}, true);
        if (!removed.ok()) break;
        std::unique_ptr<disk::DiskImage> keep;
        const auto changed = reopened(removed.image, keep);
        everyOtherFileStays(fileSystem, *changed, i);
        break;
    }
    if (fileSystem.id() == "mydos") {
        const disk::DiskChange made = disk::makeFolder(bytes, "FZ");
        if (made.ok()) {
            std::unique_ptr<disk::DiskImage> keep;
            const auto changed = reopened(made.image, keep);
            everyOtherFileStays(fileSystem, *changed, disk::NoParent);
            const auto& now2 = changed->entries();
            require(std::any_of(now2.begin(), now2.end(), [](const disk::FileEntry& e) {
                        return e.folder && e.parent == disk::NoParent && disk::displayName(e) == "FZ";
                    }),
                    "the folder made is there");
        }
    }
    return 0;
}
