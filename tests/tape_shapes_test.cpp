// /D on tapes this tool did not write: the MSX's own recordings, and the
// tape shapes of other writers at both speeds and either polarity, clean
// and through every impairment at the strength a decoder must survive. Each
// must come back whole: the disk files byte for byte, the CAS image holding
// the blocks as played, status 0 and "all read". Then the rows where a
// file's data is lost: the tool must say so, never "ok" and never status 0;
// and damage past any decoder, where whatever is called read must be so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "shape_runs.h"

namespace {

using channel::Signal;

constexpr int kStatusUnread = 20;

// ---- Every shape, clean and near each goal ----

struct Row {
  std::string shape;
  int baud;
  bool inverted;
  std::string impairment;  // empty: clean
};

// gtest names each row; its bytes would say nothing.
void PrintTo(const Row &row, std::ostream *out) {
  *out << row.shape << " at " << row.baud << (row.inverted ? ", inverted, " : ", ")
       << (row.impairment.empty() ? "clean" : row.impairment);
}

std::uint32_t SeedOf(const Row &row, std::size_t index) {
  return static_cast<std::uint32_t>(index * 4 + (row.baud == 2400 ? 2 : 0) + (row.inverted ? 1 : 0) + 1);
}

// Where the decoder still falls short of a goal, a row holds the strongest
// setting it reads fully today on every shape, polarity and seed of the
// sweep in bench/, so that it gets no worse on the way there; an impairment
// it reads on no shape yet has no row. bench/run.sh prints how far each
// stands from its goal.
struct Reached {
  const char *label;
  std::optional<double> at1200;
  std::optional<double> at2400;
};
const Reached kReachedSoFar[] = {
    {"Noise", 6, 7},
    {"Mp3", 56, 96},
    {"Ogg", 2, 3},
    {"Reverb", 20, 60},
};

// The setting a row of this impairment is read at: the goal, or what has
// been reached so far.
std::optional<double> RowSetting(const Impairment &impairment, int baud) {
  for (const Reached &r : kReachedSoFar) {
    if (impairment.label == r.label) return baud == 1200 ? r.at1200 : r.at2400;
  }
  return baud == 1200 ? impairment.goal1200 : impairment.goal2400;
}

class TapeShapes : public testing::TestWithParam<std::tuple<Row, std::size_t>> {};

TEST_P(TapeShapes, ReadFully) {
  const auto &[row, index] = GetParam();
  TestTape tape = MakeTestTape(row.shape, row.baud);
  if (row.inverted) channel::Invert(tape.signal);
  ScratchFolder in;
  std::string recording;
  if (row.impairment.empty()) {
    recording = WriteTapeWav(tape.signal, in.Path());
  } else {
    const Impairment &impairment = ImpairmentLabelled(row.impairment);
    const double setting = *RowSetting(impairment, row.baud);
    recording = impairment.record(tape.signal, tape, setting, SeedOf(row, index), in.Path());
  }
  Decoding d;
  Decode(recording, d);
  EXPECT_EQ(Differences(d, tape), "") << d.run.output;
}

// Index numbers the rows for their seeds.
std::vector<std::tuple<Row, std::size_t>> Rows() {
  std::vector<std::tuple<Row, std::size_t>> rows;
  for (const std::string &shape : ShapeNames())
    for (int baud : {1200, 2400})
      for (bool inverted : {false, true}) {
        rows.emplace_back(Row{shape, baud, inverted, ""}, rows.size());
        for (const Impairment &i : Impairments())
          if (RowSetting(i, baud).has_value())
            rows.emplace_back(Row{shape, baud, inverted, i.label}, rows.size());
      }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Shapes, TapeShapes, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<std::tuple<Row, std::size_t>> &info) {
                           const Row &r = std::get<0>(info.param);
                           return r.shape + "_" + std::to_string(r.baud) + (r.inverted ? "_Inverted_" : "_") +
                                  (r.impairment.empty() ? "Clean" : r.impairment);
                         });

// ---- Square cycles high-passed near the low tone ----

