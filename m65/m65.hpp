#pragma once

// m65: the front end over the core and the disk library. Each command is a
// function of its arguments (argv[0] being the command's name) that returns
// the exit status.

namespace m65 {

inline constexpr int Success = 0;
inline constexpr int Failure = 1; // an image or a file failed; the rest was done
inline constexpr int UsageError = 2;

int runM65(int argc, char** argv);

int runDir(int argc, char** argv);
int runExtract(int argc, char** argv);
int runList(int argc, char** argv);
int runExport(int argc, char** argv);
int runTokenize(int argc, char** argv);
int runNew(int argc, char** argv);
int runPut(int argc, char** argv);
int runRm(int argc, char** argv);
int runInfo(int argc, char** argv);
int runMkdir(int argc, char** argv);
int runRmdir(int argc, char** argv);
int runMv(int argc, char** argv);
int runLock(int argc, char** argv);
int runUnlock(int argc, char** argv);
int runAsm(int argc, char** argv);
int runConvert(int argc, char** argv);

} // namespace m65
