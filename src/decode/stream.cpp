// The recording as the demodulator hears it: one channel, brought down to
// a working rate, with DC and mains hum taken out, streamed through a ring
// so memory stays the same whatever the recording's length.
#include <sonitra/decode.h>
#include <sonitra/platform.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <dlfcn.h>

namespace {

// libsndfile, and the codecs it brings, are loaded when a recording is
// first opened: linked into the tool, they made every run, each encoding
// too, take longer to start than a short tape takes to write.
constexpr char SoundFileLibrary[] = "libsndfile.so.1";
decltype(&sf_open_virtual) OpenSoundFile = nullptr;
decltype(&sf_close) CloseSoundFile = nullptr;
decltype(&sf_readf_float) ReadFrames = nullptr;
decltype(&sf_seek) SeekFrame = nullptr;

template <typename Function>
bool Resolve(void *library, const char *name, Function &function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The library stays loaded to the end of the process. sf_open_virtual is
// taken last, so that it is set only when every function is.
bool LoadSoundFileLibrary() {
  if (OpenSoundFile != nullptr) return true;
  void *library = dlopen(SoundFileLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr || !Resolve(library, "sf_close", CloseSoundFile) ||
      !Resolve(library, "sf_readf_float", ReadFrames) || !Resolve(library, "sf_seek", SeekFrame) ||
      !Resolve(library, "sf_open_virtual", OpenSoundFile)) {
    const char *why = dlerror();
    std::fprintf(stderr, "%s cannot be loaded: %s\n", SoundFileLibrary, why != nullptr ? why : "");
    return false;
  }
  return true;
}

// Below this the 1-bit tone of the slowest tape (2000 Hz at 1000 baud)
// would lie above the Nyquist frequency.
constexpr int LowestRate = 4000;
// No sound card records faster; a header claiming more is not a recording.
constexpr int HighestRate = 768000;
constexpr int MostChannels = 8;

// Faster recordings are averaged down by a whole factor to at least this
// rate: the highest 1-bit tone (4000 baud played 10 % fast, 8.8 kHz) stays
// below its Nyquist frequency, and every sample after costs half or less.
constexpr int LowestWorkingRate = 20000;

// A 2nd-order high pass, its corner well below the lowest tape tone (900 Hz
// for 1000 baud played 10 % slow), takes out DC and 50 or 60 Hz hum: a hum
// as loud as the signal comes out 25 dB down.
constexpr double HighPassHz = 250;
constexpr double ButterworthQ = 0.70710678118654752;

// Samples the stream is run before the place it restarts at, so the high
// pass has settled there: ten of its time constants and more.
constexpr double SettleSeconds = 0.01;

// A sample beyond a thousand times full scale (1), or one that is no
// number at all (a float file's NaN or infinity), holds no tape signal: it
// is heard as silence, so that it cannot throw the filters and levels
// behind it off for the rest of the tape. Every sample enters here, from
// whatever source.
constexpr float LoudestSample = 1000;

float Heard(float sample) { return std::fabs(sample) <= LoudestSample ? sample : 0.0F; }

// Working samples made from one read of the file.
constexpr sf_count_t ChunkSamples = 2048;
constexpr long long RingSize = 2 * StreamHistory;  // history, and a chunk made ahead
constexpr long long RingMask = RingSize - 1;

SNDFILE *File = nullptr;
SF_INFO Info;
int Channel = 0;
int Decimation = 1;
std::vector<float> Frames;
float Ring[RingSize];
long long FirstSample = 0;  // where the stream last restarted
long long Produced = 0;     // position of the next sample the stream makes
bool Ended = false;
sf_count_t FramePosition = 0;  // the file's next frame
sf_count_t HeldFrames = 0;     // the farthest frame read: what the file holds

// The high pass, run in double: its poles lie close to 1 at the working rate.
double B0 = 0, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;

void DesignHighPass(double rate) {
  const double w = 2 * Pi * HighPassHz / rate;
  const double alpha = std::sin(w) / (2 * ButterworthQ);
  const double a0 = 1 + alpha;
  B0 = (1 + std::cos(w)) / 2 / a0;
  B1 = -(1 + std::cos(w)) / a0;
  B2 = B0;
  A1 = -2 * std::cos(w) / a0;
  A2 = (1 - alpha) / a0;
}

// ---- The file as libsndfile reads it ----
//
// libsndfile quietly reads a file cut short as far as it goes, as if its
// header said no more. So it is shown the file as long as the header
// promises (ReadDataPromise): the frames libsndfile then counts are the
// promise, and the frames it can read are what the file holds. A pipe's
// WAV is shown its data size as the bytes up to the end of the file.

struct Source {
  std::FILE *File = nullptr;
  sf_count_t Length = 0;    // bytes the file holds
  sf_count_t Shown = 0;     // bytes libsndfile is told it holds
  sf_count_t Position = 0;  // where libsndfile reads next
  DataPromise Promise;
};
Source Opened;

Source &SourceOf(void *source) { return *static_cast<Source *>(source); }

sf_count_t ShownLength(void *source) { return SourceOf(source).Shown; }

sf_count_t SeekSource(sf_count_t offset, int whence, void *source) {
  Source &s = SourceOf(source);
  const sf_count_t from = whence == SEEK_CUR ? s.Position : whence == SEEK_END ? s.Shown : 0;
  if (offset < -from || offset > SF_COUNT_MAX / 2 - from) return -1;
  s.Position = from + offset;
  return s.Position;
}

sf_count_t ReadSource(void *to, sf_count_t count, void *source) {
  Source &s = SourceOf(source);
  if (count <= 0 || s.Position >= s.Length) return 0;
  if (count > s.Length - s.Position) count = s.Length - s.Position;
  if (std::fseek(s.File, static_cast<long>(s.Position), SEEK_SET) != 0) return 0;
  const auto got = static_cast<sf_count_t>(std::fread(to, 1, static_cast<std::size_t>(count), s.File));
  auto *bytes = static_cast<BYTE *>(to);
  for (int k = 0; s.Promise.SizeAt >= 0 && k < static_cast<int>(sizeof s.Promise.ShownSize); ++k) {
    const sf_count_t at = s.Promise.SizeAt + k - s.Position;
    if (at >= 0 && at < got) bytes[at] = static_cast<BYTE>(s.Promise.ShownSize >> (8 * k));
  }
  s.Position += got;
  return got;
}

sf_count_t TellSource(void *source) { return SourceOf(source).Position; }

// Reads one chunk of frames and appends its working samples to the ring.
// A last few frames short of a whole working sample are left out.
void Produce() {
  const sf_count_t frames = ReadFrames(File, Frames.data(), ChunkSamples * Decimation);
  if (frames > 0) FramePosition += frames;
  if (FramePosition > HeldFrames) HeldFrames = FramePosition;
  const sf_count_t samples = frames / Decimation;
  if (samples <= 0) {
    Ended = true;
    return;
  }
  const int step = Info.channels;
  const float *frame = Frames.data() + Channel;
  float summed[ChunkSamples];
  for (sf_count_t n = 0; n < samples; ++n) summed[n] = 0;
  for (int d = 0; d < Decimation; ++d) {
    const float *from = frame + static_cast<std::ptrdiff_t>(d) * step;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(Decimation) * step;
    for (sf_count_t n = 0; n < samples; ++n) summed[n] += Heard(from[n * stride]);
  }
  // Only the last product waits on the sample before, so each sample costs
  // one multiplication and one subtraction of latency.
  for (sf_count_t n = 0; n < samples; ++n) {
    const double x = summed[n];
    const double ahead = B0 * x + B1 * X1 + B2 * X2 - A2 * Y2;
    const double y = ahead - A1 * Y1;
    X2 = X1;
    X1 = x;
    Y2 = Y1;
    Y1 = y;
    Ring[Produced & RingMask] = static_cast<float>(y);
    ++Produced;
  }
}

}  // namespace

bool OpenRecording(const char *path, RecordingFormat &format) {
  CloseRecording();
  if (!LoadSoundFileLibrary()) return false;
  Opened = Source{};
  Opened.File = OpenForReading(path);
  if (Opened.File == nullptr) return false;
  Opened.Length = std::fseek(Opened.File, 0, SEEK_END) == 0 ? std::ftell(Opened.File) : -1;
  if (Opened.Length < 0) {
    CloseRecording();
    return false;
  }
  Opened.Promise = ReadDataPromise(Opened.File, Opened.Length);
  Opened.Shown = Opened.Promise.End > Opened.Length ? Opened.Promise.End : Opened.Length;
  static SF_VIRTUAL_IO callbacks = {ShownLength, SeekSource, ReadSource, nullptr, TellSource};
  Info = SF_INFO{};
  File = OpenSoundFile(&callbacks, SFM_READ, &Info, &Opened);
  if (File == nullptr) {
    CloseRecording();
    return false;
  }
  if (Info.samplerate < LowestRate || Info.samplerate > HighestRate || Info.channels < 1 ||
      Info.channels > MostChannels) {
    CloseRecording();
    return false;
  }
  Decimation = Info.samplerate / LowestWorkingRate > 1 ? Info.samplerate / LowestWorkingRate : 1;
  Frames.assign(static_cast<std::size_t>(ChunkSamples) * Decimation * Info.channels, 0.0F);
  DesignHighPass(WorkingRate());
  format.Rate = Info.samplerate;
  format.Channels = Info.channels;
  // libsndfile counts SF_COUNT_MAX frames where the header gives no length.
  format.PromisedFrames = Info.frames < SF_COUNT_MAX ? Info.frames : 0;
  HeldFrames = 0;
  return true;
}

void CloseRecording() {
  if (File != nullptr) CloseSoundFile(File);
  File = nullptr;
  if (Opened.File != nullptr) std::fclose(Opened.File);
  Opened = Source{};
  Frames.clear();
  Frames.shrink_to_fit();
}

bool StartChannel(int channel, long long sample) {
  const auto settle = static_cast<long long>(SettleSeconds * WorkingRate());
  const long long first = sample > settle ? sample - settle : 0;
  if (SeekFrame(File, first * Decimation, SEEK_SET) < 0) return false;
  FramePosition = first * Decimation;
  Channel = channel;
  FirstSample = first;
  Produced = first;
  Ended = false;
  X1 = X2 = Y1 = Y2 = 0;
  return true;
}

long long FramesHeld() { return HeldFrames; }

double WorkingRate() { return static_cast<double>(Info.samplerate) / Decimation; }

double SecondsAt(double sample) { return sample * Decimation / Info.samplerate; }

const float *SamplesFrom(long long sample, long long &count) {
  count = 0;
  if (sample < FirstSample || sample < Produced - RingSize) return nullptr;
  while (sample >= Produced && !Ended) Produce();
  if (sample >= Produced) return nullptr;
  const long long at = sample & RingMask;
  const long long together = RingSize - at;
  count = Produced - sample < together ? Produced - sample : together;
  return Ring + at;
}
