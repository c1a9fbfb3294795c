// /D on tapes this tool did not write: the MSX's own recordings, and the
// tape shapes of other writers at both speeds and either polarity, clean
// and through every impairment at a strength a decoder must survive. Each
// must come back whole: the disk files byte for byte, the CAS image holding
// the blocks as played, status 0 and "all read". Then the rows where a
// file's data is lost: the tool must say so, never "ok" and never status 0.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "channel_model.h"
#include "decode_run.h"
#include "read_back.h"
#include "tape_shapes.h"

namespace {

using channel::Signal;
using shapes::Shape;

constexpr int kStatusOk = 0;
constexpr int kStatusUnread = 20;
const std::string kAllRead = "all read";

// A tape to decode and what it must give back.
struct Tape {
  Signal signal;
  double oneBitHz = 0;                            // the 1-bit tone, for the band limits
  std::vector<Bytes> blocks;                      // as played, as the CAS image must keep them
  std::vector<std::pair<std::string, Bytes>> files;  // disk name and bytes
  std::vector<shapes::Placement> places;          // of each block, on generated tapes
};

// A BASIC program and a binary, real files both: two tape files, four
// blocks.
const char *const kProgram = "GLNTAP.BAS";
const char *const kBinary = "GOODEND.SCR";

Tape ShapeTape(const Shape &shape) {
  const Bytes program = ReadFileBytes(RealFixture(kProgram));
  const Bytes binary = ReadFileBytes(RealFixture(kBinary));
  std::vector<Bytes> blocks = TapeBlocks("GLNTAP", program);
  for (const Bytes &b : TapeBlocks("GOODEN", binary)) blocks.push_back(b);
  Tape tape;
  tape.signal = shapes::MakeTape(blocks, shape);
  tape.oneBitHz = 2e6 / shape.oneBitUs;
  tape.blocks = shapes::PlayedBlocks(blocks, shape);
  tape.files = {{"GLNTAP.BAS", program}, {"GOODEN.BIN", binary}};
  tape.places = shapes::PlaceBlocks(blocks, shape);
  return tape;
}

// The tool's own tape of the program, at 44100 Hz as a sound card records
// it: its tones are 1102.5 and 2205 Hz at 1200 baud, twice that at 2400.
Tape OwnTape(int baud) {
  const Bytes program = ReadFileBytes(RealFixture(kProgram));
  const ReadBack back = EncodeAndRead("/E", {{kProgram, program}}, baud == 1200 ? '1' : '2', "99");
  EXPECT_EQ(back.run.status, 0) << back.run.output;
  Tape tape;
  tape.signal = channel::Resample(channel::FromTape(back.wav.samples, back.wav.sampleRate), 44100);
  tape.oneBitHz = baud == 1200 ? 2205 : 4410;
  tape.blocks = TapeBlocks("GLNTAP", program);
  tape.files = {{"GLNTAP.BAS", program}};
  // Where the blocks lie, as the MSX reads them off the WAV.
  const double rate = back.wav.sampleRate;
  for (const tape::Block &b : back.reading.blocks)
    tape.places.push_back({static_cast<double>(back.reading.tones[b.tone].start) / rate,
                           static_cast<double>(b.dataStart) / rate, static_cast<double>(b.dataEnd) / rate});
  return tape;
}

// The shapes a row can name: the tool's own, then every generated one.
std::vector<std::string> ShapeNames() {
  std::vector<std::string> names = {"Own"};
  for (const Shape &s : shapes::EveryShape(1200)) names.push_back(s.name);
  return names;
}

Tape MakeTape(const std::string &shapeName, int baud) {
  if (shapeName == "Own") return OwnTape(baud);
  for (const Shape &s : shapes::EveryShape(baud))
    if (s.name == shapeName) return ShapeTape(s);
  ADD_FAILURE() << "no shape " << shapeName;
  return {};
}

// ---- Impairments, each at a strength near what the decoder must reach ----

// Writes the recording into `folder` and gives its name.
using Recorder = std::function<std::string(Signal, const Tape &, const ScratchFolder &, std::uint32_t seed)>;

std::string AsWav(const Signal &s, const ScratchFolder &folder) {
  channel::WriteRecording(folder.File("TAPE.WAV"), s, channel::Format::Pcm16Wav);
  return "TAPE.WAV";
}

// A step on the signal, then a 16-bit WAV.
Recorder Step(std::function<void(Signal &, const Tape &, std::uint32_t)> step) {
  return [step](Signal s, const Tape &tape, const ScratchFolder &folder, std::uint32_t seed) {
    step(s, tape, seed);
    return AsWav(s, folder);
  };
}

struct Impairment {
  const char *name;
  std::function<Recorder(int baud)> recorder;
  bool at2400 = true;  // the telephone band cuts the 2400-baud 1-bit tone off
};

const std::vector<Impairment> &Impairments() {
  static const std::vector<Impairment> all = {
      {"Clean", [](int) { return Step([](Signal &, const Tape &, std::uint32_t) {}); }},
      {"Noise",
       [](int baud) {
         return Step([baud](Signal &s, const Tape &, std::uint32_t seed) {
           channel::AddNoise(s, baud == 1200 ? 5 : 8, seed);
         });
       }},
      {"Wow25", [](int) { return Step([](Signal &s, const Tape &, std::uint32_t) { s = channel::Wow(s, 0.25); }); }},
      {"Dips18dB",
       [](int) {
         return Step([](Signal &s, const Tape &, std::uint32_t seed) {
           channel::Dips(s, 8, 0.010, 0.002, 18, seed);
           channel::AddNoise(s, 30, seed + 1);
         });
       }},
      {"Mp3",
       [](int baud) {
         return [baud](Signal s, const Tape &, const ScratchFolder &folder, std::uint32_t) {
           channel::WriteMp3(folder.File("TAPE.MP3"), s, baud == 1200 ? 32 : 64);
           return std::string("TAPE.MP3");
         };
       }},
      {"OggQuality0",
       [](int) {
         return [](Signal s, const Tape &, const ScratchFolder &folder, std::uint32_t) {
           channel::WriteVorbis(folder.File("TAPE.OGG"), s, 0);
           return std::string("TAPE.OGG");
         };
       }},
      {"Hum15", [](int) { return Step([](Signal &s, const Tape &, std::uint32_t) { channel::HumAndDc(s, 15); }); }},
      {"TwoPoleAt07",
       [](int) {
         return Step([](Signal &s, const Tape &tape, std::uint32_t) {
           channel::ButterworthLowPass(s, 0.7 * tape.oneBitHz, 2);
         });
       }},
      {"TelephoneBand",
       [](int) {
         return Step([](Signal &s, const Tape &, std::uint32_t) { channel::BandPass(s, 300, 3400, 200, 40); });
       },
       false},
      {"Reverb60", [](int) { return Step([](Signal &s, const Tape &, std::uint32_t) { channel::Reverb(s, 60); }); }},
      {"Echo20ms", [](int) { return Step([](Signal &s, const Tape &, std::uint32_t) { channel::Echo(s, 0.020, 0.4); }); }},
      {"Clicks100",
       [](int) { return Step([](Signal &s, const Tape &, std::uint32_t seed) { channel::Clicks(s, 100, 3, seed); }); }},
  };
  return all;
}

// ---- What a read must give ----

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Decoded {
  ToolRun run;
  ScratchFolder out;
};

void Decode(const std::string &recording, Decoded &d) { d.run = RunTool({"/D", recording}, "", d.out.Path()); }

// Every file byte for byte, the CAS image of every block as played, status
// 0 and "all read", nothing else in the folder.
void ExpectReadFully(const Decoded &d, const Tape &tape) {
  EXPECT_EQ(d.run.status, kStatusOk) << d.run.output;
  EXPECT_TRUE(Contains(d.run.output, kAllRead));
  std::set<std::string> names = {"TAPE.CAS"};
  for (const auto &[name, bytes] : tape.files) {
    names.insert(name);
    ASSERT_TRUE(FileIsThere(d.out.File(name))) << name << " missing\n" << d.run.output;
    EXPECT_TRUE(ReadFileBytes(d.out.File(name)) == bytes) << name << " differs";
  }
  EXPECT_EQ(FolderNames(d.out.Path()), names);
  if (FileIsThere(d.out.File("TAPE.CAS"))) {
    EXPECT_TRUE(ReadFileBytes(d.out.File("TAPE.CAS")) == CasImage(tape.blocks)) << "the CAS image differs";
  }
}

// The screen line of the file with this tape name.
std::string LineOf(const std::string &screen, const std::string &tapeName) {
  const std::size_t at = screen.find("\"" + tapeName);
  if (at == std::string::npos) return "";
  const std::size_t from = screen.rfind('\n', at) + 1;
  return screen.substr(from, screen.find('\n', at) - from);
}

bool SaysOk(const std::string &line) { return Contains(line, "  ok"); }

// ---- Generated shapes and the tool's own tape, clean and impaired ----

struct Row {
  std::string shape;
  int baud;
  bool inverted;
  std::size_t impairment;
};

// gtest names each row; its bytes would say nothing.
void PrintTo(const Row &row, std::ostream *out) {
  *out << row.shape << " at " << row.baud << (row.inverted ? ", inverted, " : ", ") << Impairments()[row.impairment].name;
}

std::uint32_t SeedOf(const Row &row) {
  return static_cast<std::uint32_t>(row.impairment * 4 + (row.baud == 2400 ? 2 : 0) + (row.inverted ? 1 : 0) + 1);
}

class TapeShapes : public testing::TestWithParam<Row> {};

TEST_P(TapeShapes, ReadFully) {
  const Row &row = GetParam();
  Tape tape = MakeTape(row.shape, row.baud);
  if (row.inverted) channel::Invert(tape.signal);
  ScratchFolder in;
  const std::string recording =
      Impairments()[row.impairment].recorder(row.baud)(tape.signal, tape, in, SeedOf(row));
  Decoded d;
  Decode(in.File(recording), d);
  ExpectReadFully(d, tape);
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const std::string &shape : ShapeNames())
    for (int baud : {1200, 2400})
      for (bool inverted : {false, true})
        for (std::size_t i = 0; i < Impairments().size(); ++i)
          if (baud == 1200 || Impairments()[i].at2400) rows.push_back({shape, baud, inverted, i});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Shapes, TapeShapes, testing::ValuesIn(Rows()), [](const testing::TestParamInfo<Row> &info) {
  const Row &r = info.param;
  return r.shape + "_" + std::to_string(r.baud) + (r.inverted ? "_Inverted_" : "_") +
         Impairments()[r.impairment].name;
});

