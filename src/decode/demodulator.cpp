// The demodulator: finds each header tone and measures its cycle, then
// reads the framed bytes after it by correlating every bit with the two
// tones of the cassette signal, each bit over its own length, following
// the tape's speed byte by byte, or by timing each cycle between its edges,
// or by weighing each bit whole as one long cycle or two short ones.
#include <sonitra/decode.h>
#include <sonitra/signal.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

// ---- Header tones ------------------------------------------------------
//
// A header tone is a run of 1 bits: one tone at twice the baud rate. It is
// found from its zero crossings, which a Schmitt trigger on the signal's
// own level keeps clear of noise: a crossing counts only once the signal
// has gone on to half its level.

// The level follows the signal over a few cycles of the lowest tone.
constexpr double LevelSeconds = 0.002;
constexpr float Hysteresis = 0.5F;
// Nor does the trigger go below a millionth of full scale (120 dB down, far
// below the least step of a 16-bit recording): in a recording's digital
// silence the filters' last traces ring on at 1e-15 and less, and at their
// own level they would make a tone.
constexpr float LeastTrigger = 1e-6F;
// The 1-bit tone of 1000 to 4000 baud, played a quarter slow to 10 % fast:
// a tape at 1200 baud played at 0.7 of its speed still shows its header.
constexpr double LowestOneTone = 1500;
constexpr double HighestOneTone = 9700;
// Hum the stream's high pass leaves holds the signal off the middle line
// at its peaks, so that some cycles miss the trigger and runs break: the
// tone is searched for on the signal high-passed once more, at this share
// of the lowest 1-bit tone. A single tone's cycles keep their length
// through it.
constexpr double LeaderHighPassShare = 0.2;
// Cycles in a row, each within this much of the mean of those before it,
// make a run; runs of about the same cycle, each of at least ShortestRun
// cycles and with at most a few cycles of noise between them, make a
// header tone once they hold LeaderCycles. Between two start bits a byte
// holds at most ten 1 bits, twenty cycles, so no run of bytes makes a run
// this long. The MSX asks for 1111 cycles; a tape's shortest header tone
// has thousands.
constexpr double CycleTolerance = 0.3;
constexpr int ShortestRun = 16;
constexpr int LeaderCycles = 256;
constexpr double MostGapCycles = 8;
// Noise can cut one cycle into pieces; these many at most are put together,
// once a run has settled on its cycle (before, pieces put together could
// settle it on two cycles).
constexpr int MostPieces = 4;
// The cycle is measured over the tone's latest cycles: the speed of the
// tape where its bytes begin, not where the tone began.
constexpr int MeasuredCycles = 16;

// A run of even cycles, as the Schmitt trigger's rising edges give them.
struct Run {
  int Cycles = 0;
  double Start = 0;
  double LastEdge = 0;
  double Recent[MeasuredCycles] = {};
  double RecentSum = 0;
};

double MeanCycle(const Run &run) {
  return run.RecentSum / (run.Cycles < MeasuredCycles ? run.Cycles : MeasuredCycles);
}

void OpenRun(Run &run, double cycle, double edge) {
  run = Run{};
  run.Cycles = 1;
  run.Start = edge - cycle;
  run.LastEdge = edge;
  run.Recent[0] = cycle;
  run.RecentSum = cycle;
}

bool Continues(const Run &run, double cycle) {
  return run.Cycles > 0 && std::fabs(cycle - MeanCycle(run)) <= CycleTolerance * MeanCycle(run);
}

void Extend(Run &run, double cycle, double edge) {
  double &oldest = run.Recent[run.Cycles % MeasuredCycles];
  run.RecentSum += cycle - oldest;
  oldest = cycle;
  ++run.Cycles;
  run.LastEdge = edge;
}

// The runs of one header tone so far.
struct Chain {
  int Cycles = 0;
  double Start = 0;
  double End = 0;
  double Cycle = 0;
};

// Adds a finished run to the chain, or starts the chain over with it.
void Join(Chain &chain, const Run &run) {
  const double mean = MeanCycle(run);
  const bool near = chain.Cycles > 0 && std::fabs(mean - chain.Cycle) <= CycleTolerance * chain.Cycle &&
                    run.Start - chain.End <= MostGapCycles * chain.Cycle;
  if (!near) {
    chain.Cycles = 0;
    chain.Start = run.Start;
  }
  chain.Cycles += run.Cycles;
  chain.End = run.LastEdge;
  chain.Cycle = mean;
}

}  // namespace

bool FindLeader(long long from, Leader &leader) {
  const double rate = WorkingRate();
  HighPass below = DesignHighPass(LeaderHighPassShare * LowestOneTone, WorkingRate());
  const double shortest = rate / HighestOneTone;
  const double longest = rate / LowestOneTone;
  const auto follow = static_cast<float>(1 / (LevelSeconds * rate));
  float level = 0;
  float previous = 0;
  bool high = false;
  double zero = static_cast<double>(from);  // the latest zero crossing
  double edge = -1;                         // the latest rising edge
  double pending = 0;                       // pieces of a cycle so far
  int pieces = 0;
  Run run;
  Chain chain;
  for (long long n = from;;) {
    long long count = 0;
    const float *x = SamplesFrom(n, count);
    if (count == 0) return false;
    for (long long i = 0; i < count; ++i) {
      const auto s = static_cast<float>(Filtered(below, x[i]));
      level += (std::fabs(s) - level) * follow;
      if ((s > 0) != (previous > 0)) zero = static_cast<double>(n + i - 1) + previous / (previous - s);
      previous = s;
      const float trigger = std::max(Hysteresis * level, LeastTrigger);
      if (high) {
        high = s >= -trigger;
        continue;
      }
      if (s <= trigger) continue;
      high = true;
      if (edge < 0) {
        edge = zero;
        continue;
      }
      // A first piece of half the run's cycle is a cycle of a tone twice as
      // high, not a piece: a room's reverberation after a block rings on in
      // its low tone, and the next header tone's cycles, put together in
      // pairs, would carry that run on through the header tone and the
      // block after it.
      const bool half = pieces == 0 && run.Cycles > 0 &&
                        std::fabs(zero - edge - MeanCycle(run) / 2) <= CycleTolerance * MeanCycle(run) / 2;
      pending += zero - edge;
      edge = zero;
      if (run.Cycles >= MeasuredCycles && !half && pending < (1 - CycleTolerance) * MeanCycle(run) &&
          ++pieces < MostPieces)
        continue;
      const double cycle = pending;
      pending = 0;
      pieces = 0;
      if (Continues(run, cycle)) {
        Extend(run, cycle, edge);
        continue;
      }
      if (run.Cycles >= ShortestRun) {
        Join(chain, run);
        if (chain.Cycles >= LeaderCycles) {
          leader.Start = chain.Start;
          leader.End = chain.End;
          leader.Cycle = chain.Cycle;
          leader.Level = level;
          return true;
        }
      }
      run = Run{};
      if (cycle >= shortest && cycle <= longest) OpenRun(run, cycle, edge);
    }
    n += count;
  }
}

