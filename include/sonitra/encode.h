// The encoders: one MSX file, or a queue of them, onto one tape.
#ifndef SONITRA_ENCODE_H
#define SONITRA_ENCODE_H

#include <sonitra/tape.h>
#include <sonitra/types.h>

#include <string>

constexpr WORD MinInputLength = 5;
constexpr WORD MaxInputLength = 33000;

// The input file in hand, by the name the user typed.
extern const char *InputName;
extern DWORD InputFileLength;
extern DWORD BytesRead;
extern BYTE NameBuffer[NameLength];

// Opens the file named at this argument position (error 6), measures it
// (error 7) and returns its length after the range check (error 8): 5 to
// 33000 bytes, or up to MaxCasImageLength (tape.h) for a file that starts
// with the CAS block marker. The file stays open in InputFileHandle.
DWORD OpenInputFile(int position);
// Refuses the input file in hand: error `code`, and the file's name with
// the reason on standard error.
[[noreturn]] void RefuseInput(short code, const std::string &reason);
// What no kind of file a tape takes is.
constexpr char NotAnMsxFile[] = "not a tokenized BASIC, binary, cartridge or text file";
// The WAV to be written is the open input file (error 12): creating it
// would destroy the input.
void RefuseOutputAsInput();
// The text test of ASCII files: no control code but those BASIC's text
// uses.
bool IsTextFile(const BYTE *bytes, DWORD length);
// Allocates InputMemPointer and reads count bytes into it (errors 5 and 9).
void ReadInputBytes(DWORD count);
// Closes the input file and releases its buffer before the end of the run.
void ReleaseInput();
// The tape name: up to six characters of the name before its first dot.
void BuildNameBuffer(const char *name);
// The opening of every tape file: first pause, long header, ID, tape name
// and middle pause. The name is also copied to nameField (may be null), the
// name field of a loader, as it is written.
DWORD FileOpeningSamples();
void WriteFileOpening(const BYTE id[FileHeaderIDLength], BYTE *nameField);
void WriteBinaryHeader(WORD start, WORD end, WORD exec);
// The end address to give BLOAD for a binary disk file whose end is not
// below its start: its own, or the last byte it holds when it holds fewer
// than its span, since BLOAD on tape waits for every byte up to the end.
WORD BinaryLoadEnd(const BYTE *file, DWORD length);
DWORD FinalPauseSamples();
void WriteFinalPause();
// Short headers and 256-byte blocks, then the end-of-file run.
DWORD AsciiDataSamples(DWORD length);
void WriteAsciiData(const BYTE *text, DWORD length);

// A CAS image in the input buffer, its blocks written as they are. Split
// before the kind is shown: an image with no bytes after its markers is
// error 10, one whose tape a WAV header cannot declare error 8.
void SplitCasInput();
void ListCasImage();
DWORD CasImageSamples();
void WriteCasImage();

void EncodeSingleFile();

struct FileQueueEntry {
  BYTE FileType;
  DWORD FileLength;
};
constexpr int FileQueueSize = 10;

void EncodeMultipleFiles(int k);

#endif
