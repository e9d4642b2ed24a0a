// The m65 program on POSIX systems: paths are bytes, as given.

#include "file_buffer.hpp"
#include "host.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace m65::host {

namespace {

int lastError() { return errno != 0 ? errno : EIO; }

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote == 0 ? ENOSPC : lastError();
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return 0;
}

std::atomic<unsigned> temporaryCount{0};

// Files up to this size (a tokenized source of the largest size) are read
// rather than mapped.
constexpr std::uint64_t SmallFile = 64 * 1024 + 4;

// Opens a file for reading; what is no regular file is closed again at
// once (O_NONBLOCK: a FIFO without a writer does not hold the open up).
FileStamp stampOfStatus(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

int openRegular(const std::string& path, int& fd, struct stat& status) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return lastError();
    int error = 0;
    if (::fstat(fd, &status) != 0)
        error = lastError();
    else if (S_ISDIR(status.st_mode))
        error = EISDIR;
    else if (!S_ISREG(status.st_mode))
        error = NotRegularFile;
    if (error != 0) ::close(fd);
    return error;
}

// Reads at most `limit` bytes of the open file of `size` bytes from where
// it stands; a file that shrank while it was read is as long as what it gave.
int readAll(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes, std::uint64_t& size) {
    bytes.resize(size < limit ? static_cast<std::size_t>(size) : limit);
    std::size_t got = 0;
    int error = 0;
    while (got < bytes.size()) {
        const ssize_t part = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (part < 0 && errno == EINTR) continue;
        if (part < 0) error = lastError();
        if (part <= 0) break;
        got += static_cast<std::size_t>(part);
    }
    bytes.resize(got);
    if (got < size && got < limit) size = got;
    return error;
}

} // namespace

int readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::uint64_t& size) {
    int fd;
    struct stat status;
    if (int error = openRegular(path, fd, status)) return error;
    size = static_cast<std::uint64_t>(status.st_size);
    const int error = readAll(fd, limit, bytes, size);
    ::close(fd);
    return error;
}

int stampOf(const std::string& path, FileStamp& stamp) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return lastError();
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return NotRegularFile;
    stamp = stampOfStatus(status);
    return 0;
}

std::vector<NamedStamp> stampsIn(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<NamedStamp> stamps(names.size());
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (fd < 0) {
            stamps[i].error = stampOf(folder + "/" + names[i], stamps[i].stamp);
            continue;
        }
        struct stat status;
        if (::fstatat(fd, names[i].c_str(), &status, 0) != 0) stamps[i].error = lastError();
        else if (S_ISDIR(status.st_mode)) stamps[i].error = EISDIR;
        else if (!S_ISREG(status.st_mode)) stamps[i].error = NotRegularFile;
        else stamps[i].stamp = stampOfStatus(status);
    }
    if (fd >= 0) ::close(fd);
    return stamps;
}

std::int64_t timeNow() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

LocalTime localOf(std::time_t seconds) {
    struct tm parts{};
    ::localtime_r(&seconds, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

} // namespace

int modifiedLocal(const std::string& path, LocalTime& time) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return lastError();
    time = localOf(status.st_mtim.tv_sec);
    return 0;
}

LocalTime localNow() { return localOf(std::time(nullptr)); }

namespace {

PathKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::File;
    if (S_ISDIR(mode)) return PathKind::Folder;
    if (S_ISLNK(mode)) return PathKind::Link;
    return PathKind::Other;
}

} // namespace

int listFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return lastError();
    const int fd = ::dirfd(folder);
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The kind the folder gives, or else the entry's own.
        PathKind kind;
        switch (entry->d_type) {
        case DT_REG: kind = PathKind::File; break;
        case DT_DIR: kind = PathKind::Folder; break;
        case DT_LNK: kind = PathKind::Link; break;
        case DT_FIFO: case DT_CHR: case DT_BLK: case DT_SOCK: kind = PathKind::Other; break;
        default: {
            struct stat status;
            kind = ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? kindOfMode(status.st_mode)
                                                                                  : PathKind::Missing;
        }
        }
        entries.push_back({name, kind});
        errno = 0;
    }
    const int error = errno;
    ::closedir(folder);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return error;
}

