// The floor of m65 export: creates the folders and files of a tree, each
// file of its size, with N threads, and does nothing else. What no exporter
// can avoid, measured beside it: each file made whole, as export makes it.
//
//   make_tree MANIFEST ROOT THREADS
//
// MANIFEST has one line for each folder ("d PATH") and each file ("f SIZE
// PATH"), paths relative to ROOT, each folder before what it holds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct File {
    std::size_t size;
    std::string path;
};

// Runs `step(i)` for every i below `count` on `threads` threads.
template <typename Step> void inParallel(std::size_t count, unsigned threads, Step step) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;)
                step(i);
        });
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MANIFEST ROOT THREADS\n", argv[0]);
        return 2;
    }
    const std::string root = argv[2];
    const unsigned threads = static_cast<unsigned>(std::max(1, std::stoi(argv[3])));
    std::vector<std::vector<std::string>> folders; // by depth
    std::vector<File> files;
    std::ifstream manifest(argv[1]);
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "d") {
            std::string path;
            std::getline(fields >> std::ws, path);
            const auto depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
            if (folders.size() <= depth) folders.resize(depth + 1);
            folders[depth].push_back(root + "/" + path);
        } else if (kind == "f") {
            File file;
            fields >> file.size;
            std::getline(fields >> std::ws, file.path);
            file.path = root + "/" + file.path;
            files.push_back(std::move(file));
        }
    }
    std::size_t largest = 0;
    for (const File& file : files)
        largest = std::max(largest, file.size);
    const std::vector<char> bytes(largest, 'x');

    // ROOT, as export makes it; then each depth of folders once the one
    // above it is there.
    std::atomic<int> failed{0};
    if (::mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) return 1;
    for (const auto& level : folders)
        inParallel(level.size(), threads, [&](std::size_t i) {
            if (::mkdir(level[i].c_str(), 0777) != 0) failed = 1;
        });
    // Each file made whole as export makes it: unnamed in its folder, then
    // linked into place (where the file system has no unnamed files, under a
    // temporary name, then linked to its own).
    inParallel(files.size(), threads, [&](std::size_t i) {
        const std::string& path = files[i].path;
        const std::string folder = path.substr(0, path.rfind('/'));
        int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        std::string named;
        if (fd < 0) {
            named = path + ".part";
            fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
        if (fd < 0 || ::write(fd, bytes.data(), files[i].size) != static_cast<ssize_t>(files[i].size)) failed = 1;
        if (fd >= 0 && named.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) failed = 1;
        } else if (fd >= 0) {
            if (::link(named.c_str(), path.c_str()) != 0) failed = 1;
            ::unlink(named.c_str());
        }
        if (fd >= 0) ::close(fd);
    });
    return failed.load();
}