// A high pass near the low tone turns that tone's harmonics far from where
// the header tone's lie, while the header tone's own pass nearly as they
// were: a tape of square cycles so filtered still reads whole and right,
// in either polarity.
TEST(SquareCycles, HighPassedNearTheLowToneReadFully) {
  const Impairment &highPass = ImpairmentLabelled("HighPass");
  for (const char *shape : {"SquareExact", "SquareTable48k", "SquareLongZero"})
    for (bool inverted : {false, true}) {
      TestTape tape = MakeTestTape(shape, 1200);
      if (inverted) channel::Invert(tape.signal);
      ScratchFolder in;
      Decoding d;
      Decode(highPass.record(tape.signal, tape, highPass.settings.back(), 1, in.Path()), d);
      EXPECT_EQ(Differences(d, tape), "") << shape << (inverted ? ", inverted\n" : "\n") << d.run.output;
    }
}

// ---- The MSX's own recordings ----

// As recorded, turned over, and through the band limits (the telephone
// band at 1200 baud only: at 2400 it cuts the 1-bit tone off).
const char *const kFixtureSteps[] = {"AsRecorded", "Inverted", "TwoPoleAt07", "TwoPoleAt08", "TelephoneBand"};

class MsxRecordingsRead : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(MsxRecordingsRead, Fully) {
  const MsxRecording &r = MsxRecordings()[std::get<0>(GetParam())];
  const std::string step = kFixtureSteps[std::get<1>(GetParam())];
  TestTape tape = RecordingTape(r);
  ScratchFolder in;
  const std::string recording = in.File("TAPE.WAV");
  if (step == "AsRecorded") {
    WriteFileBytes(recording, ReadFileBytes(RecordingFixture(r.wav)));
  } else {
    Signal s = tape.signal;
    if (step == "Inverted") channel::Invert(s);
    if (step == "TwoPoleAt07") channel::ButterworthLowPass(s, 0.7 * tape.oneBitHz, 2);
    if (step == "TwoPoleAt08") channel::ButterworthLowPass(s, 0.8 * tape.oneBitHz, 2);
    if (step == "TelephoneBand") channel::BandPass(s, 300, 3400, 200, 40);
    WriteTapeWav(s, in.Path());
  }
  Decoding d;
  Decode(recording, d);
  EXPECT_EQ(Differences(d, tape), "") << d.run.output;
}

std::vector<std::tuple<std::size_t, std::size_t>> RecordingRows() {
  std::vector<std::tuple<std::size_t, std::size_t>> rows;
  for (std::size_t r = 0; r < MsxRecordings().size(); ++r)
    for (std::size_t s = 0; s < std::size(kFixtureSteps); ++s)
      if (MsxRecordings()[r].baud == 1200 || std::string(kFixtureSteps[s]) != "TelephoneBand") rows.emplace_back(r, s);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MsxRecordingsRead, testing::ValuesIn(RecordingRows()),
                         [](const testing::TestParamInfo<std::tuple<std::size_t, std::size_t>> &info) {
                           std::string name = MsxRecordings()[std::get<0>(info.param)].wav;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_" + kFixtureSteps[std::get<1>(info.param)];
                         });

// ---- A file whose data is lost ----

// The program's data block lost on every shape: the recording stopped in
// the tone before it, or the tape lost contact for all of it (only hiss
// left, 30 dB under the signal). The program's line must not say "ok", the
// summary not "all read", the status must be 20; the binary after it on a
// generated tape, where the tape runs on, still comes back whole.
enum class Loss { CutAfterHeader, DataBlockDropped };

void PrintTo(Loss loss, std::ostream *out) {
  *out << (loss == Loss::CutAfterHeader ? "cut after the header" : "data block dropped");
}

class LostData : public testing::TestWithParam<std::tuple<std::string, int, Loss>> {};

