// The reader of the cassette signal, checked first on a signal the MSX is
// known to read and on signals it must refuse, then on the tool's waveform
// built here from its description.
#include "run_tool.h"
#include "tape_reader.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSilence = 128;

// One bit as a run of samples, L below the middle line, H above it.
struct Waveform {
  std::string zero;
  std::string one;
};

// The tool's bits: a 0 is one cycle of ten samples, a 1 two cycles of five
// (halves of two and three samples), every bit opening low.
const Waveform kToolBits{"LLLLLHHHHH", "LLHHHLLHHH"};
// What an emulator plays into the emulated cassette port: four samples a
// bit, every bit opening high.
const Waveform kEmulatorBits{"HHLL", "HLHL"};
// 2400 bps squeezed into five samples a bit at 11025 Hz: the two cycles of
// a 1 bit cannot be equal, they take two and three samples.
const Waveform kFiveSampleBits{"LLHHH", "LHLHL"};

class Tape {
 public:
  Tape(const Waveform &bits, std::uint8_t low, std::uint8_t high) : bits_(bits), low_(low), high_(high) {}

  void Pause(std::size_t samples) { samples_.insert(samples_.end(), samples, kSilence); }
  void Tone(std::size_t ones) {
    for (std::size_t i = 0; i < ones; ++i) Bit(true);
  }
  // Start bit, eight data bits from the least significant, two stop bits.
  void Byte(std::uint8_t byte) {
    Bit(false);
    for (int bit = 0; bit < 8; ++bit) Bit((byte >> bit & 1) != 0);
    Bit(true);
    Bit(true);
  }
  void Write(const Bytes &bytes) {
    for (std::uint8_t byte : bytes) Byte(byte);
  }
  // Samples written out by hand, one letter each.
  void Raw(const std::string &levels) {
    for (char level : levels) samples_.push_back(level == 'H' ? high_ : low_);
  }
  const Bytes &Samples() const { return samples_; }

 private:
  void Bit(bool one) { Raw(one ? bits_.one : bits_.zero); }

  Waveform bits_;
  std::uint8_t low_;
  std::uint8_t high_;
  Bytes samples_;
};

// The tool's signal level L: low samples 100 - L, high samples 155 + L.
Tape ToolTape(int level) {
  return Tape(kToolBits, static_cast<std::uint8_t>(100 - level), static_cast<std::uint8_t>(155 + level));
}

Bytes HeaderBlock(std::uint8_t id, const std::string &name) {
  Bytes block(10, id);
  block.insert(block.end(), name.begin(), name.end());
  return block;
}

// One tape file as the tool lays it out at `rate`: 2 s of silence, a 6 s
// header tone, the header block, 1 s of silence, then each data block after
// a 1 s header tone.
void ToolFile(Tape &tape, std::uint32_t rate, const Bytes &header, const std::vector<Bytes> &blocks) {
  constexpr std::size_t kSamplesPerBit = 10;
  tape.Pause(2 * rate);
  tape.Tone(6 * rate / kSamplesPerBit);
  tape.Write(header);
  tape.Pause(rate);
  for (const Bytes &block : blocks) {
    tape.Tone(rate / kSamplesPerBit);
    tape.Write(block);
  }
}

void FinalPause(Tape &tape, std::uint32_t rate) { tape.Pause(rate + 25); }

