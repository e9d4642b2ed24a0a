#pragma once

// The file operations of the m65 commands, one implementation per system.
// Paths are UTF-8 (on POSIX, bytes as given); errors are errno values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace m65::host {

// Reads at most `limit` bytes of a file; `size` is the whole file's size.
int readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::uint64_t& size);

enum class PathKind { Missing, File, Folder, Other }; // Other: a link, a device, ...
// What is at `path`, without following a link.
PathKind kindOf(const std::string& path);

// Makes one folder.
int makeFolder(const std::string& path);

// Writes a whole file at `path` through a temporary file in the same folder,
// which is moved over `path` only when it is complete: a failed write leaves
// nothing behind. An existing `path` is an error (EEXIST) unless `replace`,
// and is then replaced itself: a link is never written through.
int writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool replace);

// The system's text for an error.
std::string errorText(int error);

} // namespace m65::host
