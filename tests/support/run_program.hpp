#pragma once

// Runs a built program the way a shell would and captures what it leaves:
// standard output, standard error and the exit status, byte for byte.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace m65::fixtures {

struct Run {
    std::string out;
    std::string err;
    int status = -1; // the exit status; -1 when the program did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    bool timedOut = false;
};

struct RunOptions {
    std::string argv0;            // empty: the program path; not for programs run through a runner
    bool mergeErrIntoOut = false; // both streams into one pipe, in the order written
    std::string stdoutPath;       // non-empty: standard output opened on this path
    bool closeStdout = false;
    // Standard output a pipe whose reader has gone, and SIGPIPE ignored: as
    // a pipeline leaves a writer that ignores the signal when its reader
    // ends first.
    bool stdoutReaderGone = false;
    std::string stdinBytes;       // fed through a pipe
    std::string workingDirectory; // empty: the test's own
    int timeoutSeconds = 120;     // then the program is killed and the run counts as hung
    int signal = 0;               // non-zero: sent to the program once `signalAfter` has passed
    std::chrono::microseconds signalAfter{0};
};

// `program` may hold a runner in front of it ("wine prog.exe"): it is split at
// spaces. A program without one gets the runner that M65_RUNNER names, if any.
Run runProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// The value of an environment variable, or `fallback` where it is not set.
std::string fromEnvironment(const char* variable, const char* fallback);

// True when the programs under test are the Windows builds, run under Wine
// (M65_WINDOWS=1): their text streams end lines with CR LF, and their
// message boxes are read from Wine's relay trace.
bool testingWindowsPrograms();

// The Windows name under which Wine shows a file of this system ("Z:\...").
std::string windowsPath(const std::string& path);

// The program itself, without the runner in front of it.
std::string executableOf(const std::string& program);

// What a program started with `argv0` calls itself in its messages: argv0,
// unless a runner started it under its own path ("valgrind prog"), or it is
// a Windows program under Wine, which sees its Windows path.
std::string shownName(const std::string& program, const std::string& argv0);

// Every line end as CR LF, as a Windows text stream writes it.
std::string withCrLf(const std::string& text);

// The MessageBoxW calls in a relay trace, each as "TITLE: TEXT" and a newline
// with every CR LF of the text as a newline: the form in which the POSIX
// build prints its messages. A call with an owner window or a style other
// than MB_OK is shown with them.
std::string messagesFromRelay(const std::string& trace);

// A fresh directory for one test's files, removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
// Bytes as the text that a program reads or writes.
inline std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
void writeFile(const std::string& path, const std::string& bytes);
// Every file and folder below `folder`, by relative path: a file with its
// bytes, a folder as "<folder>".
std::map<std::string, std::string> treeOf(const std::string& folder);
// The same, without the record that m65 export keeps in its output folder.
std::map<std::string, std::string> exportedTreeOf(const std::string& folder);

} // namespace m65::fixtures