Bytes EveryByte() {
  Bytes bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

// Printable text of this length, lines of 40 characters ended by CR LF.
Bytes TextLike(std::size_t length) {
  Bytes text;
  for (std::size_t i = 0; text.size() < length; ++i) {
    text.push_back(i % 42 == 40 ? '\r' : i % 42 == 41 ? '\n' : static_cast<std::uint8_t>('A' + i % 26));
  }
  return text;
}

std::string Describe(const tape::Block &block) {
  return std::string(tape::DecisionName(block.margin.decision)) + " at sample " + std::to_string(block.margin.sample) +
         ", margin " + std::to_string(block.margin.us) + " us" + (block.error.empty() ? "" : ", " + block.error);
}

void ExpectCleanBlocks(const tape::Reading &reading, const std::vector<Bytes> &expected) {
  ASSERT_EQ(reading.blocks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const tape::Block &block = reading.blocks[i];
    SCOPED_TRACE("block " + std::to_string(i) + ": " + Describe(block));
    EXPECT_EQ(block.bytes, expected[i]);
    EXPECT_EQ(block.error, "");
    EXPECT_GT(block.margin.us, 0);
  }
}

// ---- The control: an emulator's signal, which the MSX's routine reads ----

struct ControlCase {
  std::uint32_t rate;  // four samples a bit: 1200 bps at 4800 Hz, 2400 at 9600
  bool inverted;       // every bit opening low instead of high
};

class TapeReaderControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(TapeReaderControl, ReadsEveryBlockInEitherPolarity) {
  const ControlCase c = GetParam();
  const std::uint8_t up = 0xE0, down = 0x20;
  Tape tape(kEmulatorBits, c.inverted ? up : down, c.inverted ? down : up);
  const Bytes header = HeaderBlock(0xD0, "CTRL  ");
  const std::vector<Bytes> data = {{0x00, 0xFF, 0x55, 0xAA, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x80, 0x7F, 0xFE},
                                   EveryByte()};
  tape.Pause(c.rate);
  tape.Tone(8000);
  tape.Write(header);
  for (const Bytes &block : data) {
    tape.Pause(c.rate);
    tape.Tone(2000);
    tape.Write(block);
  }
  tape.Pause(c.rate);

  const tape::Reading reading = tape::ReadTape(tape.Samples(), c.rate);

  ExpectCleanBlocks(reading, {header, data[0], data[1]});
  const std::vector<tape::TapeFile> files = tape::GroupFiles(reading);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].id, 0xD0);
  EXPECT_EQ(files[0].name, "CTRL  ");
  EXPECT_EQ(files[0].data.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Emulator, TapeReaderControl,
                         ::testing::Values(ControlCase{4800, false}, ControlCase{4800, true}, ControlCase{9600, false},
                                           ControlCase{9600, true}));

// ---- Signals the MSX refuses ----

TEST(TapeReaderRefuses, FiveSampleBitsAt2400) {
  // The 1-bit cycles of the header tone alternate between 2 and 3 samples,
  // 181 and 272 us: no two in a row are within 34 us, so no tone is ever
  // accepted and nothing is read.
  constexpr std::uint32_t kRate = 11025;
  constexpr std::size_t kSamplesPerBit = 5;
  Tape tape(kFiveSampleBits, 50, 205);
  tape.Pause(2 * kRate);
  tape.Tone(6 * kRate / kSamplesPerBit);
  tape.Write(HeaderBlock(0xD0, "GAME  "));
  tape.Pause(kRate);
  tape.Tone(kRate / kSamplesPerBit);
  tape.Write(EveryByte());
  FinalPause(tape, kRate);

  const tape::Reading reading = tape::ReadTape(tape.Samples(), kRate);

  EXPECT_TRUE(reading.tones.empty());
  EXPECT_TRUE(reading.blocks.empty());
}

TEST(TapeReaderRefuses, HeaderToneShorterThan1111Cycles) {
  // 1111 cycles, each close to the one before, then 256 timed ones: a tone
  // of 1368 cycles is the shortest the reader can sync on. Plenty of bytes
  // follow, so a reader that synced too early would have cycles to time.
  const Bytes bytes = EveryByte();
  for (std::size_t cycles : {1110u, 1368u}) {
    SCOPED_TRACE(std::to_string(cycles) + " cycles");
    Tape tape = ToolTape(50);
    tape.Pause(11025);
    tape.Tone(cycles / 2);
    tape.Write(bytes);
    FinalPause(tape, 11025);

    const tape::Reading reading = tape::ReadTape(tape.Samples(), 11025);

    if (cycles < 1111) {
      EXPECT_TRUE(reading.tones.empty());
      EXPECT_TRUE(reading.blocks.empty());
    } else {
      ExpectCleanBlocks(reading, {bytes});
    }
  }
}

TEST(TapeReaderRefuses, ABrokenByteEndsItsBlock) {
  // After the start bit of a third byte: ten samples changing level at every
  // sample, far more than three changes in a bit window; or two low samples
  // and silence, the signal stopping inside the byte. The bytes before it
  // stay read.
  struct Broken {
    std::string levels;
    std::size_t silence;
    std::string error;
  };
  for (const Broken &broken : {Broken{"LHLHLHLHLH", 0, "level changes in the window of data bit 0"},
                               Broken{"LL", 1000, "the signal stops inside a byte"}}) {
    SCOPED_TRACE(broken.error);
    Tape tape = ToolTape(50);
    tape.Pause(11025);
    tape.Tone(1102);
    tape.Write({0x11, 0x22});
    tape.Raw(kToolBits.zero + broken.levels);
    tape.Pause(broken.silence);
    tape.Write({0x33});
    FinalPause(tape, 11025);

    const tape::Reading reading = tape::ReadTape(tape.Samples(), 11025);

    ASSERT_EQ(reading.blocks.size(), 1u);
    EXPECT_EQ(reading.blocks[0].bytes, (Bytes{0x11, 0x22}));
    EXPECT_NE(reading.blocks[0].error.find(broken.error), std::string::npos) << reading.blocks[0].error;
  }
}

