#include "msx_files.h"

#include <algorithm>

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

Bytes HeaderBlock(std::uint8_t id, std::string name) {
  name.resize(6, ' ');
  Bytes block(10, id);
  block.insert(block.end(), name.begin(), name.end());
  return block;
}

std::vector<Bytes> TapeBlocks(const std::string &name, const Bytes &file) {
  if (file[0] == 0xFF) {
    Bytes program(file.begin() + 1, file.end());
    program.insert(program.end(), 7, 0x00);
    return {HeaderBlock(0xD3, name), program};
  }
  if (file[0] == 0xFE) return {HeaderBlock(0xD0, name), Bytes(file.begin() + 1, file.end())};
  std::vector<Bytes> blocks = {HeaderBlock(0xEA, name)};
  for (std::size_t at = 0; at <= file.size(); at += 256) {
    Bytes block(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(std::min(at + 256, file.size())));
    block.resize(256, 0x1A);
    blocks.push_back(block);
    if (at + 256 == file.size() && file.back() == 0x1A) break;
  }
  return blocks;
}

Bytes CasImage(const std::vector<Bytes> &blocks) {
  const Bytes marker = {0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D, 0x74};
  Bytes image;
  for (const Bytes &block : blocks) {
    image.insert(image.end(), marker.begin(), marker.end());
    const Bytes padded = Padded(block);
    image.insert(image.end(), padded.begin(), padded.end());
  }
  return image;
}

Bytes Padded(Bytes block) {
  block.resize((block.size() + 7) / 8 * 8, 0x00);
  return block;
}
