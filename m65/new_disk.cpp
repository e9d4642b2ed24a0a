// m65 new: a formatted disk of DOS 2, DOS 2.5, MyDOS or SpartaDOS (as
// BW-DOS formats it), empty or holding
// the files of a folder, booting straight into a program, into a DOS the
// user has, or by boot sectors of the user's own.

#include "boot_disks.hpp"
#include "command_line.hpp"
#include "dates.hpp"
#include "disk_changes.hpp"
#include "host.hpp"
#include "m65.hpp"
#include "output_files.hpp"

#include <array>
#include <cerrno>
#include <map>
#include <random>
#include <optional>
#include <string>
#include <vector>

namespace m65 {

namespace {

// Printed by runNew as soon as the option loop meets --help, so it needs no IMAGE and nothing
// after it is checked.
constexpr const char* NewHelp = R"(Usage: m65 new IMAGE [--from FOLDER]
                     [--boot FILE | --boot-sectors FILE | --dos-from IMAGE]
                     [--dos dos2|dos25|mydos|sparta]
                     [--density single|enhanced|double] [--sectors N|auto]
                     [--name VOLUME] [--date DATE] [--force]
Make a formatted disk, empty or holding the files of FOLDER: an ATR image
(XFD when IMAGE ends in .xfd).
Atari DOS 2 (the default) has 720 sectors of 128 bytes (single density) or
256 (double, the first three sectors 128 bytes), or with enhanced density
DOS 2.5's 1040 sectors of 128 bytes. MyDOS has 720 to 65535 sectors of 128
bytes (single and enhanced) or 256 (double), 720 or with enhanced density
1040 unless --sectors says otherwise. Its boot sectors hold DOS 2's boot
record and no DOS: booted, it ends in the machine's boot error.
SpartaDOS (--dos sparta: the file system of SpartaDOS 2 and 3, BW-DOS and
SpartaDOS X) is made as BW-DOS's FORMAT makes it: 16 to 65535 sectors of
128 or 256 bytes (720 of them, 1040 with enhanced density, unless --sectors
says otherwise), the bitmap from sector 4, the main directory after it, a
volume name and a random number that tell the disk from others; its boot
sectors load no DOS unless --dos-from or --boot gives one.

With --from, the disk holds every file of FOLDER (those whose names begin
with a dot left out), and on MyDOS and SpartaDOS its folders as folders (DOS
2 and DOS 2.5 have none: a folder in FOLDER is refused). Each name becomes a
DOS name by one rule: letters in capitals; the name what stands before the
last dot, the extension what follows it; every character but A-Z and 0-9
(and on SpartaDOS _) left out, and but on SpartaDOS the digits before the
name's first letter; the name cut to 8, the extension to 3 (a folder's name
is all name). On SpartaDOS each file and folder keeps the time it was last
written. Names that would be the same
on the disk, and names of which nothing is left, are refused by name
before anything is written; the files are written in the order of their
names, all of them or none.

