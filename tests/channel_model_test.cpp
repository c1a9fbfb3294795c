// The channel model checked against what each step must do to a pure tone,
// measured here independently of the model's own code.
#include "channel_model.h"
#include "read_back.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

channel::Signal Tone(double rate, double hz, double amplitude, double seconds) {
  channel::Signal s{rate, {}};
  const auto count = static_cast<std::size_t>(rate * seconds);
  for (std::size_t n = 0; n < count; ++n)
    s.samples.push_back(static_cast<float>(amplitude * std::sin(2 * kPi * hz * n / rate)));
  return s;
}

// The frequency of a clean tone over samples from..to: whole cycles between
// the first and the last rising zero crossing, each crossing placed by
// linear interpolation.
double Frequency(const channel::Signal &s, std::size_t from, std::size_t to) {
  double first = -1, last = -1;
  int cycles = -1;
  for (std::size_t n = from + 1; n < to; ++n) {
    if (s.samples[n - 1] < 0 && s.samples[n] >= 0) {
      const double at = n - 1 + s.samples[n - 1] / (s.samples[n - 1] - s.samples[n]);
      if (first < 0) first = at;
      last = at;
      ++cycles;
    }
  }
  return cycles * s.rate / (last - first);
}

// The largest difference from the ideal tone, away from the ends where the
// interpolation kernel runs off the signal.
double WorstError(const channel::Signal &s, double hz, double amplitude) {
  const std::size_t edge = 200;
  double worst = 0;
  for (std::size_t n = edge; n + edge < s.samples.size(); ++n)
    worst = std::max(worst, std::abs(s.samples[n] - amplitude * std::sin(2 * kPi * hz * n / s.rate)));
  return worst;
}

TEST(ChannelModel, FromTapePutsSilenceOnTheMiddleLine) {
  const channel::Signal s = channel::FromTape({128, 0, 255, 192}, 11025);
  EXPECT_EQ(s.rate, 11025);
  EXPECT_EQ(s.samples, (std::vector<float>{0.0F, -1.0F, 127.0F / 128, 0.5F}));
}

// Each tone must come out as the same tone sampled at the new rate, to
// 0.1 % of its amplitude (float rounding and the kernel's ripple); a tone
// above the new Nyquist frequency must not come out at all (-60 dB), where
// a reader without its band limit would fold it back into the band.
TEST(ChannelModel, ResampleKeepsFrequencyAmplitudeAndPhase) {
  struct Case {
    double from, to, hz, amplitude;
  };
  for (const Case &c : {Case{11025, 44100, 4410, 0.5}, Case{11025, 48000, 1102.5, 0.5}, Case{22050, 44100, 8820, 0.5},
                        Case{22050, 48000, 2205, 0.5}, Case{48000, 44100, 2400, 0.5}, Case{48000, 44100, 23000, 0}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " at " + std::to_string(c.hz));
    const channel::Signal out = channel::Resample(Tone(c.from, c.hz, 0.5, 0.5), c.to);
    EXPECT_EQ(out.rate, c.to);
    // Half a second of input, every sample of it: 5512 at 11025 Hz is
    // 22048 at 44100 Hz.
    EXPECT_NEAR(out.samples.size(), std::floor(0.5 * c.from) * c.to / c.from, 1);
    EXPECT_LT(WorstError(out, c.hz, c.amplitude), 0.0005);
  }
}

// Played 10 % fast a 2000 Hz tone is a 2200 Hz tone lasting 1/1.1 as long;
// 10 % slow, 1800 Hz lasting 1/0.9 as long. A tone of 21000 Hz played 10 %
// fast would pass Nyquist: it must be gone, not folded back to 21000 Hz.
TEST(ChannelModel, ChangeSpeedShiftsTheTone) {
  struct Case {
    double factor, hz, amplitude, heard;
  };
  for (const Case &c : {Case{1.1, 2000, 0.5, 2200}, Case{0.9, 2000, 0.5, 1800}, Case{1.02, 2000, 0.5, 2040},
                        Case{1.1, 21000, 0, 23100}}) {
    SCOPED_TRACE(std::to_string(c.factor) + " at " + std::to_string(c.hz));
    const channel::Signal out = channel::ChangeSpeed(Tone(44100, c.hz, 0.5, 1.0), c.factor);
    EXPECT_EQ(out.rate, 44100);
    EXPECT_NEAR(out.samples.size(), 44100 / c.factor, 1);
    if (c.amplitude > 0) {
      EXPECT_NEAR(Frequency(out, 0, out.samples.size()), c.heard, 0.05);
    }
    EXPECT_LT(WorstError(out, c.heard, c.amplitude), 0.0005);
  }
}

