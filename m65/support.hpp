#pragma once

// What the m65 commands share: messages, option errors, loading an image
// with its file system, and what kind of file a file is.

#include "disk_image.hpp"
#include "file_system.hpp"
#include "host.hpp"

#include <getopt.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace m65 {

// "m65: TEXT" and a newline on standard error.
void report(std::string_view text);

// A usage error of `command`: the text, a hint to its --help, status 2.
int usageError(std::string_view command, std::string_view text);

// Writes all of `text` to standard output.
void print(std::string_view text);
// Flushes standard output: no error, or that of the first write that failed
// (print's, or one that noteStdoutError keeps) and whether it meant that
// the reader closed the pipe.
struct StdoutState {
    int error = 0;
    bool closedPipe = false;
};
StdoutState flushStdout();
void noteStdoutError(int error, bool closedPipe);

// "m65: TEXT" on standard error, as report says it, unless -q asked for
// errors only: for notes, warnings and summaries.
void note(std::string_view text);
bool quiet();

// Parses the options of `command` with getopt_long; returns the option
// character, -1 at the end, or '?' after reporting a usage error. Options may
// stand anywhere among the operands. -q, --quiet, which every command takes,
// is taken here.
class OptionParser {
public:
    OptionParser(int argc, char** argv, const char* shortOptions, const option* longOptions);
    int next();
    // The operands, once next() has returned -1.
    int operandCount() const { return argc_ - optind; }
    char* operand(int i) const { return argv_[optind + i]; }

private:
    int argc_;
    char** argv_;
    std::string shortOptions_;
    std::vector<option> longOptions_;
};

// Reads what `path` names, as every command reads an image or a source: a
// file, or a member of a zip archive named as ARCHIVE/MEMBER; a gzip file
// as what it holds, and a zip archive that holds one disk image as that
// image. On failure, false with the reason in `why`, and `readFailed` set
// when the file itself could not be read.
bool readNamed(const std::string& path, disk::ImageBuffer& bytes, std::uint64_t& size, std::string& why,
               bool& readFailed);
// The images of a zip archive of several, each as ARCHIVE/MEMBER; empty
// for any other file.
std::vector<std::string> imagesOfArchive(const std::string& path);
// A name as messages show it: in quotes where it holds blanks.
std::string quotedName(const std::string& name);

// An image and the file system read from it.
struct LoadedDisk {
    disk::DiskImage image;
    std::unique_ptr<disk::FileSystem> fileSystem;
};

// Reads the image at `path` and its file system. On failure it gives
// nothing, with the reason in `why` and `readFailed` set when the file itself
// could not be read (rather than being no image, or no disk this reads).
std::unique_ptr<LoadedDisk> openDisk(const std::string& path, std::string& why, bool& readFailed);
// The same for an image already read.
std::unique_ptr<LoadedDisk> openDisk(disk::ImageBuffer bytes, std::uint64_t size, std::string& why);
// The same, reporting "m65: PATH: why" on failure.
std::unique_ptr<LoadedDisk> loadDisk(const std::string& path);

enum class FileKind { Mac65, Mac65BadLength, Executable, Basic, AtariText, Data };
FileKind kindOf(std::span<const std::uint8_t> bytes);
std::string_view kindId(FileKind kind);   // as JSON gives it: "mac65", ...
std::string_view kindText(FileKind kind); // as a person reads it
// What dir says of a file: its kind, and the lines of a BASIC program or
// of Atari text.
std::string describeKind(std::span<const std::uint8_t> bytes, FileKind kind);
// The same, and shorter forms of it for a narrow column.
std::vector<std::string> describeKindShorter(std::span<const std::uint8_t> bytes, FileKind kind);

// The entries that NAME means, or why none: a name as extract writes it
// (deleted/NN-NAME.EXT for a deleted file), without regard to case, or else
// a name as dir shows it; deleted files only with `deleted`, and by the name
// dir shows only when no file in use has it and one deleted file alone does.
struct FoundEntries {
    std::vector<std::size_t> indexes;
    std::string problem; // "NAME: why", when there are none
};
FoundEntries findEntries(const std::vector<disk::FileEntry>& entries, const std::vector<std::string>& hostPaths,
                         const std::string& name, bool deleted);

// Makes the folders leading to `root` that are missing (they are the user's).
bool makeRoot(const std::string& root);

// What writing one file came to: "PATH: why" when it failed; otherwise
// written, or found there already with exactly these bytes.
struct WriteResult {
    std::string problem;
    bool unchanged = false;
    host::FileStamp stamp; // the file's, written or found unchanged
    bool ok() const { return problem.empty(); }
};

// Writes `bytes` as `relative` below `root`, making the folders it needs
// there (a link or a file where a folder belongs is an error, so that nothing
// lands outside `root`). An existing file is replaced only with `replace`;
// without it, one that holds exactly `bytes` is left as it is, unchanged.
WriteResult writeBelow(const std::string& root, const std::string& relative, std::span<const std::uint8_t> bytes,
                       bool replace);

// "0x42".
using disk::hexByte;

// What is said of a file whose chain breaks, once the bytes before the
// break are written as `written`: "WHY; the N bytes before it written as PATH".
std::string partialWritten(const disk::FileContent& content, const std::string& written);

// The last part of a path, after its last / or backslash.
std::string lastPart(const std::string& path);
// True when `name` ends with `suffix` (".txt"), letter case aside.
bool endsWithIgnoringCase(const std::string& name, std::string_view suffix);
// True when a file (never a link) at `path` holds exactly `bytes`.
bool holdsExactly(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace m65
