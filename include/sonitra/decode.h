// Reading recorded tapes back: the blocks a sound recording holds, the disk
// files and the CAS image they give, and the /D and /L stages.
#ifndef SONITRA_DECODE_H
#define SONITRA_DECODE_H

#include <sonitra/tape.h>
#include <sonitra/types.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

// One block read off a recording: the bytes between a header tone and the
// end of the signal that carries them, cut where the tape's file structure
// says the block ends.
struct DecodedBlock {
  double Seconds = 0;        // where its header tone starts on the recording
  double Baud = 0;           // measured on its header tone
  std::vector<BYTE> Bytes;   // as far as they could be read
  DWORD Unread = 0;          // bytes the structure promises that could not be read
  double FailedSeconds = 0;  // where reading stopped, when Unread is not 0
  double EndSeconds = 0;     // after its last byte read, or where reading stopped
  double Margin = 0;         // its weakest bit decision, 1 for a clean signal
};

// How long a recording is against what its header promises: a file cut
// short (a copy broken off, a full disk) holds less than its header says.
struct RecordingLength {
  double Seconds = 0;          // the sound the file holds
  double PromisedSeconds = 0;  // what its header gives when that is more; 0 otherwise
};

// Reads every block of a sound recording in tape order, streaming it, as
// far as the file goes; false when the file is not a sound recording that
// can be read.
bool ReadRecording(const char *path, std::vector<DecodedBlock> &blocks, RecordingLength &length);

// ---- The decoder's parts, in the order the sound passes through them ----

constexpr double Pi = 3.14159265358979323846;

// A 2nd-order Butterworth high pass, run in double: at the working rate its
// poles lie close to 1. The stream takes DC and hum out with one; the
// header-tone search and the cycle reader high-pass again below the tones.
struct HighPass {
  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
};
HighPass DesignHighPass(double hz, double rate);
// The same section as a low pass: the cycle reader's edges below the noise.
HighPass DesignLowPass(double hz, double rate);
// Only the last product waits on the sample before, so each sample costs
// one multiplication and one subtraction of latency.
inline double Filtered(HighPass &f, double x) {
  const double ahead = f.B0 * x + f.B1 * f.X1 + f.B2 * f.X2 - f.A2 * f.Y2;
  const double y = ahead - f.A1 * f.Y1;
  f.X2 = f.X1;
  f.X1 = x;
  f.Y2 = f.Y1;
  f.Y1 = y;
  return y;
}

// What a sound file's header promises (container.cpp): where the sound
// data of a WAV, RF64, W64, AIFF, CAF or AU file ends by its header, past the
// file's end when the file is cut short; the file's length for any other
// file, or one whose header cannot be walked. A WAV that a recorder wrote
// to a pipe left its data size 0, 0x7FFFFFFF or 0xFFFFFFFF: its data ends
// with the file, and the 4 bytes at SizeAt are to read as ShownSize.
struct DataPromise {
  long long End = 0;
  long long SizeAt = -1;
  DWORD ShownSize = 0;
};
DataPromise ReadDataPromise(std::FILE *file, long long length);

// The recording as a stream (stream.cpp): one channel at a time, brought
// down to a working rate and high-passed, in a ring of recent samples.
// Sample positions are counted in working samples from the start.
struct RecordingFormat {
  double Rate = 0;  // frames per second of the file
  int Channels = 0;
  long long PromisedFrames = 0;  // the frames its header gives; 0 when it gives none
};
// Where the stream's frames come from, every channel of a frame together:
// a sound file through libsndfile (soundfile.cpp), or samples in memory.
struct FrameSource {
  long long (*Read)(float *frames, long long count);  // frames read, 0 at the end
  bool (*Seek)(long long frame);
  void (*Close)();
};
// Takes over the source, of which the header promises this many frames (0
// when it gives none); false (the source closed) when its rate or channels
// are beyond what is read.
bool StartStream(int rate, int channels, long long promisedFrames, const FrameSource &source,
                 RecordingFormat &format);
