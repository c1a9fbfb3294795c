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
// the pole angles θ = (2k - 1) π / (2 order) of its order.
std::vector<double> ButterworthQs(int order) {
  if (order < 2 || order % 2 != 0) throw std::invalid_argument("a Butterworth filter of even order");
  std::vector<double> qs;
  for (int k = 1; k <= order / 2; ++k) qs.push_back(1 / (2 * std::cos((2 * k - 1) * kPi / (2 * order))));
  return qs;
}
constexpr int kSoundCardOrder = 4;
constexpr int kCouplingOrder = 2;

// A finite impulse response centred on its middle tap: no delay, no phase.
void Convolve(Signal &s, const std::vector<double> &taps) {
  const auto half = static_cast<long>(taps.size() / 2);
  const auto size = static_cast<long>(s.samples.size());
  std::vector<float> out(s.samples.size());
  for (long n = 0; n < size; ++n) {
    double sum = 0;
    const long first = std::max(0L, n - half);
    const long last = std::min(size - 1, n + half);
    for (long j = first; j <= last; ++j) sum += taps[static_cast<std::size_t>(j - n + half)] * s.samples[j];
    out[n] = static_cast<float>(sum);
  }
  s.samples = std::move(out);
}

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

// The signal in windows of kRmsWindowSeconds: the sum of squares in each,
// and whether it carries tape signal (within kSignalWithinDb of the
// loudest).
struct Windows {
  std::size_t length = 1;
  std::vector<double> energies;
  std::vector<bool> carrying;
};

Windows MeasureWindows(const Signal &s) {
  Windows w;
  w.length = std::max<std::size_t>(1, static_cast<std::size_t>(s.rate * kRmsWindowSeconds));
  for (std::size_t start = 0; start < s.samples.size(); start += w.length) {
    double energy = 0;
    for (std::size_t n = start; n < std::min(s.samples.size(), start + w.length); ++n)
      energy += static_cast<double>(s.samples[n]) * s.samples[n];
    w.energies.push_back(energy);
  }
  const double loudest = w.energies.empty() ? 0 : *std::max_element(w.energies.begin(), w.energies.end());
  for (double energy : w.energies) w.carrying.push_back(energy >= loudest * std::pow(10.0, -kSignalWithinDb / 10));
  return w;
}

float Peak(const Signal &s) {
  float largest = 0;
  for (float sample : s.samples) largest = std::max(largest, std::abs(sample));
  return largest;
}

constexpr double kDropoutDb = -60;

// The worn transport's wobble: wow at the capstan's turn, flutter a fifth
// as deep at the pinch roller's, out of step with it.
constexpr double kWowHz = 0.5;
constexpr double kFlutterHz = 9;
constexpr double kFlutterOfWow = 0.2;
constexpr double kFlutterPhase = 1;  // radians

