#pragma once

// The system layer of the m65 program, one implementation per system: files,
// locks, whole writes and the signals that end a run. Paths are UTF-8 (on
// POSIX, bytes as given); errors are errno values.
//
// Every file m65 creates is written where no one sees it and given its name
// only when it is whole (on Linux an unnamed file, linked into place; else a
// temporary name beside it, then a rename), so that a run stopped at any
// instant leaves each file whole or absent. A signal that ends the run
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE; Ctrl+C and Ctrl+Break on Windows)
// removes the run's temporary names first; SIGXFSZ is ignored, so that a
// write past a file-size limit fails as any other write does.

#include "file_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace m65::host {

// The error of reading what is not a regular file (a FIFO, a device, a
// socket), which is never opened for reading, so that nothing waits on it.
inline constexpr int NotRegularFile = -1;
// The error of changing an image whose file has no write permission (no
// write bit for its owner; on Windows the read-only attribute): a
// write-protected original, which is never changed, not even by root.
inline constexpr int WriteProtected = -2;
// The error of writing through a link (or a chain of links) whose end is
// not there.
inline constexpr int LinkToNothing = -3;

// Reads at most `limit` bytes of a file; `size` is the whole file's size.
int readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::uint64_t& size);

// The same bytes as readFile's, in memory that the system may share with
// its cache of the file (a mapping, where it has them). With `whole`, the
// file's first 16 bytes and its size are shown to it first, and when it
// says no, `image` holds only those bytes: one opening of the file either way.
// With `copy`, a large file is read into memory rather than mapped: for
// threads that read many files at once, whose mappings and unmappings would
// wait for each other.
// With `stamp`, the file's stamp as it was opened (see stampOf).
// With `inParts`, a file that it says yes to (by its first 16 bytes and its
// size) may be read as its parts are asked for (see FileBuffer::parts),
// where the system lets a file stay open: a disk image, of which a reader
// needs the directory and the files it reads.
using WantsWhole = bool (*)(std::span<const std::uint8_t> head, std::uint64_t size);
struct FileStamp;
int readImage(const std::string& path, std::size_t limit, FileBuffer& image, std::uint64_t& size,
              WantsWhole whole = nullptr, bool copy = false, FileStamp* stamp = nullptr,
              WantsWhole inParts = nullptr);

enum class PathKind { Missing, File, Folder, Link, Other }; // Other: a FIFO, a device, a socket
// What is at `path`, without following a link (with `followLink`, what a
// link at `path` leads to).
PathKind kindOf(const std::string& path, bool followLink = false);

struct FolderEntry {
    std::string name;
    PathKind kind;
};
// The entries of a folder but . and .., in byte order of their names, links
// not followed.
int listFolder(const std::string& path, std::vector<FolderEntry>& entries);

// What says that a file has changed: its size and the time it was last
// written, in nanoseconds since 1970.
//
// The stamp of a file just written may instead hold, for its time, the
// negated time read just after the write (a call less than asking for the
// file's own): the file's time lies within WrittenWithin below it.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};
inline constexpr std::int64_t WrittenWithin = 1'000'000'000;
// True when `now`, a file's stamp as stampOf gives it, is the stamp
// `recorded`, or within the bound that `recorded` sets.
inline bool stillAsStamped(const FileStamp& recorded, const FileStamp& now) {
    if (recorded.modified >= 0) return now == recorded;
    const std::int64_t bound = -recorded.modified;
    return now.size == recorded.size && now.modified <= bound && now.modified > bound - WrittenWithin;
}
// The stamp of the regular file at `path` (a link followed); EISDIR or
// NotRegularFile for what is no such file.
int stampOf(const std::string& path, FileStamp& stamp);
// The stamps of the files `names` of the folder at `folder`, each as
// stampOf gives it (with its error where it has none), the folder's path
// looked up once for all of them.
struct NamedStamp {
    int error = 0;
    FileStamp stamp;
};
std::vector<NamedStamp> stampsIn(const std::string& folder, const std::vector<std::string>& names);

// The time now, as a FileStamp's.
std::int64_t timeNow();

// A moment as the machine's clock shows it, in its own time zone.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// When the file or folder at `path` (a link followed) was last written.
int modifiedLocal(const std::string& path, LocalTime& time);
LocalTime localNow();

// The absolute form of `path`, links resolved where the system does so;
// empty when there is none.
std::string absolutePath(const std::string& path);
// Its last part: what "." or "a/.." names.
std::string absoluteName(const std::string& path);