// False when libsndfile cannot read the file, or its rate or channels are
// beyond what is read.
bool OpenRecording(const char *path, RecordingFormat &format);
// A recording already in memory, such as the samples a browser decoded: count
// frames of this many channels each, which must stay in place until the
// recording is closed.
bool OpenSamples(const float *frames, long long count, int channels, int rate, RecordingFormat &format);
void CloseRecording();
// ReadRecording for the recording the stream has open, which it closes.
void ReadOpenedRecording(const RecordingFormat &format, std::vector<DecodedBlock> &blocks, RecordingLength &length);
// The frames the file holds, as far as the stream has read it: fewer than
// promised when the file is cut short.
long long FramesHeld();
// Restarts the stream at this working sample of this channel; false when
// the file cannot be sought there.
bool StartChannel(int channel, long long sample);
double WorkingRate();
double SecondsAt(double sample);
// The stream from `sample` on: as many samples as lie together in the
// ring, at least one unless the recording has ended (count 0). `sample`
// may lie back from the newest sample by up to StreamHistory.
constexpr long long StreamHistory = 1 << 15;
const float *SamplesFrom(long long sample, long long &count);
// What a click's mend leaves of the tape under it: where the click may
// have hidden a half-cycle, the cycles' edges there are not known; where
// it was longer than a click, more clicks or the signal's own, nothing it
// held is.
enum class Doubt : BYTE { HalfCycle = 1, Unknown = 2 };
// How many of the working samples from `from` up to `to`, of those the
// stream still holds, a click's mend left with at least this doubt.
long long DoubtfulSamples(long long from, long long to, Doubt least);

// The demodulator (demodulator.cpp).
struct Leader {
  double Start = 0;  // the first cycle of the header tone
  double End = 0;    // where its run of even cycles broke
  double Cycle = 0;  // mean length of its last cycles: half a bit
  float Level = 0;   // its mean swing, where its run broke
};
// The next header tone from `from` on; false at the end of the recording.
bool FindLeader(long long from, Leader &leader);

// Bytes a start bit made up inside a header tone would read: its 1 bits.
constexpr BYTE ToneByte = 0xFF;

// How the signal under a block ended.
enum class BlockEnd : BYTE {
  NoBlock,        // the header tone ran on or stopped without a start bit
  Silence,        // the signal stopped after a whole byte
  NextLeader,     // a run of 1 bits longer than a byte: the next header tone
  RecordingEnd,   // the recording stopped
  Broken,         // the signal went on but held no byte that could be read
};

// Which way each bit's first half swings: the tool's tapes open every bit
// low, an emulator's high, a reversed wire turns either around.
enum BitPolarity : int { FindPolarity = 0, OpensLow = 1, OpensHigh = -1 };

// How a block is read: correlating whole bits (ReadBlock), or, from its
// first start bit on, timing each cycle or weighing each bit whole against
// its two kinds of cycle (ReadBlockByCycles, below).
enum class BlockReader : BYTE { Correlating, TimingCycles, WeighingBits };

// An echo of the recording: a copy of the signal this many working samples
// later, at this gain; a gain of 0 where none was heard.
struct Echo {
  double Lag = 0;
  double Gain = 0;
};

// A room's sound at each tone: what a tone correlates over a window holds,
// besides the bits' own sound, what it correlated over the windows First +
// k Step samples earlier, each times its tap's phasor (the room's response
// at that tone and delay). No taps where no room was heard.
struct RoomTap {
  double LowRe = 0;
  double LowIm = 0;
  double HighRe = 0;
  double HighIm = 0;
};
struct Room {
  double First = 0;
  double Step = 0;
  std::vector<RoomTap> Taps;
};

struct BlockReading {
  std::vector<BYTE> Bytes;
  Leader Tone;
  BlockEnd End = BlockEnd::NoBlock;
  double EndSample = 0;       // after the last byte read, or where reading failed
  DWORD Unreadable = 0;       // frames of signal after a Broken end
  int Polarity = FindPolarity;
  double Margin = 0;          // the weakest bit decision, 1 for a clean signal
  BlockReader By = BlockReader::Correlating;
  Echo HeardEcho;             // taken out of the correlated bits at the end: the one known or the one measured
  Room HeardRoom;             // fitted on the bits read by ReadBlockInRoom
};
// The tape's file structure as the decoder uses it (structure.cpp): what a
// block must hold, given the blocks before it.
enum class ExpectedBlock : BYTE { AnyBlock, BinaryData, BasicProgram, AsciiData };
// The bytes this block must hold at least; 0 when the structure does not say.
DWORD PromisedLength(ExpectedBlock expected, const std::vector<BYTE> &bytes);
// What the block after this one must be.
ExpectedBlock ExpectedAfter(ExpectedBlock expected, const std::vector<BYTE> &bytes);

