// The MSX tape file: header blocks, how blocks group into files, and the
// CAS image's block marker.
#include <sonitra/tape.h>

#include <cstring>

// Ten copies of one byte tell the MSX the kind of the file that follows.
const BYTE BasicFileHeaderID[FileHeaderIDLength] = {0xD3, 0xD3, 0xD3, 0xD3, 0xD3,
                                                    0xD3, 0xD3, 0xD3, 0xD3, 0xD3};
const BYTE BinFileHeaderID[FileHeaderIDLength] = {0xD0, 0xD0, 0xD0, 0xD0, 0xD0,
                                                  0xD0, 0xD0, 0xD0, 0xD0, 0xD0};
const BYTE DataFileHeaderID[FileHeaderIDLength] = {0xEA, 0xEA, 0xEA, 0xEA, 0xEA,
                                                   0xEA, 0xEA, 0xEA, 0xEA, 0xEA};

const BYTE CasBlockMarker[CasMarkerLength] = {0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D, 0x74};

BYTE FileHeaderKind(const TapeBlock &block) {
  if (block.Length < FileHeaderBlockLength) return 0;
  const BYTE id = block.Bytes[0];
  if (id != BasicFileID && id != BinFileID && id != DataFileID) return 0;
  for (int i = 1; i < FileHeaderIDLength; ++i) {
    if (block.Bytes[i] != id) return 0;
  }
  return id;
}

namespace {

// An empty block may have no bytes to point at.
bool HoldsEndOfText(const TapeBlock &block) {
  return block.Length != 0 && std::memchr(block.Bytes, EndOfText, block.Length) != nullptr;
}

}  // namespace

std::vector<TapeFile> GroupTapeFiles(const std::vector<TapeBlock> &blocks) {
  std::vector<TapeFile> files;
  const DWORD count = static_cast<DWORD>(blocks.size());
  for (DWORD i = 0; i < count;) {
    const BYTE kind = FileHeaderKind(blocks[i]);
    if (kind == 0) {
      files.push_back({0, i, i, 1});
      ++i;
      continue;
    }
    TapeFile file = {kind, i, i + 1, 0};
    for (DWORD b = i + 1; b < count && FileHeaderKind(blocks[b]) == 0; ++b) {
      ++file.DataBlocks;
      if (kind != DataFileID || HoldsEndOfText(blocks[b])) break;
    }
    files.push_back(file);
    i = file.FirstData + file.DataBlocks;
  }
  return files;
}

bool StartsWithCasMarker(const BYTE *bytes, DWORD length) {
  return length >= CasMarkerLength && std::memcmp(bytes, CasBlockMarker, CasMarkerLength) == 0;
}

std::vector<TapeBlock> SplitCasImage(const BYTE *image, DWORD length) {
  std::vector<TapeBlock> blocks;
  for (DWORD at = 0; at < length; at += CasMarkerLength) {
    if (!StartsWithCasMarker(image + at, length - at)) continue;
    if (!blocks.empty()) blocks.back().Length = at - static_cast<DWORD>(blocks.back().Bytes - image);
    blocks.push_back({image + at + CasMarkerLength, length - at - CasMarkerLength});
  }
  return blocks;
}
