// Up to ten files onto one tape. A first pass admits every file before the
// output exists; a second writes them in command-line order. A binary
// first file makes a chain tape (each file carries a loader that types the
// command loading the next); an ASCII first file makes a BASIC-led tape.
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/loaders.h>
#include <sonitra/platform.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <cstring>
#include <string>

namespace {

enum QueueFileType : BYTE { QueuedAscii = 1, QueuedBinary = 2 };

constexpr WORD AdmissionBytes = 10;     // the first bytes tell a file's kind
constexpr WORD ChainHeaderBytes = DiskBinaryHeaderLength;  // type byte and binary header, replaced by the loader's
constexpr BYTE LowestStartHigh = 0x80;  // programs must start in RAM BASIC leaves alone
// The program bytes follow the loader at 0x906A, and the load must end
// below LoadLimit.
constexpr WORD ProgramAddress = LoaderAddress + MultFileLoaderSize;
constexpr DWORD LongestChainFile = LoadLimit - (ProgramAddress - ChainHeaderBytes);

bool IsChainTape(const FileQueueEntry *FileQueue) { return FileQueue[0].FileType != QueuedAscii; }

// Every refusal comes here, before the output exists: a refusal found while
// the tape was written would leave a broken WAV in place of a good one.
void AdmitFile(FileQueueEntry *FileQueue, int entry, int position) {
  InputFileLength = OpenInputFile(position);
  RefuseOutputAsInput();
  // Read whole for the text test; a file shorter than the first bytes that
  // tell its kind is a read error.
  if (InputFileLength < AdmissionBytes) {
    RefuseInput(ErrReadInput, "fewer than " + std::to_string(AdmissionBytes) + " bytes");
  }
  ReadInputBytes(InputFileLength);
  const BYTE *head = InputMemPointer;
  FileQueueEntry &file = FileQueue[entry];
  if (StartsWithCasMarker(head, AdmissionBytes)) RefuseInput(ErrNotForMultifile, "a CAS image");
  if (head[0] == TokenizedBasicMark) RefuseInput(ErrTokenizedBasic, "a tokenized BASIC program");
  if (IsCartridgeImage(head)) RefuseInput(ErrNotForMultifile, "a cartridge image");
  if (head[0] == BinaryFileMark) {
    file.FileType = QueuedBinary;
    const bool chain = IsChainTape(FileQueue);
    if (head[2] < LowestStartHigh) RefuseInput(ErrNotForMultifile, "a binary file that starts below 0x8000");
    if (GetWord(head + 3) < GetWord(head + 1)) {
      RefuseInput(ErrNotForMultifile, "a binary file that ends before its start");
    }
    if (chain && InputFileLength > LongestChainFile) {
      RefuseInput(ErrNotForMultifile,
                  "more than the " + std::to_string(LongestChainFile) + " bytes a chain tape's file holds");
    }
  } else {
    file.FileType = QueuedAscii;
    if (!IsTextFile(head, InputFileLength)) RefuseInput(ErrUnsupportedFormat, NotAnMsxFile);
    if (IsChainTape(FileQueue)) RefuseInput(ErrBasicAfterBinary, "a text file after a binary first file");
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
  const WORD end = BinaryLoadEnd(file, length);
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
         (IsChainTape(FileQueue) ? ChainLoaderSamples() : FramedByteSamples(BinaryHeaderLength)) +
         FramedByteSamples(file.FileLength - DiskBinaryHeaderLength);
}

void WriteQueuedFile(const FileQueueEntry *FileQueue, int entry, int position, bool last) {
  const FileQueueEntry &file = FileQueue[entry];
  WriteFileOpening(file.FileType == QueuedAscii ? DataFileHeaderID : BinFileHeaderID, nullptr);

  // A file that changed since the first pass would no longer match the
  // sample count in the header.
  InputFileLength = OpenInputFile(position);
  if (InputFileLength != file.FileLength) RefuseInput(ErrReadInput, "changed since it was first read");
  ReadInputBytes(InputFileLength);
  const BYTE *bytes = InputMemPointer;

  if (file.FileType == QueuedAscii) {
    WriteAsciiData(bytes, file.FileLength);
  } else {
    WriteHeaderTone(ShortHeaderLength);
    if (IsChainTape(FileQueue)) {
      WriteChainLoader(bytes, file.FileLength, last);
    } else {
      WriteBinaryHeader(GetWord(bytes + 1), BinaryLoadEnd(bytes, file.FileLength), GetWord(bytes + 5));
    }
    WriteDataBytes(bytes + DiskBinaryHeaderLength, file.FileLength - DiskBinaryHeaderLength);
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

  BuildNameBuffer(BaseName(InputFileName.c_str()));
  for (int i = 0; i < files; ++i) WriteQueuedFile(FileQueue, i, FirstFileArgument + i, i == files - 1);
  WriteFinalPause();
  FinishOutputFile();
}
