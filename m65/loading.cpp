/*
 * Turns a path into bytes, the bytes into a disk image with its file system, and a name given by
 * the user into indexes of that disk's entries. readNamed peels gzip and zip layers until
 * something else is left; openDisk builds a LoadedDisk from the result, and loadDisk adds the
 * error report. On the other side findEntries sends patterns to matchingEntries and plain names to
 * findName, and findOneEntry narrows the answer for commands that take one file. Failures are
 * returned as text in why or problem, together with a false, null or empty result.
 */
#include "loading.hpp"

#include "command_line.hpp"
#include "containers.hpp"
#include "host.hpp"
#include "host_names.hpp"

#include <algorithm>
#include <optional>

namespace m65 {

namespace {

bool sameName(const std::string& a, const std::string& b) { return disk::sameNameIgnoringCase(a, b); }

// The bytes of a gzip file or a zip member looked into, as far as they
// are one of these.
bool unwrapGzip(disk::ImageBuffer& bytes, std::uint64_t& size, std::string& why) {
    auto inner = disk::gunzip(bytes.bytes);
    if (auto* problem = std::get_if<std::string>(&inner)) {
        why = *problem;
        return false;
    }
    // The size is taken before the next line moves the bytes away. On the failure path above,
    // bytes and size keep their old values.
    size = std::get<disk::Bytes>(inner).size();
    bytes = disk::ImageBuffer::of(std::move(std::get<disk::Bytes>(inner)));
    return true;
}

// Looks through gzip layers by calling itself on what each one holds, so a compressed image inside
// an archive counts as an image too. A gzip that does not unpack counts as none.
bool isImage(const disk::Bytes& bytes) {
    if (disk::looksLikeGzip(bytes)) {
        auto inner = disk::gunzip(bytes);
        return std::holds_alternative<disk::Bytes>(inner) && isImage(std::get<disk::Bytes>(inner));
    }
    return disk::looksLikeImage(bytes, bytes.size());
}

} // namespace

std::string quotedName(const std::string& name) {
    return name.find_first_of(" \t") == std::string::npos ? name : "'" + name + "'";
}

std::vector<std::string> imagesOfArchive(const std::string& path) {
    disk::ImageBuffer bytes;
    std::uint64_t size = 0;
    // Only a zip archive is read whole.
    const auto zipOnly = [](std::span<const std::uint8_t> head, std::uint64_t) { return disk::looksLikeZip(head); };
    // The order matters: the path must be a file before it is read, and the zip test is repeated
    // on the bytes that arrived, so a file the filter turned down ends here whatever readImage
    // returned for it.
    if (host::kindOf(path, true) != host::PathKind::File ||
        host::readImage(path, disk::LargestImage, bytes, size, zipOnly) != 0 || !disk::looksLikeZip(bytes.bytes))
        return {};
    auto opened = disk::ZipArchive::open(bytes.bytes);
    if (!std::holds_alternative<disk::ZipArchive>(opened)) return {};
    const disk::ZipArchive& zip = std::get<disk::ZipArchive>(opened);
    std::vector<std::string> images;
    for (std::size_t i = 0; i < zip.members().size(); ++i) {
        const disk::ZipMember& member = zip.members()[i];
        if (member.folder || member.appleDouble) continue;
        auto read = zip.read(i);
        // A member that cannot be read is passed over rather than failing the whole archive.
        if (auto* inner = std::get_if<disk::Bytes>(&read); inner && isImage(*inner))
            images.push_back(path + "/" + member.name);
    }
    // An archive with a single image gives an empty list, because readNamed opens that one from
    // the archive's path alone.
    if (images.size() < 2) images.clear();
    return images;
}

// Works in two stages: it finds which part of the path is a real file and reads it, then unwraps
// the bytes in place, layer by layer. readFailed is set when that file cannot be read or when a
// member is asked of something that is no archive; a damaged archive or a missing member only
// fills why.
bool readNamed(const std::string& path, disk::ImageBuffer& bytes, std::uint64_t& size, std::string& why,
               bool& readFailed) {
    readFailed = false;
    // ARCHIVE/MEMBER: the longest part of the path that is a file.
    std::string file = path, member;
    // The path is split only when nothing exists under its full name. For a/games.zip/SUB/X.ATR
    // the loop tries a, which is a folder, then a/games.zip, which is a file, and leaves SUB/X.ATR
    // as the member. If no prefix is a file, the full path goes to readImage, whose error is then
    // reported.
    if (host::kindOf(path, true) == host::PathKind::Missing)
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (host::kindOf(path.substr(0, slash), true) == host::PathKind::File) {
                file = path.substr(0, slash);
                member = path.substr(slash + 1);
                break;
            }
    if (int error = host::readImage(file, disk::LargestImage, bytes, size)) {
        why = host::errorText(error);
        readFailed = true;
        return false;
    }
    // Each turn removes one layer, and four is the limit. A zip holding one gzipped image takes
    // two turns, and the third finds neither format and breaks out.
    for (int depth = 0; depth < 4; ++depth) {
        if (disk::looksLikeGzip(bytes.bytes)) {
            if (!unwrapGzip(bytes, size, why)) return false;
            continue;
        }
        if (!disk::looksLikeZip(bytes.bytes)) break;
        auto opened = disk::ZipArchive::open(bytes.bytes);
        if (auto* problem = std::get_if<std::string>(&opened)) {
            why = *problem;
            return false;
        }
        const disk::ZipArchive& zip = std::get<disk::ZipArchive>(opened);
        const auto& members = zip.members();
        std::optional<std::size_t> chosen;
        std::optional<disk::Bytes> image; // the one image found, read already
        if (!member.empty()) {
            // By its path in the archive, letter case aside where that is
            // unique, or by its name alone where only one member has it.
            for (int pass = 0; pass < 3 && !chosen; ++pass) {
                // Pass 0 wants the exact path, pass 1 ignores case, pass 2 compares only the part
                // after the last slash. With A/GAME.ATR and B/GAME.ATR in the archive, a/game.atr
                // is settled in pass 1, while game.atr finds both in pass 2 and is refused with
                // their paths listed.
                std::vector<std::size_t> matches;
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members[i].folder || members[i].appleDouble) continue;
                    const std::string& name = members[i].name;
                    const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
                    if (pass == 0 ? name == member : pass == 1 ? sameName(name, member) : sameName(base, member))
                        matches.push_back(i);
                }
                if (matches.size() == 1) chosen = matches.front();
                // Several exact matches in pass 0 are not refused yet; pass 1 finds them again and
                // reports them.
                if (matches.size() > 1 && pass > 0) {
                    why = quotedName(member) + ": " + std::to_string(matches.size()) +
                          " members of the zip archive have that name; name one by its path:";
                    for (std::size_t i : matches)
                        why += " " + quotedName(members[i].name);
                    return false;
                }
            }
            if (!chosen) {
                why = quotedName(member) + ": no such member of the zip archive";
                return false;
            }
            // Marks the member as used. Left in place, it would be looked for again in a zip
            // inside this one, and the check after the loop would fail.
            member.clear();
        } else {
            std::vector<std::size_t> images;
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].folder || members[i].appleDouble) continue;
                auto read = zip.read(i);
                if (auto* inner = std::get_if<disk::Bytes>(&read); inner && isImage(*inner)) {
                    // Only the first image is kept, since it is used only when no second one turns
                    // up. The search goes on after it so that the message can count and name them
                    // all.
                    if (images.empty()) image = std::move(*inner);
                    images.push_back(i);
                }
            }
            if (images.empty()) {
                why = "a zip archive that holds no disk image (name a member of it as " + path + "/NAME)";
                return false;
            }
            if (images.size() > 1) {
                why = "a zip archive of " + std::to_string(images.size()) + " disk images; name one of them as " + path +
                      "/NAME:";
                for (std::size_t i : images)
                    why += " " + quotedName(members[i].name);
                return false;
            }
            size = image->size();
            bytes = disk::ImageBuffer::of(std::move(*image));
            // chosen is empty on this path, so the loop must start over before reaching the code
            // that dereferences it.
            continue;
        }
        auto read = zip.read(*chosen);
        if (auto* problem = std::get_if<std::string>(&read)) {
            why = *problem;
            return false;
        }
        size = std::get<disk::Bytes>(read).size();
        bytes = disk::ImageBuffer::of(std::move(std::get<disk::Bytes>(read)));
    }
    // A member still waiting here means no zip was met in the layers opened, so the path treats an
    // ordinary file as a folder.
    if (!member.empty()) {
        why = host::errorText(ENOTDIR);
        readFailed = true;
        return false;
    }
    return true;
}

