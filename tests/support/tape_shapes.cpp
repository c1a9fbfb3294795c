// The tape writer of many shapes: blocks into half-cycles, half-cycles into
// samples, as a converter or the MSX itself would write them.
#include "tape_shapes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "read_back.h"

namespace shapes {
namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr int kDataBits = 8;
constexpr int kStopBits = 2;

// A file's header block opens with ten equal ID bytes of a known kind.
bool IsFileHeader(const Bytes &block) {
  constexpr std::size_t kIdBytes = 10;
  if (block.size() < kIdBytes) return false;
  const std::uint8_t id = block[0];
  if (id != BasicId && id != BinaryId && id != AsciiId) return false;
  return std::all_of(block.begin(), block.begin() + kIdBytes, [id](std::uint8_t b) { return b == id; });
}

// One cycle of the tape, or a stretch where the output holds its level.
struct Piece {
  double samples = 0;  // length; a whole number for a shape of whole samples
  enum Kind { Cycle, Hold, Silence } kind = Cycle;
};

class Writer {
 public:
  explicit Writer(const Shape &shape) : shape_(shape) {}

  void Silence(double seconds) { pieces_.push_back({seconds * shape_.rate, Piece::Silence}); }

  void Tone(double seconds) {
    const auto cycles = static_cast<long>(std::lround(seconds * shape_.rate / Length(shape_.oneBitUs / 2)));
    for (long c = 0; c < cycles; ++c) OneCycle();
  }

  void Byte(std::uint8_t value, bool stopBits) {
    ZeroBit();
    for (int bit = 0; bit < kDataBits; ++bit) (value >> bit & 1) != 0 ? OneBit() : ZeroBit();
    if (stopBits)
      for (int bit = 0; bit < kStopBits; ++bit) OneBit();
  }

  // The output keeps the last half-cycle's level for this long.
  void Hold(double seconds) { pieces_.push_back({seconds * shape_.rate, Piece::Hold}); }

  const std::vector<Piece> &Pieces() const { return pieces_; }
  double Seconds() const {
    double samples = 0;
    for (const Piece &p : pieces_) samples += p.samples;
    return samples / shape_.rate;
  }

 private:
  double Length(double us) const {
    const double samples = us * 1e-6 * shape_.rate;
    return shape_.wholeSamples ? std::max(2.0, std::round(samples)) : samples;
  }
  void OneCycle() { pieces_.push_back({Length(shape_.oneBitUs / 2), Piece::Cycle}); }
  void OneBit() {
    OneCycle();
    OneCycle();
  }
  void ZeroBit() { pieces_.push_back({Length(shape_.zeroBitUs), Piece::Cycle}); }

  const Shape &shape_;
  std::vector<Piece> pieces_;
};

// A cycle ends on its second half: that half's level (a sine's peak) is
// the one held.
constexpr double kHeldLevel = -1;

// A stretch [from, to) of samples at one level, averaged into each sample
// n over [n, n + 1): a square edge between two samples gives the sample
// it falls in the share of each level, so the sound the samples stand for
// crosses the middle line where the edge lies, as a square wave played on
// an analogue machine does. Edges on whole samples come out plain.
void AddLevel(std::vector<float> &samples, double from, double to, double level) {
  const auto first = static_cast<std::size_t>(std::floor(from));
  const auto end = std::min(samples.size(), static_cast<std::size_t>(std::ceil(to)));
  for (std::size_t n = first; n < end; ++n) {
    const auto at = static_cast<double>(n);
    const double overlap = std::min(to, at + 1) - std::max(from, at);
    samples[n] = static_cast<float>(samples[n] + level * overlap);
  }
}

// Every piece into samples: a cycle opens with its upper half, turned over
// for a shape that opens low. A cycle followed by a hold is a block's last:
// a sine stays at the peak of its falling half instead of running back to
// the middle, and the hold keeps that level.
channel::Signal Render(const std::vector<Piece> &pieces, const Shape &shape) {
  double end = 0;
  for (const Piece &p : pieces) end += p.samples;
  channel::Signal s{shape.rate, std::vector<float>(static_cast<std::size_t>(std::ceil(end)), 0.0F)};
  const double peak = (shape.opensHigh ? 1 : -1) * shape.amplitude;
  double start = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece &p = pieces[k];
    const double stop = start + p.samples;
    if (p.kind == Piece::Hold) {
      AddLevel(s.samples, start, stop, kHeldLevel * peak);
    } else if (p.kind == Piece::Cycle && shape.wave == Wave::Square) {
      AddLevel(s.samples, start, start + p.samples / 2, peak);
      AddLevel(s.samples, start + p.samples / 2, stop, -peak);
    } else if (p.kind == Piece::Cycle) {
      const bool heldAfter = k + 1 < pieces.size() && pieces[k + 1].kind == Piece::Hold;
      const auto first = static_cast<std::size_t>(std::ceil(start - 1e-9));
      const auto last = std::min(s.samples.size(), static_cast<std::size_t>(std::ceil(stop - 1e-9)));
      for (std::size_t n = first; n < last; ++n) {
        const double phase = (static_cast<double>(n) - start) / p.samples;
        const double value = heldAfter && phase > 0.75 ? kHeldLevel : std::sin(2 * kPi * phase);
        s.samples[n] = static_cast<float>(peak * value);
      }
    }
    start = stop;
  }
  return s;
}