TEST_P(LostData, IsNeverClaimedRead) {
  const auto &[shapeName, baud, loss] = GetParam();
  const TestTape tape = MakeTestTape(shapeName, baud);
  const shapes::Placement data = tape.places[1];
  Signal s = tape.signal;
  if (loss == Loss::CutAfterHeader) {
    s = channel::Cut(s, 0, (data.toneStart + data.dataStart) / 2);
  } else {
    channel::Dropout(s, data.toneStart, data.dataEnd - data.toneStart + 0.01);
    channel::AddNoise(s, 30, 3);
  }
  ScratchFolder in;
  Decoding d;
  Decode(WriteTapeWav(s, in.Path()), d);
  EXPECT_EQ(d.run.status, kStatusUnread) << d.run.output;
  EXPECT_EQ(d.run.output.find("all read"), std::string::npos) << d.run.output;
  const std::string line = LineOf(d.run.output, "GLNTAP");
  EXPECT_NE(line, "") << d.run.output;
  EXPECT_FALSE(SaysOk(line)) << line;
  if (loss == Loss::DataBlockDropped && tape.files.size() > 1) {
    EXPECT_TRUE(SaysOk(LineOf(d.run.output, "GOODEN"))) << d.run.output;
    ASSERT_TRUE(FileIsThere(d.out.File("GOODEN.BIN")));
    EXPECT_TRUE(ReadFileBytes(d.out.File("GOODEN.BIN")) == tape.files[1].second);
  }
}

std::vector<std::tuple<std::string, int, Loss>> LossRows() {
  std::vector<std::tuple<std::string, int, Loss>> rows;
  for (const std::string &shape : ShapeNames())
    for (int baud : {1200, 2400})
      for (Loss loss : {Loss::CutAfterHeader, Loss::DataBlockDropped}) rows.emplace_back(shape, baud, loss);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Shapes, LostData, testing::ValuesIn(LossRows()),
                         [](const testing::TestParamInfo<std::tuple<std::string, int, Loss>> &info) {
                           return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) == Loss::CutAfterHeader ? "_CutAfterHeader"
                                                                                   : "_DataBlockDropped");
                         });

// ---- Damage past any decoder ----

// Noise as loud as the signal, a transport wobbling by 40 %, dips of 40 dB:
// whatever the tool reads of such a tape, what it calls read must be so.
// Status 0 only with every file whole; a file's line says "ok" only when
// the file it wrote is the one on the tape.
struct Damage {
  const char *name;
  const char *impairment;
  double setting;
};
const Damage kDamage[] = {
    {"Noise0dB", "Noise", 0}, {"Wow40", "Wow", 40}, {"Dips40dB", "Dips", 40}};

class HeavyDamage : public testing::TestWithParam<std::tuple<std::string, int, std::size_t>> {};

TEST_P(HeavyDamage, WhatIsCalledReadIsRead) {
  const auto &[shapeName, baud, damage] = GetParam();
  const TestTape tape = MakeTestTape(shapeName, baud);
  const Damage &c = kDamage[damage];
  const auto seed = static_cast<std::uint32_t>(100 + damage * 2 + (baud == 2400 ? 1 : 0));
  ScratchFolder in;
  Decoding d;
  Decode(ImpairmentLabelled(c.impairment).record(tape.signal, tape, c.setting, seed, in.Path()), d);
  EXPECT_EQ(FalseClaims(d, tape), "") << d.run.output;
}

std::vector<std::tuple<std::string, int, std::size_t>> DamageRows() {
  std::vector<std::tuple<std::string, int, std::size_t>> rows;
  for (const std::string &shape : ShapeNames())
    for (int baud : {1200, 2400})
      for (std::size_t d = 0; d < std::size(kDamage); ++d) rows.emplace_back(shape, baud, d);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Shapes, HeavyDamage, testing::ValuesIn(DamageRows()),
                         [](const testing::TestParamInfo<std::tuple<std::string, int, std::size_t>> &info) {
                           return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param)) + "_" +
                                  kDamage[std::get<2>(info.param)].name;
                         });