namespace {

// ---- Bits --------------------------------------------------------------
//
// A 0 bit is one cycle of the low tone, a 1 bit two cycles of the high
// tone, and every bit opens on the same half swing. The two bits need not
// last equally long: the MSX's own 0 bit at 2400 baud is a sixth longer
// than its 1 bit, and converters make it anything from a fifth shorter to
// a quarter longer, so each tone has its own frequency. Both tones are
// mixed down once per sample into running sums; the correlation of any
// window with either tone, at any phase, is then the difference of two
// sums turned by the phase of the window's start.

struct Phasor {
  double Re;
  double Im;
};

Phasor Times(Phasor a, Phasor b) { return {a.Re * b.Re - a.Im * b.Im, a.Re * b.Im + a.Im * b.Re}; }

Phasor Conjugate(Phasor a) { return {a.Re, -a.Im}; }

// The square of a phasor's magnitude.
double Norm(Phasor a) { return a.Re * a.Re + a.Im * a.Im; }

double Magnitude(Phasor a) { return std::sqrt(Norm(a)); }

struct Sums {
  Phasor Low;
  Phasor High;
};

constexpr long long MixRingSize = 1 << 13;
constexpr long long MixMask = MixRingSize - 1;
// Mixing runs this far ahead of the windows asked for, so that each pass of
// its loop takes many samples.
constexpr long long MixAhead = 256;

// The tones' phasors come from a table of one cycle, indexed by a phase
// counted in 2^-64 of a cycle: no rounding builds up over the longest
// block, and a step costs an addition. 4096 steps a cycle put every phasor
// within 0.0008 radians of its phase.
constexpr int TurnBits = 12;
constexpr unsigned TurnSteps = 1U << TurnBits;
constexpr double CycleUnits = 18446744073709551616.0;  // 2^64

struct FloatPhasor {
  float Re;
  float Im;
};

// e^(-i 2 pi k / TurnSteps) for k = 0 ... TurnSteps - 1.
const FloatPhasor *Turns() {
  static const std::vector<FloatPhasor> table = [] {
    std::vector<FloatPhasor> turns(TurnSteps);
    for (unsigned k = 0; k < TurnSteps; ++k) {
      const double phase = 2 * Pi * k / TurnSteps;
      turns[k] = {static_cast<float>(std::cos(phase)), static_cast<float>(-std::sin(phase))};
    }
    return turns;
  }();
  return table.data();
}

unsigned TurnAt(std::uint64_t phase) { return static_cast<unsigned>(phase >> (64 - TurnBits)); }

Sums Mixed[MixRingSize];  // sums over the samples from MixOrigin up to each position
long long MixOrigin = 0;
long long MixedTo = 0;
// Each tone's frequency in radians per sample, its phase at MixedTo and
// its step per sample.
struct Tone {
  double Omega = 0;
  std::uint64_t Phase = 0;
  std::uint64_t Step = 0;
};
Tone LowTone;
Tone HighTone;

// A square cycle carries in its third harmonic, at three times its tone,
// a ninth of the energy its tone carries: where the header tone shows one
// (a tape of square cycles, not filtered down to its tones), each tone's
// third is mixed as well and added to the tone's correlation with the
// weight the header tone measured (below), so that every bit is weighed on
// more of its energy. A sine tape has none, and mixes none.
Sums MixedThirds[MixRingSize];
Tone LowThird;
Tone HighThird;
bool MixingThirds = false;
Phasor LowThirdWeight{0, 0};
Phasor HighThirdWeight{0, 0};

Tone ToneOf(double omega) { return {omega, 0, static_cast<std::uint64_t>(omega / (2 * Pi) * CycleUnits)}; }

// A room known (see "The room's sound" below) is taken out of every sample
// before it is mixed: a window's correlation less the taps' share of those
// earlier is the correlation of what the samples keep once each has the
// taps' share of the samples earlier taken out. Each phase counted from its
// own window's start, the taps do not depend on the tone's frequency, so
// that what each sample keeps of each tone is worked out once for every
// length a 0 bit is tried at. Recorded sums the samples as the recording
// holds them, which the room is heard on.
Room MixingRoom;
struct Kept {
  Phasor Low;
  Phasor High;
};
Kept KeptSamples[MixRingSize];
float RecordedSamples[MixRingSize];
long long KeptFrom = 0;  // the samples kept from here, those before counted as none
long long KeptTo = 0;
Sums Recorded[MixRingSize];

// The delay of a room's k-th tap in whole samples.
long long RoomDelay(const Room &room, std::size_t k) {
  return std::llround(room.First + static_cast<double>(k) * room.Step);
}

// Mixes from `origin` on: the low tone one cycle in `zeroBit` samples, the
// high tone two in `oneBit`, and their thirds where they are weighed.
void StartMixer(long long origin, double zeroBit, double oneBit) {
  MixOrigin = origin;
  MixedTo = origin;
  LowTone = ToneOf(2 * Pi / zeroBit);
  HighTone = ToneOf(4 * Pi / oneBit);
  Mixed[origin & MixMask] = Sums{{0, 0}, {0, 0}};
  Recorded[origin & MixMask] = Sums{{0, 0}, {0, 0}};
  if (origin < KeptFrom || origin > KeptTo || KeptTo - origin >= MixRingSize) KeptFrom = KeptTo = origin;
  if (!MixingThirds) return;
  LowThird = ToneOf(3 * LowTone.Omega);
  HighThird = ToneOf(3 * HighTone.Omega);
  MixedThirds[origin & MixMask] = Sums{{0, 0}, {0, 0}};
}

// Adds `s` turned by the phasor of each tone into `sums`, and steps the
// tones' phases on.
void MixSample(double s, Tone &low, Tone &high, const FloatPhasor *turns, Sums &sums) {
  const FloatPhasor l = turns[TurnAt(low.Phase)];
  const FloatPhasor h = turns[TurnAt(high.Phase)];
  sums.Low.Re += s * l.Re;
  sums.Low.Im += s * l.Im;
  sums.High.Re += s * h.Re;
  sums.High.Im += s * h.Im;
  low.Phase += low.Step;
  high.Phase += high.Step;
}

// What the sample x at MixedTo keeps of each tone, the room taken out.
Kept Keep(float x) {
  const long long at = MixedTo;
  if (at < KeptTo) return KeptSamples[at & MixMask];
  RecordedSamples[at & MixMask] = x;
  Kept kept{{x, 0}, {x, 0}};
  for (std::size_t k = 0; k < MixingRoom.Taps.size(); ++k) {
    const long long back = at - RoomDelay(MixingRoom, k);
    if (back < KeptFrom) break;
    const double earlier = RecordedSamples[back & MixMask];
    const RoomTap &tap = MixingRoom.Taps[k];
    kept.Low = {kept.Low.Re - tap.LowRe * earlier, kept.Low.Im - tap.LowIm * earlier};
    kept.High = {kept.High.Re - tap.HighRe * earlier, kept.High.Im - tap.HighIm * earlier};
  }
  KeptSamples[at & MixMask] = kept;
  KeptTo = at + 1;
  return kept;
}

// The sample x at MixedTo mixed with both tones (`low`, `high`), the room
// taken out; the sample as recorded is summed on.
Sums TakeOutRoom(float x, Phasor low, Phasor high) {
  const Sums &sum = Recorded[MixedTo & MixMask];
  Recorded[(MixedTo + 1) & MixMask] = {{sum.Low.Re + x * low.Re, sum.Low.Im + x * low.Im},
                                       {sum.High.Re + x * high.Re, sum.High.Im + x * high.Im}};
  const Kept kept = Keep(x);
  return {Times(kept.Low, low), Times(kept.High, high)};
}

// Mixes the `count` samples x from MixedTo on as MixUpTo does, with the
// room taken out.
void MixInRoom(const float *x, long long count) {
  const FloatPhasor *turns = Turns();
  Sums sums = Mixed[MixedTo & MixMask];
  for (long long i = 0; i < count; ++i) {
    const FloatPhasor low = turns[TurnAt(LowTone.Phase)];
    const FloatPhasor high = turns[TurnAt(HighTone.Phase)];
    const Sums sample = TakeOutRoom(x[i], {low.Re, low.Im}, {high.Re, high.Im});
    sums.Low = {sums.Low.Re + sample.Low.Re, sums.Low.Im + sample.Low.Im};
    sums.High = {sums.High.Re + sample.High.Re, sums.High.Im + sample.High.Im};
    ++MixedTo;
    Mixed[MixedTo & MixMask] = sums;
    LowTone.Phase += LowTone.Step;
    HighTone.Phase += HighTone.Step;
  }
}

bool MixUpTo(long long end) {
  const FloatPhasor *turns = Turns();
  while (MixedTo < end) {
    long long count = 0;
    const float *x = SamplesFrom(MixedTo, count);
    if (count == 0) return false;
    if (count > end - MixedTo + MixAhead) count = end - MixedTo + MixAhead;
    if (!MixingRoom.Taps.empty()) {
      MixInRoom(x, count);
      continue;
    }
    Sums sums = Mixed[MixedTo & MixMask];
    if (MixingThirds) {
      Sums thirds = MixedThirds[MixedTo & MixMask];
      for (long long i = 0; i < count; ++i) {
        MixSample(x[i], LowTone, HighTone, turns, sums);
        MixSample(x[i], LowThird, HighThird, turns, thirds);
        ++MixedTo;
        Mixed[MixedTo & MixMask] = sums;
        MixedThirds[MixedTo & MixMask] = thirds;
      }
      continue;
    }
    for (long long i = 0; i < count; ++i) {
      MixSample(x[i], LowTone, HighTone, turns, sums);
      ++MixedTo;
      Mixed[MixedTo & MixMask] = sums;
    }
  }
  return true;
}

// The running sums at time t, where each sample stands for the stretch of
// time half a sample either side of it: windows a few samples long then
// start and end between samples as the bits do.
Sums SumsAt(const Sums *ring, double t) {
  const double place = t + 0.5;
  const auto whole = static_cast<long long>(std::floor(place));
  const double part = place - static_cast<double>(whole);
  const Sums &a = ring[whole & MixMask];
  const Sums &b = ring[(whole + 1) & MixMask];
  return {{a.Low.Re + part * (b.Low.Re - a.Low.Re), a.Low.Im + part * (b.Low.Im - a.Low.Im)},
          {a.High.Re + part * (b.High.Re - a.High.Re), a.High.Im + part * (b.High.Im - a.High.Im)}};
}

// e^(i omega (t - MixOrigin)) of a tone, from the table as the mixing had it.
Phasor TurnAt(const Tone &tone, double t) {
  const double cycles = (t - static_cast<double>(MixOrigin)) * static_cast<double>(tone.Step) / CycleUnits;
  const FloatPhasor turn = Turns()[static_cast<unsigned>((cycles - std::floor(cycles)) * TurnSteps) & (TurnSteps - 1)];
  return {turn.Re, -turn.Im};
}

// What a tone correlates over a window from t whose running sums are `from`
// at its start and `to` at its end, the phase counted from t.
Phasor Window(const Tone &tone, double t, Phasor from, Phasor to) {
  return Times(TurnAt(tone, t), {to.Re - from.Re, to.Im - from.Im});
}

// The correlations of a bit's window from t with both tones, the low
// tone's over [t, t + zeroLength), the high tone's over [t, t + oneLength),
// each phase counted from t: for a bit that opens there low, a tone's
// imaginary part is its amplitude and its real part grows with the time
// the bit really opens later than t.
// A window that lies where no sample can (at a place that is no number,
// or beyond 2^53 samples, where a double no longer counts whole samples)
// correlates nothing, and its place is never made a sample count.
constexpr double FarthestPlace = 9007199254740992.0;

bool CorrelateIn(const Sums *ring, double t, double zeroLength, double oneLength, Sums &c, double doubtShift) {
  const double length = std::fmax(zeroLength, oneLength);
  if (!(std::fabs(t) + std::fabs(length) < FarthestPlace)) return false;
  const auto first = static_cast<long long>(std::floor(t + 0.5));
  const auto last = static_cast<long long>(std::floor(t + length + 0.5)) + 1;
  if (first < MixOrigin || !MixUpTo(last) || MixedTo - first >= MixRingSize) return false;
  const Sums a = SumsAt(ring, t);
  Phasor lowEnd = SumsAt(ring, t + zeroLength).Low;
  Phasor highEnd = SumsAt(ring, t + oneLength).High;
  // Samples of a stretch longer than a click, which its mend knows nothing
  // of, lean the bit neither way: each is taken out for the share of it the
  // window holds, so that no bit is decided on what the mend put there. A
  // window an echo is taken out with takes out the copies of those the
  // window it is taken out of leaves out, `doubtShift` earlier. (A mend that
  // may have hidden a half-cycle is taken as it is: a peak of the signal's
  // own, where an echo's copies add, can be taken for a click, and its
  // samples carry the bit.)
  const auto copied = [doubtShift](long long k) {
    return static_cast<long long>(std::floor(static_cast<double>(k) + doubtShift + 0.5));
  };
  if (DoubtfulSamples(copied(first), copied(last), Doubt::Unknown) > 0) {
    for (long long k = first; k < last; ++k) {
      if (DoubtfulSamples(copied(k), copied(k) + 1, Doubt::Unknown) == 0) continue;
      const Sums &from = ring[k & MixMask];
      const Sums &to = ring[(k + 1) & MixMask];
      const auto share = [t, k](double length) {
        const auto at = static_cast<double>(k);
        return std::fmax(0.0, std::fmin(t + length, at + 0.5) - std::fmax(t, at - 0.5));
      };
      const double low = share(zeroLength);
      const double high = share(oneLength);
      lowEnd = {lowEnd.Re - low * (to.Low.Re - from.Low.Re), lowEnd.Im - low * (to.Low.Im - from.Low.Im)};
      highEnd = {highEnd.Re - high * (to.High.Re - from.High.Re), highEnd.Im - high * (to.High.Im - from.High.Im)};
    }
  }
  c.Low = Window(LowTone, t, a.Low, lowEnd);
  c.High = Window(HighTone, t, a.High, highEnd);
  return true;
}

// The tones' correlations as the bits are read, each with its third where
// it is weighed.
bool Correlate(double t, double zeroLength, double oneLength, Sums &c, double doubtShift) {
  if (!CorrelateIn(Mixed, t, zeroLength, oneLength, c, doubtShift)) return false;
  if (!MixingThirds) return true;
  const Sums from = SumsAt(MixedThirds, t);
  const Phasor low3 = Window(LowThird, t, from.Low, SumsAt(MixedThirds, t + zeroLength).Low);
  const Phasor high3 = Window(HighThird, t, from.High, SumsAt(MixedThirds, t + oneLength).High);
  const Phasor lowAdded = Times(LowThirdWeight, low3);
  const Phasor highAdded = Times(HighThirdWeight, high3);
  c.Low = {c.Low.Re + lowAdded.Re, c.Low.Im + lowAdded.Im};
  c.High = {c.High.Re + highAdded.Re, c.High.Im + highAdded.Im};
  return true;
}

// The tones alone of the samples as the recording holds them, a room known
// or not: a room is heard on the tones alone, as it is taken out of them.
bool CorrelateRecorded(double t, double zeroLength, double oneLength, Sums &c) {
  return CorrelateIn(MixingRoom.Taps.empty() ? Mixed : Recorded, t, zeroLength, oneLength, c, 0);
}

// ---- Bytes -------------------------------------------------------------

// A bit is decided when its two correlations, each against its tone's
// amplitude, differ by enough: about 2 on a clean signal. With noise of
// spread s (measured on the tone the bit does not carry), a bit that
// differs by v is the other bit with odds of e^(-2v/s^2) to 1; it is taken
// when those odds are below e^-16, and never on a difference below
// LeastDecisive, which bits blurred by a timing error rather than noise
// fall under first. A wrong bit then needs noise of six times its spread,
// where a byte in a hundred already fails to be decided: the block stops
// long before a wrong byte passes.
constexpr double Certainty = 16 / 2.0;
constexpr double LeastDecisive = 0.2;
// The least spread taken for a block's first byte (that of 7 dB SNR at
// 2400 baud), whatever the header tone measured: a start bit made up by
// noise inside the tone would read as a byte. And how fast the measured
// spread follows the bits.
constexpr double FirstSpread = 0.15 * 0.15;
constexpr double SpreadFollow = 1 / 64.0;
// An echo or a room adds to the tone a bit does not carry a copy of the
// bits some time before: nothing where the copy carries the same tone,
// up to the echo's gain where it carries the other. Noise moves every bit
// alike. What that tone correlates on a bit against what it did on the
// last bit of the same value (the same leak, so none) is followed as the
// level the quietest eighth of bits stay under: its logarithm is stepped
// up by an eighth of LevelFollow on a bit above it, down by seven eighths
// below. Noise alone puts an eighth of bits within QuietOfNoise times the
// root of its spread, and anything added to noise moves bits out, never
// in: the level never says less than the noise. Where the mean square spread exceeds
// QuietShare times what the level makes of noise, the rest is such a copy,
// bounded by the echo, with no tail of noise: the bits are decided against
// the noise the level says. Under the level of FirstSpread's noise every
// bit is held to LeastDecisive anyway; the level sinks no lower, so that
// it climbs back soon where noise sets in.
constexpr double QuietShare = 3;
constexpr double QuietOfNoise = 0.1573;
constexpr double QuietPart = 1 / 8.0;
constexpr double LevelFollow = 1 / 32.0;
const double QuietestLevel = QuietOfNoise * std::sqrt(FirstSpread / QuietShare);
// Below this, against the amplitudes, there is no signal at all.
constexpr double Present = 0.5;
// A dropout of the tape, its edges too, is over within this time.
constexpr double DropoutSeconds = 0.02;
// A run of 1 bits longer than a byte frame is the next header tone.
constexpr int MostStopBits = 11;
// How far before the header tone's end as the run of cycles saw it the
// tone is followed: the run can break a little late.
constexpr double SearchBackBits = 3;
constexpr double MixBackBits = 8;
// The hiss is measured on the low tone over these many bits of the header
// tone before it is followed: enough for a bit in a dip in the block's
// first bytes to be decided against it.
constexpr int HissBits = 32;
// The tone is followed in steps of this fraction of a bit, each step
// taking this share of what it measures of the bit length and amplitude.
constexpr int ToneSteps = 4;
constexpr double ToneFollow = 1 / 16.0;
// The start bit's place is searched in steps of this fraction of a bit.
constexpr int SearchSteps = 16;
// Each byte's bits measure the bit length; it is followed as a Kalman
// filter would: by how far it may have moved since the byte before against
// how precisely the byte measured it. A wobbling tape changes speed by at
// most this much a second (wow of 3 % at 0.5 Hz and flutter of 0.6 % at
// 9 Hz together: 43 %/s at the steepest), and the leader's measurement may
// be off by this share.
constexpr double SpeedSlew = 0.5;
constexpr double FirstPeriodError = 0.005;
constexpr double AmplitudeFollow = 0.125;
// How fast each tone's leak (below) follows the bits.
constexpr double LeakFollow = 1 / 16.0;

// A 0 bit's length against a 1 bit's is measured on a block's first bytes,
// from a 0 bit a fifth shorter to one over a quarter longer, in steps of
// this share; each candidate reads these many frames on from the start bit,
// every bit stepped by its own length. A length a step off places the bits
// after five 0 bits a twentieth of a bit off: the bytes read at the right
// length stand out.
constexpr double ShortestZeroBit = 0.78;
constexpr double LongestZeroBit = 1.27;
constexpr double ZeroBitStep = 0.01;
constexpr int MeasuredFrames = 2;
// Then the timing of these frames moves the start bit and both lengths,
// the 0 bit's within about a step, in these many passes. Before, in each
// of SkewRounds searches of the grid, SkewPasses measure the tones' skew
// (below), which stays within SkewCycles of the high tone's cycle.
constexpr int TimingPasses = 2;
constexpr int SkewPasses = 3;
constexpr int SkewRounds = 2;
constexpr double SkewCycles = 0.25;
// A run of n 0 bits and the 1 bit after it last as long as n + 1 0 bits of
// (n Z + P) / (n + 1) samples: at that length the grid reads the 1 bit as a
// 0 bit carrying neither tone and every bit after the run in its place. A
// byte such as 0xD0, a binary file's header mark, five 0 bits and a 1 bit
// from its start bit on, then carries nearly as much as at its own length,
// where the skew not yet measured blurs the 1 bits after the runs: the two
// lengths stand as two peaks of the grid. The highest is measured on,
// through the skew and the frames' timing; where its first frames then hold
// a bit carrying neither tone, so is the next of the GridPeaks highest, and
// it is taken where its frames carry at least a whole bit's amplitude more:
// at the other length that bit is a 1 bit carrying its tone, where nothing
// else parts two readings of the same frames by as much (a strong echo
// parts them by some tenths of a bit). Searched again with the skew, a
// peak moves by no more than the most skew (an eighth of a bit) spread
// over the two 0 bits or more before most 1 bits of a byte: NearSteps.
constexpr std::size_t GridPeaks = 2;
constexpr int NearSteps = 6;

// A room rings on at the tones it heard: the header tone's ring, built up
// over seconds of steady tone, lasts into the bytes for hundreds of ms,
// and the bits' own ring follows them. A ring is a tone of its own, its
// phase running on with the tape's time, near the tone's own frequency
// (a room's modes lie within some tens of Hz of it, so that its phase
// turns over tens of ms). Where a 0 bit lasts exactly two cycles of the
// high tone, and a 1 bit one of the low, every bit starts on the same
// phase of both tones, the ring lands on every bit alike and the leaks
// take it out; where the two bits differ in length each 0 bit moves the
// bits' phase against the ring's, which then lands on every bit
// differently and stays, as strong as the bit's own tone at a room's
// resonance. On the bits that do not carry a tone, what it correlates
// beyond its leak (in the bit's own phase) is followed in the tape's phase
// (RingFollow of it a bit), and taken out of every bit's correlation with
// that tone where it stands RingClear of its own standard error: on a
// clean tape it holds nothing but noise and is not taken out. A ring
// tells from a leak only where the bits' phases spread: where the mean of
// their phasors, followed alike, leaves at least RingSpread of its square
// to their spread. Else, on a tape of even bits, whatever lands on the
// bits in step with the tone (an echo of the bits too) is the leaks'.
constexpr double RingFollow = 1 / 8.0;
constexpr double RingClear = 4;
constexpr double RingSpread = 0.25;

struct Ring {
  Phasor Turn{0, 0};   // the ring in the tape's phase, against the tone's amplitude
  double LeakRe = 0;   // the real part of the tone's leak, in the bit's own phase
  double Scatter = 0;  // the mean square of what neither explains
  Phasor Phases{1, 0};  // the mean of the tone's phasor on the bits followed
};

struct Reader {
  double Period = 0;      // samples per 1 bit
  double ZeroPeriod = 0;  // samples per 0 bit
  int Polarity = OpensLow;
  double Low = 0;     // the tones' correlation amplitudes on a whole bit
  double High = 0;
  double Spread = FirstSpread;  // the noise in a bit's value, squared
  // The same, of each tone alone: what it correlates on the bits of the
  // other tone.
  double LowSpread = FirstSpread;
  double HighSpread = FirstSpread;
  // The same as the low tone measured it over the header tone, held to no
  // least spread: the hiss a bit in a dip is decided against.
  double Hiss = FirstSpread;
  // The change of what the tone a bit does not carry correlates, from the
  // last bit of the same value, on the quietest bits; and those last bits'.
  double QuietLevel = QuietestLevel;
  double LastLow = 0;
  double LastHigh = 0;
  double PeriodVariance = 0;    // how far the bit length may be off, squared
  // How far the 0 bit's length may be off, squared, besides the change of
  // speed both lengths share.
  double ZeroVariance = 0;
  // How much later than the low tone the high tone places a bit's start,
  // and the turn of the high tone's phase that takes it out.
  double Skew = 0;
  Phasor HighTurn{1, 0};
  // What each tone correlates on a bit of the other, against its
  // amplitude: where the two bits differ in length, neither bit's window
  // holds whole cycles of the other bit's tone.
  double LowLeak = 0;
  double HighLeak = 0;
  // The echo taken out of every bit.
  Echo Heard;
  // The ring of each tone.
  Ring LowRing;
  Ring HighRing;
  // The first start bit lies in a dip over the header tone's end: it and
  // the tone's last bits carry their tones at the dip's level, which falls
  // or climbs from bit to bit along the dip's edges.
  bool OpensInDip = false;
};

double LengthOf(const Reader &r, bool one) { return one ? r.Period : r.ZeroPeriod; }

// The noise a bit is decided against, of the spread given.
double NoiseOf(const Reader &r, double spread) {
  const double level = r.QuietLevel / QuietOfNoise;
  return std::fmin(spread, QuietShare * level * level);
}

double Noise(const Reader &r) { return NoiseOf(r, r.Spread); }

struct Bit {
  double At = 0;      // where its window opens
  double Low = 0;     // each tone's correlation against its amplitude
  double High = 0;
  double Value = 0;   // about +1 for a 1 bit, -1 for a 0 bit
  double Energy = 0;  // about 1 where there is signal
  Sums C{};
  Sums Rung{};  // the ring taken out of C, against each tone's amplitude
};

// An echo of gain g and delay D adds to what a window correlates g times
// what the window D earlier does, each phase counted from its own window's
// start; that window holds the echo of the one 2D earlier, and so on.
// Adding -g, g^2, -g^3 and g^4 times those earlier windows' correlations
// takes the echo out but for g^5 of the signal five delays back: 0.01 of
// it at a gain of 0.4. Windows before the mixing's origin take out nothing.
constexpr int EchoTerms = 4;

bool Clear(const Ring &ring) {
  const double square = Norm(ring.Turn);
  const double spread = 1 - Norm(ring.Phases);
  return spread >= RingSpread && square >= RingClear * RingClear * RingFollow / (2 - RingFollow) * ring.Scatter;
}

// The ring a tone's correlation over the window from t holds, against the
// tone's amplitude: none where it does not stand clear.
Phasor Ringing(const Ring &ring, const Tone &tone, double t) {
  return Clear(ring) ? Times(ring.Turn, TurnAt(tone, t)) : Phasor{0, 0};
}

// Takes a ring out of a correlation: `amplitude` is the tone's on a whole
// bit, times the share of a bit the window lasts.
void TakeOut(Phasor &c, Phasor ring, double amplitude) {
  c = {c.Re - amplitude * ring.Re, c.Im - amplitude * ring.Im};
}

// Correlate, with the echo and the ring the reader knows taken out.
bool CorrelateHeard(const Reader &r, double t, double zeroLength, double oneLength, Sums &c) {
  if (!Correlate(t, zeroLength, oneLength, c, 0)) return false;
  double weight = 1;
  for (int k = 1; k <= EchoTerms && r.Heard.Gain > 0; ++k) {
    Sums back{};
    if (!Correlate(t - k * r.Heard.Lag, zeroLength, oneLength, back, k * r.Heard.Lag)) break;
    weight *= -r.Heard.Gain;
    c.Low = {c.Low.Re + weight * back.Low.Re, c.Low.Im + weight * back.Low.Im};
    c.High = {c.High.Re + weight * back.High.Re, c.High.Im + weight * back.High.Im};
  }
  // The high tone's ring as the bits have it, turned by the tones' skew.
  const Phasor high = Times(Ringing(r.HighRing, HighTone, t), Conjugate(r.HighTurn));
  TakeOut(c.Low, Ringing(r.LowRing, LowTone, t), r.Polarity * r.Low * zeroLength / r.ZeroPeriod);
  TakeOut(c.High, high, r.Polarity * r.High * oneLength / r.Period);
  return true;
}

bool ReadBit(const Reader &r, double t, Bit &bit) {
  if (!CorrelateHeard(r, t, r.ZeroPeriod, r.Period, bit.C)) return false;
  bit.At = t;
  bit.C.High = Times(bit.C.High, r.HighTurn);
  bit.Rung = {Ringing(r.LowRing, LowTone, t), Ringing(r.HighRing, HighTone, t)};
  bit.Low = r.Polarity * bit.C.Low.Im / r.Low;
  bit.High = r.Polarity * bit.C.High.Im / r.High;
  bit.Value = bit.High - bit.Low - (r.HighLeak - r.LowLeak) / 2;
  bit.Energy = Magnitude(bit.C.Low) / r.Low + Magnitude(bit.C.High) / r.High;
  return true;
}

// Where the bit after this one opens, as the bit reads.
double After(const Reader &r, const Bit &bit) { return bit.At + LengthOf(r, bit.Value > 0); }

// LeastDecisive and Matching (below) are shares of a whole bit's
// amplitude. Where the signal sinks for a bit or two (the edge of a
// dropout, a stretch a lossy codec spent too few bits on), both tones
// correlate less with the bit and a timing error blurs it by the same
// share, while the noise it is held against stays: those two sink with the
// bit's energy, down to Present, below which there is no signal.
double Share(const Bit &bit) { return std::clamp(bit.Energy, Present, 1.0); }

// A lossy codec spends its bits on each band of the sound apart, so that
// one tone can carry twice the noise of the other (an MP3 at 2400 baud:
// the 1-bit tone's); white noise spreads over both alike. A bit's value
// is how far each tone leans from the middle between the bit kinds, one
// against the other; its odds weigh each tone's lean against that tone's
// own noise: a bit that leans by h on the high tone and l on the low tone
// is the other bit with odds of e^-(2h/sh^2 - 2l/sl^2), which with the
// same noise s on both is the e^(-2v/s^2) of its value. The middle sinks
// with the bit's energy, as the bit's tones do.
double Evidence(const Reader &r, const Bit &bit) {
  const double high = bit.High - Share(bit) * (1 + r.HighLeak) / 2;
  const double low = bit.Low - Share(bit) * (1 + r.LowLeak) / 2;
  return high / NoiseOf(r, r.HighSpread) - low / NoiseOf(r, r.LowSpread);
}

// Whether a bit stands clear of the noise the way its value leans.
bool ClearOfNoise(const Reader &r, const Bit &bit) {
  const double evidence = Evidence(r, bit);
  return evidence * bit.Value > 0 && std::fabs(evidence) >= Certainty;
}

// A bit also needs its own tone in it: a window half a cycle off the high
// tone turns it upside down and looks like a 0 bit with no low tone at
// all, and one half a bit off a run of 0 bits like a 1 bit with no high
// tone; neither is a bit.
constexpr double Matching = 0.35;

enum Decision : int { ZeroBit = -1, Undecided = 0, OneBit = 1 };

// A bit whose value leans at least `decisive` one way, with at least
// `matching` of that way's tone in it.
Decision DecideAt(const Bit &bit, double decisive, double matching) {
  if (bit.Value >= decisive && bit.High >= matching) return OneBit;
  if (bit.Value <= -decisive && bit.Low >= matching) return ZeroBit;
  return Undecided;
}

// What a bit correlates beyond a whole bit of its tone is not held
// against it: clicks are taken out of the signal before it is read, and
// what an echo adds, to both tones at once, is no noise (above).
Decision DecideWhole(const Reader &r, const Bit &bit) {
  return ClearOfNoise(r, bit) ? DecideAt(bit, LeastDecisive * Share(bit), Matching * Share(bit)) : Undecided;
}

// A dip of the tape takes the signal down for some milliseconds; the
// player's hiss stays. A bit there, under half its level, carries its tone
// at the dip's level g, which its energy tells once it stands clear of the
// hiss. Hiss alone puts a window DipClear times its spread clear with odds
// of about e^-16, and DipRunClear times with odds of e^-3.2; a dip lasts
// some bits (10 ms are 12 bits at 1200 baud, 24 at 2400), and the bit and
// DipRunBits windows on either side of it, each that clear, are as sure a
// dip. Where a dip falls over a block's last byte, the signal stops in it
// and after the block's end there is only hiss: the bit and twice as many
// windows before it are as sure. The lower bar counts where the hiss the
// header tone measured holds what the tone's own cycles leave in the other
// tone (a window not quite their length, a square wave's harmonics folded
// back by the sampling): in a dip that sinks with the signal, the hiss
// does not. A bit in a dip is
// decided against the hiss as a whole bit is against the noise: a bit of
// level g that differs by v is the other bit with odds of e^(-2gv/s^2),
// and the least shares of a timing error and of its own tone count against
// g. The bits after a dip are back at the block's level: at least DipBack,
// against the amplitudes.
constexpr double DipClear = 6;
constexpr int DipRunBits = 2;
constexpr double DipRunClear = 3.05;
constexpr double DipBack = 0.8;

double Hiss(const Reader &r) { return std::fmin(Noise(r), r.Hiss); }

// In a dip the tone a bit does not carry holds no more than the hiss, that
// tone's leak at the dip's level and what a dip's edge spreads into it (at
// most DipEdge of the bit's own tone); a bit quieted by an echo of the
// other bit, not by a dip, carries that echo in its other tone.
constexpr double DipEdge = 0.25;

// Whether the windows of a bit at t, `length` apart, it and DipRunBits
// either side of it, each stand DipRunClear hiss spreads clear; in the
// frame of the last byte a block's structure promises (`blockEnds`), it and
// 2 DipRunBits before it.
bool ClearOfHiss(const Reader &r, double t, double length, bool blockEnds) {
  const double clear = DipRunClear * std::sqrt(Hiss(r));
  const int from = blockEnds ? -2 * DipRunBits : -DipRunBits;
  for (int k = from; k <= from + 2 * DipRunBits; ++k) {
    Bit bit;
    if (!ReadBit(r, t + k * length, bit) || bit.Energy < clear) return false;
  }
  return true;
}

bool InDip(const Reader &r, const Bit &bit, bool blockEnds) {
  const double clear = DipClear * std::sqrt(Hiss(r));
  const double other = std::fmin(Magnitude(bit.C.Low) / r.Low, Magnitude(bit.C.High) / r.High);
  const double leak = std::fmax(std::fabs(r.LowLeak), std::fabs(r.HighLeak));
  return bit.Energy < Present && other <= bit.Energy * (leak + DipEdge) + clear &&
         ClearOfHiss(r, bit.At, LengthOf(r, bit.Value > 0), blockEnds);
}

Decision DecideInDip(const Reader &r, const Bit &bit, bool blockEnds) {
  if (!InDip(r, bit, blockEnds)) return Undecided;
  const double level = bit.Energy;
  return DecideAt(bit, std::fmax(LeastDecisive * level, Certainty * Hiss(r) / level), Matching * level);
}

Decision Decide(const Reader &r, const Bit &bit) {
  const Decision whole = DecideWhole(r, bit);
  return whole != Undecided ? whole : DecideInDip(r, bit, false);
}

// A lossy codec now and then spends too few of its bits on a stretch of
// the tape: one bit's tones come out far off, while the noise the bits
// around it show stays low. Such a bit can fall under LeastDecisive, which
// guards against a timing error, where the frame's other bits, its start
// and stop bits too, say the timing holds: one bit a frame is then decided
// against the noise alone.
Decision DecideOnNoise(const Reader &r, const Bit &bit) {
  return ClearOfNoise(r, bit) ? DecideAt(bit, 0, Matching * Share(bit)) : Undecided;
}

// Where noise first takes bits under the bit rule, nearly every one it
// takes lies just under it, at odds of e^-12 to e^-16, every other bit of
// its frame clear: a single bit then loses a whole block, on a tape of two
// files in one run of ten or so. Such a bit, the frame's one bit decided
// against the noise alone, is taken on its own odds, while the odds of all
// bits so taken in a block add up to no more than MostDoubt: a block read
// whole then holds a wrong bit so taken with odds below that, and a block
// whose noise makes such bits often still stops at one of them.
const double MostDoubt = std::exp(-12.0);

// The frame's one bit decided against the noise alone, at the bit rule's
// odds or, leaning the way its evidence does, at odds within what is left
// of MostDoubt after `doubt`, which then takes them.
Decision DecideAlone(const Reader &r, const Bit &bit, double &doubt) {
  const Decision onNoise = DecideOnNoise(r, bit);
  if (onNoise != Undecided) return onNoise;
  const double evidence = Evidence(r, bit);
  const double odds = std::exp(-2 * std::fabs(evidence));
  if (evidence * bit.Value <= 0 || doubt + odds > MostDoubt) return Undecided;
  const Decision onDoubt = DecideAt(bit, 0, Matching * Share(bit));
  if (onDoubt != Undecided) doubt += odds;
  return onDoubt;
}

// How well two 1 bits and a 0 bit fit at t - 2 bits, t - 1 bit and t: the
// stop bits (or header tone) before a start bit, and the start bit.
bool StartFit(const Reader &r, double t, int polarity, double &fit) {
  Sums first{}, second{}, start{};
  if (!CorrelateHeard(r, t - 2 * r.Period, r.ZeroPeriod, r.Period, first) ||
      !CorrelateHeard(r, t - r.Period, r.ZeroPeriod, r.Period, second) ||
      !CorrelateHeard(r, t, r.ZeroPeriod, r.Period, start))
    return false;
  // In a dip the louder windows would pull the fit their way (on a falling
  // edge a bit early, where the tone's 1 bits are louder than the start
  // bit): each window counts by its share of its own energy.
  if (r.OpensInDip) {
    const auto share = [&r](const Sums &c, double part) {
      const double energy = Magnitude(c.Low) / r.Low + Magnitude(c.High) / r.High;
      return energy > 0 ? part / energy : 0;
    };
    fit = polarity * (share(first, Times(first.High, r.HighTurn).Im / r.High) +
                      share(second, Times(second.High, r.HighTurn).Im / r.High) + share(start, start.Low.Im / r.Low));
    return true;
  }
  fit = polarity * ((Times(first.High, r.HighTurn).Im + Times(second.High, r.HighTurn).Im) / r.High +
                    start.Low.Im / r.Low);
  return true;
}

// The start bit's place between from and to, and the polarity when it is
// not given, where the fit peaks, placed between grid steps on a parabola.
bool PlaceStartBit(Reader &r, double from, double to, int polarity, double &t) {
  const double step = r.Period / SearchSteps;
  double best = -1e300;
  double bestAt = from;
  int bestPolarity = polarity == FindPolarity ? OpensLow : polarity;
  const auto steps = static_cast<int>((to - from) / step);
  for (int k = 0; k <= steps; ++k) {
    const double at = from + k * step;
    for (int p : {OpensLow, OpensHigh}) {
      if (polarity != FindPolarity && p != polarity) continue;
      double fit = 0;
      if (!StartFit(r, at, p, fit)) return false;
      if (fit > best) {
        best = fit;
        bestAt = at;
        bestPolarity = p;
      }
    }
  }
  double before = 0, after = 0;
  t = bestAt;
  if (StartFit(r, bestAt - step, bestPolarity, before) && StartFit(r, bestAt + step, bestPolarity, after)) {
    const double bend = before - 2 * best + after;
    if (bend < 0) {
      const double shift = 0.5 * (before - after) / bend;
      if (std::fabs(shift) < 1) t = bestAt + shift * step;
    }
  }
  r.Polarity = bestPolarity;
  return true;
}

// Follows the header tone from where its run of even cycles broke to its
// first start bit, the first place the low tone outweighs the high one
// twice in a row, taking the 0 bit for as long as a 1 bit. On the way the
// tone's amplitude and cycle are measured afresh: over one bit as first
// measured the high tone's phase moves by that length's error, so the bit
// length is right where the bytes begin even when the run broke early on
// noise or the tape's speed wandered. False, with t where the following
// stopped, when the tone goes quiet or the recording ends.
bool FollowToStartBit(Reader &r, const Leader &tone, int polarity, double &t) {
  t = tone.End;
  const double step = r.Period / ToneSteps;
  Sums c{};
  // The amplitude of the three bits before the place the following starts.
  constexpr int AmplitudeBits = 3;
  double sum = 0;
  for (int k = 1; k <= AmplitudeBits; ++k) {
    if (!CorrelateHeard(r, tone.End - (SearchBackBits + k) * r.Period, r.Period, r.Period, c)) return false;
    sum += Magnitude(c.High);
  }
  r.High = sum / AmplitudeBits;
  r.Low = r.High;
  if (!(r.High > 0)) return false;
  // The low tone has no part in a run of 1 bits: what it correlates over
  // the tone's bits before is the hiss.
  double hiss = 0;
  int hissBits = 0;
  for (int k = 1; k <= HissBits; ++k) {
    if (!Correlate(tone.End - (SearchBackBits + AmplitudeBits + k) * r.Period, r.Period, r.Period, c, 0)) break;
    hiss += Magnitude(c.Low) * Magnitude(c.Low);
    ++hissBits;
  }
  if (hissBits > 0) r.Hiss = hiss / hissBits / (r.High * r.High);
  Phasor bitBefore[ToneSteps];
  const double first = tone.End - SearchBackBits * r.Period;
  for (int k = 0; k < ToneSteps; ++k) {
    if (!CorrelateHeard(r, first - r.Period + k * step, r.Period, r.Period, c)) return false;
    bitBefore[k] = c.High;
  }
  // The bit length and amplitude as they stood two bits back: the windows
  // that reach into the start bit do not measure the tone.
  constexpr int Kept = 2 * ToneSteps;
  double periods[Kept];
  double highs[Kept];
  for (int k = 0; k < Kept; ++k) {
    periods[k] = r.Period;
    highs[k] = r.High;
  }
  int quiet = 0;
  // Steps of tone since it was last quiet, none while it has not been: a
  // dip can hide a block's first bytes, and a start bit then found in
  // later ones would read them as the block. The tone has come back once a
  // run of 1 bits longer than a byte frame follows the dip.
  constexpr int ToneBack = MostStopBits * ToneSteps;
  int sinceQuiet = -1;
  bool lowBefore = false;
  double spread = FirstSpread;
  double spreads[Kept];
  for (double &kept : spreads) kept = spread;
  for (long long k = 0;; ++k) {
    const double at = first + static_cast<double>(k) * step;
    periods[k % Kept] = r.Period;
    highs[k % Kept] = r.High;
    spreads[k % Kept] = spread;
    if (!CorrelateHeard(r, at, r.Period, r.Period, c)) {
      t = at;
      return false;
    }
    const double low = Magnitude(c.Low);
    const double high = Magnitude(c.High);
    // A dip over the tone's end and the block's first bytes holds the
    // tone at the dip's level, clear of the hiss: the start bit is looked
    // for there as well, the tone's length and amplitude not followed.
    const bool dipped = low + high < Present * r.High && ClearOfHiss(r, at, r.Period, false);
    if (low + high < Present * r.High && !dipped) {
      // A tone gone quiet for longer than a dropout lasts has stopped.
      if (++quiet * step > DropoutSeconds * WorkingRate()) {
        t = at;
        return false;
      }
      if (quiet > ToneSteps) sinceQuiet = 0;
      continue;
    }
    quiet = 0;
    if (sinceQuiet >= 0 && sinceQuiet < ToneBack) ++sinceQuiet;
    if (low > high) {
      bitBefore[k % ToneSteps] = c.High;
      if (lowBefore && sinceQuiet >= 0 && sinceQuiet < ToneBack) {
        t = at;
        return false;
      }
      if (lowBefore) {
        r.OpensInDip = dipped;
        r.Period = periods[(k + 1) % Kept];
        r.ZeroPeriod = r.Period;
        r.High = highs[(k + 1) % Kept];
        r.Spread = std::fmax(spreads[(k + 1) % Kept], FirstSpread);
        r.LowSpread = r.Spread;
        r.HighSpread = r.Spread;
        r.QuietLevel = std::fmax(QuietOfNoise * std::sqrt(spreads[(k + 1) % Kept]), QuietestLevel);
        return PlaceStartBit(r, at - step - r.Period / 2, at + r.Period / 2, polarity, t);
      }
      lowBefore = true;
      continue;
    }
    lowBefore = false;
    if (dipped) continue;
    // The low tone has no part in a run of 1 bits, whatever the window's
    // place: what it correlates is noise.
    spread += (low * low / (r.High * r.High) - spread) * ToneFollow;
    Phasor &before = bitBefore[k % ToneSteps];
    const Phasor turn = Times(c.High, Conjugate(before));
    const double measured = step * ToneSteps / (1 + std::atan2(turn.Im, turn.Re) / (4 * Pi));
    before = c.High;
    r.Period += (measured - r.Period) * ToneFollow;
    r.High += (high - r.High) * ToneFollow;
  }
}

// The low tone's amplitude, as the start bit at t has it. A start bit in a
// dip has it at the dip's level, and every 0 bit after the dip would read
// as many times its own level, the hiss on the low tone as much louder: the
// block's is taken as loud as the header tone was before the dip, and
// followed on the bytes after it. Off by a band limit's tilt, it leaves the
// first 0 bits some way over or under their level, still decided.
bool MeasureLow(Reader &r, double t) {
  Sums c{};
  if (!CorrelateHeard(r, t, r.ZeroPeriod, r.Period, c)) return false;
  r.Low = r.OpensInDip ? r.High : Magnitude(c.Low);
  return r.Low > 0;
}

// Where the bits of one byte say they really open: a least-squares fit of
// each bit's timing error, each weighted by its tone's frequency (a cycle
// of the high tone places a bit twice as finely), against its place in 1
// bits and the 0 bits before it. It gives the offset where the bits lie on
// the average, the change of the bit length both bits share (a change of
// speed), and how far the 0 bit's length is off besides, weighed against
// how far it may be off as the bytes before measured it; and how much later
// the 1 bits lie than the 0 bits beyond that fit (the two tones' skew).
struct Timing {
  double Offset = 0;
  double Place = 0;  // the bits' mean place in 1 bits from the frame's start
  double Zeros = 0;  // and the mean count of 0 bits before them
  double Slope = 0;  // samples a 1 bit
  double SlopeVariance = 0;
  double Zero = 0;   // samples a 0 bit, and how far it may still be off
  double ZeroVariance = 0;
  double Skew = 0;   // samples, 0 where the bits hold one tone only
};

constexpr int MostTimedBits = MeasuredFrames * FrameBits;

Timing MeasureTiming(const Reader &r, const Bit *bits, int count) {
  double weights[MostTimedBits], places[MostTimedBits], zeros[MostTimedBits], errors[MostTimedBits];
  double w = 0, place = 0, zero = 0, error = 0;
  for (int k = 0; k < count; ++k) {
    const bool one = bits[k].Value > 0;
    const double omega = one ? HighTone.Omega : LowTone.Omega;
    weights[k] = omega * omega;
    places[k] = (bits[k].At - bits[0].At) / r.Period;
    zeros[k] = k == 0 ? 0 : zeros[k - 1] + (bits[k - 1].Value > 0 ? 0 : 1);
    errors[k] = r.Polarity * (one ? bits[k].C.High.Re / r.High : bits[k].C.Low.Re / r.Low) / omega;
    w += weights[k];
    place += weights[k] * places[k];
    zero += weights[k] * zeros[k];
    error += weights[k] * errors[k];
  }
  Timing timing;
  timing.Offset = error / w;
  timing.Place = place / w;
  timing.Zeros = zero / w;
  // Each error carries noise of half the spread, in phase.
  const double noise = r.Spread / 2;
  double uu = 0, uz = 0, zz = noise / r.ZeroVariance, ue = 0, ze = 0;
  for (int k = 0; k < count; ++k) {
    const double u = places[k] - timing.Place;
    const double z = zeros[k] - timing.Zeros;
    const double e = errors[k] - timing.Offset;
    uu += weights[k] * u * u;
    uz += weights[k] * u * z;
    zz += weights[k] * z * z;
    ue += weights[k] * u * e;
    ze += weights[k] * z * e;
  }
  const double determinant = uu * zz - uz * uz;
  timing.Slope = (zz * ue - uz * ze) / determinant;
  timing.SlopeVariance = noise * zz / determinant;
  timing.Zero = (uu * ze - uz * ue) / determinant;
  timing.ZeroVariance = noise * uu / determinant;
  double late[2] = {0, 0};
  int of[2] = {0, 0};
  for (int k = 0; k < count; ++k) {
    const int one = bits[k].Value > 0 ? 1 : 0;
    late[one] += errors[k] - timing.Offset - timing.Slope * (places[k] - timing.Place) -
                 timing.Zero * (zeros[k] - timing.Zeros);
    ++of[one];
  }
  if (of[0] > 0 && of[1] > 0) timing.Skew = late[1] / of[1] - late[0] / of[0];
  return timing;
}

// The tool's 1 bits, two low and three high samples a cycle at 11025 Hz,
// put the high tone's phase a quarter sample off the low tone's; filters
// shift the two tones differently too. The bits of each byte measure that
// skew beyond what their timing fit takes up, and the high tone is turned
// by a share of it.
constexpr double SkewFollow = 1 / 8.0;

void TurnHighTone(Reader &r) { r.HighTurn = {std::cos(HighTone.Omega * r.Skew), std::sin(HighTone.Omega * r.Skew)}; }

void FollowSkew(Reader &r, const Timing &timing) {
  r.Skew += timing.Skew * SkewFollow;
  TurnHighTone(r);
}

// A change of the 1 bit's length by `slope` changes the 0 bit's by its
// share, and the 0 bit's own error by `zero` besides, within the lengths
// a 0 bit can have.
void ChangeLengths(Reader &r, double slope, double zero) {
  r.ZeroPeriod += slope * r.ZeroPeriod / r.Period + zero;
  r.Period += slope;
  r.ZeroPeriod = std::clamp(r.ZeroPeriod, ShortestZeroBit * r.Period, LongestZeroBit * r.Period);
}

// What the tone a bit does not carry correlated on it, against its
// amplitude, in the bit's own phase, the ring that was taken out put back.
Phasor Unrung(const Reader &r, const Bit &bit) {
  const bool one = bit.Value > 0;
  const Phasor &c = one ? bit.C.Low : bit.C.High;
  const Phasor &rung = one ? bit.Rung.Low : bit.Rung.High;
  const double amplitude = r.Polarity * (one ? r.Low : r.High);
  return {c.Re / amplitude + rung.Re, c.Im / amplitude + rung.Im};
}

// A tone's ring and leak from what it correlated on bits that do not carry
// it (`heard`) and its phase on each (`turns`), fitted together by least
// squares; the ring is kept where it stands clear, else the leak is their
// mean.
void MeasureRing(const std::vector<Phasor> &heard, const std::vector<Phasor> &turns, Ring &ring, double &leak) {
  const auto n = static_cast<double>(heard.size());
  if (heard.empty()) return;
  Phasor y{0, 0}, u{0, 0};
  for (std::size_t k = 0; k < heard.size(); ++k) {
    y = {y.Re + heard[k].Re / n, y.Im + heard[k].Im / n};
    u = {u.Re + turns[k].Re / n, u.Im + turns[k].Im / n};
  }
  double uu = 0, yy = 0;
  Phasor yu{0, 0};
  for (std::size_t k = 0; k < heard.size(); ++k) {
    const Phasor dy{heard[k].Re - y.Re, heard[k].Im - y.Im};
    const Phasor du{turns[k].Re - u.Re, turns[k].Im - u.Im};
    uu += Norm(du);
    yy += Norm(dy);
    const Phasor product = Times(dy, Conjugate(du));
    yu = {yu.Re + product.Re, yu.Im + product.Im};
  }
  ring = Ring{{0, 0}, y.Re, n > 1 ? yy / (n - 1) : 0, u};
  leak = y.Im;
  // Two complex unknowns: the ring and the leak.
  if (uu < RingSpread * n || n <= 2) return;
  const Phasor turn{yu.Re / uu, yu.Im / uu};
  const double explained = Norm(yu) / uu;
  const double scatter = std::fmax(yy - explained, 0.0) / (n - 2);
  if (explained < RingClear * RingClear * scatter) return;
  const Phasor heardMean = Times(turn, u);
  ring = Ring{turn, y.Re - heardMean.Re, scatter, u};
  leak = y.Im - heardMean.Im;
}

// Each tone's leak and ring, from the first frames at t: what it
// correlates on the other tone's bits.
void MeasureLeaks(Reader &r, double t) {
  std::vector<Phasor> low, lowTurns, high, highTurns;
  Bit bit;
  for (int k = 0; k < MostTimedBits && ReadBit(r, t, bit); ++k) {
    const bool one = bit.Value > 0;
    (one ? low : high).push_back(Unrung(r, bit));
    (one ? lowTurns : highTurns).push_back(TurnAt(one ? LowTone : HighTone, bit.At));
    t = After(r, bit);
  }
  MeasureRing(low, lowTurns, r.LowRing, r.LowLeak);
  MeasureRing(high, highTurns, r.HighRing, r.HighLeak);
  r.LastLow = r.LowLeak;
  r.LastHigh = r.HighLeak;
}

// An echo (a room's first reflection, a second head or a copy made through
// a delay) adds to each bit a copy of the bits some milliseconds before:
// its tones at its gain on top of the bit's, the other tone where the bit
// 20 ms back was the other bit. Once a block's first bytes are read their
// bits are known, and so is what the tone each bit does not carry should
// correlate: its leak, the same on every bit of a kind. What it correlates
// besides is fitted, at delays from ShortestEcho to LongestEcho, to what
// the signal correlated that delay earlier; the delay whose fit explains
// most is the echo's. Nearer than ShortestEcho an echo blurs a bit as a
// filter does; further than LongestEcho the copies taken out of the first
// bytes reach beyond what the mixing keeps. The fit takes a block's first
// EchoBytes bytes, as many as a header block's ID and name: 176 bits,
// which put the gain within a few hundredths.
constexpr double ShortestEcho = 0.005;
constexpr double LongestEcho = 0.05;
// The fit is taken where its gain lies this many of its own standard
// errors above none, at least LeastEchoGain (below it the bits read as
// they are), and where no delay more than two bits away (nearer, the
// tones' cycles still line up in part) explains more than this share of
// what the echo's does: bytes of one value over and over repeat their bits
// every frame, and so fit a delay a frame off as well.
constexpr double EchoCertainty = 8;
constexpr double LeastEchoGain = 0.15;
// The gain measured on a block's first bytes runs up to a sixth low (0.57
// for an echo of 0.7, 0.52 for one of 0.6), and what a stronger echo then
// leaves, with the g^5 the terms leave, comes near what a bit is decided
// by: an echo measured above this is not taken out, and its bits read as
// they are.
constexpr double MostEchoGain = 0.55;
constexpr double EchoStandsOut = 0.8;
// An echo of gain g scatters what the other tone correlates, against its
// amplitude, by a tenth of g^2 and more in mean square (least on the
// tool's own tapes, whose copies fall on each tone in phase); the leaks of
// a clean tape scatter it by a twentieth of what LeastEchoGain does. Bits
// that scatter less than half of that carry no echo worth the search.
constexpr double QuietestEcho = LeastEchoGain * LeastEchoGain / 20;
// The gain is measured again this many times on the earlier windows with
// the echo as measured taken out: each of them holds the echo of windows
// earlier still, which pulls the first measurement low.
constexpr int EchoPasses = 2;
// A window that holds half a bit or more of the other tone correlates it
// at half its amplitude or more.
constexpr double SeenEcho = 0.5;

// The ring a tone had where a bit was read, as that bit had it taken out
// (none where it did not stand clear).
Ring RingOf(Phasor rung, const Tone &tone, double at) {
  const Phasor turn = TurnAt(tone, at);
  return {Times(rung, Conjugate(turn)), 0, 0, {0, 0}};
}

// What the tone a bit does not carry correlates, against its amplitude,
// over the bit's window `back` samples earlier, with the echo as r has it
// and the ring as the bit had it taken out.
bool OtherTone(const Reader &r, const Bit &bit, double back, Phasor &p) {
  Reader rung = r;
  rung.LowRing = RingOf(bit.Rung.Low, LowTone, bit.At);
  rung.HighRing = RingOf(bit.Rung.High, HighTone, bit.At);
  Sums c{};
  if (!CorrelateHeard(rung, bit.At - back, r.ZeroPeriod, r.Period, c)) return false;
  const bool one = bit.Value > 0;
  const Phasor &tone = one ? c.Low : c.High;
  const double amplitude = one ? r.Low : r.High;
  p = {tone.Re / amplitude, tone.Im / amplitude};
  return true;
}

struct EchoFit {
  double Gain = 0;
  double Explained = 0;  // of the square sum about each kind's mean
  double Turned = 0;     // the same by a gain turned to any phase
  double Certainty = 0;  // the gain against its standard error
  double Scatter = 0;    // the mean square about each kind's mean
};

// The least-squares gain of what the bits' other tone correlated `lag`
// samples earlier in what it correlates now (`heard`), each kind of bit
// about its own mean, its leak, over the bits whose earlier window holds
// the other tone at SeenEcho of its amplitude or more: only there does an
// echo show as itself. Elsewhere the earlier window holds the bit's own
// tone or the leak, and bytes of one value over and over (a header
// block's ID) repeat their bits, their reverberation and their leaks every
// frame: what a bit correlates then fits what it correlated a frame back
// as an echo would, and the fit found a frame's delay at a third of the
// signal where there was none.
EchoFit FitEcho(const Reader &r, const std::vector<Bit> &bits, const std::vector<Phasor> &heard, double lag) {
  struct Kind {
    double Count = 0;
    Phasor X{0, 0}, R{0, 0};
  } kinds[2];
  std::vector<Phasor> back(bits.size());
  std::vector<bool> read(bits.size(), false);
  double count = 0, scatter = 0;
  for (std::size_t k = 0; k < bits.size(); ++k) {
    if (!OtherTone(r, bits[k], lag, back[k])) continue;
    read[k] = true;
    const Phasor &y = heard[k];
    Kind &kind = kinds[bits[k].Value > 0 ? 1 : 0];
    kind.Count += 1;
    kind.X = {kind.X.Re + back[k].Re, kind.X.Im + back[k].Im};
    kind.R = {kind.R.Re + y.Re, kind.R.Im + y.Im};
    count += 1;
    scatter += Norm(y);
  }
  for (const Kind &kind : kinds) {
    if (kind.Count < 1) continue;
    scatter -= Norm(kind.R) / kind.Count;
  }
  double xx = 0, rr = 0, seen = 0;
  Phasor xr{0, 0};
  for (std::size_t k = 0; k < bits.size(); ++k) {
    const Kind &kind = kinds[bits[k].Value > 0 ? 1 : 0];
    if (!read[k] || Norm(back[k]) < SeenEcho * SeenEcho) continue;
    const Phasor x{back[k].Re - kind.X.Re / kind.Count, back[k].Im - kind.X.Im / kind.Count};
    const Phasor y{heard[k].Re - kind.R.Re / kind.Count, heard[k].Im - kind.R.Im / kind.Count};
    seen += 1;
    xx += Norm(x);
    xr = {xr.Re + x.Re * y.Re + x.Im * y.Im, xr.Im + x.Re * y.Im - x.Im * y.Re};
    rr += Norm(y);
  }
  EchoFit fit;
  if (count > 0) fit.Scatter = scatter / count;
  // Each bit seen gives two parts, less the gain; the means are taken on
  // every bit.
  const double freedom = 2 * seen - 1;
  if (!(xx > 0) || freedom < 1) return fit;
  fit.Gain = xr.Re / xx;
  fit.Explained = fit.Gain > 0 ? fit.Gain * xr.Re : 0;
  fit.Turned = Norm(xr) / xx;
  const double left = std::fmax(rr - fit.Explained, 0.0);
  fit.Certainty = fit.Gain * std::sqrt(xx * freedom / std::fmax(left, 1e-300));
  return fit;
}

// The echo of the block, from the bits of its first bytes; none where the
// fit does not hold. The delay is searched first in steps of a quarter
// bit, a gain of any phase fitted at each, over which the fit falls off
// slowly, then at every sample within half a bit of the best step, where
// the echo's own phase peaks sharply. With an echo taken out, each tone's
// leak is measured again on the last frames, from `t`.
void MeasureEcho(Reader &r, const std::vector<Bit> &bits, double t) {
  Reader plain = r;
  plain.Heard = Echo{};
  std::vector<Phasor> heard(bits.size());
  for (std::size_t k = 0; k < bits.size(); ++k) {
    if (!OtherTone(plain, bits[k], 0, heard[k])) return;
  }
  const double rate = WorkingRate();
  const double step = std::fmin(r.Period, r.ZeroPeriod) / 4;
  const double longestBit = std::fmax(r.Period, r.ZeroPeriod);
  const auto steps = static_cast<std::size_t>((LongestEcho - ShortestEcho) * rate / step);
  std::vector<double> turned;
  std::size_t best = 0;
  for (std::size_t k = 0; k <= steps; ++k) {
    const EchoFit fit = FitEcho(plain, bits, heard, ShortestEcho * rate + static_cast<double>(k) * step);
    if (turned.empty() && fit.Scatter < QuietestEcho) return;
    turned.push_back(fit.Turned);
    if (turned.back() > turned[best]) best = turned.size() - 1;
  }
  if (turned.empty() || !(turned[best] > 0)) return;
  for (std::size_t k = 0; k < turned.size(); ++k) {
    const double apart = std::fabs(static_cast<double>(k) - static_cast<double>(best)) * step;
    if (apart > 2 * longestBit && turned[k] > EchoStandsOut * turned[best]) return;
  }
  const double near = ShortestEcho * rate + static_cast<double>(best) * step;
  const auto first = static_cast<long long>(std::floor(near - 2 * step));
  const auto last = static_cast<long long>(std::ceil(near + 2 * step));
  std::vector<double> explained;
  std::size_t at = 0;
  for (long long lag = first; lag <= last; ++lag) {
    explained.push_back(FitEcho(plain, bits, heard, static_cast<double>(lag)).Explained);
    if (explained.back() > explained[at]) at = explained.size() - 1;
  }
  if (!(explained[at] > 0)) return;
  double lag = static_cast<double>(first) + static_cast<double>(at);
  if (at > 0 && at + 1 < explained.size()) {
    const double bend = explained[at - 1] - 2 * explained[at] + explained[at + 1];
    if (bend < 0) lag += 0.5 * (explained[at - 1] - explained[at + 1]) / bend;
  }
  Reader echoed = plain;
  echoed.Heard.Lag = lag;
  EchoFit fit = FitEcho(plain, bits, heard, lag);
  for (int pass = 0; pass < EchoPasses; ++pass) {
    echoed.Heard.Gain = fit.Gain;
    fit = FitEcho(echoed, bits, heard, lag);
  }
  if (!(fit.Gain >= LeastEchoGain && fit.Gain <= MostEchoGain && fit.Certainty >= EchoCertainty)) return;
  r.Heard = {lag, fit.Gain};
  MeasureLeaks(r, t);
}

// ---- The room's sound
//
// A room's reverberation rings on for hundreds of ms after the bits that
// made it. Where the two bits differ in length it lands on each bit at
// another phase of its window and acts as noise (the ring follower above
// takes out only the header tone's steady ring), but it is linear: once a
// block's bits are decided their sound is known, and what a tone
// correlates over a bit's window is, besides the bit's own tone and its
// leak, what the tape played at each earlier delay times the room's
// response at that tone and delay. The windows the recording holds at
// those delays stand for what the tape played: a room's sound feeds back
// on itself, and the received windows carry that feedback too. Each phase
// counted from its own window's start, the response at a delay is one
// phasor, the same for every bit: the taps are fitted by least squares on
// the decided bits of a reading, with each kind of bit's mean (its own
// tone, its leak), and taken out of every bit's correlation in the next.
// Nearer than NearestRoom a window holds the bits of the frame and the
// one before (two frames at 1200 baud last 18 ms), and an echo, which the
// echo remover takes out; by FarthestRoom the room's sound at 20 % of
// reverberance is all but explained (fitted on a block of 3900 bits, the
// tone a bit does not carry scatters by 0.023 in its square, 0.0085 with
// the taps to 80 ms, 0.003 with those to 150 ms).
constexpr double NearestRoom = 0.02;
constexpr double FarthestRoom = 0.15;
// The taps lie a 1 bit's length apart, so that the windows they read
// follow on each other and the room's sound from every earlier delay falls
// in one of them: 156 taps at 1200 baud, 312 at 2400, where taps 1 ms
// apart read fewer than half the windows (fitted on the same 572 bits at
// 2400 baud and 60 %, the tone a bit does not carry scatters by 0.076 and
// 0.089 of its tone's square, 0.015 and 0.034 with 128 taps, 0.008 and
// 0.027 with 312). The work grows with the cube of the taps: a tape played
// fast, whose bits are shorter, is heard on no more than MostRoomTaps, a
// 2400-baud bit apart.
constexpr int MostRoomTaps = 312;
// A block that broke after its first 28 bytes gives some 300 bits to fit
// the taps on, where 128 free taps fit the noise as well as the room: each
// tap is held towards none as much as RoomHold bits of no room would hold
// it, half of those 300, and a fit on half the frames then predicts the
// other half better than the bits' means alone do (0.025 against 0.041),
// where unheld it predicted them far worse; on more bits the taps are held
// less. A fit is made on up to RoomBitsPerTap bits a tap: on a block at
// 2400 baud whose readings in the room climbed 52, 61, 76 then 137 bytes,
// the last two fitted on the same first 1024 bits (8 a tap of 128), and no
// further, the taps a bit apart on 8 bits a tap climb 52, 81, 173 and read
// it whole, on 4 a tap they leave it broken.
constexpr double RoomHold = 150;
constexpr double RoomBitsPerTap = 8;

using Complex = std::complex<double>;

Complex ComplexOf(Phasor p) { return {p.Re, p.Im}; }

// row[k] += f x[k] for k below n: the hundreds of taps' equations are
// summed and solved in such rows, the products spelt out on each complex
// number's two parts (its real part first, as the language lays it out),
// which runs as fast unoptimised as the complex operators do optimised.
void AddTimes(Complex *row, Complex f, const Complex *x, std::size_t n) {
  const double re = f.real();
  const double im = f.imag();
  auto *to = reinterpret_cast<double *>(row);
  const auto *from = reinterpret_cast<const double *>(x);
  for (std::size_t k = 0; k < 2 * n; k += 2) {
    to[k] += re * from[k] - im * from[k + 1];
    to[k + 1] += re * from[k + 1] + im * from[k];
  }
}

// The normal equations of one tone's fit over some frames: the unknowns
// are the means of the 0 and the 1 bits, then the taps.
constexpr int RoomMeans = 2;

struct RoomEquations {
  std::vector<Complex> A;  // upper triangle, a row for each unknown
  std::vector<Complex> B;
  double Square = 0;  // of what the tone correlated
  double Count = 0;   // bits
};

// Each tone's equations over the even and the odd frames.
struct RoomHearing {
  Room Delays;  // of the taps, none fitted yet
  RoomEquations Low[2];
  RoomEquations High[2];
  double Bits = 0;
};

// The delays of a room's taps (above) for 1 bits `period` samples long,
// with no taps yet.
Room HeardRoom(double period) {
  Room room;
  room.First = NearestRoom * WorkingRate();
  const double reach = (FarthestRoom - NearestRoom) * WorkingRate();
  const double taps = std::clamp(std::round(reach / period), 1.0, double{MostRoomTaps});
  room.Step = reach / taps;
  room.Taps.resize(static_cast<std::size_t>(taps));
  return room;
}

// Adds the rows x of a frame's bits, what each correlated y, to the
// equations: each row of the equations is summed over all of them at once,
// which keeps it at hand.
void AddRows(RoomEquations &e, const std::vector<std::vector<Complex>> &x, const std::vector<Complex> &y) {
  if (x.empty()) return;
  const std::size_t n = x[0].size();
  if (e.B.empty()) {
    e.A.resize(n * n);
    e.B.resize(n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t bit = 0; bit < x.size(); ++bit) {
      const Complex xi = std::conj(x[bit][i]);
      if (xi == Complex{}) continue;
      e.B[i] += xi * y[bit];
      AddTimes(&e.A[i * n + i], xi, &x[bit][i], n - i);
    }
  }
  for (const Complex &correlated : y) e.Square += std::norm(correlated);
  e.Count += static_cast<double>(y.size());
}

// Adds a decided frame's bits to the fit, each window as the recording
// holds it, with nothing taken out.
void HearFrame(const Reader &r, const Bit (&bits)[FrameBits], int half, RoomHearing &hearing) {
  if (hearing.Delays.Taps.empty()) {
    hearing.Delays = HeardRoom(r.Period);
  }
  const Room &room = hearing.Delays;
  const std::size_t taps = room.Taps.size();
  std::vector<Complex> low(RoomMeans + taps), high(RoomMeans + taps);
  std::vector<std::vector<Complex>> lows, highs;
  std::vector<Complex> lowHeard, highHeard;
  for (const Bit &bit : bits) {
    if (hearing.Bits >= RoomBitsPerTap * static_cast<double>(taps)) break;
    Sums now{};
    if (!CorrelateRecorded(bit.At, r.ZeroPeriod, r.Period, now)) continue;
    bool held = true;
    for (std::size_t k = 0; k < taps && held; ++k) {
      Sums back{};
      const auto delay = static_cast<double>(RoomDelay(room, k));
      held = CorrelateRecorded(bit.At - delay, r.ZeroPeriod, r.Period, back);
      low[RoomMeans + k] = ComplexOf(back.Low);
      high[RoomMeans + k] = ComplexOf(back.High);
    }
    if (!held) continue;
    const bool one = bit.Value > 0;
    low[0] = high[0] = one ? 0 : 1;
    low[1] = high[1] = one ? 1 : 0;
    lows.push_back(low);
    highs.push_back(high);
    lowHeard.push_back(ComplexOf(now.Low));
    highHeard.push_back(ComplexOf(now.High));
    hearing.Bits += 1;
  }
  AddRows(hearing.Low[half], lows, lowHeard);
  AddRows(hearing.High[half], highs, highHeard);
}

RoomEquations Sum(const RoomEquations &a, const RoomEquations &b) {
  RoomEquations s = a;
  for (std::size_t i = 0; i < s.A.size(); ++i) s.A[i] += b.A[i];
  for (std::size_t i = 0; i < s.B.size(); ++i) s.B[i] += b.B[i];
  s.Square += b.Square;
  s.Count += b.Count;
  return s;
}

// The least-squares unknowns, each tap held towards none (above); with
// `taps` false, the means alone. Empty where the equations do not solve.
std::vector<Complex> Solve(const RoomEquations &e, bool taps) {
  const std::size_t unknowns = e.B.size();
  const int n = taps ? static_cast<int>(unknowns) : RoomMeans;
  std::vector<Complex> a(static_cast<std::size_t>(n * n));
  double square = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      a[i * n + j] = e.A[i * unknowns + j];
      a[j * n + i] = std::conj(e.A[i * unknowns + j]);
    }
    if (i >= RoomMeans) square += e.A[i * unknowns + i].real();
  }
  for (int i = RoomMeans; i < n; ++i) a[i * n + i] += RoomHold * square / static_cast<double>(n - RoomMeans) / e.Count;
  std::vector<Complex> x(e.B.begin(), e.B.begin() + n);
  // Gaussian elimination: the matrix is Hermitian and, held, positive.
  for (int i = 0; i < n; ++i) {
    if (!(a[i * n + i].real() > 0)) return {};
    for (int j = i + 1; j < n; ++j) {
      const Complex f = a[j * n + i] / a[i * n + i];
      if (f == Complex{}) continue;
      AddTimes(&a[j * n + i], -f, &a[i * n + i], static_cast<std::size_t>(n - i));
      x[j] -= f * x[i];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) x[i] -= a[i * n + k] * x[k];
    x[i] /= a[i * n + i];
  }
  return x;
}

