// The /D and /L stages: read a recording (or, for /L, a CAS image), show a
// line per tape file and a summary, and for /D write the disk files and the
// CAS image into the current folder. How the run ends tells what was found:
// no file at all is status 19, a block not read completely, a block lost
// from a recording, or a recording that stops short of the length its
// header gives, status 20.
#include <sonitra/decode.h>
#include <sonitra/failure.h>
#include <sonitra/platform.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

constexpr char CasExtension[] = ".CAS";
constexpr char VisibleCasName[] = "TAPE.CAS";
constexpr int SecondsPerMinute = 60;

const char *TapeArgument() { return FileNamePointer[FirstFileArgument]; }

const char *Plural(DWORD count) { return count == 1 ? "" : "s"; }

// A file that cannot be opened is error 6, a pipe or device error 7, as
// for every input; one that opens but is no sound recording, error 18. The
// recording stays open in InputFileHandle, so that no file written can
// replace it.
void ReadRecordingOf(const char *name, std::vector<DecodedBlock> &decoded, RecordingLength &length) {
  InputFileHandle = OpenForReading(name);
  if (InputFileHandle == nullptr) ExitOnFileError(ErrOpenInput, name, std::strerror(errno));
  if (!IsRegularFile(InputFileHandle)) ExitOnFileError(ErrSeekInput, name, "not a regular file");
  if (!ReadRecording(name, decoded, length)) {
    ExitOnFileError(ErrNotARecording, name, "not a sound recording that can be read");
  }
}

void ReleaseCasImage() {
  std::fclose(InputFileHandle);
  InputFileHandle = nullptr;
  std::free(InputMemPointer);
  InputMemPointer = nullptr;
}

// Its blocks, kept in InputMemPointer until ReleaseCasImage; false when
// the file does not open with the block marker.
bool ReadCasImage(const char *name, TapeBlocks &blocks) {
  InputFileHandle = OpenForReading(name);
  if (InputFileHandle == nullptr) ExitOnFileError(ErrOpenInput, name, std::strerror(errno));
  BYTE opening[CasMarkerLength];
  const auto opened = static_cast<DWORD>(std::fread(opening, 1, sizeof opening, InputFileHandle));
  if (!StartsWithCasMarker(opening, opened)) {
    ReleaseCasImage();
    return false;
  }
  if (std::fseek(InputFileHandle, 0, SEEK_END) != 0) ExitOnFileError(ErrSeekInput, name, std::strerror(errno));
  const long length = std::ftell(InputFileHandle);
  if (length < 0 || std::fseek(InputFileHandle, 0, SEEK_SET) != 0) {
    ExitOnFileError(ErrSeekInput, name, std::strerror(errno));
  }
  if (static_cast<unsigned long>(length) > MaxCasImageLength) {
    ExitOnFileError(ErrInputLength, name, "a CAS image of more than " + std::to_string(MaxCasImageLength) + " bytes");
  }
  const auto size = static_cast<DWORD>(length);
  InputMemPointer = static_cast<BYTE *>(std::malloc(size));
  if (InputMemPointer == nullptr) ExitOnError(ErrInputBuffer);
  if (std::fread(InputMemPointer, 1, size, InputFileHandle) != size) {
    ExitOnFileError(ErrReadInput, name, "shorter than when it was measured");
  }
  blocks = SplitCasImage(InputMemPointer, size);
  return true;
}

// Wide enough for the longest length a header can claim.
void PrintPlace(double seconds) {
  const auto whole = static_cast<unsigned long long>(seconds);
  std::printf("%llu:%02llu", whole / SecondsPerMinute, whole % SecondsPerMinute);
}

// A recording cut short: where it stops, and how much its header promised
// beyond (to a tenth of a second: a cut can take less than one).
void PrintCut(const RecordingLength &length) {
  if (length.PromisedSeconds == 0) return;
  std::fputs("\n The recording stops at ", stdout);
  PrintPlace(length.Seconds);
  std::printf(", %.1f s short of the length its header gives\n", length.PromisedSeconds - length.Seconds);
}

