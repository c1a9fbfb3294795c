// Samples no sound can make: a NaN or an infinity in a float recording, or
// a value far beyond full scale. The decoder hears each as silence: the
// recording gives the same files, the same screen and the same status as
// the same recording with those samples set to 0.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>

#include "channel_model.h"
#include "decode_run.h"
#include "read_back.h"

namespace {

// Three binary files on one tape: a sample that throws the decoder off
// loses the files after it. Each data block (the 6-byte binary header and
// the body) fills whole 8-byte steps of the CAS image, so no padding joins
// the files.
const std::vector<NamedFile> Files = {{"FIRST", BinaryFile(0xC000, 298, 0xC000)},
                                      {"SECOND", BinaryFile(0xD000, 202, 0xD000)},
                                      {"THIRD", BinaryFile(0xE000, 106, 0xE000)}};

Bytes ThreeFileCas() {
  std::vector<Bytes> blocks;
  for (const NamedFile &file : Files) {
    for (const Bytes &block : TapeBlocks(file.first, file.second)) blocks.push_back(block);
  }
  return CasImage(blocks);
}

// The tape at 2400 bps as a sound card records it, 3 dB down so that the
// resampled edges stay within full scale.
channel::Signal RecordedTape() {
  const ReadBack back = EncodeAndRead("/E", {{"TAPE.CAS", ThreeFileCas()}}, '2', "99");
  EXPECT_EQ(back.run.status, 0) << back.run.output;
  channel::Signal signal = channel::Resample(channel::FromTape(back.wav.samples, back.wav.sampleRate), 44100);
  channel::Gain(signal, -3);
  return signal;
}

// Written as they are: libsndfile neither clips nor checks float samples.
void WriteFloats(const std::string &path, const channel::Signal &signal, int format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(signal.rate);
  info.channels = 1;
  info.format = format;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const auto count = static_cast<sf_count_t>(signal.samples.size());
  EXPECT_EQ(sf_writef_float(file, signal.samples.data(), count), count);
  sf_close(file);
}

struct BadSampleCase {
  const char *name;
  float value;
  int format;
};

// Where the samples go, in seconds: the first pause, the first file's
// header tone (2 s to 8 s) and header block's bytes, its data bytes (10.1 s
// to 11.6 s), the pause between the first and second files, the third
// file's data bytes (32.8 s to 33.35 s).
const double Places[] = {0.5, 4.0, 8.04, 10.5, 12.5, 33.0};

class BadSamples : public testing::TestWithParam<BadSampleCase> {};

TEST_P(BadSamples, AreHeardAsSilence) {
  const BadSampleCase &c = GetParam();
  channel::Signal silenced = RecordedTape();
  channel::Signal bad = silenced;
  for (const double place : Places) {
    const auto at = static_cast<std::size_t>(place * silenced.rate);
    ASSERT_LT(at + 2, silenced.samples.size());
    for (std::size_t n = at; n < at + 2; ++n) {
      silenced.samples[n] = 0;
      bad.samples[n] = c.value;
    }
  }
  ScratchFolder silentFolder;
  ScratchFolder badFolder;
  WriteFloats(silentFolder.File("TAPE.SND"), silenced, c.format);
  WriteFloats(badFolder.File("TAPE.SND"), bad, c.format);
  const ToolRun silentRun = RunTool({"/D", "TAPE.SND"}, "", silentFolder.Path());
  const ToolRun badRun = RunTool({"/D", "TAPE.SND"}, "", badFolder.Path());

  // Two zero samples cost the tape nothing: every file comes back whole.
  EXPECT_EQ(silentRun.status, 0) << silentRun.output;
  for (const NamedFile &file : Files) {
    EXPECT_TRUE(ReadFileBytes(silentFolder.File(file.first + ".BIN")) == file.second) << file.first;
  }
  EXPECT_EQ(badRun.status, silentRun.status);
  EXPECT_EQ(AfterBanner(badRun.output), AfterBanner(silentRun.output));
  EXPECT_EQ(FolderNames(badFolder.Path()), FolderNames(silentFolder.Path()));
  for (const std::string &name : FolderNames(silentFolder.Path())) {
    if (name == "TAPE.SND") continue;
    EXPECT_TRUE(ReadFileBytes(badFolder.File(name)) == ReadFileBytes(silentFolder.File(name))) << name;
  }
}

constexpr float Infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    FloatRecordings, BadSamples,
    testing::Values(BadSampleCase{"NaNInAFloatWav", std::numeric_limits<float>::quiet_NaN(),
                                  SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                    BadSampleCase{"InfinityInAW64", Infinity, SF_FORMAT_W64 | SF_FORMAT_FLOAT},
                    BadSampleCase{"MinusInfinityInAnAiff", -Infinity, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
                    BadSampleCase{"TenToTheThirtyInADoubleWav", 1e30F, SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
                    BadSampleCase{"TwoThousandTimesFullScale", -2000, SF_FORMAT_CAF | SF_FORMAT_FLOAT}),
    [](const testing::TestParamInfo<BadSampleCase> &info) { return std::string(info.param.name); });

}  // namespace
