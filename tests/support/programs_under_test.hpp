#pragma once

// The programs the end-to-end tests run: the ones this build made, unless an
// environment variable names others (which may put a runner in front, such
// as "wine m65list.exe"). The build compiles the paths in.

#include "run_program.hpp"

#include <string>

namespace m65::fixtures {

inline const std::string& m65list() {
    static const std::string path = fromEnvironment("M65LIST", M65LIST_PATH);
    return path;
}
inline const std::string& m65src() {
    static const std::string path = fromEnvironment("M65SRC", M65SRC_PATH);
    return path;
}
inline const std::string& m65() {
    static const std::string path = fromEnvironment("M65", M65_PATH);
    return path;
}
inline const std::string& tarlume() {
    static const std::string path = fromEnvironment("TARLUME", TARLUME_PATH);
    return path;
}

} // namespace m65::fixtures