std::string absolutePath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string absolute = resolved;
    std::free(resolved);
    return absolute;
}

std::string absoluteName(const std::string& path) {
    const std::string absolute = absolutePath(path);
    return absolute.substr(absolute.rfind('/') + 1);
}

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

unsigned processorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

namespace {

// The last block that images were read into on this thread, kept for the
// next: a worker reads image after image, and a block of its own for each
// would leave the heap in pieces that grow with the number of images.
struct KeptBlock {
    std::uint8_t* block = nullptr;
    std::size_t size = 0;
    ~KeptBlock() { delete[] block; }
};
thread_local KeptBlock kept;

void giveBack(std::uint8_t* block, std::size_t size) {
    if (kept.block == nullptr || size > kept.size) {
        delete[] kept.block;
        kept.block = block;
        kept.size = size;
    } else {
        delete[] block;
    }
}

std::shared_ptr<std::uint8_t[]> takeBlock(std::size_t length) {
    std::uint8_t* block = nullptr;
    std::size_t size = length;
    if (kept.block != nullptr && kept.size >= length) {
        block = kept.block;
        size = kept.size;
        kept.block = nullptr;
    } else {
        block = new std::uint8_t[length];
    }
    return std::shared_ptr<std::uint8_t[]>(block, [size](std::uint8_t* at) { giveBack(at, size); });
}

} // namespace

namespace {

// Reads bytes [from, end) of the open file into `block` at `from`: how far
// it got, and the error that stopped it (0 at the file's end).
std::size_t readSpan(int fd, std::uint8_t* block, std::size_t from, std::size_t end, int& error) {
    std::size_t at = from;
    while (at < end) {
        const ssize_t part = ::pread(fd, block + at, end - at, static_cast<off_t>(at));
        if (part < 0 && errno == EINTR) continue;
        if (part < 0) error = lastError();
        if (part <= 0) break;
        at += static_cast<std::size_t>(part);
    }
    return at;
}

// An open file read into a block in chunks, each when it is first asked for.
class FileInParts final : public FileParts {
public:
    // Chunks of a size that a directory and the sectors of a few files
    // share, read in one call each.
    static constexpr std::size_t Chunk = 8 * 1024;

    // The file's first `held` bytes are in the block already.
    FileInParts(int fd, std::shared_ptr<std::uint8_t[]> block, std::size_t length, std::size_t held)
        : fd_(fd), block_(std::move(block)), length_(length),
          read_(std::make_unique<std::atomic<bool>[]>((length + Chunk - 1) / Chunk)) {
        if (held >= std::min(length, Chunk)) read_[0].store(true, std::memory_order_relaxed);
    }
    ~FileInParts() override { ::close(fd_); }
    FileInParts(const FileInParts&) = delete;
    FileInParts& operator=(const FileInParts&) = delete;

    bool fill(std::size_t from, std::size_t count) const override {
        if (count == 0) return true;
        if (from > length_ || count > length_ - from) return false;
        const std::size_t first = from / Chunk, last = (from + count - 1) / Chunk;
        bool all = true;
        for (std::size_t c = first; c <= last && all; ++c)
            all = read_[c].load(std::memory_order_acquire);
        if (all) return true;
        const std::lock_guard<std::mutex> held(lock_);
        for (std::size_t c = first; c <= last; ++c)
            if (!read_[c].load(std::memory_order_relaxed) && !readChunk(c)) return false;
        return true;
    }
    int error() const override {
        const std::lock_guard<std::mutex> held(lock_);
        return error_;
    }

private:
    bool readChunk(std::size_t c) const {
        const std::size_t start = c * Chunk, end = std::min(length_, start + Chunk);
        int error = 0;
        if (readSpan(fd_, block_.get(), start, end, error) < end) {
            // A file cut short since it was opened gives what it no longer
            // holds as an error, never as bytes.
            if (error_ == 0) error_ = error != 0 ? error : EIO;
            return false;
        }
        read_[c].store(true, std::memory_order_release);
        return true;
    }

