#pragma once

// What every m65 command says and how it reads its command line: messages
// on standard error ("m65: ..."), -q, writes to standard output and their
// errors, usage errors and the options.

#include <getopt.h>

#include <string>
#include <string_view>
#include <vector>

namespace m65 {

// "m65: TEXT" and a newline on standard error.
void report(std::string_view text);

// A usage error of `command`: the text, a hint to its --help, status 2.
int usageError(std::string_view command, std::string_view text);

// Writes all of `text` to standard output.
void print(std::string_view text);
// Flushes standard output: no error, or that of the first write that failed
// (print's, or one that noteStdoutError keeps) and whether it meant that
// the reader closed the pipe.
struct StdoutState {
    int error = 0;
    bool closedPipe = false;
};
StdoutState flushStdout();
void noteStdoutError(int error, bool closedPipe);

// "m65: TEXT" on standard error, as report says it, unless -q asked for
// errors only: for notes, warnings and summaries.
void note(std::string_view text);
bool quiet();

// Parses the options of `command` with getopt_long; returns the option
// character, -1 at the end, or '?' after reporting a usage error. Options may
// stand anywhere among the operands. -q, --quiet, which every command takes,
// is taken here.
class OptionParser {
public:
    OptionParser(int argc, char** argv, const char* shortOptions, const option* longOptions);
    int next();
    // The operands, once next() has returned -1.
    int operandCount() const { return argc_ - optind; }
    char* operand(int i) const { return argv_[optind + i]; }

private:
    int argc_;
    char** argv_;
    std::string shortOptions_;
    std::vector<option> longOptions_;
};

} // namespace m65
