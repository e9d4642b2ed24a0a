// Fuzzes the disk library over image bytes. The first byte, taken modulo 9
// so that every mode is as likely, chooses how the rest is read: 0, as a
// whole image; 1, as the sectors from 360 on of a
// single-density disk, so that most inputs reach a DOS 2 or MyDOS directory
// and its chains; 2, as the sectors from 1 on, where SpartaDOS keeps its
// signature and, on a disk made by its builder, its maps and directories;
// 3, 4 and 5, as a DCM archive, a gzip file and a zip archive, the mode of
// the containers; 6, as the second VTOC and the sectors from 360 on of a
// DOS 2.5 disk of enhanced density; 7, as the sectors from 359 on of a
// MyDOS disk of 1440 sectors of 256 bytes; 8, as a sequence of puts and
// deletions on a new disk of a layout that the input chooses (large MyDOS
// disks with 16-bit links among them). FUZZ_DISK_MODE=N in the environment
// keeps a run to mode N.
// What must always hold:
//   - no byte outside the image is read (the image is a heap block of
//     exactly its size, watched by AddressSanitizer);
//   - every file is either read whole or fails with a reason, and a deleted
//     entry's state agrees with what reading it gives; what a broken chain
//     proves (what --partial writes) is the data of the sectors before the
//     break;
//   - a tree of folders ends, however its directories point at each other;
//   - reading twice gives the same result, and so does opening twice;
//   - the names to write are safe: no empty or dot-only part, nothing but
//     A-Z a-z 0-9 _ @ - ~ . in them, no two alike in one folder;
//   - a file put onto the disk, where the writer takes the disk at all,
//     reads back as it was put, beside every file in use as it was, on a
//     disk of the same file system whose VTOC keeps its code and total; a
//     file deleted (one that the input chooses) is gone and a folder made is
//     there, beside every other file as it was;
//   - in a sequence of changes, a file deleted is recoverable with its
//     bytes, and every recoverable deleted file stays so through a put that
//     had room without its sectors;
//   - what convert writes of an image (ATR, XFD, gzipped ATR) reads back as
//     the same sectors, and the sectors it lacks are counted (an XFD image
//     where the first sector does not begin as an image's header);
//   - a container gives what it holds within its bounds (a DCM archive an
//     ATR image of its density, gzip and zip members no more than any disk
//     holds and no more than a member claims) or a reason, and the path of
//     every zip member is safe below a folder.

#include "containers.hpp"
#include "dcm.hpp"
#include "disk_image.hpp"
#include "disk_changes.hpp"
#include "spartados_writer.hpp"
#include "file_system.hpp"
#include "fuzz_support.hpp"
#include "host_names.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <variant>

using m65::fuzzing::require;
namespace disk = m65::disk;

