// The steps of the road from tape to recording, each a plain function over
// a signal; speed and resampling share one band-limited reader.
#include "channel_model.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

namespace channel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// --- The band-limited reader --------------------------------------------

// Half the length of the interpolation kernel, in zero crossings of its
// sinc. With the Kaiser window below this gives a transition band of about
// 9 % of the cutoff on either side and a stopband 86 dB down: far under the
// 16-bit floor, so the tones come out clean at 44.1 kHz.
constexpr int kKernelHalfWidth = 32;
constexpr double kKaiserBeta = 8.6;
// The cutoff as a fraction of the lower Nyquist frequency: its transition
// band then ends just at Nyquist, and the 1-bit tone of 2400 bps at 11025 Hz
// (4410 Hz, 0.8 of Nyquist) still lies in the flat passband.
constexpr double kCutoffOfNyquist = 0.92;
// Table steps per zero crossing of the sinc; linear interpolation between
// steps is then exact to about 1e-6, under the stopband.
constexpr int kKernelSteps = 512;

// The windowed sinc at u zero crossings from its centre, for u in
// 0..kKernelHalfWidth, tabulated once.
const std::vector<double> &KernelTable() {
  static const std::vector<double> table = [] {
    std::vector<double> values(kKernelHalfWidth * kKernelSteps + 2, 0.0);
    const double norm = std::cyl_bessel_i(0.0, kKaiserBeta);
    for (int k = 0; k <= kKernelHalfWidth * kKernelSteps; ++k) {
      const double u = static_cast<double>(k) / kKernelSteps;
      const double sinc = k == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
      const double t = u / kKernelHalfWidth;
      values[k] = sinc * std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1.0 - t * t)) / norm;
    }
    return values;
  }();
  return table;
}

// Reads `in` at the fractional sample positions position(0), position(1),
// ... until one reaches its end. `cutoff` is the highest frequency kept,
// as a fraction of the input's Nyquist frequency. The samples before and
// after `in` count as silence.
Signal ReadAlong(const Signal &in, double rate, double cutoff, const std::function<double(std::size_t)> &position) {
  const std::vector<double> &table = KernelTable();
  const double reach = kKernelHalfWidth / cutoff;  // input samples either side
  const auto size = static_cast<long>(in.samples.size());
  Signal out{rate, {}};
  for (std::size_t n = 0;; ++n) {
    const double at = position(n);
    if (at >= static_cast<double>(size)) break;
    const long first = std::max(0L, static_cast<long>(std::floor(at - reach)) + 1);
    const long last = std::min(size - 1, static_cast<long>(std::floor(at + reach)));
    double sum = 0;
    for (long j = first; j <= last; ++j) {
      const double step = std::abs(at - static_cast<double>(j)) * cutoff * kKernelSteps;
      const auto k = static_cast<std::size_t>(step);
      const double fraction = step - static_cast<double>(k);
      sum += in.samples[j] * (table[k] + fraction * (table[k + 1] - table[k]));
    }
    out.samples.push_back(static_cast<float>(sum * cutoff));
  }
  return out;
}

// --- Filters ----------------------------------------------------------

struct Biquad {
  double b0, b1, b2, a1, a2;  // normalised by a0
};

// The bilinear transform of a 2nd-order section with its corner prewarped,
// so the response at `hz` is that of the analogue prototype.
Biquad Section(double rate, double hz, double q, bool highPass) {
  if (hz <= 0 || hz >= rate / 2) throw std::invalid_argument("filter corner outside 0..Nyquist");
  const double w = 2 * kPi * hz / rate;
  const double cosine = std::cos(w);
  const double alpha = std::sin(w) / (2 * q);
  const double a0 = 1 + alpha;
  const double edge = highPass ? (1 + cosine) / 2 : (1 - cosine) / 2;
  const double middle = highPass ? -(1 + cosine) : 1 - cosine;
  return {edge / a0, middle / a0, edge / a0, -2 * cosine / a0, (1 - alpha) / a0};
}

void Apply(Signal &s, const Biquad &f) {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float &sample : s.samples) {
    const double x = sample;
    const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    sample = static_cast<float>(y);
  }
}

