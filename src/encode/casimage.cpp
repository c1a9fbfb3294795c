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
std::vector<TapeBlock> CasBlocks;

// What goes before a block. A file header block opens a tape file with the
// first pause and the long header, and so does a first block of any kind,
// so that the MSX can sync; the block after a file header block waits
// behind the middle pause, while the MSX shows the name it found; every
// other block follows its predecessor after a short header.
enum BlockLead : BYTE { FileOpening, AfterFileHeader, NextBlock };

BlockLead LeadOf(std::size_t block) {
  if (block == 0 || FileHeaderKind(CasBlocks[block]) != 0) return FileOpening;
  if (FileHeaderKind(CasBlocks[block - 1]) != 0) return AfterFileHeader;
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
std::uint64_t BlockSamples(std::size_t block) {
  return std::uint64_t{LeadSamples(LeadOf(block))} + FramedByteSamples(CasBlocks[block].Length);
}

}  // namespace

void SplitCasInput() {
  CasBlocks = SplitCasImage(InputMemPointer, InputFileLength);
  bool holdsBytes = false;
  for (const TapeBlock &block : CasBlocks) holdsBytes = holdsBytes || block.Length > 0;
  if (!holdsBytes) RefuseInput(ErrUnsupportedFormat, "a CAS image with no bytes after its markers");

  std::uint64_t samples = FinalPauseSamples();
  for (std::size_t b = 0; b < CasBlocks.size(); ++b) samples += BlockSamples(b);
  if (samples > MaxTapeSamples) RefuseInput(ErrInputLength, "a CAS image whose tape is longer than a WAV can declare");
}

void ListCasImage() { std::fputs(TapeListing(CasBlocks).c_str(), stdout); }

DWORD CasImageSamples() {
  DWORD samples = 0;
  for (std::size_t b = 0; b < CasBlocks.size(); ++b) samples += static_cast<DWORD>(BlockSamples(b));
  return samples;
}

void WriteCasImage() {
  for (std::size_t b = 0; b < CasBlocks.size(); ++b) {
    WriteLead(LeadOf(b));
    WriteDataBytes(CasBlocks[b].Bytes, CasBlocks[b].Length);
  }
}
