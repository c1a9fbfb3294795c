// The stream's taking out of clicks, seen on what the demodulator gets:
// tapes of every kind of edge pass it untouched, sample for sample, and
// clicks on them are gone, a whole half-cycle under two of them included,
// and where the mend cannot know what they hid, it says so.
// Then its bringing down to the working rate: the tones pass, and what
// would fold back onto them does not; and the header-tone search, which
// finds no tone far below a recording's least step.
#include <sonitra/decode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "channel_model.h"
#include "tape_shapes.h"

namespace {

using channel::Signal;

float PeakOf(const std::vector<float> &x) {
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

// The working samples the stream makes of a mono recording, and how many
// of them a click's mend left with at least this doubt.
std::vector<float> Streamed(const Signal &s, long long *doubtful = nullptr, Doubt least = Doubt::HalfCycle) {
  RecordingFormat format;
  EXPECT_TRUE(OpenSamples(s.samples.data(), static_cast<long long>(s.samples.size()), 1,
                          static_cast<int>(s.rate), format));
  EXPECT_TRUE(StartChannel(0, 0));
  std::vector<float> out;
  long long doubts = 0;
  long long count = 0;
  for (const float *x = SamplesFrom(0, count); count > 0; x = SamplesFrom(static_cast<long long>(out.size()), count)) {
    const auto from = static_cast<long long>(out.size());
    doubts += DoubtfulSamples(from, from + count, least);
    out.insert(out.end(), x, x + count);
  }
  CloseRecording();
  if (doubtful != nullptr) *doubtful = doubts;
  return out;
}

// The same recording 96 dB down, far below anything taken for a click,
// scaled back up: by a power of two, so that every step of the stream
// scales exactly, and the working samples of a recording left untouched
// are these.
constexpr float kQuiet = 1.0F / 65536;

std::vector<float> StreamedUntouched(Signal s) {
  for (float &x : s.samples) x *= kQuiet;
  std::vector<float> out = Streamed(s);
  for (float &x : out) x /= kQuiet;
  return out;
}

// A short tape: one block of sixteen bytes after half a second of tone,
// silence around it.
Signal ShortTape(shapes::Shape shape) {
  shape.longToneSeconds = 0.5;
  shape.shortToneSeconds = 0.5;
  if (shape.silenceSeconds == 0) shape.silenceSeconds = 0.2;
  Bytes block;
  for (int b = 0; b < 16; ++b) block.push_back(static_cast<std::uint8_t>(0x35 * b + 0x0F));
  return shapes::MakeTape({block}, shape);
}

shapes::Shape SquareTable22k2400() {
  shapes::Shape s;
  s.name = "SquareTable22k2400";
  s.baud = 2400;
  s.rate = 22050;
  s.wholeSamples = true;  // 1-bit half-cycles of two and three samples
  s.oneBitUs = 1e6 / 2400;
  s.zeroBitUs = 1e6 / 2400;
  return s;
}

// Square cycles at 22050 Hz for 1200 baud, a 0 bit a fifth longer than a
// 1 bit: a 0 bit's half-cycles of ten samples between 1 bits' of four.
shapes::Shape LongZeroAt22k() {
  shapes::Shape s;
  s.name = "LongZeroAt22k";
  s.opensHigh = true;
  s.rate = 22050;
  s.wholeSamples = true;
  s.oneBitUs = 0.95e6 / 1200;
  s.zeroBitUs = 1.2 * s.oneBitUs;
  return s;
}

shapes::Shape SineAt48k(int baud) {
  shapes::Shape s;
  s.name = "Sine48k";
  s.baud = baud;
  s.wave = shapes::Wave::Sine;
  s.opensHigh = true;
  s.rate = 48000;
  s.oneBitUs = 1e6 / baud;
  s.zeroBitUs = 1e6 / baud;
  s.heldLastHalf = true;
  return s;
}

struct Untouched {
  const char *name;
  shapes::Shape shape;
  std::function<void(Signal &)> road;  // what the tape went through
};

void Unchanged(Signal &) {}

// gtest names each case; its bytes would say nothing.
void PrintTo(const Untouched &u, std::ostream *out) { *out << u.name; }

std::vector<Untouched> UntouchedTapes() {
  return {
      // Square half-cycles of two samples, starting out of silence.
      {"SquareOfTwoSamples", SquareTable22k2400(), Unchanged},
      // The MSX's own: every block's last half-cycle held, sinking back.
      {"HeldHalfCycle1200", shapes::MsxShape(1200), Unchanged},
      {"HeldHalfCycle2400", shapes::MsxShape(2400), Unchanged},
      // Sine tones rising out of silence, whose first edges stand far above
      // what came before them.
      {"SineOutOfSilence1200", SineAt48k(1200), Unchanged},
      {"SineOutOfSilence2400", SineAt48k(2400), Unchanged},
      // Riding on mains hum and DC, a tape's half-cycles on one side lie
      // far from the middle line and those on the other close to it.
      {"OnHum", LongZeroAt22k(), [](Signal &s) { channel::HumAndDc(s, 4); }},
      {"OnStrongHum", shapes::MsxShape(2400), [](Signal &s) { channel::HumAndDc(s, 8); }},
      // The overshoot of a square tape through a steep low pass; clipping;
      // a tape 60 dB down.
      {"Overshoot", shapes::MsxShape(2400), [](Signal &s) { channel::LowPass(s, 4800); }},
      {"Clipped", SquareTable22k2400(), [](Signal &s) { channel::Clip(s, 0.1); }},
      {"Quiet", shapes::MsxShape(1200), [](Signal &s) { channel::Gain(s, -60); }},
  };
}

class LeftAlone : public testing::TestWithParam<Untouched> {};

TEST_P(LeftAlone, PassesSampleForSample) {
  Signal s = ShortTape(GetParam().shape);
  GetParam().road(s);
  long long doubtful = 0;
  const std::vector<float> heard = Streamed(s, &doubtful);
  const std::vector<float> untouched = StreamedUntouched(s);
  EXPECT_EQ(doubtful, 0);
  ASSERT_EQ(heard.size(), untouched.size());
  // Where the high pass's tail dies away in silence, the quiet copy runs
  // out of a float's precision.
  const float close = 1e-6F * PeakOf(heard);
  for (std::size_t n = 0; n < heard.size(); ++n) ASSERT_NEAR(heard[n], untouched[n], close) << "working sample " << n;
}

INSTANTIATE_TEST_SUITE_P(Tapes, LeftAlone, testing::ValuesIn(UntouchedTapes()),
                         [](const testing::TestParamInfo<Untouched> &info) { return std::string(info.param.name); });

// ---- Clicks taken out ----

// Half-cycles as a Schmitt trigger at half the peak counts them.
int HalfCycles(const std::vector<float> &x) {
  const float edge = PeakOf(x) / 2;
  int count = 0;
  int side = 0;
  for (float v : x) {
    const int here = v > edge ? 1 : v < -edge ? -1 : 0;
    if (here != 0 && here != side) {
      ++count;
      side = here;
    }
  }
  return count;
}

struct ClickCase {
  const char *name;
  shapes::Shape shape;
  double second;  // the clicks fall from the first half-cycle starting here on
  std::vector<int> offsets;  // samples from its start where each click starts
  std::vector<int> signs;
  // Whether the mend cannot know whether a half-cycle lay under them.
  bool doubtful;
};

std::vector<ClickCase> ClickedTapes() {
  return {
      // One click on a header tone, and another a few samples on.
      {"OnASineTone", SineAt48k(1200), 0.5, {3, 10}, {1, -1}, false},
      // Two clicks end to end over a square's half-cycle of four samples:
      // whether it lay under them, the samples around them cannot say.
      {"OverAWholeHalfCycle", shapes::MsxShape(2400), 1.25, {0, 2}, {-1, -1}, true},
      {"OverAWholeHalfCycleBothWays", shapes::MsxShape(2400), 1.25, {0, 2}, {1, -1}, true},
      // Four clicks in twenty samples among a block's bytes.
      {"ClusterInTheBytes", shapes::MsxShape(2400), 1.51, {0, 3, 7, 16}, {1, -1, 1, 1}, false},
      // Three clicks end to end, two of them overlapping: six samples, with
      // the half-cycle they fall on or against it, whichever way the tape
      // was saved.
      {"ThreeEndToEnd", LongZeroAt22k(), 0.75, {2, 3, 5}, {1, 1, 1}, false},
      {"ThreeEndToEndTheOtherWay", LongZeroAt22k(), 0.75, {2, 3, 5}, {-1, -1, -1}, false},
      // Five clicks of one sign in fifty samples: those after the first
      // must not widen the band it is held against.
      {"FiveInFiftySamples", LongZeroAt22k(), 0.75, {0, 10, 20, 30, 40}, {-1, -1, -1, -1, -1}, false},
  };
}

void PrintTo(const ClickCase &c, std::ostream *out) { *out << c.name; }

class ClickedTape : public testing::TestWithParam<ClickCase> {};

// Each click is two samples of three times the tape's peak, added to it.
TEST_P(ClickedTape, IsHeardWithoutThem) {
  const ClickCase &c = GetParam();
  const Signal clean = ShortTape(c.shape);
  Signal clicked = clean;
  const float height = 3 * PeakOf(clean.samples);
  auto start = static_cast<std::size_t>(c.second * clean.rate);
  while (start < clean.samples.size() && (clean.samples[start - 1] > 0) == (clean.samples[start] > 0)) ++start;
  ASSERT_LT(start + c.offsets.back() + 2, clean.samples.size()) << "the clicks fall past the tape's end";
  for (std::size_t k = 0; k < c.offsets.size(); ++k)
    for (std::size_t n = start + c.offsets[k]; n < start + c.offsets[k] + 2; ++n)
      clicked.samples[n] += static_cast<float>(c.signs[k]) * height;

  long long doubtful = 0;
  const std::vector<float> heard = Streamed(clicked, &doubtful);
  const std::vector<float> clear = Streamed(clean);
  EXPECT_LT(PeakOf(heard), 1.25F * PeakOf(clear));
  EXPECT_EQ(HalfCycles(heard), HalfCycles(clear));
  EXPECT_EQ(doubtful > 0, c.doubtful) << doubtful << " doubtful working samples";
}

INSTANTIATE_TEST_SUITE_P(Tapes, ClickedTape, testing::ValuesIn(ClickedTapes()),
                         [](const testing::TestParamInfo<ClickCase> &info) { return std::string(info.param.name); });

// Four clicks over seven samples inside a sine's half-cycle are longer than
// a click: they may be the signal's own and stay, and what they held is
// not known.
TEST(ClicksLongerThanAClick, LeaveWhatTheyHeldUnknown) {
  const Signal clean = ShortTape(SineAt48k(1200));
  Signal clicked = clean;
  const float height = 3 * PeakOf(clean.samples);
  auto start = static_cast<std::size_t>(0.5 * clean.rate);
  while ((clean.samples[start - 1] > 0) == (clean.samples[start] > 0)) ++start;
  for (int offset : {6, 7, 9, 11})
    for (std::size_t n = start + offset; n < start + offset + 2; ++n) clicked.samples[n] += height;
  long long unknown = 0;
  Streamed(clicked, &unknown, Doubt::Unknown);
  EXPECT_GT(unknown, 0);
  Streamed(clean, &unknown, Doubt::Unknown);
  EXPECT_EQ(unknown, 0);
}

// ---- Brought down to the working rate ----

Signal Sine(double rate, double hz, double peak) {
  Signal s;
  s.rate = rate;
  s.samples.resize(static_cast<std::size_t>(rate / 2));  // half a second
  for (std::size_t n = 0; n < s.samples.size(); ++n)
    s.samples[n] = static_cast<float>(peak * std::sin(2 * Pi * hz * static_cast<double>(n) / rate));
  return s;
}

// The RMS of a tone's working samples, its first and last 50 ms left out
// (the high pass settling, the recording's ends).
double HeardRms(double rate, double hz) {
  const std::vector<float> heard = Streamed(Sine(rate, hz, 0.5));
  const std::size_t edge = heard.size() / 10;
  double sum = 0;
  for (std::size_t n = edge; n < heard.size() - edge; ++n) sum += heard[n] * heard[n];
  return std::sqrt(sum / static_cast<double>(heard.size() - 2 * edge));
}

struct FoldCase {
  double rate;
  double hz;  // a 1-bit tone; the working rate less it folds onto it
};

class BroughtDown : public testing::TestWithParam<FoldCase> {};

// Against a 1 kHz tone through the same stream, which cancels its gain and
// its high pass: the 1-bit tone of 2400 baud (4.8 kHz) and the MSX's own
// (5.5 kHz) pass, and the tone that would fold onto each, such as a square
// 5.5 kHz tone's third harmonic at 44.1 kHz, is gone.
TEST_P(BroughtDown, PassesTheTonesAndNotTheirImages) {
  const FoldCase &c = GetParam();
  RecordingFormat format;
  const float one = 0;
  ASSERT_TRUE(OpenSamples(&one, 1, 1, static_cast<int>(c.rate), format));
  const double image = WorkingRate() - c.hz;
  CloseRecording();
  const double reference = HeardRms(c.rate, 1000);
  EXPECT_NEAR(HeardRms(c.rate, c.hz) / reference, 1, 0.05);
  EXPECT_LT(HeardRms(c.rate, image) / reference, 0.02) << image << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, BroughtDown,
                         testing::Values(FoldCase{44100, 4800}, FoldCase{44100, 5500}, FoldCase{48000, 5500},
                                         FoldCase{96000, 5500}, FoldCase{192000, 4800}));

// ---- The header-tone search ----

// The filters' last traces in a recording's digital silence may ring at any
// frequency, at a millionth of a millionth of full scale; a header tone is
// found only where a recording could hold one.
TEST(HeaderTone, IsNotFoundFarBelowARecordingsLeastStep) {
  for (const double peak : {1e-3, 1e-12}) {
    SCOPED_TRACE(peak);
    // A header tone, and then the low tone, where its run of cycles ends.
    Signal s = Sine(44100, 2400, peak);
    const Signal low = Sine(44100, 1200, peak);
    s.samples.insert(s.samples.end(), low.samples.begin(), low.samples.end());
    RecordingFormat format;
    ASSERT_TRUE(OpenSamples(s.samples.data(), static_cast<long long>(s.samples.size()), 1, 44100, format));
    ASSERT_TRUE(StartChannel(0, 0));
    Leader leader;
    EXPECT_EQ(FindLeader(0, leader), peak > 1e-6);
    CloseRecording();
  }
}

}  // namespace