    int fd_;
    std::shared_ptr<std::uint8_t[]> block_;
    std::size_t length_;
    std::unique_ptr<std::atomic<bool>[]> read_;
    mutable std::mutex lock_;
    mutable int error_ = 0;
};

// The rest of readImage where the file is read into memory of its own
// (the block of this thread's last image): its first chunk, and then only
// its first bytes where `whole` says no, the file in parts where `inParts`
// says yes, or the rest of it at once; a file that shrank while it was read
// is as long as what it gave.
int readIntoBlock(int fd, std::size_t length, std::uint64_t& size, FileBuffer& image, WantsWhole whole,
                  WantsWhole inParts) {
    std::shared_ptr<std::uint8_t[]> block = takeBlock(length == 0 ? 1 : length);
    int error = 0;
    const std::size_t first = std::min(length, FileInParts::Chunk);
    std::size_t got = readSpan(fd, block.get(), 0, first, error);
    const std::span<const std::uint8_t> head(block.get(), std::min<std::size_t>(got, 16));
    if (error != 0) {
        ::close(fd);
        return error;
    }
    if (whole != nullptr && !whole(head, size)) {
        ::close(fd);
        image = FileBuffer::of(Bytes(head.begin(), head.end()));
        return 0;
    }
    if (inParts != nullptr && head.size() == 16 && inParts(head, size)) {
        // The file stays open until the last keeper of its bytes is gone.
        image.bytes = {block.get(), length};
        image.parts = std::make_shared<const FileInParts>(fd, block, length, got);
        image.keeper = std::move(block);
        return 0;
    }
    if (got == first) got = readSpan(fd, block.get(), got, length, error);
    ::close(fd);
    if (error != 0) return error;
    if (got < length) size = got;
    image.bytes = {block.get(), got};
    image.keeper = std::move(block);
    return 0;
}

} // namespace

int readImage(const std::string& path, std::size_t limit, FileBuffer& image, std::uint64_t& size,
              WantsWhole whole, bool copy, FileStamp* stamp, WantsWhole inParts) {
    int fd;
    struct stat status;
    int error = openRegular(path, fd, status);
    if (error != 0) return error;
    size = static_cast<std::uint64_t>(status.st_size);
    if (stamp != nullptr) *stamp = stampOfStatus(status);
    // A small file is read whole at once: fewer calls than a look at its
    // start and a mapping.
    if (size <= SmallFile) {
        Bytes bytes;
        error = readAll(fd, limit, bytes, size);
        ::close(fd);
        if (whole != nullptr && !whole(bytes, size)) bytes.resize(std::min<std::size_t>(bytes.size(), 16));
        if (error == 0) image = FileBuffer::of(std::move(bytes));
        return error;
    }
    const std::size_t length = size < limit ? static_cast<std::size_t>(size) : limit;
    // Mapped where no other thread maps and unmaps files at once (each
    // mapping waits for theirs) and nothing is to be read in parts.
    if (!copy && inParts == nullptr) {
        if (whole != nullptr) {
            Bytes head(16);
            const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
            if (got < 0) error = lastError();
            else head.resize(static_cast<std::size_t>(got));
            if (error != 0 || !whole(head, size)) {
                ::close(fd);
                if (error == 0) image = FileBuffer::of(std::move(head));
                return error;
            }
        }
        // The pages of the system's cache, mapped at once: no copy of them,
        // and no fresh memory to fill.
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            ::close(fd);
            image.bytes = {static_cast<const std::uint8_t*>(mapped), length};
            image.keeper = std::shared_ptr<const void>(
                mapped, [length](const void* at) { ::munmap(const_cast<void*>(at), length); });
            return 0;
        }
    }
    return readIntoBlock(fd, length, size, image, whole, inParts);
}

