#pragma once

// The dates and times that m65 writes into directory entries where a disk
// keeps them: a host file's, the clock's, or one given by --date.

#include "disk_changes.hpp"
#include "host.hpp"

#include <string>

namespace m65 {

disk::Stamp stampOf(const host::LocalTime& time);

// The time the file or folder at `path` was last written; zeros (no date)
// where it cannot be had.
disk::Stamp modifiedStamp(const std::string& path);

// A --date: "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (a T
// for the blank too), a date a SpartaDOS disk holds (1980 to 2079); false
// where it is none.
bool readDate(const std::string& text, disk::Stamp& stamp);

} // namespace m65
