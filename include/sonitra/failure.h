// The one way out on failure: numbered messages, and the release of what a
// run holds.
#ifndef SONITRA_FAILURE_H
#define SONITRA_FAILURE_H

#include <sonitra/types.h>

#include <cstdio>
#include <string>

// The numbers users see as exit statuses; each names its entry of ErrorList.
enum ErrorCode : short {
  ErrBadParameter = 1,
  ErrMissingParameter = 2,
  ErrBadValue = 3,
  ErrOutputBuffer = 4,
  ErrInputBuffer = 5,
  ErrOpenInput = 6,
  ErrSeekInput = 7,
  ErrInputLength = 8,
  ErrReadInput = 9,
  ErrUnsupportedFormat = 10,
  ErrOverwriteCanceled = 11,
  ErrCreateOutput = 12,
  ErrWriteOutput = 13,
  ErrUnsupportedRom = 14,
  ErrNotForMultifile = 15,
  ErrTokenizedBasic = 16,
  ErrBasicAfterBinary = 17,
  ErrNotARecording = 18,
  ErrNoTapeFile = 19,
  ErrBlocksUnread = 20,
};

constexpr int ErrorEntries = 21;
// Room for the longest message, status 20's, and its terminating NUL.
constexpr int ErrorEntrySize = 88;
extern const char ErrorList[ErrorEntries][ErrorEntrySize];

// The four holders CleanUp releases; each is null until acquired.
extern BYTE *InputMemPointer;
extern BYTE *OutputMemPointer;
extern std::FILE *InputFileHandle;
extern std::FILE *OutputFileHandle;

[[noreturn]] void ExitOnError(short ErrorNum);
// The same for a failure about one file: after the table's message, a line
// on standard error names the file and says what is wrong with it, in the
// system's words where it has them (std::strerror).
[[noreturn]] void ExitOnFileError(short ErrorNum, const std::string &name, const std::string &reason);
// Releases the holders; an output file not finished is removed.
void CleanUp();

#endif