// Where the file lies on the recording and how fast it was written, then
// whether every byte came back and every block its header promises
// followed it; a CAS image has neither place nor speed, and nothing unread
// or missing.
void PrintFileLine(const RecoveredFile &file, const std::vector<DecodedBlock> &decoded, bool recording) {
  const DWORD opening = file.File.Kind != 0 ? file.File.HeaderBlock : file.File.FirstData;
  if (recording) {
    std::fputs("  ", stdout);
    PrintPlace(decoded[opening].Seconds);
  }
  std::fputs(file.Description.c_str(), stdout);
  if (recording) {
    std::printf("  %.0f baud  ", decoded[opening].Baud);
    if (file.Unread == 0 && file.Missing == 0) std::fputs("ok", stdout);
    if (file.Unread != 0) {
      std::printf("%u byte%s unread from ", file.Unread, Plural(file.Unread));
      PrintPlace(file.FailedSeconds);
      if (file.Missing != 0) std::fputs("  ", stdout);
    }
    if (file.Missing != 0) std::fputs(file.File.DataBlocks == 0 ? "data block missing" : "last block missing", stdout);
  }
  if (!file.DiskName.empty()) std::printf("  %s", file.DiskName.c_str());
  std::fputs("\n", stdout);
}

DWORD UnreadBytes(const std::vector<DecodedBlock> &decoded) {
  DWORD unread = 0;
  for (const DecodedBlock &block : decoded) unread += block.Unread;
  return unread;
}

// The tape files shown, and the blocks their headers promise that a
// recording lacks; a CAS image is a copy of whatever tape it was made of,
// and lacks none.
struct Found {
  DWORD Files = 0;
  DWORD Missing = 0;
};

std::string Counted(DWORD count, const char *what) { return std::to_string(count) + " " + what + Plural(count); }

void PrintSummary(const Found &found, DWORD blocks, DWORD unread) {
  std::printf("\n %u file%s in %u block%s, ", found.Files, Plural(found.Files), blocks, Plural(blocks));
  if (unread == 0 && found.Missing == 0) std::fputs("all read", stdout);
  if (unread != 0) std::printf("%s unread", Counted(unread, "byte").c_str());
  if (unread != 0 && found.Missing != 0) std::fputs(", ", stdout);
  if (found.Missing != 0) std::printf("%s missing", Counted(found.Missing, "block").c_str());
  std::fputs("\n", stdout);
}

// Both stages end alike: what they found decides the status. A recording
// cut short is known to miss what came after, wherever the cut fell.
void EndAsFound(const Found &found, DWORD unread, const RecordingLength &length) {
  const char *tape = TapeArgument();
  if (found.Files == 0) ExitOnFileError(ErrNoTapeFile, tape, "no MSX file on the tape");
  if (unread != 0) ExitOnFileError(ErrBlocksUnread, tape, Counted(unread, "byte") + " unread");
  if (found.Missing != 0) ExitOnFileError(ErrBlocksUnread, tape, Counted(found.Missing, "block") + " missing");
  if (length.PromisedSeconds != 0) ExitOnFileError(ErrBlocksUnread, tape, "shorter than its header gives");
}

// A name taken by anything but a regular file (a link, a folder, a FIFO,
// a device) is never opened: the file is skipped, the rest still written,
// and the run ends with status 12.
bool NameSkipped = false;

void SkipDiskFile(const std::string &name, const char *takenBy) {
  std::printf("\n SKIPPED: Name taken by %s, file not written...\n", takenBy);
  std::fprintf(stderr, "sonitra: %s: %s, not a regular file; skipped\n", name.c_str(), takenBy);
  NameSkipped = true;
}

