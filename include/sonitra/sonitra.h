// Shared declarations of the tool: the process-wide state, the records
// written to disk, and the functions each subsystem offers the others.
#ifndef SONITRA_SONITRA_H
#define SONITRA_SONITRA_H

#include <cstdint>
#include <cstdio>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;

// ---------------------------------------------------------------- run settings

enum RunMode : BYTE { EncodeOne = 1, EncodeSeveral = 2, Decode = 3 };

constexpr int MaxNameLength = 12;       // longest file name accepted
constexpr int MaxArguments = 12;        // program, key and ten file names
constexpr int FirstFileArgument = 2;    // argv position of the first file name

extern BYTE EncodeDecode;
extern char InputFileName[MaxNameLength + 1];
extern char OutputFileName[MaxNameLength + 1];
extern char *FileNamePointer[MaxArguments];
extern WORD MSXInterfaceSpeed;
extern WORD SignalLevel;

// ---------------------------------------------------------------- failures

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
};

constexpr int ErrorEntries = 18;
constexpr int ErrorEntrySize = 80;
extern const char ErrorList[ErrorEntries][ErrorEntrySize];

// The four holders CleanUp releases; each is null until acquired.
extern BYTE *InputMemPointer;
extern BYTE *OutputMemPointer;
extern std::FILE *InputFileHandle;
extern std::FILE *OutputFileHandle;

[[noreturn]] void ExitOnError(short ErrorNum);
void CleanUp();

// ---------------------------------------------------------------- platform

// One key press, read without echo; NoKey when input has ended.
constexpr int NoKey = -1;
int ReadKey();
// Whether a file of this name exists, whatever its access rights.
bool FileExists(const char *name);
// Opens a file for binary reading; null if it cannot be read or is a directory.
std::FILE *OpenForReading(const char *name);
// Where the process ends; the only exit of the tool.
[[noreturn]] void EndProcess(int status);

// ---------------------------------------------------------------- signal

constexpr int BitWaveformLength = 10;   // samples in a stored bit waveform
constexpr int FrameBits = 11;           // start bit, eight data bits, two stop bits
constexpr DWORD FinalPauseTail = 25;    // extra samples closing the tape
// Framed bytes gathered into one write: a write of 110 samples per byte
// cost as much as the disk did.
constexpr int FramesPerWrite = 36;

extern WORD WavSampleRate;
extern WORD LongHeaderLength;
extern WORD ShortHeaderLength;
extern BYTE FirstPauseLength;
extern BYTE MiddlePauseLength;
extern BYTE FinalPauseLength;
extern BYTE SilenceByte;
extern WORD SampleScale;
extern WORD SpeedScale;
extern BYTE BitEncodingLength;
extern BYTE ZeroBit[BitWaveformLength];
extern BYTE SetBit[BitWaveformLength];

void PrimarySetup();

// Samples the primitives below write, for the tape sample counts.
DWORD PauseSamples(DWORD seconds, DWORD tail);
DWORD HeaderToneSamples(DWORD seconds);
DWORD FramedByteSamples(DWORD bytes);

void WritePause(DWORD seconds, DWORD tail);
void WriteHeaderTone(DWORD seconds);
// Frames each byte as 11 bits (start bit, eight data bits from the least
// significant, two stop bits) into the sample buffer, FramesPerWrite bytes
// to a write; a short write is error 13.
void WriteDataBytes(const BYTE *bytes, DWORD count);

#pragma pack(push, 1)
struct WavHeader {
  char WavHeaderID[4];
  DWORD SampleLength;
  char MMFileType[4];
  char FormatID[4];
  DWORD FormatSize;
  WORD FormatTag;
  WORD NumChannels;
  DWORD SamplesPerSec;
  DWORD BytesPerSec;
  WORD Dummy;
  WORD BitsPerSample;
  char DataID[4];
  DWORD PureSampleLength;
};
#pragma pack(pop)
constexpr int WavHeaderSize = 44;

