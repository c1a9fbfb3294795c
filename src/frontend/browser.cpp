// The page's way into the tool: the same command line as in a terminal,
// run on files the page put in memory, its tape streamed to the page a
// window of samples at a time; and the decoder run on samples the browser
// decoded from a recording.
#include <sonitra/browser.h>
#include <sonitra/decode.h>
#include <sonitra/failure.h>
#include <sonitra/frontend.h>
#include <sonitra/platform.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The page is handed the samples of the window in pieces of this size:
// small enough to start playing soon, few enough calls for a whole tape.
constexpr std::size_t PieceSize = 1 << 16;

// The samples of the tape from WindowStart up to WindowEnd go to the
// page; the run stops once the window is full. A window of length 0 stops
// it when the tape begins: its length and header are then known.
double WindowStart = 0;
double WindowEnd = 0;
double Written = 0;  // samples of the tape made so far
std::vector<BYTE> Piece;

struct WindowFull {};

// Samples of header tone written last, up to the write being made. Every
// tape file opens with the long header tone, every block after with a
// short one: a run longer than a short header tells the page that a tape
// file begins where the run began.
double ToneRun = 0;

bool IsHeaderTone(const BYTE *samples, std::size_t count) {
  if (count % BitEncodingLength != 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (samples[i] != SetBit[i % BitEncodingLength]) return false;
  }
  return true;
}

// Every holder forgotten, so the next run starts afresh; ExitOnError and
// the end of a finished run have released them.
void EndRun() {
  InputMemPointer = nullptr;
  OutputMemPointer = nullptr;
  InputFileHandle = nullptr;
  OutputFileHandle = nullptr;
  std::fflush(stdout);
  std::fflush(stderr);
}

// clang-format off
EM_JS(void, HandTapeBegins, (const BYTE *header, int size, double samples, int rate, const char *name), {
  Module.onTapeBegins(HEAPU8.slice(header, header + size), samples, rate, UTF8ToString(name));
});
EM_JS(void, HandTapeSamples, (const BYTE *samples, int count), {
  Module.onTapeSamples(HEAPU8.slice(samples, samples + count));
});
EM_JS(void, HandFileOpening, (double sample), { Module.onFileOpening(sample); });
EM_JS(void, HandBlock, (double seconds, double endSeconds, double failedSeconds, int unread, double margin, int bytes), {
  Module.onBlock({seconds: seconds, endSeconds: endSeconds, failedSeconds: failedSeconds, unread: unread,
                  margin: margin, bytes: bytes});
});
// clang-format on

void HandPiece() {
  if (!Piece.empty()) HandTapeSamples(Piece.data(), static_cast<int>(Piece.size()));
  Piece.clear();
}

}  // namespace

void BeginTape(DWORD sampleCount) {
  FillWavHeader(sampleCount);
  BYTE header[WavHeaderSize];
  WavHeaderBytes(WavHeader, header);
  HandTapeBegins(header, WavHeaderSize, sampleCount, WavSampleRate, OutputFileName.c_str());
  Written = 0;
  ToneRun = 0;
  Piece.clear();
  if (WindowEnd <= WindowStart) throw WindowFull{};
}

bool WriteTapeSamples(const BYTE *samples, std::size_t count) {
  const double end = Written + static_cast<double>(count);
  if (IsHeaderTone(samples, count)) {
    const double shortTone = HeaderToneSamples(ShortHeaderLength);
    if (ToneRun <= shortTone && ToneRun + static_cast<double>(count) > shortTone) HandFileOpening(Written - ToneRun);
    ToneRun += static_cast<double>(count);
  } else {
    ToneRun = 0;
  }
  if (end > WindowStart) {
    const auto from = static_cast<std::size_t>(std::max(0.0, WindowStart - Written));
    const auto to = static_cast<std::size_t>(std::min(static_cast<double>(count), WindowEnd - Written));
    for (std::size_t at = from; at < to;) {
      const std::size_t run = std::min(to - at, PieceSize - Piece.size());
      Piece.insert(Piece.end(), samples + at, samples + at + run);
      at += run;
      if (Piece.size() == PieceSize) HandPiece();
    }
  }
  Written = end;
  if (Written >= WindowEnd) {
    HandPiece();
    throw WindowFull{};
  }
  return true;
}

void EndTape() { HandPiece(); }

// In the page a recording arrives only as the samples the browser decoded
// (ReadTape): there is no sound file to open.
bool OpenRecording(const char *, RecordingFormat &) { return false; }

// The command line argv[0..argc) with the prompts answered by keys; the
// tape's samples from `from` on, `count` of them, go to the page. The
// run's status, 0 when the tape was finished or the window filled.
extern "C" EMSCRIPTEN_KEEPALIVE int RunCommandLine(int argc, char **argv, const char *keys, double from,
                                                   double count) {
  TypeKeys(keys);
  WindowStart = from;
  WindowEnd = from + count;
  int status = 0;
  try {
    status = SonitraMain(argc, argv);
  } catch (const RunEnded &ended) {
    status = ended.Status;  // ExitOnError has cleaned up already
  } catch (const WindowFull &) {
    CleanUp();
    status = 0;
  }
  EndRun();
  return status;
}

namespace {

// The recording the page handed over for the run of /D.
const float *Recorded = nullptr;
long long RecordedFrames = 0;
int RecordedChannels = 0;
int RecordedRate = 0;
std::string RecordingName;

// /D's reader in the page: the recording named is the samples the browser
// decoded from it. Each block found goes to the page. The file of that
// name is kept open, as /D keeps its recording open, so that no file
// written replaces it.
void ReadBrowserRecording(const char *name, std::vector<DecodedBlock> &decoded, RecordingLength &length) {
  InputFileHandle = OpenForReading(name);
  if (InputFileHandle == nullptr) ExitOnFileError(ErrOpenInput, name, "not given by the page");
  RecordingFormat format;
  if (!OpenSamples(Recorded, RecordedFrames, RecordedChannels, RecordedRate, format)) {
    ExitOnFileError(ErrNotARecording, name, "not a sound recording that can be read");
  }
  ReadOpenedRecording(format, decoded, length);
  for (const DecodedBlock &block : decoded) {
    HandBlock(block.Seconds, block.EndSeconds, block.FailedSeconds, static_cast<int>(block.Unread), block.Margin,
              static_cast<int>(block.Bytes.size()));
  }
}

}  // namespace

// /D on frames (count of them, channels each) the browser decoded from the
// recording `name`: the listing, and the files in the current folder, as
// /D gives them.
extern "C" EMSCRIPTEN_KEEPALIVE int ReadTape(const char *name, const float *frames, double count, int channels,
                                             int rate) {
  Recorded = frames;
  RecordedFrames = static_cast<long long>(count);
  RecordedChannels = channels;
  RecordedRate = rate;
  RecordingName = name;
  FileNamePointer[FirstFileArgument] = RecordingName.data();
  TypeKeys("");
  int status = 0;
  try {
    DecodeRecording(ReadBrowserRecording);
    CleanUp();
  } catch (const RunEnded &ended) {
    status = ended.Status;
  }
  CloseRecording();
  EndRun();
  return status;
}
