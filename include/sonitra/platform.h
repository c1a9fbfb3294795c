// What the operating system gives the tool: key presses, files, the end of
// the process. The rest of the code does not know which system it runs on.
#ifndef SONITRA_PLATFORM_H
#define SONITRA_PLATFORM_H

#include <cstdio>

// First of all: standard descriptors found closed get /dev/null, so that no
// file the tool opens takes their place (the WAV on descriptor 1 would
// receive the messages), and a file-size limit makes writes come up short
// instead of ending the process by SIGXFSZ. Any signal that ends the
// process removes an output file not yet finished.
void SetUpProcess();
// One key press, read without echo; NoKey when input has ended.
constexpr int NoKey = -1;
int ReadKey();
// The last part of a path: the file's own name within its folder.
const char *BaseName(const char *path);
// Whether a file of this name exists, whatever its access rights.
bool FileExists(const char *name);
// Opens a file for binary reading, without waiting for a FIFO's writer;
// null (errno set) if it cannot be read or is a directory.
std::FILE *OpenForReading(const char *name);
// What holds a name that an output file is to take, when it cannot take
// it: "a symbolic link", "a folder", "a FIFO", "a device" or "a socket";
// null when the name is free or a regular file's. throughLink: a symbolic
// link counts as what it leads to.
const char *NameTakenBy(const char *name, bool throughLink);
// Whether the last part of a path is short enough for its folder.
bool NameFits(const char *name);
// Opens an output file for binary writing; null (errno set) when it cannot
// be created. It is written under a temporary name in the same folder, and
// an existing file of the name stays as it was until FinishOutput. Written
// in place instead (cut to length 0 at once): through a symbolic link
// (throughLink; otherwise a link is refused), over a file with other hard
// links, or where the folder takes no new file. Only a new name or a
// regular file is ever opened.
std::FILE *CreateOutput(const char *name, bool throughLink);
// Writes out and closes an output file, then gives it its name, keeping the
// permission bits of the file it replaces; false (errno set) when anything
// failed: the new file is then gone.
bool FinishOutput(std::FILE *file);
// Closes an output file left unfinished (file may be null) and removes it;
// a file written in place stays as far as it was written.
void DropOutput(std::FILE *file);
// Whether an open file is a regular file: a pipe, FIFO or device has no
// length to measure.
bool IsRegularFile(std::FILE *file);
// Whether a name leads (through links too) to the same file as one open.
bool IsSameFile(std::FILE *file, const char *name);
// Where the process ends; the only exit of the tool.
[[noreturn]] void EndProcess(int status);

#endif