// ---- The MSX's own recordings ----

struct Recording {
  const char *wav;
  std::vector<std::pair<std::string, std::string>> files;  // tape name, disk file
  int baud;
};

const Recording kRecordings[] = {
    {"BASPRG-1200.WAV", {{"BASPRG", "BASPRG.BAS"}}, 1200},
    {"BINDAT-2400.WAV", {{"BINDAT", "BINDAT.BIN"}}, 2400},
};

std::string RecordingFixture(const std::string &name) { return std::string(FIXTURES_DIR) + "/recordings/" + name; }

Tape FixtureTape(const Recording &r) {
  Tape tape;
  tape.signal = channel::ReadSound(RecordingFixture(r.wav));
  tape.oneBitHz = r.baud == 1200 ? 2450 : 5510;  // 408 and 181.5 us cycles
  for (const auto &[tapeName, disk] : r.files) {
    const Bytes file = ReadFileBytes(RecordingFixture(disk));
    for (const Bytes &b : TapeBlocks(tapeName, file)) tape.blocks.push_back(b);
    tape.files.emplace_back(disk, file);
  }
  return tape;
}

// As recorded, turned over, and through the band limits.
const char *const kFixtureSteps[] = {"AsRecorded", "Inverted", "TwoPoleAt07", "TwoPoleAt08", "TelephoneBand"};