std::unique_ptr<LoadedDisk> openDisk(const std::string& path, std::string& why, bool& readFailed) {
    disk::ImageBuffer bytes;
    std::uint64_t size = 0;
    if (!readNamed(path, bytes, size, why, readFailed)) return nullptr;
    return openDisk(std::move(bytes), size, why);
}

std::unique_ptr<LoadedDisk> openDisk(disk::ImageBuffer bytes, std::uint64_t size, std::string& why) {
    auto image = disk::openDiskImage(std::move(bytes), size);
    if (auto* error = std::get_if<disk::ImageError>(&image)) {
        why = error->message;
        return nullptr;
    }
    // The image is moved to its final place on the heap before the file system is opened on it, so
    // its address stays the same when the LoadedDisk pointer is handed on. Being declared after
    // the image, fileSystem is also destroyed before it.
    auto loaded = std::make_unique<LoadedDisk>(LoadedDisk{std::move(std::get<disk::DiskImage>(image)), nullptr});
    auto fileSystem = disk::openFileSystem(loaded->image);
    if (auto* error = std::get_if<disk::FileSystemError>(&fileSystem)) {
        why = error->message;
        return nullptr;
    }
    loaded->fileSystem = std::move(std::get<std::unique_ptr<disk::FileSystem>>(fileSystem));
    return loaded;
}

