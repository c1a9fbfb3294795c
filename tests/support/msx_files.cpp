#include "msx_files.h"

namespace {

std::uint8_t Pattern(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + (i >> 8)); }

}  // namespace

Bytes BinaryFile(std::uint16_t start, std::size_t length, std::uint16_t exec) {
  const auto end = static_cast<std::uint16_t>(start + length - 1);
  Bytes file = {0xFE,
                static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8),
                static_cast<std::uint8_t>(end), static_cast<std::uint8_t>(end >> 8),
                static_cast<std::uint8_t>(exec), static_cast<std::uint8_t>(exec >> 8)};
  for (std::size_t i = 0; i < length; ++i) file.push_back(Pattern(i));
  return file;
}

Bytes WithEnd(Bytes file, std::uint16_t end) {
  file[3] = static_cast<std::uint8_t>(end);
  file[4] = static_cast<std::uint8_t>(end >> 8);
  return file;
}

Bytes TokenizedFile(std::size_t length) {
  Bytes file(length);
  file[0] = 0xFF;
  for (std::size_t i = 1; i < length; ++i) file[i] = Pattern(i);
  return file;
}

Bytes TextFile(std::size_t length) {
  Bytes file(length);
  for (std::size_t i = 0; i < length; ++i) file[i] = static_cast<std::uint8_t>(' ' + i % 90);
  for (std::size_t i = 40; i + 1 < length; i += 42) {
    file[i] = '\r';
    file[i + 1] = '\n';
  }
  return file;
}

Bytes RomImage(std::size_t length, std::uint16_t init) {
  Bytes image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = Pattern(i);
  image[0] = 'A';
  image[1] = 'B';
  image[2] = static_cast<std::uint8_t>(init);
  image[3] = static_cast<std::uint8_t>(init >> 8);
  return image;
}
