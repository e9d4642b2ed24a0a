// The m65 program on Windows: the arguments arrive as UTF-16 and are kept as
// UTF-8; every path is turned back into UTF-16 for the system, so that names
// in any script work.

#include "host.hpp"
#include "file_buffer.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace m65::host {

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

int lastError() { return errno != 0 ? errno : EIO; }

int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

std::atomic<unsigned> temporaryCount{0};

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const unsigned part = bytes.size() < 0x10000000 ? static_cast<unsigned>(bytes.size()) : 0x10000000;
        const int wrote = _write(fd, bytes.data(), part);
        if (wrote <= 0) return wrote == 0 ? ENOSPC : lastError();
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return 0;
}

} // namespace

int readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::uint64_t& size) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE)) return NotRegularFile;
    std::FILE* file = _wfopen(wide(path).c_str(), L"rb");
    if (file == nullptr) return lastError();
    // A pipe or a device opened by its name is no file to read to its end.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        std::fclose(file);
        return NotRegularFile;
    }
    int error = 0;
    if (_fseeki64(file, 0, SEEK_END) != 0) error = lastError();
    const long long end = error == 0 ? _ftelli64(file) : -1;
    if (error == 0 && (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0)) error = lastError();
    if (error == 0) {
        size = static_cast<std::uint64_t>(end);
        bytes.resize(size < limit ? static_cast<std::size_t>(size) : limit);
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        if (got < bytes.size() && std::ferror(file)) error = lastError();
        bytes.resize(got);
        if (got < size && got < limit) size = got;
    }
    std::fclose(file);
    return error;
}

namespace {

// A FILETIME (100 ns since 1601) as nanoseconds since 1970.
std::int64_t sinceUnixEpoch(FILETIME time) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - 116'444'736'000'000'000) * 100;
}

} // namespace

int stampOf(const std::string& path, FileStamp& stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return errnoOf(GetLastError());
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return NotRegularFile;
    stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.modified = sinceUnixEpoch(data.ftLastWriteTime);
    return 0;
}

std::vector<NamedStamp> stampsIn(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<NamedStamp> stamps(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        stamps[i].error = stampOf(folder + "/" + names[i], stamps[i].stamp);
    return stamps;
}

std::int64_t timeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return sinceUnixEpoch(now);
}

namespace {

LocalTime localOf(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

} // namespace

int modifiedLocal(const std::string& path, LocalTime& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return errnoOf(GetLastError());
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return errnoOf(GetLastError());
    time = localOf(local);
    return 0;
}

LocalTime localNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return localOf(now);
}

namespace {

PathKind kindOfAttributes(DWORD attributes, bool followLink) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT && !followLink) return PathKind::Link;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

} // namespace

int listFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide(path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return errnoOf(GetLastError());
    do {
        const std::string name = utf8(found.cFileName);
        if (name == "." || name == "..") continue;
        entries.push_back({name, kindOfAttributes(found.dwFileAttributes, false)});
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return error == ERROR_NO_MORE_FILES ? 0 : errnoOf(error);
}

std::string absolutePath(const std::string& path) {
    wchar_t full[MAX_PATH * 4];
    const DWORD size = GetFullPathNameW(wide(path).c_str(), MAX_PATH * 4, full, nullptr);
    if (size == 0 || size >= MAX_PATH * 4) return {};
    std::string absolute = utf8(full);
    while (absolute.size() > 3 && (absolute.back() == '\\' || absolute.back() == '/'))
        absolute.pop_back();
    return absolute;
}

std::string absoluteName(const std::string& path) {
    std::string absolute = absolutePath(path);
    while (!absolute.empty() && (absolute.back() == '\\' || absolute.back() == '/'))
        absolute.pop_back();
    const std::size_t slash = absolute.find_last_of("/\\:");
    return slash == std::string::npos ? absolute : absolute.substr(slash + 1);
}

bool isTerminal(std::FILE* stream) {
    if (!_isatty(_fileno(stream))) return false;
    // A console shows colours once it is asked to read escape sequences.
    const HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) && SetConsoleMode(console, mode | 0x0004 /* virtual terminal processing */);
}

