/*
 * Ends the program with a message under a stored name; only the name's pointer is kept, so its
 * text must outlive every later call.
 */
#include "fatal.hpp"

#include "stdio_files.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
const char* storedName = "";
}

void setProgramName(const char* name) { storedName = name; }

const char* programName() { return storedName; }

void fatal(const char* format, ...) {
    standardOutput().flush();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", storedName);
    va_list values;
    va_start(values, format);
    std::vfprintf(stderr, format, values);
    va_end(values);
    std::exit(1);
}
