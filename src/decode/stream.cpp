// The recording as the demodulator hears it: one channel, brought down to
// a working rate, with DC and mains hum taken out, streamed through a ring
// so memory stays the same whatever the recording's length.
#include <sonitra/decode.h>
#include <sonitra/platform.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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
// header said no more. So the tool reads the header of the containers
// that give their sound's length in bytes, and shows libsndfile the file
// as long as that header promises: the frames libsndfile then counts are
// the promise, and the frames it can read are what the file holds. A WAV
// that a recorder wrote to a pipe could not go back to give its length:
// its data size is left 0, 0x7FFFFFFF or 0xFFFFFFFF, and its data runs
// to the end of the file, which libsndfile is shown as the data size.

struct Source {
  std::FILE *File = nullptr;
  sf_count_t Length = 0;    // bytes the file holds
  sf_count_t Shown = 0;     // bytes libsndfile is told it holds
  sf_count_t Position = 0;  // where libsndfile reads next
  sf_count_t PatchAt = -1;  // where Patch stands in for the file's own bytes
  BYTE Patch[4] = {};
};
Source Opened;

// A length no file reaches, yet far from overflowing a position.
constexpr sf_count_t FarthestByte = sf_count_t{1} << 60;

Source &SourceOf(void *source) { return *static_cast<Source *>(source); }

sf_count_t ShownLength(void *source) { return SourceOf(source).Shown; }

sf_count_t SeekSource(sf_count_t offset, int whence, void *source) {
  Source &s = SourceOf(source);
  const sf_count_t from = whence == SEEK_CUR ? s.Position : whence == SEEK_END ? s.Shown : 0;
  if (offset < -from || offset > FarthestByte - from) return -1;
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
  for (sf_count_t k = 0; k < static_cast<sf_count_t>(sizeof s.Patch); ++k) {
    const sf_count_t at = s.PatchAt + k - s.Position;
    if (s.PatchAt >= 0 && at >= 0 && at < got) bytes[at] = s.Patch[k];
  }
  s.Position += got;
  return got;
}

sf_count_t TellSource(void *source) { return SourceOf(source).Position; }

bool ReadAt(std::FILE *file, sf_count_t at, BYTE *to, std::size_t count) {
  return std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 && std::fread(to, 1, count, file) == count;
}

unsigned long long Little(const BYTE *bytes, int count) {
  unsigned long long value = 0;
  for (int k = count - 1; k >= 0; --k) value = value << 8 | bytes[k];
  return value;
}

unsigned long long Big(const BYTE *bytes, int count) {
  unsigned long long value = 0;
  for (int k = 0; k < count; ++k) value = value << 8 | bytes[k];
  return value;
}

// How a container lays out its chunks: an ID (a 16-byte GUID in W64),
// then the chunk's size, padded to a multiple of Alignment.
struct ChunkLayout {
  std::size_t IdLength;
  int SizeLength;
  bool BigEndian;
  bool SizeCountsHeader;  // W64 counts the ID and size in a chunk's size
  sf_count_t Alignment;
};
constexpr ChunkLayout RiffChunks = {4, 4, false, false, 2};
constexpr ChunkLayout AiffChunks = {4, 4, true, false, 2};
constexpr ChunkLayout W64Chunks = {16, 8, false, true, 8};

// The chunk with this ID from `at` on: where its contents start and how
// many bytes its header gives them; false when there is none.
bool FindChunk(std::FILE *file, sf_count_t length, sf_count_t at, const ChunkLayout &layout, const BYTE *id,
               sf_count_t &contents, unsigned long long &size) {
  const auto header = static_cast<sf_count_t>(layout.IdLength) + layout.SizeLength;
  BYTE chunk[16 + 8];
  while (at + header <= length && ReadAt(file, at, chunk, static_cast<std::size_t>(header))) {
    const BYTE *field = chunk + layout.IdLength;
    size = layout.BigEndian ? Big(field, layout.SizeLength) : Little(field, layout.SizeLength);
    if (layout.SizeCountsHeader) size = size > static_cast<unsigned long long>(header) ? size - header : 0;
    contents = at + header;
    if (std::memcmp(chunk, id, layout.IdLength) == 0) return true;
    if (size > static_cast<unsigned long long>(FarthestByte)) return false;
    const sf_count_t padding = (layout.Alignment - (header + static_cast<sf_count_t>(size)) % layout.Alignment) %
                               layout.Alignment;
    at = contents + static_cast<sf_count_t>(size) + padding;
  }
  return false;
}

