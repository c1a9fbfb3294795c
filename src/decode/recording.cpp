// Reading the blocks off a sound recording: every channel is read, a block
// that does not hold what the file structure promises is read again with
// the other settings, and of each block the reading that holds is kept.
#include <sonitra/decode.h>
#include <sonitra/signal.h>

#include <algorithm>
#include <cmath>

namespace {

struct ChannelBlock {
  BlockReading Reading;
  bool Holds = false;  // read whole, as far as the structure can tell
  // The correlated signal broke off only past what the structure promises:
  // it lost nothing the block holds.
  bool BrokePastPromise = false;
  // Where timed cycles read on through a break of the correlated signal
  // that their own bytes do not explain: the byte and the sample it broke
  // at; a sample of 0 where there was none.
  std::size_t DoubtFrom = 0;
  double DoubtSample = 0;
  // Timed cycles that part from the correlated bytes before the correlated
  // signal broke off: held only where no other reading holds.
  bool Parted = false;
};

// A header tone whose run of even cycles broke without a start bit near,
// whose run then goes on within this many seconds, is the same tone.
constexpr double ToneGapSeconds = 0.25;
// A dip or a click inside a header tone leaves a frame or two that cannot
// be read before the tone's 1 bits run on; the shortest block the MSX
// writes, an empty program's, is five bytes.
constexpr DWORD LostBlockFrames = 4;
// Fewer bytes than that, that no structure promises, are what a click or
// noise in a header tone made of a few cycles after a start bit: no block.
constexpr std::size_t ShortestBlock = 5;
// A room's reverberation rings on after a block in the block's low tone, at
// a fraction of its level: a tone of twice the cycle of the block's header
// tone (within this share of it), less than this share as loud, starting
// within this many seconds of the block's end, or of the end of the ring
// before it (sinking into the hiss, a ring breaks into pieces), is the
// block's ring and no header tone.
constexpr double RingCycleTolerance = 0.2;
constexpr float RingLevelShare = 0.5F;
constexpr double RingSeconds = 1;
// A block read again restarts the stream this many bits before its header
// tone's end, so the first start bit is found afresh, and before that as
// far as the copies of an echo taken out reach.
constexpr double RestartBits = 16;

long long RestartAt(const Leader &tone, const Echo &echo) {
  return static_cast<long long>(std::floor(tone.End - 2 * tone.Cycle * RestartBits - EchoReach(echo)));
}

// The same for a block read with a room taken out or heard.
long long RoomRestartAt(const Leader &tone) {
  return RestartAt(tone, Echo{}) - static_cast<long long>(std::ceil(RoomReach()));
}

bool RingsOn(const BlockReading &block, double ringEnd, const Leader &tone) {
  const double low = 2 * block.Tone.Cycle;
  return std::fabs(tone.Cycle - low) <= RingCycleTolerance * low && tone.Level < RingLevelShare * block.Tone.Level &&
         SecondsAt(tone.Start - std::max(block.EndSample, ringEnd)) < RingSeconds;
}

// A block lost on the tape: after its header tone a start bit, fewer bytes
// than the shortest block, then more frames of signal than a dip or a click
// inside the tone leaves, up to a silence, the next header tone or the
// recording's end. It stays in the list, so that a file whose header it
// was, or whose data, is not called read.
bool Lost(const BlockReading &reading) {
  return reading.Bytes.size() < ShortestBlock && reading.Unreadable >= LostBlockFrames;
}

// Fewer bytes than ShortestBlock that no structure promises are no block
// (below): they hold nothing, and a reading of the block that broke off
// after more of its bytes is the better one.
bool Holds(ExpectedBlock expected, const BlockReading &reading) {
  const DWORD promised = PromisedLength(expected, reading.Bytes);
  return reading.End != BlockEnd::Broken && reading.Bytes.size() >= promised &&
         (promised != 0 || reading.Bytes.size() >= ShortestBlock);
}

ChannelBlock Weighed(ExpectedBlock expected, const BlockReading &reading) {
  ChannelBlock block;
  block.Reading = reading;
  block.Holds = reading.End != BlockEnd::NoBlock && Holds(expected, reading);
  const DWORD promised = PromisedLength(expected, reading.Bytes);
  block.BrokePastPromise = reading.By == BlockReader::Correlating && reading.End == BlockEnd::Broken &&
                           promised != 0 && reading.Bytes.size() >= promised;
  return block;
}

// A block before none, whole readings first, then the one with more bytes,
// then the one that lost nothing the block holds where it broke off (timed
// cycles that broke off there are not taken for whole), then the one whose
// weakest bit was stronger.
bool Better(const ChannelBlock &a, const ChannelBlock &b) {
  if ((a.Reading.End == BlockEnd::NoBlock) != (b.Reading.End == BlockEnd::NoBlock)) {
    return b.Reading.End == BlockEnd::NoBlock;
  }
  if (a.Holds != b.Holds) return a.Holds;
  if (a.Reading.Bytes.size() != b.Reading.Bytes.size()) return a.Reading.Bytes.size() > b.Reading.Bytes.size();
  if (a.BrokePastPromise != b.BrokePastPromise) return a.BrokePastPromise;
  return a.Reading.Margin > b.Reading.Margin;
}

// The settings a block that does not hold is read again with, in turn,
// until one holds: timing its cycles, as the MSX does, the bit
// length following a wobbling tape more readily, a noisy one less, the
// other polarity, which a first start bit blurred by noise can mislead, and
// last weighing each bit whole, which noise that moves an edge does not
// break as it breaks a timed cycle.
constexpr double Readily = 4;
constexpr double Steadily = 0.25;

BlockReading Read(const Leader &tone, const ReadSettings &settings, ExpectedBlock expected) {
  switch (settings.Reader) {
    case BlockReader::TimingCycles:
    case BlockReader::WeighingBits: return ReadBlockByCycles(tone, settings.Polarity, settings.Reader, expected);
    case BlockReader::Correlating: break;
  }
  return ReadBlock(tone, settings, expected);
}

// Timed cycles and weighed bits read an echo's or a click's cycles for the
// block's own without a doubt. Where the correlated signal, in step with
// them for some bytes, broke off, and the cycles' bytes then make no
// structure (a program whose links do not hold together), or one they ran
// on from far past in bytes other than a converter's zeros of padding
// while the correlated signal broke inside it, the structure came from
// wrong bytes: the block is not taken for whole from where the correlated
// signal broke. Where the readers part from the first byte, the correlated
// bits say nothing of the cycles', unless the cycles opened on a start bit
// that noise made up in the header tone: their bytes after its tone byte
// are then the correlated ones, a frame late, and where the cycles heard
// the block end says nothing of its end.
void WeighAgainst(const BlockReading &correlated, ExpectedBlock expected, ChannelBlock &timed) {
  const std::vector<BYTE> &before = correlated.Bytes;
  const std::vector<BYTE> &bytes = timed.Reading.Bytes;
  if (correlated.End != BlockEnd::Broken || before.empty()) return;
  if (bytes.size() > 1 && bytes[0] == ToneByte && bytes.size() - 1 <= before.size() &&
      std::equal(bytes.begin() + 1, bytes.end(), before.begin())) {
    timed.Holds = false;
    return;
  }
  // Where the cycles part from the correlated bytes inside a block the
  // correlated signal read whole, breaking off only past what its structure
  // promises, the cycles read an echo's or a click's there. Where they part
  // at a byte the correlated signal read and went on past (its last byte
  // before the break may be what broke it), one of the two is wrong there.
  const DWORD kept = PromisedLength(expected, before);
  const auto parted = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.end(), bytes.begin(), bytes.end()).first - before.begin());
  if (kept != 0 && before.size() >= kept && parted < kept) {
    timed.Holds = false;
    timed.DoubtFrom = parted;
    timed.DoubtSample = correlated.EndSample;
    return;
  }
  if (parted > 0 && parted + 1 < before.size()) {
    timed.Parted = true;
    return;
  }
  if (bytes.size() <= before.size()) return;
  const DWORD promised = PromisedLength(expected, bytes);
  const auto padding = [&bytes, promised] {
    const auto past = bytes.begin() + static_cast<std::ptrdiff_t>(promised);
    return std::all_of(past, bytes.end(), [](BYTE b) { return b == 0x00; });
  };
  if (promised != 0 && (before.size() >= promised || bytes.size() <= promised + CasMarkerLength || padding()))
    return;
  if (!std::equal(before.begin(), before.end(), bytes.begin())) return;
  timed.Holds = false;
  timed.DoubtFrom = before.size();
  timed.DoubtSample = correlated.EndSample;
}