// Wow of 3 % at 0.5 Hz alone: the speed peaks at +3 % a quarter period in
// (0.5 s), is nominal at 1 s and bottoms at -3 % at 1.5 s. With flutter of
// 0.6 % at 9 Hz added, the 9 Hz wobble rides on top (+0.6 % at 1/36 s past
// each 1/9 s).
TEST(ChannelModel, WowAndFlutterWobbleTheTone) {
  const channel::Signal in = Tone(44100, 2000, 0.5, 3.0);
  const channel::Signal wow = channel::WowAndFlutter(in, 0.03, 0.5, 0, 9);
  // A 10 ms window, where the speed changes by at most 0.05 %.
  const auto around = [](const channel::Signal &s, double t) {
    const auto centre = static_cast<std::size_t>(t * s.rate);
    return Frequency(s, centre - 220, centre + 220);
  };
  EXPECT_NEAR(around(wow, 0.5), 2060, 1);
  EXPECT_NEAR(around(wow, 1.0), 2000, 1);
  EXPECT_NEAR(around(wow, 1.5), 1940, 1);
  // The tape's average speed stays nominal: three seconds in, all of it
  // played but the drift of a wow cycle and a half.
  EXPECT_NEAR(wow.samples.size(), 44100 * (3 - 0.03 / (2 * kPi * 0.5) * 2), 50);

  const channel::Signal both = channel::WowAndFlutter(in, 0.03, 0.5, 0.006, 9);
  const double t = 1.0 + 1.0 / 36;  // flutter at its peak, wow just past nominal
  EXPECT_NEAR(around(both, t), 2000 * (1 + 0.03 * std::sin(kPi * t) + 0.006), 2);
  EXPECT_LT(std::abs(*std::max_element(both.samples.begin(), both.samples.end()) - 0.5), 0.001);
}

// Butterworth magnitudes through the bilinear transform, with
// r = tan(pi f / 44100) / tan(pi fc / 44100): 1/sqrt(1 + r^8) for the low
// pass of order 4 (r = 2.331 at twice the corner: -28.79 dB, where the
// analogue filter gives -24.08), 1/sqrt(1 + r^-4) for the high pass of
// order 2 (r = 0.4999 at half the corner: -12.30 dB).
TEST(ChannelModel, FiltersHaveTheirButterworthResponse) {
  struct Case {
    bool low;
    double corner, hz, db;
  };
  for (const Case &c : {Case{true, 4800, 1200, -0.0000}, Case{true, 4800, 4800, -3.01}, Case{true, 4800, 9600, -28.79},
                        Case{false, 100, 50, -12.30}, Case{false, 100, 100, -3.01}, Case{false, 100, 1200, -0.0002}}) {
    SCOPED_TRACE(std::to_string(c.corner) + " Hz corner, tone " + std::to_string(c.hz));
    channel::Signal s = Tone(44100, c.hz, 0.5, 2.0);
    c.low ? channel::LowPass(s, c.corner) : channel::HighPass(s, c.corner);
    // Measured over the last second, after the filter has settled.
    const channel::Signal settled = channel::Cut(s, 1.0, 2.0);
    EXPECT_NEAR(20 * std::log10(channel::Rms(settled, false) / (0.5 / std::sqrt(2))), c.db, 0.02);
  }
}

