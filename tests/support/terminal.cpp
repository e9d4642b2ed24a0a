/*
 * Starts a child on a new pseudo-terminal, gathers its output in a loop that waits at most 100 ms
 * at a time, then reaps it and turns its wait status into a TerminalRun. The runner from
 * M65_RUNNER, if set, goes in front of the program and is split at spaces with it, while args stay
 * whole.
 */
#include "terminal.hpp"

#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace m65::fixtures {

TerminalRun runInTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workingDirectory, const std::vector<std::string>& environment) {
    std::vector<std::string> words;
    std::istringstream in(fromEnvironment("M65_RUNNER", "") + " " + program);
    for (std::string word; in >> word;)
        words.push_back(word);
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, which must stay unchanged until execvp.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    termios raw{};
    cfmakeraw(&raw);
    winsize size{24, 80, 0, 0};
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, &raw, &size);
    if (child < 0) throw std::runtime_error("cannot open a pseudo-terminal");
    if (child == 0) {
        // Standard input leaves the terminal, so a program that reads it meets end of file instead
        // of waiting.
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
        for (const std::string& setting : environment) {
            // Split at the first equals sign: A=b=c sets A to b=c.
            const std::size_t equals = setting.find('=');
            if (equals == std::string::npos) ::unsetenv(setting.c_str());
            else ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    TerminalRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char chunk[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            const ssize_t got = ::read(terminal, chunk, sizeof chunk);
            // Linux reports the closed far side as a read error, not as 0, so both end the loop.
            if (got <= 0) break; // the program and all it started have closed the terminal
            run.output.append(chunk, static_cast<std::size_t>(got));
        } else if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            run.timedOut = true;
            break;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    // A run that timed out keeps -1 even if the child exited just before the kill.
    run.status = WIFEXITED(status) && !run.timedOut ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace m65::fixtures