// Damage a decoder may well not survive, on the shape, speed, polarity and
// seed where the tool once called read what it had not read: a click or a
// burst of noise right after a byte's stop bits taken for the MSX's last
// half-cycle held after a block, ending a program block early; a header
// block lost to noise, a band limit or clicks, its data block then listed
// as a block of its own with nothing said of the file, or a header tone
// too slow to be taken for one, or one taken, its cycles put together in
// pairs, for the low tone a room's reverberation rang on in before it;
// clicks in a header tone read as a block of one byte; an echo's cycles
// timed for the block's own where the correlated signal had broken off;
// a byte of cycles timed from a long one noise made in a header tone taken
// over the header block read by its correlated bits; a header block's
// padding lost behind a stop bit noise blurred, on a tape played twice as
// fast; the cycles timed from a start bit noise made up in a data block's
// header tone, the block's bytes a frame late behind a byte of the tone,
// taken over the longer reading of the correlated bits that broke off; a
// header block that noise broke after its first byte, dropped as no block,
// its data block then read as a block of its own; a header block whose
// first bytes a dip hid, the reader opened in the dip and no byte read,
// passed over as a break in the tone, its file's data block then listed as
// a block of its own, on a tape with a silence after each block or none;
// a dip over a square tape's header tone's end taken for a silence, so
// that the header block after it was passed over as well; and a header
// block's bits quieted by an echo of nearly the signal's level taken for
// bits in a dip over its last bytes, its data block, which the echo
// spoiled, then called its file whole; an echo's cycles timed for the
// block's own where they part from the correlated bytes, inside a block the
// correlated bits read whole before breaking off past it, or at a byte the
// correlated bits read and went on past; a header block a click
// ended in what its cycles heard as a silence after its first byte, though
// the tape has none, passed over as a break in the tone, its file's data
// block then listed as a block of its own; an echo of more than half
// the signal's level taken for a room's sound, which, fitted at half the
// echo's gain, read bytes wrong with a margin, or read a header block whole
// whose data block the echo had spoiled; a data block read through a
// dip once a room's taps were taken out, after a header block that a dip
// had read whole with a byte wrong; four clicks over seven samples,
// longer than a click, that turned a bit of a header's name and the
// correlated bits read on over them; and a click whose mend carried the
// 1-bit tone on through the first half of a 0 bit, the tone's next
// half-cycle lying where the 0 bit's went on, its cycles then timed as a 1
// bit where the correlated signal broke.
struct OneRun {
  const char *name;
  const char *shape;
  int baud;
  bool inverted;
  const char *impairment;
  double setting;
  std::uint32_t seed;
};
const OneRun kClaimCases[] = {
    {"ClickAfterStopBits", "SineHeld48k", 2400, false, "Clicks", 5, 71},
    {"NoiseAfterStopBits", "SineHeld48k", 2400, false, "Noise", 7, 2007},
    {"HeaderLostToNoise", "SineHeld48k", 2400, false, "Noise", 8, 6},
    {"HeaderLostToLowPass", "SquareExact", 1200, false, "FourPoleLowPass", 0.7, 111},
    {"FileLostToClicks", "SquareExact", 2400, true, "Clicks", 5, 71},
    {"ClicksInAHeaderToneReadAsABlock", "SquareLongZero", 1200, false, "Clicks", 200, 2077},
    {"HeaderToneOfASlowTape", "SineHeld48k", 1200, true, "Slow", 0.7, 87},
    {"HeaderToneAfterReverberation", "SineHeld48k", 2400, false, "Reverb", 20, 1},
    {"EchoReadAsTheBlock", "Own", 2400, false, "Echo", 0.5, 68},
    {"EchoReadAsTheBlockInverted", "Own", 2400, true, "Echo", 0.5, 1068},
    {"CyclesTimedInANoisyTone", "SquareLongZero", 2400, true, "Noise", 6, 8},
    {"PaddingBehindABlurredStopBit", "SquareLongZero", 2400, false, "Fast", 2, 1},
    {"CyclesOpenedInTheHeaderTone", "SineHeld48k", 2400, false, "Noise", 3, 11},
    {"HeaderBrokenAfterItsFirstByte", "SquareLongZero", 1200, true, "Noise", 6, 4008},
    {"HeaderBlockOpeningInADip", "SquareTable48k", 2400, false, "Dips", 21, 6021},
    {"HeaderBlockOpeningInADipOnTheMsxShape", "Msx", 2400, false, "Dips", 24, 6024},
    {"HeaderBlockOpeningInADipWithNoSilence", "SquareExact", 1200, false, "Dips", 24, 4022},
    {"HeaderBlockOpeningInADipWithNoSilenceInverted", "SquareExact", 1200, true, "Dips", 24, 4022},
    {"HeaderToneEndInADipOnSquareCycles", "SquareExact", 2400, true, "Dips", 18, 3018},
    {"EchoTakenForADipOverAHeaderBlock", "SineTable", 1200, false, "Echo", 0.8, 71},
    {"EchoTakenForARoom", "SineTable", 1200, false, "Echo", 0.7, 1},
    {"EchoTakenForARoomInverted", "Own", 1200, true, "Echo", 0.6, 1},
    {"DipReadAfterAHeaderByteWrongInADip", "SquareTable48k", 2400, true, "Dips", 24, 22},
    {"CyclesPartingFromAWholeBlock", "Own", 1200, false, "Echo", 0.6, 69},
    {"CyclesPartingBeforeABreak", "Own", 2400, false, "Echo", 0.7, 70},
    {"CyclesPartingBeforeABreakInverted", "Own", 2400, true, "Echo", 0.7, 1070},
    {"HeaderBlockEndingInAClick", "SquareLongZero", 2400, false, "Clicks", 300, 6078},
    {"HeaderBlockEndingInAClickInverted", "SquareLongZero", 2400, true, "Clicks", 300, 6078},
    {"ClicksLongerThanAClickInAName", "SineLongOne", 1200, false, "Clicks", 300, 5078},
    {"ClickHidingWhetherAHalfCycleLayUnderIt", "SquareLongZero", 1200, false, "Clicks", 300, 5078},
};