// The other filters, each measured on a settled tone. Butterworth low
// passes of order 2 and 6 through the bilinear transform, 1/sqrt(1 + r^2n)
// with r as above (a 2-pole corner at 0.7 x 2400 Hz = 1680 Hz: -0.996 dB at
// 1200 Hz, -7.20 dB at 2400 Hz, -12.54 dB at 3360 Hz). The telephone band:
// flat from 300 to 3400 Hz, 40 dB down 200 Hz beyond either edge.
TEST(ChannelModel, LowPassesOfEveryOrderAndTheTelephoneBand) {
  struct Case {
    const char *filter;
    double hz, db, tolerance;
  };
  const auto apply = [](const std::string &filter, channel::Signal &s) {
    if (filter == "2-pole") channel::ButterworthLowPass(s, 1680, 2);
    else if (filter == "6-pole") channel::ButterworthLowPass(s, 6000, 6);
    else channel::BandPass(s, 300, 3400, 200, 40);
  };
  for (const Case &c : {Case{"2-pole", 1200, -0.996, 0.02}, Case{"2-pole", 1680, -3.01, 0.02},
                        Case{"2-pole", 2400, -7.20, 0.02}, Case{"2-pole", 3360, -12.54, 0.02},
                        Case{"6-pole", 12000, -48.24, 0.05}, Case{"band", 1200, 0, 0.1}, Case{"band", 300, 0, 0.1},
                        Case{"band", 2400, 0, 0.1}, Case{"band", 3400, 0, 0.1}}) {
    SCOPED_TRACE(std::string(c.filter) + ", tone " + std::to_string(c.hz));
    channel::Signal s = Tone(44100, c.hz, 0.5, 2.0);
    apply(c.filter, s);
    const channel::Signal settled = channel::Cut(s, 1.0, 1.5);
    EXPECT_NEAR(20 * std::log10(channel::Rms(settled, false) / (0.5 / std::sqrt(2))), c.db, c.tolerance);
  }
  for (double hz : {100.0, 3600.0, 4800.0, 50.0}) {
    SCOPED_TRACE("stop band, tone " + std::to_string(hz));
    channel::Signal s = Tone(44100, hz, 0.5, 2.0);
    apply("band", s);
    EXPECT_LT(20 * std::log10(channel::Rms(channel::Cut(s, 1.0, 1.5), false) / (0.5 / std::sqrt(2))), -40);
  }
}

// The worn transport's speed, 1 + w sin(2 pi 0.5 t) + (w / 5) sin(2 pi 9 t
// + 1), heard on a 2000 Hz tone at w = 10 %: the wow at its peak at 0.5 s
// with the flutter at sin(9 pi + 1) = -0.84 (1.0832), nominal at 1 s with
// the flutter at sin(18 pi + 1) = +0.84 (1.0168).
TEST(ChannelModel, WowFollowsItsSpeedCurve) {
  const channel::Signal in = Tone(44100, 2000, 0.5, 3.0);
  const channel::Signal out = channel::Wow(in, 0.1);
  // 4 ms windows, over which the flutter moves the speed by at most 0.2 %.
  const auto around = [&out](double t) {
    const auto centre = static_cast<std::size_t>(t * out.rate);
    return Frequency(out, centre - 88, centre + 88);
  };
  const auto speed = [](double t) { return 1 + 0.1 * std::sin(kPi * t) + 0.02 * std::sin(18 * kPi * t + 1); };
  EXPECT_NEAR(around(0.5) / 2000, speed(0.5), 0.002);
  EXPECT_NEAR(around(1.0) / 2000, speed(1.0), 0.002);
  EXPECT_NEAR(around(1.5) / 2000, speed(1.5), 0.002);
}

