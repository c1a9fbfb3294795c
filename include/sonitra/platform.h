// What the operating system gives the tool: key presses, files, the end of
// the process. The rest of the code does not know which system it runs on.
#ifndef SONITRA_PLATFORM_H
#define SONITRA_PLATFORM_H

#include <cstdio>

// First of all: standard descriptors found closed get /dev/null, so that no
// file the tool opens takes their place (the WAV on descriptor 1 would
// receive the messages), and a file-size limit makes writes come up short
// instead of ending the process by SIGXFSZ.
void SetUpProcess();
// One key press, read without echo; NoKey when input has ended.
constexpr int NoKey = -1;
int ReadKey();
// The last part of a path: the file's own name within its folder.
const char *BaseName(const char *path);
// Whether a file of this name exists, whatever its access rights.
bool FileExists(const char *name);
// Opens a file for binary reading, without waiting for a FIFO's writer;
// null if it cannot be read or is a directory.
std::FILE *OpenForReading(const char *name);
// Creates a file, or cuts an existing one to length 0, for binary writing;
// null unless the name is a regular file of the folder itself: never
// through a symbolic link, never into a pipe or device.
std::FILE *CreateForWriting(const char *name);
// Whether an open file is a regular file: a pipe, FIFO or device has no
// length to measure.
bool IsRegularFile(std::FILE *file);
// Whether a name leads (through links too) to the same file as one open.
bool IsSameFile(std::FILE *file, const char *name);
// Where the process ends; the only exit of the tool.
[[noreturn]] void EndProcess(int status);

#endif
