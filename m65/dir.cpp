// m65 dir: the directory of a disk image, as a table or as JSON.

#include "containers.hpp"
#include "host.hpp"
#include "host_names.hpp"
#include "json.hpp"
#include "m65.hpp"
#include "basic_program.hpp"
#include "command_line.hpp"
#include "describe.hpp"
#include "loading.hpp"
#include "output_files.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* DirHelp = R"(Usage: m65 dir IMAGE[/FOLDER] [NAME]... [IMAGE]... [--deleted] [--json] [-r]
List the files of Atari disk images (ATR, XFD, DCM or ATX; in a gzip file,
or in a zip archive as ARCHIVE/MEMBER) with Atari DOS 1, 2, 2.5, 3, 4 or XE,
MyDOS, LiteDOS or SpartaDOS on them: each file's directory slot, flags, name
(with its folders), sectors, size in bytes, date (SpartaDOS), and what it is
(a MAC/65 source, an Atari executable, data, a folder or a title line); then
the image's geometry, the file system, its free sectors and notes on a VTOC
that the image does not bear out and on an ATX image's copy protection. A
K-file boot disk shows its one executable as KBOOT.XEX.

      --deleted  also list deleted files: recoverable when their data is
                 still whole, otherwise overwritten, and why (SpartaDOS
                 keeps no file numbers, so its deleted files are listed but
                 never recovered)
      --json     print one JSON object instead of the table (for several
                 IMAGEs, an array of them; an image that cannot be read
                 as {"image": PATH, "error": WHY})
  -r, --recursive  an IMAGE that is a folder stands for every image and
                 archive below it, links not followed
  -q, --quiet    say only errors on standard error
  -h, --help     display this help and exit

