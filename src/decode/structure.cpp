// The MSX tape file structure as the decoder uses it: how many bytes a
// block must hold, known from its own first bytes and the blocks before it.
#include <sonitra/decode.h>

namespace {

// Where BASIC keeps a program (TXTTAB) on machines with 32 KB of RAM or
// more, with 16 KB and with 8 KB: a tokenized program's line links are
// addresses counted from there.
constexpr WORD ProgramStarts[] = {0x8001, 0xC001, 0xE001};
// A line: its link, its line number, at least its closing 0.
constexpr DWORD ShortestLine = 5;
constexpr DWORD LinkLength = 2;

bool IsFileID(BYTE b) { return b == BasicFileID || b == BinFileID || b == DataFileID; }

// The ten equal ID bytes of a header block, as far as they were read.
bool OpensLikeHeader(const std::vector<BYTE> &bytes) {
  if (bytes.empty() || !IsFileID(bytes[0])) return false;
  const std::size_t counted = bytes.size() < FileHeaderIDLength ? bytes.size() : FileHeaderIDLength;
  for (std::size_t i = 1; i < counted; ++i) {
    if (bytes[i] != bytes[0]) return false;
  }
  return true;
}

// Follows the line links of a tokenized program from `start`: its end of
// program (a link of 0) then the trailer, or, when the bytes stop first,
// the least the block can hold. 0 when the links do not fit.
DWORD BasicLength(const std::vector<BYTE> &bytes, WORD start, bool &complete) {
  const auto size = static_cast<DWORD>(bytes.size());
  complete = false;
  for (DWORD line = 0;;) {
    if (line + LinkLength > size) return line + LinkLength + BasicTrailerLength;
    const WORD link = GetWord(bytes.data() + line);
    if (link == 0) {
      complete = true;
      return line + LinkLength + BasicTrailerLength;
    }
    if (link < start) return 0;
    const DWORD next = link - start;
    if (next < line + ShortestLine) return 0;
    if (next <= size && bytes[next - 1] != 0) return 0;
    line = next;
  }
}

DWORD ProgramLength(const std::vector<BYTE> &bytes) {
  DWORD least = 0;
  for (WORD start : ProgramStarts) {
    bool complete = false;
    const DWORD length = BasicLength(bytes, start, complete);
    if (complete) return length;
    if (least == 0 && length != 0) least = length;
  }
  return least;
}

DWORD BinaryLength(const std::vector<BYTE> &bytes) {
  if (bytes.size() < BinaryHeaderLength) return BinaryHeaderLength;
  const WORD start = GetWord(bytes.data());
  const WORD end = GetWord(bytes.data() + 2);
  return end >= start ? BinaryHeaderLength + DWORD{end} - start + 1 : 0;
}

}  // namespace

DWORD PromisedLength(ExpectedBlock expected, const std::vector<BYTE> &bytes) {
  if (OpensLikeHeader(bytes) && (bytes.size() >= FileHeaderIDLength || expected == ExpectedBlock::AnyBlock)) {
    return FileHeaderBlockLength;
  }
  switch (expected) {
    case ExpectedBlock::BinaryData: return BinaryLength(bytes);
    case ExpectedBlock::BasicProgram: return ProgramLength(bytes);
    case ExpectedBlock::AsciiData: return AsciiBlockSize;
    case ExpectedBlock::AnyBlock: break;
  }
  return 0;
}

ExpectedBlock ExpectedAfter(ExpectedBlock expected, const std::vector<BYTE> &bytes) {
  if (bytes.size() >= FileHeaderIDLength && OpensLikeHeader(bytes)) {
    if (bytes[0] == BasicFileID) return ExpectedBlock::BasicProgram;
    if (bytes[0] == BinFileID) return ExpectedBlock::BinaryData;
    return ExpectedBlock::AsciiData;
  }
  if (expected == ExpectedBlock::AsciiData) {
    for (BYTE b : bytes) {
      if (b == EndOfText) return ExpectedBlock::AnyBlock;
    }
    return ExpectedBlock::AsciiData;
  }
  return ExpectedBlock::AnyBlock;
}