// A first-order high pass, the coupling capacitor of a recorder's input.
void Couple(channel::Signal &s, double hz) {
  const double rc = 1 / (2 * kPi * hz);
  const double a = rc / (rc + 1 / s.rate);
  double x1 = 0, y1 = 0;
  for (float &sample : s.samples) {
    const double y = a * (y1 + sample - x1);
    x1 = sample;
    y1 = y;
    sample = static_cast<float>(y);
  }
}

// The held level is back within 1/256 of the middle after ln(256) time
// constants of the coupling; the hold lasts that long at least.
double HoldSeconds() { return std::log(256.0) / (2 * kPi * kCouplingHz); }

// A recording runs on a moment after the tape's last sound, so the last
// edge of a tape without silence is heard too.
constexpr double kRunOnSeconds = 0.1;

Shape Base(const std::string &name, int baud) {
  Shape s;
  s.name = name;
  s.baud = baud;
  s.oneBitUs = 1e6 / baud;
  s.zeroBitUs = 1e6 / baud;
  return s;
}

}  // namespace

Shape MsxShape(int baud) {
  Shape s = Base("Msx", baud);
  s.wave = Wave::Square;
  s.opensHigh = true;
  s.rate = 44100;
  s.wholeSamples = true;  // an emulator's output, as the recordings hold it
  s.oneBitUs = baud == 2400 ? kMsx2400OneBitUs : kMsx1200OneBitUs;
  s.zeroBitUs = baud == 2400 ? kMsx2400ZeroBitUs : kMsx1200ZeroBitUs;
  const double cycleSeconds = 1.0 / 2400;  // of the 1200-baud tone
  s.longToneSeconds = kMsxLongToneCycles1200 * cycleSeconds;
  s.shortToneSeconds = kMsxShortToneCycles1200 * cycleSeconds;
  s.silenceSeconds = 1;
  s.heldLastHalf = true;
  return s;
}