Several IMAGEs are listed one after the other, each under a line with its
name, and so are the images of a zip archive of several, as ARCHIVE/MEMBER.
After an IMAGE, a NAME that is no file of this system names files of that
image to list alone (a name or path as dir shows it, or a pattern of DOS's:
*.COM, SUB/*); IMAGE/FOLDER lists what a folder of the image holds.
Rows fit 80 columns: an error or a note is said once under the table, with
the slots it applies to, and marked *N in the rows; a date (SpartaDOS's) is
said to the minute, to the day where a row has no room for that, and in
--json alone where it has none.

Exit status: 0 when every directory was read and every file in use reads
whole, 1 when an image or a file in use cannot be read, 2 for a usage error.
)";

// What dir shows of one entry.
struct Row {
    // Points into the entries of the loaded disk, so a Row must not outlive the LoadedDisk.
    // listImage fills this struct by position, so the order of the fields matters there.
    const disk::FileEntry* entry;
    std::string name;
    // Set together with `kind` and `kindLabels`, once the file has been read whole; otherwise all
    // three stay empty.
    std::optional<std::uint64_t> bytes;
    std::optional<FileKind> kind;
    std::vector<std::string> kindLabels; // what the kind column says of it, from the fullest to the shortest
    // Starts as the entry's own problem and is replaced by the read error when reading is tried
    // and fails.
    std::string error;
    std::string note;
    std::optional<std::size_t> lines; // of a BASIC program
    std::optional<std::size_t> readable; // of a file whose chain breaks: the bytes before the break
};

// A title line is told from its own flag first, whatever state its entry has.
std::string stateId(const disk::FileEntry& entry) {
    if (entry.title) return "title";
    switch (entry.state) {
    case disk::EntryState::InUse: return "in use";
    case disk::EntryState::Deleted: return "deleted";
    case disk::EntryState::Overwritten: break;
    }
    return "overwritten";
}

// Characters, not bytes, make a name's width.
std::size_t width(std::string_view text) {
    std::size_t count = 0;
    // In UTF-8 the bytes after the first of a character have 10 as their top bits; leaving them
    // out counts characters, so a two-byte letter adds 1.
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Pads but does not cut: a text that is too long comes back whole and pushes the columns after it
// to the right. `right` puts the text at the right edge, as for numbers.
std::string padded(std::string text, std::size_t to, bool right) {
    const std::size_t has = width(text);
    if (has >= to) return text;
    const std::string fill(to - has, ' ');
    return right ? fill + text : text + fill;
}

// The kind column of a row: what the entry is, in forms from the fullest to
// the shortest, and the reason (an error or a note) that the footer says.
struct Cell {
    std::vector<std::string> forms; // or, where they are the kind's own, none and these
    // Borrowed from the Row to spare a copy of its labels, so the Cell must not outlive that Row.
    const std::vector<std::string>* kindForms = nullptr;
    std::string reason;
    const std::vector<std::string>& all() const { return kindForms ? *kindForms : forms; }
};

// Chooses the wording by what listImage found out: a kind means that the file was read whole,
// `readable` that its chain broke on the way. Every branch gives at least one form, because table
// falls back on the last one.
Cell cellOf(const Row& row) {
    const disk::FileEntry& entry = *row.entry;
    if (entry.folder) return {{"folder"}, nullptr, entry.problem};
    if (entry.title) return {{"title"}, nullptr, {}};
    if (entry.state == disk::EntryState::InUse) {
        if (row.kind) return {{}, &row.kindLabels, row.note};
        if (row.readable)
            return {{"broken: " + disk::counted(*row.readable, "byte", "bytes") + " readable", "broken"}, nullptr, row.error};
        // "not read" is for an entry whose own problem kept listImage from trying; "unreadable" is
        // for one where the reading itself failed.
        return {{entry.problem.empty() ? "unreadable" : "not read"}, nullptr, row.error};
    }
    if (entry.state == disk::EntryState::Deleted && row.kind) {
        Cell cell;
        // All forms with "recoverable" come before those without. For the labels "Atari text, 5
        // lines" and "Atari text", the detail goes first ("deleted, recoverable: Atari text"),
        // then the word "recoverable" ("deleted: Atari text, 5 lines").
        for (const std::string& form : row.kindLabels)
            cell.forms.push_back("deleted, recoverable: " + form);
        for (const std::string& form : row.kindLabels)
            cell.forms.push_back("deleted: " + form);
        return cell;
    }
    if (entry.state == disk::EntryState::Deleted) return {{"deleted, not recoverable", "deleted"}, nullptr, row.error};
    return {{"deleted, overwritten", "deleted"}, nullptr, row.error};
}

// "1-14, 20": slots, runs of them joined.
std::string slotRuns(const std::vector<unsigned>& slots) {
    std::string text;
    // Each pass takes one whole run, from i to j, and goes on after it: 1, 2, 3, 7 gives "1-3, 7".
    // The slots are taken in the order given and not sorted, so only neighbours in the list that
    // rise by one are joined.
    for (std::size_t i = 0; i < slots.size();) {
        std::size_t j = i;
        while (j + 1 < slots.size() && slots[j + 1] == slots[j] + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(slots[i]) +
                (j > i ? "-" + std::to_string(slots[j]) : std::string());
        i = j + 1;
    }
    return text;
}

// Rows fit 80 columns for names of 8.3: each reason is said once in the
// footer, with the slots it applies to, and the row keeps its mark; the
// kind is said as fully as the row has room for.
constexpr std::size_t RowWidth = 80;

std::string table(const std::string& path, const LoadedDisk& disk, const std::vector<Row>& rows) {
    // Names with their folders may be longer than 8.3; dates where the file
    // system keeps them.
    std::size_t nameWidth = 12;
    bool dates = false;
    for (const Row& row : rows) {
        nameWidth = std::max(nameWidth, width(row.name));
        dates = dates || row.entry->date.has_value();
    }
    // The date to the minute where every row has room for it and for its
    // shortest kind; else to the day; else left to --json.
    std::size_t dateWidth = dates ? 16 : 0;
    for (const std::size_t tried : {std::size_t{16}, std::size_t{10}, std::size_t{0}}) {
        if (!dates) break;
        dateWidth = tried;
        const bool fits = std::all_of(rows.begin(), rows.end(), [&](const Row& row) {
            const Cell cell = cellOf(row);
            const std::size_t mark = cell.reason.empty() ? 0 : 4;
            return 4 + 1 + 4 + 1 + nameWidth + 7 + 9 + 2 + (tried ? tried + 2 : 0) + width(cell.all().back()) + mark <=
                   RowWidth;
        });
        if (fits) break;
    }
    std::string out = padded("slot flags name", nameWidth + 10, false) + "sectors    bytes  " +
                      (dateWidth ? padded("date", dateWidth + 2, false) : "") + "kind\n";
    std::vector<std::string> reasons;
    std::vector<std::vector<unsigned>> slotsOf;
    for (const Row& row : rows) {
        std::string line = padded(std::to_string(row.entry->slot), 4, true) + " " + hexByte(row.entry->flags) + " " +
                           padded(row.name, nameWidth, false) +
                           padded(std::to_string(row.entry->sectors), 7, true) +
                           padded(row.bytes ? std::to_string(*row.bytes) : "-", 9, true) + "  " +
                           (dateWidth ? padded(row.entry->date.value_or("").substr(0, dateWidth), dateWidth, false) + "  " : "");
        const Cell cell = cellOf(row);
        std::string mark;
        if (!cell.reason.empty()) {
            const auto at = std::find(reasons.begin(), reasons.end(), cell.reason);
            const std::size_t n = static_cast<std::size_t>(at - reasons.begin());
            if (at == reasons.end()) {
                reasons.push_back(cell.reason);
                slotsOf.emplace_back();
            }
            slotsOf[n].push_back(row.entry->slot);
            mark = " *" + std::to_string(n + 1);
        }
        const std::vector<std::string>& forms = cell.all();
        std::string kind = forms.back();
        for (const std::string& form : forms)
            if (width(line) + width(form) + mark.size() <= RowWidth) {
                kind = form;
                break;
            }
        out += line + kind + mark + "\n";
    }
    out += "\n" + diskLine(path, disk.image, disk.fileSystem.get()) + "\n";
    // What the disk boots, where it boots a program or a DOS (m65 info
    // IMAGE says it of every disk).
    const Boots boots = bootsOf(disk.image, disk.fileSystem.get());
    if (boots.kind == Boots::Loader || boots.kind == Boots::Dos) out += "boots: " + boots.text + "\n";
    for (std::size_t n = 0; n < reasons.size(); ++n)
        out += "*" + std::to_string(n + 1) + (slotsOf[n].size() == 1 ? " slot " : " slots ") + slotRuns(slotsOf[n]) +
               ": " + reasons[n] + "\n";
    for (const std::string& note : disk.image.notes())
        out += "note: " + note + "\n";
    for (const std::string& note : disk.fileSystem->notes())
        out += "note: " + note + "\n";
    return out;
}

// Puts the object together by hand, with text values passed through jsonString. The result ends in
// one newline, which runDir takes off again when it builds an array.
std::string json(const std::string& path, const LoadedDisk& disk, const std::vector<Row>& rows) {
    const auto free = disk.fileSystem->freeSectors();
    std::string out = "{\"image\": " + jsonString(path) + ", \"file_system\": " +
                      jsonString(disk.fileSystem->id()) +
                      ", \"sector_size\": " + std::to_string(disk.image.geometry().sectorSize) +
                      ", \"sectors\": " + std::to_string(disk.image.sectorCount()) +
                      ", \"free_sectors\": " + (free ? std::to_string(*free) : "null") + ", \"notes\": [";
    // Empty before the first element and ", " from then on, so no comma is left over; `separator`
    // does the same for the files.
    const char* comma = "";
    // A copy, since the file system's notes are added to the image's to make one array.
    std::vector<std::string> notes = disk.image.notes();
    for (const std::string& note : disk.fileSystem->notes())
        notes.push_back(note);
    for (const std::string& note : notes) {
        out += comma + jsonString(note);
        comma = ", ";
    }
    out += "], \"files\": [";
    const char* separator = "\n";
    for (const Row& row : rows) {
        out += separator;
        separator = ",\n";
        // Keys that apply to few files (lines, readable_bytes, date) are left out when there is no
        // value, while bytes, kind, error and note are then null. A folder or title is named as
        // such before any kind is looked at.
        out += "  {\"slot\": " + std::to_string(row.entry->slot) + ", \"name\": " + jsonString(row.name) +
               ", \"flags\": " + std::to_string(row.entry->flags) + ", \"state\": " +
               jsonString(stateId(*row.entry)) + ", \"sectors\": " + std::to_string(row.entry->sectors) +
               ", \"bytes\": " + (row.bytes ? std::to_string(*row.bytes) : "null") +
               ", \"kind\": " + (row.entry->folder ? "\"folder\"" : row.entry->title ? "\"title\"" : row.kind ? jsonString(kindId(*row.kind)) : "null") +
               (row.lines ? ", \"lines\": " + std::to_string(*row.lines) : "") +
               (row.readable ? ", \"readable_bytes\": " + std::to_string(*row.readable) : "") +
               (row.entry->date ? ", \"date\": " + jsonString(*row.entry->date) : "") +
               ", \"error\": " + (row.error.empty() ? "null" : jsonString(row.error)) +
               ", \"note\": " + (row.note.empty() ? "null" : jsonString(row.note)) + "}";
    }
    return out + (rows.empty() ? "]}\n" : "\n]}\n");
}

// Reads one image and makes its listing (empty when the image cannot be
// read, but for an element of a JSON array, which then holds the error);
// says what fails on the way.
// What dir lists of an image: all of it, or the files that NAMEs give, or
// those of a folder on it.
struct Wanted {
    std::vector<std::string> names;
    std::string folder;
    bool all() const { return names.empty() && folder.empty(); }
};

// The entries of the image that `wanted` gives; what is not there is said.
std::vector<bool> wantedEntries(const std::string& path, const std::vector<disk::FileEntry>& entries,
                                const Wanted& wanted, bool deleted, int& status) {
    std::vector<bool> chosen(entries.size(), wanted.all());
    if (!wanted.folder.empty()) {
        bool found = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string shown = disk::displayPath(entries, i);
            found = found || (entries[i].folder && disk::sameNameIgnoringCase(shown, wanted.folder));
            if (shown.size() > wanted.folder.size() + 1 && shown[wanted.folder.size()] == '/' &&
                disk::sameNameIgnoringCase(shown.substr(0, wanted.folder.size()), wanted.folder))
                chosen[i] = true;
        }
        if (!found) {
            report(path + ": " + wanted.folder + ": no such folder on the disk");
            status = Failure;
        }
    }
    const std::vector<std::string> hostPaths = disk::hostPaths(entries);
    for (const std::string& name : wanted.names) {
        const FoundEntries found = findEntries(entries, hostPaths, name, deleted);
        if (found.indexes.empty()) {
            report(path + ": " + found.problem);
            status = Failure;
        }
        for (const std::size_t i : found.indexes)
            chosen[i] = true;
    }
    return chosen;
}

int listImage(const std::string& path, bool deleted, bool asJson, bool inArray, std::string& listing,
              const Wanted& wanted = {}) {
    std::string why;
    bool readFailed;
    const auto disk = openDisk(path, why, readFailed);
    if (!disk) {
        if (host::kindOf(path, true) == host::PathKind::Folder)
            report(path + " is a folder (m65 dir -r " + path + " lists the images in it)");
        else
            report(path + ": " + why);
        // In JSON the image is still an element, with its error.
        if (inArray) listing = "{\"image\": " + jsonString(path) + ", \"error\": " + jsonString(why) + "}\n";
        return Failure;
    }
    const auto& entries = disk->fileSystem->entries();
    int status = Success;
    const std::vector<bool> chosen = wantedEntries(path, entries, wanted, deleted, status);
    std::vector<Row> rows;
    // What is wrong with a file is said once, in its row (a footnote of
    // the table, the "error" of JSON); the status says that something is.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const disk::FileEntry& entry = entries[i];
        if ((entry.state != disk::EntryState::InUse && !deleted) || !chosen[i]) continue;
        Row row{&entry, disk::displayPath(entries, i), std::nullopt, std::nullopt, {}, entry.problem, {}, std::nullopt, std::nullopt};
        if (entry.folder && !entry.problem.empty()) status = Failure;
        if (entry.state != disk::EntryState::Overwritten && entry.problem.empty() && !entry.folder && !entry.title) {
            const disk::FileContent content = disk->fileSystem->read(entry);
            if (content.ok()) {
                row.bytes = content.bytes.size();
                std::optional<basic::SavedProgram> program;
                row.kind = kindOf(content.bytes, program);
                row.kindLabels = describeKindShorter(content.bytes, *row.kind);
                if (program) row.lines = basic::lineSpan(*program).lines;
                row.note = content.note;
            } else {
                row.error = content.error;
                if (content.broken) row.readable = content.partial.size();
                status = Failure;
            }
        }
        rows.push_back(std::move(row));
    }
    listing = asJson ? json(path, *disk, rows) : table(path, *disk, rows);
    return status;
}

// The images and archives below `folder`, in the order of their names,
// links not followed.
void imagesBelow(const std::string& folder, std::vector<std::string>& found, unsigned depth) {
    std::vector<host::FolderEntry> entries;
    // Folders more than 64 levels down, and those that cannot be listed, add nothing to `found`.
    // The folder given by the user is level 0.
    if (depth > 64 || host::listFolder(folder, entries) != 0) return;
    for (const host::FolderEntry& entry : entries) {
        // A folder that already ends in a slash, such as "/", does not get a second one.
        const std::string path = (folder.ends_with("/") ? folder : folder + "/") + entry.name;
        if (entry.kind == host::PathKind::Folder) {
            imagesBelow(path, found, depth + 1);
            continue;
        }
        // Passes over links as well as devices, so a link cannot lead the walk round in a circle.
        if (entry.kind != host::PathKind::File) continue;
        disk::ImageBuffer head;
        std::uint64_t size = 0;
        // The start of the file and its full size are enough for the tests below. A file that
        // cannot be read is passed over.
        if (host::readImage(path, 16, head, size) != 0) continue;
        if (disk::looksLikeImage(head.bytes, size) || disk::looksLikeGzip(head.bytes) || disk::looksLikeZip(head.bytes))
            found.push_back(path);
    }
}

} // namespace

// Whether a name ends as the files of images do (.atr, .xfd, .dcm, .atx,
// .gz, .zip).
bool imageFileName(const std::string& path) {
    for (const char* ending : {".atr", ".xfd", ".dcm", ".atx", ".gz", ".zip"})
        if (endsWithIgnoringCase(path, ending)) return true;
    return false;
}

// Whether `path` names a disk that m65 reads (an archive's member too).
bool opensAsDisk(const std::string& path) {
    std::string why;
    bool readFailed = false;
    return openDisk(path, why, readFailed) != nullptr;
}

// Where IMAGE ends in IMAGE/FOLDER: at the last '/' before which stands an
// image file; npos where there is none.
std::size_t imageFolderSplit(const std::string& path) {
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        const std::string image = path.substr(0, slash);
        if (host::kindOf(image, true) == host::PathKind::File) return opensAsDisk(image) ? slash : std::string::npos;
    }
    return std::string::npos;
}

int runDir(int argc, char** argv) {
    enum { Deleted = 256, Json };
    static const option options[] = {{"deleted", no_argument, nullptr, Deleted},
                                     {"json", no_argument, nullptr, Json},
                                     {"recursive", no_argument, nullptr, 'r'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool deleted = false, asJson = false, recursive = false;
    OptionParser parser(argc, argv, "rh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Deleted: deleted = true; break;
        case Json: asJson = true; break;
        case 'r': recursive = true; break;
        case 'h': print(DirHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("dir", "expects an IMAGE");
    // A zip archive of several images stands for each of them.
    std::vector<std::string> named;
    for (int n = 0; n < parser.operandCount(); ++n) {
        if (recursive && host::kindOf(parser.operand(n)) == host::PathKind::Folder) imagesBelow(parser.operand(n), named, 0);
        else named.push_back(parser.operand(n));
    }
    // An operand is an image (ARCHIVE.zip/MEMBER too), a folder on an image
    // (IMAGE/SRC), or, after an image, a NAME of a file on it.
    std::vector<std::string> paths;
    std::vector<Wanted> wanted;
    for (const std::string& path : named) {
        if (host::kindOf(path) == host::PathKind::Missing && !opensAsDisk(path)) {
            if (const std::size_t slash = imageFolderSplit(path); slash != std::string::npos) {
                paths.push_back(path.substr(0, slash));
                wanted.push_back({{}, path.substr(slash + 1)});
                continue;
            }
            // (A name that ends as image files do is an image that is missing.)
            if (!paths.empty() && !imageFileName(path)) {
                wanted.back().names.push_back(path);
                continue;
            }
        }
        const std::vector<std::string> inside = imagesOfArchive(path);
        if (inside.empty()) paths.push_back(path), wanted.emplace_back();
        for (const std::string& member : inside)
            paths.push_back(member), wanted.emplace_back();
    }
    const int count = static_cast<int>(paths.size());
    int status = Success;
    std::string out;
    const char* separator = "";
    for (int n = 0; n < count; ++n) {
        const std::string& path = paths[static_cast<std::size_t>(n)];
        std::string listing;
        if (listImage(path, deleted, asJson, asJson && count > 1, listing, wanted[static_cast<std::size_t>(n)]) !=
            Success)
            status = Failure;
        if (listing.empty()) continue;
        if (asJson && count > 1) {
            listing.pop_back(); // its newline: the array's commas end the lines
            out += separator + listing;
            separator = ",\n";
        } else {
            out += separator + (count > 1 ? path + ":\n" : "") + listing;
            separator = "\n";
        }
        // Each image's listing goes out before the next image is read.
        if (!(asJson && count > 1)) {
            print(out);
            out.clear();
        }
    }
    if (asJson && count > 1) print("[" + out + "]\n");
    else print(out);
    return status;
}

} // namespace m65