// Eight dips of 18 dB, 10 ms at their floor with 2 ms slopes, where the
// tone plays and never in the pause after it; the same seed puts them in
// the same places.
TEST(ChannelModel, DipsFallToTheirDepthWhereTheTapeCarriesSignal) {
  channel::Signal tone = Tone(44100, 2400, 0.5, 4.0);
  tone.samples.resize(std::size_t{5} * 44100, 0.0F);
  channel::Signal dipped = tone;
  channel::Dips(dipped, 8, 0.010, 0.002, 18, 7);
  // The level in 1 ms steps: dips at -18 dB for 10 ms each, no more.
  int atFloor = 0, dips = 0;
  bool inDip = false;
  for (int step = 0; step < 4000; ++step) {
    const double from = step / 1000.0;
    const double db = 20 * std::log10(channel::Rms(channel::Cut(dipped, from, from + 0.001), false) /
                                      channel::Rms(channel::Cut(tone, from, from + 0.001), false));
    EXPECT_GT(db, -18.01);
    atFloor += db < -17.5 ? 1 : 0;
    if (db < -1 && !inDip) ++dips;
    inDip = db < -1;
  }
  EXPECT_EQ(dips, 8);
  EXPECT_NEAR(atFloor, 8 * 10, 8 * 2);  // 10 ms each, give or take a step at either end
  EXPECT_EQ(channel::Cut(dipped, 4.0, 5.0).samples, channel::Cut(tone, 4.0, 5.0).samples);
  channel::Signal again = tone;
  channel::Dips(again, 8, 0.010, 0.002, 18, 7);
  EXPECT_EQ(again.samples, dipped.samples);
}

// The tone's and the hum's amplitudes and the offset, each measured on the
// result by projection: the hum's RMS 15 times the tone's, the offset half
// that, the peak at full scale.
TEST(ChannelModel, HumAndDcHaveTheirShareAndFitFullScale) {
  channel::Signal s = Tone(44100, 2400, 0.5, 2.0);
  channel::HumAndDc(s, 15);
  double tone = 0, hum = 0, dc = 0, peak = 0;
  for (std::size_t n = 0; n < s.samples.size(); ++n) {
    const double t = static_cast<double>(n) / 44100;
    tone += s.samples[n] * std::sin(2 * kPi * 2400 * t);
    hum += s.samples[n] * std::sin(2 * kPi * 50 * t);
    dc += s.samples[n];
    peak = std::max(peak, static_cast<double>(std::abs(s.samples[n])));
  }
  const double count = static_cast<double>(s.samples.size());
  EXPECT_NEAR(hum / tone, 15, 0.01);
  EXPECT_NEAR(dc / count / (2 * tone / count / std::sqrt(2)), 7.5, 0.01);
  EXPECT_FLOAT_EQ(peak, 1.0);
}

// A room and an echo heard on a burst of tone: the reverberation rings on
// after the burst, falling about 60 dB in 1.6 s (its combs loop every 31
// ms on average at a gain of 0.917, the damping taking 0.955 of a 2400 Hz
// tone each time), and while a tone lasts it runs 10.6 dB under it on
// average over the tape tones' band, 1 to 5 kHz (sox's reverb 60 measures
// -10.6 dB on these tones, each from -4 to -25 dB); the echo repeats an
// impulse 20 ms later at 0.4.
TEST(ChannelModel, ReverbRingsOnAndAnEchoRepeats) {
  double wetShare = 0;
  int tones = 0;
  for (int hz = 1000; hz <= 5000; hz += 250, ++tones) {
    const channel::Signal tone = Tone(44100, hz, 0.5, 1.5);
    channel::Signal steady = tone;
    channel::Reverb(steady, 60);
    // The sum was scaled into full scale: the scale is read off the samples
    // before the first reflection comes back.
    const double scale = steady.samples[5] / tone.samples[5];
    double wet = 0, dry = 0;
    for (std::size_t n = 44100; n < 44100 * 3 / 2; ++n) {
      const double reflected = steady.samples[n] / scale - tone.samples[n];
      wet += reflected * reflected;
      dry += static_cast<double>(tone.samples[n]) * tone.samples[n];
    }
    wetShare += wet / dry;
  }
  EXPECT_NEAR(10 * std::log10(wetShare / tones), -10.6, 0.5);

  channel::Signal burst = Tone(44100, 2400, 0.5, 0.2);
  burst.samples.resize(std::size_t{3} * 44100, 0.0F);
  channel::Reverb(burst, 60);
  const auto db = [&burst](double from, double to) {
    return 20 * std::log10(channel::Rms(channel::Cut(burst, from, to), false));
  };
  EXPECT_NEAR(db(0.4, 0.5) - db(0.8, 0.9), 0.4 * 60 / 1.6, 5);
  float peak = 0;
  for (float sample : burst.samples) peak = std::max(peak, std::abs(sample));
  EXPECT_FLOAT_EQ(peak, 1.0F);

  channel::Signal click{44100, std::vector<float>(44100, 0.0F)};
  click.samples[1000] = 0.5F;
  channel::Echo(click, 0.020, 0.4);
  EXPECT_FLOAT_EQ(click.samples[1000], 0.5F);
  EXPECT_FLOAT_EQ(click.samples[1000 + 882], 0.2F);
}