// What unknowns fitted elsewhere leave unexplained of these equations' frames.
double Left(const RoomEquations &e, const std::vector<Complex> &x) {
  const std::size_t unknowns = e.B.size();
  const std::size_t n = x.size();
  Complex fitted{}, explained{};
  for (std::size_t i = 0; i < n; ++i) {
    explained += std::conj(x[i]) * e.B[i];
    Complex row{};
    for (std::size_t j = 0; j < n; ++j) {
      row += (j >= i ? e.A[i * unknowns + j] : std::conj(e.A[j * unknowns + i])) * x[j];
    }
    fitted += std::conj(x[i]) * row;
  }
  return e.Square - 2 * explained.real() + fitted.real();
}

// One tone's taps, fitted on every frame, where a fit on each half of the
// frames predicts the other half better than the bits' means alone; else
// none.
std::vector<Complex> Taps(const RoomEquations (&halves)[2]) {
  if (halves[0].B.empty() || halves[1].B.empty()) return {};
  double withTaps = 0, withMeans = 0;
  for (int half = 0; half < 2; ++half) {
    const std::vector<Complex> taps = Solve(halves[half], true);
    const std::vector<Complex> means = Solve(halves[half], false);
    if (taps.empty() || means.empty()) return {};
    withTaps += Left(halves[1 - half], taps);
    withMeans += Left(halves[1 - half], means);
  }
  if (!(withTaps < withMeans)) return {};
  std::vector<Complex> taps = Solve(Sum(halves[0], halves[1]), true);
  if (!taps.empty()) taps.erase(taps.begin(), taps.begin() + RoomMeans);
  return taps;
}

