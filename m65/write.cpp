// m65 new, put, rm, mkdir and rmdir: writing disks of DOS 2, DOS 2.5 and
// MyDOS. Each command reads the image under a lock, plans the whole change
// in memory and replaces the image whole, or changes nothing.

#include "boot_loader.hpp"
#include "containers.hpp"
#include "describe.hpp"
#include "disk_image.hpp"
#include "dos2_writer.hpp"
#include "file_system.hpp"
#include "host_names.hpp"
#include "host.hpp"
#include "m65.hpp"
#include "command_line.hpp"
#include "loading.hpp"
#include "output_files.hpp"
#include "tokenize.hpp"

#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* NewHelp = R"(Usage: m65 new IMAGE [--from FOLDER]
                     [--boot FILE | --boot-sectors FILE | --dos-from IMAGE]
                     [--dos dos2|dos25|mydos] [--density single|enhanced|double]
                     [--sectors N|auto] [--force]
Make a formatted disk, empty or holding the files of FOLDER: an ATR image
(XFD when IMAGE ends in .xfd).
Atari DOS 2 (the default) has 720 sectors of 128 bytes (single density) or
256 (double, the first three sectors 128 bytes), or with enhanced density
DOS 2.5's 1040 sectors of 128 bytes. MyDOS has 720 to 65535 sectors of 128
bytes (single and enhanced) or 256 (double), 720 or with enhanced density
1040 unless --sectors says otherwise. Its boot sectors hold DOS 2's boot
record and no DOS: booted, it ends in the machine's boot error.

With --from, the disk holds every file of FOLDER (those whose names begin
with a dot left out), and on MyDOS its folders as folders (DOS 2 and DOS 2.5
have none: a folder in FOLDER is refused). Each name becomes a DOS name by
one rule: letters in capitals; the name what stands before the last dot,
the extension what follows it; every character but A-Z and 0-9 left out,
and the digits before the name's first letter; the name cut to 8, the
extension to 3 (a folder's name is all name). Names that would be the same
on the disk, and names of which nothing is left, are refused by name
before anything is written; the files are written in the order of their
names, all of them or none.

      --from=FOLDER    the files to put onto the new disk
      --boot-sectors=FILE  boot sectors of your own: 1 to 3 sectors of 128
                       bytes, as many as the boot record's byte 1 says
      --dos-from=IMAGE the DOS of a disk you have (DOS 2, DOS 2.5, MyDOS):
                       its boot sectors, DOS.SYS and DUP.SYS onto the new
                       disk, of IMAGE's layout, the boot record pointing to
                       where DOS.SYS lies now; m65 itself has no DOS
      --boot=FILE      put FILE, an Atari executable, onto the disk (unless
                       FOLDER holds it) and make the disk boot straight into
                       it: m65's loader in the boot sectors loads every
                       segment, runs each INIT after the segment that sets
                       it, and then RUN (or the first segment's address).
                       The loader and its buffer take $0700-$097F while it
                       loads: an executable with a segment there is refused.
                       FILE stays an ordinary file, the disk a DOS disk
      --dos=DOS        dos2 (the default), dos25 (DOS 2 with enhanced
                       density) or mydos
      --density=D      single (the default), enhanced or double
      --sectors=N      the number of sectors of a MyDOS disk; auto: the
                       smallest standard size that holds FOLDER (MyDOS:
                       720, 1040 but for double density, 1440, 2880, 5760,
                       11520, 16384 and 65535; DOS 2 and DOS 2.5 have one)
      --force          replace an IMAGE that exists already
  -q, --quiet          say only errors on standard error
  -h, --help           display this help and exit

Exit status: 0 when the image was made, 1 when it was not, 2 for a usage
error.
)";

constexpr const char* PutHelp = R"(Usage: m65 put IMAGE FILE... [--to FOLDER] [--as [FOLDER/]NAME] [--locked]
                     [--tokenize [--renumber] [--utf8 | --raw]] [--boot]
                     [--force] [-v]
Copy files onto a disk of Atari DOS 2 (single or double density), DOS 2.5
(enhanced density) or MyDOS (any size, folders too), in an ATR or XFD image
or a gzip file of one, each under its DOS name: the file's name in capitals,
up to 8 letters and digits (the first a letter), a dot and up to 3 more. All
of them are written, or none.

      --to FOLDER  put the files into FOLDER of a MyDOS disk (SUB/INNER)
      --as NAME    the DOS name of the one FILE, a folder's path before it
      --locked     write the files locked
      --boot       make the disk boot straight into the one FILE, an Atari
                   executable, with m65's loader in its boot sectors (which
                   takes $0700-$097F while it loads; see m65 new --help)
      --tokenize   turn each text into a tokenized MAC/65 source first, as
                   m65 tokenize does, named as it names it; --renumber,
                   --utf8 and --raw as tokenize takes them
      --force      replace files of the same names (never a locked one)
  -v, --verbose    say each file written, and each deleted file whose slot
                   a new file takes
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

