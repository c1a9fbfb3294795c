// The figures that shape the tape's sound, for both speeds and the levels
// at the ends of the range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <sonitra/failure.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

namespace {

void SetUpSignal(WORD speed, WORD level) {
  MSXInterfaceSpeed = speed;
  SignalLevel = level;
  PrimarySetup();
  ASSERT_NE(OutputMemPointer, nullptr);
  std::free(OutputMemPointer);
  OutputMemPointer = nullptr;
}

TEST(SignalSetup, SameTimingsAtBothSpeedsWithTheRateDoubledAt2400) {
  struct Figures {
    WORD speed, rate, speedScale;
  };
  for (const Figures f : {Figures{1200, 11025, 0}, Figures{2400, 22050, 1}}) {
    SCOPED_TRACE(f.speed);
    SetUpSignal(f.speed, 50);
    EXPECT_EQ(WavSampleRate, f.rate);
    EXPECT_EQ(SpeedScale, f.speedScale);
    EXPECT_EQ(SampleScale, 1);
    EXPECT_EQ(BitEncodingLength, 10);
    EXPECT_EQ(LongHeaderLength, 6);
    EXPECT_EQ(ShortHeaderLength, 1);
    EXPECT_EQ(FirstPauseLength, 2);
    EXPECT_EQ(MiddlePauseLength, 1);
    EXPECT_EQ(FinalPauseLength, 1);
    EXPECT_EQ(SilenceByte, 128);
    EXPECT_EQ(FramedByteSamples(1), 110u) << "a framed byte is 110 samples";
  }
}

TEST(SignalSetup, HeaderTonesHoldWholeBitPeriods) {
  SetUpSignal(1200, 99);
  EXPECT_EQ(HeaderToneSamples(1), 1102u * 10);
  EXPECT_EQ(HeaderToneSamples(6), 11025u * 6);
  SetUpSignal(2400, 99);
  EXPECT_EQ(HeaderToneSamples(1), 22050u);
  EXPECT_EQ(HeaderToneSamples(6), 22050u * 6);
}

struct LevelCase {
  WORD stored;  // what the level prompt leaves: the answer 99 is kept as 100
  std::vector<BYTE> zero;
  std::vector<BYTE> one;
};

TEST(SignalSetup, WaveformsScaleToTheLevelAtBothSpeeds) {
  const LevelCase cases[] = {
      {10, {90, 90, 90, 90, 90, 165, 165, 165, 165, 165}, {90, 90, 165, 165, 165, 90, 90, 165, 165, 165}},
      {50, {50, 50, 50, 50, 50, 205, 205, 205, 205, 205}, {50, 50, 205, 205, 205, 50, 50, 205, 205, 205}},
      {98, {2, 2, 2, 2, 2, 253, 253, 253, 253, 253}, {2, 2, 253, 253, 253, 2, 2, 253, 253, 253}},
      {100, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255}, {0, 0, 255, 255, 255, 0, 0, 255, 255, 255}},
  };
  for (const WORD speed : {1200, 2400}) {
    for (const LevelCase &c : cases) {
      SCOPED_TRACE(testing::Message() << speed << " bps, level " << c.stored);
      SetUpSignal(speed, c.stored);
      EXPECT_EQ(std::vector<BYTE>(ZeroBit, ZeroBit + 10), c.zero);
      EXPECT_EQ(std::vector<BYTE>(SetBit, SetBit + 10), c.one);
    }
  }
}

}  // namespace