// A room spreads its sound over many delays, no tap of it above a tenth of
// the signal (0.085 at most on readings at 60 to 100 % of reverberance); a tap of
// LeastEchoGain or more is an echo, one copy of the signal standing out of
// it, which the taps, held towards none, fit at half its gain (0.35-0.41
// for one of 0.7), and what they then leave read bytes wrong with a margin.
// Such a room is none: the echo remover takes an echo out where it can.
bool Echoing(const std::vector<Complex> &taps) {
  return std::any_of(taps.begin(), taps.end(), [](Complex tap) { return std::abs(tap) >= LeastEchoGain; });
}

Room FitRoom(const RoomHearing &hearing) {
  const std::vector<Complex> low = Taps(hearing.Low);
  const std::vector<Complex> high = Taps(hearing.High);
  if ((low.empty() && high.empty()) || Echoing(low) || Echoing(high)) return {};
  Room room = hearing.Delays;
  for (std::size_t k = 0; k < room.Taps.size(); ++k) {
    RoomTap &tap = room.Taps[k];
    if (!low.empty()) {
      tap.LowRe = low[k].real();
      tap.LowIm = low[k].imag();
    }
    if (!high.empty()) {
      tap.HighRe = high[k].real();
      tap.HighIm = high[k].imag();
    }
  }
  return room;
}

