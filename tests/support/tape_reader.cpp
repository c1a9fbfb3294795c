#include "tape_reader.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tape {
namespace {

// The cassette input is a comparator: above the middle line it reads high,
// below it low. A sample on the line (silence) is no signal at all, so the
// input keeps the level it had.
constexpr std::uint8_t kMiddleLine = 128;
// Before the first sample the input rests high, so a tape that opens with a
// low half opens with a falling edge.
constexpr bool kRestLevelHigh = true;

// The BIOS reads the input in a software loop; one pass takes 17.3 us. The
// reader polls on that grid, halfway through each step: poll k looks at the
// input at (k + 1/2) x 17.3 us, which never falls on a sample boundary at
// the rates in use, so no decision hangs on how a boundary is rounded.
constexpr std::uint64_t kPollNs = 17300;
constexpr std::uint64_t kPollPhaseNs = kPollNs / 2;
constexpr double kPollUs = kPollNs / 1000.0;
constexpr std::uint64_t kNsPerSecond = 1000000000;

// The BIOS accepts a header tone after this many cycles (falling edge to
// falling edge) in a row, each within 34 us of the one before.
constexpr int kToneCycles = 1111;
constexpr double kToneToleranceUs = 34.0;
// It then times this many more cycles and takes their mean as the length
// of one 1-bit cycle, from which it sets both of its limits.
constexpr int kAveragedCycles = 256;
// A start bit is the first two half cycles in a row that are longer together
// than this, in 1-bit cycles. The two halves of a 0 bit make two cycles, two
// halves of 1 bits one; but the pair that straddles the last half of a stop
// bit and the first half of the start bit makes 1.5 cycles when the halves
// are equal (the MSX's own signal, an emulator's), 1.6 when a 1 bit's halves
// take two and three samples. With the limit at 1.5 cycles, the figure
// usually given, the polls alone would decide whether that pair is a start
// bit, and the byte would be read half a bit late; the MSX reads an
// emulator's signal without such slips, so its limit stands clear of that
// pair. The reader puts it midway between that pair and a start bit.
constexpr double kStartBitLimitCycles = 1.75;
// The bit window, in 1-bit cycles: it holds the middle change of a 0 bit
// and the first three changes of a 1 bit, but not the change ending a bit.
constexpr double kWindowCycles = 1.5;
constexpr int kDataBits = 8;
// Level changes counted in one window: 0 or 1 is a 0 bit, 2 or 3 a 1 bit;
// 4 or more is no bit at all.
constexpr std::size_t kFewestChangesOfOne = 2;
constexpr std::size_t kTooManyChanges = 4;
// A 1 bit has four level changes, so after counting the second one in the
// window the reader waits for the fourth, which closes the bit.
constexpr std::size_t kLastChangeOfOne = 4;

// Where a block ends. The MSX never decides this: the program asks for as
// many bytes as it expects. The reader must decide it without cutting a
// block short or reading on into the next block.
// Between two bytes the start-bit search passes only the two stop bits,
// four half cycles. Past a whole frame of 1-bit halves (eleven bits) with
// no start bit, the signal is a header tone: the block is over, and the
// tone is read again from the end of its last byte.
constexpr std::size_t kMostHalvesBeforeStartBit = 11 * 4;
// No half cycle of a frame is longer than one 1-bit cycle (a half of a 0
// bit); one of two cycles or more is the signal stopping: a silence.
constexpr double kLongestHalfCycles = 2.0;

struct Input {
  std::vector<bool> high;  // the comparator's level at each sample
  std::uint32_t rate = 0;
  std::size_t polls = 0;   // polls that fall within the samples
};

Input CassetteInput(const std::vector<std::uint8_t> &samples, std::uint32_t rate) {
  Input in;
  in.rate = rate;
  bool level = kRestLevelHigh;
  for (std::uint8_t sample : samples) {
    if (sample != kMiddleLine) level = sample > kMiddleLine;
    in.high.push_back(level);
  }
  // The first poll at or past the last sample's end.
  const std::uint64_t end = samples.size() * kNsPerSecond;
  const std::uint64_t phase = kPollPhaseNs * rate;
  const std::uint64_t step = kPollNs * rate;
  in.polls = end > phase ? static_cast<std::size_t>((end - phase + step - 1) / step) : 0;
  return in;
}

std::size_t SampleAt(const Input &in, std::size_t poll) {
  return static_cast<std::size_t>((kPollNs * poll + kPollPhaseNs) * in.rate / kNsPerSecond);
}

bool HighAt(const Input &in, std::size_t poll) { return in.high[SampleAt(in, poll)]; }

// The first poll after `from` that sees the level change; in.polls if none.
std::size_t NextChange(const Input &in, std::size_t from) {
  if (from >= in.polls) return in.polls;
  const bool level = HighAt(in, from);
  for (std::size_t poll = from + 1; poll < in.polls; ++poll) {
    if (HighAt(in, poll) != level) return poll;
  }
  return in.polls;
}

// The first poll at or after `from` that sees the level fall.
std::size_t FallingEdge(const Input &in, std::size_t from) {
  if (from >= in.polls) return in.polls;
  if (HighAt(in, from)) return NextChange(in, from);
  const bool wasHigh = from == 0 ? kRestLevelHigh : HighAt(in, from - 1);
  if (wasHigh) return from;
  const std::size_t rise = NextChange(in, from);
  return rise < in.polls ? NextChange(in, rise) : in.polls;
}

// From a falling edge, the next one: the end of the cycle it opens.
std::size_t CycleEnd(const Input &in, std::size_t fall) {
  const std::size_t rise = NextChange(in, fall);
  return rise < in.polls ? NextChange(in, rise) : in.polls;
}

Margin NoMarginYet() {
  Margin margin;
  margin.us = std::numeric_limits<double>::infinity();
  return margin;
}

void Keep(Margin &closest, const Margin &candidate) {
  if (candidate.us < closest.us) closest = candidate;
}

void Keep(Margin &closest, double us, Decision decision, const Input &in, std::size_t poll) {
  Keep(closest, Margin{us, decision, SampleAt(in, poll)});
}

// What the reader takes from a header tone.
struct Sync {
  bool found = false;
  std::size_t toneStart = 0;  // poll of the falling edge opening the tone
  std::size_t end = 0;        // poll of the falling edge closing the timed cycles
  double cyclePolls = 0;      // mean 1-bit cycle
  Margin margin;              // the closest of the tone's cycle comparisons
};

Sync SyncOnTone(const Input &in, std::size_t from) {
  Sync sync;
  std::size_t edge = FallingEdge(in, from);
  std::size_t runStart = edge;
  Margin run = NoMarginYet();
  long previous = -1;
  int matches = 0;
  while (matches < kToneCycles) {
    const std::size_t next = CycleEnd(in, edge);
    if (next >= in.polls) return sync;
    const long cycle = static_cast<long>(next - edge);
    const double deviationUs = std::labs(cycle - previous) * kPollUs;
    if (previous >= 0 && deviationUs <= kToneToleranceUs) {
      ++matches;
      Keep(run, kToneToleranceUs - deviationUs, Decision::ToneCycle, in, next);
    } else {
      matches = 0;
      runStart = edge;
      run = NoMarginYet();
    }
    previous = cycle;
    edge = next;
  }
  std::size_t timed = 0;
  for (int i = 0; i < kAveragedCycles; ++i) {
    const std::size_t next = CycleEnd(in, edge);
    if (next >= in.polls) return sync;
    timed += next - edge;
    edge = next;
  }
  sync.found = true;
  sync.toneStart = runStart;
  sync.end = edge;
  sync.cyclePolls = static_cast<double>(timed) / kAveragedCycles;
  sync.margin = run;
  return sync;
}

// The limits the BIOS derives from the mean cycle, in polls.
struct Timing {
  double startBitLimit = 0;
  std::size_t window = 0;
  double longestHalf = 0;
};

Timing TimingOf(const Sync &sync) {
  Timing timing;
  timing.startBitLimit = kStartBitLimitCycles * sync.cyclePolls;
  timing.window = static_cast<std::size_t>(kWindowCycles * sync.cyclePolls + 0.5);
  timing.longestHalf = kLongestHalfCycles * sync.cyclePolls;
  return timing;
}

struct ByteRead {
  enum Outcome { Byte, NoStartBit, Broken } outcome = NoStartBit;
  std::uint8_t value = 0;
  std::size_t startBit = 0;      // poll of the change opening the start bit
  std::size_t end = 0;           // poll where reading stopped
  std::size_t halvesBefore = 0;  // half cycles passed before the start bit
  Margin margin = NoMarginYet();
  std::string error;
};

bool IsSilence(const Timing &timing, std::size_t from, std::size_t to) {
  return static_cast<double>(to - from) > timing.longestHalf;
}

// Slides over the half cycles one at a time until two in a row are longer
// together than the start-bit limit; whichever level comes first, a 0 bit
// is the first such pair.
void FindStartBit(const Input &in, const Timing &timing, bool betweenBytes, ByteRead &read) {
  std::size_t first = read.end;
  std::size_t second = NextChange(in, first);
  if (second >= in.polls || IsSilence(timing, first, second)) return;
  for (;;) {
    const std::size_t after = NextChange(in, second);
    if (after >= in.polls || IsSilence(timing, second, after)) {
      read.end = second;
      return;
    }
    const double pair = static_cast<double>(after - first);
    if (pair > timing.startBitLimit) {
      Keep(read.margin, (pair - timing.startBitLimit) * kPollUs, Decision::StartBit, in, after);
      read.outcome = ByteRead::Byte;
      read.startBit = first;
      read.end = after;
      return;
    }
    Keep(read.margin, (timing.startBitLimit - pair) * kPollUs, Decision::StartBit, in, after);
    first = second;
    second = after;
    if (++read.halvesBefore > kMostHalvesBeforeStartBit && betweenBytes) {
      read.end = after;
      return;
    }
  }
}

void Break(ByteRead &read, const Input &in, std::size_t poll, const std::string &why) {
  read.outcome = ByteRead::Broken;
  read.end = poll;
  read.error = why + " (at sample " + std::to_string(SampleAt(in, poll)) + ")";
}

// Counts the level changes in the window that opens at `open`, then waits
// for the change that closes the bit: one more after an odd count, two more
// after an even one. Leaves read.end at that change.
void ReadDataBit(const Input &in, const Timing &timing, int bit, ByteRead &read) {
  const std::size_t open = read.end;
  const std::size_t close = open + timing.window;
  if (close >= in.polls) return Break(read, in, open, "the tape ends inside a byte");
  std::vector<std::size_t> changes;
  bool level = HighAt(in, open);
  for (std::size_t poll = open + 1; poll <= close; ++poll) {
    if (HighAt(in, poll) != level) {
      level = !level;
      changes.push_back(poll);
    }
  }
  const std::size_t counted = changes.size();
  if (counted >= kTooManyChanges) {
    return Break(read, in, open,
                 std::to_string(counted) + " level changes in the window of data bit " + std::to_string(bit));
  }
  // The byte is whole once its eighth bit is counted: a block whose last
  // byte ends there, with no stop bits, loads. Only the bits before it need
  // the change that closes them, to open the next window.
  const bool lastBit = bit == kDataBits - 1;
  std::size_t last = close;
  for (std::size_t wait = counted % 2 == 1 ? 1 : 2; wait > 0; --wait) {
    const std::size_t next = NextChange(in, last);
    const bool stops = next >= in.polls || IsSilence(timing, changes.empty() ? open : changes.back(), next);
    if (stops && lastBit) break;
    if (next >= in.polls) return Break(read, in, last, "the tape ends inside a byte");
    if (stops) return Break(read, in, last, "the signal stops inside a byte");
    changes.push_back(next);
    last = next;
  }
  // The window's edge lies between its last poll and the next one. The bit's
  // value would change if the second change crossed it, or, in a 1 bit, the
  // fourth.
  const double edge = static_cast<double>(close) + 0.5;
  const auto against = [&](std::size_t change) {
    if (change > changes.size()) return;  // the last bit, its closing change never came
    const std::size_t poll = changes[change - 1];
    Keep(read.margin, std::abs(static_cast<double>(poll) - edge) * kPollUs, Decision::BitWindow, in, poll);
  };
  against(kFewestChangesOfOne);
  if (counted >= kFewestChangesOfOne) {
    read.value = static_cast<std::uint8_t>(read.value | 1u << bit);
    against(kLastChangeOfOne);
  }
  read.end = last;
}

// Reads one framed byte from `from`: a start bit, then eight data bits,
// least significant first. The stop bits are not checked: the start-bit
// search passes over them.
ByteRead ReadByte(const Input &in, const Timing &timing, std::size_t from, bool betweenBytes) {
  ByteRead read;
  read.end = from;
  FindStartBit(in, timing, betweenBytes, read);
  for (int bit = 0; bit < kDataBits && read.outcome == ByteRead::Byte; ++bit) ReadDataBit(in, timing, bit, read);
  return read;
}

std::vector<Silence> FindSilences(const std::vector<std::uint8_t> &samples) {
  std::vector<Silence> silences;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != kMiddleLine) continue;
    if (i == 0 || samples[i - 1] != kMiddleLine) silences.push_back({i, 0});
    ++silences.back().length;
  }
  return silences;
}

