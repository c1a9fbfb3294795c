// A CAS image onto the tape: its blocks in order, byte for byte, each behind
// the pause and header tone its place in a tape file calls for, as the
// tool's own tape files are laid out.
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/signal.h>

#include <cstdint>
#include <cstdio>

namespace {

// The blocks of the image in the input buffer.
TapeBlocks CasBlocks;

// What goes before a block. A file header block opens a tape file with the
// first pause and the long header, and so does a first block of any kind,
// so that the MSX can sync; the block after a file header block waits
// behind the middle pause, while the MSX shows the name it found; every
// other block follows its predecessor after a short header.
enum BlockLead : BYTE { FileOpening, AfterFileHeader, NextBlock };

BlockLead LeadOf(DWORD block) {
  if (block == 0 || FileHeaderKind(BlockAt(CasBlocks, block)) != 0) return FileOpening;
  if (FileHeaderKind(BlockAt(CasBlocks, block - 1)) != 0) return AfterFileHeader;
  return NextBlock;
}

DWORD LeadSamples(BlockLead lead) {
  switch (lead) {
    case FileOpening: return PauseSamples(FirstPauseLength, 0) + HeaderToneSamples(LongHeaderLength);
    case AfterFileHeader: return PauseSamples(MiddlePauseLength, 0) + HeaderToneSamples(ShortHeaderLength);
    default: return HeaderToneSamples(ShortHeaderLength);
  }
}

void WriteLead(BlockLead lead) {
  switch (lead) {
    case FileOpening:
      WritePause(FirstPauseLength, 0);
      WriteHeaderTone(LongHeaderLength);
      break;
    case AfterFileHeader:
      WritePause(MiddlePauseLength, 0);
      WriteHeaderTone(ShortHeaderLength);
      break;
    default:
      WriteHeaderTone(ShortHeaderLength);
      break;
  }
}

// Wider than the header's count: an image of many tiny blocks could make a
// tape of more samples than 32 bits hold.
std::uint64_t BlockSamples(DWORD block) {
  return std::uint64_t{LeadSamples(LeadOf(block))} + FramedByteSamples(BlockAt(CasBlocks, block).Length);
}

}  // namespace

void SplitCasInput() {
  CasBlocks = SplitCasImage(InputMemPointer, InputFileLength);
  bool holdsBytes = false;
  for (const BlockPlace &block : CasBlocks.Places) holdsBytes = holdsBytes || block.Length > 0;
  if (!holdsBytes) RefuseInput(ErrUnsupportedFormat, "a CAS image with no bytes after its markers");

  std::uint64_t samples = FinalPauseSamples();
  for (DWORD b = 0; b < BlockCount(CasBlocks); ++b) samples += BlockSamples(b);
  if (samples > MaxTapeSamples) RefuseInput(ErrInputLength, "a CAS image whose tape is longer than a WAV can declare");
}

void ListCasImage() {
  DWORD number = 0;
  for (DWORD b = 0; b < BlockCount(CasBlocks);) {
    const TapeFile file = TapeFileAt(CasBlocks, b);
    if (file.Kind != 0) ++number;
    std::puts(TapeFileLine(file, number, CasBlocks).c_str());
    b = NextFileBlock(file);
  }
}

DWORD CasImageSamples() {
  DWORD samples = 0;
  for (DWORD b = 0; b < BlockCount(CasBlocks); ++b) samples += static_cast<DWORD>(BlockSamples(b));
  return samples;
}

void WriteCasImage() {
  for (DWORD b = 0; b < BlockCount(CasBlocks); ++b) {
    const TapeBlock block = BlockAt(CasBlocks, b);
    WriteLead(LeadOf(b));
    WriteDataBytes(block.Bytes, block.Length);
  }
}
