// The numbers that shape the sound of the tape, and the bit waveforms.
#include <sonitra/failure.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <cstdlib>

WORD WavSampleRate = 0;
WORD LongHeaderLength = 0;
WORD ShortHeaderLength = 0;
BYTE FirstPauseLength = 0;
BYTE MiddlePauseLength = 0;
BYTE FinalPauseLength = 0;
BYTE SilenceByte = 0;
WORD SampleScale = 0;
WORD SpeedScale = 0;
BYTE BitEncodingLength = 0;

BYTE ZeroBit[BitWaveformLength] = {};
BYTE SetBit[BitWaveformLength] = {};

namespace {

// At 1200 bps and 11025 Hz a 0 bit is one cycle of ten samples (1102.5 Hz)
// and a 1 bit two cycles of five (2205 Hz): the two tones of the cassette
// signal. Stored at full swing; PrimarySetup scales them to the level.
constexpr BYTE StoredZeroBit[BitWaveformLength] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr BYTE StoredSetBit[BitWaveformLength] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF};

constexpr WORD BaseSampleRate = 11025;
constexpr BYTE LowSample = 0x00;
constexpr BYTE HighSample = 0xFF;
constexpr WORD FullLevel = 100;

BYTE ScaleSample(BYTE stored, BYTE d) {
  if (stored == LowSample) return d;
  if (stored == HighSample) return static_cast<BYTE>(HighSample - d);
  return stored;
}

}  // namespace

void PrimarySetup() {
  SpeedScale = static_cast<WORD>(MSXInterfaceSpeed / 1200 - 1);
  // The MSX accepts a header tone only if its cycles agree within about
  // 35 us, and at 11025 Hz no waveform holds two equal cycles in a 2400 bps
  // bit. So 2400 bps is the 1200 bps waveform played at twice the rate.
  WavSampleRate = static_cast<WORD>(BaseSampleRate * (SpeedScale + 1));
  LongHeaderLength = 6;
  ShortHeaderLength = 1;
  FirstPauseLength = 2;
  MiddlePauseLength = 1;
  FinalPauseLength = 1;
  SilenceByte = 0x80;
  SampleScale = 1;  // every sample is written once, at either rate
  BitEncodingLength = BitWaveformLength;

  const auto d = static_cast<BYTE>(FullLevel - SignalLevel);
  for (int i = 0; i < BitEncodingLength; ++i) {
    ZeroBit[i] = ScaleSample(StoredZeroBit[i], d);
    SetBit[i] = ScaleSample(StoredSetBit[i], d);
  }
  FrameEveryByte();

  OutputMemPointer =
      static_cast<BYTE *>(std::malloc(static_cast<std::size_t>(BitEncodingLength) * FrameBits * FramesPerWrite));
  if (OutputMemPointer == nullptr) ExitOnError(ErrOutputBuffer);
}
