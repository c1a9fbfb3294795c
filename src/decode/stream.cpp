// The recording as the demodulator hears it: one channel, its clicks taken
// out, brought down to a working rate, with DC and mains hum taken out,
// streamed through a ring so memory stays the same whatever the
// recording's length.
#include <sonitra/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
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

// A click (dust or a scratch on the tape, a spark in the player) lasts a
// sample or two at the file's rate and stands far above the signal on both
// sides of it; averaged down and filtered it would smear into the bits
// around it. Taken out first, where it is still that narrow, it is
// replaced by what the samples on either side show. Nothing a tape
// holds looks like it: a tape's half-cycle lasts two samples and more even
// at 22050 Hz, and what follows a click is the signal it broke into, not
// more of the same height, as after the first edge of a tone that starts
// out of silence.
//
// The longest click: three that overlap or touch.
constexpr int ClickLongest = 6;
// The farthest sample before a click that the first, quick look holds it
// against: the better part of a half-cycle of the highest tone at 22050
// Hz, so that the samples looked at reach its peak.
constexpr int ClickBefore = 8;
// The samples after it, beyond the longest click, held against it: more,
// as some of them may be other clicks', and a tone starting out of
// silence, which the samples before would not show, must reach its height
// in them again and again, though a sine of a 2400-baud tape at 48 kHz
// comes near its peaks in only two samples of five. What they reach is
// taken but for their highest and lowest few: those of four more clicks
// close by.
constexpr int ClickAfter = 48;
constexpr int ClickOthers = 8;
// How far from the middle of the band the signal keeps to on both sides a
// click reaches, against half the band's width: the overshoot of a
// filtered or compressed tape stays below it; a click of three times the
// signal's peak, opposite to it, reaches twice the peak.
constexpr float ClickRatio = 1.5F;
// Below this nothing is taken for a click: the hiss and the last bits of a
// quiet recording.
constexpr float ClickFloor = 1.0F / 4096;
// The samples kept before a click for the half-cycles it is mended from:
// the one it broke into and a whole one before, of the 0-bit tone of 1200
// baud at 48 kHz (21 samples a half-cycle) played a quarter slow.
constexpr int ClickHistory = 64;
// The samples read ahead of those passed on, for a click and what follows.
constexpr int ClickAhead = ClickLongest + ClickAfter;
// A sample not known (before the stream restarted, past its end) is taken
// as loud as any, so that no click is found beside it.
constexpr float UnknownSample = LoudestSample;

// The band the signal keeps to around `line[n]`, from the samples before
// it and those after it but for their highest and lowest few (other
// clicks'): its middle and half its width. Held against the band's middle,
// a click stands out of a tape riding on DC or hum as it does out of a
// centred one, and the samples of such a tape that lie far from the middle
// line are not taken for one.
struct Band {
  float Middle = 0;
  float Half = 0;
};

// `line` holds ClickHistory samples before n, clicks taken out, and
// ClickAhead from n on.
Band BandAround(const float *line, long long n) {
  float low = line[n - 1];
  float high = low;
  for (int k = 2; k <= ClickHistory; ++k) {
    low = std::min(low, line[n - k]);
    high = std::max(high, line[n - k]);
  }
  float highest[ClickOthers + 1];
  float lowest[ClickOthers + 1];
  std::fill(std::begin(highest), std::end(highest), -UnknownSample);
  std::fill(std::begin(lowest), std::end(lowest), UnknownSample);
  for (long long k = n + ClickLongest; k < n + ClickAhead; ++k) {
    float up = line[k];
    for (float &h : highest)
      if (up > h) std::swap(up, h);
    float down = line[k];
    for (float &l : lowest)
      if (down < l) std::swap(down, l);
  }
  high = std::max(high, highest[ClickOthers]);
  low = std::min(low, lowest[ClickOthers]);
  // Then every sample after it that stays near that band widens it to
  // what the signal itself reaches: the few left out may be its own.
  const Band rough{(high + low) / 2, (high - low) / 2};
  for (long long k = n + 1; k < n + ClickAhead; ++k) {
    if (std::fabs(line[k] - rough.Middle) > ClickRatio * rough.Half) continue;
    low = std::min(low, line[k]);
    high = std::max(high, line[k]);
  }
  return {(high + low) / 2, (high - low) / 2};
}