int PolarityOf(const ChannelBlock &block) { return block.Reading.Polarity == OpensHigh ? OpensHigh : OpensLow; }

// A room's sound is heard on the bits a reading decided and taken out of
// the next reading, which hears it again on the more bits it reads, for as
// long as each reading reads better than the one before, up to RoomPasses.
// `room`: the recording's room as far as it was heard, to start from; a
// room heard on a better reading, or the first one heard, replaces it. A
// room heard on another block's fewer bits can read a block worse than its
// own first reading did (which, with no room to take out, weighed its
// tones' thirds too), or read not one byte of it: the room is then heard
// once afresh on the block's own bits, read as that first reading was.
constexpr int RoomPasses = 8;

ChannelBlock ReadInRoom(int channel, ExpectedBlock expected, const ChannelBlock &first, int polarity, Room &room) {
  const Leader &tone = first.Reading.Tone;
  const long long restart = RoomRestartAt(tone);
  ChannelBlock best = first;
  Room reading = room;  // the room the block is read in
  bool afresh = room.Taps.empty();
  for (int pass = 0; pass < RoomPasses && StartChannel(channel, restart); ++pass) {
    const ReadSettings settings{polarity, BlockReader::Correlating, 1, Echo{}};
    const ChannelBlock again = Weighed(expected, ReadBlockInRoom(tone, settings, expected, reading));
    // A reading with no room yet to take out only hears it.
    const bool inRoom = !reading.Taps.empty();
    const bool better = inRoom && Better(again, best);
    if (better) best = again;
    const Room &heard = again.Reading.HeardRoom;
    if (!heard.Taps.empty() && (better || !inRoom)) reading = heard;
    if (better || (!inRoom && room.Taps.empty())) room = reading;
    const bool worse = inRoom && !better;
    if (best.Holds || (worse && afresh) || (heard.Taps.empty() && !worse)) break;
    if (worse) {
      afresh = true;
      reading = Room{};
    }
  }
  return best;
}