namespace {

disk::Bytes imageFrom(std::uint8_t mode, const std::uint8_t* data, std::size_t size) {
    if (size == 0 || mode == 0) return disk::Bytes(data + (size ? 1 : 0), data + size);
    if (mode == 6 || mode == 7) {
        // DOS 2.5's enhanced density, its second VTOC from the first 128
        // bytes and its VTOC and directory from the rest; or a MyDOS disk of
        // 1440 sectors of 256 bytes from sector 359 on.
        const bool enhanced = mode == 6;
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
    const std::size_t from = mode == 1 ? 359 * 128 : 0;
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

// The file system of an image that m65 wrote.
struct Opened {
    std::unique_ptr<disk::DiskImage> image;
    std::unique_ptr<disk::FileSystem> fs;
};
Opened openWritten(const disk::Bytes& bytes) {
    Opened opened;
    opened.fs = reopened(bytes, opened.image);
    return opened;
}

// A deleted file that reads whole, by its place.
struct Kept {
    disk::Bytes bytes;
    std::vector<std::uint32_t> sectors;
};
std::map<std::string, Kept> recoverable(const disk::FileSystem& fs) {
    std::map<std::string, Kept> kept;
    for (const disk::FileEntry& entry : fs.entries()) {
        if (entry.state != disk::EntryState::Deleted || entry.folder || entry.parent != disk::NoParent) continue;
        disk::FileContent content = fs.read(entry);
        require(content.ok(), "a recoverable file reads whole");
        kept[std::to_string(entry.slot)] = {std::move(content.bytes), std::move(content.sectors)};
    }
    return kept;
}

// Changes one after the other on a new SpartaDOS disk: puts (into folders
// too), deletions, folders made and removed, renames, locks; after each the
// disk's structures agree as a clean writer leaves them, every file the
// change did not touch reads as before, and a put fails only for want of room.
template <class Next> void spartaSequence(const disk::NewDisk& made, Next& next, std::size_t& at, std::size_t size) {
    auto fresh = disk::newImage(made);
    require(std::holds_alternative<disk::Bytes>(fresh), "a new SpartaDOS disk is made");
    disk::Bytes image = std::get<disk::Bytes>(std::move(fresh));
    std::vector<std::string> files, folders = {""};
    for (unsigned step = 0; step < 12 && at < size; ++step) {
        const Opened before = openWritten(image);
        const unsigned op = next() % 6;
        const std::string folder = folders[next() % folders.size()];
        const std::string prefix = folder.empty() ? "" : folder + "/";
        disk::DiskChange change;
        std::size_t untouched = disk::NoParent;
        std::string removed;
        if (op == 1 && !files.empty()) {
            removed = files[next() % files.size()];
            change = disk::removeFiles(image, {removed}, true);
            require(change.ok(), "a file that m65 put is deleted");
        } else if (op == 2 && folders.size() < 6) {
            const std::string path = prefix + "D" + std::to_string(step);
            change = disk::makeFolder(image, path, {2026, 12, 31, 8, 0, 0});
            if (change.ok()) folders.push_back(path);
            else require(change.noRoom || change.error.find("full") != std::string::npos, "a folder fails only when full");
        } else if (op == 3 && folders.size() > 1) {
            const std::string path = folders.back();
            change = disk::removeFolder(image, path);
            const bool empty = std::none_of(files.begin(), files.end(), [&](const std::string& f) { return f.starts_with(path + "/"); }) &&
                               std::none_of(folders.begin(), folders.end(), [&](const std::string& f) { return f.starts_with(path + "/"); });
            require(change.ok() == empty, "a folder is removed exactly when it is empty");
            if (change.ok()) folders.pop_back();
        } else if (op == 4 && !files.empty()) {
            const std::size_t which = next() % files.size();
            const std::size_t slash = files[which].rfind('/');
            const std::string renamed = "R" + std::to_string(step) + "_X.D";
            change = disk::renameFile(image, files[which], renamed);
            require(change.ok(), "a file m65 put is renamed");
            files[which] = (slash == std::string::npos ? "" : files[which].substr(0, slash + 1)) + renamed;
        } else if (op == 5 && !files.empty()) {
            change = disk::lockFiles(image, {files[next() % files.size()]}, next() % 2 == 0);
            require(change.ok(), "a file m65 put is locked or unlocked");
        } else {
            const std::size_t bytes = (next() | next() << 8) % (op % 2 ? 3000 : 70000);
            const std::string name = "F" + std::to_string(step) + ".DAT";
            disk::Bytes content(bytes);
            for (std::size_t i = 0; i < bytes; ++i)
                content[i] = static_cast<std::uint8_t>(i * 7 + step);
            disk::NewFile file{*disk::spartaNameOf(name), content, false, folder, {2026, 12, 31, 8, 0, 0}};
            change = disk::putFiles(image, {file}, false);
            if (!change.ok()) {
                require(change.noRoom || change.error.find("full") != std::string::npos,
                        "a put onto a disk m65 made fails only for want of room");
                continue;
            }
            files.push_back(prefix + name);
        }
        if (!change.ok()) continue;
        std::unique_ptr<disk::DiskImage> keep;
        const auto after = reopened(change.image, keep);
        require(disk::sparta::check(*keep, true).empty(), "a SpartaDOS disk m65 changed is as a clean writer leaves it");
        if (!removed.empty()) {
            const auto& entries = before.fs->entries();
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (disk::displayPath(entries, i) == removed) untouched = i;
            files.erase(std::find(files.begin(), files.end(), removed));
        }
        everyOtherFileStays(*before.fs, *after, untouched);
        image = change.image;
    }
}

// Puts and deletions one after the other on a new disk, each read back.
void writeSequence(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    const auto next = [&]() -> unsigned { return at < size ? data[at++] : 0u; };
    const unsigned layout = next() % 9, extra = next() | next() << 8;
    const auto disk = [](bool mydos, std::uint32_t sectorSize, std::uint32_t sectors) {
        disk::NewDisk made;
        made.mydos = mydos;
        made.sectorSize = sectorSize;
        made.sectors = sectors;
        return made;
    };
    disk::NewDisk made;
    switch (layout) {
    case 0: made = disk(true, 256, 1024 + extra % 7000); break; // MyDOS, 16-bit links
    case 1: made = disk(true, 128, 1024 + extra % 3000); break;
    case 2: made = disk(true, 128, 720 + extra % 300); break; // MyDOS with 10-bit links
    case 3: made = disk(false, 128, 1040); break;             // DOS 2.5
    case 4: made = disk(false, 128, 720); break;
    case 5: made = disk(true, 256, 720); break;
    default: // SpartaDOS, of 128 or 256 bytes, small enough to fill
        made = disk(false, layout == 6 ? 128 : 256, 16 + extra % (layout == 8 ? 3000 : 400));
        made.spartados = true;
        spartaSequence(made, next, at, size);
        return;
    }
    auto fresh = disk::newImage(made);
    require(std::holds_alternative<disk::Bytes>(fresh), "a new disk is made");
    disk::Bytes image = std::get<disk::Bytes>(std::move(fresh));
    const std::size_t perSector = made.sectorSize - 3;
    std::vector<std::string> names;
    for (unsigned step = 0; step < 10 && at < size; ++step) {
        const Opened before = openWritten(image);
        const std::map<std::string, Kept> kept = recoverable(*before.fs);
        const unsigned op = next();
        if (op % 4 == 3 && !names.empty()) {
            const std::string name = names[next() % names.size()];
            const disk::DiskChange removed = disk::removeFiles(image, {name}, true);
            require(removed.ok(), "a file that m65 put is deleted");
            std::size_t index = 0;
            const auto& entries = before.fs->entries();
            while (index < entries.size() && disk::displayName(entries[index]) != name) ++index;
            const disk::FileContent was = before.fs->read(entries[index]);
            const Opened after = openWritten(removed.image);
            everyOtherFileStays(*before.fs, *after.fs, index);
            const auto now = recoverable(*after.fs);
            const auto gone = now.find(std::to_string(entries[index].slot));
            require(gone != now.end() && gone->second.bytes == was.bytes, "a file deleted is recoverable with its bytes");
            names.erase(std::find(names.begin(), names.end(), name));
            image = removed.image;
            continue;
        }
        const std::size_t bytes = (next() | next() << 8) % (op % 2 ? 2000 : 40000);
        const std::string name = "F" + std::to_string(step) + ".DAT";
        disk::Bytes content(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            content[i] = static_cast<std::uint8_t>(i * 7 + step);
        const std::size_t needed = std::max<std::size_t>(1, (bytes + perSector - 1) / perSector);
        std::set<std::uint32_t> held;
        for (const auto& [place, file] : kept)
            held.insert(file.sectors.begin(), file.sectors.end());
        const std::uint32_t free = before.fs->freeSectors().value_or(0);
        const disk::DiskChange put = disk::putFiles(image, {{*disk::dosNameOf(name), content, false, {}, {}}}, false);
        if (!put.ok()) {
            require(needed > free, "a put onto a disk m65 made fails only when the disk is full");
            continue;
        }
        const Opened after = openWritten(put.image);
        everyOtherFileStays(*before.fs, *after.fs, disk::NoParent);
        if (needed + held.size() <= free) {
            const auto now = recoverable(*after.fs);
            for (const auto& [place, file] : kept) {
                const auto still = now.find(place);
                require(still != now.end() && still->second.bytes == file.bytes,
                        "a recoverable deleted file stays so through a put that had room");
            }
        }
        names.push_back(name);
        image = put.image;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // FUZZ_DISK_MODE=N keeps a run to one mode, whatever the first byte says.
    static const int forced = [] {
        const char* mode = std::getenv("FUZZ_DISK_MODE");
        return mode ? std::atoi(mode) % 9 : -1;
    }();
    if (size == 0) return 0;
    const std::uint8_t mode = forced >= 0 ? static_cast<std::uint8_t>(forced) : data[0] % 9;
    if (mode >= 3 && mode <= 5) {
        checkContainer(mode, std::span<const std::uint8_t>(data + 1, size - 1));
        return 0;
    }
    if (mode == 8) {
        writeSequence(data + 1, size - 1);
        return 0;
    }
    const disk::Bytes bytes = imageFrom(mode, data, size);
    const std::uint64_t fileSize = bytes.size();
    auto opened = disk::openDiskImage(bytes, fileSize);
    if (std::holds_alternative<disk::ImageError>(opened)) return 0;
    const disk::DiskImage& image = std::get<disk::DiskImage>(opened);

    // What convert writes of the image: an ATR image, an XFD image of the
    // sizes XFD keeps, a gzipped ATR image, each read back as the same
    // sectors (zeros where the image lacks them).
    const disk::Bytes atr = disk::sectorsOf(image, false);
    require(disk::holdsTheSameSectors(image, atr), "an image written as ATR holds the same sectors");
    const disk::Geometry& geometry = image.geometry();
    if ((geometry.sectorSize == 128 && (geometry.sectorCount == 720 || geometry.sectorCount == 1040)) ||
        (geometry.sectorSize == 256 && geometry.sectorCount == 720))
        // (A first sector that begins as an image's header has no XFD image:
        // convert refuses to write one.)
        require((image.sector(1).status == disk::Sector::Present && disk::beginsAsHeader(image.sector(1).bytes)) ||
                    disk::holdsTheSameSectors(image, disk::sectorsOf(image, true)),
                "an image written as XFD holds the same sectors");
    if (atr.size() <= 200'000) {
        const auto packed = disk::gzip(atr);
        if (const auto* gzipped = std::get_if<disk::Bytes>(&packed)) {
            const auto back = disk::gunzip(*gzipped);
            require(std::holds_alternative<disk::Bytes>(back) && std::get<disk::Bytes>(back) == atr,
                    "a gzipped image reads back as the image");
        }
    }
    const disk::DiskImage::CopyLosses losses = image.copyLosses();
    std::uint32_t missing = 0;
    for (std::uint32_t n = 1; n <= image.sectorCount(); ++n)
        missing += image.sector(n).status != disk::Sector::Present;
    require(losses.missing == missing, "convert counts every sector that the image lacks");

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
        // What --partial writes is what the chain proves: the data bytes of
        // the sectors it passed before the break, each as its count says.
        if (content.broken) {
            require(!content.ok(), "a broken chain is a failed file");
            const std::string_view id = fileSystem.id();
            if (id == "dos2" || id == "dos25" || id == "mydos") {
                disk::Bytes proven;
                for (const std::uint32_t n : content.sectors) {
                    const disk::Sector sector = image.sector(n);
                    require(sector.status == disk::Sector::Present, "a sector the chain passed is there");
                    // (A 128-byte sector keeps a flag in bit 7 of its count.)
                    const std::size_t count = sector.bytes.size() == 128 ? sector.bytes.back() & 0x7F : sector.bytes.back();
                    const std::size_t used = std::min<std::size_t>(count, sector.bytes.size() - 3);
                    proven.insert(proven.end(), sector.bytes.begin(), sector.bytes.begin() + static_cast<std::ptrdiff_t>(used));
                }
                require(proven == content.partial, "the partial bytes are those of the chain before its break");
            }
        }
        if (entry.state == disk::EntryState::Overwritten)
            require(!content.ok() && !entry.problem.empty(), "an overwritten file says why");
        disk::displayName(entry);
    }
    checkNames(fileSystem.entries());

    // A put, read back by the reader on its own: the file put as put, every
    // file in use that read whole before with the same bytes, the disk of
    // the same kind.
    const disk::NewFile file{*disk::dosNameOf("FUZZ.DAT"), disk::Bytes(size % 600, 0xA5), false, {}, {}};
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
    if (fileSystem.id() == "spartados") {
        require(disk::sparta::check(after, false).empty(), "a SpartaDOS disk m65 wrote agrees with itself");
        everyOtherFileStays(fileSystem, now, disk::NoParent);
        return 0;
    }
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

    // A file in use that the input chooses (by its last byte) deleted
    // again, and a folder made on MyDOS.
    const auto& entries = fileSystem.entries();
    std::vector<std::size_t> inUse;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].state == disk::EntryState::InUse && !entries[i].folder && !entries[i].title) inUse.push_back(i);
    if (!inUse.empty()) {
        const std::size_t i = inUse[data[size - 1] % inUse.size()];
        const disk::DiskChange removed = disk::removeFiles(bytes, {disk::displayPath(entries, i)}, true);
        if (removed.ok()) {
            std::unique_ptr<disk::DiskImage> keep;
            const auto changed = reopened(removed.image, keep);
            everyOtherFileStays(fileSystem, *changed, i);
        }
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
