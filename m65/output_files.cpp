#include "output_files.hpp"

#include "command_line.hpp"
#include "host_names.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

namespace m65 {

namespace {

// The folders that this run has found or made below a root, so that each
// is looked at once however many files go into it.
class KnownFolders {
public:
    bool has(const std::string& path) {
        const std::lock_guard<std::mutex> held(lock_);
        return folders_.count(path) != 0;
    }
    void add(const std::string& path) {
        const std::lock_guard<std::mutex> held(lock_);
        folders_.insert(path);
    }

private:
    std::mutex lock_;
    std::unordered_set<std::string> folders_;
};

KnownFolders knownFolders;

// Makes every folder of `relative` below `root` that is missing; gives
// "PATH: why" when one cannot be made, otherwise nothing.
std::string makeFoldersBelow(const std::string& root, const std::string& relative) {
    const std::size_t last = relative.rfind('/');
    if (last == std::string::npos || knownFolders.has(root + "/" + relative.substr(0, last))) return {};
    std::string path = root;
    for (std::size_t start = 0, slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        path += "/" + relative.substr(start, slash - start);
        if (knownFolders.has(path)) continue;
        // Made here, or there already (by the user, an earlier run or
        // another worker): then it must be a folder, never a link or a file.
        int error = host::makeFolder(path);
        if (error == EEXIST) error = host::kindOf(path) == host::PathKind::Folder ? 0 : ENOTDIR;
        if (error != 0) return path + ": " + host::errorText(error);
        knownFolders.add(path);
    }
    return {};
}

} // namespace

WriteResult writeBelow(const std::string& root, const std::string& relative, std::span<const std::uint8_t> bytes,
                       bool replace) {
    if (std::string problem = makeFoldersBelow(root, relative); !problem.empty()) return {problem, false, {}};
    const std::string target = root + "/" + relative;
    WriteResult result;
    const int error = host::writeWholeFile(target, bytes, replace, &result.stamp);
    if (error == EEXIST) {
        // These very bytes are what a run before this one wrote.
        if (holdsExactly(target, bytes) && host::stampOf(target, result.stamp) == 0) {
            result.unchanged = true;
            return result;
        }
        return {target + ": exists already with other bytes (--force replaces it)", false, {}};
    }
    if (error != 0) return {target + ": " + host::errorText(error), false, {}};
    return result;
}

std::string lastPart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string partialWritten(const disk::FileContent& content, const std::string& written) {
    return content.error + "; the " + disk::counted(content.partial.size(), "byte", "bytes") + " before it written as " +
           written;
}

bool endsWithIgnoringCase(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() && disk::sameNameIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

bool holdsExactly(const std::string& path, std::span<const std::uint8_t> bytes) {
    disk::Bytes there;
    std::uint64_t size = 0;
    return host::kindOf(path) == host::PathKind::File && host::readFile(path, bytes.size() + 1, there, size) == 0 &&
           size == bytes.size() && std::equal(there.begin(), there.end(), bytes.begin(), bytes.end());
}

bool makeRoot(const std::string& root) {
    // The folders leading to DIR are the user's; only missing ones are made.
    std::string path;
    for (std::size_t start = 0, slash;; start = slash + 1) {
        slash = root.find('/', start);
        path = root.substr(0, slash);
        if (!path.empty() && host::kindOf(path) == host::PathKind::Missing) {
            const int error = host::makeFolder(path);
            if (error != 0 && error != EEXIST) {
                report(path + ": " + host::errorText(error));
                return false;
            }
        }
        if (slash == std::string::npos) return true;
    }
}

} // namespace m65
