#include "wav_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tape {
namespace {

constexpr std::size_t kHeaderBytes = 44;
// RIFF size counts everything after its own field: the 36 header bytes that
// follow it, then the samples.
constexpr std::uint32_t kRiffSizeOverData = 36;
constexpr std::uint32_t kFmtBytes = 16;
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kMono = 1;
constexpr std::uint16_t kBytesPerFrame = 1;
constexpr std::uint16_t kBitsPerSample = 8;

std::uint32_t Field(const std::vector<std::uint8_t> &bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

void Expect(bool holds, const std::string &path, const std::string &what) {
  if (!holds) throw std::runtime_error(path + ": not the expected WAV layout: " + what);
}

void Put(std::vector<std::uint8_t> &bytes, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<std::uint8_t> &bytes, const char *tag) { bytes.insert(bytes.end(), tag, tag + 4); }

}  // namespace

Wav ReadWav(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto tagAt = [&bytes](std::size_t at) { return std::string(bytes.begin() + at, bytes.begin() + at + 4); };

  Expect(bytes.size() >= kHeaderBytes, path, "shorter than its 44-byte header");
  Expect(tagAt(0) == "RIFF", path, "RIFF tag");
  Expect(tagAt(8) == "WAVE", path, "WAVE tag");
  Expect(tagAt(12) == "fmt ", path, "fmt tag");
  Expect(Field(bytes, 16, 4) == kFmtBytes, path, "fmt size");
  Expect(Field(bytes, 20, 2) == kPcm, path, "format tag (PCM)");
  Expect(Field(bytes, 22, 2) == kMono, path, "channel count");
  Expect(Field(bytes, 32, 2) == kBytesPerFrame, path, "block alignment");
  Expect(Field(bytes, 34, 2) == kBitsPerSample, path, "bits per sample");
  Expect(tagAt(36) == "data", path, "data tag");

  Wav wav;
  wav.sampleRate = Field(bytes, 24, 4);
  wav.declaredLength = Field(bytes, 40, 4);
  Expect(Field(bytes, 28, 4) == wav.sampleRate, path, "bytes per second");
  Expect(Field(bytes, 4, 4) == wav.declaredLength + kRiffSizeOverData, path, "RIFF size");
  wav.samples.assign(bytes.begin() + kHeaderBytes, bytes.end());
  return wav;
}

void WriteWav(const std::string &path, std::uint32_t sampleRate, const std::vector<std::uint8_t> &samples) {
  const auto length = static_cast<std::uint32_t>(samples.size());
  std::vector<std::uint8_t> bytes;
  PutTag(bytes, "RIFF");
  Put(bytes, length + kRiffSizeOverData, 4);
  PutTag(bytes, "WAVE");
  PutTag(bytes, "fmt ");
  Put(bytes, kFmtBytes, 4);
  Put(bytes, kPcm, 2);
  Put(bytes, kMono, 2);
  Put(bytes, sampleRate, 4);
  Put(bytes, sampleRate, 4);
  Put(bytes, kBytesPerFrame, 2);
  Put(bytes, kBitsPerSample, 2);
  PutTag(bytes, "data");
  Put(bytes, length, 4);
  bytes.insert(bytes.end(), samples.begin(), samples.end());

  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(path + ": cannot be written");
}

}  // namespace tape