// Whether a block that held reads, with the room taken out, the same bytes.
bool ReadsAlike(int channel, ExpectedBlock expected, const ChannelBlock &held, const Room &room) {
  const Leader &tone = held.Reading.Tone;
  if (!StartChannel(channel, RoomRestartAt(tone))) return false;
  const ReadSettings settings{PolarityOf(held), BlockReader::Correlating, 1, Echo{}};
  const ChannelBlock again = Weighed(expected, ReadBlockInRoom(tone, settings, expected, room));
  return again.Holds && again.Reading.Bytes == held.Reading.Bytes;
}

ChannelBlock ReadAgain(int channel, ExpectedBlock expected, const ChannelBlock &first, Room &room) {
  const Leader &tone = first.Reading.Tone;
  const int found = PolarityOf(first);
  const Echo &echo = first.Reading.HeardEcho;
  const ReadSettings alternatives[] = {{FindPolarity, BlockReader::TimingCycles, 1, echo},
                                       {found, BlockReader::Correlating, Readily, echo},
                                       {found, BlockReader::Correlating, Steadily, echo},
                                       {-found, BlockReader::Correlating, 1, echo},
                                       {FindPolarity, BlockReader::WeighingBits, 1, echo}};
  ChannelBlock best = ReadInRoom(channel, expected, first, found, room);
  if (best.Holds) return best;
  ChannelBlock parted;
  for (const ReadSettings &settings : alternatives) {
    if (!StartChannel(channel, RestartAt(tone, echo))) break;
    ChannelBlock again = Weighed(expected, Read(tone, settings, expected));
    if (settings.Reader != BlockReader::Correlating) WeighAgainst(first.Reading, expected, again);
    if (again.Parted && again.Holds) {
      if (!parted.Holds) parted = again;
      continue;
    }
    if (Better(again, best)) best = again;
    if (best.Holds) break;
  }
  return best.Holds || !parted.Holds ? best : parted;
}

