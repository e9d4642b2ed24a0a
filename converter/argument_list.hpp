#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarlume {

// Names and messages in the system's own characters: UTF-16 on Windows; on
// POSIX systems every byte of a name is one character, so that any name
// survives the round trip unchanged.
using Text = std::wstring;

// The parameters of a command line, the program's own name not counted.
class ArgumentList {
public:
    ArgumentList() = default;
    explicit ArgumentList(std::vector<Text> parameters) : parameters_(std::move(parameters)) {}

    // Splits a whole command line, program name first. Only spaces separate
    // parameters; a double quote opens a parameter that runs to the next
    // double quote (there is no escape), and scanning goes on right after it.
    static ArgumentList split(std::wstring_view commandLine);

    std::size_t count() const { return parameters_.size(); }
    // The parameter at `index`, 0 being the first after the program's name;
    // the empty text at or past the count.
    Text at(std::size_t index) const { return index < parameters_.size() ? parameters_[index] : Text(); }

private:
    std::vector<Text> parameters_;
};

} // namespace tarlume
