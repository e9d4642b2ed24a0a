#include "argument_list.hpp"

namespace tarlume {

ArgumentList ArgumentList::split(std::wstring_view line) {
    std::vector<Text> found;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && line[at] == L' ')
            ++at;
        if (at == line.size()) break;
        std::size_t end;
        if (line[at] == L'"') {
            ++at;
            end = line.find(L'"', at);
            if (end == std::wstring_view::npos) end = line.size();
            found.emplace_back(line.substr(at, end - at));
            at = end < line.size() ? end + 1 : end;
        } else {
            end = line.find(L' ', at);
            if (end == std::wstring_view::npos) end = line.size();
            found.emplace_back(line.substr(at, end - at));
            at = end;
        }
    }
    // The first parameter found is the program's own name.
    if (!found.empty()) found.erase(found.begin());
    return ArgumentList(std::move(found));
}

} // namespace tarlume