std::vector<ChannelBlock> ReadChannel(int channel) {
  std::vector<ChannelBlock> blocks;
  if (!StartChannel(channel, 0)) return blocks;
  ExpectedBlock expected = ExpectedBlock::AnyBlock;
  long long from = 0;
  double brokenToneStart = -1;
  double brokenToneEnd = 0;
  ChannelBlock broken;  // the reading that left the tone broken there
  double ringEnd = 0;  // of the last block's ring, as far as it was heard
  Leader tone;
  // A recording's echo stays what it is: measured on one block, it is taken
  // out of the next from its first bit.
  Echo echo;
  // The blocks up to the last one read before it was measured, or that did
  // not hold with it as then measured (a block broken within its first
  // bytes measures it roughly).
  std::size_t unechoed = 0;
  // Its room stays what it is too: heard on a block read again, or, where
  // that block broke too soon to hear it on, on the next block read, it is
  // taken out of the blocks read again after; once every block is read,
  // those that did not hold are read again with it as last heard (below),
  // on the most bits.
  Room room;
  bool hear = false;
  while (FindLeader(from, tone)) {
    if (!blocks.empty() && RingsOn(blocks.back().Reading, ringEnd, tone)) {
      ringEnd = tone.End;
      from = static_cast<long long>(std::ceil(tone.End));
      continue;
    }
    if (brokenToneStart >= 0 && SecondsAt(tone.Start - brokenToneEnd) < ToneGapSeconds) {
      // A silence heard after a byte or two, the tone going on so soon
      // after it, was none: the frames up to the tone are signal that could
      // not be read.
      if (broken.Reading.End == BlockEnd::Silence) {
        const double frames = (tone.Start - brokenToneEnd) / (FrameBits * 2 * broken.Reading.Tone.Cycle);
        broken.Reading.Unreadable = static_cast<DWORD>(std::fmax(frames, 0));
        broken.Reading.End = BlockEnd::Broken;
      }
      if (Lost(broken.Reading)) {
        expected = ExpectedAfter(expected, broken.Reading.Bytes);
        blocks.push_back(broken);
      } else {
        tone.Start = brokenToneStart;
      }
    }
    const Echo known = echo;
    const ReadSettings settings{FindPolarity, BlockReader::Correlating, 1, echo};
    ChannelBlock block =
        Weighed(expected, hear ? ReadBlockInRoom(tone, settings, expected, room) : ReadBlock(tone, settings, expected));
    if (!block.Reading.HeardRoom.Taps.empty()) room = block.Reading.HeardRoom;
    hear = false;
    echo = block.Reading.HeardEcho;
    if (!block.Holds) {
      block = ReadAgain(channel, expected, block, room);
      // Its first reading may have broken before it measured the echo.
      if (block.Reading.HeardEcho.Gain > 0) echo = block.Reading.HeardEcho;
      // An echo measured on the few bytes of a block that no reading held
      // may be one its broken bytes made up: the next block is not read
      // with it.
      if (!block.Holds && block.Reading.Bytes.size() < EchoBytes) echo = known;
      if (!StartChannel(channel, static_cast<long long>(std::ceil(block.Reading.EndSample)))) break;
    }
    if (!Lost(block.Reading) &&
        (block.Reading.Bytes.empty() ||
         (block.Reading.Bytes.size() < ShortestBlock && PromisedLength(expected, block.Reading.Bytes) == 0))) {
      // Not one byte after the tone, however read, or too few to be a
      // block: the tone may go on from where following it stopped.
      brokenToneStart = tone.Start;
      brokenToneEnd = block.Reading.EndSample;
      broken = block;
      from = static_cast<long long>(std::ceil(block.Reading.EndSample));
      continue;
    }
    brokenToneStart = -1;
    expected = ExpectedAfter(expected, block.Reading.Bytes);
    from = static_cast<long long>(std::ceil(block.Reading.EndSample));
    blocks.push_back(block);
    if (echo.Gain == 0 || !block.Holds) unechoed = blocks.size();
    if (!block.Holds && room.Taps.empty()) hear = true;
  }
  // Those of them that did not hold are read again with it taken out.
  expected = ExpectedBlock::AnyBlock;
  for (std::size_t k = 0; echo.Gain > 0 && k < unechoed; ++k) {
    ChannelBlock &block = blocks[k];
    const Leader &tone = block.Reading.Tone;
    if (!block.Holds && StartChannel(channel, RestartAt(tone, echo))) {
      ChannelBlock again =
          Weighed(expected, ReadBlock(tone, {FindPolarity, BlockReader::Correlating, 1, echo}, expected));
      if (!again.Holds) again = ReadAgain(channel, expected, again, room);
      if (Better(again, block)) block = again;
    }
    expected = ExpectedAfter(expected, block.Reading.Bytes);
  }
  // A block that holds once the room is taken out must agree with the
  // blocks either side of it that held without the room: read in the room
  // too, each must hold with the same bytes. Where one does not, the room
  // and the blocks' first readings tell two stories (a strong echo read a
  // data block whole with bytes wrong, which its file's header, broken, had
  // kept from being called read; a dip read a header block whole with a
  // byte wrong, no file's, which its data block, broken, had kept from
  // being called read), and the block stays as it was.
  expected = ExpectedBlock::AnyBlock;
  ExpectedBlock before = expected;
  for (std::size_t k = 0; !room.Taps.empty() && k < blocks.size(); ++k) {
    ChannelBlock &block = blocks[k];
    if (!block.Holds) {
      const ChannelBlock again = ReadInRoom(channel, expected, block, PolarityOf(block), room);
      const bool heldBefore = k > 0 && blocks[k - 1].Holds;
      const bool heldAfter = k + 1 < blocks.size() && blocks[k + 1].Holds;
      if (Better(again, block) &&
          (!again.Holds ||
           ((!heldBefore || ReadsAlike(channel, before, blocks[k - 1], room)) &&
            (!heldAfter || ReadsAlike(channel, ExpectedAfter(expected, again.Reading.Bytes), blocks[k + 1], room)))))
        block = again;
    }
    before = expected;
    expected = ExpectedAfter(expected, block.Reading.Bytes);
  }
  return blocks;
}