A new file takes a slot never used first, and a deleted file's slot only
when there is none, so that deleted files stay recoverable while there is
room. The files' sectors are found from their chains, never taken on the
VTOC's word; the VTOC written is the one the chains make true, and a VTOC
that said otherwise is reported. The image is replaced whole: a failure
leaves it as it was, and a write-protected image is never changed.

Exit status: 0 when the files were put, 1 when nothing was changed because
of a failure, 2 for a usage error.
)";

constexpr const char* RmHelp = R"(Usage: m65 rm IMAGE PATH... [--force] [-v]
Delete files of a disk of DOS 2, DOS 2.5 or MyDOS (in an ATR or XFD image
or a gzip file of one) as DOS deletes them: their entries are marked deleted
and their sectors freed, the sectors themselves left as they are, so that
m65 extract --deleted brings a file back until a later file takes one of
its sectors. A PATH is a name, or a name in a folder as dir shows it
(SUB/NAME.EXT). All of them are deleted, or none.

      --force      delete locked files too
  -v, --verbose    say each file deleted
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when the files were deleted, 1 when nothing was changed
because of a failure, 2 for a usage error.
)";

constexpr const char* MkdirHelp = R"(Usage: m65 mkdir IMAGE PATH [-v]
Make a folder on a MyDOS disk (SUB, or SUB/INNER inside a folder): an entry
and 8 sectors of an empty directory, the first 8 free sectors in a row.

  -v, --verbose    say where the folder's directory went
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when the folder was made, 1 when nothing was changed because
of a failure, 2 for a usage error.
)";

constexpr const char* RmdirHelp = R"(Usage: m65 rmdir IMAGE PATH [-v]
Remove an empty folder of a MyDOS disk: its entry is marked deleted and its
8 sectors freed.

  -v, --verbose    say the folder removed
  -q, --quiet      say only errors on standard error
  -h, --help       display this help and exit

Exit status: 0 when the folder was removed, 1 when nothing was changed
because of a failure, 2 for a usage error.
)";

// The largest file a disk of this family holds: 65,535 sectors of 253 bytes.
constexpr std::size_t LargestFile = 65535 * 253;

// Reads IMAGE under its lock, makes the change and writes it; the messages
// and the status of put and rm.
template <class Change> int changeImage(const std::string& path, bool verbose, Change change) {
    host::HeldImage held;
    if (int error = host::holdImage(path, disk::LargestImage, held)) {
        report(path + ": " + host::errorText(error));
        return Failure;
    }
    const auto refuse = [&](const std::string& why) {
        host::releaseImage(held);
        report(path + ": " + why);
        return Failure;
    };
    // A gzip file is changed inside: the image it holds, gzipped again.
    const bool gzipped = disk::looksLikeGzip(held.bytes);
    if (disk::looksLikeZip(held.bytes))
        return refuse("a zip archive: m65 writes only ATR and XFD images and gzip files; extract the image first");
    disk::Bytes image;
    if (gzipped) {
        auto inside = disk::gunzip(held.bytes);
        if (auto* why = std::get_if<std::string>(&inside)) return refuse(*why);
        image = std::get<disk::Bytes>(std::move(inside));
    }
    const disk::DiskChange planned = change(gzipped ? image : held.bytes);
    if (!planned.ok()) return refuse(planned.error);
    disk::Bytes written = planned.image;
    if (gzipped) {
        auto packed = disk::gzip(planned.image);
        if (auto* why = std::get_if<std::string>(&packed)) return refuse(*why);
        written = std::get<disk::Bytes>(std::move(packed));
        const auto again = disk::gunzip(written);
        if (!std::holds_alternative<disk::Bytes>(again) || std::get<disk::Bytes>(again) != planned.image)
            return refuse("the gzipped image did not read back: nothing was written");
    }
    if (int error = host::replaceHeldImage(path, held, written)) {
        report(path + ": " + host::errorText(error));
        return Failure;
    }
    if (!planned.vtocCorrection.empty()) note(path + ": corrected the VTOC: " + planned.vtocCorrection);
    for (const std::string& said : planned.notes)
        note(path + ": " + said);
    if (verbose)
        for (const std::string& line : planned.done)
            print(line + "\n");
    return Success;
}

} // namespace