// What a block is read with. One that does not hold what the structure
// promises is read again by timing its cycles, with the other polarity,
// with the bit length following each byte's measure more readily (a
// wobbling tape) or less (a noisy one), and by weighing its bits. An echo
// the blocks before measured is taken out of the correlated bits from the
// first.
struct ReadSettings {
  int Polarity = FindPolarity;
  BlockReader Reader = BlockReader::Correlating;
  double Following = 1;  // times the speed change a tape is assumed to have
  Echo KnownEcho;
};
// Reads the bytes after a header tone until the signal stops carrying
// them; the stream must still hold the tone's last bits, and with an echo
// known EchoReach samples before them, with a room known or heard
// RoomReach. The block expected says how many bytes its structure promises.
BlockReading ReadBlock(const Leader &tone, const ReadSettings &settings, ExpectedBlock expected);
// ReadBlock hearing the room on the bits it reads (HeardRoom), with the
// room `known` taken out of the correlated bits where no echo is.
BlockReading ReadBlockInRoom(const Leader &tone, const ReadSettings &settings, ExpectedBlock expected,
                             const Room &known);
double EchoReach(const Echo &echo);
// How far before a bit the windows a room is heard or taken out on reach.
double RoomReach();
// The bytes at a block's start an echo is measured on; one measured on
// fewer, where the block broke first, is rough.
inline constexpr std::size_t EchoBytes = 16;

// Reads a block by timing each cycle of the signal instead of correlating
// whole bits (demodulator.cpp), as the MSX does, or by weighing each bit as
// one long cycle or two short ones of the lengths it follows: for blocks
// whose correlated bits do not hold. The polarity, when not given, is
// that of the first start bit; past what the structure promises, only
// bytes about as loud as the block's own are its.
BlockReading ReadBlockByCycles(const Leader &tone, int polarity, BlockReader by, ExpectedBlock expected);

// What one tape file gives back as a disk file in the current folder.
struct RecoveredFile {
  TapeFile File = {};          // its blocks, as TapeFileAt grouped them
  DWORD Number = 0;            // its number in the listing; 0 for a block of no file
  std::string Description;     // its part of the listing line (TapeFileLine)
  std::string DiskName;        // the disk file it goes into; empty when it makes none
  bool StartsDiskFile = false; // false for the second file of a 32 KB image: the first holds its bytes
  std::vector<BYTE> DiskBytes;
  DWORD Unread = 0;            // bytes of its blocks that could not be read
  double FailedSeconds = 0;    // where the first of them failed
  // Blocks its header promises that do not follow it: lost, on a
  // recording; a CAS image may be a copy of a tape that lacks them.
  DWORD Missing = 0;
};

// The tape files of a tape's blocks in tape order, one at a time, each
// with the disk file it makes: tokenized BASIC as NAME.BAS, binaries as
// NAME.BIN, ASCII as NAME.ASC, and what this tool's loaders carry as the
// files that went in (cartridge images as NAME.ROM, chain programs as
// NAME.BIN). One at a time, so that a CAS image of many blocks is never
// held as a list of files. `decoded` tells what could not be read of each
// block of a recording; it is empty for a CAS image.
struct FileWalk {
  const TapeBlocks *Blocks = nullptr;
  const std::vector<DecodedBlock> *Decoded = nullptr;
  DWORD NextBlock = 0;
  DWORD Number = 0;
  std::set<std::string> Used;                // the disk names given so far, in capitals
  std::map<std::string, int> LastNumber;     // of each name in capitals: 0 for the plain name, then 2, 3...
  bool SecondHalf = false;                   // Next is the second file of a 32 KB image,
  TapeFile Next = {};
  std::string FirstHalfName;                 // whose bytes went into this disk file
};
FileWalk StartFileWalk(const TapeBlocks &blocks, const std::vector<DecodedBlock> &decoded);
// False after the last file.
bool NextRecoveredFile(FileWalk &walk, RecoveredFile &file);
// A recording's blocks as places in `joined`, which holds their bytes one
// after another.
TapeBlocks JoinBlocks(const std::vector<DecodedBlock> &decoded, std::vector<BYTE> &joined);
// Every file of a recording's blocks at once.
std::vector<RecoveredFile> RecoverFiles(const std::vector<DecodedBlock> &blocks);

// The blocks as a CAS image: each behind the block marker, filled up with
// 0x00 to a multiple of 8 bytes, so that every marker starts at one.
std::vector<BYTE> CasImage(const std::vector<DecodedBlock> &blocks);

// /D: decodes the recording named at FirstFileArgument into its disk files
// and NAME.CAS, all in the current folder.
void DecodeFile();
// /D with the recording named at FirstFileArgument read by `read`, which
// ends the run with its status when there is no recording to read.
using RecordingReader = void (*)(const char *name, std::vector<DecodedBlock> &decoded, RecordingLength &length);
void DecodeRecording(RecordingReader read);
// /L: lists the files of a recording or of a CAS image; writes nothing.
void ListTapeFiles();

#endif
