// launch PROGRAM HEX: starts PROGRAM with exactly the command line whose
// UTF-8 bytes HEX spells, waits for it and ends with its exit status. The
// tests use it to hand a Windows program a command line that no quoting of
// separate arguments would produce.

#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string line;
    for (const char* hex = argv[2]; hex[0] != '\0' && hex[1] != '\0'; hex += 2)
        line += static_cast<char>(std::stoi(std::string(hex, 2), nullptr, 16));
    std::wstring commandLine(line.size() + 1, L'\0');
    int length = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), commandLine.data(),
                                     static_cast<int>(commandLine.size()));
    commandLine.resize(static_cast<std::size_t>(length));
    std::wstring program(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 4;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
