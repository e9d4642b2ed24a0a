#pragma once

#include "owned_text.hpp"

#include <cstddef>
#include <string_view>

namespace tarlume {

// Names and messages in the system's own characters: UTF-16 on Windows; on
// POSIX systems every byte of a name is one character, so that any name
// survives the round trip unchanged.
using Text = OwnedText<wchar_t>;

// The parameters of a command line, the program's own name not counted.
class ArgumentList {
public:
    ArgumentList() = default;
    // The parameters of a range of texts, in its order.
    template <class Parameters> explicit ArgumentList(const Parameters& parameters) {
        for (const auto& parameter : parameters)
            add(parameter);
    }

    // Splits a whole command line, program name first. Only spaces separate
    // parameters; a double quote opens a parameter that runs to the next
    // double quote (there is no escape), and scanning goes on right after it.
    // The line ends at a zero, as the system's zero-terminated one does.
    static ArgumentList split(std::wstring_view commandLine);

    // Adds a parameter after the others; it holds no zero.
    void add(std::wstring_view parameter);

    std::size_t count() const { return count_; }
    // The parameter at `index`, 0 being the first after the program's name;
    // the empty text at or past the count.
    Text at(std::size_t index) const;

private:
    // The parameters one after the other, each ended by a zero, which no
    // parameter holds.
    Text joined_;
    std::size_t count_ = 0;
};

} // namespace tarlume
