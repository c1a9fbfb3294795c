// The decoder on a recording already in memory, as a browser hands over the
// samples it decoded: the same blocks, at the same places, as from the
// sound file they came from; rates and channels beyond what is read are
// refused as a file's are.
#include <sonitra/decode.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "channel_model.h"
#include "read_back.h"

namespace {

struct Frames {
  std::vector<float> samples;  // every channel of a frame together
  int rate = 0;
  int channels = 0;
};

Frames ReadFrames(const std::string &path) {
  SF_INFO info = {};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr);
  Frames frames{std::vector<float>(static_cast<std::size_t>(info.frames * info.channels)), info.samplerate,
                info.channels};
  if (file == nullptr) return frames;
  EXPECT_EQ(sf_readf_float(file, frames.samples.data(), info.frames), info.frames);
  sf_close(file);
  return frames;
}

struct MemoryCase {
  const char *name;
  const char *fixture;
  char speed;
  double rate;
  int channels;
  int signalChannel;
};

class FromMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(FromMemory, ReadsWhatTheFileGives) {
  const MemoryCase &c = GetParam();
  const ReadBack back = EncodeAndRead("/E", {{c.fixture, ReadFileBytes(RealFixture(c.fixture))}}, c.speed, "99");
  ASSERT_EQ(back.run.status, 0);
  channel::Signal s = channel::Resample(channel::FromTape(back.wav.samples, back.wav.sampleRate), c.rate);
  channel::AddNoise(s, 25, 7);
  ScratchFolder folder;
  const std::string path = folder.File("tape.wav");
  channel::WriteRecording(path, s, channel::Format::FloatWav, c.channels, c.signalChannel);

  std::vector<DecodedBlock> fromFile;
  RecordingLength fileLength;
  ASSERT_TRUE(ReadRecording(path.c_str(), fromFile, fileLength));
  const Frames frames = ReadFrames(path);
  RecordingFormat format;
  ASSERT_TRUE(OpenSamples(frames.samples.data(), static_cast<long long>(frames.samples.size() / frames.channels),
                          frames.channels, frames.rate, format));
  std::vector<DecodedBlock> fromMemory;
  RecordingLength memoryLength;
  ReadOpenedRecording(format, fromMemory, memoryLength);
  EXPECT_DOUBLE_EQ(memoryLength.Seconds, fileLength.Seconds);
  EXPECT_EQ(memoryLength.PromisedSeconds, 0);  // memory holds what it promises

  ASSERT_GE(fromFile.size(), 2u);
  ASSERT_EQ(fromMemory.size(), fromFile.size());
  for (std::size_t b = 0; b < fromFile.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    EXPECT_TRUE(fromMemory[b].Bytes == fromFile[b].Bytes);
    EXPECT_EQ(fromMemory[b].Unread, 0u);
    EXPECT_DOUBLE_EQ(fromMemory[b].Seconds, fromFile[b].Seconds);
    EXPECT_DOUBLE_EQ(fromMemory[b].EndSeconds, fromFile[b].EndSeconds);
    EXPECT_DOUBLE_EQ(fromMemory[b].Baud, fromFile[b].Baud);
    EXPECT_DOUBLE_EQ(fromMemory[b].Margin, fromFile[b].Margin);
    EXPECT_GT(fromMemory[b].Margin, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, FromMemory,
                         testing::Values(MemoryCase{"Mono44k", "GLNTAP.BAS", '1', 44100, 1, 0},
                                         MemoryCase{"StereoSignalRight48k", "HRAERR0.BIN", '2', 48000, 2, 1},
                                         MemoryCase{"Mono22k", "SNAKE.ROM", '2', 22050, 1, 0}),
                         [](const testing::TestParamInfo<MemoryCase> &info) { return info.param.name; });

TEST(MemoryRecording, RefusesRatesAndChannelsBeyondWhatIsRead) {
  constexpr long long Silence = 1000;  // frames, room for nine channels each
  const std::vector<float> samples(std::size_t{9} * Silence, 0.0F);
  const struct {
    int rate;
    int channels;
  } refused[] = {{3999, 1}, {768001, 1}, {44100, 0}, {44100, 9}};
  for (const auto &r : refused) {
    RecordingFormat format;
    EXPECT_FALSE(OpenSamples(samples.data(), Silence, r.channels, r.rate, format)) << r.rate << " Hz, " << r.channels;
  }
  RecordingFormat format;
  EXPECT_TRUE(OpenSamples(samples.data(), Silence, 8, 4000, format));
  std::vector<DecodedBlock> blocks{DecodedBlock{}};
  RecordingLength length;
  ReadOpenedRecording(format, blocks, length);
  EXPECT_TRUE(blocks.empty());  // silence holds no block
  EXPECT_DOUBLE_EQ(length.Seconds, 0.25);
}

}  // namespace
