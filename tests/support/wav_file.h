// The WAV container as the tool writes it: a 44-byte RIFF header, then 8-bit
// unsigned mono PCM samples.
#ifndef SONITRA_TESTS_WAV_FILE_H
#define SONITRA_TESTS_WAV_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tape {

struct Wav {
  std::uint32_t sampleRate = 0;
  std::uint32_t declaredLength = 0;   // sample bytes the header announces
  std::vector<std::uint8_t> samples;  // every byte after the header
};

// Throws std::runtime_error, naming the first field that is not the layout
// above (RIFF size = data length + 36, fmt of 16 bytes, PCM, 1 channel,
// 8 bits, data at byte 36).
Wav ReadWav(const std::string &path);
void WriteWav(const std::string &path, std::uint32_t sampleRate, const std::vector<std::uint8_t> &samples);

}  // namespace tape

#endif