// Where a chunk's contents end, by its header; the file's length when
// there is no such chunk.
sf_count_t ChunkEnd(const Source &source, sf_count_t first, const ChunkLayout &layout, const BYTE *id) {
  sf_count_t contents = 0;
  unsigned long long size = 0;
  if (!FindChunk(source.File, source.Length, first, layout, id, contents, size)) return source.Length;
  return size < static_cast<unsigned long long>(FarthestByte - contents) ? contents + static_cast<sf_count_t>(size)
                                                                          : FarthestByte;
}

const BYTE *Id(const char *text) { return reinterpret_cast<const BYTE *>(text); }

// A pipe's WAV: its data chunk is shown to reach the end of the file.
constexpr DWORD PipeDataSizes[] = {0, 0x7FFFFFFF, 0xFFFFFFFF};
constexpr int SizeFieldLength = 4;

sf_count_t WavDataEnd(Source &source) {
  sf_count_t contents = 0;
  unsigned long long size = 0;
  if (!FindChunk(source.File, source.Length, 12, RiffChunks, Id("data"), contents, size)) return source.Length;
  for (const DWORD pipe : PipeDataSizes) {
    if (size != pipe) continue;
    const sf_count_t held = source.Length - contents;
    const sf_count_t shown = held < 0xFFFFFFFF ? held : 0xFFFFFFFF;
    source.PatchAt = contents - SizeFieldLength;
    for (int k = 0; k < SizeFieldLength; ++k) source.Patch[k] = static_cast<BYTE>(shown >> (8 * k));
    return source.Length;
  }
  return contents + static_cast<sf_count_t>(size);
}

// An RF64 file's data chunk gives no size of its own: the ds64 chunk
// that opens it holds the RIFF size, then the data size, in 64 bits.
constexpr sf_count_t Ds64DataSize = 20 + 8;

sf_count_t Rf64DataEnd(const Source &source) {
  BYTE size[8];
  sf_count_t contents = 0;
  unsigned long long ignored = 0;
  if (!ReadAt(source.File, Ds64DataSize, size, sizeof size) ||
      !FindChunk(source.File, source.Length, 12, RiffChunks, Id("data"), contents, ignored)) {
    return source.Length;
  }
  const unsigned long long promised = Little(size, 8);
  return promised < static_cast<unsigned long long>(FarthestByte - contents)
             ? contents + static_cast<sf_count_t>(promised)
             : FarthestByte;
}

constexpr BYTE W64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr BYTE W64Wave[16] = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr BYTE W64Data[16] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr sf_count_t W64FirstChunk = 40;

bool IsForm(const BYTE *head, const char *form, const char *type) {
  return std::memcmp(head, form, 4) == 0 && std::memcmp(head + 8, type, 4) == 0;
}

// Where the sound data ends by the header of a WAV, RF64, W64 or AIFF
// file. For any other file, or one whose header cannot be walked, the
// file's own length: libsndfile makes of it what it can.
sf_count_t PromisedEnd(Source &source) {
  BYTE head[W64FirstChunk] = {};
  const auto read = static_cast<std::size_t>(source.Length < W64FirstChunk ? source.Length : W64FirstChunk);
  if (!ReadAt(source.File, 0, head, read)) return source.Length;
  if (IsForm(head, "RIFF", "WAVE")) return WavDataEnd(source);
  if ((IsForm(head, "RF64", "WAVE") || IsForm(head, "BW64", "WAVE")) && std::memcmp(head + 12, "ds64", 4) == 0) {
    return Rf64DataEnd(source);
  }
  if (IsForm(head, "FORM", "AIFF") || IsForm(head, "FORM", "AIFC")) {
    return ChunkEnd(source, 12, AiffChunks, Id("SSND"));
  }
  if (std::memcmp(head, W64Riff, 16) == 0 && std::memcmp(head + 24, W64Wave, 16) == 0) {
    return ChunkEnd(source, W64FirstChunk, W64Chunks, W64Data);
  }
  return source.Length;
}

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
  if (std::fseek(Opened.File, 0, SEEK_END) != 0 || (Opened.Length = std::ftell(Opened.File)) < 0) {
    CloseRecording();
    return false;
  }
  const sf_count_t promised = PromisedEnd(Opened);
  Opened.Shown = promised > Opened.Length ? promised : Opened.Length;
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