TEST(TapeReaderMargins, ShowATapeThatReadsOnlyByLuck) {
  // At 44100 Hz a bit takes 40 samples. Both tapes have 1 bits of two equal
  // cycles; in the second, the level change inside the second cycle comes
  // late (halves of 6 and 14 samples), so the pair made of a stop bit's last
  // half and a start bit's first half is 1.7 cycles long instead of 1.6,
  // nearly a start bit. Both read; the second shows its closer call.
  const std::string zero = std::string(20, 'L') + std::string(20, 'H');
  const std::string firstCycle = std::string(8, 'L') + std::string(12, 'H');
  const Bytes bytes = EveryByte();
  std::vector<tape::Margin> margins;
  for (const std::string &secondCycle : {firstCycle, std::string(6, 'L') + std::string(14, 'H')}) {
    Tape tape(Waveform{zero, firstCycle + secondCycle}, 50, 205);
    tape.Pause(44100);
    tape.Tone(1102);
    tape.Write(bytes);
    tape.Pause(44100);

    const tape::Reading reading = tape::ReadTape(tape.Samples(), 44100);

    ExpectCleanBlocks(reading, {bytes});
    if (reading.blocks.empty()) return;
    margins.push_back(reading.blocks[0].margin);
  }
  EXPECT_EQ(margins[1].decision, tape::Decision::StartBit);
  EXPECT_LT(margins[1].us, margins[0].us);
}

// ---- The tool's waveform ----

struct ToolCase {
  std::uint32_t rate;  // 1200 bps at 11025 Hz, 2400 bps at 22050 Hz
  int level;
};

class TapeReaderToolRates : public ::testing::TestWithParam<ToolCase> {};

TEST_P(TapeReaderToolRates, ReadsABinaryFile) {
  const ToolCase c = GetParam();
  Tape tape = ToolTape(c.level);
  const Bytes header = HeaderBlock(0xD0, "GAME  ");
  Bytes data = {0x00, 0x90, 0xFF, 0x90, 0x00, 0x90};
  const Bytes every = EveryByte();
  data.insert(data.end(), every.begin(), every.end());
  ToolFile(tape, c.rate, header, {data});
  FinalPause(tape, c.rate);

  const tape::Reading reading = tape::ReadTape(tape.Samples(), c.rate);

  ExpectCleanBlocks(reading, {header, data});
  const std::vector<tape::TapeFile> files = tape::GroupFiles(reading);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].id, 0xD0);
  EXPECT_EQ(files[0].name, "GAME  ");
  ASSERT_EQ(files[0].data.size(), 1u);
  EXPECT_EQ(files[0].data[0].bytes, data);
}

INSTANTIATE_TEST_SUITE_P(Levels, TapeReaderToolRates,
                         ::testing::Values(ToolCase{11025, 10}, ToolCase{11025, 50}, ToolCase{11025, 100},
                                           ToolCase{22050, 10}, ToolCase{22050, 50}, ToolCase{22050, 100}));

