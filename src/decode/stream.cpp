// The recording as the demodulator hears it: one channel, brought down to
// a working rate, with DC and mains hum taken out, streamed through a ring
// so memory stays the same whatever the recording's length.
#include <sonitra/decode.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Below this the 1-bit tone of the slowest tape (2000 Hz at 1000 baud)
// would lie above the Nyquist frequency.
constexpr int LowestRate = 4000;
// No sound card records faster; a header claiming more is not a recording.
constexpr int HighestRate = 768000;
constexpr int MostChannels = 8;

// Faster recordings are averaged down by a whole factor to at least this
// rate: the highest 1-bit tone (4000 baud played 10 % fast, 8.8 kHz) stays
// below its Nyquist frequency, and every sample after costs half or less.
constexpr int LowestWorkingRate = 20000;

// A 2nd-order high pass, its corner well below the lowest tape tone (900 Hz
// for 1000 baud played 10 % slow), takes out DC and 50 or 60 Hz hum: a hum
// as loud as the signal comes out 25 dB down.
constexpr double HighPassHz = 250;

// Samples the stream is run before the place it restarts at, so the high
// pass has settled there: ten of its time constants and more.
constexpr double SettleSeconds = 0.01;

// A sample beyond a thousand times full scale (1), or one that is no
// number at all (a float file's NaN or infinity), holds no tape signal: it
// is heard as silence, so that it cannot throw the filters and levels
// behind it off for the rest of the tape. Every sample enters here, from
// whatever source.
constexpr float LoudestSample = 1000;

float Heard(float sample) { return std::fabs(sample) <= LoudestSample ? sample : 0.0F; }

// Working samples made from one read of the frames.
constexpr long long ChunkSamples = 2048;
constexpr long long RingSize = 2 * StreamHistory;  // history, and a chunk made ahead
constexpr long long RingMask = RingSize - 1;

FrameSource Source;
int Rate = 0;
int Channels = 0;
int Channel = 0;
int Decimation = 1;
std::vector<float> Frames;
float Ring[RingSize];
long long FirstSample = 0;  // where the stream last restarted
long long Produced = 0;     // position of the next sample the stream makes
bool Ended = false;
long long FramePosition = 0;  // the source's next frame
long long HeldFrames = 0;     // the farthest frame read: what the file holds

HighPass Stage;  // DC and hum out

// Samples handed over in memory, such as those a browser decoded.
const float *Memory = nullptr;
long long MemoryFrames = 0;
long long MemoryAt = 0;

long long ReadMemory(float *frames, long long count) {
  const long long read = std::min(count, MemoryFrames - MemoryAt);
  std::copy(Memory + MemoryAt * Channels, Memory + (MemoryAt + read) * Channels, frames);
  MemoryAt += read;
  return read;
}

bool SeekMemory(long long frame) {
  if (frame > MemoryFrames) return false;
  MemoryAt = frame;
  return true;
}

void ForgetMemory() { Memory = nullptr; }

// Reads one chunk of frames and appends its working samples to the ring.
// A last few frames short of a whole working sample are left out.
void Produce() {
  const long long frames = Source.Read(Frames.data(), ChunkSamples * Decimation);
  if (frames > 0) FramePosition += frames;
  if (FramePosition > HeldFrames) HeldFrames = FramePosition;
  const long long samples = frames / Decimation;
  if (samples <= 0) {
    Ended = true;
    return;
  }
  const int step = Channels;
  const float *frame = Frames.data() + Channel;
  float summed[ChunkSamples];
  for (long long n = 0; n < samples; ++n) summed[n] = 0;
  for (int d = 0; d < Decimation; ++d) {
    const float *from = frame + static_cast<std::ptrdiff_t>(d) * step;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(Decimation) * step;
    for (long long n = 0; n < samples; ++n) summed[n] += Heard(from[n * stride]);
  }
  for (long long n = 0; n < samples; ++n) {
    Ring[Produced & RingMask] = static_cast<float>(Filtered(Stage, summed[n]));
    ++Produced;
  }
}

}  // namespace

// The Q of a 2nd-order Butterworth filter, flat up to its corner.
constexpr double ButterworthQ = 0.70710678118654752;

namespace {

// The section's poles at the corner, and its zeros at 0 Hz for a high pass
// or at half the rate for a low pass.
HighPass DesignButterworth(double hz, double rate, bool low) {
  HighPass f;
  const double w = 2 * Pi * hz / rate;
  const double alpha = std::sin(w) / (2 * ButterworthQ);
  const double a0 = 1 + alpha;
  const double zeros = low ? 1 - std::cos(w) : 1 + std::cos(w);
  f.B0 = zeros / 2 / a0;
  f.B1 = (low ? zeros : -zeros) / a0;
  f.B2 = f.B0;
  f.A1 = -2 * std::cos(w) / a0;
  f.A2 = (1 - alpha) / a0;
  return f;
}

}  // namespace

HighPass DesignHighPass(double hz, double rate) { return DesignButterworth(hz, rate, false); }

HighPass DesignLowPass(double hz, double rate) { return DesignButterworth(hz, rate, true); }

bool StartStream(int rate, int channels, long long promisedFrames, const FrameSource &source,
                 RecordingFormat &format) {
  if (rate < LowestRate || rate > HighestRate || channels < 1 || channels > MostChannels) {
    source.Close();
    return false;
  }
  Source = source;
  Rate = rate;
  Channels = channels;
  Decimation = rate / LowestWorkingRate > 1 ? rate / LowestWorkingRate : 1;
  Frames.assign(static_cast<std::size_t>(ChunkSamples) * Decimation * channels, 0.0F);
  format.Rate = rate;
  format.Channels = channels;
  format.PromisedFrames = promisedFrames;
  HeldFrames = 0;
  return true;
}

bool OpenSamples(const float *frames, long long count, int channels, int rate, RecordingFormat &format) {
  CloseRecording();
  Memory = frames;
  MemoryFrames = count;
  MemoryAt = 0;
  return StartStream(rate, channels, 0, FrameSource{ReadMemory, SeekMemory, ForgetMemory}, format);
}

void CloseRecording() {
  if (Source.Close != nullptr) Source.Close();
  Source = FrameSource{};
  Frames.clear();
  Frames.shrink_to_fit();
}

bool StartChannel(int channel, long long sample) {
  const auto settle = static_cast<long long>(SettleSeconds * WorkingRate());
  const long long first = sample > settle ? sample - settle : 0;
  if (!Source.Seek(first * Decimation)) return false;
  FramePosition = first * Decimation;
  Channel = channel;
  FirstSample = first;
  Produced = first;
  Ended = false;
  Stage = DesignHighPass(HighPassHz, WorkingRate());  // and nothing of the samples before
  return true;
}

long long FramesHeld() { return HeldFrames; }

double WorkingRate() { return static_cast<double>(Rate) / Decimation; }

double SecondsAt(double sample) { return sample * Decimation / Rate; }

const float *SamplesFrom(long long sample, long long &count) {
  count = 0;
  if (sample < FirstSample || sample < Produced - RingSize) return nullptr;
  while (sample >= Produced && !Ended) Produce();
  if (sample >= Produced) return nullptr;
  const long long at = sample & RingMask;
  const long long together = RingSize - at;
  count = Produced - sample < together ? Produced - sample : together;
  return Ring + at;
}
