// A reader of the cassette signal that reads as the MSX's own tape routine
// does, and as strictly: it sees only the level of the cassette input (a
// comparator against the middle line), polled in a software loop, and it
// syncs on header tones, finds start bits and counts level changes in bit
// windows from that timing alone.
#ifndef SONITRA_TESTS_TAPE_READER_H
#define SONITRA_TESTS_TAPE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tape {

// Positions and lengths are in samples of the signal read.

// A stretch of samples on the middle line: no signal, so no level changes.
struct Silence {
  std::size_t start = 0;
  std::size_t length = 0;
};

// A header tone the reader synced on. It starts at the falling edge that
// opens its first cycle and lasts up to the first start bit after it (or,
// when no byte follows, up to its last level change).
struct Tone {
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t cycles = 0;
};

enum class Decision {
  ToneCycle,  // a header-tone cycle against the one before it
  StartBit,   // two half cycles against the start-bit limit
  BitWindow,  // a level change against the end of a bit window
};

// How close one decision came to going the other way.
struct Margin {
  double us = 0;
  Decision decision = Decision::ToneCycle;
  std::size_t sample = 0;  // where the reader took it
};

struct Block {
  std::size_t tone = 0;       // index in Reading::tones of the tone synced on
  std::size_t dataStart = 0;  // first sample of the first start bit
  std::size_t dataEnd = 0;    // first sample after the last byte's eighth data bit
  std::vector<std::uint8_t> bytes;
  Margin margin;              // the closest of the block's decisions
  std::string error;          // empty, or why a byte could not be read
};

struct Reading {
  std::vector<Silence> silences;
  std::vector<Tone> tones;
  std::vector<Block> blocks;
};

// A block ends where the signal stops carrying bytes: a silence, a run of
// 1-bit cycles longer than a byte frame with no start bit (the next header
// tone, read again from the end of the block), a bit window with too many
// level changes, or the end of the samples.
Reading ReadTape(const std::vector<std::uint8_t> &samples, std::uint32_t sampleRate);

const char *DecisionName(Decision decision);

// A tape file: a header block (ten equal ID bytes 0xD3, 0xD0 or 0xEA, then
// the six-character name) and the blocks after it up to the next header
// block. Blocks before the first header block belong to no file.
struct TapeFile {
  std::uint8_t id = 0;
  std::string name;
  std::vector<Block> data;
};

std::vector<TapeFile> GroupFiles(const Reading &reading);

}  // namespace tape

#endif