// A stretch out of the band longer than the longest click, up to as many
// samples more as the band leaves out after it as other clicks', may be
// more clicks overlapping (four over seven samples) or the signal's own (an
// echo's copy of a square half-cycle in step with the tape's): it is left
// as it is, and what it held is not known.
constexpr int ClickSuspectLongest = ClickLongest + ClickOthers;

// The click, if one starts at `line[n]` out of the band around it: the
// sample after its last, or n when none starts there; `suspect` when it is
// longer than a click.
long long ClickEnd(const float *line, long long n, const Band &band, bool &suspect) {
  long long end = n;
  while (end - n <= ClickSuspectLongest && std::fabs(line[end] - band.Middle) > ClickRatio * band.Half) ++end;
  suspect = end - n > ClickLongest;
  return end - n <= ClickSuspectLongest ? end : n;  // a longer stretch is the signal's own
}

// What any click at `line[n]` stands above, checked first as it is cheap:
// a few of the samples before it, spread so that a tone's zero crossing
// does not hide its last peak.
inline int StandsOut(const float *line, long long n) {
  const float before = std::max(std::max(std::fabs(line[n - 1]), std::fabs(line[n - 3])),
                                std::max(std::fabs(line[n - 5]), std::fabs(line[n - ClickBefore])));
  return static_cast<int>(std::fabs(line[n]) > std::max(ClickRatio * before, ClickFloor));
}

// The share of the samples after a click that may stray from the tone
// carried on through it: where a tone's half-cycles are not whole samples
// long, its edges fall a sample early or late.
constexpr long long ClickAstray = 4;

// Which side of the band's middle a sample lies on, beyond half the way
// to its edge: 1 above, -1 below, 0 near the middle.
int Side(float sample, const Band &band) {
  const float off = sample - band.Middle;
  return off > band.Half / 2 ? 1 : off < -band.Half / 2 ? -1 : 0;
}

// The length of the signal's last whole half-cycle before `line[n]`, from
// where it went beyond the middle on one side to where it went beyond it
// on the other; 0 when the samples kept show none.
long long HalfCycleBefore(const float *line, long long n, const Band &band) {
  long long starts[2] = {};  // of the half-cycle at n, and the one before
  int side = 0;
  int found = -1;
  for (long long k = n - 1; k >= n - ClickHistory; --k) {
    const int here = Side(line[k], band);
    if (here == 0) continue;
    if (here != side) {
      if (++found == 2) return starts[0] - starts[1];
      side = here;
    }
    starts[found] = k;
  }
  return 0;
}

// Puts back the samples under a click from `line[n]` to `line[end]`. A
// click may hide a whole half-cycle of a tone, and a line between the
// samples around it would join the half-cycles either side into one (on a
// header tone, a 0 bit): so the half-cycle before it is carried on, turned
// over about the band's middle, through the click, where the samples after
// it show the tone going on so. Elsewhere (the bits changed, or no tone)
// the line. Where the two part, one crossing to the other side of the
// middle and the other not, the click hid whether a half-cycle lay there
// (the high tone's, or the first half of the low tone's), and so which bit
// it broke into: the samples after it may fit both. True for such a mend.
bool MendClick(float *line, long long n, long long end, const Band &band) {
  const float from = line[n - 1];
  const float step = (line[end] - from) / static_cast<float>(end - n + 1);
  const auto onLine = [from, step, n](long long k) { return from + step * static_cast<float>(k - n + 1); };
  const long long half = HalfCycleBefore(line, n, band);
  bool parts = false;
  if (half > 0) {
    for (long long k = n; k < end; ++k) {
      line[k] = 2 * band.Middle - line[k - half];
      parts = parts || Side(line[k], band) * Side(onLine(k), band) < 0;
    }
    const long long last = std::min(end + half, n + ClickAhead);
    long long astray = 0;
    for (long long k = end; k < last; ++k) astray += Side(line[k], band) != -Side(line[k - half], band) ? 1 : 0;
    if (last - end >= 2 && ClickAstray * astray <= last - end) return parts;
  }
  for (long long k = n; k < end; ++k) line[k] = onLine(k);
  return parts;
}

