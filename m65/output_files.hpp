#pragma once

// The files that commands write below a folder: each whole or not at all,
// the folders it needs made there and nowhere else, one that holds the very
// bytes already left as it is.

#include "disk_image.hpp"
#include "file_system.hpp"
#include "host.hpp"

#include <span>
#include <string>
#include <string_view>

namespace m65 {

// Makes the folders leading to `root` that are missing (they are the user's).
bool makeRoot(const std::string& root);
// Removes the folders that this run made (makeRoot's and writeBelow's) and
// that hold nothing, deepest first: a run that wrote nothing into them
// leaves none behind.
void removeEmptyMadeFolders();

// What writing one file came to: "PATH: why" when it failed; otherwise
// written, or found there already with exactly these bytes.
struct WriteResult {
    std::string problem;
    bool unchanged = false;
    host::FileStamp stamp; // the file's, written or found unchanged
    bool noRoom = false;   // it failed for want of room on the file system
    bool ok() const { return problem.empty(); }
};

// Writes `bytes` as `relative` below `root`, making the folders it needs
// there (a link or a file where a folder belongs is an error, so that nothing
// lands outside `root`). An existing file is replaced only with `replace`;
// without it, one that holds exactly `bytes` is left as it is, unchanged.
WriteResult writeBelow(const std::string& root, const std::string& relative, std::span<const std::uint8_t> bytes,
                       bool replace);

// A file named on the command line (-o FILE, -l LISTING, an image to make),
// written as what it is: an ordinary file (or a name not there) made or
// replaced whole, the end of a chain of links replaced beside itself with
// the links left as they are; a device, a FIFO or a socket written into as
// it stands; "-", and any name of standard output, standard output. A
// folder, a link to nothing and, without `force`, an existing file or one
// with other names (hard links) that replacing it would leave with the old
// bytes, are refused before anything is written.
class NamedOutput {
public:
    // Looks at what `path` is: "PATH: why" when it may not be written.
    // `binary`: bytes for standard output as they are (not text).
    // `replace`: an existing file may be replaced; `splitLinks`: one with
    // other names too, which keep the old bytes.
    std::string open(const std::string& path, bool replace, bool splitLinks, bool binary);
    // A name that m65 makes itself (NAME.COM beside its source): never
    // followed where it is a link; with `replace`, whatever stands there is
    // replaced itself, as tar replaces a member.
    std::string openMade(const std::string& path, bool replace);
    // Without `replace`, a file that holds exactly the bytes already is
    // left as it is, and that is no error.
    void leaveIdentical() { leaveIdentical_ = true; }
    // A file is made unseen now, a stream written only by finish.
    std::string prepare(std::span<const std::uint8_t> bytes);
    // Streams get their bytes, files their names; false where that failed,
    // `problem` then "PATH: why" (or empty where standard output failed:
    // the run's end reports that). A note is said where a file with other
    // names was replaced under this one.
    bool finish(std::string& problem);
    bool stream() const { return target_.kind != host::OutputTarget::Kind::Missing && target_.kind != host::OutputTarget::Kind::File; }
    bool standardOutput() const { return target_.kind == host::OutputTarget::Kind::StandardOutput; }
    const host::OutputTarget& target() const { return target_; }

private:
    std::string named_;
    host::OutputTarget target_;
    bool replace_ = false, splitLinks_ = false, binary_ = false, leaveIdentical_ = false, unchanged_ = false;
    std::span<const std::uint8_t> bytes_;
    host::UnnamedFile file_;
};

// Writes several named outputs as one, after each has been opened: each
// made first, then every stream written and, only where they all took
// their bytes, every file named, so that a failure leaves none of the
// files. False where it failed, `problem` then as finish says it.
bool writeAllNamed(std::span<NamedOutput* const> outputs, std::span<const std::span<const std::uint8_t>> bytes,
                   std::string& problem);
// One named output, opened and written: false where it failed (`problem`
// as finish says it). A file that holds exactly `bytes` already is left as
// it is without `force`.
bool writeNamed(const std::string& path, std::span<const std::uint8_t> bytes, bool force, bool binary,
                std::string& problem);
// The same for a name that m65 makes (see openMade).
bool writeMade(const std::string& path, std::span<const std::uint8_t> bytes, bool force, std::string& problem);

// The file of an image named on the command line, to be changed in place:
// the end of its chain of links; refused where it has other names (hard
// links) unless `force`. Nothing, or "PATH: why".
std::string imageToChange(const std::string& named, bool force, std::string& path, unsigned& names);
// What is said once a file of `names` names has been replaced under one:
// "replaced under this name alone: its other name keeps the old WHAT".
std::string splitText(unsigned names, const char* what);

// True when `error` means that the file system is out of room (or of the
// user's quota): every later write would fail the same way.
bool outOfRoom(int error);

// "0x42".
using disk::hexByte;

// What is said of a file whose chain breaks, once the bytes before the
// break are written as `written`: "WHY; the N bytes before it written as PATH".
std::string partialWritten(const disk::FileContent& content, const std::string& written);

// What is said of a file whose chain breaks, where --partial was not
// given: " (--partial writes its N readable bytes as NAME)", or nothing
// where the chain proves no byte. `does` is what --partial does with them,
// `as` what it names them.
std::string partialHint(const disk::FileContent& content, const std::string& does, const std::string& as = {});

// The last part of a path, after its last / or backslash.
std::string lastPart(const std::string& path);
// True when `name` ends with `suffix` (".txt"), letter case aside.
bool endsWithIgnoringCase(const std::string& name, std::string_view suffix);
// True when a file (never a link) at `path` holds exactly `bytes`.
bool holdsExactly(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace m65