// 100 clicks a second for two seconds, each two samples of three times the
// tone's peak with either sign: the sum, scaled into full scale, is the tone
// scaled alike plus 400 samples that stand off it by three peaks.
TEST(ChannelModel, ClicksStandOutOfTheToneAndRepeatWithTheirSeed) {
  const channel::Signal tone = Tone(44100, 1200, 0.5, 2.0);
  channel::Signal s = tone;
  channel::Clicks(s, 100, 3, 5);
  float peak = 0;
  for (float sample : s.samples) peak = std::max(peak, std::abs(sample));
  EXPECT_FLOAT_EQ(peak, 1.0F);
  // The scale, read where the tone is loud.
  std::vector<double> ratios;
  for (std::size_t n = 0; n < s.samples.size(); ++n)
    if (std::abs(tone.samples[n]) > 0.25) ratios.push_back(s.samples[n] / tone.samples[n]);
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
  const double scale = ratios[ratios.size() / 2];
  std::size_t clicked = 0, up = 0;
  for (std::size_t n = 0; n < s.samples.size(); ++n) {
    const double click = s.samples[n] - scale * tone.samples[n];
    if (std::abs(click) < 1e-4) continue;
    ++clicked;
    up += click > 0 ? 1 : 0;
    EXPECT_NEAR(std::abs(click), 3 * 0.5 * scale, 1e-3) << n;
  }
  EXPECT_NEAR(static_cast<double>(clicked), 400, 4);
  EXPECT_NEAR(static_cast<double>(up), 200, 40);
  channel::Signal again = tone;
  channel::Clicks(again, 100, 3, 5);
  EXPECT_EQ(again.samples, s.samples);
}

// MP3 at a constant bit rate and Ogg Vorbis at a quality, each written and
// read back through libsndfile: the file as large as its bit rate says (or
// smaller at the lower quality), the tone still there.
TEST(ChannelModel, LossyRecordingsReadBack) {
  const channel::Signal tone = Tone(44100, 2400, 0.5, 4.0);
  ScratchFolder folder;
  for (int kbps : {32, 64, 128}) {
    SCOPED_TRACE(std::to_string(kbps) + " kbit/s");
    const std::string path = folder.File("tone" + std::to_string(kbps) + ".mp3");
    channel::WriteMp3(path, tone, kbps);
    // kbit/s over four seconds, within the frames and tags around them.
    EXPECT_NEAR(static_cast<double>(ReadFileBytes(path).size()), kbps * 1000.0 / 8 * 4, kbps * 1000.0 / 8 * 0.3);
    const channel::Signal back = channel::ReadSound(path);
    EXPECT_EQ(back.rate, 44100);
    EXPECT_NEAR(static_cast<double>(back.samples.size()), 4.0 * 44100, 3000);
    EXPECT_NEAR(Frequency(back, 4410, 4 * 44100 - 4410), 2400, 0.5);
  }
  std::size_t previous = 0;
  for (double quality : {5.0, 0.0}) {
    SCOPED_TRACE("Vorbis quality " + std::to_string(quality));
    const std::string path = folder.File("tone" + std::to_string(quality) + ".ogg");
    channel::WriteVorbis(path, tone, quality);
    const std::size_t size = ReadFileBytes(path).size();
    if (previous > 0) {
      EXPECT_LT(size, previous);
    }
    previous = size;
    const channel::Signal back = channel::ReadSound(path);
    EXPECT_NEAR(static_cast<double>(back.samples.size()), 4.0 * 44100, 3000);
    EXPECT_NEAR(Frequency(back, 4410, 4 * 44100 - 4410), 2400, 0.5);
  }
}

