// The decoder on recordings of the tool's own tapes. Each tape goes down
// the road of an old cassette (a sound card's rate and band limit, level,
// clipping, hum, a motor off speed and wobbling, hiss, file formats), each
// step at the strength it must survive, and must come back block for
// block; past those strengths the damage must show, never a wrong block
// passed as whole. Then an emulator's signal, cut tapes, and files that are
// no recording.
#include <sonitra/decode.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "channel_model.h"
#include "read_back.h"

namespace {

using channel::Format;
using channel::Signal;

// A tape as the tool wrote it, and the blocks the MSX must receive from it:
// the header block (ten ID bytes and the tape name), then the data blocks.
struct ToolTape {
  Signal signal;
  std::vector<Bytes> blocks;
};

ToolTape MakeTape(const std::string &fixture, char speed, const std::string &level = "99") {
  const Bytes file = ReadFileBytes(RealFixture(fixture));
  const ReadBack back = EncodeAndRead("/E", {{fixture, file}}, speed, level);
  EXPECT_EQ(back.run.status, 0) << back.run.output;
  std::string name = fixture.substr(0, fixture.find('.')).substr(0, 6);
  name.resize(6, ' ');
  const ExpectedFile expected = Expected(name, file);
  ToolTape tape{channel::FromTape(back.wav.samples, back.wav.sampleRate), {Bytes(10, expected.id)}};
  tape.blocks[0].insert(tape.blocks[0].end(), name.begin(), name.end());
  tape.blocks.insert(tape.blocks.end(), expected.blocks.begin(), expected.blocks.end());
  return tape;
}

std::vector<DecodedBlock> Decode(const Signal &s, Format format = Format::Pcm16Wav, int channels = 1,
                                 int signalChannel = 0) {
  ScratchFolder folder;
  const std::string path = folder.File("tape.rec");
  channel::WriteRecording(path, s, format, channels, signalChannel);
  std::vector<DecodedBlock> blocks;
  RecordingLength length;
  EXPECT_TRUE(ReadRecording(path.c_str(), blocks, length));
  EXPECT_EQ(length.PromisedSeconds, 0) << "a whole recording taken for one cut short";
  return blocks;
}

void ExpectExactly(const std::vector<DecodedBlock> &got, const std::vector<Bytes> &want, double baud,
                   double baudTolerance = 0.005) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t b = 0; b < want.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b) + " at " + std::to_string(got[b].Seconds) + " s");
    EXPECT_EQ(got[b].Unread, 0u) << "failed at " << got[b].FailedSeconds << " s";
    EXPECT_EQ(got[b].Bytes.size(), want[b].size());
    EXPECT_TRUE(got[b].Bytes == want[b]);
    EXPECT_NEAR(got[b].Baud, baud, baud * baudTolerance);
  }
}

// Every block given as whole is one the tape holds; what could not be read
// is missing or says how much of it is.
void ExpectNoWrongBlock(const std::vector<DecodedBlock> &got, const std::vector<Bytes> &want) {
  for (const DecodedBlock &b : got) {
    if (b.Unread > 0) continue;
    bool known = false;
    for (const Bytes &w : want) known = known || b.Bytes == w;
    EXPECT_TRUE(known) << "a wrong block of " << b.Bytes.size() << " bytes at " << b.Seconds << " s passed as whole";
  }
}

Signal To(double rate, Signal s) { return channel::Resample(s, rate); }

// ---- The road of an old cassette ----

struct Road {
  const char *name;
  const char *fixture;
  char speed;
  std::function<Signal(Signal)> steps;
  double baud;  // what the header tones must measure
  double baudTolerance = 0.005;  // a wobbling tape's tone is measured where it is
  Format format = Format::Pcm16Wav;
  int channels = 1;
  int signalChannel = 0;
};

constexpr double Baud1200 = 1102.5;  // ten samples a bit at 11025 Hz
constexpr double Baud2400 = 2205;

Signal Clean(Signal s) { return To(44100, std::move(s)); }

// The hum's RMS equals the signal's, with the signal 12 dB down to make
// room for it and for the offset.
Signal Hum(Signal s) {
  s = To(44100, std::move(s));
  channel::Gain(s, -12);
  channel::AddHum(s, 50, channel::Rms(s) * std::sqrt(2.0));
  channel::AddDc(s, 0.2);
  return s;
}

