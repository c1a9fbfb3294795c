// MSX tapes unlike the tool's own, made from a list of blocks: square or
// sine cycles, each opening low or high, of whole samples or of exact
// length, with bits of unequal length, header tones of any length, silence
// between blocks or none, bytes beyond a block's structure, a last byte
// without stop bits, a last half-cycle held until the recorder's coupling
// brings it back to the middle. The decoder is measured on all of them, so
// that it is never tuned to one way of writing a tape.
#ifndef SONITRA_TESTS_TAPE_SHAPES_H
#define SONITRA_TESTS_TAPE_SHAPES_H

#include <cstdint>
#include <string>
#include <vector>

#include "channel_model.h"
#include "msx_files.h"

namespace shapes {

enum class Wave { Square, Sine };

// How a tape is written. Every byte is framed as the MSX frames it: a start
// bit 0, eight data bits from the lowest, two stop bits 1. A 0 bit is one
// cycle, a 1 bit two cycles of half that length; a header tone is a run of
// 1-bit cycles.
struct Shape {
  std::string name;
  int baud = 1200;          // the speed the tape is made for, 1200 or 2400
  Wave wave = Wave::Square;
  bool opensHigh = false;   // each cycle's first half above the middle line
  double rate = 44100;      // samples per second
  // Each cycle rounded to whole samples (a converter's table of samples),
  // so the tones run a few per cent off; otherwise cycles keep their exact
  // length and fall across samples.
  bool wholeSamples = false;
  double oneBitUs = 1e6 / 1200;   // a 1 bit: two cycles
  double zeroBitUs = 1e6 / 1200;  // a 0 bit: one cycle
  // Header tone before a file's header block (and before the first block
  // of the tape), and before every other block.
  double longToneSeconds = 2;
  double shortToneSeconds = 2;
  // Silence before the first tone, between blocks and after the last.
  double silenceSeconds = 0;
  // Bytes played after each block beyond what its structure promises: the
  // zeros that pad it to a multiple of eight in a CAS image, then this many
  // more zeros.
  bool casPadding = false;
  std::size_t extraZeros = 0;
  // The last byte of each block ends after its eighth data bit.
  bool lastStopBits = true;
  // After each block the level of its last half-cycle is held (a sine's at
  // its peak) until the next block, and the whole tape passes the
  // recorder's AC coupling, so the held level sinks back to the middle line
  // with no edge: the MSX's own output.
  bool heldLastHalf = false;
  double amplitude = 0.9;   // of the cycles, against full scale 1
};

// The recorder's coupling that brings a held level back to the middle: a
// first-order high pass. In the MSX's recordings a held level falls to 1/e
// in about 1.6 ms (and a 1-bit half of 200 us sags by a tenth): a corner
// near 100 Hz.
constexpr double kCouplingHz = 100;

// The bit lengths of a real MSX. At 2400 baud a 1 bit is two short cycles
// of about 181 us, a 0 bit one long cycle of 410-430 us; at 1200 baud the
// MSX runs about 2 % fast, a 1 bit about 816 us and a 0 bit about 839 us.
constexpr double kMsx2400OneBitUs = 363;
constexpr double kMsx2400ZeroBitUs = 420;
constexpr double kMsx1200OneBitUs = 816;
constexpr double kMsx1200ZeroBitUs = 839;
// The MSX's header tones, in 1-bit cycles at 1200 baud (twice as many at
// 2400 baud, the same length): the long one before a file's header block,
// the short one before every other block.
constexpr int kMsxLongToneCycles1200 = 8000;
constexpr int kMsxShortToneCycles1200 = 2000;

// A tape the MSX writes itself at this speed: square cycles opening high at
// 44100 Hz, its own bit and tone lengths, a second of silence between
// blocks, the last half-cycle held.
Shape MsxShape(int baud);

// Every shape the decoder must read, at this speed: the MSX's own, and the
// converters' kinds (whole-sample sine and square tables at 22050, 44100
// and 48000 Hz, exact cycles, a 0 bit longer or shorter than a 1 bit by up
// to a fifth, tones of 1 to 8 s with or without silence, CAS padding and
// more, a last byte without stop bits), each opening low or high.
std::vector<Shape> EveryShape(int baud);

// The bytes of each block as the shape plays them: its structure, then the
// padding and extra zeros the shape adds.
std::vector<Bytes> PlayedBlocks(const std::vector<Bytes> &blocks, const Shape &shape);

// The tape of these blocks in this shape, as float samples at shape.rate.
channel::Signal MakeTape(const std::vector<Bytes> &blocks, const Shape &shape);

// Where a block lies on that tape, in seconds: its header tone, its first
// start bit, the end of its last bit.
struct Placement {
  double toneStart = 0;
  double dataStart = 0;
  double dataEnd = 0;
};
std::vector<Placement> PlaceBlocks(const std::vector<Bytes> &blocks, const Shape &shape);

// The signal as 8-bit unsigned samples (128 the middle line), clipped at
// full scale, for the test reader of the tape.
std::vector<std::uint8_t> EightBit(const channel::Signal &s);

}  // namespace shapes

#endif