// The ten ID bytes that open a header block, one per kind of tape file.
constexpr std::uint8_t kFileIds[] = {0xD3, 0xD0, 0xEA};
constexpr std::size_t kIdBytes = 10;
constexpr std::size_t kNameBytes = 6;

bool IsHeaderBlock(const std::vector<std::uint8_t> &bytes) {
  if (bytes.size() != kIdBytes + kNameBytes) return false;
  bool knownId = false;
  for (std::uint8_t id : kFileIds) knownId = knownId || bytes[0] == id;
  for (std::size_t i = 1; i < kIdBytes; ++i) knownId = knownId && bytes[i] == bytes[0];
  return knownId;
}

}  // namespace

Reading ReadTape(const std::vector<std::uint8_t> &samples, std::uint32_t sampleRate) {
  Reading reading;
  reading.silences = FindSilences(samples);
  const Input in = CassetteInput(samples, sampleRate);
  std::size_t from = 0;
  for (;;) {
    const Sync sync = SyncOnTone(in, from);
    if (!sync.found) break;
    const Timing timing = TimingOf(sync);
    Tone tone{SampleAt(in, sync.toneStart), 0, kToneCycles + 1 + kAveragedCycles};
    Block block;
    block.tone = reading.tones.size();
    block.margin = sync.margin;

    ByteRead read = ReadByte(in, timing, sync.end, false);
    tone.cycles += read.halvesBefore / 2;
    const std::size_t toneEnd = read.outcome == ByteRead::NoStartBit ? read.end : read.startBit;
    tone.length = SampleAt(in, toneEnd) - tone.start;
    reading.tones.push_back(tone);
    if (read.outcome == ByteRead::NoStartBit) {
      from = read.end;
      continue;
    }

    block.dataStart = SampleAt(in, read.startBit);
    std::size_t lastByteEnd = read.startBit;
    while (read.outcome == ByteRead::Byte) {
      Keep(block.margin, read.margin);
      block.bytes.push_back(read.value);
      lastByteEnd = read.end;
      read = ReadByte(in, timing, lastByteEnd, true);
    }
    if (read.outcome == ByteRead::Broken) {
      Keep(block.margin, read.margin);
      block.error = read.error;
      from = read.end;
    } else {
      from = lastByteEnd;
    }
    block.dataEnd = SampleAt(in, lastByteEnd);
    reading.blocks.push_back(block);
  }
  return reading;
}

const char *DecisionName(Decision decision) {
  switch (decision) {
    case Decision::ToneCycle: return "header-tone cycle";
    case Decision::StartBit: return "start bit";
    case Decision::BitWindow: return "bit window";
  }
  return "?";
}

std::vector<TapeFile> GroupFiles(const Reading &reading) {
  std::vector<TapeFile> files;
  for (const Block &block : reading.blocks) {
    if (IsHeaderBlock(block.bytes)) {
      files.push_back({block.bytes[0], std::string(block.bytes.begin() + kIdBytes, block.bytes.end()), {}});
    } else if (!files.empty()) {
      files.back().data.push_back(block);
    }
  }
  return files;
}

}  // namespace tape