// How much of its own tone each bit of the first frames carries, in phase
// with the bit, the start bit placed near `near` and the low tone mixed
// from `origin` on for a 0 bit of `ratio` 1 bits: a window off the bit
// turns it away.
bool Carried(Reader &r, double ratio, long long origin, double near, double &t, double &carried) {
  const double period = r.Period;
  r.ZeroPeriod = ratio * period;
  StartMixer(origin, r.ZeroPeriod, period);
  if (!PlaceStartBit(r, near - period / 4, near + period / 4, r.Polarity, t) || !MeasureLow(r, t)) return false;
  carried = 0;
  Bit bit;
  double place = t;
  for (int k = 0; k < MeasuredFrames * FrameBits && ReadBit(r, place, bit); ++k) {
    carried += std::fmax(bit.High, bit.Low);
    place = After(r, bit);
  }
  return true;
}

// The bits of the first frames from t, every one stepped by its own length;
// false where the recording ends first.
bool ReadFirstBits(const Reader &r, double t, Bit (&bits)[MostTimedBits]) {
  for (Bit &bit : bits) {
    if (!ReadBit(r, t, bit)) return false;
    t = After(r, bit);
  }
  return true;
}

// What the first frames from the start bit near `near` carry of their own
// tone at each candidate length of the 0 bit from the `first` to the
// `last`, counted in steps from the shortest.
bool CarriedOnGrid(const Reader &found, long long origin, double near, int first, int last,
                   std::vector<double> &carried) {
  carried.assign(static_cast<std::size_t>(last - first) + 1, 0);
  for (int k = first; k <= last; ++k) {
    Reader candidate = found;
    double at = near;
    if (!Carried(candidate, ShortestZeroBit + k * ZeroBitStep, origin, near, at,
                 carried[static_cast<std::size_t>(k - first)]))
      return false;
  }
  return true;
}

// The grid's step nearest a length of the 0 bit, counted from the shortest.
int GridStep(double ratio) { return static_cast<int>(std::lround((ratio - ShortestZeroBit) / ZeroBitStep)); }

// The length of the grid's k-th step (`first` being the grid's own first),
// placed between the steps either side on a parabola.
double PeakOnGrid(const std::vector<double> &carried, int first, std::size_t k) {
  double ratio = ShortestZeroBit + (first + static_cast<double>(k)) * ZeroBitStep;
  if (k > 0 && k + 1 < carried.size()) {
    const double bend = carried[k - 1] - 2 * carried[k] + carried[k + 1];
    if (bend < 0) ratio += 0.5 * (carried[k - 1] - carried[k + 1]) / bend * ZeroBitStep;
  }
  return ratio;
}

// The candidate lengths of the 0 bit that carry more than those either side
// of them, the most carrying first, at most GridPeaks of them.
std::vector<double> ZeroBitPeaks(const Reader &found, long long origin, double near) {
  std::vector<double> carried;
  if (!CarriedOnGrid(found, origin, near, 0, GridStep(LongestZeroBit), carried)) return {};
  std::vector<std::size_t> peaks;
  for (std::size_t k = 0; k < carried.size(); ++k) {
    if ((k == 0 || carried[k] > carried[k - 1]) && (k + 1 == carried.size() || carried[k] >= carried[k + 1]))
      peaks.push_back(k);
  }
  std::stable_sort(peaks.begin(), peaks.end(),
                   [&carried](std::size_t a, std::size_t b) { return carried[a] > carried[b]; });
  if (peaks.size() > GridPeaks) peaks.resize(GridPeaks);
  std::vector<double> ratios;
  ratios.reserve(peaks.size());
  for (std::size_t k : peaks) ratios.push_back(PeakOnGrid(carried, 0, k));
  return ratios;
}

// The length near `ratio` whose first frames carry most, searched again
// NearSteps either side of it.
bool ZeroBitNear(const Reader &found, long long origin, double near, double &ratio) {
  const int at = GridStep(ratio);
  const int first = std::max(at - NearSteps, 0);
  std::vector<double> carried;
  if (!CarriedOnGrid(found, origin, near, first, std::min(at + NearSteps, GridStep(LongestZeroBit)), carried))
    return false;
  const auto best = static_cast<std::size_t>(std::max_element(carried.begin(), carried.end()) - carried.begin());
  ratio = PeakOnGrid(carried, first, best);
  return true;
}

// A tone's third is weighed on bits of that tone: the third against the
// cube of the tone's own phasor (the third of a cycle turns three times
// as fast) gives the third's amplitude and its phase against the tone's;
// the scatter of each around its mean, their noise. The third is taken
// where its mean stands ThirdClear times its standard error clear of that
// noise (noise alone does so with odds of e^-8) and below the tone's own
// amplitude (a third as strong as its tone is no tone's cycles: the bits
// were not where they were taken to be), and added to the tone with the
// weight that makes the sum's noise the least against its amplitude: the
// third's amplitude over its noise against the tone's. The third's noise
// counts as no less than the tone's: 32 bits or fewer cannot tell a
// quieter band from a scatter they happen to leave low, and a third
// weighed on such luck would outweigh its tone. Noise under
// LeastThirdNoise of the tone counts as that much: a clean tape's sampling
// leaves a scatter that tells nothing. The high tone's is
// weighed on the header tone, below half the working rate (a third folded
// back by the sampling turns with no tone); the low tone's on the 0 bits
// of the block's first frames, as a filter shapes each tone's cycles its
// own way (a high pass near the low tone turns its third far from it).
constexpr double ThirdClear = 4;
constexpr double LeastThirdNoise = 0.05;

// The weight of a tone's third from each bit's correlation with the tone
// and with its third, each phase counted from the bit's start; none where
// the third does not stand clear.
Phasor ThirdWeight(const std::vector<Phasor> &tones, const std::vector<Phasor> &thirds) {
  const auto bits = static_cast<double>(tones.size());
  std::vector<Phasor> turned;
  Phasor mean{0, 0};
  double amplitude = 0;
  for (std::size_t k = 0; k < tones.size(); ++k) {
    const double a = Magnitude(tones[k]);
    if (!(a > 0)) return {0, 0};
    const Phasor unit{tones[k].Re / a, -tones[k].Im / a};
    turned.push_back(Times(thirds[k], Times(unit, Times(unit, unit))));
    mean = {mean.Re + turned[k].Re / bits, mean.Im + turned[k].Im / bits};
    amplitude += a / bits;
  }
  double noise = 0, thirdNoise = 0;
  for (std::size_t k = 0; k < tones.size(); ++k) {
    const double a = Magnitude(tones[k]);
    noise += 2 * (a - amplitude) * (a - amplitude) / bits;
    thirdNoise += Norm({turned[k].Re - mean.Re, turned[k].Im - mean.Im}) / bits;
  }
  const double third = Magnitude(mean);
  // The tone's phase is off by its noise across the amplitude, half its
  // noise; the third, turned by three times that, scatters by nine times
  // as much of its own square besides.
  thirdNoise -= 4.5 * third * third * noise / (amplitude * amplitude);
  const double least = LeastThirdNoise * amplitude * LeastThirdNoise * amplitude;
  noise = std::fmax(noise, least);
  thirdNoise = std::fmax(thirdNoise, least);
  if (!(tones.size() > 1 && third < amplitude && third * third * bits >= ThirdClear * ThirdClear * thirdNoise))
    return {0, 0};
  // At a bit's start the tone's phasor stands at +-i, its cube at -+i: the
  // third then lies against the tone turned by the opposite of its mean.
  const double weight = third / amplitude * std::fmin(noise / thirdNoise, 1.0);
  return {-weight * mean.Re / third, weight * mean.Im / third};
}

// The high tone's third over the bits of the header tone the hiss is
// measured on, straight from the samples; the thirds are mixed where it
// stands clear, the low tone's weighed later. A room known is taken out
// of the tones alone, and its reading mixes no thirds.
void WeighHighThird(const Leader &tone, double period) {
  MixingThirds = false;
  LowThirdWeight = HighThirdWeight = Phasor{0, 0};
  const double omega = 4 * Pi / period;
  if (!(3 * omega < Pi) || !MixingRoom.Taps.empty()) return;
  std::vector<Phasor> tones, thirds;
  for (int k = 1; k <= HissBits; ++k) {
    const double t = tone.End - (SearchBackBits + k) * period;
    if (!(std::fabs(t) + period < FarthestPlace)) return;
    auto n = static_cast<long long>(std::floor(t + 0.5));
    const auto end = static_cast<long long>(std::floor(t + period + 0.5));
    Phasor c1{0, 0}, c3{0, 0};
    while (n < end) {
      long long count = 0;
      const float *x = SamplesFrom(n, count);
      if (count == 0) return;
      if (count > end - n) count = end - n;
      for (long long i = 0; i < count; ++i) {
        const double phase = omega * (static_cast<double>(n + i) - t);
        c1 = {c1.Re + x[i] * std::cos(phase), c1.Im - x[i] * std::sin(phase)};
        c3 = {c3.Re + x[i] * std::cos(3 * phase), c3.Im - x[i] * std::sin(3 * phase)};
      }
      n += count;
    }
    tones.push_back(c1);
    thirds.push_back(c3);
  }
  HighThirdWeight = ThirdWeight(tones, thirds);
  MixingThirds = Norm(HighThirdWeight) > 0;
}

// The low tone's third over the 0 bits of the first frames from the start
// bit at t, and the low tone's amplitude with it.
void WeighLowThird(Reader &r, double t) {
  Bit bits[MostTimedBits];
  if (!MixingThirds || !ReadFirstBits(r, t, bits)) return;
  std::vector<Phasor> tones, thirds;
  for (const Bit &bit : bits) {
    if (bit.Value > 0) continue;
    const Phasor from = SumsAt(MixedThirds, bit.At).Low;
    const Phasor to = SumsAt(MixedThirds, bit.At + r.ZeroPeriod).Low;
    tones.push_back(bit.C.Low);
    thirds.push_back(Window(LowThird, bit.At, from, to));
  }
  LowThirdWeight = ThirdWeight(tones, thirds);
  if (Norm(LowThirdWeight) > 0 && !MeasureLow(r, t)) LowThirdWeight = {0, 0};
}

// What the first frames from t carry of their own tone, as the samples
// hold it (each length measured the low tone's amplitude on its own start
// bit, which a length that reads no frames can find far too low), and
// whether a bit of them carries neither tone at Present of its amplitude.
double FirstCarried(const Reader &r, double t, bool &hollow) {
  Bit bits[MostTimedBits];
  hollow = false;
  if (!ReadFirstBits(r, t, bits)) return 0;
  double carried = 0;
  for (const Bit &bit : bits) {
    carried += std::fmax(bit.High * r.High, bit.Low * r.Low);
    hollow = hollow || std::fmax(bit.High, bit.Low) < Present;
  }
  return carried;
}

// The 0 bit's length from `ratio` on, the tones' skew, and the start bit's
// place near t with them, then the start bit and both lengths moved by the
// first frames' own timing.
bool MeasureZeroBitFrom(Reader &r, long long origin, double ratio, double &t) {
  Reader found = r;
  const double near = t;
  Bit bits[MostTimedBits];
  for (int round = 0; round < SkewRounds; ++round) {
    if (round > 0 && !ZeroBitNear(found, origin, near, ratio)) return false;
    r = found;
    double placed = 0;
    if (!Carried(r, ratio, origin, near, t, placed)) return false;
    const double error = ZeroBitStep * r.Period;
    r.ZeroVariance = error * error;
    // Filters turn the two tones' phases apart (the stream's own high pass
    // puts the low tone of a 1200-baud tape a sample ahead of the high
    // one): the 1 bits after a run of 0 bits then lie later than those 0
    // bits, which the grid and the timing below would take for a longer 0
    // bit, and every byte after would make up for on its first bits. The
    // first frames' bits measure the skew, as long as it stays well within
    // half the high tone's cycle (beyond, the tone would be turned onto its
    // other half-cycle), and the grid is searched again with the high tone
    // turned by it.
    for (int pass = 0; pass < SkewPasses && ReadFirstBits(r, t, bits); ++pass) {
      const double skew = r.Skew + MeasureTiming(r, bits, MostTimedBits).Skew;
      if (!(std::fabs(skew) <= SkewCycles * r.Period / 2)) break;
      r.Skew = skew;
      TurnHighTone(r);
    }
    found.Skew = r.Skew;
    found.HighTurn = r.HighTurn;
  }
  // The tape's speed can change over the frames measured, which the grid
  // took for a change of the 0 bit: the frames' own timing moves the start
  // bit and both lengths to where their bits say they lie. Bits that are
  // no frames (noise, the other polarity) can say anything: a pass that
  // moves the start bit by more than the search did, the 1 bit by more
  // than a quarter of what the header tone measured, or the 0 bit out of
  // the lengths searched, is not taken.
  for (int pass = 0; pass < TimingPasses && ReadFirstBits(r, t, bits); ++pass) {
    const Timing timing = MeasureTiming(r, bits, MostTimedBits);
    const double gain = r.PeriodVariance / (r.PeriodVariance + timing.SlopeVariance);
    const double moved = timing.Offset - timing.Place * timing.Slope * gain - timing.Zeros * timing.Zero;
    Reader timed = r;
    ChangeLengths(timed, gain * timing.Slope, timing.Zero);
    const double timedRatio = timed.ZeroPeriod / timed.Period;
    if (!(std::fabs(moved) <= r.Period / 4 && std::fabs(timed.Period - found.Period) <= found.Period / 4 &&
          timedRatio >= ShortestZeroBit && timedRatio <= LongestZeroBit))
      break;
    t += moved;
    r = timed;
    StartMixer(origin, r.ZeroPeriod, r.Period);
    TurnHighTone(r);
  }
  return true;
}