double StartOf(const ChannelBlock &b) { return b.Reading.Tone.Start; }
double MiddleOf(const ChannelBlock &b) { return (b.Reading.Tone.Start + b.Reading.EndSample) / 2; }

// The channels' readings of one tape in tape order, one reading a block:
// a reading that starts before the middle of another's span is of the same
// block, and the better one stays. A tape without silence starts each
// header tone right where the block before ended, a little before as its
// cycles measure it: touching spans are blocks of their own.
std::vector<ChannelBlock> MergeChannels(const std::vector<std::vector<ChannelBlock>> &channels) {
  std::vector<ChannelBlock> merged;
  std::vector<std::size_t> next(channels.size(), 0);
  for (;;) {
    std::size_t earliest = channels.size();
    for (std::size_t c = 0; c < channels.size(); ++c) {
      if (next[c] < channels[c].size() &&
          (earliest == channels.size() || StartOf(channels[c][next[c]]) < StartOf(channels[earliest][next[earliest]])))
        earliest = c;
    }
    if (earliest == channels.size()) return merged;
    ChannelBlock best = channels[earliest][next[earliest]++];
    for (std::size_t c = 0; c < channels.size(); ++c) {
      while (next[c] < channels[c].size() && StartOf(channels[c][next[c]]) < MiddleOf(best)) {
        const ChannelBlock &other = channels[c][next[c]++];
        if (Better(other, best)) best = other;
      }
    }
    merged.push_back(best);
  }
}

}  // namespace