PathKind kindOf(const std::string& path, bool followLink) {
    struct stat status;
    if ((followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) return PathKind::Missing;
    return kindOfMode(status.st_mode);
}

int makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : lastError(); }
int removeEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : lastError(); }

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The run's temporary names, kept where a signal handler can read them
// without a lock or an allocation: a signal that ends the run removes them.
// (A slot holds a copy of the name made with malloc; the handler only reads.)
constexpr std::size_t TemporarySlots = 256;
std::atomic<char*> temporaries[TemporarySlots];

// A thread that touches a temporary name on the disk or in the slots (makes
// it, gives it up, renames it) does it within a window: it holds the ending
// signals off and counts itself here, and a signal's handler, on another
// thread, waits for the count to fall to 0 before it removes the names it
// knows. No name is then made after the handler has looked, and no slot is
// emptied while it reads it.
//
// A window holds system calls only, never an allocation: the handler may
// have interrupted a thread holding the allocator's lock, and a window that
// waited for that lock would never end, nor would the handler.
std::atomic<bool> ending{false};
std::atomic<int> naming{0};
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void onEndingSignal(int signal) {
    const int saved = errno;
    ending.store(true);
    // It sleeps while it waits, for a spin could keep the CPU from the
    // thread it waits for (a scheduler that runs one thread at a time, as
    // valgrind's does, may never switch).
    while (naming.load() != 0)
        ::poll(nullptr, 0, 1);
    for (std::atomic<char*>& name : temporaries)
        if (const char* path = name.load()) ::unlink(path);
    errno = saved;
    // The handler was reset on entry: the signal, raised again, ends the
    // run as it would have, once the handler returns.
    ::raise(signal);
}

class NamingWindow {
  public:
    NamingWindow() {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signal : EndingSignals)
            sigaddset(&signals, signal);
        ::pthread_sigmask(SIG_BLOCK, &signals, &before);
        naming.fetch_add(1);
        open = !ending.load();
    }
    ~NamingWindow() {
        naming.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    NamingWindow(const NamingWindow&) = delete;
    NamingWindow& operator=(const NamingWindow&) = delete;

    // False when the run is ending: the window may then touch no name and
    // no slot (the handler removes the names it finds).
    bool open = false;

  private:
    sigset_t before;
};

// A fresh name beside `path` for a file that becomes `path`.
std::string temporaryNameFor(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    static const std::string process = std::to_string(::getpid());
    return folder + "." + base + "." + process + "-" + std::to_string(temporaryCount.fetch_add(1)) + ".part";
}

// Whether the system makes unnamed files that can be linked into place
// later: O_TMPFILE, linked through /proc/self/fd.
bool unnamedFiles() {
#ifdef O_TMPFILE
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
#else
    return false;
#endif
}

// A file being made where no one sees it: unnamed, or under a temporary
// name that the run remembers.
struct Making {
    int fd = -1;
    std::string named;
    char* copy = nullptr; // the name as the handler reads it, made before a window
    int slot = -1;        // where the copy is in the slots, or -1
};

// Makes the next temporary name and its copy, outside any window.
void chooseName(Making& file, const std::string& path) {
    file.named = temporaryNameFor(path);
    file.copy = ::strdup(file.named.c_str());
}

// Within an open window: the name goes into a slot before it is made. Where
// there is no copy or no slot, the file is made all the same, and only a
// signal could leave it behind.
void remember(Making& file) {
    if (file.copy == nullptr) return;
    for (std::size_t i = 0; i < TemporarySlots; ++i) {
        char* expected = nullptr;
        if (temporaries[i].compare_exchange_strong(expected, file.copy)) {
            file.slot = static_cast<int>(i);
            return;
        }
    }
}

// Within an open window: the name, gone from the disk, leaves its slot.
void forget(Making& file) {
    if (file.slot >= 0) temporaries[file.slot].store(nullptr);
    file.slot = -1;
}

// After the window: the name given up. A copy still in a slot (the run is
// ending) stays, for the handler reads it.
void dropName(Making& file) {
    if (file.slot < 0) std::free(file.copy);
    file.copy = nullptr;
    file.named.clear();
}

