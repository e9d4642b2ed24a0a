/*
 * Runs a program as a child process and returns its output, error output and exit state, with
 * helpers that prepare its files and bring expected and actual text into a comparable form. A run
 * splits the program string into words, adds a runner if one is configured, spawns the child with
 * redirected streams, feeds its input, polls until it ends or times out, and reads the captured
 * output back. Environment variables are consulted on each call and influence both how a program
 * is started and which name it is expected to show for itself.
 */
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace m65::fixtures {

namespace {

// Splits at any run of white space and knows no quoting, so a path that contains a space comes out
// as two words. Blank text gives an empty list.
std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Reads from the descriptor's current offset until end of file or an error.
std::string drain(int fd) {
    std::string bytes;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    return bytes;
}

// Nonzero means failure, so callers pass a condition that is true when the step went wrong.
void check(int result, const char* what) {
    if (result != 0) throw std::runtime_error(std::string(what) + " failed");
}

} // namespace

Run runProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> words = splitAtSpaces(program);
    if (words.empty()) throw std::invalid_argument("no program to run");
    // A runner for every program of a suite, such as valgrind.
    if (words.size() == 1) {
        // A program string of several words already brings its own runner and is not wrapped
        // again. With M65_RUNNER set to "valgrind -q", the single word "m65" becomes "valgrind",
        // "-q", "m65".
        const std::vector<std::string> runner = splitAtSpaces(fromEnvironment("M65_RUNNER", ""));
        words.insert(words.begin(), runner.begin(), runner.end());
    }
    const std::string executable = words.front();
    // The path to start was saved above, so the child can see another argv[0] while the same file
    // is run. Behind a runner the last word must stay the real path, because the runner has to
    // find the program by it.
    if (!options.argv0.empty() && words.size() == 1) words.back() = options.argv0;
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Output goes to files, which never block the child however much it writes.
    char outName[] = "/tmp/m65-out-XXXXXX", errName[] = "/tmp/m65-err-XXXXXX";
    int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName);
    int inPipe[2];
    check(outFd < 0 || errFd < 0 || ::pipe(inPipe) != 0, "creating the capture files");

    posix_spawn_file_actions_t actions;
    // The child carries out these actions in the order they are added, so each descriptor is
    // duplicated to its standard number before the original is closed.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    // A pipe whose read end is closed before the child starts, so that writing to standard output
    // fails.
    int gone[2] = {-1, -1};
    if (options.stdoutReaderGone) {
        check(::pipe(gone), "making a pipe");
        ::close(gone[0]);
        posix_spawn_file_actions_adddup2(&actions, gone[1], 1);
        posix_spawn_file_actions_addclose(&actions, gone[1]);
    } else if (options.closeStdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (!options.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, options.mergeErrIntoOut ? outFd : errFd, 2);
    // The child must not keep inPipe[1]: while it held a write end of its own input pipe, it would
    // never see end of file there.
    for (int fd : {outFd, errFd, inPipe[0], inPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    // Added after the open action, so a relative stdoutPath is resolved in the caller's directory
    // and not in workingDirectory.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    pid_t child;
    // An ignored signal stays ignored across exec.
    struct sigaction ignore {}, was {};
    // With SIGPIPE ignored, the child's write to the abandoned pipe returns EPIPE instead of
    // killing it. The caller's own setting is put back right after the spawn.
    ignore.sa_handler = SIG_IGN;
    if (options.stdoutReaderGone) ::sigaction(SIGPIPE, &ignore, &was);
    // Returns an error number instead of setting errno. A failure is thrown only at the end, once
    // the descriptors are closed and the capture files removed.
    int spawned = ::posix_spawnp(&child, executable.c_str(), &actions, nullptr, argv.data(), environ);
    if (options.stdoutReaderGone) {
        ::sigaction(SIGPIPE, &was, nullptr);
        ::close(gone[1]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    // Without input the pipe is simply closed, and the child reads end of file at once.
    if (spawned == 0 && !options.stdinBytes.empty())
        check(::write(inPipe[1], options.stdinBytes.data(), options.stdinBytes.size()) !=
                  static_cast<ssize_t>(options.stdinBytes.size()),
              "feeding standard input");
    ::close(inPipe[1]);

    Run run;
    if (spawned == 0) {
        int status = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::seconds(options.timeoutSeconds);
        // Starts out true when no signal is asked for, which skips the sending branch below.
        bool signalled = options.signal == 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (!signalled && std::chrono::steady_clock::now() >= start + options.signalAfter) {
                ::kill(child, options.signal);
                signalled = true;
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                // The child has been killed and reaped by now, so no zombie is left behind.
                run.timedOut = true;
                break;
            }
            // Polls finely until the signal is due, to send it close to the requested moment, and
            // more slowly afterwards.
            std::this_thread::sleep_for(signalled ? std::chrono::microseconds(1000) : std::chrono::microseconds(50));
        }
        // A timeout gives status -1 and signal 0, so the SIGKILL sent above is not mistaken for a
        // crash of the program.
        run.status = WIFEXITED(status) && !run.timedOut ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) && !run.timedOut ? WTERMSIG(status) : 0;
    }
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    // The child wrote through duplicates that share the file offset with these descriptors;
    // without the rewind above, reading would begin where its output ended.
    run.out = drain(outFd);
    run.err = drain(errFd);
    ::close(outFd);
    ::close(errFd);
    ::unlink(outName);
    ::unlink(errName);
    if (spawned != 0) throw std::runtime_error("cannot start " + executable);
    return run;
}

// A variable that is set but empty counts as unset.
std::string fromEnvironment(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool testingWindowsPrograms() { return fromEnvironment("M65_WINDOWS", "") == "1"; }

// The program is the last word, after any runner: "wine m65list.exe" gives "m65list.exe". The
// string must hold at least one word.
std::string executableOf(const std::string& program) { return splitAtSpaces(program).back(); }

// Mirrors runProgram: behind a runner argv0 is not replaced, so the program's own path is what it
// sees.
std::string shownName(const std::string& program, const std::string& argv0) {
    if (testingWindowsPrograms()) return windowsPath(executableOf(program));
    const bool runner = splitAtSpaces(program).size() > 1 || !fromEnvironment("M65_RUNNER", "").empty();
    return runner ? executableOf(program) : argv0;
}

// Wine maps drive Z: to the root directory by default, so "/tmp/a/../b.txt" becomes
// "Z:\tmp\b.txt".
std::string windowsPath(const std::string& path) {
    std::string name = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

// Expects bare line feeds; one that already follows a carriage return gains a second.
std::string withCrLf(const std::string& text) {
    std::string converted;
    for (char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

namespace {

// Appends one UTF-16 code unit of a relay string as UTF-8.
void appendUnit(std::string& out, unsigned unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        // For example, 0xE9 becomes the two bytes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | unit >> 6);
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | unit >> 12);
        out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// Reads the string that starts after L" at `at`, undoing the relay's escapes.
std::string relayString(const std::string& line, std::size_t& at) {
    std::string text;
    while (at < line.size() && line[at] != '"') {
        char c = line[at++];
        // A backslash that ends the line has nothing to escape and is kept as it is.
        if (c != '\\' || at == line.size()) {
            text += c;
            continue;
        }
        char escaped = line[at++];
        switch (escaped) {
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        default:
            // Four hexadecimal digits name one code unit. The first is already consumed, so three
            // more must remain: \00e9 gives 0xE9.
            if (std::isxdigit(static_cast<unsigned char>(escaped)) && at + 3 <= line.size()) {
                appendUnit(text, static_cast<unsigned>(std::stoul(line.substr(at - 1, 4), nullptr, 16)));
                at += 3;
            } else {
                text += escaped;
            }
        }
    }
    // Steps over the closing quote, so the caller goes on at the character after it.
    ++at;
    return text;
}

} // namespace

std::string messagesFromRelay(const std::string& trace) {
    static const std::string call = "Call user32.MessageBoxW(";
    std::string messages;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = line.find(call);
        if (at == std::string::npos) continue;
        at += call.size();
        // The arguments come in the order owner, text, title, style; owner and style are taken as
        // eight characters each.
        const std::string owner = line.substr(at, 8);
        at = line.find("L\"", at) + 2;
        std::string text = relayString(line, at);
        at = line.find("L\"", at) + 2;
        const std::string title = relayString(line, at);
        // Skips the comma that follows the title's closing quote.
        const std::string style = line.substr(at + 1, 8);
        // Removes just the carriage return, so expected texts can be written with plain line
        // feeds.
        for (std::size_t crlf; (crlf = text.find("\r\n")) != std::string::npos;)
            text.erase(crlf, 1);
        messages += title + ": " + text + "\n";
        // Nonzero values are added to the result, so an unexpected owner or style shows up in a
        // comparison.
        if (owner != "00000000" || style != "00000000") messages += "(owner " + owner + ", style " + style + ")\n";
    }
    return messages;
}

ScratchDirectory::ScratchDirectory() {
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char name[] = "/tmp/m65-test-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    path_ = name;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // A test may have taken away rights on the directory, which would keep its contents from being
    // removed. The error code keeps both calls from throwing file system errors out of the
    // destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Keys are paths relative to the folder. Directories get an entry of their own, so empty ones
// count in a comparison too.
std::map<std::string, std::string> treeOf(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        files[std::filesystem::relative(item.path(), folder).string()] =
            item.is_directory() ? "<folder>" : readFile(item.path().string());
    return files;
}

std::map<std::string, std::string> exportedTreeOf(const std::string& folder) {
    std::map<std::string, std::string> files = treeOf(folder);
    // Drops this entry at the top of the tree only; one of the same name in a subfolder stays.
    files.erase(".m65-export");
    return files;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Also catches a failed open, for example when the parent folder does not exist.
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace m65::fixtures