unsigned processorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors;
}

int readImage(const std::string& path, std::size_t limit, FileBuffer& image, std::uint64_t& size,
              WantsWhole whole, bool, FileStamp* stamp, WantsWhole) {
    Bytes bytes;
    // The stamp before the bytes, so that a change while they are read
    // shows; where there is none (what is no file), one that matches no
    // other, and the reading says what the file is.
    if (stamp != nullptr && stampOf(path, *stamp) != 0) *stamp = {UINT64_MAX, 0};
    if (whole != nullptr) {
        if (const int error = readFile(path, 16, bytes, size)) return error;
        if (!whole(bytes, size)) {
            image = FileBuffer::of(std::move(bytes));
            return 0;
        }
    }
    const int error = readFile(path, limit, bytes, size);
    if (error == 0) image = FileBuffer::of(std::move(bytes));
    return error;
}

PathKind kindOf(const std::string& path, bool followLink) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return kindOfAttributes(attributes, followLink);
    // Something that a folder lists but that has no attributes of a file
    // (Wine says so of a FIFO) is there, and no file.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
               ? PathKind::Missing
               : PathKind::Other;
}

int makeFolder(const std::string& path) { return _wmkdir(wide(path).c_str()) == 0 ? 0 : lastError(); }
int removeEmptyFolder(const std::string& path) { return _wrmdir(wide(path).c_str()) == 0 ? 0 : lastError(); }

namespace {

// A file has a temporary name from its creation until it is moved to its
// own or removed; each such time holds this lock shared. Ctrl+C, Ctrl+Break
// and a closed console take it whole before the run ends: the files being
// written are finished or removed first, and no new one is begun.
std::shared_mutex naming;

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) naming.lock();
    return FALSE; // the system's own handler ends the run
}

// A temporary file beside `path`, created new, its name in `temporary`.
int createTemporary(const std::string& path, std::wstring& temporary, int& fd) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0;; ++attempt) {
        temporary = wide(folder + "." + base + "." + std::to_string(_getpid()) + "-" +
                         std::to_string(temporaryCount.fetch_add(1)) + ".part");
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
            if (fd >= 0) return 0;
            CloseHandle(file);
            DeleteFileW(temporary.c_str());
            return EMFILE;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) return errnoOf(error);
    }
}

// How many files this thread has under temporary names now: the lock is
// taken for the first and given back with the last (a thread may make an
// executable and its listing at once; a shared lock taken twice by one
// thread could wait for ever on a Ctrl+C between).
thread_local int heldNames = 0;

void holdNaming() {
    if (heldNames++ == 0) naming.lock_shared();
}
void releaseNaming() {
    if (--heldNames == 0) naming.unlock_shared();
}

} // namespace

struct UnnamedFile::State {
    std::wstring temporary;
    std::string path;
    bool flush = false;
    ~State() {
        if (!temporary.empty()) _wunlink(temporary.c_str());
        releaseNaming();
    }
};

UnnamedFile::UnnamedFile() = default;
UnnamedFile::UnnamedFile(UnnamedFile&&) noexcept = default;
UnnamedFile& UnnamedFile::operator=(UnnamedFile&&) noexcept = default;
UnnamedFile::~UnnamedFile() = default;

namespace {

// Writes `bytes` to a temporary file beside `path`, flushed where `flush`;
// nameWholeFile moves it to `path`.
int startWhole(const std::string& path, std::span<const std::uint8_t> bytes, bool flush, UnnamedFile& made) {
    holdNaming();
    made.state = std::make_unique<UnnamedFile::State>();
    UnnamedFile::State& state = *made.state;
    state.path = path;
    state.flush = flush;
    int fd = -1;
    if (int error = createTemporary(path, state.temporary, fd)) {
        state.temporary.clear();
        made.state.reset();
        return error;
    }
    int error = writeAll(fd, bytes);
    if (error == 0 && flush && _commit(fd) != 0) error = lastError();
    if (_close(fd) != 0 && error == 0) error = lastError();
    if (error != 0) made.state.reset();
    return error;
}

int writeWhole(const std::string& path, std::span<const std::uint8_t> bytes, bool replace, bool flush) {
    UnnamedFile file;
    if (int error = startWhole(path, bytes, flush, file)) return error;
    return nameWholeFile(file, replace);
}

} // namespace

int startWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool, UnnamedFile& file,
                   FileStamp* stamp) {
    const int error = startWhole(path, bytes, false, file);
    if (error == 0 && stamp != nullptr && stampOf(utf8(file.state->temporary.c_str()), *stamp) != 0) *stamp = {};
    return error;
}

int nameWholeFile(UnnamedFile& made, bool replace) {
    if (!made.state) return EINVAL;
    const std::unique_ptr<UnnamedFile::State> state = std::move(made.state);
    // Without MOVEFILE_REPLACE_EXISTING the move makes only a new name.
    const DWORD how = (replace ? MOVEFILE_REPLACE_EXISTING : 0) | (state->flush ? MOVEFILE_WRITE_THROUGH : 0);
    // A file that another program holds open for a moment (a reader, a
    // look at what the path is, a virus scanner) cannot be replaced until
    // it lets go: the move is tried again for a while.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(state->temporary.c_str(), wide(state->path).c_str(), how)) break;
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || !replace || attempt == 200)
            return errnoOf(error);
        Sleep(10);
    }
    state->temporary.clear();
    return 0;
}

int writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool replace, FileStamp* stamp) {
    const int error = writeWhole(path, bytes, replace, false);
    return error != 0 || stamp == nullptr ? error : stampOf(path, *stamp);
}

