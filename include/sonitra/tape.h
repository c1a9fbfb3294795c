// The MSX tape file as both directions see it: the header block that names
// a file and gives its kind, the blocks of bytes that follow it, and the CAS
// image that keeps a tape's blocks on disk.
#ifndef SONITRA_TAPE_H
#define SONITRA_TAPE_H

#include <sonitra/types.h>

#include <string>
#include <vector>

constexpr int NameLength = 6;           // characters of a tape name
constexpr int FileHeaderIDLength = 10;  // ID bytes that open a tape file's header block
constexpr int FileHeaderBlockLength = FileHeaderIDLength + NameLength;

extern const BYTE BasicFileHeaderID[FileHeaderIDLength];
extern const BYTE BinFileHeaderID[FileHeaderIDLength];
extern const BYTE DataFileHeaderID[FileHeaderIDLength];

constexpr BYTE BasicFileID = 0xD3;
constexpr BYTE BinFileID = 0xD0;
constexpr BYTE DataFileID = 0xEA;

// The first byte of a disk file of tokenized BASIC or of a binary; the
// tape carries what follows it.
constexpr BYTE TokenizedBasicMark = 0xFF;
constexpr BYTE BinaryFileMark = 0xFE;

// A binary file's data block opens with its start address, its end (the
// address of its last byte) and its exec address, low byte first.
constexpr int BinaryHeaderLength = 6;
// A binary disk file: its mark and the binary header, then the bytes to load.
constexpr WORD DiskBinaryHeaderLength = 1 + BinaryHeaderLength;
// A tokenized program's data block runs on past its end of program with
// these many zero bytes.
constexpr int BasicTrailerLength = 7;

// BASIC reads ASCII files in blocks of 256 bytes up to the end-of-text mark.
constexpr DWORD AsciiBlockSize = 256;
constexpr BYTE EndOfText = 0x1A;

// One block of a tape: the bytes between two header tones.
struct TapeBlock {
  const BYTE *Bytes;
  DWORD Length;
};

// A tape's blocks in tape order, kept as places in the bytes that hold
// them all: eight bytes a block whatever it holds, so that the list of a
// CAS image (a block at least every eight bytes) is never longer than the
// image itself.
struct BlockPlace {
  DWORD Start;
  DWORD Length;
};
struct TapeBlocks {
  const BYTE *Bytes = nullptr;
  std::vector<BlockPlace> Places;
};
DWORD BlockCount(const TapeBlocks &blocks);
TapeBlock BlockAt(const TapeBlocks &blocks, DWORD i);

// The ID byte of a file header block (ten equal bytes 0xD3, 0xD0 or 0xEA,
// then the six-byte name), or 0 for any other block.
BYTE FileHeaderKind(const TapeBlock &block);

// A tape file: its header block and the data blocks that belong to it. A
// block that belongs to no header (custom loaders read such blocks) is an
// entry of its own with Kind 0 and one data block.
struct TapeFile {
  BYTE Kind;            // BasicFileID, BinFileID, DataFileID, or 0
  DWORD HeaderBlock;    // index of the header block; unused for Kind 0
  DWORD FirstData;      // index of the first data block
  DWORD DataBlocks;     // 0 where the header has no data after it
};

// The tape file that starts at block `first` (below BlockCount). BASIC and
// binary files have one data block; an ASCII file runs up to the block
// that holds the end-of-text mark, or up to the next header block. The
// next file starts at NextFileBlock. Files are found one at a time, so
// that no list of them grows with the tape.
TapeFile TapeFileAt(const TapeBlocks &blocks, DWORD first);
DWORD NextFileBlock(const TapeFile &file);

// The screen line of one tape file, e.g.
//   "  1  binary  \"GAME  \"  C000-D5FF exec C000"
//   "  2  BASIC   \"LOADER\"  4211 bytes"
//   "  3  ASCII   \"DATA  \"  3 blocks"
//   "  ?  block of 812 bytes"
// numbered among the files that have a header; a header with no data
// after it shows "(no data)". No line break at the end.
std::string TapeFileLine(const TapeFile &file, DWORD number, const TapeBlocks &blocks);

// A CAS image: every block starts at a multiple of 8 bytes with this marker.
constexpr DWORD CasMarkerLength = 8;
extern const BYTE CasBlockMarker[CasMarkerLength];

// A CAS image holds a whole cassette: a few hundred kilobytes of blocks for
// most, and its tape stays within what a WAV header can declare.
constexpr DWORD MaxCasImageLength = 4 * 1024 * 1024;

bool StartsWithCasMarker(const BYTE *bytes, DWORD length);
// The blocks of a CAS image: the bytes after each marker up to the next
// one (padding included) or the end of the image, as places in the image.
TapeBlocks SplitCasImage(const BYTE *image, DWORD length);

#endif
