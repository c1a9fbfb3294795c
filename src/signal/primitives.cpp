// The three things a tape is made of: framed bytes, header tones, pauses.
// Every sample is appended to the output file as it is made.
#include <sonitra/failure.h>
#include <sonitra/signal.h>

#include <cstring>

namespace {

// Pauses and header tones go out in runs of this many samples; the bytes in
// the file are the same as one sample or one bit period at a time.
constexpr std::size_t RunSamples = 4000;

constexpr std::size_t FrameSamples = std::size_t{BitWaveformLength} * FrameBits;
constexpr int ByteValues = 256;

// Every byte framed at this run's level, one copy each on the tape.
BYTE FramedBytes[ByteValues][FrameSamples];

bool WriteSamples(const BYTE *samples, std::size_t count) {
  return std::fwrite(samples, 1, count, OutputFileHandle) == count;
}

// Every bit period is one stored waveform long at either rate (see
// PrimarySetup).
void FrameByte(WORD ch, BYTE *samples) {
  BYTE BitStream[FrameBits];
  BitStream[0] = 0;
  BYTE BitMask = 0x01;
  for (int p = 1; p <= 8; ++p, BitMask = static_cast<BYTE>(BitMask << 1)) {
    BitStream[p] = (ch & BitMask) != 0 ? 1 : 0;
  }
  BitStream[9] = 1;
  BitStream[10] = 1;

  for (std::size_t p = 0; p < FrameBits; ++p) {
    std::memcpy(samples + p * BitWaveformLength, BitStream[p] != 0 ? SetBit : ZeroBit, BitWaveformLength);
  }
}

}  // namespace

void FrameEveryByte() {
  for (int ch = 0; ch < ByteValues; ++ch) FrameByte(static_cast<WORD>(ch), FramedBytes[ch]);
}

DWORD PauseSamples(DWORD seconds, DWORD tail) { return DWORD{WavSampleRate} * seconds + tail; }

// Only whole bit periods: at 1200 bps a 1 s header is 1102 periods of ten.
DWORD HeaderToneSamples(DWORD seconds) {
  return DWORD{WavSampleRate} * seconds / BitEncodingLength * BitEncodingLength;
}

DWORD FramedByteSamples(DWORD bytes) { return bytes * SampleScale * BitEncodingLength * FrameBits; }

void WriteDataBytes(const BYTE *bytes, DWORD count) {
  for (DWORD done = 0; done < count;) {
    const DWORD left = count - done;
    const DWORD run = left < FramesPerWrite ? left : FramesPerWrite;
    for (DWORD i = 0; i < run; ++i) {
      std::memcpy(OutputMemPointer + i * FrameSamples, FramedBytes[bytes[done + i]], FrameSamples);
    }
    if (!WriteSamples(OutputMemPointer, run * FrameSamples)) ExitOnWriteError();
    done += run;
  }
}

void WritePause(DWORD seconds, DWORD tail) {
  BYTE silence[RunSamples];
  std::memset(silence, SilenceByte, sizeof silence);
  for (DWORD left = PauseSamples(seconds, tail); left > 0;) {
    const DWORD run = left < RunSamples ? left : RunSamples;
    if (!WriteSamples(silence, run)) ExitOnWriteError();
    left -= run;
  }
}

void WriteHeaderTone(DWORD seconds) {
  BYTE tone[RunSamples];
  const std::size_t periodsPerRun = RunSamples / BitEncodingLength;
  for (std::size_t i = 0; i < periodsPerRun; ++i) {
    std::memcpy(tone + i * BitEncodingLength, SetBit, BitEncodingLength);
  }
  for (DWORD left = HeaderToneSamples(seconds) / BitEncodingLength; left > 0;) {
    const DWORD periods = left < periodsPerRun ? left : periodsPerRun;
    if (!WriteSamples(tone, static_cast<std::size_t>(periods) * BitEncodingLength)) ExitOnWriteError();
    left -= periods;
  }
}