// The Q of each 2nd-order section of a Butterworth filter: 1/(2 cos θ) for
// the pole angles θ of its order.
constexpr std::array<double, 2> kButterworth4{0.54119610014619698, 1.3065629648763766};
constexpr double kButterworth2 = 0.70710678118654752;

// --- Noise --------------------------------------------------------------

// Box-Muller over the standard's Mersenne Twister, whose sequence is fixed
// for a seed (the library's normal_distribution is not).
class Gaussian {
 public:
  explicit Gaussian(std::uint32_t seed) : engine_(seed) {}
  double Next() {
    const double u1 = (static_cast<double>(engine_()) + 0.5) / 4294967296.0;
    const double u2 = (static_cast<double>(engine_()) + 0.5) / 4294967296.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
  }

 private:
  std::mt19937 engine_;
};

// The window over which Rms judges whether a stretch carries signal: long
// enough for several cycles of the lowest tape tone (1200 Hz).
constexpr double kRmsWindowSeconds = 0.010;
// Windows this far below the loudest are pauses (or a dropout).
constexpr double kSignalWithinDb = 20;

constexpr double kDropoutDb = -60;

// --- Files --------------------------------------------------------------

// The other channel of a stereo recording: hiss at -60 dBFS, a live input
// with nothing plugged in.
constexpr double kQuietChannelRms = 0.001;
constexpr std::uint32_t kQuietChannelSeed = 1;
constexpr sf_count_t kFramesPerWrite = 4096;

int SndfileFormat(Format format) {
  switch (format) {
    case Format::Pcm16Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case Format::Pcm24Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case Format::Pcm32Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    case Format::FloatWav: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case Format::Pcm8Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;  // 8-bit WAV is unsigned
    case Format::ExtensibleWav: return SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    case Format::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case Format::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  throw std::invalid_argument("unknown recording format");
}

}  // namespace

Signal FromTape(const std::vector<std::uint8_t> &samples, double rate) {
  Signal s{rate, {}};
  s.samples.reserve(samples.size());
  for (std::uint8_t sample : samples) s.samples.push_back(static_cast<float>((sample - 128) / 128.0));
  return s;
}

Signal Resample(const Signal &in, double rate) {
  const double step = in.rate / rate;
  return ReadAlong(in, rate, kCutoffOfNyquist * std::min(1.0, rate / in.rate),
                   [step](std::size_t n) { return static_cast<double>(n) * step; });
}

void LowPass(Signal &s, double hz) {
  for (double q : kButterworth4) Apply(s, Section(s.rate, hz, q, false));
}

void HighPass(Signal &s, double hz) { Apply(s, Section(s.rate, hz, kButterworth2, true)); }

void Gain(Signal &s, double db) {
  const double factor = std::pow(10.0, db / 20);
  for (float &sample : s.samples) sample = static_cast<float>(sample * factor);
}

void Clip(Signal &s, double limit) {
  const auto bound = static_cast<float>(limit);
  for (float &sample : s.samples) sample = std::clamp(sample, -bound, bound);
}

void AddDc(Signal &s, double offset) {
  for (float &sample : s.samples) sample = static_cast<float>(sample + offset);
}

void AddHum(Signal &s, double hz, double amplitude) {
  for (std::size_t n = 0; n < s.samples.size(); ++n)
    s.samples[n] = static_cast<float>(s.samples[n] + amplitude * std::sin(2 * kPi * hz * n / s.rate));
}

double Rms(const Signal &s, bool onlyWhereSignal) {
  const auto window = std::max<std::size_t>(1, static_cast<std::size_t>(s.rate * kRmsWindowSeconds));
  std::vector<double> energies;  // sum of squares per window
  for (std::size_t start = 0; start < s.samples.size(); start += window) {
    double energy = 0;
    for (std::size_t n = start; n < std::min(s.samples.size(), start + window); ++n)
      energy += static_cast<double>(s.samples[n]) * s.samples[n];
    energies.push_back(energy);
  }
  if (energies.empty()) return 0;
  const double loudest = *std::max_element(energies.begin(), energies.end());
  const double threshold = onlyWhereSignal ? loudest * std::pow(10.0, -kSignalWithinDb / 10) : -1;
  double energy = 0;
  std::size_t samples = 0;
  for (std::size_t w = 0; w < energies.size(); ++w) {
    if (energies[w] < threshold) continue;
    energy += energies[w];
    samples += std::min(window, s.samples.size() - w * window);
  }
  return samples == 0 ? 0 : std::sqrt(energy / static_cast<double>(samples));
}

