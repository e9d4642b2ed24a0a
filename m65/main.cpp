// m65: reads Atari disk images and tokenized MAC/65 sources.

#include "m65.hpp"
#include "host.hpp"
#include "command_line.hpp"

#include <string_view>

#ifndef M65_VERSION
#error "build with M65_VERSION set to the project's version"
#endif

namespace m65 {

namespace {

// Plain text that runM65 prints for --help and -h. It is not built from Commands below, so a
// command added there needs its lines here as well.
constexpr const char* Help = R"(Usage: m65 COMMAND [ARGUMENT]...
Read the files of Atari disk images (ATR, XFD, DCM and ATX, also in gzip and
zip files, with Atari DOS 1 to XE, MyDOS, LiteDOS or SpartaDOS), tokenized
MAC/65 sources as readable text, and text back into tokenized sources; write
files onto disks of Atari DOS 2, DOS 2.5 and MyDOS; assemble sources as
MAC/65 does.

Commands:
  dir IMAGE[/FOLDER] [NAME]... [--deleted] [--json] [-r]
                  list the files of disk images
  extract IMAGE [NAME]... [-C DIR | -O] [--text] [--deleted] [--partial]
            [--force] [-v]
                  copy files out of a disk image, byte for byte
  list FILE | list IMAGE NAME [--plain] [--raw] [--color=WHEN]
            [--ignore-length] [--deleted]
                  a tokenized source, a BASIC program or Atari text as
                  UTF-8 text
  info FILE | info IMAGE NAME... [--json] [--deleted]
                  what a file is: a source's records, a BASIC program's
                  lines and variables, an executable's segments, Atari
                  text's lines
  export SOURCE... [-C DIR] [--plain] [--raw] [--color=WHEN] [--deleted]
            [--sources-only] [--ignore-length] [--force] [--reread]
            [-j N] [-v]
                  every source and text of files, images, archives and
                  folders as text
  tokenize TEXT... [-o FILE | -C DIR] [--basic | --mac65] [--renumber]
            [--strict] [--utf8 | --raw] [--force]
                  source text back into tokenized MAC/65 files, BASIC text
                  into programs that Atari BASIC LOADs
  asm SOURCE | asm IMAGE NAME [-o FILE] [-l LISTING] [--compare FILE [NAME]]
            [-D NAME=VALUE]... [--drive N=PATH]... [--force] [--deleted]
                  assemble a MAC/65 source into an Atari executable
  new IMAGE [--from FOLDER] [--boot FILE | --boot-sectors FILE |
            --dos-from IMAGE] [--dos dos2|dos25|mydos]
            [--density single|enhanced|double] [--sectors N|auto] [--force]
                  make a DOS 2, DOS 2.5 or MyDOS disk, empty or of a folder's
                  files, that may boot straight into a program
  put IMAGE FILE... [--to FOLDER] [--as NAME] [--locked] [--text | --tokenize]
            [--boot] [--force] [-v]
                  copy files onto a disk
  rm IMAGE PATH... [--force] [-v]
                  delete files of a disk, as DOS does
  mkdir IMAGE PATH [--force] [-v]
                  make a folder on a MyDOS disk
  rmdir IMAGE PATH [--force] [-v]
                  remove an empty folder of a MyDOS disk
  mv IMAGE OLD NEW [--force] [-v]
                  rename a file of a disk
  lock IMAGE NAME... [--force] [-v]
  unlock IMAGE NAME... [--force] [-v]
                  lock or unlock files of a disk, as DOS does
  convert IMAGE OUT [--to atr|xfd|atr.gz] [--lossy] [--force]
                  write a disk image as ATR, XFD or gzipped ATR

  -q, --quiet     (every command) say only errors on standard error
  -h, --help      display this help and exit
  -V, --version   output version information and exit

'm65 COMMAND --help' describes a command.
)";

// A command as typed and the function that runs it. That function gets the arguments from the
// command's name on and gives the exit status, which runM65 passes through flushed.
struct Command {
    std::string_view name;
    int (*run)(int, char**);
};
// runM65 compares whole names, so an abbreviation such as "ext" matches nothing, and the order of
// the entries has no effect as long as no name stands twice.
constexpr Command Commands[] = {{"dir", runDir},         {"extract", runExtract},   {"list", runList},
                                {"export", runExport},   {"tokenize", runTokenize}, {"new", runNew},
                                {"put", runPut},         {"rm", runRm},             {"mkdir", runMkdir},
                                {"rmdir", runRmdir},     {"mv", runMv},             {"lock", runLock},
                                {"unlock", runUnlock},   {"info", runInfo},         {"asm", runAsm},
                                {"convert", runConvert}};

// The status of a run once what it wrote is flushed: a write that failed
// is reported (but for a closed pipe, which ends the run quietly).
int flushed(int status) {
    // A write can fail as late as this, when buffered output leaves the program, so a command's
    // status passes through here before runM65 returns it.
    const StdoutState state = flushStdout();
    if (state.error == 0) return status;
    // Asked before the report, so that a reader that stopped early, as head does, brings no
    // message.
    if (state.closedPipe) return host::closedPipeStatus();
    report("write error: " + host::errorText(state.error));
    // The write error outranks the command's own status: even Success becomes Failure, since the
    // output is not whole.
    return Failure;
}

} // namespace

// Help and version are tried first, then the command table, and what is left is a usage error.
// Only argv[1] is looked at here; what follows a command is for that command to read.
int runM65(int argc, char** argv) {
    // Has to come before argv[1] is read, since without an argument there is no text there.
    if (argc < 2) return usageError("", "no command given");
    const std::string_view first = argv[1];
    // The comma operator prints first and then returns what flushed gives, so a help text that
    // could not be written ends in Failure.
    if (first == "--help" || first == "-h") return print(Help), flushed(Success);
    // M65_VERSION must be a string literal, because it is joined to its neighbours while
    // compiling.
    if (first == "--version" || first == "-V") return print("m65 (m65tools) " M65_VERSION "\n"), flushed(Success);
    // For "m65 dir disk.atr" argc is 3; runDir gets 2, with "dir" as its argv[0] and the image as
    // argv[1].
    for (const Command& command : Commands)
        if (command.name == first) return flushed(command.run(argc - 1, argv + 1));
    // An option before the command ends here: "m65 -q dir" is told that '-q' is unknown.
    if (first.starts_with("-")) return usageError("", "unknown option '" + std::string(first) + "'");
    return usageError("", "'" + std::string(first) + "' is not a command");
}

} // namespace m65
