// What the operating system gives the tool: key presses, files, the end of
// the process. The rest of the code does not know which system it runs on.
#ifndef SONITRA_PLATFORM_H
#define SONITRA_PLATFORM_H

#include <cstdio>

// One key press, read without echo; NoKey when input has ended.
constexpr int NoKey = -1;
int ReadKey();
// Whether a file of this name exists, whatever its access rights.
bool FileExists(const char *name);
// Opens a file for binary reading; null if it cannot be read or is a directory.
std::FILE *OpenForReading(const char *name);
// Where the process ends; the only exit of the tool.
[[noreturn]] void EndProcess(int status);

#endif