// Samples looked over at once for a click; almost always none stands out,
// and a stretch without one costs few operations a sample.
constexpr long long ClickScan = 32;

// Takes the clicks out of `count` samples at `line`, which holds
// ClickHistory samples before them, already passed on, and ClickAhead after;
// `doubt` marks the samples of those whose mend is not known to be right
// with the doubt it leaves. Returns the sample after the last so marked, 0
// for none.
long long TakeOutClicks(float *line, unsigned char *doubt, long long count) {
  long long doubtEnd = 0;
  for (long long n = 0; n < count;) {
    const long long last = std::min(count, n + ClickScan);
    int any = 0;
    for (long long k = n; k < last; ++k) any |= StandsOut(line, k);
    if (any == 0) {
      n = last;
      continue;
    }
    for (; n < last; ++n) {
      if (StandsOut(line, n) == 0) continue;
      const Band band = BandAround(line, n);
      bool suspect = false;
      const long long end = ClickEnd(line, n, band, suspect);
      if (end == n) continue;
      // A click steps in or out by its height, further than the band is
      // wide, as no edge of a tape does (where it falls on an edge, the
      // edge takes from one of its steps and adds to the other): a stretch
      // longer than a click that does neither is the signal's own (a 0
      // bit's half-cycle on a tape whose 1 bits a low pass took down), and
      // a shorter one may be too (a peak where an echo's copies add): its
      // mend is not known to be wrong.
      const bool steps = std::fabs(line[n] - line[n - 1]) > 2 * band.Half ||
                         std::fabs(line[end - 1] - line[end]) > 2 * band.Half;
      const bool parts = !suspect && MendClick(line, n, end, band);
      if (steps && (parts || suspect)) {
        std::fill(doubt + n, doubt + end, static_cast<unsigned char>(suspect ? Doubt::Unknown : Doubt::HalfCycle));
        doubtEnd = end;
      }
      n = end - 1;
    }
  }
  return doubtEnd;
}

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
// The channel at the file's rate: History samples already passed on,
// ClickAhead read ahead (Ahead of them, fewer before the first chunk), then
// a chunk's; and which of them a doubtful mend wrote.
std::vector<float> Line;
std::vector<unsigned char> LineDoubt;
long long History = ClickHistory;
long long Ahead = 0;
long long Known = 0;  // of the History samples, those the stream read since it restarted
long long Next = 0;   // where in the line the next working sample's frames start

// Averaged down by plain sums of Decimation frames, a tape's tones would
// take with them what lay above the working rate's Nyquist frequency,
// folded back below it: at 44.1 kHz the third harmonic of a square 5.5 kHz
// tone (the MSX's own 2400-baud 1 bit) lands at 5.55 kHz, on the tone
// itself, by an amount that changes with where each bit falls against the
// frames summed, and swings the 1 bit's level by a fifth and more. So each
// working sample is a low pass of the frames around the ones it sums: a
// sinc with its corner at the working rate's Nyquist frequency, under a
// Hann window reaching this many working samples each side. At 44.1 kHz it
// keeps the tones up to 7.2 kHz within 4 % and lets 6 % of 14.4 kHz and
// under 1 % of 16.5 kHz through; its middle is that of the frames summed
// before, so the working samples keep their place.
constexpr long long LowPassReach = 3;
std::vector<float> Taps;  // summing to Decimation, as the frames' sum did
std::vector<float> Sums;  // the working samples of a chunk, before the high pass