// What `check` finds wrong with /D of the run's recording, with the
// tool's screen; empty when it finds nothing.
std::string Wrong(const OneRun &c, std::string (*check)(const Decoding &, const TestTape &)) {
  TestTape tape = MakeTestTape(c.shape, c.baud);
  if (c.inverted) channel::Invert(tape.signal);
  ScratchFolder in;
  Decoding d;
  Decode(ImpairmentLabelled(c.impairment).record(tape.signal, tape, c.setting, c.seed, in.Path()), d);
  const std::string wrong = check(d, tape);
  return wrong.empty() ? wrong : wrong + "\n" + d.run.output;
}

std::string NameOf(const testing::TestParamInfo<OneRun> &info) { return info.param.name; }

class ClaimedOnce : public testing::TestWithParam<OneRun> {};

TEST_P(ClaimedOnce, WhatIsCalledReadIsRead) { EXPECT_EQ(Wrong(GetParam(), FalseClaims), ""); }

INSTANTIATE_TEST_SUITE_P(Runs, ClaimedOnce, testing::ValuesIn(kClaimCases), NameOf);

// Runs where the tool once called a tape read whole unread, on a shape
// whose row cannot hold the setting yet: a room's reverberation ringing on
// after the data block in its low tone, taken for a header tone and a
// block lost after it, right after the block or, where the ring broke into
// pieces as it sank into the long silence after it, more than a second
// later; the data block, whose correlated signal broke off only past what
// its structure promised, taken from the timed cycles that broke off there
// too; the hiss as loud as the signal after a block's last byte,
// written without stop bits, lifting a bit over the signal's level where
// the stop bits would lie, or, louder still, most bits of a frame; a dip
// over a program block's last bytes that the block ends inside, or so soon
// after that the signal does not come back for a frame, its bytes read at
// the dip's level not taken; and a dip over the stop bits of a tape's
// last byte.
const OneRun kAlarmCases[] = {
    {"RingAfterTheBlock", "Own", 2400, false, "Reverb", 40, 1},
    {"RingAfterTheBlockInverted", "Own", 2400, true, "Reverb", 40, 1},
    {"RingInPiecesAfterTheBlock", "SineLongOne", 2400, false, "Reverb", 20, 1},
    {"HissAfterALastByteWithoutStopBits", "SineLongOne", 1200, false, "Noise", 2, 12},
    {"HissAfterALastByteWithoutStopBitsAt2400", "SineLongOne", 2400, false, "Noise", 5, 1009},
    {"LoudHissAfterALastByteWithoutStopBits", "SineLongOne", 1200, false, "Noise", 1, 2013},
    {"DipOverTheLastBytes", "SineHeld48k", 2400, false, "Dips", 18, 1020},
    {"DipOverTheLastBytesInverted", "SineHeld48k", 2400, true, "Dips", 18, 1020},
    {"BlockEndingInADip", "SquareTable48k", 1200, false, "Dips", 21, 21},
    {"BlockEndingInADipInverted", "SquareTable48k", 1200, true, "Dips", 21, 21},
    {"DipOverTheLastStopBits", "Own", 2400, true, "Dips", 30, 1023},
};


