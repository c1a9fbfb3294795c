// A recording read from a sound file of any kind libsndfile reads, for the
// stream (stream.cpp) to bring down to its working rate.
#include <sonitra/decode.h>
#include <sonitra/platform.h>

#include <sndfile.h>

#include <cstdio>
#include <cstring>

#include <dlfcn.h>

namespace {

// libsndfile, and the codecs it brings, are loaded when a recording is
// first opened: linked into the tool, they made every run, each encoding
// too, take longer to start than a short tape takes to write.
constexpr char SoundFileLibrary[] = "libsndfile.so.1";
decltype(&sf_open) OpenSoundFile = nullptr;
decltype(&sf_close) CloseSoundFile = nullptr;
decltype(&sf_readf_float) ReadFrames = nullptr;
decltype(&sf_seek) SeekFrame = nullptr;

template <typename Function>
bool Resolve(void *library, const char *name, Function &function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The library stays loaded to the end of the process. sf_open is taken
// last, so that it is set only when every function is.
bool LoadSoundFileLibrary() {
  if (OpenSoundFile != nullptr) return true;
  void *library = dlopen(SoundFileLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr || !Resolve(library, "sf_close", CloseSoundFile) ||
      !Resolve(library, "sf_readf_float", ReadFrames) || !Resolve(library, "sf_seek", SeekFrame) ||
      !Resolve(library, "sf_open", OpenSoundFile)) {
    const char *why = dlerror();
    std::fprintf(stderr, "%s cannot be loaded: %s\n", SoundFileLibrary, why != nullptr ? why : "");
    return false;
  }
  return true;
}

// The chunk structure of a RIFF WAVE file, walked up to its data chunk:
// libsndfile quietly reads a data chunk that claims more bytes than the
// file holds as far as the file goes, which would decode a truncated or
// mislabelled file as if it were whole.
bool DataChunkFitsFile(const char *path) {
  std::FILE *file = OpenForReading(path);
  if (file == nullptr) return false;
  BYTE head[12];
  bool fits = true;
  if (std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WAVE", 4) == 0 && std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    long long at = sizeof head;
    BYTE chunk[8];
    while (at + 8 <= size && std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(chunk, 1, sizeof chunk, file) == sizeof chunk) {
      const long long length =
          chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<long long>(chunk[7]) << 24;
      if (std::memcmp(chunk, "data", 4) == 0) {
        fits = at + 8 + length <= size;
        break;
      }
      at += 8 + length + (length & 1);  // chunks are padded to an even length
    }
  }
  std::fclose(file);
  return fits;
}

SNDFILE *File = nullptr;

long long ReadFile(float *frames, long long count) { return ReadFrames(File, frames, count); }

bool SeekFile(long long frame) { return SeekFrame(File, frame, SEEK_SET) >= 0; }

void CloseFile() {
  if (File != nullptr) CloseSoundFile(File);
  File = nullptr;
}

}  // namespace

bool OpenRecording(const char *path, RecordingFormat &format) {
  CloseRecording();
  if (!DataChunkFitsFile(path) || !LoadSoundFileLibrary()) return false;
  SF_INFO info = {};
  File = OpenSoundFile(path, SFM_READ, &info);
  if (File == nullptr) return false;
  return StartStream(info.samplerate, info.channels, FrameSource{ReadFile, SeekFile, CloseFile}, format);
}