// The 0 bit's length measured from the grid's highest peak, or from the
// next where that one's first frames hold a hollow bit and the next's
// carry a bit more (above), and the start bit's place near t with it. The
// mixer is left mixing the low tone at that length from `origin` on.
bool MeasureZeroBit(Reader &r, long long origin, double &t) {
  const Reader found = r;
  const double near = t;
  double most = -1;
  for (double ratio : ZeroBitPeaks(found, origin, near)) {
    Reader measured = found;
    double at = near;
    if (!MeasureZeroBitFrom(measured, origin, ratio, at)) break;
    bool hollow = false;
    const double carried = FirstCarried(measured, at, hollow);
    if (most < 0 || carried >= most + found.High) {
      most = carried;
      r = measured;
      t = at;
    }
    if (!hollow) break;
  }
  if (most < 0) return false;
  StartMixer(origin, r.ZeroPeriod, r.Period);
  WeighLowThird(r, t);
  MeasureLeaks(r, t);
  return true;
}

// Moves a frame that could not be read to where its own bits, each taken
// for what it looks most like, say it lies, and its bit lengths to what
// they say they are.
bool Refit(Reader &r, double &t) {
  Bit bits[FrameBits];
  double place = t;
  for (Bit &bit : bits) {
    if (!ReadBit(r, place, bit)) return false;
    place = After(r, bit);
  }
  const Timing timing = MeasureTiming(r, bits, FrameBits);
  t += timing.Offset - timing.Place * timing.Slope - timing.Zeros * timing.Zero;
  ChangeLengths(r, timing.Slope, timing.Zero);
  return true;
}

// The start bit and the eight data bits: all a byte's value needs.
constexpr int DataBitsEnd = 9;

// DipUnheld: bits read at a dip's level that do not hold.
enum class Frame { Byte, NoStopBits, NoSignal, OneBit, Unreadable, RecordingEnd, DipUnheld };

// The bytes the block's structure promises after `bytes`.
DWORD PromisedAfter(ExpectedBlock expected, const std::vector<BYTE> &bytes) {
  const DWORD promised = PromisedLength(expected, bytes);
  return promised > bytes.size() ? promised - static_cast<DWORD>(bytes.size()) : 0;
}

// Whether the block's structure promises bytes from the frame at t on and
// ends them within a dropout's time and a frame of a bit in a dip at
// `dipAt`: where a frame's bits at the block's level would show the dip
// over, the block has ended.
bool EndsInDip(const Reader &r, double t, double dipAt, ExpectedBlock expected, const std::vector<BYTE> &before) {
  const DWORD promised = PromisedAfter(expected, before);
  const double frame = FrameBits * std::fmax(r.Period, r.ZeroPeriod);
  return promised > 0 && t + promised * frame <= dipAt + DropoutSeconds * WorkingRate() + frame;
}

// Whether the signal comes back after a quiet bit at t as it does after a
// dropout: within DropoutSeconds, a frame's bits in a row of at least this
// energy, where noise in a silence makes a few.
bool SignalReturns(const Reader &r, double t, double energy) {
  const double back = t + DropoutSeconds * WorkingRate();
  int run = 0;
  Bit next;
  for (int k = 1; t + k * r.Period < back || run > 0; ++k) {
    if (!ReadBit(r, t + k * r.Period, next)) break;
    run = next.Energy >= energy ? run + 1 : 0;
    if (run >= FrameBits) return true;
  }
  return false;
}

// Where a 0 bit and a 1 bit differ in length, a bit's value also says
// where the next bit opens: read at the other value's length, the next bit
// lies that difference early or late, and where the difference is at least
// LengthApart of a 1 bit the high tone is turned by a quarter of its cycle
// or more, so that a 1 bit so read carries none of it in its amplitude and
// is no bit, and the frame's stop bits no longer come out 1 bits. A data
// bit the bit rule leaves undecided (a lossy codec's error on one bit) is
// then taken for the value whose length the frame reads on from, as the
// frame's one bit decided against the noise alone: read on from its end at
// that length the frame holds, every later bit decided and the stop bits 1
// bits, and read on at the other length it does not. Where both readings
// hold or neither does, where the bit does not carry that value's tone, or
// where its own lean stands clear of the noise against that value, the bit
// stays undecided.
constexpr double LengthApart = 1 / 8.0;

// Whether the frame's bits from its `k`-th, opening at t, are each decided
// whole, the stop bits 1 bits.
bool HoldsOn(const Reader &r, double t, int k) {
  for (; k < FrameBits; ++k) {
    Bit bit;
    if (!ReadBit(r, t, bit)) return false;
    const Decision decision = DecideWhole(r, bit);
    if (decision == Undecided || (k >= DataBitsEnd && decision != OneBit)) return false;
    t = After(r, bit);
  }
  return true;
}

// The frame's `k`-th bit, a data bit, decided by where the next bit opens.
Decision DecideByLength(const Reader &r, const Bit &bit, int k) {
  if (std::fabs(r.ZeroPeriod - r.Period) < LengthApart * r.Period) return Undecided;
  const bool zeroHolds = HoldsOn(r, bit.At + r.ZeroPeriod, k + 1);
  if (zeroHolds == HoldsOn(r, bit.At + r.Period, k + 1)) return Undecided;
  const bool one = !zeroHolds;
  const double lean = one ? Evidence(r, bit) : -Evidence(r, bit);
  if ((one ? bit.High : bit.Low) < Matching * Share(bit) || lean <= -Certainty) return Undecided;
  // A 0 and a 1 bit read the other way round keep the frame's timing: a
  // bit that leans the other way is taken only where the frame read at the
  // other length breaks at once, on the next bit.
  Bit next;
  if (lean <= 0 && (!ReadBit(r, bit.At + LengthOf(r, !one), next) || DecideWhole(r, next) != Undecided))
    return Undecided;
  return one ? OneBit : ZeroBit;
}

// One frame from its start bit at t: a 0 bit, eight data bits from the
// least significant, two 1 bits, every one of them decided, each opening
// where the one before ends. The MSX reads a byte from its start bit and
// eight data bits: one whose stop bits are not there has its value too,
// and so has one of whose stop bits noise left one leaning to a 1 bit
// undecided while the other was decided: the frame still lies where its
// bits say.
// Bits are read at a dip's level only where `dips` says so: a frame whose
// bits so read do not hold is read again as a whole frame. `before` are the
// block's bytes before the frame, which with `expected` say what its
// structure promises.
Frame ReadFrameAt(const Reader &r, double t, Bit (&bits)[FrameBits], BYTE &value, bool dips, double &doubt,
                  ExpectedBlock expected, const std::vector<BYTE> &before) {
  if (!ReadBit(r, t, bits[0])) return Frame::RecordingEnd;
  // Whether this is the last byte the block's structure promises, where a
  // dip can hold the signal's end with no signal after it: asked only of
  // bits a dip may hold, the structure being read afresh each time.
  int last = -1;
  const auto ends = [&last, expected, &before] {
    if (last < 0) last = PromisedAfter(expected, before) == 1 ? 1 : 0;
    return last == 1;
  };
  // The last bit read at a dip's level, if any: a start bit under half its
  // level, or a bit decided at the dip's level alone.
  int dipped = -1;
  if (bits[0].Energy < Present) {
    // Noise can hollow out one bit; a silence lasts. So can a dropout, but
    // the signal comes back within DropoutSeconds, a frame's bits in a row
    // as strong as bits are, where noise in a silence makes a few. A start
    // bit in a dip, and the bit after it, stand clear of the hiss; where a
    // block ends, the signal sinks into it, or, where an echo rings on
    // after the block's last bits at a fraction of their level, stays as
    // clear of the hiss as a dip's but does not come back: a dip is one
    // the signal comes back after, or one the block's structure ends in.
    Bit next;
    if (!ReadBit(r, t + r.Period, next)) return Frame::RecordingEnd;
    const bool returns = SignalReturns(r, t, Present);
    const bool inDip = dips && InDip(r, bits[0], ends()) && (next.Energy >= Present || InDip(r, next, ends())) &&
                       (returns || EndsInDip(r, t, t, expected, before));
    if (!inDip && next.Energy >= Present) return Frame::Unreadable;
    if (!inDip) return returns ? Frame::Unreadable : Frame::NoSignal;
    dipped = 0;
  }
  Decision start = DecideWhole(r, bits[0]);
  if (start == Undecided && dips) start = DecideInDip(r, bits[0], ends());
  // The one bit of the frame decided against the noise alone, if any.
  int onNoise = -1;
  if (start == Undecided && dipped < 0 && DecideAlone(r, bits[0], doubt) == ZeroBit) {
    start = ZeroBit;
    onNoise = 0;
  }
  if (start == OneBit) return Frame::OneBit;
  if (start == Undecided) return Frame::Unreadable;
  if (onNoise < 0 && DecideWhole(r, bits[0]) == Undecided) dipped = 0;
  value = 0;
  bool blurredStop = false;
  for (int k = 1; k < FrameBits; ++k) {
    if (!ReadBit(r, After(r, bits[k - 1]), bits[k])) return Frame::RecordingEnd;
    Decision decision = DecideWhole(r, bits[k]);
    if (decision == Undecided && dips) decision = DecideInDip(r, bits[k], ends());
    if (decision == Undecided && k >= DataBitsEnd && bits[k].Value > 0 && !blurredStop && onNoise < 0) {
      blurredStop = true;
      continue;
    }
    if (decision == Undecided && k < DataBitsEnd && onNoise < 0 && !InDip(r, bits[k], ends())) {
      decision = DecideAlone(r, bits[k], doubt);
      if (decision == Undecided) {
        // The next bit opens where the length taken says, and the frame's
        // timing follows the bit as taken.
        decision = DecideByLength(r, bits[k], k);
        if (decision != Undecided) bits[k].Value = std::copysign(bits[k].Value, decision);
      }
      if (decision != Undecided) onNoise = k;
    }
    // A block's last byte written without stop bits is no byte in a dip:
    // the block ends there, and the signal does not come back. Unless it
    // is the last byte the block's structure promises: a dip can fall over
    // a block's end.
    if (decision != OneBit && k >= DataBitsEnd) {
      return dipped >= 0 && PromisedAfter(expected, before) != 1 ? Frame::DipUnheld : Frame::NoStopBits;
    }
    if (decision == Undecided) return Frame::Unreadable;
    if (k != onNoise && DecideWhole(r, bits[k]) == Undecided) dipped = k;
    if (k < DataBitsEnd && decision == OneBit) value = static_cast<BYTE>(value | 1 << (k - 1));
  }
  // Bytes in a dip are the block's only where the signal comes back after
  // it to the block's level: an echo or a room rings on after a block's end
  // as clearly, at a fraction of its level, and an echo of half its level
  // can take a bit down as far as its bits go on. Or where the block's
  // structure promises this byte and ends so soon after the dip that the
  // signal could not come back for a frame before the block's end: a dip
  // over a block's last bytes.
  if (dipped >= 0 && !SignalReturns(r, bits[dipped].At, DipBack) && !EndsInDip(r, t, bits[dipped].At, expected, before))
    return Frame::DipUnheld;
  return Frame::Byte;
}

// `doubt`: the odds of the bits the block took on doubt (above), to which
// those of a frame read are added.
Frame ReadFrame(const Reader &r, double t, Bit (&bits)[FrameBits], BYTE &value, double &doubt, ExpectedBlock expected,
                const std::vector<BYTE> &before) {
  double spent = doubt;
  Frame frame = ReadFrameAt(r, t, bits, value, true, spent, expected, before);
  if (frame == Frame::DipUnheld) {
    spent = doubt;
    frame = ReadFrameAt(r, t, bits, value, false, spent, expected, before);
  }
  if (frame == Frame::Byte || frame == Frame::NoStopBits) doubt = spent;
  return frame;
}

double WeakestBit(const Bit (&bits)[FrameBits], int count) {
  double weakest = 1e300;
  for (int k = 0; k < count; ++k) weakest = std::fmin(weakest, std::fabs(bits[k].Value));
  return weakest;
}

// A tone's ring and the real part of its leak, followed on a bit that does
// not carry the tone by what neither explains, before the leak itself is.
void FollowRing(Reader &r, const Bit &bit) {
  const bool one = bit.Value > 0;
  Ring &ring = one ? r.LowRing : r.HighRing;
  const Phasor u = TurnAt(one ? LowTone : HighTone, bit.At);
  const Phasor y = Unrung(r, bit);
  const Phasor heard = Times(ring.Turn, u);
  const Phasor left{y.Re - ring.LeakRe - heard.Re, y.Im - (one ? r.LowLeak : r.HighLeak) - heard.Im};
  const Phasor step = Times(left, Conjugate(u));
  ring.Turn = {ring.Turn.Re + RingFollow * step.Re, ring.Turn.Im + RingFollow * step.Im};
  ring.LeakRe += (y.Re - heard.Re - ring.LeakRe) * LeakFollow;
  ring.Scatter += (Norm(left) - ring.Scatter) * RingFollow;
  ring.Phases = {ring.Phases.Re + (u.Re - ring.Phases.Re) * RingFollow,
                 ring.Phases.Im + (u.Im - ring.Phases.Im) * RingFollow};
}

void FollowAmplitudes(Reader &r, const Bit (&bits)[FrameBits]) {
  for (const Bit &bit : bits) {
    FollowRing(r, bit);
    // A bit that only its dip's level (or the noise alone) decided says
    // nothing of the block's amplitudes, leaks and noise: the signal comes
    // back to the block's level after the dip. Followed, such bits would
    // sink each tone's amplitude as far as that tone's own bits fell, part
    // the two tones' scales, and leave the hiss, measured against the
    // block's level, counted for less than it is against the sunk one.
    if (DecideWhole(r, bit) == Undecided) continue;
    // The tone a bit does not carry correlates with noise and the bit's
    // leak alone, whatever the amplitude of the one it carries does.
    const double other = bit.Value > 0 ? bit.Low - r.LowLeak : bit.High - r.HighLeak;
    r.Spread += (2 * other * other - r.Spread) * SpreadFollow;
    double &spread = bit.Value > 0 ? r.LowSpread : r.HighSpread;
    spread += (2 * other * other - spread) * SpreadFollow;
    double &last = bit.Value > 0 ? r.LastLow : r.LastHigh;
    const double change = (bit.Value > 0 ? bit.Low : bit.High) - last;
    last += change;
    const double step = std::fabs(change) > r.QuietLevel ? LevelFollow * QuietPart : -LevelFollow * (1 - QuietPart);
    r.QuietLevel = std::fmax(r.QuietLevel * std::exp(step), QuietestLevel);
    if (bit.Value > 0) {
      r.High += (Magnitude(bit.C.High) - r.High) * AmplitudeFollow;
      r.LowLeak += (bit.Low - r.LowLeak) * LeakFollow;
    } else {
      r.Low += (Magnitude(bit.C.Low) - r.Low) * AmplitudeFollow;
      r.HighLeak += (bit.High - r.HighLeak) * LeakFollow;
    }
  }
}

// A real block of nothing but tone bytes, running straight into a header
// tone, would be taken for the tone; blocks open with a header ID,
// addresses, lines or text.
bool OnlyToneBytes(const std::vector<BYTE> &bytes) {
  for (BYTE b : bytes) {
    if (b != ToneByte) return false;
  }
  return true;
}

// Of a frame's bits from t on, each a 1 bit long, those with signal in
// them; -1 where the recording ends first. Where a block ends without its
// last stop bits the signal stops: hiss as loud as the signal lifts a bit
// or two over Present, never most of a frame's, and a frame of the block's
// own bits, a stop bit lost to the hiss, carries signal in nearly every
// bit.
int BitsWithSignal(const Reader &r, double t) {
  int carrying = 0;
  Bit bit;
  for (int k = 0; k < FrameBits; ++k) {
    if (!ReadBit(r, t + k * r.Period, bit)) return -1;
    if (bit.Energy >= Present) ++carrying;
  }
  return carrying;
}

// How many frames of signal run on after a frame that could not be read:
// bits with signal in them, up to a silence, the next header tone or the
// end of the recording. A dip is no silence: the signal comes back after
// it. Where a dip hid a block's first bytes, the lengths and amplitudes
// measured there are off, and the bits after it are told from the header
// tone's by which tone outweighs the other alone.
DWORD FramesAfter(const Reader &r, double t) {
  DWORD bits = 0;
  int ones = 0;
  for (Bit bit; ReadBit(r, t, bit);) {
    if (bit.Energy < Present) {
      if (!SignalReturns(r, t, Present)) break;
      t += r.Period;
      continue;
    }
    ++bits;
    const bool one = Magnitude(bit.C.High) > Magnitude(bit.C.Low);
    ones = one ? ones + 1 : 0;
    if (ones > MostStopBits) {
      bits -= static_cast<DWORD>(ones);
      break;
    }
    t += LengthOf(r, one);
  }
  return (bits + FrameBits - 1) / FrameBits;
}

}  // namespace

double EchoReach(const Echo &echo) { return echo.Gain > 0 ? EchoTerms * echo.Lag : 0; }

double RoomReach() { return FarthestRoom * WorkingRate(); }