      --from=FOLDER    the files to put onto the new disk
      --boot-sectors=FILE  boot sectors of your own: 1 to 3 sectors of 128
                       bytes, as many as the boot record's byte 1 says (on
                       SpartaDOS but bytes 9 to 47, the volume table)
      --dos-from=IMAGE the DOS of a disk you have (DOS 2, DOS 2.5, MyDOS):
                       its boot sectors, DOS.SYS and DUP.SYS onto the new
                       disk, of IMAGE's layout, the boot record pointing to
                       where DOS.SYS lies now; of a SpartaDOS or BW-DOS
                       disk: its boot sectors and the DOS file they boot,
                       onto a SpartaDOS disk of any layout; m65 itself has
                       no DOS
      --boot=FILE      put FILE, an Atari executable, onto the disk (unless
                       FOLDER holds it) and make the disk boot straight into
                       it: m65's loader in the boot sectors loads every
                       segment, runs each INIT after the segment that sets
                       it, and then RUN (or the first segment's address).
                       The loader and its buffer take $0700-$097F while it
                       loads (on SpartaDOS $0700-$0AFF): an executable with a
                       segment there is refused.
                       FILE stays an ordinary file, the disk a DOS disk
      --dos=DOS        dos2 (the default), dos25 (DOS 2 with enhanced
                       density), mydos or sparta
      --density=D      single (the default), enhanced or double
      --sectors=N      the number of sectors of a MyDOS disk (720 to 65535)
                       or a SpartaDOS one (16 to 65535); auto: the smallest
                       standard size that holds FOLDER (720, 1040 but for
                       double density, 1440, 2880, 5760, 11520, 16384 and
                       65535; DOS 2 and DOS 2.5 have one)
      --name=VOLUME    a SpartaDOS disk's volume name, up to 8 characters
                       (the default: IMAGE's name, as a DOS name)
      --date=DATE      when a SpartaDOS disk was made, YYYY-MM-DD
                       [HH:MM[:SS]] from 1980 to 2079 (the default: now);
                       with --from, the date of every file too
      --force          replace an IMAGE that exists already
  -q, --quiet          say only errors on standard error
  -h, --help           display this help and exit

Exit status: 0 when the image was made, 1 when it was not, 2 for a usage
error.
)";

// The files and folders of `folder` as they go onto a new disk, by the name
// rule; a problem for each that cannot.
struct FolderFiles {
    // One flat list for the whole tree, each file carrying the DOS path of its folder (empty for
    // the main directory). Its order is the order of writing, which is why addDosFiles and
    // addBootFile insert at the front.
    std::vector<disk::NewFile> files;
    struct Folder {
        std::string path; // its DOS path, after the one holding it
        disk::Stamp stamp;
    };
    // A folder stands before the folders inside it, because collectFolder adds it before going
    // into it. filledDisk relies on this order to make parents first.
    std::vector<Folder> folders;
    // Gathered instead of stopping at the first, so that one run names them all. A single entry is
    // enough for filledImage to refuse the disk.
    std::vector<std::string> problems;
};

// How the files of a folder go onto the disk: its names, folders, dates.
struct FolderRule {
    // The first says whether the disk can have folders at all, the second which of the two name
    // rules applies.
    bool folders = false, sparta = false;
    std::optional<disk::Stamp> date; // the same for every file, else each its own
};

// Walks one folder and calls itself for each folder in it, adding everything to `out`. An entry
// that cannot go onto the disk adds a problem and is passed over while the walk goes on, so
// `files` is complete only if `problems` is still empty at the end. `dosPath` is empty for the top
// folder, where `depth` is 0.
void collectFolder(const std::string& folder, const std::string& dosPath, const FolderRule& rule, int depth,
                   FolderFiles& out) {
    std::vector<host::FolderEntry> entries;
    if (int error = host::listFolder(folder, entries)) {
        out.problems.push_back(folder + ": " + host::errorText(error));
        return;
    }
    std::map<std::string, std::string> taken; // DOS name to host path, in this folder
    for (const host::FolderEntry& entry : entries) {
        // Names with a leading dot are left out without a problem, as the help says; this also
        // keeps "." and ".." from ever being walked into.
        if (entry.name.starts_with(".")) continue;
        const std::string path = folder + "/" + entry.name;
        const host::PathKind kind = host::kindOf(path, true);
        if (kind != host::PathKind::File && kind != host::PathKind::Folder) {
            out.problems.push_back(path + ": not a regular file or folder");
            continue;
        }
        std::string hostName = entry.name;
        // A folder's name has no extension, so its dots go before the name rule sees them:
        // "src.old" is handed on as "srcold", while a file keeps its dot to mark the extension.
        if (kind == host::PathKind::Folder) std::erase(hostName, '.');
        const std::optional<disk::DosName> name =
            rule.sparta ? disk::spartaNameMadeOf(hostName) : disk::dosNameMadeOf(hostName);
        if (!name) {
            out.problems.push_back(path + ": no DOS name can be made of '" + entry.name + "' (no letter is left of it)");
            continue;
        }
        // On a clash emplace leaves the earlier entry in place, so `there` still gives the first
        // host path for the message. "a-b.txt" and "ab.txt" clash, both being AB.TXT. The map is
        // new for each call, so equal names in different folders do not.
        const auto [there, fresh] = taken.emplace(name->text(), path);
        if (!fresh) {
            out.problems.push_back(there->second + " and " + path + " would both be " + name->text() + " on the disk");
            continue;
        }
        const std::string inside = dosPath.empty() ? name->text() : dosPath + "/" + name->text();
        if (kind == host::PathKind::Folder) {
            if (!rule.folders) {
                out.problems.push_back(path + ": a folder, and DOS 2 and DOS 2.5 disks have none (--dos mydos or "
                                              "--dos sparta keeps folders)");
                continue;
            }
            // The top folder has depth 0, so a folder found at depth 15 is the 16th level and
            // still goes in, while one found inside it is refused. This also puts a bound on the
            // recursion.
            if (depth == 16) {
                out.problems.push_back(path + ": folders more than 16 deep");
                continue;
            }
            // Has to be added before the call that follows, or the folders inside would stand
            // ahead of the one that holds them.
            out.folders.push_back({inside, rule.date ? *rule.date : modifiedStamp(path)});
            collectFolder(path, inside, rule, depth + 1, out);
            continue;
        }
        disk::NewFile file;
        file.name = *name;
        file.folder = dosPath;
        file.stamp = rule.date ? *rule.date : modifiedStamp(path);
        std::uint64_t size = 0;
        // The limit is one byte more than the largest file allowed, so that a file that is too
        // large shows as such in the check of `size` and does not pass for one that just fits.
        if (int error = host::readFile(path, disk::LargestFile + 1, file.data, size)) {
            out.problems.push_back(path + ": " + host::errorText(error));
            continue;
        }
        if (size > disk::LargestFile) {
            out.problems.push_back(path + ": larger than any disk m65 writes holds");
            continue;
        }
        out.files.push_back(std::move(file));
    }
}

// The disk `made` holding `from`'s files and folders: its image, or why not.
disk::DiskChange filledDisk(const disk::NewDisk& made, const FolderFiles& from) {
    disk::DiskChange change;
    // newImage gives one of two things: the bytes of the formatted image, or a text saying why
    // there can be none.
    auto planned = disk::newImage(made);
    if (auto* why = std::get_if<std::string>(&planned)) {
        change.error = *why;
        return change;
    }
    change.image = std::get<disk::Bytes>(std::move(planned));
    // Folders come before files, since each file names the folder it goes into. Each step works on
    // the image that the step before it gave.
    for (const FolderFiles::Folder& folder : from.folders) {
        disk::DiskChange folderMade = disk::makeFolder(change.image, folder.path, folder.stamp);
        // The whole result is handed back, not just its text, so that filledImage can see noRoom
        // and go on to a larger size.
        if (!folderMade.ok()) return folderMade;
        change.image = std::move(folderMade.image);
    }
    // Without files the image with its folders is already the result.
    if (from.files.empty()) return change;
    return disk::putFiles(change.image, from.files, false);
}


// A SpartaDOS disk's name where --name gives none: the image's, as a DOS
// name's first part; blanks where nothing is left of it.
std::string volumeName(const std::string& path) {
    // Cuts at the first dot, not the last, so "disks/my-game.atr.gz" is reduced to "my-game" and
    // then to MYGAME. A name that begins with a dot leaves nothing, and the result is empty.
    const std::string name = lastPart(path);
    const std::optional<disk::DosName> made = disk::spartaNameMadeOf(name.substr(0, name.find('.')));
    return made ? made->text() : std::string();
}

// What the options ask of the new disk.
struct NewOptions {
    // `density` is one of the three words that the option loop accepts or takeLayoutOf sets. The
    // four paths are empty where their option was not given.
    std::string density = "single", from, bootFile, bootSectors, dosFrom;
    bool layoutGiven = false; // --dos, --density or --sectors
    bool sizeGiven = false;   // --density or --sectors
    // --dos sets the first three and dos2Asked together, so at most one of the four is true.
    // dos2Asked tells a dos2 that was typed from the default, which takeLayoutOf may turn into
    // SpartaDOS.
    bool mydos = false, dos25 = false, sparta = false, dos2Asked = false, autoSize = false, force = false;
    // Unset means the number that goes with the density, which runNew fills in: 1040 for enhanced,
    // otherwise 720.
    std::optional<std::uint32_t> sectors;
    // Unset and empty differ: an empty --name is kept as it is, while without --name the volume is
    // named after the image.
    std::optional<std::string> volume;
    std::optional<disk::Stamp> date;
};

// --dos-from: the layout is that of the disk whose DOS is taken, which the
// layout options may not change.
bool takeLayoutOf(const TakenDos& taken, NewOptions& o) {
    // Writes the layout into `o` as though it had been asked for, so the checks in runNew that
    // follow apply to it too. After false the reason has been reported and `o` is not to be used.
    // A SpartaDOS source is the freer case: only another DOS asked for by name conflicts with it.
    if (taken.sparta) {
        if ((o.mydos || o.dos25 || o.dos2Asked) && !o.sparta) {
            report(o.dosFrom + ": a SpartaDOS disk's DOS goes onto a SpartaDOS disk (--dos sparta)");
            return false;
        }
        o.sparta = true;
        // A density or size that was given stands, since this DOS goes onto any layout; without
        // one the new disk copies that of the source.
        if (!o.sizeGiven) {
            // Sector size decides first, then the count: 128-byte sectors are "enhanced" at 1040
            // and "single" at any other number. A disk of 1440 such sectors becomes "single" with
            // `sectors` at 1440.
            o.density = taken.sectorSize == 256 ? "double" : taken.sectors == 1040 ? "enhanced" : "single";
            o.sectors = taken.sectors;
        }
        return true;
    }
    // Refused even where the options name the very layout of the source: they are not compared,
    // only their presence counts.
    if (o.layoutGiven) {
        report(o.dosFrom + ": its DOS goes onto a disk of its own layout (" + taken.layout +
               "), which --dos, --density and --sectors may not change");
        return false;
    }
    o.mydos = taken.mydos;
    // For MyDOS the count is handed over in `sectors`, so 1040 sectors need no "enhanced". For the
    // others the density alone carries it, and runNew makes 1040 out of "enhanced".
    o.density = taken.sectorSize == 256 ? "double" : taken.sectors == 1040 && !o.mydos ? "enhanced" : "single";
    // Must stay unset for DOS 2 and DOS 2.5, because runNew refuses a sector count on a disk that
    // is neither MyDOS nor SpartaDOS.
    o.sectors = o.mydos ? std::optional<std::uint32_t>(taken.sectors) : std::nullopt;
    return true;
}

// Boot sectors of the user's own: whole sectors of 128 bytes, as many as
// their boot record says, at most the 3 that the disk keeps for them.
bool readOwnBoot(const std::string& file, disk::Bytes& ownBoot) {
    // True means that `ownBoot` holds 128, 256 or 384 bytes and that its byte 1 agrees with the
    // length; otherwise the reason has been reported.
    std::uint64_t size = 0;
    // Reads up to 385 bytes, one more than three sectors, so that a longer file is noticed and not
    // taken for one that fits.
    if (int error = host::readFile(file, 3 * 128 + 1, ownBoot, size)) {
        report(file + ": " + host::errorText(error));
        return false;
    }
    // The length is tested first, so byte 1 is never read from an empty file. A file of 256 bytes
    // passes only if its byte 1 is 2.
    const std::string why = size == 0 || size % 128 != 0 || size > 3 * 128
                                ? "boot sectors are 1 to 3 sectors of 128 bytes, not " + disk::counted(size, "byte", "bytes")
                            : ownBoot[1] != size / 128
                                ? "the boot record counts " + disk::counted(ownBoot[1], "boot sector", "boot sectors") +
                                      " (byte 1), the file holds " + std::to_string(size / 128)
                                : std::string();
    if (!why.empty()) report(file + ": " + why);
    return why.empty();
}

// The sizes to try: the one asked for, or the standard ones of the DOS from
// the smallest; an XFD image is of a standard size.
std::vector<std::uint32_t> sizesToTry(const disk::NewDisk& made, const NewOptions& o) {
    // Without --sectors auto, and for DOS 2 and DOS 2.5, this single size is the whole list, so
    // filledImage makes one attempt. The longer lists rise, which makes the first size that works
    // the smallest.
    std::vector<std::uint32_t> sizes = {made.sectors};
    if (o.autoSize && (o.mydos || o.sparta))
        sizes = made.sectorSize == 256 ? std::vector<std::uint32_t>{720, 1440, 2880, 5760, 11520, 16384, 65535}
                                       : std::vector<std::uint32_t>{720, 1040, 1440, 2880, 5760, 11520, 16384, 65535};
    // Of the automatic sizes an XFD image keeps 720 and 1040 with 128-byte sectors, and 720 alone
    // with 256-byte ones.
    if (made.xfd) std::erase_if(sizes, [](std::uint32_t n) { return n != 720 && n != 1040; });
    return sizes;
}

// The DOS's files go first, where its DOS would put them.
void addDosFiles(const TakenDos& taken, const NewOptions& o, FolderFiles& files) {
    // Only files in the main directory can clash, so a DOS.SYS inside a folder is no problem.
    // Unlike in addBootFile, a file of the same name is refused even if its bytes are equal.
    for (const disk::NewFile& system : taken.files)
        if (std::any_of(files.files.begin(), files.files.end(),
                        [&](const disk::NewFile& f) { return f.folder.empty() && f.name == system.name; }))
            files.problems.push_back(o.from + " holds a " + system.name.text() + " of its own, beside " + o.dosFrom + "'s");
    // Inserted in one piece, which keeps the order in which takeDos listed them and puts them
    // ahead of the user's files.
    files.files.insert(files.files.begin(), taken.files.begin(), taken.files.end());
}

// The file to boot goes onto the disk too, unless FOLDER holds it: its DOS
// name, or nothing where it cannot go.
std::optional<disk::DosName> addBootFile(const NewOptions& o, FolderFiles& files) {
    // Adds the file to the front of the list or a problem to `problems`. The name is returned even
    // where a problem was added, so the caller has to look at the problems before it uses the
    // name.
    disk::NewFile file;
    std::uint64_t size = 0;
    const std::optional<disk::DosName> booted =
        o.sparta ? disk::spartaNameMadeOf(lastPart(o.bootFile)) : disk::dosNameMadeOf(lastPart(o.bootFile));
    // The checks form a chain, so the file brings one problem at most: first whether it can be
    // read, then whether it can be booted on this kind of disk, then whether its name leaves
    // anything.
    if (int error = host::readFile(o.bootFile, disk::LargestFile + 1, file.data, size)) {
        files.problems.push_back(o.bootFile + ": " + host::errorText(error));
    } else if (const std::string why = unbootable(o.bootFile, file.data, o.sparta); !why.empty()) {
        files.problems.push_back(why);
    } else if (!booted) {
        files.problems.push_back(o.bootFile + ": no DOS name can be made of '" + lastPart(o.bootFile) +
                                 "' (no letter is left of it)");
    } else {
        file.name = *booted;
        // Looks at the main directory only: a file of this name inside a folder is another file,
        // and the one to boot is still added.
        const auto same = std::find_if(files.files.begin(), files.files.end(),
                                       [&](const disk::NewFile& f) { return f.folder.empty() && f.name == file.name; });
        // Three outcomes: no such file, and it is added first; the same name with the same bytes,
        // and FOLDER's copy serves; the same name with other bytes, and the two cannot both go on.
        if (same == files.files.end())
            files.files.insert(files.files.begin(), std::move(file));
        else if (same->data != file.data)
            files.problems.push_back(o.bootFile + " and a file of " + o.from + " would both be " + file.name.text() +
                                     " on the disk");
    }
    return booted;
}

// A disk holding files: FOLDER's, the DOS's and the one to boot, of the
// first size that holds them; false, said, where there is none.
bool filledImage(const std::string& path, disk::NewDisk made, const NewOptions& o, const std::optional<TakenDos>& taken,
                 const disk::Bytes& ownBoot, disk::Bytes& image) {
    // Gathers the files first and stops at any problem, then formats and fills a disk of each size
    // in turn, and last puts the boot sectors in place. `made` is a copy because the loop changes
    // its size.
    FolderFiles files;
    if (!o.from.empty()) {
        const host::PathKind kind = host::kindOf(o.from, true);
        if (kind != host::PathKind::Folder) {
            report(o.from + ": " + (kind == host::PathKind::Missing ? host::errorText(ENOENT) : std::string("not a folder")));
            return false;
        }
        // The rule in braces: folders are allowed on MyDOS and SpartaDOS, names follow SpartaDOS's
        // rule only there, and a --date applies to every file.
        collectFolder(o.from, "", {o.mydos || o.sparta, o.sparta, o.date}, 0, files);
    }
    if (taken) addDosFiles(*taken, o, files);
    const std::optional<disk::DosName> booted = o.bootFile.empty() ? std::nullopt : addBootFile(o, files);
    // All problems are said before any disk is planned, so one run shows everything that has to be
    // mended in FOLDER.
    if (!files.problems.empty()) {
        for (const std::string& problem : files.problems)
            report(problem);
        report(path + ": nothing was written");
        return false;
    }
    disk::DiskChange filled;
    // Goes on to the next size only for lack of room; any other error would come back at every
    // size and ends the loop. Files of 100,000 bytes cannot fit 720 sectors of 128 bytes (92,160
    // in all), so with auto 1040 is tried next. After the last size its error stays in `filled`
    // for the message.
    for (const std::uint32_t size : sizesToTry(made, o)) {
        made.sectors = size;
        filled = filledDisk(made, files);
        if (filled.ok() || !filled.noRoom) break;
    }
    if (booted) {
        // Looks the file up again by name because it may be FOLDER's copy and not one that
        // addBootFile put there. The search has the same limits as there: main directory, same
        // name.
        const auto file = std::find_if(files.files.begin(), files.files.end(),
                                       [&](const disk::NewFile& f) { return f.folder.empty() && f.name == *booted; });
        bootInto(filled, *booted, file == files.files.end() ? disk::Bytes{} : file->data);
    }
    // Like bootInto it works on the filled disk, as the place of DOS.SYS is known only once the
    // files are written. ok() is asked after both, so an error left by either stops the run.
    if (taken) dosInto(filled, *taken);
    // Comes last, so that the user's sectors replace those that formatting made. It writes
    // straight into the image and therefore needs one that was filled without error.
    if (!ownBoot.empty() && filled.ok()) writeBootSectors(filled.image, ownBoot, true);
    if (!filled.ok()) {
        report(path + ": " + filled.error +
               (filled.noRoom && !o.autoSize ? " (--sectors auto finds a size that holds them)" : "") +
               "; nothing was written");
        return false;
    }
    // The caller's image is set only here, so after false it is as it was.
    image = std::move(filled.image);
    return true;
}

// IMAGE as what it is: a device or standard output takes the bytes, a file
// (at the end of its links) is replaced under its lock, made new where there
// is none.
int writeNewImage(const std::string& path, const disk::Bytes& image, bool force) {
    // Three ways lead out of here, by what open finds at the path: a stream gets the bytes, a file
    // that exists is held and replaced, and a free name gets a new file.
    NamedOutput target;
    // --force stands for two permissions at once: to replace a file, and to do so under this name
    // alone if the file has other hard links.
    if (std::string problem = target.open(path, force, force, true); !problem.empty()) {
        report(problem);
        return Failure;
    }
    if (target.stream()) {
        NamedOutput* const outputs[] = {&target};
        const std::span<const std::uint8_t> bytes[] = {image};
        std::string problem;
        if (writeAllNamed(outputs, bytes, problem)) return Success;
        // An empty problem after a failure means standard output, whose error is reported once at
        // the end of the run.
        if (!problem.empty()) report(problem);
        return Failure;
    }
    if (target.target().kind == host::OutputTarget::Kind::File) {
        if (!force) {
            report(path + ": exists already (--force replaces it)");
            return Failure;
        }
        host::HeldImage held;
        // The path is that at the end of the links, so a symbolic link stays a link and the file
        // it leads to is replaced. The second call needs what the first one holds, and is made
        // only if holding it worked.
        int error = host::holdImage(target.target().path, disk::LargestImage, held);
        if (error == 0) error = host::replaceHeldImage(target.target().path, held, image);
        if (error != 0) {
            report(path + ": " + host::errorText(error));
            return Failure;
        }
        // The image's other hard links still lead to the old disk, which the user is told though
        // the command succeeded.
        if (target.target().names > 1) note(path + ": " + splitText(target.target().names, "disk"));
        return Success;
    }
    // The name was free when open looked. EEXIST means that something has taken it since, and that
    // is not overwritten even with --force.
    if (int error = host::createWholeFile(path, image)) {
        report(path + ": " + (error == EEXIST ? std::string("exists already (--force replaces it)") : host::errorText(error)));
        return Failure;
    }
    return Success;
}

} // namespace