namespace {

// Why `bytes` (the file `shown`) cannot be booted by m65's loader: no
// executable, or a segment where the loader lies; empty when it can.
std::string unbootable(const std::string& shown, std::span<const std::uint8_t> bytes) {
    const std::optional<Executable> executable = readExecutable(bytes);
    if (!executable || executable->segments.empty())
        return shown + ": no Atari executable (it does not begin with FF FF and a segment), which --boot needs";
    if (executable->cutShort) return shown + ": the executable ends inside a segment";
    for (const Segment& segment : executable->segments) {
        const unsigned last = segment.reversed ? segment.first : segment.last;
        if (segment.first <= boot::LoaderEnd && last >= boot::LoaderStart)
            return shown + ": its segment " + hexWord(segment.first) + "-" + hexWord(segment.last) +
                   " would overwrite m65's boot loader, which takes " + hexWord(boot::LoaderStart) + "-" +
                   hexWord(boot::LoaderEnd) + " while it loads";
    }
    return {};
}

// `change`'s image made to boot straight into the file `name` of its main
// directory: m65's loader in the boot sectors, told where the file begins.
void bootInto(disk::DiskChange& change, const disk::DosName& name) {
    if (!change.ok()) return;
    auto opened = disk::openDiskImage(change.image, change.image.size());
    const auto* image = std::get_if<disk::DiskImage>(&opened);
    if (image == nullptr) {
        change.error = "the image made does not open again";
        return;
    }
    auto fileSystem = disk::openFileSystem(*image);
    const auto* files = std::get_if<std::unique_ptr<disk::FileSystem>>(&fileSystem);
    const disk::FileEntry* entry = nullptr;
    if (files != nullptr)
        for (const disk::FileEntry& e : (*files)->entries())
            if (e.state == disk::EntryState::InUse && e.parent == disk::NoParent && !e.folder &&
                disk::displayName(e) == name.text())
                entry = &e;
    if (entry == nullptr) {
        change.error = name.text() + " is not on the disk made";
        return;
    }
    std::array<std::uint8_t, 384> sectors = boot::loaderSectors();
    const auto start = static_cast<std::uint32_t>(entry->start);
    sectors[boot::FirstSectorAt] = static_cast<std::uint8_t>(start & 0xFF);
    sectors[boot::FirstSectorAt + 1] = static_cast<std::uint8_t>(start >> 8);
    sectors[boot::WideSectorsAt] = image->geometry().sectorSize == 256;
    sectors[boot::WideLinksAt] = (entry->flags & 0x04) != 0; // MyDOS's 16-bit links
    for (std::uint32_t n = 1; n <= 3; ++n) {
        const std::size_t offset = image->offsetOf(n);
        std::copy_n(sectors.begin() + (n - 1) * 128, 128, change.image.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    change.done.push_back("boot " + name.text() + ": m65's loader in sectors 1 to 3, the file from sector " +
                          std::to_string(start));
}

// The DOS of a disk: its boot sectors, which point to its DOS.SYS, and its
// system files, to go onto a new disk of its layout.
struct TakenDos {
    std::uint8_t boot[384] = {};
    std::vector<disk::NewFile> files; // DOS.SYS, and DUP.SYS where it is there
    bool mydos = false;
    std::uint32_t sectorSize = 128, sectors = 720;
    std::string layout, title;
};

std::optional<TakenDos> takeDos(const std::string& path, std::string& why) {
    bool readFailed = false;
    const auto disk = openDisk(path, why, readFailed);
    if (!disk) return std::nullopt;
    const std::string_view id = disk->fileSystem->id();
    if (id != "dos2" && id != "dos25" && id != "mydos") {
        why = "a disk of " + std::string(disk->fileSystem->title()) +
              ": m65 copies the DOS of DOS 2, DOS 2.5 and MyDOS disks only";
        return std::nullopt;
    }
    if (bootsOf(disk->image, *disk->fileSystem).kind != Boots::Dos) {
        why = "its boot sectors do not point to a DOS.SYS of the disk: m65 knows no DOS on it";
        return std::nullopt;
    }
    TakenDos taken;
    taken.mydos = id == "mydos";
    taken.sectorSize = disk->image.geometry().sectorSize;
    taken.sectors = disk->image.sectorCount();
    taken.title = disk->fileSystem->title();
    taken.layout = taken.title + ", " + std::to_string(taken.sectors) + " sectors of " + std::to_string(taken.sectorSize) +
                   " bytes";
    for (std::uint32_t n = 1; n <= 3; ++n) {
        const disk::Sector sector = disk->image.sector(n);
        if (sector.status == disk::Sector::Present) std::copy(sector.bytes.begin(), sector.bytes.end(), taken.boot + (n - 1) * 128);
    }
    for (const char* name : {"DOS.SYS", "DUP.SYS"}) {
        for (const disk::FileEntry& entry : disk->fileSystem->entries()) {
            if (entry.state != disk::EntryState::InUse || entry.folder || entry.parent != disk::NoParent ||
                disk::displayName(entry) != name)
                continue;
            disk::FileContent content = disk->fileSystem->read(entry);
            if (!content.ok()) {
                why = std::string(name) + ": " + content.error;
                return std::nullopt;
            }
            disk::NewFile file;
            file.name = *disk::dosNameOf(name);
            file.data = std::move(content.bytes);
            file.locked = (entry.flags & 0x20) != 0;
            taken.files.push_back(std::move(file));
            break;
        }
    }
    return taken;
}

// `change`'s image made to boot the DOS taken: its boot sectors, pointing to
// where DOS.SYS lies now (bytes 15 and 16).
void dosInto(disk::DiskChange& change, const TakenDos& taken) {
    if (!change.ok()) return;
    auto opened = disk::openDiskImage(change.image, change.image.size());
    const auto* image = std::get_if<disk::DiskImage>(&opened);
    if (image == nullptr) {
        change.error = "the image made does not open again";
        return;
    }
    auto fileSystem = disk::openFileSystem(*image);
    const auto* files = std::get_if<std::unique_ptr<disk::FileSystem>>(&fileSystem);
    const disk::FileEntry* dosSys = nullptr;
    if (files != nullptr)
        for (const disk::FileEntry& e : (*files)->entries())
            if (e.state == disk::EntryState::InUse && e.parent == disk::NoParent && disk::displayName(e) == "DOS.SYS")
                dosSys = &e;
    if (dosSys == nullptr) {
        change.error = "DOS.SYS is not on the disk made";
        return;
    }
    std::uint8_t boot[384];
    std::copy(std::begin(taken.boot), std::end(taken.boot), boot);
    boot[15] = static_cast<std::uint8_t>(dosSys->start & 0xFF);
    boot[16] = static_cast<std::uint8_t>(dosSys->start >> 8 & 0xFF);
    for (std::uint32_t n = 1; n <= 3; ++n)
        std::copy_n(boot + (n - 1) * 128, 128, change.image.begin() + static_cast<std::ptrdiff_t>(image->offsetOf(n)));
}

// The files and folders of `folder` as they go onto a new disk, by the name
// rule; a problem for each that cannot.
struct FolderFiles {
    std::vector<disk::NewFile> files;
    std::vector<std::string> folders; // DOS paths, each after the one holding it
    std::vector<std::string> problems;
};

void collectFolder(const std::string& folder, const std::string& dosPath, bool folders, int depth, FolderFiles& out) {
    std::vector<host::FolderEntry> entries;
    if (int error = host::listFolder(folder, entries)) {
        out.problems.push_back(folder + ": " + host::errorText(error));
        return;
    }
    std::map<std::string, std::string> taken; // DOS name to host path, in this folder
    for (const host::FolderEntry& entry : entries) {
        if (entry.name.starts_with(".")) continue;
        const std::string path = folder + "/" + entry.name;
        const host::PathKind kind = host::kindOf(path, true);
        if (kind != host::PathKind::File && kind != host::PathKind::Folder) {
            out.problems.push_back(path + ": not a regular file or folder");
            continue;
        }
        std::string hostName = entry.name;
        if (kind == host::PathKind::Folder) std::erase(hostName, '.');
        const std::optional<disk::DosName> name = disk::dosNameMadeOf(hostName);
        if (!name) {
            out.problems.push_back(path + ": no DOS name can be made of '" + entry.name + "' (no letter is left of it)");
            continue;
        }
        const auto [there, fresh] = taken.emplace(name->text(), path);
        if (!fresh) {
            out.problems.push_back(there->second + " and " + path + " would both be " + name->text() + " on the disk");
            continue;
        }
        const std::string inside = dosPath.empty() ? name->text() : dosPath + "/" + name->text();
        if (kind == host::PathKind::Folder) {
            if (!folders) {
                out.problems.push_back(path + ": a folder, and DOS 2 and DOS 2.5 disks have none (--dos mydos keeps folders)");
                continue;
            }
            if (depth == 16) {
                out.problems.push_back(path + ": folders more than 16 deep");
                continue;
            }
            out.folders.push_back(inside);
            collectFolder(path, inside, folders, depth + 1, out);
            continue;
        }
        disk::NewFile file;
        file.name = *name;
        file.folder = dosPath;
        std::uint64_t size = 0;
        if (int error = host::readFile(path, LargestFile + 1, file.data, size)) {
            out.problems.push_back(path + ": " + host::errorText(error));
            continue;
        }
        if (size > LargestFile) {
            out.problems.push_back(path + ": larger than any disk of DOS 2 or MyDOS holds");
            continue;
        }
        out.files.push_back(std::move(file));
    }
}

// The disk `made` holding `from`'s files and folders: its image, or why not.
disk::DiskChange filledDisk(const disk::NewDisk& made, const FolderFiles& from) {
    disk::DiskChange change;
    auto planned = disk::newImage(made);
    if (auto* why = std::get_if<std::string>(&planned)) {
        change.error = *why;
        return change;
    }
    change.image = std::get<disk::Bytes>(std::move(planned));
    for (const std::string& folder : from.folders) {
        disk::DiskChange folderMade = disk::makeFolder(change.image, folder);
        if (!folderMade.ok()) return folderMade;
        change.image = std::move(folderMade.image);
    }
    if (from.files.empty()) return change;
    return disk::putFiles(change.image, from.files, false);
}

} // namespace

int runNew(int argc, char** argv) {
    enum { Density = 256, Dos, Sectors, Force, From, Boot, BootSectors, DosFrom };
    static const option options[] = {{"density", required_argument, nullptr, Density},
                                     {"dos-from", required_argument, nullptr, DosFrom},
                                     {"boot-sectors", required_argument, nullptr, BootSectors},
                                     {"from", required_argument, nullptr, From},
                                     {"boot", required_argument, nullptr, Boot},
                                     {"dos", required_argument, nullptr, Dos},
                                     {"sectors", required_argument, nullptr, Sectors},
                                     {"force", no_argument, nullptr, Force},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    std::string density = "single", from, bootFile, bootSectors, dosFrom;
    bool layoutGiven = false; // --dos, --density or --sectors
    bool mydos = false, force = false, dos25 = false, autoSize = false;
    std::optional<std::uint32_t> sectors;
    OptionParser parser(argc, argv, "h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Density:
            layoutGiven = true;
            density = optarg;
            if (density != "single" && density != "enhanced" && density != "double")
                return usageError("new", "--density takes single, enhanced or double, not '" + density + "'");
            break;
        case Dos: {
            layoutGiven = true;
            const std::string value = optarg;
            if (value != "dos2" && value != "dos25" && value != "mydos")
                return usageError("new", "--dos takes dos2, dos25 or mydos, not '" + value + "'");
            mydos = value == "mydos";
            dos25 = value == "dos25";
            break;
        }
        case From: from = optarg; break;
        case Boot: bootFile = optarg; break;
        case BootSectors: bootSectors = optarg; break;
        case DosFrom: dosFrom = optarg; break;
        case Sectors: {
            layoutGiven = true;
            const std::string value = optarg;
            if (value == "auto") {
                autoSize = true;
                break;
            }
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) < 720 || std::stoul(value) > 65535)
                return usageError("new", "--sectors takes a number from 720 to 65535, or auto, not '" + value + "'");
            sectors = static_cast<std::uint32_t>(std::stoul(value));
            break;
        }
        case Force: force = true; break;
        case 'h': print(NewHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() != 1) return usageError("new", "expects one IMAGE");
    if (sectors && !mydos) return usageError("new", "--sectors is for a MyDOS disk (--dos mydos)");
    if ((!bootFile.empty()) + (!bootSectors.empty()) + (!dosFrom.empty()) > 1)
        return usageError("new", "--boot, --boot-sectors and --dos-from each give the boot sectors: one of them");
    // The DOS of a disk the user has: its boot sectors, DOS.SYS and DUP.SYS,
    // onto a disk of its layout.
    std::optional<TakenDos> taken;
    if (!dosFrom.empty()) {
        std::string why;
        taken = takeDos(dosFrom, why);
        if (!taken) {
            report(dosFrom + ": " + why);
            return Failure;
        }
        if (layoutGiven) {
            report(dosFrom + ": its DOS goes onto a disk of its own layout (" + taken->layout +
                   "), which --dos, --density and --sectors may not change");
            return Failure;
        }
        mydos = taken->mydos;
        density = taken->sectorSize == 256 ? "double" : taken->sectors == 1040 && !mydos ? "enhanced" : "single";
        sectors = mydos ? std::optional<std::uint32_t>(taken->sectors) : std::nullopt;
    }
    if (dos25 && density != "single" && density != "enhanced")
        return usageError("new", "DOS 2.5 is of enhanced density, not " + density);
    if (dos25) density = "enhanced";
    if (autoSize && from.empty() && bootFile.empty())
        return usageError("new", "--sectors auto sizes the disk for the files of --from and --boot");
    disk::NewDisk made;
    made.mydos = mydos;
    made.sectorSize = density == "double" ? 256 : 128;
    made.sectors = sectors.value_or(density == "enhanced" ? 1040 : 720);
    made.xfd = endsWithIgnoringCase(parser.operand(0), ".xfd");
    const std::string path = parser.operand(0);
    // Boot sectors of the user's own: whole sectors of 128 bytes, as many
    // as their boot record says, at most the 3 that the disk keeps for them.
    disk::Bytes ownBoot;
    if (!bootSectors.empty()) {
        std::uint64_t size = 0;
        if (int error = host::readFile(bootSectors, 3 * 128 + 1, ownBoot, size)) {
            report(bootSectors + ": " + host::errorText(error));
            return Failure;
        }
        const std::string why = size == 0 || size % 128 != 0 || size > 3 * 128
                                    ? "boot sectors are 1 to 3 sectors of 128 bytes, not " + disk::counted(size, "byte", "bytes")
                                : ownBoot[1] != size / 128
                                    ? "the boot record counts " + disk::counted(ownBoot[1], "boot sector", "boot sectors") +
                                          " (byte 1), the file holds " + std::to_string(size / 128)
                                    : std::string();
        if (!why.empty()) {
            report(bootSectors + ": " + why);
            return Failure;
        }
    }
    // The sizes to try: the one asked for, or the standard ones of the DOS
    // from the smallest.
    std::vector<std::uint32_t> sizes = {made.sectors};
    if (autoSize && mydos) {
        sizes = made.sectorSize == 256 ? std::vector<std::uint32_t>{720, 1440, 2880, 5760, 11520, 16384, 65535}
                                       : std::vector<std::uint32_t>{720, 1040, 1440, 2880, 5760, 11520, 16384, 65535};
    }
    if (made.xfd) std::erase_if(sizes, [&](std::uint32_t n) { return n != 720 && n != 1040; });
    disk::Bytes image;
    if (from.empty() && bootFile.empty() && !taken) {
        auto planned = disk::newImage(made);
        if (auto* why = std::get_if<std::string>(&planned)) return usageError("new", *why);
        image = std::get<disk::Bytes>(std::move(planned));
        if (!ownBoot.empty()) std::copy(ownBoot.begin(), ownBoot.end(), image.begin() + (made.xfd ? 0 : 16));
    } else {
        FolderFiles files;
        if (!from.empty()) {
            if (host::kindOf(from, true) != host::PathKind::Folder) {
                report(from + ": " + (host::kindOf(from, true) == host::PathKind::Missing ? host::errorText(ENOENT)
                                                                                          : std::string("not a folder")));
                return Failure;
            }
            collectFolder(from, "", mydos, 0, files);
        }
        // The DOS's files go first, where its DOS would put them.
        if (taken) {
            for (const disk::NewFile& system : taken->files)
                if (std::any_of(files.files.begin(), files.files.end(), [&](const disk::NewFile& f) {
                        return f.folder.empty() && f.name == system.name;
                    }))
                    files.problems.push_back(from + " holds a " + system.name.text() + " of its own, beside " +
                                             dosFrom + "'s");
            files.files.insert(files.files.begin(), taken->files.begin(), taken->files.end());
        }
        // The file to boot goes onto the disk too, unless FOLDER holds it.
        std::optional<disk::DosName> booted;
        if (!bootFile.empty()) {
            disk::NewFile file;
            std::uint64_t size = 0;
            booted = disk::dosNameMadeOf(lastPart(bootFile));
            if (int error = host::readFile(bootFile, LargestFile + 1, file.data, size)) {
                files.problems.push_back(bootFile + ": " + host::errorText(error));
            } else if (const std::string why = unbootable(bootFile, file.data); !why.empty()) {
                files.problems.push_back(why);
            } else if (!booted) {
                files.problems.push_back(bootFile + ": no DOS name can be made of '" + lastPart(bootFile) +
                                         "' (no letter is left of it)");
            } else {
                file.name = *booted;
                const auto same = std::find_if(files.files.begin(), files.files.end(), [&](const disk::NewFile& f) {
                    return f.folder.empty() && f.name == file.name;
                });
                if (same == files.files.end())
                    files.files.insert(files.files.begin(), std::move(file));
                else if (same->data != file.data)
                    files.problems.push_back(bootFile + " and a file of " + from + " would both be " +
                                             file.name.text() + " on the disk");
            }
        }
        if (!files.problems.empty()) {
            for (const std::string& problem : files.problems)
                report(problem);
            report(path + ": nothing was written");
            return Failure;
        }
        disk::DiskChange filled;
        for (const std::uint32_t size : sizes) {
            made.sectors = size;
            filled = filledDisk(made, files);
            if (filled.ok() || !filled.noRoom) break;
        }
        if (booted) bootInto(filled, *booted);
        if (taken) dosInto(filled, *taken);
        if (!ownBoot.empty() && filled.ok())
            std::copy(ownBoot.begin(), ownBoot.end(), filled.image.begin() + (made.xfd ? 0 : 16));
        if (!filled.ok()) {
            report(path + ": " + filled.error + (filled.noRoom && !autoSize ? " (--sectors auto finds a size that holds them)" : "") +
                   "; nothing was written");
            return Failure;
        }
        image = std::move(filled.image);
    }
    const host::PathKind there = host::kindOf(path, true);
    if (there == host::PathKind::Folder) {
        report(path + " is a folder");
        return Failure;
    }
    if (there != host::PathKind::Missing) {
        if (!force) {
            report(path + ": exists already (--force replaces it)");
            return Failure;
        }
        host::HeldImage held;
        int error = host::holdImage(path, disk::LargestImage, held);
        if (error == 0) error = host::replaceHeldImage(path, held, image);
        if (error != 0) {
            report(path + ": " + host::errorText(error));
            return Failure;
        }
        return Success;
    }
    if (int error = host::createWholeFile(path, image)) {
        report(path + ": " + (error == EEXIST ? std::string("exists already (--force replaces it)") : host::errorText(error)));
        return Failure;
    }
    return Success;
}

int runPut(int argc, char** argv) {
    enum { As = 256, To, Locked, Tokenize, Renumber, Utf8, Raw, Force, Boot };
    static const option options[] = {{"as", required_argument, nullptr, As},
                                     {"boot", no_argument, nullptr, Boot},
                                     {"to", required_argument, nullptr, To},
                                     {"locked", no_argument, nullptr, Locked},
                                     {"tokenize", no_argument, nullptr, Tokenize},
                                     {"renumber", no_argument, nullptr, Renumber},
                                     {"utf8", no_argument, nullptr, Utf8},
                                     {"raw", no_argument, nullptr, Raw},
                                     {"force", no_argument, nullptr, Force},
                                     {"verbose", no_argument, nullptr, 'v'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    std::string as, to;
    bool locked = false, tokenize = false, force = false, verbose = false, utf8 = false, raw = false, boot = false;
    TokenizeSettings settings;
    OptionParser parser(argc, argv, "vh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case As: as = optarg; break;
        case To: to = optarg; break;
        case Locked: locked = true; break;
        case Tokenize: tokenize = true; break;
        case Renumber: settings.renumber = true; break;
        case Utf8: utf8 = true; break;
        case Raw: raw = true; break;
        case Force: force = true; break;
        case Boot: boot = true; break;
        case 'v': verbose = true; break;
        case 'h': print(PutHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 2) return usageError("put", "expects an IMAGE and a FILE");
    if (!as.empty() && parser.operandCount() > 2) return usageError("put", "--as names one FILE only");
    if (boot && parser.operandCount() > 2) return usageError("put", "--boot boots one FILE");
    if (boot && (!to.empty() || as.find('/') != std::string::npos))
        return usageError("put", "--boot boots a file of the main directory");
    if ((settings.renumber || utf8 || raw) && !tokenize)
        return usageError("put", "--renumber, --utf8 and --raw go with --tokenize");
    if (utf8 && raw) return usageError("put", "--utf8 and --raw exclude each other");
    settings.encoding = utf8 ? TextEncoding::Utf8 : raw ? TextEncoding::Raw : TextEncoding::Detect;
    // --as FOLDER/NAME names a folder of its own.
    std::string folder = to;
    if (const std::size_t slash = as.rfind('/'); slash != std::string::npos) {
        folder = as.substr(0, slash);
        as = as.substr(slash + 1);
    }
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const std::string path = parser.operand(0);

    // Every FILE read and named before the image is touched.
    std::vector<disk::NewFile> files;
    std::vector<std::string> sources;
    std::vector<bool> inOrder; // by file: nothing wrong with it
    bool failed = false;
    for (int n = 1; n < parser.operandCount(); ++n) {
        const std::string file = parser.operand(n);
        disk::NewFile made;
        made.locked = locked;
        made.folder = folder;
        std::string hostName = lastPart(file);
        if (tokenize) {
            const TokenizedText text = tokenizeFile(file, settings);
            for (const std::string& problem : text.problems)
                report(problem);
            if (!text.problems.empty()) {
                failed = true;
                continue;
            }
            made.data = text.file;
            hostName = lastPart(tokenizedName(file));
        } else {
            std::uint64_t size = 0;
            if (int error = host::readFile(file, LargestFile + 1, made.data, size)) {
                report(file + ": " + host::errorText(error));
                failed = true;
                continue;
            }
            if (size > LargestFile) {
                report(file + ": larger than any disk of DOS 2 or MyDOS holds (" + std::to_string(LargestFile) +
                       " bytes)");
                failed = true;
                continue;
            }
        }
        const std::string wanted = as.empty() ? hostName : as;
        const std::optional<disk::DosName> name = disk::dosNameOf(wanted);
        if (!name) {
            report(file + ": '" + wanted + "' cannot be a DOS name (up to 8 letters and digits, the first a letter, "
                                           "and an extension of up to 3)" + (as.empty() ? "; --as NAME names it" : ""));
            failed = true;
            continue;
        }
        made.name = *name;
        if (boot) {
            if (const std::string why = unbootable(file, made.data); !why.empty()) {
                report(why);
                failed = true;
                continue;
            }
        }
        bool clear = true;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].name == made.name) {
                report(sources[i] + " and " + file + " would both be " + made.name.text() +
                       " on the disk (--as names one FILE)");
                failed = true;
                clear = inOrder[i] = false;
            }
        files.push_back(std::move(made));
        sources.push_back(file);
        inOrder.push_back(clear);
    }
    if (failed) {
        // A put is all or nothing: the files that were in order are not
        // written either, and that is said.
        std::vector<std::string> others;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (inOrder[i]) others.push_back(files[i].name.text());
        std::string named;
        for (std::size_t i = 0; i < others.size(); ++i)
            named += (i == 0 ? "" : i + 1 == others.size() ? " and " : ", ") + others[i];
        if (!others.empty())
            report(path + ": nothing was written (" + named + (others.size() == 1 ? " was" : " were") +
                   " not put either)");
        return Failure;
    }
    return changeImage(path, verbose, [&](const disk::Bytes& image) {
        disk::DiskChange change = disk::putFiles(image, files, force);
        if (boot) bootInto(change, files.front().name);
        return change;
    });
}

int runRm(int argc, char** argv) {
    enum { Force = 256 };
    static const option options[] = {{"force", no_argument, nullptr, Force},
                                     {"verbose", no_argument, nullptr, 'v'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool force = false, verbose = false;
    OptionParser parser(argc, argv, "vh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Force: force = true; break;
        case 'v': verbose = true; break;
        case 'h': print(RmHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 2) return usageError("rm", "expects an IMAGE and a PATH");
    const std::string path = parser.operand(0);
    std::vector<std::string> names;
    for (int n = 1; n < parser.operandCount(); ++n)
        names.push_back(parser.operand(n));
    return changeImage(path, verbose,
                       [&](const disk::Bytes& image) { return disk::removeFiles(image, names, force); });
}

namespace {

// mkdir and rmdir: an IMAGE and one PATH.
int folderCommand(int argc, char** argv, const char* name, const char* help,
                  disk::DiskChange (*change)(const disk::Bytes&, const std::string&)) {
    static const option options[] = {{"verbose", no_argument, nullptr, 'v'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool verbose = false;
    OptionParser parser(argc, argv, "vh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'v': verbose = true; break;
        case 'h': print(help); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() != 2) return usageError(name, "expects an IMAGE and a PATH");
    std::string folder = parser.operand(1);
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    if (folder.empty()) return usageError(name, "the PATH is empty");
    return changeImage(parser.operand(0), verbose, [&](const disk::Bytes& image) { return change(image, folder); });
}

} // namespace

int runMkdir(int argc, char** argv) { return folderCommand(argc, argv, "mkdir", MkdirHelp, disk::makeFolder); }
int runRmdir(int argc, char** argv) { return folderCommand(argc, argv, "rmdir", RmdirHelp, disk::removeFolder); }

} // namespace m65
