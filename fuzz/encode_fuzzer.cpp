// Feeds arbitrary bytes through the encoders as the input file of /E, or
// as a short queue of files for /M, and holds every run to how a run may
// end: a finished tape exactly as long as its header declares, or a
// numbered refusal that left no WAV behind.
//
// The first byte chooses the run: bit 0 /E or /M, bit 1 1200 or 2400 bps,
// bits 2-7 the signal level from 10 to 99. For /E the rest is the file;
// for /M the rest is split at FileSeparator into up to MaxQueuedFiles files.
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

struct RunEnded {
  int status;
};

constexpr char FileSeparator[] = "|NEXT|";
constexpr std::size_t SeparatorLength = sizeof FileSeparator - 1;
constexpr int MaxQueuedFiles = 4;
constexpr WORD StoredFullLevel = 100;  // the answer 99, as the front end stores it
constexpr char OutputName[] = "F0.WAV";
// The front end hands the encoders argv itself, so these are writable too.
char ProgramName[] = "sonitra";
char EncodeKey[] = "/E";
char QueueKey[] = "/M";
char FileNames[MaxQueuedFiles][7] = {"F0.BIN", "F1.BIN", "F2.BIN", "F3.BIN"};

std::string ScratchFolder;
std::string HomeFolder;

[[noreturn]] void Fail(const char *what, int status) {
  std::fprintf(stderr, "encode_fuzzer: %s (status %d)\n", what, status);
  std::abort();
}

std::vector<std::string> SplitQueue(const std::uint8_t *data, std::size_t size) {
  const std::string rest(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> files;
  std::size_t from = 0;
  while (files.size() + 1 < MaxQueuedFiles) {
    const std::size_t at = rest.find(FileSeparator, from, SeparatorLength);
    if (at == std::string::npos) break;
    files.push_back(rest.substr(from, at - from));
    from = at + SeparatorLength;
  }
  files.push_back(rest.substr(from));
  return files;
}

void WriteFile(const char *name, const std::string &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write an input file", -1);
}

// The process-wide state the front end would leave after its prompts.
void SetUpRun(bool queue, std::uint8_t settings, int files) {
  EncodeDecode = queue ? EncodeSeveral : EncodeOne;
  std::fill(std::begin(FileNamePointer), std::end(FileNamePointer), nullptr);
  FileNamePointer[0] = ProgramName;
  FileNamePointer[1] = queue ? QueueKey : EncodeKey;
  for (int i = 0; i < files; ++i) FileNamePointer[FirstFileArgument + i] = FileNames[i];
  std::snprintf(InputFileName, sizeof InputFileName, "%s", FileNames[0]);
  std::snprintf(OutputFileName, sizeof OutputFileName, "%s", OutputName);
  MSXInterfaceSpeed = (settings & 0x02) != 0 ? 2400 : 1200;
  SignalLevel = static_cast<WORD>(10 + (settings >> 2) * 89 / 63);
  if (SignalLevel == 99) SignalLevel = StoredFullLevel;
}

int Run(bool queue, int files) {
  try {
    PrimarySetup();
    if (queue) {
      EncodeMultipleFiles(FirstFileArgument + files);
    } else {
      EncodeSingleFile();
    }
    CleanUp();
    return 0;
  } catch (const RunEnded &ended) {
    return ended.status;  // ExitOnError has already cleaned up
  }
}

DWORD LittleEndianDword(const std::uint8_t *at) {
  return DWORD{at[0]} | DWORD{at[1]} << 8 | DWORD{at[2]} << 16 | DWORD{at[3]} << 24;
}

// Size of the WAV in the folder and the sample count its header declares;
// -1 when there is no WAV.
long long WavSize(DWORD &declared) {
  std::error_code missing;
  const auto size = std::filesystem::file_size(OutputName, missing);
  if (missing) return -1;
  std::uint8_t header[WavHeaderSize];
  std::ifstream in(OutputName, std::ios::binary);
  if (!in.read(reinterpret_cast<char *>(header), sizeof header)) Fail("a WAV shorter than its header", -1);
  declared = LittleEndianDword(header + 40);
  if (LittleEndianDword(header + 4) != declared + 36) Fail("RIFF size and data size disagree", -1);
  return static_cast<long long>(size);
}

void CheckOutcome(int status) {
  DWORD declared = 0;
  const long long size = WavSize(declared);
  switch (status) {
    case 0:
      if (size != WavHeaderSize + static_cast<long long>(declared)) Fail("a finished tape of the wrong length", status);
      break;
    case ErrInputBuffer:
    case ErrOpenInput:
    case ErrSeekInput:
    case ErrInputLength:
    case ErrReadInput:
    case ErrUnsupportedFormat:
    case ErrUnsupportedRom:
    case ErrNotForMultifile:
    case ErrTokenizedBasic:
    case ErrBasicAfterBinary:
      if (size >= 0) Fail("a refused input left a WAV", status);
      break;
    default:
      Fail("a run ended in a way no input should cause", status);
  }
}

void ForgetHolders() {
  InputMemPointer = nullptr;
  OutputMemPointer = nullptr;
  InputFileHandle = nullptr;
  OutputFileHandle = nullptr;
}

}  // namespace

// The tool's only way out ends one run here, not the fuzzer.
void EndProcess(int status) { throw RunEnded{status}; }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sonitra-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder", -1);
  ScratchFolder = pattern;
  HomeFolder = std::filesystem::current_path().string();
  // The console's text is no part of what is checked; no key is ever read.
  if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "r", stdin) == nullptr) {
    Fail("cannot silence the console", -1);
  }
  std::atexit([] { std::filesystem::remove_all(ScratchFolder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const bool queue = (data[0] & 0x01) != 0;
  const std::vector<std::string> files =
      queue ? SplitQueue(data + 1, size - 1) : std::vector<std::string>{std::string(data + 1, data + size)};

  // libFuzzer keeps relative paths of its own; the tool works in the scratch folder.
  if (chdir(ScratchFolder.c_str()) != 0) Fail("cannot enter the scratch folder", -1);
  for (std::size_t i = 0; i < files.size(); ++i) WriteFile(FileNames[i], files[i]);
  SetUpRun(queue, data[0], static_cast<int>(files.size()));

  const int status = Run(queue, static_cast<int>(files.size()));
  ForgetHolders();
  CheckOutcome(status);

  std::remove(OutputName);
  for (std::size_t i = 0; i < files.size(); ++i) std::remove(FileNames[i]);
  if (chdir(HomeFolder.c_str()) != 0) Fail("cannot leave the scratch folder", -1);
  return 0;
}