int startFile(const std::string& path, mode_t mode, Making& file) {
#ifdef O_TMPFILE
    if (unnamedFiles()) {
        file.fd = ::open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (file.fd >= 0) return 0;
        // A file system without unnamed files takes a temporary name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return lastError();
    }
#endif
    for (int attempt = 0;; ++attempt) {
        chooseName(file, path);
        int error = EINTR;
        {
            NamingWindow window;
            if (window.open) {
                remember(file);
                file.fd = ::open(file.named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                error = file.fd >= 0 ? 0 : lastError();
                if (error != 0) forget(file);
            }
        }
        if (error == 0) return 0;
        dropName(file);
        if (error != EEXIST || attempt == 100) return error;
    }
}

// Gives up a file being made: nothing of it stays.
void abandonFile(Making& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    if (file.named.empty()) return;
    {
        NamingWindow window;
        if (window.open) {
            ::unlink(file.named.c_str());
            forget(file);
        }
    }
    dropName(file);
}

// Gives the whole file its name, `path`, which must be free unless
// `replace`, and closes it; on failure nothing of it stays.
int nameFile(Making& file, const std::string& path, bool replace) {
    int error = 0;
    if (file.named.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
        if (!replace) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) error = lastError();
        } else {
            // An unnamed file cannot be moved over another: it gets a
            // temporary name first, and the rename replaces the old file.
            for (int attempt = 0;; ++attempt) {
                chooseName(file, path);
                error = EINTR;
                {
                    NamingWindow window;
                    if (window.open) {
                        remember(file);
                        error = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.named.c_str(), AT_SYMLINK_FOLLOW) == 0
                                    ? 0
                                    : lastError();
                        if (error == 0 && ::rename(file.named.c_str(), path.c_str()) != 0) {
                            error = lastError();
                            ::unlink(file.named.c_str());
                        }
                        forget(file);
                    }
                }
                dropName(file);
                if (error != EEXIST || attempt == 100) break;
            }
        }
    } else {
        NamingWindow window;
        if (!window.open) {
            error = EINTR;
        } else if (replace) {
            if (::rename(file.named.c_str(), path.c_str()) != 0) error = lastError();
        } else {
            // link makes the name only where there is none; a file system
            // without links gets the file renamed to a name that is free.
            error = ::link(file.named.c_str(), path.c_str()) == 0 ? 0 : lastError();
            if ((error == EPERM || error == EOPNOTSUPP || error == ENOSYS) &&
                kindOf(path) == PathKind::Missing)
                error = ::rename(file.named.c_str(), path.c_str()) == 0 ? 0 : lastError();
        }
        if (window.open) {
            ::unlink(file.named.c_str()); // gone already where it was renamed
            forget(file);
        }
    }
    dropName(file);
    if (::close(file.fd) != 0 && error == 0) error = lastError();
    file.fd = -1;
    return error;
}