// True when the stream is a terminal that shows ANSI colours.
bool isTerminal(std::FILE* stream);

// How many processors the machine has (at least 1).
unsigned processorCount();

// Makes one folder.
int makeFolder(const std::string& path);
// Removes a folder that holds nothing (one that holds something stays).
int removeEmptyFolder(const std::string& path);

// Writes a whole file at `path`, named only once it is complete; a failed
// write leaves nothing behind. An existing `path` (a link included) is an
// error (EEXIST) unless `replace`; then the new file is moved over it, so
// that the old file stays whole until then and a link is replaced itself,
// never written through. Not flushed: what a crash loses is made again.
// With `stamp`, the new file's stamp (of its time, a bound where the system
// sets a file's time as it writes).
int writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool replace,
                   FileStamp* stamp = nullptr);

// A file being made where no one sees it, whole, until nameWholeFile gives
// it its name; one dropped without a name leaves nothing behind.
class UnnamedFile {
public:
    UnnamedFile();
    UnnamedFile(UnnamedFile&&) noexcept;
    UnnamedFile& operator=(UnnamedFile&&) noexcept;
    ~UnnamedFile();
    struct State;
    std::unique_ptr<State> state;
};
// Writes `bytes` unseen, to become `path`; with `keepOld`, the file gets
// the permissions (and, where the system allows, the owner) of the one it
// is to replace. With `stamp`, the new file's stamp.
int startWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool keepOld, UnnamedFile& file,
                   FileStamp* stamp = nullptr);
// Names it, over an existing file only with `replace` (else EEXIST), as
// writeWholeFile does.
int nameWholeFile(UnnamedFile& file, bool replace);

// What a path named on the command line is, for writing into it.
struct OutputTarget {
    enum class Kind {
        Missing,        // nothing there: a file is made at `path`
        File,           // a regular file, replaced whole at `path`
        Stream,         // a device, a FIFO or a socket: written into as it stands
        StandardOutput, // a name of the run's standard output
        StandardError,  // a name of the run's standard error
    } kind = Kind::Missing;
    // Where the file is made or replaced: the end of the chain of links that
    // the named path starts (with LinkToNothing, the name it leads to).
    std::string path;
    unsigned names = 1; // a file's names: more than one for hard links
};
// EISDIR for a folder, LinkToNothing for a link to nothing.
int outputTargetOf(const std::string& named, OutputTarget& target);
// Writes into a device, a FIFO or a socket as it stands: never made, never
// cut short, never replaced.
int writeIntoStream(const std::string& path, std::span<const std::uint8_t> bytes);
// The line end of this system's texts: LF, or CR LF on Windows.
const char* textLineEnd();
// Standard output passes bytes as they are from now on (on Windows, no
// LF made CR LF), for files written there.
void binaryStandardOutput();

// An image file held for a change: opened and locked, so that commands that
// change the same image follow one another, and read whole once it is
// certain that the file locked is still the one at its path.
struct HeldImage {
    std::vector<std::uint8_t> bytes;
    std::intptr_t handle = -1; // the system's, locked while held
    unsigned mode = 0;         // its permissions, which the new image keeps
};
// WriteProtected for an image that may not be changed.
int holdImage(const std::string& path, std::size_t limit, HeldImage& held);
// Replaces the held image by `bytes`: written to a temporary file in the same
// folder, flushed to the disk and renamed over it, its permissions kept;
// any failure leaves the old image as it was and no temporary file. The
// lock is given up either way.
int replaceHeldImage(const std::string& path, HeldImage& held, std::span<const std::uint8_t> bytes);
void releaseImage(HeldImage& held);
// Makes a new file at `path` whole or not at all (written beside it,
// flushed, then moved to its name); EEXIST when there is one already.
int createWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

// The system's text for an error, or m65's for its own.
std::string errorText(int error);

// True when `error`, given just now by a write to standard output, means
// that the reader has closed its end: no error to report. The status that
// the run then ends with is the one a closed pipe gives on the system: 141,
// as a shell shows SIGPIPE, on POSIX systems; 1 on Windows, which has no
// such signal.
bool closedPipe(int error);
int closedPipeStatus();

} // namespace m65::host

namespace m65 {
// The program that the system's entry point runs, once the signals are set.
int runM65(int argc, char** argv);
} // namespace m65