// The 44 header bytes as they stand in the file, little-endian on any host.
void WavHeaderBytes(const WavHeader &header, BYTE out[WavHeaderSize]);
extern WavHeader WavHeader;
void CreateOutputFile(DWORD sampleCount);
// Writes out what stdio still buffers; a tape that did not reach the disk
// whole is error 13, not a success.
void FinishOutputFile();

// ---------------------------------------------------------------- encoders

constexpr WORD MinInputLength = 5;
constexpr WORD MaxInputLength = 33000;
constexpr int NameLength = 6;           // characters of a tape name
constexpr int FileHeaderIDLength = 10;  // ID bytes that open a tape file's header block

extern WORD InputFileLength;
extern WORD BytesRead;
extern BYTE NameBuffer[NameLength];

// Opens the file named at this argument position (error 6), measures it
// (error 7) and returns its length after the range check (error 8); the file
// stays open in InputFileHandle.
WORD OpenInputFile(int position);
// Allocates InputMemPointer and reads count bytes into it (errors 5 and 9).
void ReadInputBytes(WORD count);
// Closes the input file and releases its buffer before the end of the run.
void ReleaseInput();
// The tape name: up to six characters of the name before its first dot.
void BuildNameBuffer(const char *name);
// The opening of every tape file: first pause, long header, ID, tape name
// and middle pause. The name is also copied to nameField (may be null), the
// name field of a loader, as it is written.
void WriteFileOpening(const BYTE id[FileHeaderIDLength], BYTE *nameField);
// The binary header in front of a binary file's bytes: start, end (the
// address of the last byte) and exec, low byte first.
constexpr int BinaryHeaderLength = 6;
void WriteBinaryHeader(WORD start, WORD end, WORD exec);
// Samples of one tape file: its opening, its short headers and data bytes.
DWORD TapeFileSamples(DWORD shortHeaders, DWORD dataBytes);
DWORD FinalPauseSamples();
void WriteFinalPause();
// Blocks of 256 bytes an ASCII file of this length fills.
DWORD AsciiBlockCount(DWORD length);
// Short headers and 256-byte blocks, then the end-of-file run.
void WriteAsciiData(const BYTE *text, DWORD length);

extern const BYTE BasicFileHeaderID[FileHeaderIDLength];
extern const BYTE BinFileHeaderID[FileHeaderIDLength];
extern const BYTE DataFileHeaderID[FileHeaderIDLength];

void EncodeSingleFile();

struct FileQueueEntry {
  BYTE FileType;
  WORD ExtraBytes;
  WORD FileOffset;
  DWORD FileLength;
};
constexpr int FileQueueSize = 10;

void EncodeMultipleFiles(int k);

// ---------------------------------------------------------------- loaders

constexpr WORD LoaderAddress = 0x9000;  // where BLOAD puts every loader
constexpr int LoaderStartWord = 3;      // parameter block: start, end, exec
constexpr int LoaderEndWord = 5;
constexpr int LoaderExecWord = 7;
constexpr int LoaderNameField = 19;     // tape name inside the typed BLOAD command

constexpr int ROMLoaderSize = 80;
constexpr int ROM32KLoader1Size = 128;
constexpr int ROM32KLoader2Size = 108;
constexpr int MultFileLoaderSize = 106;
constexpr int MultFileLoaderKeyBlock = 52;      // types the next BLOAD command
constexpr int MultFileLoaderKeyBlockSize = 26;

extern const BYTE ROMLoader[ROMLoaderSize];
extern const BYTE ROM32KLoader1[ROM32KLoader1Size];
extern const BYTE ROM32KLoader2[ROM32KLoader2Size];
extern const BYTE MultFileLoader[MultFileLoaderSize];
extern const BYTE MultFileLoaderTopDown[MultFileLoaderSize];

// Stores a 16-bit word low byte first, as the Z80 reads it.
void PutWord(BYTE *at, WORD value);
WORD GetWord(const BYTE *at);

// ---------------------------------------------------------------- front end

void PrintHelp();
void DecodeFile();
int SonitraMain(int argc, char **argv);

#endif