// The folder's own entry flushed too, so that the new name survives a crash.
void syncFolderOf(const std::string& path) {
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// A file being made: unseen, whole, waiting for its name. Dropped before it
// is named, nothing of it stays.
struct UnnamedFile::State {
    Making file;
    std::string path;
    bool flush = false;
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { abandonFile(file); }
};

UnnamedFile::UnnamedFile() = default;
UnnamedFile::UnnamedFile(UnnamedFile&&) noexcept = default;
UnnamedFile& UnnamedFile::operator=(UnnamedFile&&) noexcept = default;
UnnamedFile::~UnnamedFile() = default;

namespace {

// The permissions and owner of the file at `path` given to the file being
// made, which replaces it: the owner only where the system lets this user
// give it (root), the permissions after it (a change of owner clears the
// set-ID bits).
int keepOwnerAndMode(int fd, const std::string& path, const mode_t* mode) {
    struct stat old;
    if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        if (mode != nullptr && ::fchmod(fd, *mode) != 0) return lastError();
        return 0;
    }
    struct stat made;
    if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
        (void)::fchown(fd, old.st_uid, old.st_gid);
    return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : lastError();
}

// Writes a whole file to become `path`: made unseen, given `mode` (or, with
// `keepOld`, the permissions and owner of the file it replaces), flushed
// where `flush`; named by nameFile.
int startWhole(const std::string& path, std::span<const std::uint8_t> bytes, const mode_t* mode, bool keepOld,
               bool flush, UnnamedFile& made, FileStamp* stamp) {
    made.state = std::make_unique<UnnamedFile::State>();
    UnnamedFile::State& state = *made.state;
    state.path = path;
    state.flush = flush;
    Making& file = state.file;
    // Only a regular file has permissions and an owner to keep; anything
    // else there (a link that is replaced itself) gives a new file's.
    struct stat old;
    keepOld = keepOld && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (int error = startFile(path, mode != nullptr || keepOld ? 0600 : 0666, file)) {
        made.state.reset();
        return error;
    }
    int error = writeAll(file.fd, bytes);
    // Its time is that of its last write (naming it moves no time), which
    // the clock read now bounds.
    if (error == 0 && stamp != nullptr) *stamp = {bytes.size(), -timeNow()};
    if (error == 0 && keepOld) error = keepOwnerAndMode(file.fd, path, mode);
    else if (error == 0 && mode != nullptr && ::fchmod(file.fd, *mode) != 0) error = lastError();
    if (error == 0 && flush && ::fsync(file.fd) != 0) error = lastError();
    if (error != 0) made.state.reset();
    return error;
}

int writeWhole(const std::string& path, std::span<const std::uint8_t> bytes, bool replace, const mode_t* mode,
               bool flush, FileStamp* stamp = nullptr) {
    UnnamedFile file;
    if (int error = startWhole(path, bytes, mode, replace && mode != nullptr, flush, file, stamp)) return error;
    return nameWholeFile(file, replace);
}

} // namespace

int startWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool keepOld, UnnamedFile& file,
                   FileStamp* stamp) {
    return startWhole(path, bytes, nullptr, keepOld, false, file, stamp);
}

int nameWholeFile(UnnamedFile& made, bool replace) {
    if (!made.state) return EINVAL;
    const std::unique_ptr<UnnamedFile::State> state = std::move(made.state);
    const int error = nameFile(state->file, state->path, replace);
    if (error == 0 && state->flush) syncFolderOf(state->path);
    return error;
}

int writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool replace, FileStamp* stamp) {
    return writeWhole(path, bytes, replace, nullptr, false, stamp);
}

namespace {

// Where a link leads: its text, read against the link's own folder.
bool linkLeadsTo(const std::string& link, std::string& next) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t got = ::readlink(link.c_str(), text.data(), text.size());
        if (got < 0) return false;
        if (static_cast<std::size_t>(got) < text.size()) {
            text.resize(static_cast<std::size_t>(got));
            break;
        }
        text.resize(text.size() * 2);
    }
    next = text.starts_with('/') || link.find('/') == std::string::npos ? text : folderOf(link) + "/" + text;
    return true;
}

