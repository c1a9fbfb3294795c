// The road from the tool's clean tape to a recording of an old cassette:
// sound card rates, the band limits of the player, the card or a telephone
// line, level, clipping, hum and DC, hiss, clicks, a reversed wire, a motor
// running off speed and wobbling, a cut, a dropout or a worn tape's dips, a
// room's reverberation and echo, and the file formats a recording comes in,
// lossy ones too.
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
// A Butterworth low pass of any even order, -3 dB at `hz`: the 2-pole one
// of a worn head or a cheap player's output stage.
void ButterworthLowPass(Signal &s, double hz, int order);
// A telephone line or a radio's audio path: a linear-phase band pass
// (Kaiser-windowed sinc) flat from `lowHz` to `highHz` and `stopDb` down
// within `transitionHz` beyond each edge.
void BandPass(Signal &s, double lowHz, double highHz, double transitionHz, double stopDb);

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
// fraction of the speed (0.03 at 0.5 Hz is wow, 0.006 at 9 Hz flutter). The
// wow starts at nominal speed, rising; the flutter at `flutterPhase`
// radians into its cycle.
Signal WowAndFlutter(const Signal &in, double wowDepth, double wowHz, double flutterDepth, double flutterHz,
                     double flutterPhase = 0);
// A worn transport: speed(t) = 1 + w sin(2 pi 0.5 t) + (w / 5) sin(2 pi 9 t + 1).
Signal Wow(const Signal &in, double w);

// Only this stretch of the recording, as if it started and stopped there.
Signal Cut(const Signal &in, double fromSeconds, double toSeconds);

// The tape loses contact with the head: the signal falls 60 dB for this long.
void Dropout(Signal &s, double atSeconds, double lengthSeconds);
// A worn or creased tape: `count` dips, each `depthDb` down for
// `lengthSeconds` with raised-cosine slopes of `edgeSeconds` either side,
// at seeded places where the tape carries signal.
void Dips(Signal &s, int count, double lengthSeconds, double edgeSeconds, double depthDb, std::uint32_t seed);

// Scaled so that its largest sample is `peak`: a recording levelled into
// full scale.
void Normalize(Signal &s, double peak);

// Mains hum at 50 Hz whose RMS is `timesRms` times the signal's, with a DC
// offset of half that, the sum scaled into full scale.
void HumAndDc(Signal &s, double timesRms);

// A room: a reverberator of eight damped feedback combs in parallel and
// four all-passes in series, its comb feedback and damping those of a
// reverberance of `percent`, as sox's reverb takes it (60 % rings for about
// 1.6 s, the reverberation of a steady tone of 1 to 5 kHz 10.6 dB under the
// tone on average), the sum scaled into full scale: sox's reverb with
// head-room.
void Reverb(Signal &s, double percent);
// One reflection `delaySeconds` late at `gain` of the sound, the sum scaled
// into full scale when it passes it.
void Echo(Signal &s, double delaySeconds, double gain);
// Clicks and crackle: `perSecond` impulses of two samples, each of `times`
// the signal's peak with a random sign, at seeded places, the sum scaled
// into full scale.
void Clicks(Signal &s, double perSecond, double times, std::uint32_t seed);

enum class Format { Pcm16Wav, Pcm24Wav, Pcm32Wav, FloatWav, Pcm8Wav, ExtensibleWav, Flac, Ogg };

// Writes with libsndfile, clipping at full scale. In stereo the signal goes
// on `signalChannel` (0 or 1) and the other channel carries faint hiss, as
// an unused input does. Throws std::runtime_error when the file cannot be
// written.
void WriteRecording(const std::string &path, const Signal &s, Format format, int channels = 1,
                    int signalChannel = 0);
// Lossy recordings, written mono through libsndfile: MP3 at a constant bit
// rate (kbit/s, the nearest the encoder offers at the rate), Ogg Vorbis at
// a quality of 0 (smallest) to 10.
void WriteMp3(const std::string &path, const Signal &s, int kbps);
void WriteVorbis(const std::string &path, const Signal &s, double quality);
// A recording read back through libsndfile, its first channel. Throws
// std::runtime_error when it cannot be read.
Signal ReadSound(const std::string &path);

}  // namespace channel

#endif
