// tarlume on Windows: a GUI-subsystem program without a window of its own,
// which splits GetCommandLineW itself and speaks through message boxes.

#include "converter.hpp"
#include "platform.hpp"

#include <windows.h>

namespace tarlume {

namespace {

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null. Both become NoFile, so
// callers have a single value to test.
FileHandle fileOf(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return NoFile;
    return reinterpret_cast<FileHandle>(handle);
}

class Win32Platform final : public Platform {
public:
    ArgumentList arguments() override { return ArgumentList::split(GetCommandLineW()); }

    void lowerCase(Text& text) override {
        // CharLowerW works in place up to the terminating zero and also lowers letters outside
        // ASCII.
        if (!text.empty()) CharLowerW(text.data());
    }

    void messageBox(const Text& text, const Text& title) override {
        MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK);
    }

    // Other programs may read the file while it is open, but not write it. A directory needs no
    // test of its own, because CreateFileW refuses one without FILE_FLAG_BACKUP_SEMANTICS.
    FileHandle openInput(const Text& name) override {
        return fileOf(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    FileHandle createOutput(const Text& name, CreateMode mode) override {
        if (mode == CreateMode::CreateAlways)
            return fileOf(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        // TRUNCATE_EXISTING fails when the file is missing, and it requires GENERIC_WRITE.
        return fileOf(
            CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, 0, nullptr));
    }

    ReadResult read(FileHandle file, std::uint8_t* into, std::size_t count) override {
        DWORD got = 0;
        // At the end of a file ReadFile succeeds with got at 0, so only a real error returns
        // false.
        if (!ReadFile(handleOf(file), into, static_cast<DWORD>(count), &got, nullptr)) return {false, 0};
        return {true, got};
    }

    bool write(FileHandle file, const std::uint8_t* bytes, std::size_t count) override {
        DWORD written = 0;
        // A write that stores fewer bytes than asked is a failure as well.
        return WriteFile(handleOf(file), bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
    }

    void close(FileHandle file) override { CloseHandle(handleOf(file)); }

    std::optional<std::uint64_t> sizeByName(const Text& name) override {
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(name.c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return std::nullopt;
        // The search handle can go at once, since entry already holds its own copy of the
        // attributes and size.
        FindClose(search);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
        // The high half is widened to 64 bits before the shift, which would otherwise lose it:
        // high 1 and low 16 give 4294967312.
        return std::uint64_t{entry.nFileSizeHigh} << 32 | entry.nFileSizeLow;
    }

    std::optional<std::size_t> textToBytes(std::string_view text, std::span<char> into) override {
        // The text is 7-bit: every character widens to the same code. The
        // conversion is measured first, its size counting the terminating zero.
        wide_.clear();
        for (char c : text)
            wide_.push_back(static_cast<wchar_t>(c));
        // The length -1 makes the call run through the terminating zero. "abc" measures 4, so into
        // must have room for 4 bytes although 3 is returned.
        int size = WideCharToMultiByte(CP_ACP, 0, wide_.c_str(), -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0 || static_cast<std::size_t>(size) > into.size()) return std::nullopt;
        if (WideCharToMultiByte(CP_ACP, 0, wide_.c_str(), -1, into.data(), size, nullptr, nullptr) != size)
            return std::nullopt;
        return static_cast<std::size_t>(size - 1); // without the terminating zero
    }

private:
    // Working space of textToBytes, emptied at the start of each call, so nothing carries over
    // between texts.
    Text wide_;
};

} // namespace

} // namespace tarlume

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    tarlume::Win32Platform platform;
    tarlume::runConverter(platform);
    // ExitProcess does not return, so the destructor of platform never runs.
    ExitProcess(0);
}
