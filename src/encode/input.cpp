// Reading an input file: open, measure, range check, one read into memory.
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/platform.h>
#include <sonitra/settings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

const char *InputName = nullptr;
DWORD InputFileLength = 0;
DWORD BytesRead = 0;

namespace {

std::string MoreThan(DWORD bytes) { return "more than " + std::to_string(bytes) + " bytes"; }

// Only a CAS image may be longer than a disk file; its marker tells.
bool StartsAsCasImage() {
  BYTE head[CasMarkerLength];
  const bool marked = std::fread(head, 1, sizeof head, InputFileHandle) == sizeof head &&
                      StartsWithCasMarker(head, sizeof head);
  if (std::fseek(InputFileHandle, 0, SEEK_SET) != 0) RefuseInput(ErrSeekInput, std::strerror(errno));
  return marked;
}

}  // namespace

void RefuseInput(short code, const std::string &reason) { ExitOnFileError(code, InputName, reason); }

// A failure is told by the name as typed, and why that name did not open.
DWORD OpenInputFile(int position) {
  InputName = FileNamePointer[position];
  InputFileHandle = OpenForReading(InputName);
  const int typedFailure = errno;
  // The tool used to open the upper-cased name; a file kept under that
  // name on a case-sensitive file system still opens.
  if (InputFileHandle == nullptr && position == FirstFileArgument) {
    InputFileHandle = OpenForReading(InputFileName.c_str());
  }
  if (InputFileHandle == nullptr) RefuseInput(ErrOpenInput, std::strerror(typedFailure));
  if (!IsRegularFile(InputFileHandle)) RefuseInput(ErrSeekInput, "not a regular file");

  if (std::fseek(InputFileHandle, 0, SEEK_END) != 0) RefuseInput(ErrSeekInput, std::strerror(errno));
  const long length = std::ftell(InputFileHandle);
  if (std::fseek(InputFileHandle, 0, SEEK_SET) != 0) RefuseInput(ErrSeekInput, std::strerror(errno));
  if (length < MinInputLength) RefuseInput(ErrInputLength, "fewer than " + std::to_string(MinInputLength) + " bytes");
  if (length > MaxInputLength) {
    if (!StartsAsCasImage()) RefuseInput(ErrInputLength, MoreThan(MaxInputLength));
    if (length > long{MaxCasImageLength}) RefuseInput(ErrInputLength, "a CAS image of " + MoreThan(MaxCasImageLength));
  }
  return static_cast<DWORD>(length);
}

void RefuseOutputAsInput() {
  if (IsSameFile(InputFileHandle, OutputFileName.c_str())) {
    ExitOnFileError(ErrCreateOutput, OutputFileName, std::string("the same file as the input ") + InputName);
  }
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
  if (BytesRead != count) {
    RefuseInput(ErrReadInput,
                std::ferror(InputFileHandle) != 0 ? std::strerror(errno) : "shorter than when it was measured");
  }
}

void ReleaseInput() {
  std::fclose(InputFileHandle);
  InputFileHandle = nullptr;
  std::free(InputMemPointer);
  InputMemPointer = nullptr;
}