class MsxRecordings : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(MsxRecordings, ReadFully) {
  const Recording &r = kRecordings[std::get<0>(GetParam())];
  const std::string step = kFixtureSteps[std::get<1>(GetParam())];
  Tape tape = FixtureTape(r);
  ScratchFolder in;
  std::string recording = in.File("TAPE.WAV");
  if (step == "AsRecorded") {
    WriteFileBytes(recording, ReadFileBytes(RecordingFixture(r.wav)));
  } else {
    Signal s = tape.signal;
    if (step == "Inverted") channel::Invert(s);
    if (step == "TwoPoleAt07") channel::ButterworthLowPass(s, 0.7 * tape.oneBitHz, 2);
    if (step == "TwoPoleAt08") channel::ButterworthLowPass(s, 0.8 * tape.oneBitHz, 2);
    if (step == "TelephoneBand") channel::BandPass(s, 300, 3400, 200, 40);
    AsWav(s, in);
  }
  Decoded d;
  Decode(recording, d);
  ExpectReadFully(d, tape);
}

std::vector<std::tuple<std::size_t, std::size_t>> RecordingRows() {
  std::vector<std::tuple<std::size_t, std::size_t>> rows;
  for (std::size_t r = 0; r < std::size(kRecordings); ++r)
    for (std::size_t s = 0; s < std::size(kFixtureSteps); ++s)
      if (kRecordings[r].baud == 1200 || std::string(kFixtureSteps[s]) != "TelephoneBand") rows.emplace_back(r, s);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MsxRecordings, testing::ValuesIn(RecordingRows()),
                         [](const testing::TestParamInfo<std::tuple<std::size_t, std::size_t>> &info) {
                           std::string name = kRecordings[std::get<0>(info.param)].wav;
                           name = name.substr(0, name.find('.'));
                           for (char &c : name) c = c == '-' ? '_' : c;
                           return name + "_" + kFixtureSteps[std::get<1>(info.param)];
                         });

