/*
 * Keeps the process-wide state behind m65's messages: the first error of standard output, the
 * quiet flag, and getopt's own globals, which OptionParser resets. Errors from print,
 * noteStdoutError and the last flush gather here until flushStdout returns them. Since next() sets
 * the quiet flag when it meets -q, a note sent before the options are parsed still appears.
 */
#include "command_line.hpp"

#include "host.hpp"
#include "m65.hpp"

#include <cerrno>
#include <cstdio>

namespace m65 {

namespace {
// The first failed write's error, and whether it meant a closed pipe
// (which the system says only at once, on Windows).
int stdoutError = 0;
bool stdoutPipeClosed = false;

// Must run straight after the failing call, while errno still belongs to it. EIO stands in for an
// errno of 0, because a stored 0 means that nothing has failed yet.
void failedNow() {
    if (stdoutError != 0) return;
    stdoutError = errno != 0 ? errno : EIO;
    stdoutPipeClosed = host::closedPipe(stdoutError);
}
} // namespace

void print(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) failedNow();
}

void noteStdoutError(int error, bool closedPipe) {
    if (stdoutError != 0) return;
    stdoutError = error;
    stdoutPipeClosed = closedPipe;
}

StdoutState flushStdout() {
    // print may have left text in the buffer, and its write can then fail as late as here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failedNow();
    return {stdoutError, stdoutPipeClosed};
}

void report(std::string_view text) {
    std::string line = "m65: ";
    line += text;
    line += '\n';
    // Pushes out earlier output first, so that it precedes the message when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {
bool quietRun = false;
} // namespace

bool quiet() { return quietRun; }

void note(std::string_view text) {
    if (!quietRun) report(text);
}

int usageError(std::string_view command, std::string_view text) {
    std::string hint = "Try 'm65";
    if (!command.empty()) hint += " " + std::string(command);
    hint += " --help' for more information.\n";
    report(command.empty() ? std::string(text) : std::string(command) + ": " + std::string(text));
    std::fwrite(hint.data(), 1, hint.size(), stderr);
    return UsageError;
}

// The leading ':' makes getopt_long return ':' for a missing value, apart from '?' for an unknown
// option. longOptions must end with an entry whose name is null.
OptionParser::OptionParser(int argc, char** argv, const char* shortOptions, const option* longOptions)
    : argc_(argc), argv_(argv), shortOptions_(std::string(":q") + shortOptions) {
    for (const option* o = longOptions; o->name != nullptr; ++o)
        longOptions_.push_back(*o);
    longOptions_.push_back({"quiet", no_argument, nullptr, 'q'});
    longOptions_.push_back({nullptr, 0, nullptr, 0});
    // The command's name stands where a program's would; parsing starts anew.
    optind = 0;
    opterr = 0;
}

int OptionParser::next() {
    int c;
    while ((c = getopt_long(argc_, argv_, shortOptions_.c_str(), longOptions_.data(), nullptr)) == 'q')
        quietRun = true;
    if (c != '?' && c != ':') return c;
    // The C libraries differ in what they report and how; the message is
    // made here from the option as written.
    const std::string seen = optind > 0 && optind - 1 < argc_ ? argv_[optind - 1] : "";
    std::string text;
    if (seen.starts_with("--")) {
        const std::size_t equals = seen.find('=');
        // In --force=1 the '=' is at index 7, so the name is the 5 characters from index 2 on:
        // force.
        const std::string name = seen.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const option* known = nullptr;
        int matches = 0;
        for (const option* o = longOptions_.data(); o->name != nullptr; ++o)
            if (std::string_view(o->name).starts_with(name) && !name.empty()) {
                known = o, ++matches;
                // An exact name beats longer options that begin with it. Otherwise a prefix counts
                // when it fits one option; one that fits several is reported as unknown.
                if (name == o->name) {
                    matches = 1;
                    break;
                }
            }
        const std::string shown = "--" + name;
        if (matches != 1) text = "unknown option '" + shown + "'";
        else if (equals != std::string::npos && known->has_arg == no_argument)
            text = "option '" + shown + "' takes no value";
        else text = "option '" + shown + "' needs a value";
    } else {
        const std::string shown = std::string("-") + static_cast<char>(optopt);
        text = c == ':' ? "option '" + shown + "' needs a value" : "unknown option '" + shown + "'";
    }
    usageError(argv_[0], text);
    return '?';
}

} // namespace m65