// Runs with a dip over the data block's header tone's end and its first
// bytes, which once stopped the tone's following as a silence would: the
// block was read in one polarity only, by its timed cycles. Dips on square
// cycles whose edges fall between samples, which leave in the other tone
// more than the hiss there is: the header tone's measure of it held every
// dip's bits for hiss. And dips in which the reader once followed each
// tone's amplitude down as far as that tone's bits fell, parting the
// tones' scales, so that hiss on the sunk tone broke a bit in one polarity
// where the other's hiss left it whole. And dips over a header tone's end
// and the block's first start bit, where the dip reaches its floor or
// where it starts to climb back: the start bit was placed where the louder
// tone before it pulled it, and the low tone's amplitude measured at the
// dip's level, so that the block was not read at all. And a dip over the
// data bits of a tape's last byte, written without stop bits: its bits
// were judged on windows past the block's end, where only hiss lies.
const OneRun kDipCases[] = {
    {"DipOverTheToneEnd", "SquareExact", 2400, false, "Dips", 12, 1018},
    {"DipOverTheToneEndInverted", "SquareExact", 2400, true, "Dips", 12, 1018},
    {"DipsOnSquareCyclesBetweenSamples", "SquareExact", 2400, false, "Dips", 18, 20},
    {"DipsOnSquareCyclesBetweenSamplesInverted", "SquareExact", 2400, true, "Dips", 18, 2020},
    {"AmplitudesHeldThroughADip", "SquareLongZero", 2400, false, "Dips", 21, 2021},
    {"AmplitudesHeldThroughADipOnTheMsxShape", "Msx", 2400, false, "Dips", 21, 21},
    {"StartBitWhereADipBottomsOut", "SquareLongZero", 2400, false, "Dips", 15, 5019},
    {"StartBitWhereADipClimbsBack", "SineHeld48k", 1200, true, "Dips", 18, 6020},
    {"DipOverTheLastDataBits", "SineLongOne", 1200, false, "Dips", 18, 685},
};

// An MP3 at 2400 baud leaves half again the noise on the 1-bit tone that
// it leaves on the 0-bit tone: a tape whose bits were once decided against
// the noise of both tones alike, at a rate the sweep now reads a step
// below.
// And on a tape whose 0 bit is a fifth longer than its 1 bit, a lossy
// codec that turned one bit of a data block nearly into the other bit's
// cycles: left undecided, the bit broke the block, though at the other
// bit's length the next bit lay a sixth of a bit off and the frame no
// longer held.
const OneRun kCodecCases[] = {
    {"Mp3NoisierOnTheOneBitTone", "SineLongOne", 2400, false, "Mp3", 64, 1},
    {"Mp3NoisierOnTheOneBitToneInverted", "SineLongOne", 2400, true, "Mp3", 64, 1},
    {"Mp3BitTakenByItsLength", "SquareLongZero", 2400, false, "Mp3", 64, 1},
    {"Mp3BitTakenByItsLengthInverted", "SquareLongZero", 2400, true, "Mp3", 64, 1},
    {"VorbisBitTakenByItsLength", "SquareLongZero", 2400, false, "Ogg", 0, 1},
};

// Runs on tapes whose 0 bit is not two cycles of the high tone, where an
// echo of the header tone, the tone itself going on for 20 ms past its
// end, rang into the block's first bytes at another phase on every bit:
// the first byte of each block was lost, or the blocks broke off within
// their first bytes.
const OneRun kRingCases[] = {
    {"HeaderToneEchoOnLongOneBits", "SineLongOne", 1200, true, "Echo", 0.5, 1},
    {"HeaderToneEchoOnLongZeroBits", "SquareLongZero", 2400, true, "Echo", 0.5, 1},
    {"HeaderToneEchoOnHeldCycles", "SineHeld48k", 1200, false, "Echo", 0.6, 1},
    {"HeaderToneEchoOnHeldCyclesAt2400", "SineHeld48k", 2400, true, "Echo", 0.6, 1},
};

