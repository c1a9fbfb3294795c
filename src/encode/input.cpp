// Reading an input file: open, measure, range check, one read into memory.
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/platform.h>
#include <sonitra/settings.h>

#include <cstdlib>

DWORD InputFileLength = 0;
DWORD BytesRead = 0;

namespace {

// Only a CAS image may be longer than a disk file; its marker tells.
bool StartsAsCasImage() {
  BYTE head[CasMarkerLength];
  const bool marked = std::fread(head, 1, sizeof head, InputFileHandle) == sizeof head &&
                      StartsWithCasMarker(head, sizeof head);
  if (std::fseek(InputFileHandle, 0, SEEK_SET) != 0) ExitOnError(ErrSeekInput);
  return marked;
}

}  // namespace

DWORD OpenInputFile(int position) {
  InputFileHandle = OpenForReading(FileNamePointer[position]);
  // The tool used to open the upper-cased name; a file kept under that
  // name on a case-sensitive file system still opens.
  if (InputFileHandle == nullptr && position == FirstFileArgument) {
    InputFileHandle = OpenForReading(InputFileName);
  }
  if (InputFileHandle == nullptr) ExitOnError(ErrOpenInput);
  if (!IsRegularFile(InputFileHandle)) ExitOnError(ErrSeekInput);

  if (std::fseek(InputFileHandle, 0, SEEK_END) != 0) ExitOnError(ErrSeekInput);
  const long length = std::ftell(InputFileHandle);
  if (std::fseek(InputFileHandle, 0, SEEK_SET) != 0) ExitOnError(ErrSeekInput);
  if (length < MinInputLength) ExitOnError(ErrInputLength);
  if (length > MaxInputLength && (length > long{MaxCasImageLength} || !StartsAsCasImage())) {
    ExitOnError(ErrInputLength);
  }
  return static_cast<DWORD>(length);
}

void RefuseOutputAsInput() {
  if (IsSameFile(InputFileHandle, OutputFileName)) ExitOnError(ErrCreateOutput);
}

// 0x00-0x02 are BASIC's own graphic-character codes; LF, CR and the
// end-of-text mark 0x1A close lines and files.
bool IsTextFile(const BYTE *bytes, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    const BYTE b = bytes[i];
    if (b < 0x20 && b > 0x02 && b != 0x0A && b != 0x0D && b != 0x1A) return false;
  }
  return true;
}

void ReadInputBytes(DWORD count) {
  InputMemPointer = static_cast<BYTE *>(std::malloc(count));
  if (InputMemPointer == nullptr) ExitOnError(ErrInputBuffer);
  BytesRead = static_cast<DWORD>(std::fread(InputMemPointer, 1, count, InputFileHandle));
  if (BytesRead != count) ExitOnError(ErrReadInput);
}

void ReleaseInput() {
  std::fclose(InputFileHandle);
  InputFileHandle = nullptr;
  std::free(InputMemPointer);
  InputMemPointer = nullptr;
}