void AddNoise(Signal &s, double snrDb, std::uint32_t seed) {
  const double sigma = Rms(s, true) * std::pow(10.0, -snrDb / 20);
  Gaussian noise(seed);
  for (float &sample : s.samples) sample = static_cast<float>(sample + sigma * noise.Next());
}

void Invert(Signal &s) {
  for (float &sample : s.samples) sample = -sample;
}

Signal ChangeSpeed(const Signal &in, double factor) {
  return ReadAlong(in, in.rate, kCutoffOfNyquist * std::min(1.0, 1 / factor),
                   [factor](std::size_t n) { return static_cast<double>(n) * factor; });
}

// The position on the tape is the integral of the speed: at time t it has
// run t + d/(2πf)·(1 − cos 2πft) for each sine d·sin 2πft in the speed.
Signal WowAndFlutter(const Signal &in, double wowDepth, double wowHz, double flutterDepth, double flutterHz) {
  const double rate = in.rate;
  const auto drift = [](double depth, double hz, double t) {
    return depth / (2 * kPi * hz) * (1 - std::cos(2 * kPi * hz * t));
  };
  const double fastest = 1 + std::abs(wowDepth) + std::abs(flutterDepth);
  return ReadAlong(in, rate, kCutoffOfNyquist / fastest, [&](std::size_t n) {
    const double t = static_cast<double>(n) / rate;
    return (t + drift(wowDepth, wowHz, t) + drift(flutterDepth, flutterHz, t)) * rate;
  });
}

Signal Cut(const Signal &in, double fromSeconds, double toSeconds) {
  const auto sampleAt = [&in](double seconds) {
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(0.0, seconds * in.rate)), 0, in.samples.size());
  };
  const std::size_t from = sampleAt(fromSeconds);
  const std::size_t to = std::max(from, sampleAt(toSeconds));
  return Signal{in.rate, std::vector<float>(in.samples.begin() + from, in.samples.begin() + to)};
}

void Dropout(Signal &s, double atSeconds, double lengthSeconds) {
  const double factor = std::pow(10.0, kDropoutDb / 20);
  const auto from = std::min(s.samples.size(), static_cast<std::size_t>(std::max(0.0, atSeconds * s.rate)));
  const auto to = std::min(s.samples.size(), static_cast<std::size_t>(std::max(0.0, (atSeconds + lengthSeconds) * s.rate)));
  for (std::size_t n = from; n < to; ++n) s.samples[n] = static_cast<float>(s.samples[n] * factor);
}

void WriteRecording(const std::string &path, const Signal &s, Format format, int channels, int signalChannel) {
  if (channels < 1 || channels > 2 || signalChannel < 0 || signalChannel >= channels)
    throw std::invalid_argument("a recording is mono, or stereo with the signal on channel 0 or 1");
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(s.rate));
  info.channels = channels;
  info.format = SndfileFormat(format);
  std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open(path.c_str(), SFM_WRITE, &info), sf_close);
  if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

  Gaussian hiss(kQuietChannelSeed);
  const auto frames = static_cast<sf_count_t>(s.samples.size());
  std::vector<float> interleaved;
  for (sf_count_t start = 0; start < frames; start += kFramesPerWrite) {
    const sf_count_t count = std::min(kFramesPerWrite, frames - start);
    interleaved.assign(static_cast<std::size_t>(count * channels), 0.0F);
    for (sf_count_t i = 0; i < count; ++i)
      for (int c = 0; c < channels; ++c)
        interleaved[i * channels + c] =
            c == signalChannel ? s.samples[start + i] : static_cast<float>(kQuietChannelRms * hiss.Next());
    if (sf_writef_float(file.get(), interleaved.data(), count) != count)
      throw std::runtime_error(path + ": " + sf_strerror(file.get()));
  }
  // FLAC and Ogg finish their last frames on closing.
  if (sf_close(file.release()) != 0) throw std::runtime_error(path + ": could not be finished");
}

}  // namespace channel