// ---- A file whose data is lost ----

// The program's data block lost on every shape: the recording
// stopped in the tone before it, or the tape lost contact for all of it
// (only hiss left, 30 dB under the signal). The program's line must not say
// "ok", the summary not "all read", the status must be 20; the binary after
// it on a generated tape, where the tape runs on, still comes back whole.
enum class Loss { CutAfterHeader, DataBlockDropped };

class LostData : public testing::TestWithParam<std::tuple<std::string, int, Loss>> {};

TEST_P(LostData, IsNeverClaimedRead) {
  const auto &[shapeName, baud, loss] = GetParam();
  Tape tape = MakeTape(shapeName, baud);
  const shapes::Placement data = tape.places[1];
  Signal s = tape.signal;
  if (loss == Loss::CutAfterHeader) {
    s = channel::Cut(s, 0, (data.toneStart + data.dataStart) / 2);
  } else {
    channel::Dropout(s, data.toneStart, data.dataEnd - data.toneStart + 0.01);
    channel::AddNoise(s, 30, 3);
  }
  ScratchFolder in;
  Decoded d;
  Decode(in.File(AsWav(s, in)), d);
  EXPECT_EQ(d.run.status, kStatusUnread) << d.run.output;
  EXPECT_FALSE(Contains(d.run.output, kAllRead)) << d.run.output;
  const std::string line = LineOf(d.run.output, "GLNTAP");
  EXPECT_NE(line, "") << d.run.output;
  EXPECT_FALSE(SaysOk(line)) << line;
  if (loss == Loss::DataBlockDropped && tape.files.size() > 1) {
    EXPECT_TRUE(SaysOk(LineOf(d.run.output, "GOODEN"))) << d.run.output;
    ASSERT_TRUE(FileIsThere(d.out.File("GOODEN.BIN")));
    EXPECT_TRUE(ReadFileBytes(d.out.File("GOODEN.BIN")) == tape.files[1].second);
  }
}

