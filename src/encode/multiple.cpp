// Up to ten files onto one tape. A first pass admits every file before the
// output exists; a second writes them in command-line order. A binary
// first file makes a chain tape (each file carries a loader that types the
// command loading the next); an ASCII first file makes a BASIC-led tape.
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/loaders.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <cstring>

namespace {

enum QueueFileType : BYTE { QueuedAscii = 1, QueuedBinary = 2 };

constexpr WORD AdmissionBytes = 10;     // the first pass reads only this much
constexpr BYTE TokenizedBasicMark = 0xFF;
constexpr BYTE BinaryFileMark = 0xFE;
constexpr WORD ChainHeaderBytes = 1 + BinaryHeaderLength;  // type byte and binary header, replaced by the loader's
constexpr BYTE LowestStartHigh = 0x80;  // programs must start in RAM BASIC leaves alone
// The program bytes follow the loader at 0x906A; its last byte must stay
// below the top of memory.
constexpr WORD ProgramAddress = LoaderAddress + MultFileLoaderSize;
constexpr DWORD LongestChainFile = 0xFFFF - (ProgramAddress - ChainHeaderBytes) + 1;

bool IsChainTape(const FileQueueEntry *FileQueue) { return FileQueue[0].FileType != QueuedAscii; }

// The first byte of a binary file that goes onto the tape: on a BASIC-led
// tape the one after the type byte, so the file's own binary header goes on.
DWORD BinaryBytesFrom(const FileQueueEntry *FileQueue) { return IsChainTape(FileQueue) ? ChainHeaderBytes : 1; }

void AdmitFile(FileQueueEntry *FileQueue, int entry, int position) {
  InputFileLength = OpenInputFile(position);
  ReadInputBytes(AdmissionBytes);
  const BYTE *head = InputMemPointer;
  FileQueueEntry &file = FileQueue[entry];
  if (StartsWithCasMarker(head, AdmissionBytes)) ExitOnError(ErrNotForMultifile);
  if (head[0] == TokenizedBasicMark) ExitOnError(ErrTokenizedBasic);
  if (head[0] == 'A' && head[1] == 'B') ExitOnError(ErrNotForMultifile);
  if (head[0] == BinaryFileMark) {
    file.FileType = QueuedBinary;
  } else {
    file.FileType = QueuedAscii;
    if (IsChainTape(FileQueue)) ExitOnError(ErrBasicAfterBinary);
  }
  file.FileLength = InputFileLength;
  ReleaseInput();
}

// The upward move of the chain loader would read bytes it has already
// overwritten when the program lands inside its own source bytes.
const BYTE *ChainLoaderFor(WORD start, WORD end) {
  const long length = long{end} - start + 1;
  return start > ProgramAddress && start < ProgramAddress + length ? MultFileLoaderTopDown : MultFileLoader;
}

DWORD ChainLoaderSamples() { return FramedByteSamples(BinaryHeaderLength + MultFileLoaderSize); }

void WriteChainLoader(const BYTE *file, DWORD length, bool last) {
  const WORD start = GetWord(file + 1);
  const WORD end = GetWord(file + 3);
  BYTE loader[MultFileLoaderSize];
  std::memcpy(loader, ChainLoaderFor(start, end), sizeof loader);
  std::memcpy(loader + LoaderNameField, NameBuffer, NameLength);
  std::memcpy(loader + LoaderStartWord, file + 1, BinaryHeaderLength);
  // The loader moves end word - start word bytes: one past the end moves
  // the program's last byte too.
  PutWord(loader + LoaderEndWord, static_cast<WORD>(end + 1));
  if (last) std::memset(loader + MultFileLoaderKeyBlock, 0x00, MultFileLoaderKeyBlockSize);

  WriteBinaryHeader(LoaderAddress, static_cast<WORD>(length + ProgramAddress - ChainHeaderBytes - 1), LoaderAddress);
  WriteDataBytes(loader, sizeof loader);
}

DWORD QueuedFileSamples(const FileQueueEntry *FileQueue, int entry) {
  const FileQueueEntry &file = FileQueue[entry];
  if (file.FileType == QueuedAscii) return FileOpeningSamples() + AsciiDataSamples(file.FileLength);
  return FileOpeningSamples() + HeaderToneSamples(ShortHeaderLength) +
         (IsChainTape(FileQueue) ? ChainLoaderSamples() : 0) +
         FramedByteSamples(file.FileLength - BinaryBytesFrom(FileQueue));
}

void WriteQueuedFile(const FileQueueEntry *FileQueue, int entry, int position, bool last) {
  const FileQueueEntry &file = FileQueue[entry];
  WriteFileOpening(file.FileType == QueuedAscii ? DataFileHeaderID : BinFileHeaderID, nullptr);

  // A file that changed since the first pass would no longer match the
  // sample count in the header.
  InputFileLength = OpenInputFile(position);
  if (InputFileLength != file.FileLength) ExitOnError(ErrReadInput);
  ReadInputBytes(InputFileLength);
  const BYTE *bytes = InputMemPointer;

  if (file.FileType == QueuedAscii) {
    WriteAsciiData(bytes, file.FileLength);
  } else {
    WriteHeaderTone(ShortHeaderLength);
    const bool chain = IsChainTape(FileQueue);
    if (bytes[2] < LowestStartHigh || (chain && file.FileLength > LongestChainFile)) {
      ExitOnError(ErrNotForMultifile);
    }
    if (chain) WriteChainLoader(bytes, file.FileLength, last);
    const DWORD from = BinaryBytesFrom(FileQueue);
    WriteDataBytes(bytes + from, file.FileLength - from);
  }
  ReleaseInput();
}

DWORD TapeSampleCount(const FileQueueEntry *FileQueue, int files) {
  DWORD count = 0;
  for (int i = 0; i < files; ++i) count += QueuedFileSamples(FileQueue, i);
  return count + FinalPauseSamples();
}

}  // namespace

void EncodeMultipleFiles(int k) {
  if (k > MaxArguments) k = MaxArguments;
  FileQueueEntry FileQueue[FileQueueSize] = {};
  const int files = k - FirstFileArgument;
  for (int i = 0; i < files; ++i) AdmitFile(FileQueue, i, FirstFileArgument + i);

  CreateOutputFile(TapeSampleCount(FileQueue, files));

  BuildNameBuffer(InputFileName);
  for (int i = 0; i < files; ++i) WriteQueuedFile(FileQueue, i, FirstFileArgument + i, i == files - 1);
  WriteFinalPause();
  FinishOutputFile();
}