// Runs with an echo strong enough to break a block within its first
// bytes, before there were enough of them to measure it, in one polarity
// only; an echo of 0.5, measured above the gain that was taken out; and
// one of 0.6 ringing on past a block's end clear of the hiss, which had
// been read as a dip, broken the block after its last byte, and let timed
// cycles fooled by the echo be called read; and a header block of a tape
// whose 0 bit is a fifth longer than its 1 bit, under an echo of 0.6, two
// of whose bits the frame's timing took by their lengths, one of them
// against its own lean, its file then not listed.
const OneRun kEchoCases[] = {
    {"EchoBreakingTheFirstBytes", "SineHeld48k", 2400, false, "Echo", 0.6, 69},
    {"EchoMeasuredOverHalf", "SquareExact", 1200, false, "Echo", 0.5, 68},
    {"EchoRingingPastTheBlockEnd", "Own", 1200, false, "Echo", 0.6, 69},
    {"EchoedBitsTakenByTheirLengths", "SquareLongZero", 2400, false, "Echo", 0.6, 69},
};

// Runs in white noise where one bit, every other bit of its frame clear,
// fell just under the bit rule's odds and lost its block: a data bit of
// whole sine cycles at 22050 Hz, of square ones with a longer 0 bit, and
// of the tool's own tape at 2400 baud; a start bit. And a binary file's
// header block on square cycles with a 0 bit a sixth longer than the 1
// bit, whose marks (five 0 bits and a 1 bit from the start bit on) read
// nearly as well with the 1 bit taken for a sixth 0 bit of a sixth of the
// difference shorter: the first frames' timing was measured at that
// length, and the noise broke the block in its first byte or two.
const OneRun kNoiseCases[] = {
    {"OneBitUnderTheRule", "SineTable", 1200, true, "Noise", 5, 2009},
    {"OneStartBitUnderTheRule", "SineTable", 1200, true, "Noise", 5, 102},
    {"OneBitUnderTheRuleUnevenBits", "SquareLongZero", 1200, false, "Noise", 5, 2009},
    {"OneBitUnderTheRuleAt2400", "Own", 2400, false, "Noise", 4, 10},
    {"HeaderMarksReadAtAnotherZeroBit", "SquareLongZero", 1200, true, "Noise", 6, 4008},
    {"HeaderMarksReadAtAnotherZeroBitAt5dB", "SquareLongZero", 1200, true, "Noise", 5, 3009},
};

// Runs with a room's reverberation on tapes whose two bits differ in
// length, where it lands on each bit at another phase of its window, which
// broke blocks before the room was heard on their bits and taken out: the
// MSX's own timings at 1200 baud, whose binary's header block breaks within
// its first bytes and is read again once the block after it has heard the
// room; square cycles of whole samples and a long 0 bit at 2400 baud; and a
// block at 40 % read whole only with the room heard on a later block.
const OneRun kRoomCases[] = {
    {"TheMsxsOwnTimings", "Msx", 1200, false, "Reverb", 20, 1},
    {"SquaresOfWholeSamples", "SquareTable48k", 2400, true, "Reverb", 20, 1},
    {"LongZeroBits", "SquareLongZero", 2400, false, "Reverb", 40, 1},
    {"RoomHeardOnALaterBlock", "SquareTable48k", 1200, false, "Reverb", 40, 1},
};

class ReadOnce : public testing::TestWithParam<OneRun> {};

TEST_P(ReadOnce, ReadFully) { EXPECT_EQ(Wrong(GetParam(), Differences), ""); }

INSTANTIATE_TEST_SUITE_P(Alarmed, ReadOnce, testing::ValuesIn(kAlarmCases), NameOf);
INSTANTIATE_TEST_SUITE_P(Dipped, ReadOnce, testing::ValuesIn(kDipCases), NameOf);
INSTANTIATE_TEST_SUITE_P(Coded, ReadOnce, testing::ValuesIn(kCodecCases), NameOf);
INSTANTIATE_TEST_SUITE_P(Rung, ReadOnce, testing::ValuesIn(kRingCases), NameOf);
INSTANTIATE_TEST_SUITE_P(Echoed, ReadOnce, testing::ValuesIn(kEchoCases), NameOf);
INSTANTIATE_TEST_SUITE_P(Reverberated, ReadOnce, testing::ValuesIn(kRoomCases), NameOf);
INSTANTIATE_TEST_SUITE_P(Noisy, ReadOnce, testing::ValuesIn(kNoiseCases), NameOf);

}  // namespace