// N at the question keeps the existing file and the run goes on. A name
// that is the recording itself (a recording called GAME.BIN of a tape
// named GAME) is error 12 before the question, as for the WAV of /E.
void WriteDiskFile(const std::string &name, const std::vector<BYTE> &bytes) {
  const char *takenBy = NameTakenBy(name.c_str(), false);
  if (takenBy != nullptr) {
    SkipDiskFile(name, takenBy);
    return;
  }
  const bool exists = FileExists(name.c_str());
  if (exists && IsSameFile(InputFileHandle, name.c_str())) ExitOnFileError(ErrCreateOutput, name, "is the recording");
  if (exists && !AskOverwrite()) {
    std::fputs("N\n", stdout);
    return;
  }
  OutputFileHandle = CreateOutput(name.c_str(), false);
  if (OutputFileHandle == nullptr) ExitOnFileError(ErrCreateOutput, name, std::strerror(errno));
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), OutputFileHandle) != bytes.size()) {
    ExitOnFileError(ErrWriteOutput, name, std::strerror(errno));
  }
  const bool finished = FinishOutput(OutputFileHandle);
  OutputFileHandle = nullptr;
  if (!finished) ExitOnFileError(ErrWriteOutput, name, std::strerror(errno));
}

// The recording's own name with its extension replaced, in the current
// folder whatever folder the recording lies in; a name that would be
// hidden (a recording called .wav) is TAPE.CAS. Worked out before anything
// is written: a name too long for the folder is error 12 at once.
std::string CasName(const char *recording) {
  std::string name = BaseName(recording);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  name += CasExtension;
  if (name[0] == '.') name = VisibleCasName;
  if (!NameFits(name.c_str())) ExitOnFileError(ErrCreateOutput, name, std::strerror(ENAMETOOLONG));
  return name;
}

bool HoldsBytes(const std::vector<DecodedBlock> &decoded) {
  for (const DecodedBlock &block : decoded) {
    if (!block.Bytes.empty()) return true;
  }
  return false;
}

// A line for each tape file, and for /D its disk file written, one file at
// a time; the count of tape files with a header.
Found ShowFiles(const TapeBlocks &blocks, const std::vector<DecodedBlock> &decoded, bool recording, bool write) {
  std::fputs("\n", stdout);
  FileWalk walk = StartFileWalk(blocks, decoded);
  Found found;
  for (RecoveredFile file; NextRecoveredFile(walk, file);) {
    if (!recording) file.Missing = 0;
    PrintFileLine(file, decoded, recording);
    if (write && file.StartsDiskFile) WriteDiskFile(file.DiskName, file.DiskBytes);
    found.Files += file.File.Kind != 0 ? 1 : 0;
    found.Missing += file.Missing;
  }
  return found;
}

}  // namespace

void DecodeFile() { DecodeRecording(ReadRecordingOf); }

void DecodeRecording(RecordingReader read) {
  NameSkipped = false;
  const std::string cas = CasName(TapeArgument());
  std::vector<DecodedBlock> decoded;
  RecordingLength length;
  read(TapeArgument(), decoded, length);
  std::vector<BYTE> joined;
  const TapeBlocks blocks = JoinBlocks(decoded, joined);
  const Found found = ShowFiles(blocks, decoded, true, true);
  PrintCut(length);
  if (HoldsBytes(decoded)) {
    std::printf("\n Tape image - %s\n", cas.c_str());
    WriteDiskFile(cas, CasImage(decoded));
  }
  PrintSummary(found, BlockCount(blocks), UnreadBytes(decoded));
  // Each skipped file has had its line on standard error.
  if (NameSkipped) ExitOnError(ErrCreateOutput);
  EndAsFound(found, UnreadBytes(decoded), length);
}

void ListTapeFiles() {
  std::vector<DecodedBlock> decoded;
  RecordingLength length;
  std::vector<BYTE> joined;
  TapeBlocks blocks;
  const bool recording = !ReadCasImage(TapeArgument(), blocks);
  if (recording) {
    ReadRecordingOf(TapeArgument(), decoded, length);
    blocks = JoinBlocks(decoded, joined);
  }
  const Found found = ShowFiles(blocks, decoded, recording, false);
  PrintCut(length);
  PrintSummary(found, BlockCount(blocks), UnreadBytes(decoded));
  if (!recording) ReleaseCasImage();
  EndAsFound(found, UnreadBytes(decoded), length);
}