namespace {

// The names that Windows keeps for its devices, in any folder and with any
// extension: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9.
bool deviceName(const std::string& path) {
    if (path.starts_with("\\\\.\\") || path.starts_with("//./")) return true;
    const std::size_t slash = path.find_last_of("/\\:");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONOUT$") return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// CON (or CONOUT$): the console.
bool consoleName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\:");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return base == "CON" || base.starts_with("CON.") || base == "CONOUT$";
}

// Whether the program has a console to write to.
bool hasConsole() {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
    CloseHandle(console);
    return true;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION b;
    return other != INVALID_HANDLE_VALUE && other != nullptr && GetFileType(other) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(other, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

int outputTargetOf(const std::string& named, OutputTarget& target) {
    target = {};
    target.path = named;
    if (deviceName(named)) {
        // The console, where the program has none (started without one, as
        // under a service or a pipe-fed Wine), is what it writes to: its
        // standard output.
        target.kind = consoleName(named) && !hasConsole() ? OutputTarget::Kind::StandardOutput : OutputTarget::Kind::Stream;
        return 0;
    }
    const DWORD attributes = GetFileAttributesW(wide(named).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errnoOf(error);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    const HANDLE file = CreateFileW(wide(named).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A link whose end is not there.
        const DWORD error = GetLastError();
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return LinkToNothing;
        return errnoOf(error);
    }
    int error = 0;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        target.kind = OutputTarget::Kind::Stream;
    } else if (!GetFileInformationByHandle(file, &information)) {
        error = errnoOf(GetLastError());
    } else if (sameFile(information, GetStdHandle(STD_OUTPUT_HANDLE))) {
        target.kind = OutputTarget::Kind::StandardOutput;
    } else if (sameFile(information, GetStdHandle(STD_ERROR_HANDLE))) {
        target.kind = OutputTarget::Kind::StandardError;
    } else {
        target.kind = OutputTarget::Kind::File;
        target.names = information.nNumberOfLinks;
        // A link's end is what is replaced.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            wchar_t final[MAX_PATH * 4];
            const DWORD size = GetFinalPathNameByHandleW(file, final, MAX_PATH * 4, FILE_NAME_NORMALIZED);
            if (size == 0 || size >= MAX_PATH * 4) {
                error = errnoOf(GetLastError());
            } else {
                std::wstring path(final, size);
                if (path.starts_with(L"\\\\?\\")) path = path.substr(4);
                target.path = utf8(path.c_str());
            }
        }
    }
    CloseHandle(file);
    return error;
}

int writeIntoStream(const std::string& path, std::span<const std::uint8_t> bytes) {
    // The console is written through its output buffer.
    const std::string name = consoleName(path) ? "CONOUT$" : path;
    const HANDLE file = CreateFileW(wide(name).c_str(), GENERIC_READ * consoleName(path) | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return errnoOf(GetLastError());
    int error = 0;
    while (!bytes.empty() && error == 0) {
        const DWORD part = bytes.size() < 0x10000000 ? static_cast<DWORD>(bytes.size()) : 0x10000000;
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data(), part, &wrote, nullptr)) error = errnoOf(GetLastError());
        else if (wrote == 0) error = ENOSPC;
        else bytes = bytes.subspan(wrote);
    }
    CloseHandle(file);
    return error;
}

const char* textLineEnd() { return "\r\n"; }

void binaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

namespace {

// A mutex of the system named after the image's full path: the file itself
// is not held open, since Windows replaces no file that is open.
HANDLE imageMutex(const std::string& path) {
    wchar_t full[MAX_PATH * 4];
    const DWORD size = GetFullPathNameW(wide(path).c_str(), MAX_PATH * 4, full, nullptr);
    std::wstring name = size > 0 && size < MAX_PATH * 4 ? std::wstring(full, size) : wide(path);
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a of the path in lower case
    for (wchar_t c : name) {
        hash ^= static_cast<std::uint64_t>(towlower(c));
        hash *= 1099511628211ull;
    }
    wchar_t mutexName[64];
    swprintf(mutexName, 64, L"Local\\m65-image-%016llx", static_cast<unsigned long long>(hash));
    return CreateMutexW(nullptr, FALSE, mutexName);
}

} // namespace

int holdImage(const std::string& path, std::size_t limit, HeldImage& held) {
    const auto writeProtected = [&path] {
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
               !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    if (writeProtected()) return WriteProtected;
    const HANDLE mutex = imageMutex(path);
    if (mutex == nullptr) return errnoOf(GetLastError());
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return EIO;
    }
    held.handle = reinterpret_cast<std::intptr_t>(mutex);
    if (writeProtected()) {
        releaseImage(held);
        return WriteProtected;
    }
    std::uint64_t size = 0;
    if (const int error = readFile(path, limit, held.bytes, size)) {
        releaseImage(held);
        return error;
    }
    return 0;
}

int replaceHeldImage(const std::string& path, HeldImage& held, std::span<const std::uint8_t> bytes) {
    const int error = writeWhole(path, bytes, true, true);
    releaseImage(held);
    return error;
}

void releaseImage(HeldImage& held) {
    if (held.handle != -1) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(held.handle);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    held.handle = -1;
}

int createWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    return writeWhole(path, bytes, false, true);
}

bool closedPipe(int error) {
    // The C library says EINVAL (or EPIPE) where the pipe's reader is gone,
    // and the system why: no process at the other end.
    const DWORD why = GetLastError();
    return error == EPIPE || (error == EINVAL && (why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE ||
                                                  why == ERROR_PIPE_NOT_CONNECTED));
}
int closedPipeStatus() { return 1; }

std::string errorText(int error) {
    if (error == NotRegularFile) return "not a regular file";
    if (error == WriteProtected) return "the image is write-protected: nothing was written";
    if (error == LinkToNothing) return "a link to nothing";
    return std::strerror(error);
}

} // namespace m65::host

// Names reach the program as typed, wildcards included.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
    // The console shows what the program writes as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCtrlHandler(m65::host::onConsoleControl, TRUE);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(m65::host::utf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return m65::runM65(argc, pointers.data());
}