bool sameFile(const struct stat& a, int fd) {
    struct stat b;
    return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int outputTargetOf(const std::string& named, OutputTarget& target) {
    target = {};
    target.path = named;
    struct stat status;
    if (::stat(named.c_str(), &status) != 0) {
        const int error = lastError();
        if (error != ENOENT) return error;
        // Nothing there, or a link (of a chain) that leads to nothing.
        struct stat link;
        if (::lstat(named.c_str(), &link) != 0) return 0;
        for (int hops = 0; hops < 40 && ::lstat(target.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode); ++hops)
            if (!linkLeadsTo(target.path, target.path)) break;
        return LinkToNothing;
    }
    if (S_ISDIR(status.st_mode)) return EISDIR;
    // What the run's own standard output or error is, however it is named
    // (/dev/stdout, /proc/self/fd/1, a link to them, or the file that the
    // shell opened as standard output).
    if (sameFile(status, STDOUT_FILENO)) {
        target.kind = OutputTarget::Kind::StandardOutput;
        return 0;
    }
    if (sameFile(status, STDERR_FILENO)) {
        target.kind = OutputTarget::Kind::StandardError;
        return 0;
    }
    if (!S_ISREG(status.st_mode)) {
        target.kind = OutputTarget::Kind::Stream;
        return 0;
    }
    // A file: the end of the chain of links is what is replaced, beside
    // itself, and the links stay as they are.
    target.kind = OutputTarget::Kind::File;
    target.names = static_cast<unsigned>(status.st_nlink);
    struct stat link;
    for (int hops = 0; hops < 40 && ::lstat(target.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode); ++hops)
        if (!linkLeadsTo(target.path, target.path)) return lastError();
    if (::lstat(target.path.c_str(), &link) != 0 || link.st_dev != status.st_dev || link.st_ino != status.st_ino)
        return ELOOP;
    return 0;
}

int writeIntoStream(const std::string& path, std::span<const std::uint8_t> bytes) {
    // Never made, never cut short: the device or pipe as it stands.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return lastError();
    struct stat status;
    int error = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? EEXIST : 0;
    if (error == 0) error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = lastError();
    return error;
}

void binaryStandardOutput() {}
const char* textLineEnd() { return "\n"; }

int holdImage(const std::string& path, std::size_t limit, HeldImage& held) {
    for (int attempt = 0;; ++attempt) {
        int fd;
        struct stat status;
        if (int error = openRegular(path, fd, status)) return error;
        if ((status.st_mode & S_IWUSR) == 0) {
            ::close(fd);
            return WriteProtected;
        }
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = lastError();
                ::close(fd);
                return error;
            }
        }
        // Another command may have replaced the image while this one waited.
        struct stat now, there;
        if (::fstat(fd, &now) == 0 && ::stat(path.c_str(), &there) == 0 && now.st_dev == there.st_dev &&
            now.st_ino == there.st_ino) {
            if ((now.st_mode & S_IWUSR) == 0) {
                ::close(fd);
                return WriteProtected;
            }
            std::uint64_t size = static_cast<std::uint64_t>(now.st_size);
            if (const int error = readAll(fd, limit, held.bytes, size)) {
                ::close(fd);
                return error;
            }
            held.handle = fd;
            held.mode = now.st_mode & 07777;
            return 0;
        }
        ::close(fd);
        if (attempt == 1000) return EAGAIN;
    }
}

int replaceHeldImage(const std::string& path, HeldImage& held, std::span<const std::uint8_t> bytes) {
    const auto mode = static_cast<mode_t>(held.mode);
    const int error = writeWhole(path, bytes, true, &mode, true);
    releaseImage(held);
    return error;
}

void releaseImage(HeldImage& held) {
    if (held.handle >= 0) ::close(static_cast<int>(held.handle));
    held.handle = -1;
}

int createWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    return writeWhole(path, bytes, false, &mode, true);
}

bool closedPipe(int error) { return error == EPIPE; }
int closedPipeStatus() { return 128 + SIGPIPE; }

std::string errorText(int error) {
    if (error == NotRegularFile) return "not a regular file";
    if (error == WriteProtected) return "the image is write-protected: nothing was written";
    if (error == LinkToNothing) return "a link to nothing";
    return std::strerror(error);
}

} // namespace m65::host

int main(int argc, char** argv) {
#if defined(M_MMAP_THRESHOLD)
    // Images and texts of 128 KiB and more are mapped and given back when
    // done, rather than kept in each worker's heap: the memory that a run
    // takes then does not grow with the size of a collection.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    struct sigaction ending {};
    ending.sa_handler = m65::host::onEndingSignal;
    ending.sa_flags = SA_RESETHAND;
    sigemptyset(&ending.sa_mask);
    for (int signal : m65::host::EndingSignals) {
        // A signal that the caller ignores stays ignored.
        struct sigaction was {};
        if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &ending, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    return m65::runM65(argc, argv);
}