TEST(TapeReaderToolLayout, ReportsWhereEachPartOfTheTapeLies) {
  // A binary file of 100 bytes at 11025 Hz, laid out by hand: 2 s pause,
  // 6 s tone (66150 samples), 16 bytes of 110 samples, 1 s pause, 1 s tone
  // (1102 bits, 11020 samples), 100 bytes, 1 s + 25 samples of pause. A
  // block's data ends after its last byte's eighth data bit, 20 samples
  // (two stop bits) before the byte's end.
  Tape tape = ToolTape(50);
  ToolFile(tape, 11025, HeaderBlock(0xD0, "GAME  "), {Bytes(100, 0xA5)});
  FinalPause(tape, 11025);

  const tape::Reading reading = tape::ReadTape(tape.Samples(), 11025);

  ASSERT_EQ(reading.silences.size(), 3u);
  EXPECT_EQ(reading.silences[0].start, 0u);
  EXPECT_EQ(reading.silences[0].length, 22050u);
  EXPECT_EQ(reading.silences[1].start, 89960u);
  EXPECT_EQ(reading.silences[1].length, 11025u);
  EXPECT_EQ(reading.silences[2].start, 112005u + 11000u);
  EXPECT_EQ(reading.silences[2].length, 11050u);
  ASSERT_EQ(reading.tones.size(), 2u);
  EXPECT_EQ(reading.tones[0].start, 22050u);
  EXPECT_EQ(reading.tones[0].length, 66150u);
  EXPECT_EQ(reading.tones[0].cycles, 13230u);
  EXPECT_EQ(reading.tones[1].start, 100985u);
  EXPECT_EQ(reading.tones[1].length, 11020u);
  EXPECT_EQ(reading.tones[1].cycles, 2204u);
  ASSERT_EQ(reading.blocks.size(), 2u);
  EXPECT_EQ(reading.blocks[0].tone, 0u);
  EXPECT_EQ(reading.blocks[0].dataStart, 88200u);
  EXPECT_EQ(reading.blocks[0].dataEnd, 89940u);
  EXPECT_EQ(reading.blocks[1].tone, 1u);
  EXPECT_EQ(reading.blocks[1].dataStart, 112005u);
  EXPECT_EQ(reading.blocks[1].dataEnd, 112005u + 11000u - 20u);
  // The closest call is the jitter of the polls on the header tone: two
  // cycles in a row measured one poll apart, 34 - 17.3 us.
  for (const tape::Block &block : reading.blocks) {
    EXPECT_EQ(block.margin.decision, tape::Decision::ToneCycle);
    EXPECT_NEAR(block.margin.us, 16.7, 1e-9);
  }
}

TEST(TapeReaderToolLayout, SplitsDataBlocksThatFollowEachOtherWithoutPause) {
  // An ASCII file of 300 bytes: a block of 256, then straight after its last
  // byte a short tone and a block of 44 with the 256 end-of-file bytes.
  // The second tone begins with the first block's stop bits, which the MSX
  // cannot tell from the tone: 4 cycles more than the 2204 written.
  const Bytes text = TextLike(300);
  const Bytes first(text.begin(), text.begin() + 256);
  Bytes second(text.begin() + 256, text.end());
  second.insert(second.end(), 256, 0x1A);
  const Bytes header = HeaderBlock(0xEA, "NOTES ");
  Tape tape = ToolTape(50);
  ToolFile(tape, 11025, header, {first, second});
  FinalPause(tape, 11025);

  const tape::Reading reading = tape::ReadTape(tape.Samples(), 11025);

  ExpectCleanBlocks(reading, {header, first, second});
  const tape::Tone &between = reading.tones[reading.blocks[2].tone];
  EXPECT_EQ(between.start, reading.blocks[1].dataEnd);
  EXPECT_EQ(between.cycles, 2204u + 4u);
  const std::vector<tape::TapeFile> files = tape::GroupFiles(reading);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].id, 0xEA);
  EXPECT_EQ(files[0].name, "NOTES ");
  EXPECT_EQ(files[0].data.size(), 2u);
}

// ---- The WAV container ----

// Each test in a folder of its own: the tests run in parallel.
class TapeWavFile : public ::testing::Test {
 protected:
  ScratchFolder folder_;
  std::string path_ = folder_.File("tape.wav");
};

TEST_F(TapeWavFile, ReadsBackWhatItWrites) {
  const Bytes samples = {128, 0, 255, 90, 165};
  tape::WriteWav(path_, 22050, samples);

  const tape::Wav wav = tape::ReadWav(path_);

  EXPECT_EQ(wav.sampleRate, 22050u);
  EXPECT_EQ(wav.declaredLength, samples.size());
  EXPECT_EQ(wav.samples, samples);
}

TEST_F(TapeWavFile, RefusesAnotherLayout) {
  struct Corruption {
    std::size_t at;
    std::uint8_t value;
    const char *field;
  };
  for (const Corruption &c : {Corruption{4, 0x00, "RIFF size"}, Corruption{22, 0x02, "channel count"},
                              Corruption{34, 0x10, "bits per sample"}, Corruption{36, 'D', "data tag"}}) {
    SCOPED_TRACE(c.field);
    tape::WriteWav(path_, 11025, Bytes(10, 128));
    std::FILE *file = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(c.at), SEEK_SET);
    std::fputc(c.value, file);
    std::fclose(file);

    try {
      tape::ReadWav(path_);
      ADD_FAILURE() << "read a WAV with a wrong " << c.field;
    } catch (const std::runtime_error &error) {
      EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
    }
  }
}

}  // namespace