// A second of tone, a second of pause: the pause is left out of the level.
TEST(ChannelModel, RmsLeavesOutThePauses) {
  channel::Signal s = Tone(44100, 1200, 0.5, 1.0);
  s.samples.resize(2 * 44100, 0.0F);
  EXPECT_NEAR(channel::Rms(s, true), 0.5 / std::sqrt(2), 1e-4);
  EXPECT_NEAR(channel::Rms(s, false), 0.5 / 2, 1e-4);
}

TEST(ChannelModel, NoiseHasTheAskedSnrAndRepeatsWithItsSeed) {
  channel::Signal clean = Tone(44100, 2400, 0.25, 2.0);
  clean.samples.resize(3 * 44100, 0.0F);  // a pause must not dilute the level
  for (double snr : {7.0, 10.0, 12.7}) {
    SCOPED_TRACE(snr);
    channel::Signal noisy = clean;
    channel::AddNoise(noisy, snr, 42);
    channel::Signal noise{clean.rate, {}};
    for (std::size_t n = 0; n < clean.samples.size(); ++n) noise.samples.push_back(noisy.samples[n] - clean.samples[n]);
    EXPECT_NEAR(20 * std::log10(0.25 / std::sqrt(2) / channel::Rms(noise, false)), snr, 0.05);

    channel::Signal again = clean;
    channel::AddNoise(again, snr, 42);
    EXPECT_EQ(again.samples, noisy.samples);
    channel::Signal other = clean;
    channel::AddNoise(other, snr, 43);
    EXPECT_NE(other.samples, noisy.samples);
  }
}

TEST(ChannelModel, LevelStepsDoWhatTheySay) {
  channel::Signal s = Tone(44100, 1200, 0.5, 0.5);
  channel::Gain(s, -36);
  EXPECT_NEAR(channel::Rms(s), 0.5 / std::sqrt(2) * std::pow(10, -36.0 / 20), 1e-6);

  channel::Signal clipped = Tone(44100, 1200, 0.5, 0.5);
  channel::Clip(clipped, 0.1);
  EXPECT_EQ(*std::max_element(clipped.samples.begin(), clipped.samples.end()), 0.1F);
  EXPECT_EQ(*std::min_element(clipped.samples.begin(), clipped.samples.end()), -0.1F);

  channel::Signal inverted = Tone(44100, 1200, 0.5, 0.5);
  channel::Invert(inverted);
  EXPECT_LT(WorstError(inverted, 1200, -0.5), 1e-6);

  channel::Signal hum{44100, std::vector<float>(44100, 0.0F)};
  channel::AddHum(hum, 50, 0.3);
  EXPECT_NEAR(Frequency(hum, 0, hum.samples.size()), 50, 0.01);
  channel::AddDc(hum, 0.2);
  EXPECT_NEAR(*std::max_element(hum.samples.begin(), hum.samples.end()), 0.5, 1e-4);
  EXPECT_NEAR(*std::min_element(hum.samples.begin(), hum.samples.end()), -0.1, 1e-4);
}

TEST(ChannelModel, CutAndDropoutTakeOutTheirStretch) {
  const channel::Signal tone = Tone(44100, 1200, 0.5, 2.0);
  const channel::Signal cut = channel::Cut(tone, 0.5, 1.25);
  ASSERT_EQ(cut.samples.size(), 33075U);
  EXPECT_EQ(cut.samples.front(), tone.samples[22050]);

  channel::Signal lost = tone;
  channel::Dropout(lost, 1.0, 0.2);
  EXPECT_NEAR(channel::Rms(channel::Cut(lost, 1.0, 1.2), false), 0.5 / std::sqrt(2) / 1000, 1e-5);
  EXPECT_EQ(channel::Cut(lost, 0.0, 1.0).samples, channel::Cut(tone, 0.0, 1.0).samples);
  EXPECT_EQ(channel::Cut(lost, 1.2, 2.0).samples, channel::Cut(tone, 1.2, 2.0).samples);
}