class RoadOfACassette : public testing::TestWithParam<Road> {};

TEST_P(RoadOfACassette, EveryBlockComesBackWhole) {
  const Road &road = GetParam();
  ToolTape tape = MakeTape(road.fixture, road.speed);
  const Signal recording = road.steps(std::move(tape.signal));
  ExpectExactly(Decode(recording, road.format, road.channels, road.signalChannel), tape.blocks, road.baud,
                road.baudTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, RoadOfACassette,
    testing::Values(
        Road{"Clean1200", "GLNTAP.BAS", '1', Clean, Baud1200},
        Road{"Clean2400", "GLNTAP.BAS", '2', Clean, Baud2400},
        Road{"Inverted", "GLNTAP.BAS", '1',
             [](Signal s) {
               s = Clean(s);
               channel::Invert(s);
               return s;
             },
             Baud1200},
        Road{"Quiet36dB", "GLNTAP.BAS", '2',
             [](Signal s) {
               s = Clean(s);
               channel::Gain(s, -36);
               return s;
             },
             Baud2400},
        // Clipped at a twentieth of its swing: the tones are square waves.
        Road{"HardClipped", "GLNTAP.BAS", '1',
             [](Signal s) {
               s = Clean(s);
               channel::Clip(s, 0.05);
               channel::Gain(s, 20);
               return s;
             },
             Baud1200},
        Road{"HumAndDc1200", "GLNTAP.BAS", '1', Hum, Baud1200},
        Road{"HumAndDc2400", "GLNTAP.BAS", '2', Hum, Baud2400},
        Road{"TenPercentFast", "GLNTAP.BAS", '1', [](Signal s) { return channel::ChangeSpeed(Clean(s), 1.1); },
             Baud1200 * 1.1},
        Road{"TenPercentSlow", "GLNTAP.BAS", '2', [](Signal s) { return channel::ChangeSpeed(Clean(s), 0.9); },
             Baud2400 * 0.9},
        Road{"WowAndFlutter1200", "GLNTAP.BAS", '1',
             [](Signal s) { return channel::WowAndFlutter(Clean(s), 0.03, 0.5, 0.006, 9); }, Baud1200, 0.036},
        Road{"WowAndFlutter2400", "GLNTAP.BAS", '2',
             [](Signal s) { return channel::WowAndFlutter(Clean(s), 0.03, 0.5, 0.006, 9); }, Baud2400, 0.036},
        Road{"Noise10dB", "GLNTAP.BAS", '2',
             [](Signal s) {
               s = Clean(s);
               channel::AddNoise(s, 10, 1);
               return s;
             },
             Baud2400},
        Road{"Noise7dB", "GLNTAP.BAS", '1',
             [](Signal s) {
               s = Clean(s);
               channel::AddNoise(s, 7, 2);
               return s;
             },
             Baud1200},
        // A sound card's input filter at twice the 1-bit tone.
        Road{"BandLimit1200", "GLNTAP.BAS", '1',
             [](Signal s) {
               s = Clean(s);
               channel::LowPass(s, 2 * 2 * Baud1200);
               return s;
             },
             Baud1200},
        Road{"BandLimit2400", "GLNTAP.BAS", '2',
             [](Signal s) {
               s = Clean(s);
               channel::LowPass(s, 2 * 2 * Baud2400);
               return s;
             },
             Baud2400},
        // A duplicator's 2 % fast, and 3600 baud.
        Road{"TwoPercentFast", "HRAMOJIA.ASC", '2', [](Signal s) { return channel::ChangeSpeed(Clean(s), 1.02); },
             Baud2400 * 1.02},
        Road{"Baud3600", "HRAMOJIA.ASC", '2', [](Signal s) { return channel::ChangeSpeed(Clean(s), 3600 / Baud2400); },
             3600},
        // Every file format and rate a recording comes in.
        Road{"StereoOnTheRight48k", "HRAMOJIA.ASC", '1', [](Signal s) { return To(48000, s); }, Baud1200, 0.005,
             Format::Pcm16Wav, 2, 1},
        Road{"EightBits8k", "HRAMOJIA.ASC", '1', [](Signal s) { return To(8000, s); }, Baud1200, 0.005,
             Format::Pcm8Wav},
        Road{"TwentyFourBits96k", "HRAMOJIA.ASC", '2', [](Signal s) { return To(96000, s); }, Baud2400, 0.005,
             Format::Pcm24Wav},
        Road{"ThirtyTwoBits", "HRAMOJIA.ASC", '1', Clean, Baud1200, 0.005, Format::Pcm32Wav},
        Road{"Float", "HRAMOJIA.ASC", '2', Clean, Baud2400, 0.005, Format::FloatWav},
        Road{"Extensible", "HRAMOJIA.ASC", '1', Clean, Baud1200, 0.005, Format::ExtensibleWav},
        Road{"Flac", "HRAMOJIA.ASC", '2', Clean, Baud2400, 0.005, Format::Flac},
        Road{"Ogg", "HRAMOJIA.ASC", '2', Clean, Baud2400, 0.005, Format::Ogg},
        // All of it at once, as an old cassette on a cheap card gives it.
        Road{"Everything", "GLNTAP.BAS", '1',
             [](Signal s) {
               s = channel::WowAndFlutter(channel::ChangeSpeed(Clean(s), 1.05), 0.02, 0.5, 0.004, 9);
               channel::LowPass(s, 2 * 2 * Baud1200);
               channel::Gain(s, -24);
               channel::AddHum(s, 50, channel::Rms(s));
               channel::Invert(s);
               channel::AddNoise(s, 12, 3);
               return s;
             },
             Baud1200 * 1.05, 0.024}),
    [](const testing::TestParamInfo<Road> &info) { return std::string(info.param.name); });

// ---- Past those strengths ----
//
// Where each step first costs bytes on this tape (measured by stepping its
// strength): a block may then come back short or not at all, but never
// wrong.

struct PastRoad {
  const char *name;
  char speed;
  std::function<Signal(Signal)> steps;
};

class PastTheStrength : public testing::TestWithParam<PastRoad> {};

TEST_P(PastTheStrength, NoWrongBlockPassesAsWhole) {
  const PastRoad &road = GetParam();
  ToolTape tape = MakeTape("GLNTAP.BAS", road.speed);
  const std::vector<DecodedBlock> got = Decode(road.steps(std::move(tape.signal)));
  ExpectNoWrongBlock(got, tape.blocks);
  bool whole = got.size() == tape.blocks.size();
  for (std::size_t b = 0; whole && b < got.size(); ++b) whole = got[b].Unread == 0 && got[b].Bytes == tape.blocks[b];
  EXPECT_FALSE(whole) << "decoded whole: the row no longer lies past the strength";
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, PastTheStrength,
    testing::Values(PastRoad{"Noise1dB1200", '1',
                             [](Signal s) {
                               s = Clean(s);
                               channel::AddNoise(s, 1, 1);
                               return s;
                             }},
                    PastRoad{"Noise3dB2400", '2',
                             [](Signal s) {
                               s = Clean(s);
                               channel::AddNoise(s, 3, 1);
                               return s;
                             }},
                    PastRoad{"WowNinetyPercent", '1',
                             [](Signal s) { return channel::WowAndFlutter(Clean(s), 0.9, 0.5, 0.18, 9); }},
                    PastRoad{"BandLimitAtTheZeroTone", '2',
                             [](Signal s) {
                               s = Clean(s);
                               channel::LowPass(s, Baud2400);
                               return s;
                             }},
                    PastRoad{"SlowerThan750Baud", '1',
                             [](Signal s) { return channel::ChangeSpeed(Clean(s), 0.6); }}),
    [](const testing::TestParamInfo<PastRoad> &info) { return std::string(info.param.name); });

// ---- An emulator's signal ----
//
// What an emulator plays into the emulated cassette port: four samples a
// bit, every bit opening high; the MSX's own routine reads it.

class EmulatorSignal : public testing::TestWithParam<double> {};

TEST_P(EmulatorSignal, ReadsAtFourSamplesABit) {
  const double baud = GetParam();
  std::vector<std::uint8_t> samples;
  const auto bit = [&](bool one) {
    for (char level : std::string(one ? "HLHL" : "HHLL")) samples.push_back(level == 'H' ? 0xE0 : 0x20);
  };
  const auto bytes = [&](const Bytes &block) {
    for (std::uint8_t b : block) {
      bit(false);
      for (int k = 0; k < 8; ++k) bit((b >> k & 1) != 0);
      bit(true);
      bit(true);
    }
  };
  const auto pause = [&] { samples.insert(samples.end(), static_cast<std::size_t>(4 * baud), 0x80); };
  Bytes header(10, 0xD0);
  for (char c : std::string("CTRL  ")) header.push_back(static_cast<std::uint8_t>(c));
  const Bytes first = {0x00, 0xFF, 0x55, 0xAA, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x80, 0x7F, 0xFE};
  Bytes every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<std::uint8_t>(b));
  pause();
  for (int k = 0; k < 8000; ++k) bit(true);
  bytes(header);
  for (const Bytes &block : {first, every}) {
    pause();
    for (int k = 0; k < 2000; ++k) bit(true);
    bytes(block);
  }
  pause();

  ScratchFolder folder;
  const std::string path = folder.File("emulator.wav");
  tape::WriteWav(path, static_cast<std::uint32_t>(4 * baud), samples);
  std::vector<DecodedBlock> got;
  RecordingLength length;
  ASSERT_TRUE(ReadRecording(path.c_str(), got, length));
  ExpectExactly(got, {header, first, every}, baud);
}

