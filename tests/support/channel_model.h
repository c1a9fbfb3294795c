// The road from the tool's clean tape to a recording of an old cassette:
// sound card rates, the band limits of the player and the card, level,
// clipping, hum and DC, hiss, a reversed wire, a motor running off speed and
// wobbling, a cut or a dropout, and the file formats a recording comes in.
// Each step is applied to a mono signal in -1..1; a test chains the steps in
// the order the impairments happen on the real road.
#ifndef SONITRA_TESTS_CHANNEL_MODEL_H
#define SONITRA_TESTS_CHANNEL_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace channel {

struct Signal {
  double rate = 0;             // samples per second
  std::vector<float> samples;  // mono, -1..1
};

// The tool's 8-bit unsigned samples: 128 is the middle line, 0 and 255 the
// extremes.
Signal FromTape(const std::vector<std::uint8_t> &samples, double rate);

// Band-limited: a windowed sinc, its cutoff just under the lower of the two
// Nyquist frequencies, so neither images nor aliases reach the result. The
// tool's square waves ring at their edges: at full level they overshoot
// -1..1 by about a tenth, which WriteRecording clips.
Signal Resample(const Signal &in, double rate);

// Butterworth: the low pass of 4th order, as steep as a sound card's input
// filter gets in the band of the tape tones; the high pass of 2nd order, the
// coupling of a player's output. Each is -3 dB at `hz`.
void LowPass(Signal &s, double hz);
void HighPass(Signal &s, double hz);

void Gain(Signal &s, double db);
void Clip(Signal &s, double limit);  // hard clipping at +-limit
void AddDc(Signal &s, double offset);
void AddHum(Signal &s, double hz, double amplitude);  // a sine of this peak amplitude

// The RMS over the stretches that carry tape signal: 10 ms windows within
// 20 dB of the loudest one, so the pauses between blocks do not dilute it.
// With false, over every sample.
double Rms(const Signal &s, bool onlyWhereSignal = true);

// White Gaussian noise whose RMS is Rms(s, true) lowered by snrDb; the same
// seed gives the same noise on every platform.
void AddNoise(Signal &s, double snrDb, std::uint32_t seed);

void Invert(Signal &s);

// The tape played `factor` times as fast (1.1 = 10 % fast), at the same
// sample rate: the tones rise by the factor and the tape gets shorter.
Signal ChangeSpeed(const Signal &in, double factor);

// The speed wobbling by two sines, each depth the peak deviation as a
// fraction of the speed (0.03 at 0.5 Hz is wow, 0.006 at 9 Hz flutter). Both
// start at nominal speed, rising.
Signal WowAndFlutter(const Signal &in, double wowDepth, double wowHz, double flutterDepth, double flutterHz);

// Only this stretch of the recording, as if it started and stopped there.
Signal Cut(const Signal &in, double fromSeconds, double toSeconds);

// The tape loses contact with the head: the signal falls 60 dB for this long.
void Dropout(Signal &s, double atSeconds, double lengthSeconds);

enum class Format { Pcm16Wav, Pcm24Wav, Pcm32Wav, FloatWav, Pcm8Wav, ExtensibleWav, Flac, Ogg };

// Writes with libsndfile, clipping at full scale. In stereo the signal goes
// on `signalChannel` (0 or 1) and the other channel carries faint hiss, as
// an unused input does. Throws std::runtime_error when the file cannot be
// written.
void WriteRecording(const std::string &path, const Signal &s, Format format, int channels = 1,
                    int signalChannel = 0);

}  // namespace channel

#endif
