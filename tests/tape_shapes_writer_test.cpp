// The tape writer of many shapes checked from outside: the test reader,
// which reads as an MSX does, gets every block back from every shape in
// either polarity, and the cycles measured on the samples have the lengths
// and the opening the shape asks for.
#include "tape_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tape_reader.h"

namespace {

using shapes::Shape;

// A BASIC program's tape: its header block and one data block.
std::vector<Bytes> SmallTape() { return TapeBlocks("SHAPES", TokenizedFile(120)); }

std::vector<Shape> BothSpeeds() {
  std::vector<Shape> all = shapes::EveryShape(1200);
  for (const Shape &s : shapes::EveryShape(2400)) all.push_back(s);
  return all;
}

std::string Label(const Shape &s) { return s.name + " at " + std::to_string(s.baud); }

TEST(ShapeWriter, TheMsxReadsEveryShapeInEitherPolarity) {
  const std::vector<Bytes> blocks = SmallTape();
  for (const Shape &shape : BothSpeeds()) {
    for (bool inverted : {false, true}) {
      SCOPED_TRACE(Label(shape) + (inverted ? ", inverted" : ""));
      channel::Signal s = shapes::MakeTape(blocks, shape);
      if (inverted) channel::Invert(s);
      // The MSX hears the sound the samples stand for, not the samples: at
      // four times their rate the crossings fall where that sound crosses.
      const channel::Signal heard = channel::Resample(s, 4 * shape.rate);
      const tape::Reading reading = tape::ReadTape(shapes::EightBit(heard), static_cast<std::uint32_t>(heard.rate));
      const std::vector<Bytes> played = shapes::PlayedBlocks(blocks, shape);
      ASSERT_EQ(reading.blocks.size(), played.size());
      for (std::size_t b = 0; b < played.size(); ++b) {
        EXPECT_EQ(reading.blocks[b].error, "") << "block " << b;
        EXPECT_TRUE(reading.blocks[b].bytes == played[b]) << "block " << b;
      }
    }
  }
}

// The blocks a shape plays: padded to eight bytes as a CAS image pads
// them, then run on by its extra zeros.
TEST(ShapeWriter, PlaysPaddingAndExtraZerosAfterEachBlock) {
  Shape shape = shapes::EveryShape(1200)[0];
  shape.casPadding = true;
  shape.extraZeros = 8;
  const std::vector<Bytes> played = shapes::PlayedBlocks({Bytes(16, 0xD0), Bytes{1, 2, 3}}, shape);
  Bytes header(16, 0xD0);  // already a multiple of eight: eight zeros follow
  header.insert(header.end(), 8, 0x00);
  EXPECT_EQ(played[0], header);
  EXPECT_EQ(played[1], (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Level changes across the middle line, in samples, with the crossing
// placed between the two samples by linear interpolation; samples on the
// line are passed over.
std::vector<double> Crossings(const channel::Signal &s, std::size_t from, std::size_t to) {
  std::vector<double> at;
  std::size_t previous = from;
  while (previous < to && s.samples[previous] == 0) ++previous;
  for (std::size_t n = previous + 1; n < to; ++n) {
    if (s.samples[n] == 0) continue;
    if ((s.samples[n] > 0) != (s.samples[previous] > 0)) {
      const double a = s.samples[previous], b = s.samples[n];
      const auto from = static_cast<double>(previous);
      at.push_back(from + (static_cast<double>(n) - from) * a / (a - b));
    }
    previous = n;
  }
  return at;
}

std::size_t FirstSignal(const channel::Signal &s) {
  std::size_t n = 0;
  while (n < s.samples.size() && std::abs(s.samples[n]) < 1e-3) ++n;
  return n;
}

// The first tone and the start bit after it, measured: the mean cycle of
// the tone is the 1-bit cycle (rounded to whole samples where the shape
// says so, e.g. 9 samples at 22050 Hz for 1200 baud: 2450 Hz, 2 % fast),
// the start bit's cycle the 0 bit, the first half swings the way the shape
// opens, and the tone lasts as long as asked.
TEST(ShapeWriter, CyclesHaveTheLengthsAndOpeningAsked) {
  for (const Shape &shape : BothSpeeds()) {
    SCOPED_TRACE(Label(shape));
    const channel::Signal s = shapes::MakeTape(SmallTape(), shape);
    const std::size_t start = FirstSignal(s);
    ASSERT_LT(start, s.samples.size());
    EXPECT_EQ(s.samples[start] > 0, shape.opensHigh);

    const auto samples = [&](double us) {
      const double exact = us * 1e-6 * shape.rate;
      return shape.wholeSamples ? std::round(exact) : exact;
    };
    const double oneCycle = samples(shape.oneBitUs / 2);
    const double zeroCycle = samples(shape.zeroBitUs);
    const std::vector<double> edges = Crossings(s, start, s.samples.size());
    // Edges 1, 3, 5... close the cycles (0, 2, 4... lie between their
    // halves); the tone is the run of cycles within a quarter of the 1-bit
    // cycle.
    // The first cycle opens where the signal starts.
    const double first = static_cast<double>(start);
    double previous = first;
    std::size_t cycles = 0;
    std::size_t k = 1;
    for (; k < edges.size(); k += 2) {
      const double length = edges[k] - previous;
      if (std::abs(length - oneCycle) > oneCycle / 4) break;
      previous = edges[k];
      ++cycles;
    }
    EXPECT_NEAR((previous - first) / static_cast<double>(cycles), oneCycle, 0.01 * oneCycle);
    EXPECT_NEAR(cycles * oneCycle / shape.rate, shape.longToneSeconds, 2 * oneCycle / shape.rate);
    // The cycle that broke the run is the start bit: one 0-bit cycle.
    ASSERT_LT(k, edges.size());
    EXPECT_NEAR(edges[k] - previous, zeroCycle, 1.0) << "the start bit";
  }
}

// The MSX holds its last half-cycle: after a block's last edge the signal
// stays on that side of the middle line and sinks back to it through the
// recorder's coupling, falling to 1/e in 1/(2 pi 100 Hz) = 1.6 ms. A shape
// that does not hold ends on an edge back to the middle line.
TEST(ShapeWriter, AHeldLastHalfSinksBackWithoutAnEdge) {
  for (int baud : {1200, 2400}) {
    for (bool held : {true, false}) {
      Shape shape = shapes::MsxShape(baud);
      shape.heldLastHalf = held;
      SCOPED_TRACE(Label(shape) + (held ? ", held" : ", not held"));
      const channel::Signal s = shapes::MakeTape({Bytes{0x55}}, shape);
      // The block ends with the second half of a stop bit's cycle: below
      // the line for a tape opening high.
      const std::size_t tail = s.samples.size() - static_cast<std::size_t>(shape.silenceSeconds * shape.rate);
      std::size_t lastEdge = tail;
      while (lastEdge > 0 && s.samples[lastEdge - 1] <= 0) --lastEdge;
      if (!held) {
        for (std::size_t n = tail; n < s.samples.size(); ++n) ASSERT_EQ(s.samples[n], 0.0F) << n;
        continue;
      }
      const std::size_t tau = static_cast<std::size_t>(shape.rate / (2 * 3.14159265358979 * shapes::kCouplingHz));
      for (std::size_t n = lastEdge; n < s.samples.size(); ++n) ASSERT_LE(s.samples[n], 0.0F) << n;
      const float atEdge = s.samples[lastEdge];
      EXPECT_NEAR(s.samples[lastEdge + tau] / atEdge, std::exp(-1.0), 0.05);
      EXPECT_LT(std::abs(s.samples.back()), 1.0 / 256);
    }
  }
}

// A last byte without stop bits ends on its eighth data bit: a byte of
// eight 1 bits then lasts a start bit and sixteen 1-bit cycles, where with
// its stop bits it runs on by four more.
TEST(ShapeWriter, ALastByteWithoutStopBitsEndsOnItsEighthBit) {
  for (bool stopBits : {true, false}) {
    Shape shape = shapes::EveryShape(2400)[2];  // whole square cycles at 48000 Hz
    shape.lastStopBits = stopBits;
    shape.silenceSeconds = 0.1;
    const channel::Signal tone = shapes::MakeTape({}, shape);
    const channel::Signal s = shapes::MakeTape({Bytes{0xFF}}, shape);
    const double toneSamples = std::round(shape.longToneSeconds * 1e6 / (shape.oneBitUs / 2)) *
                               std::round(shape.oneBitUs / 2 * 1e-6 * shape.rate);
    const double zero = std::round(shape.zeroBitUs * 1e-6 * shape.rate);
    const double one = std::round(shape.oneBitUs / 2 * 1e-6 * shape.rate);
    const double expected = 2 * shape.silenceSeconds * shape.rate + toneSamples + zero + (stopBits ? 20 : 16) * one;
    EXPECT_EQ(static_cast<double>(s.samples.size()), expected) << (stopBits ? "with" : "without") << " stop bits";
    EXPECT_EQ(tone.samples.size(), static_cast<std::size_t>(shape.silenceSeconds * shape.rate));
  }
}

// The lengths of the half cycles in samples, counted as the comparator
// sees them: level changes across the middle line of 8-bit samples, the
// samples on the line passed over.
std::map<std::size_t, std::size_t> HalfCycles(const std::vector<std::uint8_t> &samples) {
  std::map<std::size_t, std::size_t> counts;
  std::size_t last = 0;
  int level = 0;  // 1 above the line, -1 below, 0 before the first
  for (std::size_t n = 0; n < samples.size(); ++n) {
    if (samples[n] == 128) continue;
    const int now = samples[n] > 128 ? 1 : -1;
    if (level != 0 && now != level) ++counts[n - last];
    if (now != level) last = n;
    level = now;
  }
  return counts;
}

// The two commonest half-cycle lengths: a 1 bit's half, then a 0 bit's.
std::pair<std::size_t, std::size_t> Commonest(std::map<std::size_t, std::size_t> counts) {
  const auto most = [&counts] {
    const auto it = std::max_element(counts.begin(), counts.end(),
                                     [](const auto &a, const auto &b) { return a.second < b.second; });
    const std::size_t length = it->first;
    counts.erase(it);
    return length;
  };
  const std::size_t first = most();
  return {first, most()};
}

// The MSX's own shape against the MSX's own recordings: the same commonest
// half cycles (at 1200 baud 9 and 18 samples of 44100 Hz, at 2400 baud 4
// and 9), the same opening, and after each block the same fall of the
// held level back to the middle line.
TEST(ShapeWriter, TheMsxShapeIsTheMsxsOwn) {
  for (const auto &[wav, baud] : {std::pair<std::string, int>{"BASPRG-1200.WAV", 1200}, {"BINDAT-2400.WAV", 2400}}) {
    SCOPED_TRACE(wav);
    // Through libsndfile: the emulator's RIFF header is not the tool's.
    const std::vector<std::uint8_t> recorded =
        shapes::EightBit(channel::ReadSound(std::string(FIXTURES_DIR) + "/recordings/" + wav));
    const Shape shape = shapes::MsxShape(baud);
    const std::vector<std::uint8_t> made = shapes::EightBit(shapes::MakeTape(SmallTape(), shape));
    EXPECT_EQ(Commonest(HalfCycles(made)), Commonest(HalfCycles(recorded)));

    const auto first = [](const std::vector<std::uint8_t> &s) {
      return *std::find_if(s.begin(), s.end(), [](std::uint8_t v) { return v != 128; }) > 128;
    };
    EXPECT_EQ(first(made), first(recorded));

    // The held level a coupling time constant after the last edge of the
    // first block, against its level at the edge.
    const auto fall = [](const std::vector<std::uint8_t> &s) {
      // The first 5 ms after the tape starts without a level change: its
      // last change opens the hold.
      std::size_t n = 0;
      while (n < s.size() && s[n] == 128) ++n;
      std::size_t edge = n;
      bool high = s[n] > 128;
      for (; n < s.size() && n - edge < 220; ++n) {
        if (s[n] == 128 || (s[n] > 128) == high) continue;
        high = !high;
        edge = n;
      }
      const auto tau = static_cast<std::size_t>(44100 / (2 * 3.14159265358979 * shapes::kCouplingHz));
      // A few samples in: the edge itself may fall between two samples.
      const std::size_t from = edge + 3;
      return (s[from + tau] - 128.0) / (s[from] - 128.0);
    };
    EXPECT_NEAR(fall(made), fall(recorded), 0.1);
  }
}

}  // namespace