namespace {

// `known`: the room taken out and heard again; none heard without it.
BlockReading ReadHearing(const Leader &tone, const ReadSettings &settings, ExpectedBlock expected, const Room *known) {
  BlockReading reading;
  reading.Tone = tone;
  reading.HeardEcho = settings.KnownEcho;
  Reader r;
  r.Heard = settings.KnownEcho;
  MixingRoom = known != nullptr && r.Heard.Gain == 0 ? *known : Room{};
  KeptFrom = KeptTo = 0;
  r.Period = 2 * tone.Cycle;
  r.ZeroPeriod = r.Period;
  r.PeriodVariance = FirstPeriodError * r.Period * FirstPeriodError * r.Period;
  // The mixing starts far enough back for the hiss to be measured on the
  // tone, where the stream still holds it (a block read again restarts it
  // close to the tone's end, and its hiss is then taken for no less than
  // the first bytes' least spread), and, with an echo known, for the first
  // bits' copies of the header tone to be taken out too, as with a room
  // known or heard for the windows its taps reach back to.
  const double reach = EchoReach(r.Heard) + (known != nullptr ? RoomReach() : 0);
  const auto originAt = [&tone, &r, reach](double bits) {
    return static_cast<long long>(std::fmax(std::ceil(tone.Start), std::floor(tone.End - bits * r.Period - reach)));
  };
  long long origin = originAt(MixBackBits + HissBits);
  long long held = 0;
  if (SamplesFrom(origin, held) == nullptr) origin = originAt(MixBackBits);
  WeighHighThird(tone, r.Period);
  StartMixer(origin, r.ZeroPeriod, r.Period);
  double t = 0;
  bool opens = FollowToStartBit(r, tone, settings.Polarity, t);
  if (opens) {
    const auto backFromStart = static_cast<long long>(std::floor(t - MixBackBits * r.Period - reach));
    opens = MeasureZeroBit(r, std::max(MixOrigin, backFromStart), t);
  }
  // The block's later start bits are placed at its level.
  r.OpensInDip = false;
  Bit start;
  opens = opens && ReadBit(r, t, start) && Decide(r, start) == Decision::ZeroBit;
  reading.EndSample = t;
  reading.Polarity = r.Polarity;
  if (!opens) return reading;
  reading.Margin = 1e300;
  double lastByteEnd = t;
  double doubt = 0;
  int ones = 0;
  std::vector<Bit> echoBits;
  RoomHearing hearing;
  for (;;) {
    Bit bits[FrameBits];
    BYTE value = 0;
    Frame frame = ReadFrame(r, t, bits, value, doubt, expected, reading.Bytes);
    if ((frame == Frame::Unreadable || frame == Frame::NoStopBits) && ones == 0) {
      // Resynchronise on the start bit, then on the frame's own bits,
      // before giving up on the byte.
      double placed = t;
      if (PlaceStartBit(r, t - r.Period / 4, t + r.Period / 4, r.Polarity, placed)) {
        frame = ReadFrame(r, placed, bits, value, doubt, expected, reading.Bytes);
        if (frame == Frame::Byte) t = placed;
      }
      Reader refitted = r;
      if (frame != Frame::Byte && Refit(refitted, placed)) {
        frame = ReadFrame(refitted, placed, bits, value, doubt, expected, reading.Bytes);
        if (frame == Frame::Byte) {
          t = placed;
          r.Period = refitted.Period;
          r.ZeroPeriod = refitted.ZeroPeriod;
        }
      }
    }
    if (frame == Frame::NoStopBits) {
      const double dataEnd = After(r, bits[DataBitsEnd - 1]);
      // A dip after the data bits takes the signal away as the block's end
      // does; the signal comes back within a dropout's time.
      const double after = dataEnd + (FrameBits - DataBitsEnd) * r.Period;
      const int carrying = BitsWithSignal(r, after);
      const bool stops = 2 * carrying < FrameBits && !SignalReturns(r, after, Present);
      // The MSX reads no further than the data bits of the last byte a
      // block's structure promises: whatever follows them, hiss as loud as
      // the signal or a converter's padding, that byte is read.
      if (stops || PromisedAfter(expected, reading.Bytes) == 1) {
        // The block's last byte, its stop bits left out, or its last
        // half-cycle held until the signal sank back to the middle.
        reading.Bytes.push_back(value);
        reading.Margin = std::fmin(reading.Margin, WeakestBit(bits, DataBitsEnd));
        reading.End = !stops ? BlockEnd::Broken : carrying >= 0 ? BlockEnd::Silence : BlockEnd::RecordingEnd;
        reading.EndSample = dataEnd;
        t = after;  // where the frames of signal after it are counted from
        break;
      }
      frame = Frame::Unreadable;
    }
    if (frame == Frame::OneBit && ++ones <= MostStopBits) {
      t += r.Period;
      continue;
    }
    if (frame == Frame::OneBit && OnlyToneBytes(reading.Bytes)) {
      // A start bit made up by noise in the header tone: the tone goes on.
      reading.Bytes.clear();
      reading.Margin = 0;
      reading.End = BlockEnd::NoBlock;
      reading.EndSample = t;
      return reading;
    }
    if (frame != Frame::Byte) {
      reading.End = frame == Frame::RecordingEnd ? BlockEnd::RecordingEnd
                    : frame == Frame::NoSignal   ? BlockEnd::Silence
                    : frame == Frame::OneBit     ? BlockEnd::NextLeader
                                                 : BlockEnd::Broken;
      reading.EndSample = reading.End == BlockEnd::Silence || reading.End == BlockEnd::NextLeader ? lastByteEnd : t;
      break;
    }
    ones = 0;
    if (known != nullptr) HearFrame(r, bits, static_cast<int>(reading.Bytes.size() % 2), hearing);
    reading.Bytes.push_back(value);
    reading.Margin = std::fmin(reading.Margin, WeakestBit(bits, FrameBits));
    const Timing timing = MeasureTiming(r, bits, FrameBits);
    const double frameEnd = After(r, bits[FrameBits - 1]);
    const double drift = settings.Following * SpeedSlew * (frameEnd - t) * r.Period / WorkingRate();
    r.PeriodVariance += drift * drift;
    r.ZeroVariance += drift * drift;
    const double gain = r.PeriodVariance / (r.PeriodVariance + timing.SlopeVariance);
    r.PeriodVariance *= 1 - gain;
    r.ZeroVariance = timing.ZeroVariance;
    // From the bits' mean place to the frame's end.
    const double place = (frameEnd - t) / r.Period - timing.Place;
    double zeros = 0;
    for (const Bit &bit : bits) zeros += bit.Value > 0 ? 0 : 1;
    t = frameEnd + timing.Offset + place * timing.Slope * gain + (zeros - timing.Zeros) * timing.Zero;
    ChangeLengths(r, gain * timing.Slope, timing.Zero);
    FollowAmplitudes(r, bits);
    FollowSkew(r, timing);
    lastByteEnd = t;
    if (reading.Bytes.size() <= EchoBytes) {
      echoBits.insert(echoBits.end(), std::begin(bits), std::end(bits));
      if (reading.Bytes.size() == EchoBytes) MeasureEcho(r, echoBits, echoBits[echoBits.size() - MostTimedBits].At);
    }
  }
  // The frames after a break are counted as far as the signal runs on,
  // a dropout's gaps and all, and the mixing holds only the last
  // MixRingSize samples: the block's first bits, which an echo is measured
  // on, are gone once the count has read on past them. The echo is
  // measured first, and the frames are counted as the reading stood where
  // it broke.
  const Reader broken = r;
  // A strong echo not yet measured can break a block within its first
  // bytes: it is measured on the bytes read but the last, which the break
  // may already have made wrong, and the block is read again with it.
  if (reading.End == BlockEnd::Broken && r.Heard.Gain == 0 && echoBits.size() < EchoBytes * FrameBits &&
      echoBits.size() >= MostTimedBits + FrameBits) {
    echoBits.resize(echoBits.size() - FrameBits);
    MeasureEcho(r, echoBits, echoBits[echoBits.size() - MostTimedBits].At);
  }
  if (reading.End == BlockEnd::Broken) reading.Unreadable = FramesAfter(broken, t);
  if (reading.Bytes.empty()) {
    // A start bit and not one byte after it: no block, unless the signal
    // went on, where reading again may find the byte.
    reading.Margin = 0;
    if (reading.End != BlockEnd::Broken) reading.End = BlockEnd::NoBlock;
  }
  reading.HeardEcho = r.Heard;
  if (known != nullptr) reading.HeardRoom = FitRoom(hearing);
  return reading;
}

}  // namespace

BlockReading ReadBlock(const Leader &tone, const ReadSettings &settings, ExpectedBlock expected) {
  return ReadHearing(tone, settings, expected, nullptr);
}

BlockReading ReadBlockInRoom(const Leader &tone, const ReadSettings &settings, ExpectedBlock expected,
                             const Room &known) {
  return ReadHearing(tone, settings, expected, &known);
}

namespace {

// ---- Following the cycles ----------------------------------------------
//
// The MSX writes a bit as cycles of whatever length its timing loops give:
// at 2400 baud its 0 bit's one long cycle lasts 410-430 us where its 1
// bit's two short cycles last 363 us together, and other machines and
// converters make the long cycle anything from 1.7 to 2.4 short ones.
// The correlating reader follows such bits while its correlations hold;
// the MSX itself reads the tape by timing cycles, and so does this reader
// where they do not: it times each cycle between two edges of the swing a
// bit opens with and takes it for short or long against the lengths it
// measured last.

// Where the cycles are followed from: some cycles before the header tone's
// end, for the level to settle, but no further back than a block read
// again restarts the stream.
constexpr double CycleBackCycles = 24;
// Hum the stream's high pass leaves moves the edges of the low tone most:
// the edges are found on the signal high-passed once more, at this share
// of the 1-bit tone, a seventh of the lowest 0-bit tone (a 0 bit a fifth
// longer than a 1 bit): higher, its phase turns the two tones' edges apart
// enough that a slow tape's cycles after each change of tone blur.
constexpr double HumPassShare = 0.06;
// Past what a block's structure promises, a byte is as loud as the block
// when the level after its data bits is at least this share of the
// block's: an echo of 20 ms at 0.4 is not. The block's level starts at the
// header tone's and follows the level after each loud byte by this share:
// a tone and its echo can overlap out of phase, so that the tone has half
// the level of the bytes.
constexpr float BlockLevelShare = 0.6F;
constexpr float BlockLevelFollow = 1 / 16.0F;
// A swing of the hiss after a block, however the level has sunk, makes no
// edge: edges need at least this share of the header tone's level.
constexpr float LeastLevel = 0.1F;
// The half-cycle that opens a start bit is at least 0.83 of a short cycle
// (a long cycle of 1.67 short ones), a header tone's half-cycles 0.5.
constexpr double LongHalf = 0.7;
// A start bit's cycle, against the header tone's: from a long cycle of 1.67
// short ones to one of 2.4, each a little off.
constexpr double ShortestLong = 1.45;
constexpr double LongestLong = 2.8;
// A cycle shorter than this share of a short cycle, or longer than this
// many long cycles, is no cycle of the block.
constexpr double ShortestCycle = 0.5;
constexpr double LongestCycle = 1.6;
// Without an edge for this many long cycles the signal has stopped: the
// MSX holds its last half-cycle after a block, and the recorded level
// drifts back to the middle with no edge to close it.
constexpr double QuietCycles = 1.5;
// The edges' hysteresis, against the level: lower than the header tone's
// search, as a band limit can leave the 1-bit tone at half the 0-bit tone's
// amplitude, and the level follows both.
constexpr float CycleHysteresis = 0.35F;
// How fast the measured cycle lengths follow a wobbling tape, and the
// share of it the other length takes.
constexpr double CycleFollow = 1 / 8.0;
constexpr double OtherFollows = 0.5;
// Noise that cuts a long cycle in two makes two short ones, and noise that
// takes away the middle swing of a 1 bit one long one: a cycle must lie
// clearly nearer one length than the other (this share of the way from the
// middle between them), and the first half of a cycle must be about as long
// as the second. A 1 bit without its middle swing has halves of 3 to 1; a
// band limit leaves a short cycle after a long one halves of up to 4 to 1.
constexpr double CycleDecisive = 0.35;
constexpr double UnevenLongHalves = 0.3;
constexpr double UnevenShortHalves = 0.2;

// Weighing: a bit is taken when what it weighs lies far enough from the
// middle between what its two kinds weighed before, against half the
// distance between them: about 1 on a clean signal. With noise of spread
// s, a bit that lies v off is the other bit with odds of about e^(-2v/s^2)
// to 1; it is taken at the correlated bits' Certainty, odds below e^-16,
// and never nearer than LeastWeighDecisive. A wrong bit then needs noise of six times its spread,
// where a byte in a hundred already fails to be decided: the block stops
// long before a wrong byte passes. The first bits take at least the spread
// of a bit weighed at 12 dB SNR at 2400 baud.
constexpr double LeastWeighDecisive = 0.3;
constexpr double FirstWeighSpread = 0.15 * 0.15;
// Noise that is not hiss, a click or a burst, moves a bit's weight far
// more than the spread the bits before it show, and can push it past the
// middle: on a clean signal a bit is taken only within this many spreads
// of where its kind lies; one further off is struck.
constexpr double OutlierSpreads = 6;
// A bit whose better fit is below this share of its amplitude is no bit:
// the signal stopped, or sank into a dropout faster than it is followed.
constexpr double WeighPresent = 0.3;
// Two kinds that weigh less apart than this tell nothing.
constexpr double LeastApart = 0.2;
// How much of what a bit measures is taken, each time: of where it opened;
// of the length of the cycles before it; of its amplitude; of what its kind
// weighs and of how late its kind's fit places it; of the spread.
constexpr double OpeningFollow = 0.5;
constexpr double LengthFollow = 1 / 8.0;
constexpr double WeighAmplitudeFollow = 1 / 4.0;
constexpr double WeightFollow = 1 / 16.0;
constexpr double LatenessFollow = 1 / 16.0;
constexpr double WeighSpreadFollow = 1 / 32.0;
// The tone's cycles before the start bit its amplitude and phase are
// measured on.
constexpr int ToneFitCycles = 8;
// To weigh, the start bit's edges are found on the signal low-passed as
// well, at twice the 1-bit tone (both tones pass, and the low tone's third
// harmonic): white noise then moves the edges less, and the start bit's
// cycle is measured closer to its length. Not where that corner lies above
// this share of the working rate (2400 baud at 22050 Hz): so near half the
// rate the section turns the tones' phases apart more than it takes noise
// out, and a low pass of the tape's own then leaves the 1-bit tone weak.
constexpr double StartLowPassTimes = 2;
constexpr double HighestCornerShare = 0.4;

enum class Swing { Edge, Quiet, RecordingEnd };

// The zero crossings of the signal as a Schmitt trigger on its level sees
// them, as in the header tone's search.
struct Edges {
  long long Next = 0;  // the next sample to look at
  float Level = 0;
  float Least = 0;
  float Previous = 0;
  bool High = false;
  double Zero = 0;  // the latest zero crossing
  HighPass Below;
  HighPass Above;  // passes everything unless set to a low pass
};

// The next edge before `limit`: its time, and whether the signal rose.
Swing NextEdge(Edges &e, double limit, double &at, bool &rising) {
  const auto follow = static_cast<float>(1 / (LevelSeconds * WorkingRate()));
  while (static_cast<double>(e.Next) <= limit) {
    long long count = 0;
    const float *x = SamplesFrom(e.Next, count);
    if (count == 0) return Swing::RecordingEnd;
    const auto left = static_cast<long long>(limit - static_cast<double>(e.Next)) + 1;
    if (count > left) count = left;
    for (long long i = 0; i < count; ++i) {
      const auto s = static_cast<float>(Filtered(e.Above, Filtered(e.Below, x[i])));
      e.Level += (std::fabs(s) - e.Level) * follow;
      if ((s > 0) != (e.Previous > 0)) {
        e.Zero = static_cast<double>(e.Next + i - 1) + e.Previous / (e.Previous - s);
      }
      e.Previous = s;
      const float threshold = std::fmax(CycleHysteresis * e.Level, e.Least);
      if (e.High ? s >= -threshold : s <= threshold) continue;
      e.High = !e.High;
      e.Next += i + 1;
      at = e.Zero;
      rising = e.High;
      return Swing::Edge;
    }
    e.Next += count;
  }
  return Swing::Quiet;
}

enum class CycleKind { Short, Long, Wrong, Quiet, RecordingEnd };

// A bit struck is one that something other than hiss moved far from its
// kind's weight: the block breaks there, unless it holds all its structure
// promises, where the MSX's last half-cycle sinking back strikes one too.
enum class BitKind { Zero, One, ShortThenZero, Doubtful, Struck, None, RecordingEnd };

struct CycleReader {
  bool Weighs = false;       // each bit weighed whole, not timed cycle by cycle
  Edges Signal;
  bool OpensRising = false;  // whether each bit opens on a rising edge
  double Opening = 0;        // the edge the next cycle opens with, or where the next bit does
  double Short = 0;          // the cycle lengths as last measured
  double Long = 0;
  double Margin = 1e300;     // the weakest decision so far
  bool Stopped = false;      // the signal stopped after the latest cycle
  float BlockLevel = 0;      // the header tone's, then its bytes'
  // Weighing: the fits' amplitudes of both kinds of cycle as last measured
  // and the header tone's; the noise in a bit's weight, squared; the bit
  // before the next; what a 0 and a 1 bit weigh, and how late their fits
  // place them, after a 0 and after a 1 bit.
  double ShortAmplitude = 0;
  double LongAmplitude = 0;
  double BlockAmplitude = 0;
  double Spread = FirstWeighSpread;
  BitKind Last = BitKind::One;
  double Weights[2][2] = {{-1, 1}, {-1, 1}};
  double Lateness[2][2] = {};
};

// The next cycle from the edge the reader stands on: two edges on. A
// block that ends right after its last bit closes that bit's last cycle
// with no edge (the signal stops on the middle line): the cycle is then as
// long as twice its first half, and the signal has stopped after it.
CycleKind NextCycle(CycleReader &r) {
  if (r.Stopped) return CycleKind::Quiet;
  double middle = 0, closing = 0;
  bool rising = false;
  const double quiet = QuietCycles * r.Long;
  Swing swing = NextEdge(r.Signal, r.Opening + quiet, middle, rising);
  if (swing == Swing::Quiet) return CycleKind::Quiet;
  if (swing == Swing::Edge) swing = NextEdge(r.Signal, middle + quiet, closing, rising);
  if (swing == Swing::Quiet) {
    closing = 2 * middle - r.Opening;
    r.Stopped = true;
  }
  if (swing == Swing::RecordingEnd) return CycleKind::RecordingEnd;
  const double cycle = closing - r.Opening;
  const double firstHalf = (middle - r.Opening) / cycle;
  r.Opening = closing;
  if (cycle < ShortestCycle * r.Short || cycle > LongestCycle * r.Long) return CycleKind::Wrong;
  const double between = (r.Short + r.Long) / 2;
  const double uneven = cycle < between ? UnevenShortHalves : UnevenLongHalves;
  if (firstHalf < uneven || firstHalf > 1 - uneven) return CycleKind::Wrong;
  const double margin = std::fabs(cycle - between) / ((r.Long - r.Short) / 2);
  r.Margin = std::fmin(r.Margin, margin);
  if (margin < CycleDecisive) return CycleKind::Wrong;
  // A change of speed changes both lengths: the other one follows by a
  // share of the change, so a long run of one kind leaves it right.
  const bool isShort = cycle < between;
  double &measured = isShort ? r.Short : r.Long;
  double &other = isShort ? r.Long : r.Short;
  const double change = (cycle - measured) / measured * CycleFollow;
  measured *= 1 + change;
  other *= 1 + change * OtherFollows;
  return isShort ? CycleKind::Short : CycleKind::Long;
}

// From the header tone to the first start bit: the first half-cycle long
// enough to be half a long cycle, of the swing the polarity asks for, and
// the whole long cycle it opens, where the tone's cycles do not simply go
// on after it. Its swing gives the polarity when it is not given. False,
// with `at` where the following stopped, without one.
bool FindStartCycle(CycleReader &r, const Leader &tone, int polarity, double &at) {
  Edges &e = r.Signal;
  e.Below = DesignHighPass(HumPassShare * WorkingRate() / tone.Cycle, WorkingRate());
  if (r.Weighs && StartLowPassTimes / tone.Cycle <= HighestCornerShare) {
    e.Above = DesignLowPass(StartLowPassTimes / tone.Cycle * WorkingRate(), WorkingRate());
  }
  e.Next = static_cast<long long>(std::floor(tone.End - CycleBackCycles * tone.Cycle));
  // The level the header tone has, settled over its cycles before its end.
  const double settled = tone.End - CycleBackCycles / 2 * tone.Cycle;
  double edge = 0;
  bool rising = false;
  at = static_cast<double>(e.Next);
  while (static_cast<double>(e.Next) < settled) {
    if (NextEdge(e, settled, edge, rising) == Swing::RecordingEnd) return false;
  }
  r.BlockLevel = e.Level;
  e.Least = LeastLevel * e.Level;
  r.Short = tone.Cycle;
  double before = -1;  // the edge before the latest
  double last = -1;
  for (;;) {
    const double limit = (last < 0 ? static_cast<double>(e.Next) : last) + QuietCycles * LongestLong * tone.Cycle;
    if (NextEdge(e, limit, edge, rising) != Swing::Edge) {
      at = last < 0 ? static_cast<double>(e.Next) : last;
      return false;
    }
    // A half that closes with a rising edge was low.
    const bool opensRising = !rising;
    if (last >= 0 && edge - last > LongHalf * r.Short &&
        (polarity == FindPolarity || (polarity == OpensHigh) == opensRising)) {
      // Edges alternate: the one before the latest opened this half.
      r.OpensRising = opensRising;
      r.Opening = last;
      double closing = 0;
      if (NextEdge(e, edge + QuietCycles * LongestLong * tone.Cycle, closing, rising) != Swing::Edge) {
        at = edge;
        return false;
      }
      const double cycle = closing - last;
      at = last;
      if (cycle >= ShortestLong * r.Short && cycle <= LongestLong * r.Short) {
        r.Long = cycle;
        r.Opening = closing;
        // A long cycle that noise made of the header tone's is followed by
        // more of the tone's cycles, or cycles noise broke, than a byte of
        // 1 bits and its stop bits hold before the next long cycle: the
        // tone goes on after them.
        const int byteOfOnes = 2 * (DataBitsEnd - 1 + MostStopBits);
        CycleReader after = r;
        int others = 0;
        for (; others < byteOfOnes; ++others) {
          const CycleKind kind = NextCycle(after);
          if (kind != CycleKind::Short && kind != CycleKind::Wrong) break;
        }
        if (others < byteOfOnes) return true;
        e = after.Signal;
        r.Short = after.Short;
        before = -1;
        last = after.Opening;
        continue;
      }
      // Noise that moved an edge of the header tone: the tone goes on.
      before = edge;
      last = closing;
      continue;
    }
    // A header tone's cycle, measured afresh as the tape's speed wanders.
    if (before >= 0 && edge - before < ShortestLong * r.Short) r.Short += (edge - before - r.Short) * CycleFollow;
    before = last;
    last = edge;
  }
}

// The length of a bit in samples, as the cycles now measure it, for a
// count of what could not be read.
double BitLength(const CycleReader &r) { return (2 * r.Short + r.Long) / 2; }

// A bit by its timed cycles: one long cycle a 0 bit, two short ones a 1.
// A lone short cycle before a long one is the last of a run of 1 bits
// that noise cut one cycle from: after stop bits the long cycle opens the
// next byte.
BitKind TimeBit(CycleReader &r) {
  CycleKind kind = NextCycle(r);
  if (kind == CycleKind::Long) return BitKind::Zero;
  if (kind == CycleKind::Short) {
    kind = NextCycle(r);
    if (kind == CycleKind::Short) return BitKind::One;
    if (kind == CycleKind::Long) return BitKind::ShortThenZero;
  }
  if (kind == CycleKind::Quiet) return BitKind::None;
  if (kind == CycleKind::RecordingEnd) return BitKind::RecordingEnd;
  return BitKind::Doubtful;
}

// ---- Weighing each bit
//
// Noise that moves an edge, adds one or takes one away breaks a timed
// cycle. Weighed, a bit holds: where it opens, the two ways it can go on,
// one long cycle or two short ones, are each held against a square wave of
// that cycle over their own length, and the bit is the one that fits
// better. How far the fit's phase lies off tells where the bit really
// opened, so the reader follows a wobbling tape, and each kind of cycle
// keeps its own length, the MSX's uneven bits too.

// The fit of a stretch of signal against a square wave: In about its
// amplitude on the bit that is there, Quad how far its phase lies off.
struct Fit {
  double In = 0;
  double Quad = 0;
};

double Strength(const Fit &f) { return std::hypot(f.In, f.Quad); }

// A square wave of one cycle a period, +1 for its first half, summed from
// 0 to x: a triangle, 0 at every whole cycle.
double SquareSum(double x) {
  const double f = x - std::floor(x);
  return f < 0.5 ? f : 1 - f;
}

// The fit of [t, t + cycles * cycle) against a square wave of that cycle
// opening there on the bits' swing, and against the same a quarter cycle
// earlier for the phase. Each sample stands for its stretch of time, as in
// the correlating reader, and takes the share of the wave over it: the
// harmonics of a square cycle of a few samples, folded back by the
// sampling, would move a sine's fit with where the edges fall. A fit that
// lies where no sample can fits nothing.
bool FitCycles(const CycleReader &r, double t, double cycle, int cycles, Fit &fit) {
  const double length = cycles * cycle;
  if (!(std::fabs(t) + length < FarthestPlace) || !(cycle > 0)) return false;
  auto n = static_cast<long long>(std::floor(t + 0.5));
  const auto end = static_cast<long long>(std::floor(t + length + 0.5)) + 1;
  double in = 0, quad = 0, weight = 0;
  while (n < end) {
    long long count = 0;
    const float *x = SamplesFrom(n, count);
    if (count == 0) return false;
    if (count > end - n) count = end - n;
    for (long long i = 0; i < count; ++i) {
      const double from = (std::fmax(static_cast<double>(n + i) - 0.5, t) - t) / cycle;
      const double to = (std::fmin(static_cast<double>(n + i) + 0.5, t + length) - t) / cycle;
      if (to <= from) continue;
      const double w = (SquareSum(to) - SquareSum(from)) * cycle;
      in += x[i] * w;
      quad += x[i] * (SquareSum(to + 0.25) - SquareSum(from + 0.25)) * cycle;
      weight += w * w;
    }
    n += count;
  }
  if (!(weight > 0)) return false;
  const double sign = r.OpensRising ? 1 : -1;
  fit.In = sign * in / weight;
  fit.Quad = sign * quad / weight;
  return true;
}

// How much later than `t` the fit places the opening, in samples.
double Late(const Fit &f, double cycle) { return std::atan2(-f.Quad, f.In) * cycle / (2 * Pi); }

// The start bit as its fit measures it: where it opens, by the phase of
// the tone's last cycles, which the edges place only roughly; and the
// amplitudes of both kinds of cycle. Its length is the edges' (a square
// wave's fit over one cycle takes the sag of its halves through the high
// pass for a cycle off); the bits after it follow it. False where either
// kind is no signal.
bool MeasureStartBit(CycleReader &r) {
  double opening = r.Opening - r.Long;
  Fit tone, start;
  if (!FitCycles(r, opening - ToneFitCycles * r.Short, r.Short, ToneFitCycles, tone)) return false;
  opening += Late(tone, r.Short);
  if (!FitCycles(r, opening, r.Long, 1, start)) return false;
  r.Opening = opening + r.Long;
  r.ShortAmplitude = Strength(tone);
  r.LongAmplitude = Strength(start);
  r.BlockAmplitude = r.ShortAmplitude;
  return r.ShortAmplitude > 0 && r.LongAmplitude > WeighPresent * r.ShortAmplitude;
}

// The bit that opens where the reader stands, weighed: the strength of its
// fit as two short cycles less that as one long one, each against its
// amplitude, then measured against what each kind weighed after a bit of
// the kind before.
BitKind WeighBit(CycleReader &r) {
  Fit one, zero;
  if (!FitCycles(r, r.Opening, r.Short, 2, one) || !FitCycles(r, r.Opening, r.Long, 1, zero))
    return BitKind::RecordingEnd;
  const double weight = Strength(one) / r.ShortAmplitude - Strength(zero) / r.LongAmplitude;
  const int before = r.Last == BitKind::One ? 1 : 0;
  double(&weights)[2] = r.Weights[before];
  const double apart = std::fmax((weights[1] - weights[0]) / 2, LeastApart);
  const double decided = (weight - (weights[0] + weights[1]) / 2) / apart;
  const int kind = decided > 0 ? 1 : 0;
  const Fit &fit = kind == 1 ? one : zero;
  double &amplitude = kind == 1 ? r.ShortAmplitude : r.LongAmplitude;
  const double cycle = kind == 1 ? r.Short : r.Long;
  r.Opening += kind == 1 ? 2 * r.Short : r.Long;
  if (Strength(fit) < WeighPresent * amplitude) return BitKind::None;
  r.Margin = std::fmin(r.Margin, std::fabs(decided));
  if (std::fabs(decided) < std::fmax(LeastWeighDecisive, Certainty * r.Spread)) return BitKind::Doubtful;
  if (std::fabs(decided) < 1 - OutlierSpreads * std::sqrt(r.Spread)) return BitKind::Struck;
  // How late the bit opened, less how late its kind's fit places it after
  // a bit of the kind before: it moves where the next bit opens, and the
  // length of the cycles before it.
  double &lateness = r.Lateness[before][kind];
  const double measured = Late(fit, cycle);
  lateness += (measured - lateness) * LatenessFollow;
  const double late = measured - lateness;
  r.Opening += OpeningFollow * late;
  if (r.Last == BitKind::One) r.Short += LengthFollow * late / 2;
  if (r.Last == BitKind::Zero) r.Long += LengthFollow * late;
  amplitude += (Strength(fit) - amplitude) * WeighAmplitudeFollow;
  weights[kind] += (weight - weights[kind]) * WeightFollow;
  r.Spread += ((std::fabs(decided) - 1) * (std::fabs(decided) - 1) - r.Spread) * WeighSpreadFollow;
  r.Last = kind == 1 ? BitKind::One : BitKind::Zero;
  return r.Last;
}

// ---- The bytes of timed or weighed bits

BitKind NextBit(CycleReader &r) { return r.Weighs ? WeighBit(r) : TimeBit(r); }

enum class CycleFrame { Byte, Quiet, RecordingEnd, Wrong };

// The eight data bits after a start bit, from the least significant bit.
CycleFrame ReadDataBits(CycleReader &r, BYTE &value) {
  value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const double opening = r.Opening;
    BitKind kind = NextBit(r);
    // A click's mend may have made or hidden the cycle that decided the
    // bit: the cycles do not read on through it.
    const bool decided = kind == BitKind::One || kind == BitKind::Zero;
    if (decided && DoubtfulSamples(static_cast<long long>(std::floor(opening)), static_cast<long long>(std::ceil(r.Opening)),
                                   Doubt::HalfCycle) > 0)
      kind = BitKind::Doubtful;
    if (kind == BitKind::One) value = static_cast<BYTE>(value | 1 << bit);
    if (kind == BitKind::One || kind == BitKind::Zero) continue;
    if (kind == BitKind::None) return CycleFrame::Quiet;
    if (kind == BitKind::RecordingEnd) return CycleFrame::RecordingEnd;
    return CycleFrame::Wrong;
  }
  return CycleFrame::Byte;
}