INSTANTIATE_TEST_SUITE_P(Control, EmulatorSignal, testing::Values(1200.0, 2400.0, 3600.0),
                         [](const testing::TestParamInfo<double> &info) {
                           return "Baud" + std::to_string(static_cast<int>(info.param));
                         });

// ---- Cut tapes ----
//
// GLNTAP.BAS at 1200 baud: its header tone starts at 2 s and its header
// block ends at 8.16 s; the data block's header tone starts at 9.16 s, its
// 359 bytes run from 10.16 s to 13.74 s.

Signal CleanTape(ToolTape &tape) { return Clean(tape.signal); }

bool OpensWith(const Bytes &block, const Bytes &start) {
  return start.size() <= block.size() && std::equal(start.begin(), start.end(), block.begin());
}

TEST(CutTape, CutInTheDataBlockKeepsWhatWasRead) {
  ToolTape tape = MakeTape("GLNTAP.BAS", '1');
  const std::vector<DecodedBlock> got = Decode(channel::Cut(CleanTape(tape), 0, 12.0));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0].Seconds, 2.0, 0.01);  // after the first pause
  EXPECT_NEAR(got[1].Seconds, 9.16, 0.01);
  EXPECT_TRUE(got[0].Bytes == tape.blocks[0]);
  EXPECT_EQ(got[0].Unread, 0u);
  EXPECT_GT(got[1].Unread, 0u);
  EXPECT_NEAR(got[1].FailedSeconds, 12.0, 0.02);
  EXPECT_GT(got[1].Bytes.size(), 150u);
  EXPECT_TRUE(OpensWith(tape.blocks[1], got[1].Bytes));
}