void DesignTaps() {
  const long long reach = LowPassReach * Decimation;
  const long long count = Decimation + 2 * reach;
  const double middle = static_cast<double>(count - 1) / 2;
  std::vector<double> taps(count);
  double sum = 0;
  for (long long k = 0; k < count; ++k) {
    const double x = Pi * (static_cast<double>(k) - middle) / Decimation;
    const double sinc = x == 0 ? 1 : std::sin(x) / x;
    const double window = 0.5 - 0.5 * std::cos(2 * Pi * static_cast<double>(k + 1) / static_cast<double>(count + 1));
    taps[k] = sinc * window;
    sum += taps[k];
  }
  Taps.assign(count, 0.0F);
  for (long long k = 0; k < count; ++k) Taps[k] = static_cast<float>(taps[k] * Decimation / sum);
}
float Ring[RingSize];
// The working samples up to each, from where the stream restarted, whose
// middle frames a mend left with at least each doubt; counted round in 16
// bits, which hold the count of any stretch the ring holds.
constexpr int DoubtKinds = 2;
std::uint16_t DoubtsUpTo[DoubtKinds][RingSize];
std::uint16_t Doubts[DoubtKinds] = {};
long long DoubtEnd = 0;  // in the line: the frame after the last a doubtful mend wrote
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

// Adds a tap of the low pass, times the frames `from` and `mirror` on, to
// the sums of that many working samples, `step` frames apart.
inline void AddTap(float *sums, long long samples, long long step, float tap, const float *from,
                   const float *mirror) {
  for (long long n = 0; n < samples; ++n) sums[n] += tap * (from[n * step] + mirror[n * step]);
}

