// A recording read from a sound file of any kind libsndfile reads, for the
// stream (stream.cpp) to bring down to its working rate.
#include <sonitra/decode.h>
#include <sonitra/platform.h>

#include <sndfile.h>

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

SNDFILE *File = nullptr;

long long ReadFile(float *frames, long long count) { return ReadFrames(File, frames, count); }

// An MP3 frame's audio can begin in the bytes of frames before it (the bit
// reservoir, up to 511 bytes back): right after a seek the decoder gives
// silence and then a ramp, for as long as those bytes last. A seek into an
// MP3 therefore starts that far earlier, at its lowest bit rate of 8 kbit/s
// and a frame of 1152 samples more, and decodes its way to the frame asked for.
constexpr double ReservoirSeconds = 511 * 8 / 8000.0;
constexpr long long MpegFrameSamples = 1152;
long long PrimingFrames = 0;
int FileChannels = 1;

bool SeekFile(long long frame) {
  const long long from = frame > PrimingFrames ? frame - PrimingFrames : 0;
  if (SeekFrame(File, from, SEEK_SET) < 0) return false;
  if (from == frame) return true;
  constexpr long long Chunk = 1024;
  std::vector<float> skipped(static_cast<std::size_t>(Chunk * FileChannels));
  for (long long at = from; at < frame;) {
    const long long count = frame - at < Chunk ? frame - at : Chunk;
    const long long got = ReadFrames(File, skipped.data(), count);
    if (got <= 0) return false;
    at += got;
  }
  return true;
}

void CloseFile() {
  if (File != nullptr) CloseSoundFile(File);
  File = nullptr;
  if (Opened.File != nullptr) std::fclose(Opened.File);
  Opened = Source{};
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
    CloseFile();
    return false;
  }
  Opened.Promise = ReadDataPromise(Opened.File, Opened.Length);
  Opened.Shown = Opened.Promise.End > Opened.Length ? Opened.Promise.End : Opened.Length;
  static SF_VIRTUAL_IO callbacks = {ShownLength, SeekSource, ReadSource, nullptr, TellSource};
  SF_INFO info = {};
  File = OpenSoundFile(&callbacks, SFM_READ, &info, &Opened);
  if (File == nullptr) {
    CloseFile();
    return false;
  }
  // libsndfile counts SF_COUNT_MAX frames where the header gives no length.
  // An MP3's count is its guess from the bytes, not a promise: it runs a few
  // thousand frames past what its decoder gives out of the whole file.
  const bool guessed = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  PrimingFrames = guessed ? static_cast<long long>(ReservoirSeconds * info.samplerate) + MpegFrameSamples : 0;
  FileChannels = info.channels;
  const long long promised = info.frames < SF_COUNT_MAX && !guessed ? info.frames : 0;
  return StartStream(info.samplerate, info.channels, promised, FrameSource{ReadFile, SeekFile, CloseFile}, format);
}
