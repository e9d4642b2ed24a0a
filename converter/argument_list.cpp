/*
 * Cuts a command line into parameters and keeps them in one growing text, each followed by a zero.
 * Splitting reads left to right, drops the first piece as the program's name and adds the rest;
 * lookup walks the zeros from the start.
 */
#include "argument_list.hpp"

#include <algorithm>

namespace tarlume {

ArgumentList ArgumentList::split(std::wstring_view line) {
    // A command line is a zero-terminated string: it ends at its first zero.
    line = {line.data(), std::min(line.size(), line.find(L'\0'))};
    ArgumentList found;
    bool programName = true;
    const auto take = [&](std::size_t from, std::size_t to) {
        // The first parameter found is the program's own name.
        if (!programName) found.add({line.data() + from, to - from});
        programName = false;
    };
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && line[at] == L' ')
            ++at;
        if (at == line.size()) break;
        // A quote opens a parameter only here, at its start: a"b c" gives a"b and c", while "a"b
        // gives a and b. An unclosed quote runs to the end of the line.
        std::size_t end;
        if (line[at] == L'"') {
            ++at;
            end = line.find(L'"', at);
            if (end == std::wstring_view::npos) end = line.size();
            take(at, end);
            at = end < line.size() ? end + 1 : end;
        } else {
            end = line.find(L' ', at);
            if (end == std::wstring_view::npos) end = line.size();
            take(at, end);
            at = end;
        }
    }
    return found;
}

void ArgumentList::add(std::wstring_view parameter) {
    joined_.append(parameter);
    joined_.push_back(L'\0');
    ++count_;
}

Text ArgumentList::at(std::size_t index) const {
    if (index >= count_) return {};
    const wchar_t* parameter = joined_.c_str();
    // Each step skips one parameter and its zero, so an empty parameter still counts.
    for (; index > 0; --index)
        parameter += std::wstring_view(parameter).size() + 1;
    return Text(std::wstring_view(parameter));
}

} // namespace tarlume
