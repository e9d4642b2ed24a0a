// ArgumentList over any command-line text.
//
// What must hold: spaces appended to the line add no parameter; a line
// without double quotes splits exactly at its runs of spaces; every parameter
// is a piece of the line.

#include "argument_list.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using tarlume::ArgumentList;

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes a character, so that any UTF-16 text can be reached.
    std::wstring line;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        line.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    const ArgumentList arguments = ArgumentList::split(line);
    // The system's command line is zero-terminated: what follows a zero is not part of it.
    require(ArgumentList::split(line + L'\0' + L"x y").count() == arguments.count(), "a zero ends the line");
    line.resize(std::min(line.size(), line.find(L'\0')));

    require(ArgumentList::split(line + L"    ").count() == arguments.count(), "trailing spaces add nothing");
    require(arguments.at(arguments.count()).empty(), "past the count is the empty text");
    for (std::size_t i = 0; i < arguments.count(); ++i)
        require(line.find(arguments.at(i)) != std::wstring::npos, "a parameter is a piece of the line");

    if (line.find(L'"') == std::wstring::npos) {
        std::size_t words = 0;
        for (std::size_t at = 0; at < line.size();) {
            while (at < line.size() && line[at] == L' ')
                ++at;
            if (at == line.size()) break;
            const std::size_t end = line.find(L' ', at);
            const std::wstring word = line.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
            if (words > 0) require(arguments.at(words - 1) == word, "unquoted parameters are the words");
            ++words;
            at = end == std::wstring::npos ? line.size() : end;
        }
        require(arguments.count() == (words > 0 ? words - 1 : 0), "one parameter a word after the program name");
    }
    return 0;
}