// Each file read back by libsndfile: its container and encoding, rate and
// channels as written, the tone on the signal channel, hiss on the other.
TEST(ChannelModel, RecordingsReadBackAsWritten) {
  using channel::Format;
  struct Case {
    Format format;
    int channels, signalChannel;
    double rate;
    int container, encoding;
    double tolerance;  // of the tone, by the encoding's resolution
  };
  const Case cases[] = {
      {Format::Pcm16Wav, 1, 0, 44100, SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1e-4},
      {Format::Pcm16Wav, 2, 1, 48000, SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1e-4},
      {Format::Pcm16Wav, 2, 0, 44100, SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1e-4},
      {Format::Pcm24Wav, 1, 0, 96000, SF_FORMAT_WAV, SF_FORMAT_PCM_24, 1e-6},
      {Format::Pcm32Wav, 1, 0, 192000, SF_FORMAT_WAV, SF_FORMAT_PCM_32, 1e-6},
      {Format::FloatWav, 2, 1, 44100, SF_FORMAT_WAV, SF_FORMAT_FLOAT, 0},
      {Format::Pcm8Wav, 1, 0, 8000, SF_FORMAT_WAV, SF_FORMAT_PCM_U8, 1.0 / 128},
      {Format::ExtensibleWav, 2, 1, 44100, SF_FORMAT_WAVEX, SF_FORMAT_PCM_16, 1e-4},
      {Format::Flac, 1, 0, 44100, SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 1e-4},
      {Format::Ogg, 2, 1, 44100, SF_FORMAT_OGG, SF_FORMAT_VORBIS, 0.02},
  };
  const ScratchFolder folder;
  const std::string path = folder.File("recording");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + ", " + std::to_string(c.channels) + " channels");
    const channel::Signal tone = Tone(c.rate, 1000, 0.5, 0.5);
    channel::WriteRecording(path, tone, c.format, c.channels, c.signalChannel);

    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.encoding);
    EXPECT_EQ(info.samplerate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(tone.samples.size()));
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, frames.data(), info.frames), info.frames);
    sf_close(file);

    channel::Signal signal{c.rate, {}}, other{c.rate, {}};
    for (std::size_t i = 0; i < frames.size(); ++i)
      (static_cast<int>(i) % c.channels == c.signalChannel ? signal : other).samples.push_back(frames[i]);
    const double worst = c.format == Format::Ogg ? WorstError(signal, 1000, 0.5) : [&] {
      double largest = 0;
      for (std::size_t n = 0; n < signal.samples.size(); ++n)
        largest = std::max(largest, static_cast<double>(std::abs(signal.samples[n] - tone.samples[n])));
      return largest;
    }();
    EXPECT_LE(worst, c.tolerance);
    if (c.channels == 2) {
      EXPECT_LT(channel::Rms(other, false), 0.002);
    }
  }
}

// The tool's own tape, taken to a sound card's rate and back to 8 bits,
// still reads as the MSX reads it, block for block: the model moves no
// level change far enough to matter, so what fails downstream is the
// impairment a test adds, not the road itself. At 44100 Hz each of the
// tool's samples spans exactly four, so the level changes keep their
// spacing; at 48000 Hz they would land on a 20.8 us grid, and the reader's
// 34 us tolerance between tone cycles (one sample plus one poll of jitter)
// would trip on that grid, which an analogue input does not have.
TEST(ChannelModel, ResampledToolTapeStillReads) {
  constexpr std::uint32_t kRate = 44100;
  for (char speed : {'1', '2'}) {
    SCOPED_TRACE(speed);
    const ReadBack back = EncodeAndRead("/E", {{"PROG.BIN", BinaryFile(0xC000, 600, 0xC000)}}, speed, "99");
    ASSERT_EQ(back.run.status, 0) << back.run.output;
    const channel::Signal s = channel::Resample(channel::FromTape(back.wav.samples, back.wav.sampleRate), kRate);
    std::vector<std::uint8_t> samples;
    // Clamped: the band limit's ringing overshoots a full-level square wave.
    for (float v : s.samples) samples.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(128 + 127 * v), 0L, 255L)));
    const tape::Reading reading = tape::ReadTape(samples, kRate);
    ASSERT_EQ(reading.blocks.size(), back.reading.blocks.size());
    for (std::size_t b = 0; b < reading.blocks.size(); ++b) {
      EXPECT_EQ(reading.blocks[b].error, "");
      EXPECT_EQ(reading.blocks[b].bytes, back.reading.blocks[b].bytes);
    }
  }
}

}  // namespace
