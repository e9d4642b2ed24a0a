#pragma once

// The console lister's fatal-error reporter: flushes the listing so far,
// writes "NAME: " and the message to standard error, and ends with status 1.
void setProgramName(const char* name);
const char* programName();

[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char* format, ...);