// The signal after a bit that could not be read, in frames: up to a
// silence, the next header tone or the end of the recording.
DWORD CycleFramesAfter(CycleReader &r) {
  const double from = r.Opening;
  int ones = 0;
  for (;;) {
    const BitKind kind = NextBit(r);
    if (kind == BitKind::None || kind == BitKind::RecordingEnd) break;
    ones = kind == BitKind::One ? ones + 1 : 0;
    if (ones > MostStopBits) break;
  }
  const double bits = (r.Opening - from) / BitLength(r);
  return static_cast<DWORD>(std::ceil(std::fmax(bits, 1) / FrameBits));
}

// Whether the signal is as loud as the block: its header tone, then its
// loud bytes.
bool AtBlockLevel(const CycleReader &r) {
  return r.Weighs ? r.ShortAmplitude >= BlockLevelShare * r.BlockAmplitude
                  : r.Signal.Level >= BlockLevelShare * r.BlockLevel;
}

void FollowBlockLevel(CycleReader &r) {
  if (r.Weighs) {
    r.BlockAmplitude += (r.ShortAmplitude - r.BlockAmplitude) * BlockLevelFollow;
  } else {
    r.BlockLevel += (r.Signal.Level - r.BlockLevel) * BlockLevelFollow;
  }
}

// Whether the signal, once its level sank under the block's, comes back
// to it within a dropout's time of where the reader found it quiet: a dip,
// not the block's end.
bool ComesBack(const CycleReader &r) {
  Edges e = r.Signal;
  const double until = static_cast<double>(e.Next) + DropoutSeconds * WorkingRate();
  const float level = BlockLevelShare * r.BlockLevel;
  bool sank = e.Level < level;
  double at = 0;
  bool rising = false;
  // Looked at every short cycle, edge or none.
  while (static_cast<double>(e.Next) <= until &&
         NextEdge(e, std::fmin(until, static_cast<double>(e.Next) + r.Short), at, rising) != Swing::RecordingEnd) {
    if (e.Level < level) sank = true;
    if (sank && e.Level >= level) return true;
  }
  return false;
}

// Whether a whole byte at the block's level starts within the next few
// bits: a start bit, then eight data bits. Leaves the reader after what it
// looked at.
constexpr int StartBitSearchBits = 4;
bool OpensByte(BitKind kind) { return kind == BitKind::Zero || kind == BitKind::ShortThenZero; }
bool LoudByteFollows(CycleReader &r) {
  BYTE value = 0;
  return ReadDataBits(r, value) == CycleFrame::Byte && AtBlockLevel(r);
}

bool BytesGoOn(CycleReader &r) {
  for (int b = 0; b < StartBitSearchBits; ++b) {
    const BitKind kind = NextBit(r);
    if (kind == BitKind::None || kind == BitKind::RecordingEnd) return false;
    if (OpensByte(kind)) return LoudByteFollows(r);
  }
  return false;
}

}  // namespace

BlockReading ReadBlockByCycles(const Leader &tone, int polarity, BlockReader by, ExpectedBlock expected) {
  BlockReading reading;
  reading.Tone = tone;
  reading.By = by;
  CycleReader r;
  r.Weighs = by == BlockReader::WeighingBits;
  double at = 0;
  const bool opens = FindStartCycle(r, tone, polarity, at) && (!r.Weighs || MeasureStartBit(r));
  reading.EndSample = at;
  reading.Polarity = r.OpensRising ? OpensHigh : OpensLow;
  if (!opens) return reading;
  double lastByteEnd = r.Opening;
  // Whether the block holds every byte its structure promises.
  const auto holdsPromise = [&expected, &reading] {
    const DWORD promised = PromisedLength(expected, reading.Bytes);
    return promised != 0 && reading.Bytes.size() >= promised;
  };
  // An echo of the block, or what a room makes of it, runs on after its
  // end at a fraction of its level. Past what the block's structure
  // promises, a byte is the block's only when it is as loud as the block,
  // or a byte as loud follows it (it lay in a dropout); inside it, the
  // signal is followed through a dropout. The bytes up to the latest loud
  // one, and where it ended:
  std::size_t loudBytes = 0;
  double loudEnd = lastByteEnd;
  for (;;) {
    // The start bit lies behind: the data bits, then the stop bits and any
    // more 1 bits up to the next start bit. The MSX reads a byte from its
    // start bit and eight data bits; a last byte without its stop bits is
    // read as well.
    BYTE value = 0;
    const bool promiseHeld = holdsPromise();
    const CycleFrame frame = ReadDataBits(r, value);
    const bool quiet = promiseHeld && !AtBlockLevel(r);
    if (frame != CycleFrame::Byte) {
      reading.End = frame == CycleFrame::Quiet          ? (ComesBack(r) ? BlockEnd::Broken : BlockEnd::Silence)
                    : frame == CycleFrame::RecordingEnd ? BlockEnd::RecordingEnd
                    : quiet && !BytesGoOn(r)            ? BlockEnd::Silence
                                                        : BlockEnd::Broken;
      reading.EndSample = reading.End == BlockEnd::Broken ? r.Opening : lastByteEnd;
      if (reading.End == BlockEnd::Broken) reading.Unreadable = CycleFramesAfter(r);
      break;
    }
    reading.Bytes.push_back(value);
    lastByteEnd = r.Opening;
    if (!quiet) {
      loudBytes = reading.Bytes.size();
      FollowBlockLevel(r);
    }
    int ones = 0;
    BitKind kind = BitKind::One;
    for (; ones <= MostStopBits; ++ones) {
      kind = NextBit(r);
      if (kind != BitKind::One) break;
      if (ones < FrameBits - DataBitsEnd) lastByteEnd = r.Opening;
    }
    if (!quiet) loudEnd = lastByteEnd;
    if (OpensByte(kind) && ones >= 1) continue;
    // After a stop bit, a bit that is none is the MSX's last half-cycle,
    // held until the signal sank back or the next tone began; so is one
    // right after the data bits of a block's last byte, written without
    // stop bits, once the block holds all its structure promises: the hiss
    // after the tape's end swings past the edges' least level. One that the
    // block's own bytes follow was a click or a burst of noise inside it.
    // Past that promise, a start bit without the stop bits before it whose
    // byte is not as loud as the block is where an echo runs on after the
    // last byte, written without stop bits.
    const bool held = ((kind == BitKind::Doubtful || (kind == BitKind::Struck && holdsPromise())) &&
                       (ones >= 1 || holdsPromise()) && !BytesGoOn(r)) ||
                      (OpensByte(kind) && holdsPromise() && !LoudByteFollows(r));
    reading.End = kind == BitKind::One            ? BlockEnd::NextLeader
                  : kind == BitKind::None         ? (ComesBack(r) ? BlockEnd::Broken : BlockEnd::Silence)
                  : held                          ? BlockEnd::Silence
                  : kind == BitKind::RecordingEnd ? BlockEnd::RecordingEnd
                                                  : BlockEnd::Broken;
    reading.EndSample = reading.End == BlockEnd::Broken ? r.Opening : lastByteEnd;
    if (reading.End == BlockEnd::Broken) reading.Unreadable = CycleFramesAfter(r);
    break;
  }
  if (reading.End != BlockEnd::Broken && reading.Bytes.size() > loudBytes) {
    reading.Bytes.resize(loudBytes);
    reading.End = BlockEnd::Silence;
    reading.EndSample = loudEnd;
  }
  reading.Margin = r.Margin;
  if (reading.End == BlockEnd::NextLeader && OnlyToneBytes(reading.Bytes)) {
    // A start bit made up by noise in the header tone: the tone goes on.
    reading.Bytes.clear();
  }
  // So is one in the next block's header tone, where it follows this
  // block's last byte with no silence between: past what the structure
  // promises, bytes of the tone alone before it are its own.
  const DWORD promised = PromisedLength(expected, reading.Bytes);
  while (reading.End == BlockEnd::NextLeader && promised != 0 && reading.Bytes.size() > promised &&
         reading.Bytes.back() == ToneByte)
    reading.Bytes.pop_back();
  if (reading.Bytes.empty()) {
    reading.Margin = 0;
    if (reading.End != BlockEnd::Broken) reading.End = BlockEnd::NoBlock;
  }
  return reading;
}
