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