// Reads one chunk of frames, takes the clicks out of its channel and
// appends its working samples to the ring. A last few frames short of a
// whole working sample are left out.
void Produce() {
  const long long chunk = ChunkSamples * Decimation;
  const long long wanted = chunk + ClickAhead - Ahead;
  const long long frames = Source.Read(Frames.data(), wanted);
  if (frames > 0) FramePosition += frames;
  if (FramePosition > HeldFrames) HeldFrames = FramePosition;
  float *line = Line.data() + History;
  const float *frame = Frames.data() + Channel;
  for (long long n = 0; n < frames; ++n) line[Ahead + n] = Heard(frame[n * Channels]);
  long long held = Ahead + (frames > 0 ? frames : 0);
  long long passed = held - ClickAhead;
  const bool end = frames < wanted;
  if (end) {  // the end: what was read ahead is passed on too
    std::fill(line + held, line + held + ClickAhead, UnknownSample);
    passed = held;
  }
  if (passed < 0) passed = 0;
  unsigned char *doubt = LineDoubt.data() + History;
  std::fill(doubt + Ahead, LineDoubt.data() + LineDoubt.size(), 0);
  DoubtEnd = std::max(DoubtEnd, TakeOutClicks(line, doubt, passed));
  // A working sample is made once the low pass's frames after it are
  // clean of clicks; at the end, and before the stream restarted, the
  // frames it lacks count as silence.
  const long long reach = LowPassReach * Decimation;
  std::fill(line - History, line - Known, 0.0F);
  if (end) std::fill(line + held, line + held + reach, 0.0F);
  const long long limit = end ? held - Decimation : passed - Decimation - reach;
  const long long samples = Next <= limit ? (limit - Next) / Decimation + 1 : 0;
  // Tap by tap over all the samples, so that no sample waits for the sum
  // before it, each tap with its mirror, which is as large (a middle one,
  // with itself, at half its size).
  float *sums = Sums.data();
  std::fill(sums, sums + samples, 0.0F);
  const auto count = static_cast<long long>(Taps.size());
  for (long long k = 0; 2 * k < count; ++k) {
    const float tap = 2 * k + 1 == count ? Taps[k] / 2 : Taps[k];
    const float *from = line + Next - reach + k;
    const float *mirror = line + Next - reach + count - 1 - k;
    // 44.1 and 48 kHz, nearly every recording, step by 2 frames: as a
    // constant, the compiler makes vector loads of it.
    if (Decimation == 2) {
      AddTap(sums, samples, 2, tap, from, mirror);
    } else {
      AddTap(sums, samples, Decimation, tap, from, mirror);
    }
  }
  for (long long n = 0; n < samples; ++n) {
    Ring[Produced & RingMask] = static_cast<float>(Filtered(Stage, sums[n]));
    // The frames it sums the most of.
    const long long frames = Next + n * Decimation;
    if (frames < DoubtEnd) {
      const unsigned char most = *std::max_element(doubt + frames, doubt + frames + Decimation);
      for (int kind = 0; kind < DoubtKinds; ++kind) Doubts[kind] = static_cast<std::uint16_t>(Doubts[kind] + (most > kind ? 1 : 0));
    }
    for (int kind = 0; kind < DoubtKinds; ++kind) DoubtsUpTo[kind][Produced & RingMask] = Doubts[kind];
    ++Produced;
  }
  Next += samples * Decimation;
  // What the next chunk's clicks and low pass are held against, and what
  // was read ahead.
  if (passed > 0) {
    std::copy(line + passed - History, line + held, Line.data());
    std::copy(doubt + passed - History, doubt + held, LineDoubt.data());
  }
  Next -= passed;
  DoubtEnd -= passed;
  Known = std::min(History, Known + passed);
  Ahead = held - passed;
  if (samples <= 0) Ended = true;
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
  DesignTaps();
  // The low pass of a working sample waiting for the frames after it
  // reaches back a working sample and twice its reach.
  History = std::max<long long>(ClickHistory, Decimation + 2 * LowPassReach * Decimation);
  const std::size_t chunk = static_cast<std::size_t>(ChunkSamples) * Decimation + ClickAhead;
  Frames.assign(chunk * channels, 0.0F);
  Line.assign(History + chunk + ClickAhead + LowPassReach * Decimation, 0.0F);
  LineDoubt.assign(Line.size(), 0);
  Sums.assign(Line.size() / Decimation + 1, 0.0F);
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
  Line.clear();
  Line.shrink_to_fit();
  LineDoubt.clear();
  LineDoubt.shrink_to_fit();
  Sums.clear();
  Sums.shrink_to_fit();
}

bool StartChannel(int channel, long long sample) {
  const auto settle = static_cast<long long>(SettleSeconds * WorkingRate());
  const long long first = sample > settle ? sample - settle : 0;
  if (!Source.Seek(first * Decimation)) return false;
  FramePosition = first * Decimation;
  Channel = channel;
  FirstSample = first;
  Produced = first;
  std::fill(std::begin(Doubts), std::end(Doubts), 0);
  DoubtEnd = 0;
  Ended = false;
  std::fill(Line.begin(), Line.begin() + History, UnknownSample);
  std::fill(LineDoubt.begin(), LineDoubt.end(), 0);
  Ahead = 0;
  Known = 0;
  Next = 0;
  Stage = DesignHighPass(HighPassHz, WorkingRate());  // and nothing of the samples before
  return true;
}

long long FramesHeld() { return HeldFrames; }

double WorkingRate() { return static_cast<double>(Rate) / Decimation; }

double SecondsAt(double sample) { return sample * Decimation / Rate; }

long long DoubtfulSamples(long long from, long long to, Doubt least) {
  from = std::max(from, std::max(FirstSample, Produced - RingSize + 1));
  to = std::min(to, Produced);
  if (to <= from) return 0;
  const std::uint16_t *upTo = DoubtsUpTo[static_cast<int>(least) - 1];
  const std::uint16_t before = from > FirstSample ? upTo[(from - 1) & RingMask] : 0;
  return static_cast<std::uint16_t>(upTo[(to - 1) & RingMask] - before);
}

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
