// Samples no sound can make: a NaN or an infinity in a float recording, or
// a value far beyond full scale. The decoder hears each as silence: the
// recording gives the same files, the same screen and the same status as
// the same recording with those samples set to 0.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <limits>

#include "decode_run.h"

namespace {

struct BadSampleCase {
  const char *name;
  float value;
  int format;
};

// Where the samples go, in seconds: the first pause, the first file's
// header tone and header block's bytes, its data bytes, the pause between
// the first and second files, the third file's data bytes.
const double Places[] = {0.5, 4.0, 8.04, 10.5, 12.5, 33.0};

class BadSamples : public testing::TestWithParam<BadSampleCase> {};

TEST_P(BadSamples, AreHeardAsSilence) {
  const BadSampleCase &c = GetParam();
  channel::Signal silenced = ThreeFileRecording();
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
  WriteSound(silentFolder.File("TAPE.SND"), silenced, c.format);
  WriteSound(badFolder.File("TAPE.SND"), bad, c.format);
  const ToolRun silentRun = RunTool({"/D", "TAPE.SND"}, "", silentFolder.Path());
  const ToolRun badRun = RunTool({"/D", "TAPE.SND"}, "", badFolder.Path());

  // Two zero samples cost the tape nothing: every file comes back whole.
  EXPECT_EQ(silentRun.status, 0) << silentRun.output;
  for (const NamedFile &file : ThreeFiles) {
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