bool ReadRecording(const char *path, std::vector<DecodedBlock> &blocks, RecordingLength &length) {
  blocks.clear();
  length = RecordingLength{};
  RecordingFormat format;
  if (!OpenRecording(path, format)) return false;
  ReadOpenedRecording(format, blocks, length);
  return true;
}

void ReadOpenedRecording(const RecordingFormat &format, std::vector<DecodedBlock> &blocks, RecordingLength &length) {
  blocks.clear();
  length = RecordingLength{};
  std::vector<std::vector<ChannelBlock>> channels(static_cast<std::size_t>(format.Channels));
  for (int c = 0; c < format.Channels; ++c) channels[static_cast<std::size_t>(c)] = ReadChannel(c);
  // Each channel is read to the end of the file.
  const long long held = FramesHeld();
  length.Seconds = static_cast<double>(held) / format.Rate;
  if (format.PromisedFrames > held) length.PromisedSeconds = static_cast<double>(format.PromisedFrames) / format.Rate;
  const std::vector<ChannelBlock> merged = MergeChannels(channels);

  ExpectedBlock expected = ExpectedBlock::AnyBlock;
  for (const ChannelBlock &b : merged) {
    const BlockReading &reading = b.Reading;
    DecodedBlock block;
    block.Seconds = SecondsAt(reading.Tone.Start);
    block.Baud = WorkingRate() / (2 * reading.Tone.Cycle);
    block.Bytes = reading.Bytes;
    // Where the structure does not say how long a block is, the signal
    // itself says how much more it carried. Where it does, a correlated
    // signal that broke off beyond it lost nothing the block holds: what ran
    // on past a block's structure, a converter's padding or the noise after
    // its end, changes no status. Timed cycles and weighed bits carry no
    // such certainty in each bit: a block they read that broke off, however
    // late, is not taken for whole.
    const DWORD promised = PromisedLength(expected, reading.Bytes);
    const auto read = static_cast<DWORD>(reading.Bytes.size());
    const bool brokeInside = promised == 0 || reading.By != BlockReader::Correlating;
    if (promised > read) {
      block.Unread = promised - read;
    } else if (brokeInside && reading.End == BlockEnd::Broken) {
      block.Unread = reading.Unreadable > 0 ? reading.Unreadable : 1;
    }
    if (block.Unread == 0 && b.DoubtSample > 0) {
      block.Unread = static_cast<DWORD>(std::max<std::size_t>(promised, reading.Bytes.size()) - b.DoubtFrom);
      block.FailedSeconds = SecondsAt(b.DoubtSample);
    } else if (block.Unread > 0) {
      block.FailedSeconds = SecondsAt(reading.EndSample);
    }
    block.EndSeconds = SecondsAt(reading.EndSample);
    block.Margin = reading.Margin;
    expected = ExpectedAfter(expected, reading.Bytes);
    blocks.push_back(block);
  }
  CloseRecording();
}
