// The MSX tape file: header blocks, how blocks group into files, the line
// that shows each file on the screen, and the CAS image's block marker.
#include <sonitra/tape.h>

#include <cstdio>
#include <cstring>

// Ten copies of one byte tell the MSX the kind of the file that follows.
const BYTE BasicFileHeaderID[FileHeaderIDLength] = {0xD3, 0xD3, 0xD3, 0xD3, 0xD3,
                                                    0xD3, 0xD3, 0xD3, 0xD3, 0xD3};
const BYTE BinFileHeaderID[FileHeaderIDLength] = {0xD0, 0xD0, 0xD0, 0xD0, 0xD0,
                                                  0xD0, 0xD0, 0xD0, 0xD0, 0xD0};
const BYTE DataFileHeaderID[FileHeaderIDLength] = {0xEA, 0xEA, 0xEA, 0xEA, 0xEA,
                                                   0xEA, 0xEA, 0xEA, 0xEA, 0xEA};

const BYTE CasBlockMarker[CasMarkerLength] = {0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D, 0x74};

DWORD BlockCount(const TapeBlocks &blocks) { return static_cast<DWORD>(blocks.Places.size()); }

TapeBlock BlockAt(const TapeBlocks &blocks, DWORD i) {
  const BlockPlace &place = blocks.Places[i];
  return {blocks.Bytes + place.Start, place.Length};
}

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

TapeFile TapeFileAt(const TapeBlocks &blocks, DWORD first) {
  const BYTE kind = FileHeaderKind(BlockAt(blocks, first));
  if (kind == 0) return {0, first, first, 1};
  TapeFile file = {kind, first, first + 1, 0};
  for (DWORD b = first + 1; b < BlockCount(blocks) && FileHeaderKind(BlockAt(blocks, b)) == 0; ++b) {
    ++file.DataBlocks;
    if (kind != DataFileID || HoldsEndOfText(BlockAt(blocks, b))) break;
  }
  return file;
}

DWORD NextFileBlock(const TapeFile &file) { return file.FirstData + file.DataBlocks; }

namespace {

constexpr int LineLength = 80;

const char *KindName(BYTE kind) {
  if (kind == BasicFileID) return "BASIC";
  if (kind == BinFileID) return "binary";
  return "ASCII";
}

// A name's bytes as the screen can show them: MSX graphic characters and
// control codes become '?'.
std::string PrintableName(const BYTE *name) {
  std::string text;
  for (int i = 0; i < NameLength; ++i) {
    const BYTE c = name[i];
    text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return text;
}

// "1 block", "3 blocks".
std::string Counted(DWORD count, const char *unit) {
  char text[LineLength];
  std::snprintf(text, sizeof text, "%lu %s%s", static_cast<unsigned long>(count), unit, count == 1 ? "" : "s");
  return text;
}

// What the data holds: where a binary file goes, how long a BASIC program
// is, how many blocks an ASCII file takes.
std::string FileDetail(const TapeFile &file, const TapeBlocks &blocks) {
  if (file.DataBlocks == 0) return "(no data)";
  if (file.Kind == DataFileID) return Counted(file.DataBlocks, "block");
  const TapeBlock data = BlockAt(blocks, file.FirstData);
  if (file.Kind != BinFileID || data.Length < BinaryHeaderLength) return Counted(data.Length, "byte");
  char detail[LineLength];
  std::snprintf(detail, sizeof detail, "%04X-%04X exec %04X", GetWord(data.Bytes), GetWord(data.Bytes + 2),
                GetWord(data.Bytes + 4));
  return detail;
}

}  // namespace

std::string TapeFileLine(const TapeFile &file, DWORD number, const TapeBlocks &blocks) {
  if (file.Kind == 0) {
    return "  ?  block of " + Counted(BlockAt(blocks, file.FirstData).Length, "byte");
  }
  char line[LineLength];
  std::snprintf(line, sizeof line, "%3lu  %-6s  \"%s\"  %s", static_cast<unsigned long>(number),
                KindName(file.Kind), PrintableName(BlockAt(blocks, file.HeaderBlock).Bytes + FileHeaderIDLength).c_str(),
                FileDetail(file, blocks).c_str());
  return line;
}

bool StartsWithCasMarker(const BYTE *bytes, DWORD length) {
  return length >= CasMarkerLength && std::memcmp(bytes, CasBlockMarker, CasMarkerLength) == 0;
}

// The markers are counted first, so that the list takes no more room than
// its places.
TapeBlocks SplitCasImage(const BYTE *image, DWORD length) {
  TapeBlocks blocks;
  blocks.Bytes = image;
  DWORD count = 0;
  for (DWORD at = 0; at < length; at += CasMarkerLength) count += StartsWithCasMarker(image + at, length - at) ? 1 : 0;
  blocks.Places.reserve(count);
  for (DWORD at = 0; at < length; at += CasMarkerLength) {
    if (!StartsWithCasMarker(image + at, length - at)) continue;
    if (!blocks.Places.empty()) blocks.Places.back().Length = at - blocks.Places.back().Start;
    blocks.Places.push_back({at + CasMarkerLength, length - at - CasMarkerLength});
  }
  return blocks;
}