// The reverberator's comb and all-pass delays at 44100 Hz, mutually prime
// so that their echoes do not pile up on one period, scaled to the rate.
constexpr std::array<int, 8> kCombDelays{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<int, 4> kAllPassDelays{556, 441, 341, 225};
constexpr double kDelayRate = 44100;
constexpr double kAllPassFeedback = 0.5;
// Reverberance maps to comb feedback from 0.3 at 0 % to 0.98 at 100 %,
// exponentially in the decay time between; high frequencies damped as at
// the usual 50 %.
constexpr double kLeastFeedback = 0.3;
constexpr double kMostFeedback = 0.98;
constexpr double kDamping = 0.35;
// The reverberation's level against the dry sound. The combs' response
// rises and falls by 10 dB and more from one tone to the next, so the level
// is set over the band of the tape tones: on steady tones of 1 to 5 kHz at a
// reverberance of 60 % it runs 10.6 dB under them on average (9 to 11 dB at
// 22050 to 48000 Hz), as sox's reverb gives at its default wet gain.
constexpr double kWetGain = 0.014;
// The peak a sum is scaled to, so that no step clips what it added.
constexpr double kFullScale = 1.0;
constexpr double kMainsHz = 50;
constexpr int kClickSamples = 2;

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

void LowPass(Signal &s, double hz) { ButterworthLowPass(s, hz, kSoundCardOrder); }

void HighPass(Signal &s, double hz) {
  for (double q : ButterworthQs(kCouplingOrder)) Apply(s, Section(s.rate, hz, q, true));
}

void ButterworthLowPass(Signal &s, double hz, int order) {
  for (double q : ButterworthQs(order)) Apply(s, Section(s.rate, hz, q, false));
}

// The difference of two windowed sincs, each cut off in the middle of its
// transition band; the Kaiser window's length and shape follow from the
// stop-band depth and the transition's width (Kaiser's design formulas).
void BandPass(Signal &s, double lowHz, double highHz, double transitionHz, double stopDb) {
  if (lowHz - transitionHz <= 0 || highHz + transitionHz >= s.rate / 2)
    throw std::invalid_argument("band edges outside 0..Nyquist");
  const double beta = stopDb > 50   ? 0.1102 * (stopDb - 8.7)
                      : stopDb > 21 ? 0.5842 * std::pow(stopDb - 21, 0.4) + 0.07886 * (stopDb - 21)
                                    : 0.0;
  const double width = 2 * kPi * transitionHz / s.rate;
  const auto half = static_cast<long>(std::ceil((stopDb - 8) / (2.285 * width) / 2));
  const double low = (lowHz - transitionHz / 2) / s.rate;  // cycles per sample
  const double high = (highHz + transitionHz / 2) / s.rate;
  const auto sinc = [](double cutoff, double n) {
    return n == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * n) / (kPi * n);
  };
  std::vector<double> taps;
  for (long n = -half; n <= half; ++n) {
    const double t = static_cast<double>(n) / static_cast<double>(half);
    const double window =
        std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1 - t * t))) / std::cyl_bessel_i(0.0, beta);
    taps.push_back((sinc(high, static_cast<double>(n)) - sinc(low, static_cast<double>(n))) * window);
  }
  Convolve(s, taps);
}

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
  const Windows windows = MeasureWindows(s);
  double energy = 0;
  std::size_t samples = 0;
  for (std::size_t w = 0; w < windows.energies.size(); ++w) {
    if (onlyWhereSignal && !windows.carrying[w]) continue;
    energy += windows.energies[w];
    samples += std::min(windows.length, s.samples.size() - w * windows.length);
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
// run t + d/(2πf)·(cos φ − cos(2πft + φ)) for each sine d·sin(2πft + φ) in
// the speed.
Signal WowAndFlutter(const Signal &in, double wowDepth, double wowHz, double flutterDepth, double flutterHz,
                     double flutterPhase) {
  const double rate = in.rate;
  const auto drift = [](double depth, double hz, double phase, double t) {
    return depth / (2 * kPi * hz) * (std::cos(phase) - std::cos(2 * kPi * hz * t + phase));
  };
  const double fastest = 1 + std::abs(wowDepth) + std::abs(flutterDepth);
  return ReadAlong(in, rate, kCutoffOfNyquist / fastest, [&](std::size_t n) {
    const double t = static_cast<double>(n) / rate;
    return (t + drift(wowDepth, wowHz, 0, t) + drift(flutterDepth, flutterHz, flutterPhase, t)) * rate;
  });
}

Signal Wow(const Signal &in, double w) {
  return WowAndFlutter(in, w, kWowHz, w * kFlutterOfWow, kFlutterHz, kFlutterPhase);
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

void Dips(Signal &s, int count, double lengthSeconds, double edgeSeconds, double depthDb, std::uint32_t seed) {
  // The windows that carry signal, as Rms judges them.
  const Windows windows = MeasureWindows(s);
  std::vector<std::size_t> carrying;
  for (std::size_t w = 0; w < windows.energies.size(); ++w)
    if (windows.carrying[w]) carrying.push_back(w * windows.length);
  if (carrying.empty()) return;

  // One dip in each of `count` equal shares of those windows, so that the
  // dips spread over the tape and never overlap.
  std::mt19937 engine(seed);
  const double floor = std::pow(10.0, -depthDb / 20);
  const double edge = edgeSeconds * s.rate;
  const double length = lengthSeconds * s.rate;
  for (int d = 0; d < count; ++d) {
    const std::size_t from = carrying.size() * d / count;
    const std::size_t share = std::max<std::size_t>(1, carrying.size() * (d + 1) / count - from);
    const double start = static_cast<double>(carrying[from + engine() % share]);
    const double first = std::max(0.0, start - edge);
    const double last = std::min(static_cast<double>(s.samples.size()), start + length + edge);
    for (auto n = static_cast<std::size_t>(first); static_cast<double>(n) < last; ++n) {
      const double x = static_cast<double>(n);
      // How far into the dip, 0 outside to 1 at its floor, along a half
      // cosine on either slope.
      const double slope = x < start ? (x - (start - edge)) / edge
                           : x < start + length ? 1.0
                                                : (start + length + edge - x) / edge;
      const double depth = 0.5 * (1 - std::cos(kPi * std::clamp(slope, 0.0, 1.0)));
      s.samples[n] = static_cast<float>(s.samples[n] * (1 - depth * (1 - floor)));
    }
  }
}

void Normalize(Signal &s, double peak) {
  const float largest = Peak(s);
  if (largest > 0) Gain(s, 20 * std::log10(peak / largest));
}

void HumAndDc(Signal &s, double timesRms) {
  const double rms = Rms(s) * timesRms;
  AddHum(s, kMainsHz, rms * std::sqrt(2.0));
  AddDc(s, rms / 2);
  Normalize(s, kFullScale);
}

void Reverb(Signal &s, double percent) {
  const double feedback =
      1 - (1 - kLeastFeedback) * std::pow((1 - kMostFeedback) / (1 - kLeastFeedback), percent / 100);
  const auto scaled = [&s](int delay) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(delay * s.rate / kDelayRate)));
  };
  // The combs in parallel, each feeding back through a one-pole low pass.
  std::vector<double> wet(s.samples.size(), 0.0);
  for (int delay : kCombDelays) {
    std::vector<double> line(scaled(delay), 0.0);
    double damped = 0;
    std::size_t at = 0;
    for (std::size_t n = 0; n < s.samples.size(); ++n) {
      const double out = line[at];
      damped = out * (1 - kDamping) + damped * kDamping;
      line[at] = s.samples[n] + damped * feedback;
      at = (at + 1) % line.size();
      wet[n] += out;
    }
  }
  // The all-passes in series smear each echo into many.
  for (int delay : kAllPassDelays) {
    std::vector<double> line(scaled(delay), 0.0);
    std::size_t at = 0;
    for (double &sample : wet) {
      const double delayed = line[at];
      line[at] = sample + delayed * kAllPassFeedback;
      sample = delayed - sample;
      at = (at + 1) % line.size();
    }
  }
  for (std::size_t n = 0; n < s.samples.size(); ++n) s.samples[n] = static_cast<float>(s.samples[n] + kWetGain * wet[n]);
  Normalize(s, kFullScale);
}