std::unique_ptr<LoadedDisk> loadDisk(const std::string& path) {
    std::string why;
    bool readFailed;
    auto loaded = openDisk(path, why, readFailed);
    if (!loaded) report(path + ": " + why);
    return loaded;
}

// NAME without the device DOS writes before it: D: or Dn:.
std::string withoutDevice(const std::string& name) {
    // Only a single digit from 1 to 9 is taken as a drive number: D:X and D2:X both give X, while
    // D0:X and D10:X come back unchanged.
    if (name.size() >= 2 && (name[0] == 'D' || name[0] == 'd') && name[1] == ':') return name.substr(2);
    if (name.size() >= 3 && (name[0] == 'D' || name[0] == 'd') && name[1] >= '1' && name[1] <= '9' && name[2] == ':')
        return name.substr(3);
    return name;
}

namespace {

// The entries that a pattern of DOS matches in its folder (SUB/*.M65).
FoundEntries matchingEntries(const std::vector<disk::FileEntry>& entries, const std::string& given,
                             const std::string& pattern, bool deleted) {
    FoundEntries found;
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash);
    const std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const disk::FileEntry& entry = entries[i];
        if (entry.folder || entry.title) continue;
        if (entry.state != disk::EntryState::InUse && !(deleted && entry.state == disk::EntryState::Deleted)) continue;
        const std::string parent = entry.parent == disk::NoParent ? "" : disk::displayPath(entries, entry.parent);
        if (disk::sameNameIgnoringCase(parent, folder) && disk::matchesPattern(entry, last)) found.indexes.push_back(i);
    }
    if (found.indexes.empty()) found.problem = given + ": no file on the disk matches it";
    return found;
}

FoundEntries findName(const std::vector<disk::FileEntry>& entries, const std::vector<std::string>& hostPaths,
                      const std::string& given, const std::string& name, bool deleted);

} // namespace

