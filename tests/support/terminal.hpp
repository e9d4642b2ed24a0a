#pragma once

// Runs a program with its standard output and standard error on a
// pseudo-terminal of its own, as a person at a terminal would, and captures
// what appears there, byte for byte (the terminal is raw: nothing is
// translated).

#include <string>
#include <vector>

namespace m65::fixtures {

struct TerminalRun {
    std::string output; // standard output and standard error, as they arrived
    int status = -1;
    bool timedOut = false;
};

// `environment` holds NAME=VALUE to set and NAME to unset.
TerminalRun runInTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workingDirectory, const std::vector<std::string>& environment = {});

} // namespace m65::fixtures
