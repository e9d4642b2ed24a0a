/*
 * Turns the blank-padded name fields of directory entries into three kinds of text: names for
 * people to read, names and paths for the host's file system, and answers to wildcard patterns.
 * The display side drops the padding and renders bytes as glyphs, then climbs the parent indexes
 * to build a path. The host side replaces characters instead, and hostPaths goes through the list
 * once, front to back, keeping the names used in each folder. An entry's folder must therefore
 * stand before it in the list, since its path is read while the entry's own is built.
 */
#include "host_names.hpp"

#include "atascii.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

namespace m65::disk {

namespace {

// Blanks inside the name stay, and a field of blanks gives an empty view. The view points into the
// field, so the entry must outlive it.
template <std::size_t N> std::string_view trimmed(const std::array<std::uint8_t, N>& field) {
    std::size_t size = N;
    while (size > 0 && field[size - 1] == ' ')
        --size;
    return {reinterpret_cast<const char*>(field.data()), size};
}

void appendShown(std::string& text, std::string_view bytes) {
    for (char c : bytes) {
        // A plain char may be negative, which would fail the range test and index outside the
        // glyph table.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0x20 && byte <= 0x7E)
            text += c;
        else
            text += AtasciiGlyphs[byte].text();
    }
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool reservedOnWindows(std::string_view name) {
    const std::string low = lower(name);
    if (low == "con" || low == "prn" || low == "aux" || low == "nul") return true;
    return low.size() == 4 && (low.starts_with("com") || low.starts_with("lpt")) && low[3] >= '1' && low[3] <= '9';
}

std::string safePart(std::string_view bytes) {
    std::string part(bytes);
    for (char& c : part) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '@' || c == '-';
        // A dot or a slash becomes _ too, so a part can add neither a folder nor a second dot to
        // the path.
        if (!kept) c = '_';
    }
    return part;
}

// Pads but never cuts: 5 gives "05", 100 gives "100".
std::string twoDigits(unsigned slot) {
    std::string digits = std::to_string(slot);
    return digits.size() < 2 ? "0" + digits : digits;
}

} // namespace

std::string displayName(const FileEntry& entry) {
    std::string text;
    appendShown(text, trimmed(entry.name));
    const std::string_view extension = trimmed(entry.extension);
    if (!extension.empty()) {
        text += '.';
        appendShown(text, extension);
    }
    return text;
}

std::string messagePath(const std::vector<FileEntry>& entries, std::size_t index) {
    const std::string path = displayPath(entries, index);
    if (!displayName(entries[index]).empty()) return path;
    const std::string self = "slot " + std::to_string(entries[index].slot) + ", a name of blanks";
    // With a blank own name, the path of an entry in SRC is "SRC/", so the slot text follows the
    // slash directly.
    return path.ends_with("/") || path.empty() ? path + self : path + "/" + self;
}

std::string displayPath(const std::vector<FileEntry>& entries, std::size_t index) {
    std::string path = displayName(entries[index]);
    // A folder that lies would make a loop; the file systems never deliver one,
    // and the walk stops after as many steps as there are entries.
    std::size_t steps = 0;
    for (std::size_t up = entries[index].parent; up != NoParent && steps < entries.size(); up = entries[up].parent) {
        path = displayName(entries[up]) + "/" + path;
        ++steps;
    }
    return path;
}

std::string safeName(const FileEntry& entry) {
    std::string name = safePart(trimmed(entry.name));
    if (name.empty()) name = "_";
    // Tested before the extension is added, because Windows reserves CON.TXT as well as CON: that
    // entry becomes CON_.TXT.
    if (reservedOnWindows(name)) name += '_';
    const std::string_view extension = trimmed(entry.extension);
    return extension.empty() ? name : name + "." + safePart(extension);
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool isPattern(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

namespace {

// One field of a pattern against the field of an entry, both as DOS pads them.
template <std::size_t N> bool fieldMatches(std::string_view pattern, const std::array<std::uint8_t, N>& field) {
    for (std::size_t i = 0; i < N; ++i) {
        // Whatever follows the * in its field is ignored, so "A*B" matches as "A*" does.
        if (i < pattern.size() && pattern[i] == '*') return true;
        // A pattern shorter than the field is read as if padded: "MIN" fails on MINER at the E,
        // where it wants a blank.
        const char wanted = i < pattern.size() ? pattern[i] : ' ';
        const std::uint8_t have = field[i];
        if (wanted == '?') continue;
        const auto upper = [](unsigned c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        if (upper(static_cast<unsigned char>(wanted)) != upper(have)) return false;
    }
    // Characters past the field match nothing but a '*'.
    return pattern.size() <= N || pattern.substr(N).find_first_not_of('*') == std::string_view::npos;
}

} // namespace

bool matchesPattern(const FileEntry& entry, std::string_view pattern) {
    const std::size_t dot = pattern.find('.');
    if (dot == std::string_view::npos) return fieldMatches(pattern, entry.name);
    // The first dot divides the pattern. "MINER." leaves an empty extension pattern, which matches
    // a blank extension and no other.
    return fieldMatches(pattern.substr(0, dot), entry.name) && fieldMatches(pattern.substr(dot + 1), entry.extension);
}

std::vector<std::string> hostPaths(const std::vector<FileEntry>& entries) {
    std::vector<std::string> paths(entries.size());
    // The names taken in each folder, in lower case; the folder of deleted
    // files is taken in every one.
    std::vector<std::set<std::string>> taken(entries.size() + 1);
    auto takenIn = [&](std::size_t parent) -> std::set<std::string>& {
        // The extra set at the end belongs to the top level, whose entries have no parent index.
        auto& names = taken[parent == NoParent ? entries.size() : parent];
        if (names.empty()) names.insert(std::string(DeletedFolder));
        return names;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        const std::string folder = entry.parent == NoParent ? std::string() : paths[entry.parent] + "/";
        std::string name = safeName(entry);
        // The slot in front tells deleted files apart, and their names are not recorded, so they
        // never force a suffix on a file in use.
        if (entry.state != EntryState::InUse) {
            paths[i] = folder + std::string(DeletedFolder) + "/" + twoDigits(entry.slot) + "-" + name;
            continue;
        }
        auto& names = takenIn(entry.parent);
        if (names.count(lower(name)) != 0) {
            const std::size_t dot = name.find('.');
            // LIB.ACT in slot 7 becomes LIB~07.ACT. As safePart lets no ~ through, the result
            // cannot equal another entry's unsuffixed name. A file called DELETED gets a suffix
            // too, since that folder name is taken from the start.
            name.insert(dot == std::string::npos ? name.size() : dot, "~" + twoDigits(entry.slot));
        }
        names.insert(lower(name));
        paths[i] = folder + name;
    }
    return paths;
}

} // namespace m65::disk
