// Feeds arbitrary bytes through the encoders, as the input file of /E or
// as a short queue of files for /M, and through the decoder, as the
// recording of /D or the file /L lists. Every run is held to how it may
// end. An encoder: a finished tape exactly as long as its header declares,
// or a numbered refusal that left no WAV behind; no run leaves a temporary
// output. The decoder: one of its
// own statuses, nothing at all written for a file that is no recording or
// by /L, and nothing anywhere but the folder it ran in.
//
// The first byte chooses the run: bits 0-1 /E, /M, /D or /L, bit 2 1200 or
// 2400 bps, bits 3-7 the signal level from 10 to 99. For /M the rest is
// split at FileSeparator into up to MaxQueuedFiles files; for the other
// keys the rest is the file.
#include <sonitra/decode.h>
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

enum RunKey : std::uint8_t { EncodeOneFile = 0, EncodeQueue = 1, DecodeRecording = 2, ListTape = 3 };
constexpr std::uint8_t KeyBits = 0x03;
constexpr std::uint8_t SpeedBit = 0x04;
constexpr int LevelShift = 3;
constexpr int LevelSteps = 31;  // the five level bits, 10 to 99

constexpr char FileSeparator[] = "|NEXT|";
constexpr std::size_t SeparatorLength = sizeof FileSeparator - 1;
constexpr int MaxQueuedFiles = 4;
constexpr WORD StoredFullLevel = 100;  // the answer 99, as the front end stores it
constexpr char OutputName[] = "F0.WAV";
// The front end hands the encoders argv itself, so these are writable too.
char ProgramName[] = "sonitra";
char EncodeKey[] = "/E";
char QueueKey[] = "/M";
char DecodeKey[] = "/D";
char ListKey[] = "/L";
char FileNames[MaxQueuedFiles][7] = {"F0.BIN", "F1.BIN", "F2.BIN", "F3.BIN"};
char RecordingName[] = "TAPE.WAV";

// The tool runs in WorkFolder, the only entry of ScratchFolder: a file
// written anywhere near but outside it shows beside it.
std::string ScratchFolder;
std::string WorkFolder;
constexpr char WorkName[] = "work";
std::string HomeFolder;

[[noreturn]] void Fail(const char *what, int status) {
  std::fprintf(stderr, "sonitra_fuzzer: %s (status %d)\n", what, status);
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

char *KeyArgument(RunKey key) {
  if (key == EncodeQueue) return QueueKey;
  if (key == DecodeRecording) return DecodeKey;
  if (key == ListTape) return ListKey;
  return EncodeKey;
}

bool IsDecoding(RunKey key) { return key == DecodeRecording || key == ListTape; }

// The process-wide state the front end would leave after its prompts.
void SetUpRun(RunKey key, std::uint8_t settings, int files) {
  static const RunMode Modes[] = {EncodeOne, EncodeSeveral, Decode, List};
  EncodeDecode = Modes[key];
  std::fill(std::begin(FileNamePointer), std::end(FileNamePointer), nullptr);
  FileNamePointer[0] = ProgramName;
  FileNamePointer[1] = KeyArgument(key);
  if (IsDecoding(key)) {
    FileNamePointer[FirstFileArgument] = RecordingName;
    return;
  }
  for (int i = 0; i < files; ++i) FileNamePointer[FirstFileArgument + i] = FileNames[i];
  InputFileName = FileNames[0];
  OutputFileName = OutputName;
  MSXInterfaceSpeed = (settings & SpeedBit) != 0 ? 2400 : 1200;
  SignalLevel = static_cast<WORD>(10 + (settings >> LevelShift) * 89 / LevelSteps);
  if (SignalLevel == 99) SignalLevel = StoredFullLevel;
}

int Run(RunKey key, int files) {
  try {
    if (key == DecodeRecording) {
      DecodeFile();
    } else if (key == ListTape) {
      ListTapeFiles();
    } else {
      PrimarySetup();
      if (key == EncodeQueue) {
        EncodeMultipleFiles(FirstFileArgument + files);
      } else {
        EncodeSingleFile();
      }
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

std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// /D may have written the disk files and the CAS image into the folder;
// nothing else, nowhere else.
void CheckDecodeOutcome(RunKey key, int status) {
  if (Entries(ScratchFolder) != std::vector<std::string>{WorkName}) Fail("a file outside the folder", status);
  const bool onlyTheRecording = Entries(WorkFolder) == std::vector<std::string>{RecordingName};
  switch (status) {
    case 0:
    case ErrNoTapeFile:
    case ErrBlocksUnread:
      if (key == ListTape && !onlyTheRecording) Fail("a listing wrote a file", status);
      break;
    case ErrNotARecording:
      if (!onlyTheRecording) Fail("a file that is no recording left a file", status);
      break;
    default:
      Fail("a decoder's run ended in a way no input should cause", status);
  }
}

// Outputs take their names only when whole: a temporary one (a hidden
// name) must never outlive its run.
void CheckNoTemporaryLeft(int status) {
  for (const std::string &name : Entries(WorkFolder)) {
    if (name[0] == '.') Fail("a temporary output left behind", status);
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
  WorkFolder = ScratchFolder + "/" + WorkName;
  if (!std::filesystem::create_directory(WorkFolder)) Fail("cannot make the work folder", -1);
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
  const auto key = static_cast<RunKey>(data[0] & KeyBits);
  const std::vector<std::string> files = key == EncodeQueue
                                             ? SplitQueue(data + 1, size - 1)
                                             : std::vector<std::string>{std::string(data + 1, data + size)};

  // libFuzzer keeps relative paths of its own (give it absolute ones); the tool
  // works in the work folder.
  if (chdir(WorkFolder.c_str()) != 0) Fail("cannot enter the work folder", -1);
  if (IsDecoding(key)) {
    WriteFile(RecordingName, files[0]);
  } else {
    for (std::size_t i = 0; i < files.size(); ++i) WriteFile(FileNames[i], files[i]);
  }
  SetUpRun(key, data[0], static_cast<int>(files.size()));

  const int status = Run(key, static_cast<int>(files.size()));
  ForgetHolders();
  if (IsDecoding(key)) {
    CheckDecodeOutcome(key, status);
  } else {
    CheckOutcome(status);
  }
  CheckNoTemporaryLeft(status);

  for (const auto &entry : std::filesystem::directory_iterator(WorkFolder)) std::filesystem::remove(entry.path());
  if (chdir(HomeFolder.c_str()) != 0) Fail("cannot leave the scratch folder", -1);
  return 0;
}