void Echo(Signal &s, double delaySeconds, double gain) {
  const auto delay = static_cast<std::size_t>(std::lround(delaySeconds * s.rate));
  const std::vector<float> dry = s.samples;
  for (std::size_t n = delay; n < s.samples.size(); ++n)
    s.samples[n] = static_cast<float>(s.samples[n] + gain * dry[n - delay]);
  if (Peak(s) > kFullScale) Normalize(s, kFullScale);
}

void Clicks(Signal &s, double perSecond, double times, std::uint32_t seed) {
  if (s.samples.size() < kClickSamples) return;
  const float peak = Peak(s);
  const auto count = static_cast<long>(std::lround(perSecond * static_cast<double>(s.samples.size()) / s.rate));
  std::mt19937 engine(seed);
  for (long c = 0; c < count; ++c) {
    const std::size_t at = engine() % (s.samples.size() - kClickSamples + 1);
    const double height = (engine() % 2 == 0 ? 1 : -1) * times * peak;
    for (int k = 0; k < kClickSamples; ++k) s.samples[at + k] = static_cast<float>(s.samples[at + k] + height);
  }
  Normalize(s, kFullScale);
}

namespace {

// Writes `s` with libsndfile in this format; `configure` sets the encoder
// up before the first sample.
void Write(const std::string &path, const Signal &s, int sndfileFormat, int channels, int signalChannel,
           const std::function<void(SNDFILE *)> &configure) {
  if (channels < 1 || channels > 2 || signalChannel < 0 || signalChannel >= channels)
    throw std::invalid_argument("a recording is mono, or stereo with the signal on channel 0 or 1");
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(s.rate));
  info.channels = channels;
  info.format = sndfileFormat;
  std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open(path.c_str(), SFM_WRITE, &info), sf_close);
  if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  configure(file.get());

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
  // FLAC, Ogg and MP3 finish their last frames on closing.
  if (sf_close(file.release()) != 0) throw std::runtime_error(path + ": could not be finished");
}

// libsndfile's MPEG encoder takes a compression level from 0 (its highest
// bit rate) to 1 (its lowest), linear in kbit/s over the range of the
// MPEG version the rate calls for.
double Mp3Compression(double rate, int kbps) {
  const double highest = rate >= 32000 ? 320 : rate >= 16000 ? 160 : 64;
  const double lowest = rate >= 32000 ? 32 : 8;
  return std::clamp((highest - kbps) / (highest - lowest), 0.0, 1.0);
}

// Vorbis quality 0..10 is libsndfile's compression level 1..0.
constexpr double kVorbisQualities = 10;

void Set(SNDFILE *file, int command, double value, const std::string &path) {
  if (sf_command(file, command, &value, sizeof value) != SF_TRUE)
    throw std::runtime_error(path + ": the encoder takes no such setting");
}

}  // namespace

void WriteRecording(const std::string &path, const Signal &s, Format format, int channels, int signalChannel) {
  Write(path, s, SndfileFormat(format), channels, signalChannel, [](SNDFILE *) {});
}

void WriteMp3(const std::string &path, const Signal &s, int kbps) {
  Write(path, s, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 0, [&](SNDFILE *file) {
    // The setting's answer is no sign of success in libsndfile 1.2; the
    // mode read back is.
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    if (sf_command(file, SFC_GET_BITRATE_MODE, nullptr, 0) != SF_BITRATE_MODE_CONSTANT)
      throw std::runtime_error(path + ": no constant bit rate");
    Set(file, SFC_SET_COMPRESSION_LEVEL, Mp3Compression(s.rate, kbps), path);
  });
}

void WriteVorbis(const std::string &path, const Signal &s, double quality) {
  Write(path, s, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 0, [&](SNDFILE *file) {
    Set(file, SFC_SET_COMPRESSION_LEVEL, 1 - quality / kVorbisQualities, path);
  });
}

Signal ReadSound(const std::string &path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  Signal s{static_cast<double>(info.samplerate), {}};
  std::vector<float> frames(static_cast<std::size_t>(kFramesPerWrite * info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_float(file.get(), frames.data(), kFramesPerWrite);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) s.samples.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
  }
  return s;
}

}  // namespace channel
