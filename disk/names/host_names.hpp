#pragma once

#include "file_system.hpp"

#include <string>
#include <vector>

namespace m65::disk {

// An entry's name as the disk holds it, "NAME.EXT" without the padding, for
// people to read: printable ASCII as it stands, any other byte as its
// ATASCII glyph in UTF-8 (inverse video as the plain glyph).
std::string displayName(const FileEntry& entry);
// The same with the names of the folders above it: "SRC/LIB.ACT".
std::string displayPath(const std::vector<FileEntry>& entries, std::size_t index);
// The same as messages name it: where the entry's own name is all blanks,
// "slot N, a name of blanks" stands for it.
std::string messagePath(const std::vector<FileEntry>& entries, std::size_t index);

// A name that is safe as a file name on every system: the parts lose their
// padding and are joined with a dot (none without an extension); every byte
// but A-Z a-z 0-9 _ @ - becomes _; an empty name becomes _, and a name that
// Windows reserves (CON, NUL, COM1, ...) gets a _ appended.
std::string safeName(const FileEntry& entry);

// The relative path under which each entry is written, with / between
// folders: its safe name, where an earlier entry of the same folder has the
// same one (letter case aside, as on Windows) with ~NN (its slot) after the
// name part; a deleted entry as deleted/NN-NAME.EXT in its folder.
std::vector<std::string> hostPaths(const std::vector<FileEntry>& entries);

// The folder of deleted files within each folder.
inline constexpr std::string_view DeletedFolder = "deleted";

// Compares without regard to ASCII letter case.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// Whether a name holds DOS's wildcards, * or ?.
bool isPattern(std::string_view name);
// Whether an entry's name matches a pattern as DOS matches it: the name and
// the extension each padded with blanks to their fields (8 and 3), `*`
// standing for the rest of its field and `?` for any one character (a
// blank too), letter case aside; a pattern without a dot matches any
// extension ("MINER*" matches MINER.VOR).
bool matchesPattern(const FileEntry& entry, std::string_view pattern);

} // namespace m65::disk