void PrintTo(Loss loss, std::ostream *out) {
  *out << (loss == Loss::CutAfterHeader ? "cut after the header" : "data block dropped");
}

std::vector<std::tuple<std::string, int, Loss>> LossRows() {
  std::vector<std::tuple<std::string, int, Loss>> rows;
  for (const std::string &shape : ShapeNames())
    for (int baud : {1200, 2400})
      for (Loss loss : {Loss::CutAfterHeader, Loss::DataBlockDropped}) rows.emplace_back(shape, baud, loss);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Shapes, LostData, testing::ValuesIn(LossRows()),
                         [](const testing::TestParamInfo<std::tuple<std::string, int, Loss>> &info) {
                           return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) == Loss::CutAfterHeader ? "_CutAfterHeader"
                                                                                   : "_DataBlockDropped");
                         });

// ---- Damage past any decoder ----

// Noise as loud as the signal, a transport wobbling by 40 %, dips of 40 dB:
// whatever the tool reads of such a tape, what it calls read must be so.
// Status 0 only with every file whole; a file's line says "ok" only when
// the file it wrote is the one on the tape.
const char *const kDamage[] = {"Noise0dB", "Wow40", "Dips40dB"};

class HeavyDamage : public testing::TestWithParam<std::tuple<std::string, int, std::size_t>> {};

TEST_P(HeavyDamage, WhatIsCalledReadIsRead) {
  const auto &[shapeName, baud, damage] = GetParam();
  Tape tape = MakeTape(shapeName, baud);
  Signal s = tape.signal;
  const std::string kind = kDamage[damage];
  const auto seed = static_cast<std::uint32_t>(100 + damage * 2 + (baud == 2400 ? 1 : 0));
  if (kind == "Noise0dB") channel::AddNoise(s, 0, seed);
  if (kind == "Wow40") s = channel::Wow(s, 0.4);
  if (kind == "Dips40dB") {
    channel::Dips(s, 8, 0.010, 0.002, 40, seed);
    channel::AddNoise(s, 30, seed + 1);
  }
  ScratchFolder in;
  Decoded d;
  Decode(in.File(AsWav(s, in)), d);
  bool whole = true;
  for (const auto &[name, bytes] : tape.files) {
    const bool right = FileIsThere(d.out.File(name)) && ReadFileBytes(d.out.File(name)) == bytes;
    whole = whole && right;
    const std::string line = LineOf(d.run.output, name.substr(0, name.find('.')));
    if (SaysOk(line)) {
      EXPECT_TRUE(right) << name << " called ok but not the file on the tape\n" << d.run.output;
    }
  }
  if (d.run.status == kStatusOk) {
    EXPECT_TRUE(whole) << "status 0 for a tape not read whole\n" << d.run.output;
    if (FileIsThere(d.out.File("TAPE.CAS"))) {
      EXPECT_TRUE(ReadFileBytes(d.out.File("TAPE.CAS")) == CasImage(tape.blocks)) << d.run.output;
    }
  }
}

std::vector<std::tuple<std::string, int, std::size_t>> DamageRows() {
  std::vector<std::tuple<std::string, int, std::size_t>> rows;
  for (const std::string &shape : ShapeNames())
    for (int baud : {1200, 2400})
      for (std::size_t d = 0; d < std::size(kDamage); ++d) rows.emplace_back(shape, baud, d);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Shapes, HeavyDamage, testing::ValuesIn(DamageRows()),
                         [](const testing::TestParamInfo<std::tuple<std::string, int, std::size_t>> &info) {
                           return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param)) + "_" +
                                  kDamage[std::get<2>(info.param)];
                         });

}  // namespace