TEST(CutTape, DropoutInTheDataBlockKeepsWhatWasRead) {
  ToolTape tape = MakeTape("GLNTAP.BAS", '1');
  Signal s = CleanTape(tape);
  channel::Dropout(s, 11.0, 0.2);
  const std::vector<DecodedBlock> got = Decode(s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Unread, 0u);
  EXPECT_GT(got[1].Unread, 0u);
  EXPECT_NEAR(got[1].FailedSeconds, 11.0, 0.02);
  EXPECT_TRUE(OpensWith(tape.blocks[1], got[1].Bytes));
  EXPECT_LT(got[1].Bytes.size(), tape.blocks[1].size());
}

TEST(CutTape, OnlyAHeaderToneOrNoSignalHoldsNoBlock) {
  ToolTape tape = MakeTape("GLNTAP.BAS", '1');
  EXPECT_TRUE(Decode(channel::Cut(CleanTape(tape), 3.0, 7.5)).empty());
  Signal hiss{44100, std::vector<float>(10 * 44100)};
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 0.03F);
  for (float &sample : hiss.samples) sample = noise(random);
  EXPECT_TRUE(Decode(hiss).empty());
  EXPECT_TRUE(Decode(Signal{44100, std::vector<float>(44100)}).empty());
}

// ---- Stereo ----

