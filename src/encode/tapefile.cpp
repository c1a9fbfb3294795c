// What every tape file shares, whatever its kind: the header block that
// names it, its data blocks, and the pause that ends the tape.
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/signal.h>

#include <cstring>

BYTE NameBuffer[NameLength] = {};

// The name is taken as typed, so a drive prefix such as A: stays in it.
void BuildNameBuffer(const char *name) {
  int i = 0;
  for (; i < NameLength && name[i] != '\0' && name[i] != '.'; ++i) NameBuffer[i] = static_cast<BYTE>(name[i]);
  for (; i < NameLength; ++i) NameBuffer[i] = ' ';
}

DWORD FileOpeningSamples() {
  return PauseSamples(FirstPauseLength, 0) + HeaderToneSamples(LongHeaderLength) +
         FramedByteSamples(FileHeaderIDLength + NameLength) + PauseSamples(MiddlePauseLength, 0);
}

void WriteFileOpening(const BYTE id[FileHeaderIDLength], BYTE *nameField) {
  WritePause(FirstPauseLength, 0);
  WriteHeaderTone(LongHeaderLength);
  WriteDataBytes(id, FileHeaderIDLength);
  WriteDataBytes(NameBuffer, NameLength);
  if (nameField != nullptr) std::memcpy(nameField, NameBuffer, NameLength);
  WritePause(MiddlePauseLength, 0);
}

void WriteBinaryHeader(WORD start, WORD end, WORD exec) {
  BYTE AddressBuffer[BinaryHeaderLength];
  PutWord(AddressBuffer, start);
  PutWord(AddressBuffer + 2, end);
  PutWord(AddressBuffer + 4, exec);
  WriteDataBytes(AddressBuffer, sizeof AddressBuffer);
}

WORD BinaryLoadEnd(const BYTE *file, DWORD length) {
  const WORD start = GetWord(file + 1);
  const WORD end = GetWord(file + 3);
  const DWORD held = length - DiskBinaryHeaderLength;
  return held < DWORD{end} - start + 1 ? static_cast<WORD>(start + held - 1) : end;
}

DWORD FinalPauseSamples() { return PauseSamples(FinalPauseLength, FinalPauseTail); }

void WriteFinalPause() { WritePause(FinalPauseLength, FinalPauseTail); }

namespace {

// BASIC stops reading at the first end-of-text mark; a whole block of them
// ends the file whatever the text held.
constexpr DWORD EndOfFileRun = AsciiBlockSize;

DWORD AsciiBlockCount(DWORD length) { return (length + AsciiBlockSize - 1) / AsciiBlockSize; }

}  // namespace

DWORD AsciiDataSamples(DWORD length) {
  return AsciiBlockCount(length) * HeaderToneSamples(ShortHeaderLength) + FramedByteSamples(length + EndOfFileRun);
}

// The end-of-file run follows the last block's bytes with no header tone
// between, so the MSX reads it as part of that block.
void WriteAsciiData(const BYTE *text, DWORD length) {
  for (DWORD offset = 0; offset < length; offset += AsciiBlockSize) {
    const DWORD left = length - offset;
    WriteHeaderTone(ShortHeaderLength);
    WriteDataBytes(text + offset, left < AsciiBlockSize ? left : AsciiBlockSize);
  }
  BYTE endOfFile[EndOfFileRun];
  std::memset(endOfFile, EndOfText, sizeof endOfFile);
  WriteDataBytes(endOfFile, sizeof endOfFile);
}