FoundEntries findEntries(const std::vector<disk::FileEntry>& entries, const std::vector<std::string>& hostPaths,
                         const std::string& given, bool deleted) {
    // A pattern loses its device at once, whereas a plain name is first tried whole.
    if (disk::isPattern(given)) return matchingEntries(entries, given, withoutDevice(given), deleted);
    // A name as it stands (a disk may hold a file named D1:X), else without
    // the device DOS writes before it.
    FoundEntries found = findName(entries, hostPaths, given, given, deleted);
    if (found.indexes.empty() && withoutDevice(given) != given) {
        FoundEntries plain = findName(entries, hostPaths, given, withoutDevice(given), deleted);
        if (!plain.indexes.empty()) return plain;
    }
    return found;
}

FoundEntries findOneEntry(const std::vector<disk::FileEntry>& entries, const std::vector<std::string>& hostPaths,
                          const std::string& given, bool deleted) {
    FoundEntries found = findEntries(entries, hostPaths, given, deleted);
    // Only patterns are narrowed here; the result for a plain name is passed on as findName left
    // it.
    if (found.indexes.size() < 2 || !disk::isPattern(given)) return found;
    std::string named;
    // The message names at most five files, and a sixth match adds the dots.
    for (std::size_t n = 0; n < found.indexes.size() && n < 5; ++n)
        named += (n == 0 ? "" : ", ") + disk::displayPath(entries, found.indexes[n]);
    if (found.indexes.size() > 5) named += ", ...";
    found.problem = given + ": the pattern matches " + std::to_string(found.indexes.size()) + " files (" + named +
                    "): name one";
    // Empty indexes are how FoundEntries signals failure, so they are cleared along with setting
    // the problem.
    found.indexes.clear();
    return found;
}

namespace {

// hostPaths runs parallel to entries: the same index must mean the same file in both, and
// hostPaths must be at least as long.
FoundEntries findName(const std::vector<disk::FileEntry>& entries, const std::vector<std::string>& hostPaths,
                      const std::string& given, const std::string& name, bool deleted) {
    FoundEntries found;
    std::vector<std::size_t> deletedByName;
    // A name as extract writes it; only where it is none of those is it
    // taken as the name that dir shows.
    for (int pass = 0; pass < 2 && found.indexes.empty(); ++pass) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const disk::FileEntry& entry = entries[i];
            const bool inUse = entry.state == disk::EntryState::InUse;
            if (entry.folder || entry.title) continue;
            // Collected whether or not deleted is set, so that the message below can point to
            // --deleted. Pass 1 runs only if pass 0 found nothing, so a match on an extract name
            // never gets this far.
            if (pass == 1 && !inUse && disk::sameNameIgnoringCase(name, disk::displayPath(entries, i)))
                deletedByName.push_back(i);
            if (!inUse && !deleted) continue;
            // Pass 0 may match a deleted file when deleted is set, but pass 1 accepts only files
            // in use. A deleted file's dir name is therefore considered only after both passes
            // come up empty.
            const bool match = pass == 0 ? disk::sameNameIgnoringCase(name, hostPaths[i])
                                         : inUse && disk::sameNameIgnoringCase(name, disk::displayPath(entries, i));
            if (match) found.indexes.push_back(i);
        }
    }
    if (!found.indexes.empty()) return found;
    if (deletedByName.empty()) {
        found.problem = given + ": no such file on the disk";
    } else if (!deleted) {
        found.problem = given + ": no such file on the disk (a deleted one has that name: --deleted reads it)";
    } else if (deletedByName.size() == 1) {
        found.indexes = deletedByName;
    } else {
        found.problem = given + ": " + std::to_string(deletedByName.size()) + " deleted files have that name:";
        // These files share the name that dir shows, so the list uses their host paths, which pass
        // 0 accepts when one is given back.
        for (std::size_t i : deletedByName)
            found.problem += " " + hostPaths[i];
        found.problem += "; name one of them";
    }
    return found;
}

} // namespace

} // namespace m65
