#pragma once

#include "platform/platform.hpp"

namespace tarlume {

// One run of tarlume: converts the file named first on the command line into
// NAME.txt beside it and speaks only through message boxes. Every way out
// closes what it opened; the exit status is always 0.
void runConverter(Platform& platform);

} // namespace tarlume
