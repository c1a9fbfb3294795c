// The output file: the overwrite question, which every file the tool
// replaces goes through, and the 44-byte WAV header that declares the whole
// tape before its first sample; the WAV takes its name only once every
// sample is written.
#include <sonitra/failure.h>
#include <sonitra/platform.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <cerrno>
#include <cstring>
#include <string>

struct WavHeader WavHeader;

namespace {

// Writes of 64 KB cost the kernel a quarter of what 4 KB ones do. The
// stream needs a buffer of its own for that: given none, glibc keeps its
// default of one disk block whatever size is asked for.
constexpr std::size_t OutputBufferSize = 1 << 16;
char OutputBuffer[OutputBufferSize];

BYTE *PutTag(BYTE *at, const char tag[4]) {
  std::memcpy(at, tag, 4);
  return at + 4;
}

BYTE *PutDword(BYTE *at, DWORD value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
  return at + 4;
}

BYTE *PutHalf(BYTE *at, WORD value) {
  PutWord(at, value);
  return at + 2;
}

constexpr char NotRegular[] = ", not a regular file";

char UpperCaseKey(int key) {
  return (key >= 'a' && key <= 'z') ? static_cast<char>(key - 'a' + 'A') : static_cast<char>(key);
}

}  // namespace

bool AskOverwrite() {
  std::fputs("\n WARNING: File with this name already exists. Overwrite ? [Y/N] - ", stdout);
  const int key = ReadKey();
  if (key == NoKey) ExitOnError(ErrOverwriteCanceled);
  if (UpperCaseKey(key) == 'N') return false;
  std::printf("%c\n", UpperCaseKey(key));
  return true;
}

void WavHeaderBytes(const struct WavHeader &header, BYTE out[WavHeaderSize]) {
  BYTE *at = PutTag(out, header.WavHeaderID);
  at = PutDword(at, header.SampleLength);
  at = PutTag(at, header.MMFileType);
  at = PutTag(at, header.FormatID);
  at = PutDword(at, header.FormatSize);
  at = PutHalf(at, header.FormatTag);
  at = PutHalf(at, header.NumChannels);
  at = PutDword(at, header.SamplesPerSec);
  at = PutDword(at, header.BytesPerSec);
  at = PutHalf(at, header.Dummy);
  at = PutHalf(at, header.BitsPerSample);
  at = PutTag(at, header.DataID);
  PutDword(at, header.PureSampleLength);
}

void CreateOutputFile(DWORD sampleCount) {
  std::memcpy(WavHeader.WavHeaderID, "RIFF", 4);
  std::memcpy(WavHeader.MMFileType, "WAVE", 4);
  std::memcpy(WavHeader.FormatID, "fmt ", 4);
  std::memcpy(WavHeader.DataID, "data", 4);
  WavHeader.FormatSize = 16;
  WavHeader.FormatTag = 1;  // PCM
  WavHeader.NumChannels = 1;
  WavHeader.Dummy = 1;      // bytes per sample frame
  WavHeader.BitsPerSample = 8;
  WavHeader.SamplesPerSec = WavSampleRate;
  WavHeader.BytesPerSec = DWORD{WavSampleRate} * (WavHeader.BitsPerSample / 8) * WavHeader.NumChannels;
  WavHeader.PureSampleLength = sampleCount;
  WavHeader.SampleLength = sampleCount + 36;  // the header bytes after this field

  // A FIFO, device or folder of this name is never opened, a link is
  // written through.
  const char *name = OutputFileName.c_str();
  const char *taken = NameTakenBy(name, true);
  if (taken != nullptr) ExitOnFileError(ErrCreateOutput, OutputFileName, std::string(taken) + NotRegular);
  if (FileExists(name) && !AskOverwrite()) ExitOnError(ErrOverwriteCanceled);

  std::fputs("\n Creating output file... Please wait...\n", stdout);
  OutputFileHandle = CreateOutput(name, true);
  if (OutputFileHandle == nullptr) ExitOnFileError(ErrCreateOutput, OutputFileName, std::strerror(errno));
  std::setvbuf(OutputFileHandle, OutputBuffer, _IOFBF, sizeof OutputBuffer);

  BYTE bytes[WavHeaderSize];
  WavHeaderBytes(WavHeader, bytes);
  if (std::fwrite(bytes, 1, WavHeaderSize, OutputFileHandle) != WavHeaderSize) ExitOnWriteError();
}

void ExitOnWriteError() { ExitOnFileError(ErrWriteOutput, OutputFileName, std::strerror(errno)); }

void FinishOutputFile() {
  const bool finished = FinishOutput(OutputFileHandle);
  OutputFileHandle = nullptr;
  if (!finished) ExitOnWriteError();
}