void WriteStereo(const std::string &path, const Signal &left, const Signal &right) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(left.rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // the resampled edges overshoot full scale
  std::vector<float> frames;
  for (std::size_t n = 0; n < left.samples.size(); ++n) {
    frames.push_back(left.samples[n]);
    frames.push_back(n < right.samples.size() ? right.samples[n] : 0.0F);
  }
  EXPECT_EQ(sf_writef_float(file, frames.data(), static_cast<sf_count_t>(left.samples.size())),
            static_cast<sf_count_t>(left.samples.size()));
  sf_close(file);
}

// Each channel loses a different block; each block is kept from the
// channel that still holds it.
TEST(Stereo, EachBlockFromTheChannelThatHoldsIt) {
  ToolTape tape = MakeTape("GLNTAP.BAS", '1');
  Signal left = CleanTape(tape);
  Signal right = left;
  channel::Dropout(left, 8.1, 0.2);
  channel::Dropout(right, 11.0, 0.2);
  ScratchFolder folder;
  const std::string path = folder.File("stereo.wav");
  WriteStereo(path, left, right);
  std::vector<DecodedBlock> got;
  RecordingLength length;
  ASSERT_TRUE(ReadRecording(path.c_str(), got, length));
  ExpectExactly(got, tape.blocks, Baud1200);
}

// ---- Files that are no recording ----

TEST(NotARecording, IsRefused) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("text.wav"), Bytes{'1', '0', ' ', 'P', 'R', 'I', 'N', 'T', '\n'});
  WriteFileBytes(folder.File("empty.wav"), {});
  RecordingLength length;
  for (const char *name : {"text.wav", "empty.wav", "missing.wav"}) {
    std::vector<DecodedBlock> blocks(1);
    EXPECT_FALSE(ReadRecording(folder.File(name).c_str(), blocks, length)) << name;
    EXPECT_TRUE(blocks.empty()) << name;
  }
  // A recording with no samples is a recording: of no block.
  const std::string silent = folder.File("silent.wav");
  channel::WriteRecording(silent, Signal{44100, {}}, Format::Pcm16Wav);
  std::vector<DecodedBlock> blocks;
  EXPECT_TRUE(ReadRecording(silent.c_str(), blocks, length));
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(length.PromisedSeconds, 0);
}

// A block read again restarts the stream close to its header tone. In an
// MP3 a frame's bits lie partly in the frames before it: restarted, the
// stream must still hear there what it heard reading the file through.
TEST(Restart, InAnMp3HearsWhatTheFileReadThroughHolds) {
  Signal s;
  s.rate = 44100;
  for (int k = 0; k < 3 * 44100; ++k) {
    const double t = k / s.rate;
    const double high = std::fmod(t * 1200, 2) < 1 ? 1 : 0;  // the tones in turn, as a tape's bits
    s.samples.push_back(static_cast<float>(0.7 * std::sin(2 * M_PI * 1200 * (1 + high) * t)));
  }
  ScratchFolder folder;
  const std::string path = folder.Path() + "/restart.mp3";
  channel::WriteMp3(path, s, 32);
  RecordingFormat format;
  ASSERT_TRUE(OpenRecording(path.c_str(), format));
  ASSERT_TRUE(StartChannel(0, 0));
  std::vector<float> through;
  long long count = 0;
  for (const float *x = SamplesFrom(0, count); count > 0;
       x = SamplesFrom(static_cast<long long>(through.size()), count))
    through.insert(through.end(), x, x + count);
  const long long rate = std::lround(WorkingRate());
  for (const long long at : {rate / 2, 3 * rate / 2, 2 * rate}) {
    ASSERT_TRUE(StartChannel(0, at));
    float worst = 0;
    for (long long k = at; k < at + rate / 10; ++k) {
      const float *x = SamplesFrom(k, count);
      ASSERT_NE(x, nullptr);
      worst = std::max(worst, std::fabs(*x - through[static_cast<std::size_t>(k)]));
    }
    EXPECT_LT(worst, 0.01F) << "restarted at sample " << at;
  }
  CloseRecording();
}

}  // namespace
