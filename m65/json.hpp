#pragma once

#include <string>
#include <string_view>

namespace m65 {

// `text` as a JSON string, quotes included. Control characters are escaped;
// a byte that is not part of valid UTF-8 (a path on POSIX may hold any)
// becomes U+FFFD, so that the output is always well-formed.
std::string jsonString(std::string_view text);

} // namespace m65