// Works in a fixed order: read the options, take over the layout of --dos-from, check the options
// against each other, build the image in memory, write it. Checks that depend on more than one
// option wait until the loop is over, since options come in any order.
int runNew(int argc, char** argv) {
    // Numbered from 256 so that no long option has the value of a character such as 'h'.
    enum { Density = 256, Dos, Sectors, Force, From, Boot, BootSectors, DosFrom, Name, Date };
    static const option options[] = {{"density", required_argument, nullptr, Density},
                                     {"name", required_argument, nullptr, Name},
                                     {"date", required_argument, nullptr, Date},
                                     {"dos-from", required_argument, nullptr, DosFrom},
                                     {"boot-sectors", required_argument, nullptr, BootSectors},
                                     {"from", required_argument, nullptr, From},
                                     {"boot", required_argument, nullptr, Boot},
                                     {"dos", required_argument, nullptr, Dos},
                                     {"sectors", required_argument, nullptr, Sectors},
                                     {"force", no_argument, nullptr, Force},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    NewOptions o;
    OptionParser parser(argc, argv, "h", options);
    for (int c; (c = parser.next()) != -1;) {
        // optarg is null for options without an argument, and a string must not be made from a
        // null pointer.
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case Density:
            o.layoutGiven = o.sizeGiven = true;
            o.density = value;
            if (value != "single" && value != "enhanced" && value != "double")
                return usageError("new", "--density takes single, enhanced or double, not '" + value + "'");
            break;
        case Dos:
            o.layoutGiven = true;
            if (value != "dos2" && value != "dos25" && value != "mydos" && value != "sparta")
                return usageError("new", "--dos takes dos2, dos25, mydos or sparta, not '" + value + "'");
            // All four are set each time, so the last --dos given wins.
            o.mydos = value == "mydos";
            o.dos25 = value == "dos25";
            o.sparta = value == "sparta";
            o.dos2Asked = value == "dos2";
            break;
        case Name:
            // Counts bytes, and lets through those from blank to '~'. A byte of 128 or more fails
            // whether char is signed or not: it is then either below the blank or above '~'.
            if (value.size() > 8 || std::any_of(value.begin(), value.end(), [](char k) { return k < ' ' || k > '~'; }))
                return usageError("new", "--name takes up to 8 printable characters, not '" + value + "'");
            o.volume = value;
            break;
        case Date:
            if (disk::Stamp date; readDate(value, date))
                o.date = date;
            else
                return usageError("new", "--date takes YYYY-MM-DD [HH:MM[:SS]] from 1980 to 2079, not '" + value + "'");
            break;
        case From: o.from = value; break;
        case Boot: o.bootFile = value; break;
        case BootSectors: o.bootSectors = value; break;
        case DosFrom: o.dosFrom = value; break;
        case Sectors:
            o.layoutGiven = o.sizeGiven = true;
            if (value == "auto") {
                // Only a flag: the count is left alone, and sizesToTry replaces it by the list of
                // standard sizes.
                o.autoSize = true;
                break;
            }
            // Length and digits are checked before stoul, which could otherwise throw or take a
            // sign. Five digits reach 99999, hence the upper limit. The lower one is SpartaDOS's
            // 16; MyDOS's 720 is checked after the loop, since --dos may come later.
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) < 16 || std::stoul(value) > 65535)
                return usageError("new", "--sectors takes a number from 720 to 65535 (on SpartaDOS from 16), or auto, "
                                         "not '" + value + "'");
            o.sectors = static_cast<std::uint32_t>(std::stoul(value));
            break;
        case Force: o.force = true; break;
        case 'h': print(NewHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() != 1) return usageError("new", "expects one IMAGE");
    // Each comparison counts as 0 or 1, so the sum is the number of these options that were given.
    if ((!o.bootFile.empty()) + (!o.bootSectors.empty()) + (!o.dosFrom.empty()) > 1)
        return usageError("new", "--boot, --boot-sectors and --dos-from each give the boot sectors: one of them");
    const std::string path = parser.operand(0);

    // The DOS of a disk the user has: its boot sectors, DOS.SYS and DUP.SYS,
    // onto a disk of its layout; SpartaDOS's boot code and DOS file onto a
    // SpartaDOS disk.
    std::optional<TakenDos> taken;
    // Has to stand before the checks that follow, because takeLayoutOf may set the DOS, density
    // and size they look at. So --name with a SpartaDOS source is accepted without --dos sparta.
    if (!o.dosFrom.empty()) {
        std::string why;
        taken = takeDos(o.dosFrom, why);
        if (!taken) report(o.dosFrom + ": " + why);
        if (!taken || !takeLayoutOf(*taken, o)) return Failure;
    }
    if (o.sectors && !o.mydos && !o.sparta)
        return usageError("new", "--sectors is for a MyDOS or SpartaDOS disk (--dos mydos, --dos sparta)");
    if (o.sectors && o.mydos && *o.sectors < 720) return usageError("new", "a MyDOS disk has 720 to 65535 sectors");
    if ((o.volume || o.date) && !o.sparta)
        return usageError("new", "--name and --date are for a SpartaDOS disk (--dos sparta)");
    // "single" passes because it is the default; the line after this turns it into "enhanced",
    // which leaves "double" as the one density refused.
    if (o.dos25 && o.density != "single" && o.density != "enhanced")
        return usageError("new", "DOS 2.5 is of enhanced density, not " + o.density);
    if (o.dos25) o.density = "enhanced";
    // The files of --dos-from alone do not count here, as their disk gives the size.
    if (o.autoSize && o.from.empty() && o.bootFile.empty())
        return usageError("new", "--sectors auto sizes the disk for the files of --from and --boot");
    disk::NewDisk made;
    made.mydos = o.mydos;
    made.spartados = o.sparta;
    made.volume = o.volume ? *o.volume : volumeName(path);
    made.made = o.date ? *o.date : stampOf(host::localNow());
    made.random = static_cast<std::uint8_t>(std::random_device{}());
    made.sectorSize = o.density == "double" ? 256 : 128;
    // Enhanced density gives 1040 sectors and both others 720, unless a number was given or taken
    // from the source disk.
    made.sectors = o.sectors.value_or(o.density == "enhanced" ? 1040 : 720);
    made.xfd = endsWithIgnoringCase(path, ".xfd");
    disk::Bytes ownBoot;
    // Success with a file given means at least 128 bytes, so byte 7 can be read below.
    if (!o.bootSectors.empty() && !readOwnBoot(o.bootSectors, ownBoot)) return Failure;
    // Byte 7 of a SpartaDOS disk, the middle of its boot jump, says what the disk is.
    if (!ownBoot.empty() && o.sparta && ownBoot[7] != 0x80) {
        report(o.bootSectors + ": its byte 7 is " + hexByte(ownBoot[7]) +
               ", and on a SpartaDOS disk it is 0x80 (a JMP to $xx80), by which DOS knows the disk");
        return Failure;
    }

    disk::Bytes image;
    // With no files to put on, the formatted image is the result. A refusal by newImage can then
    // only come from what the options ask, and is answered as a usage error.
    if (o.from.empty() && o.bootFile.empty() && !taken) {
        auto planned = disk::newImage(made);
        if (auto* why = std::get_if<std::string>(&planned)) return usageError("new", *why);
        image = std::get<disk::Bytes>(std::move(planned));
        if (!ownBoot.empty()) writeBootSectors(image, ownBoot, true);
    } else if (!filledImage(path, made, o, taken, ownBoot, image)) {
        return Failure;
    }
    // The first step that touches IMAGE: every failure before it leaves a file of that name as it
    // was.
    return writeNewImage(path, image, o.force);
}

} // namespace m65