std::vector<Shape> EveryShape(int baud) {
  if (baud != 1200 && baud != 2400) throw std::invalid_argument("a tape runs at 1200 or 2400 baud");
  const double bit = 1e6 / baud;
  std::vector<Shape> shapes = {MsxShape(baud)};

  // Whole sine cycles opening upward, 18 and 9 samples for 1200 baud at
  // 22050 Hz and 2400 baud at 44100 Hz (the tones 2 % fast); 2 s of tone
  // before every block, no silence anywhere, every byte of a CAS image.
  Shape s = Base("SineTable", baud);
  s.wave = Wave::Sine;
  s.opensHigh = true;
  s.rate = baud == 1200 ? 22050 : 44100;
  s.wholeSamples = true;
  s.casPadding = true;
  shapes.push_back(s);

  // Whole square cycles at 48000 Hz opening low, a 0 bit a tenth longer
  // than a 1 bit; a second of tone and half a second of silence.
  s = Base("SquareTable48k", baud);
  s.rate = 48000;
  s.wholeSamples = true;
  s.zeroBitUs = bit * 1.1;
  s.longToneSeconds = 1;
  s.shortToneSeconds = 1;
  s.silenceSeconds = 0.5;
  shapes.push_back(s);

  // Exact sine cycles at 44100 Hz opening low, a 1 bit longer than a 0
  // bit: a tenth at 1200 baud, a twentieth at 2400, as far as the MSX's own
  // reading goes (a 0 bit's halves shrink towards the 1-bit cycle, and at
  // 2400 baud its bit window then takes a change of the next bit). 8 s of
  // tone before the file, 1 s before the rest, long silences; every
  // block's last byte without stop bits.
  s = Base("SineLongOne", baud);
  s.wave = Wave::Sine;
  s.oneBitUs = bit * 1.05;
  s.zeroBitUs = bit * 1.05 / (baud == 1200 ? 1.1 : 1.05);
  s.longToneSeconds = 8;
  s.shortToneSeconds = 1;
  s.silenceSeconds = 2;
  s.lastStopBits = false;
  shapes.push_back(s);

  // Whole square cycles opening high, a 0 bit a fifth longer than a 1 bit,
  // at 22050 Hz for 1200 baud and 44100 Hz for 2400; 3 s of tone with no
  // silence; each block padded as in a CAS image and run on by eight more
  // zeros; no stop bits after the last byte.
  s = Base("SquareLongZero", baud);
  s.opensHigh = true;
  s.rate = baud == 1200 ? 22050 : 44100;
  s.wholeSamples = true;
  s.oneBitUs = bit * 0.95;
  s.zeroBitUs = bit * 0.95 * 1.2;
  s.longToneSeconds = 3;
  s.shortToneSeconds = 3;
  s.casPadding = true;
  s.extraZeros = 8;
  s.lastStopBits = false;
  shapes.push_back(s);

  // Exact sine cycles at 48000 Hz opening high, a 0 bit a twentieth
  // longer than a 1 bit, the last half-cycle held; 1.5 s of tone, short
  // silences.
  s = Base("SineHeld48k", baud);
  s.wave = Wave::Sine;
  s.opensHigh = true;
  s.rate = 48000;
  s.zeroBitUs = bit * 1.05;
  s.longToneSeconds = 1.5;
  s.shortToneSeconds = 1.5;
  s.silenceSeconds = 0.3;
  s.heldLastHalf = true;
  shapes.push_back(s);

  // Exact square cycles at 44100 Hz opening low, even bits 3 % slow (a
  // 1-bit cycle of 18.92 samples at 1200 baud, 9.46 at 2400: its edges
  // fall between samples, each sample on an edge taking the share of both
  // levels), the MSX's long and short tones with no silence between
  // blocks, no stop bits last.
  s = Base("SquareExact", baud);
  s.oneBitUs = bit * 1.03;
  s.zeroBitUs = bit * 1.03;
  s.longToneSeconds = MsxShape(baud).longToneSeconds;
  s.shortToneSeconds = MsxShape(baud).shortToneSeconds;
  s.lastStopBits = false;
  shapes.push_back(s);
  return shapes;
}

std::vector<Bytes> PlayedBlocks(const std::vector<Bytes> &blocks, const Shape &shape) {
  std::vector<Bytes> played = blocks;
  for (Bytes &block : played) {
    if (shape.casPadding) block = Padded(block);
    block.insert(block.end(), shape.extraZeros, 0x00);
  }
  return played;
}

namespace {

// The whole tape into the writer, each block's place noted.
std::vector<Placement> WriteTape(const std::vector<Bytes> &blocks, const Shape &shape, Writer &writer) {
  std::vector<Placement> places;
  const std::vector<Bytes> played = PlayedBlocks(blocks, shape);
  writer.Silence(shape.silenceSeconds);
  for (std::size_t b = 0; b < played.size(); ++b) {
    Placement place;
    place.toneStart = writer.Seconds();
    const bool opensFile = b == 0 || IsFileHeader(played[b]);
    writer.Tone(opensFile ? shape.longToneSeconds : shape.shortToneSeconds);
    place.dataStart = writer.Seconds();
    for (std::size_t i = 0; i < played[b].size(); ++i)
      writer.Byte(played[b][i], shape.lastStopBits || i + 1 < played[b].size());
    place.dataEnd = writer.Seconds();
    places.push_back(place);
    // The MSX's output never rests on the middle line: it holds its level
    // through the pause, and the coupling alone brings it back.
    if (shape.heldLastHalf) writer.Hold(std::max(HoldSeconds(), shape.silenceSeconds));
    else writer.Silence(shape.silenceSeconds);
  }
  if (!shape.heldLastHalf) writer.Silence(std::max(0.0, kRunOnSeconds - shape.silenceSeconds));
  return places;
}

}  // namespace

std::vector<Placement> PlaceBlocks(const std::vector<Bytes> &blocks, const Shape &shape) {
  Writer writer(shape);
  return WriteTape(blocks, shape, writer);
}

channel::Signal MakeTape(const std::vector<Bytes> &blocks, const Shape &shape) {
  Writer writer(shape);
  WriteTape(blocks, shape, writer);
  channel::Signal s = Render(writer.Pieces(), shape);
  if (shape.heldLastHalf) Couple(s, kCouplingHz);
  return s;
}

std::vector<std::uint8_t> EightBit(const channel::Signal &s) {
  std::vector<std::uint8_t> out;
  out.reserve(s.samples.size());
  for (float sample : s.samples)
    out.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(128 + 127 * sample), 0L, 255L)));
  return out;
}

}  // namespace shapes
