// Every real fixture through /E and back through /D: the disk file that
// comes back is the one that went in, whatever loader carried it, and the
// CAS image holds the tape's blocks as the test reader reads them from the
// WAV. Then the same for a chain tape, and /L beside /D.
#include <gtest/gtest.h>

#include <algorithm>

#include "decode_run.h"
#include "read_back.h"

namespace {

std::uint16_t WordAt(const Bytes &bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void PutWordAt(Bytes &bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Where a binary holds fewer bytes than its header promises, the encoder
// may write the end of what it holds on the tape (BACONLDR.BIN, HRAERR0.BIN
// and GLNTAPU.BIN by one or twenty bytes, SCSPRITE.BIN by half, SCHEADER.BIN
// holds none); the binary comes back with the end the tape carries.
Bytes WithEnd(Bytes file, std::uint16_t end) {
  PutWordAt(file, 3, end);
  return file;
}

std::string WavName(const std::string &input) { return input.substr(0, std::min<std::size_t>(8, input.find('.'))) + ".WAV"; }

std::string CasName(const std::string &input) { return input.substr(0, std::min<std::size_t>(8, input.find('.'))) + ".CAS"; }

struct Fixture {
  const char *file;
  const char *diskName;  // the tape name's first six characters, the kind's extension
};

const Fixture Fixtures[] = {
    {"LOGIC3.BAS", "LOGIC3.BAS"},   {"MALF.BAS", "MALF.BAS"},       {"GLNTAP.BAS", "GLNTAP.BAS"},
    {"HRAMOJI.BAS", "HRAMOJ.BAS"},  {"GLAUTO.BAS", "GLAUTO.ASC"},   {"LOGICO.BAS", "LOGICO.ASC"},
    {"MALFA.BAS", "MALFA.ASC"},     {"PSECOND.BAS", "PSECON.ASC"},  {"HRAMOJIA.ASC", "HRAMOJ.ASC"},
    {"GLTARGET.BIN", "GLTARG.BIN"}, {"GLUSR.BIN", "GLUSR.BIN"},     {"GLNTAPU.BIN", "GLNTAP.BIN"},
    {"BACONLDR.BIN", "BACONL.BIN"}, {"HRAERR0.BIN", "HRAERR.BIN"},  {"LOGICR.SC2", "LOGICR.BIN"},
    {"GOODEND.SCR", "GOODEN.BIN"},  {"SCSPRITE.BIN", "SCSPRI.BIN"}, {"SCHEADER.BIN", "SCHEAD.BIN"},
    {"BACONLIB.ROM", "BACONL.ROM"}, {"GL16K.ROM", "GL16K.ROM"},     {"GL16KP2.ROM", "GL16KP.ROM"},
    {"GL32K.ROM", "GL32K.ROM"},     {"GL8K.ROM", "GL8K.ROM"},       {"GL8KP2.ROM", "GL8KP2.ROM"},
    {"GLMATH.ROM", "GLMATH.ROM"},   {"GZ16K.ROM", "GZ16K.ROM"},     {"SNAKE.ROM", "SNAKE.ROM"},
};

// An ASCII file comes back up to its end mark; MALFA.BAS and HRAMOJIA.ASC
// carry one of their own, which is left out with the rest.
Bytes UpToEndOfText(const Bytes &file) {
  return Bytes(file.begin(), std::find(file.begin(), file.end(), std::uint8_t{0x1A}));
}

// One fixture at both speeds, each at its own level.
struct RoundTripCase {
  Fixture fixture;
  std::string levelAt1200;
  std::string levelAt2400;
};

class DecodeRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// The tape's blocks do not depend on speed or level (the tests of the
// encoder show that): the test reader reads them once, off the 1200 bps
// WAV, and both recordings are held against them.
TEST_P(DecodeRoundTrip, GivesBackTheFileThatWentIn) {
  const RoundTripCase &c = GetParam();
  const std::string name = c.fixture.file;
  const std::string disk = c.fixture.diskName;
  const Bytes input = ReadFileBytes(RealFixture(name));
  ScratchFolder at1200;
  ScratchFolder at2400;
  const std::pair<const ScratchFolder *, std::string> runs[] = {{&at1200, "1" + c.levelAt1200},
                                                                {&at2400, "2" + c.levelAt2400}};
  for (const auto &[folder, keys] : runs) {
    WriteFileBytes(folder->File(name), input);
    const ToolRun encoded = RunTool({"/E", name}, keys, folder->Path());
    if (encoded.status == 10 && input.size() <= 7) GTEST_SKIP() << "the encoder refuses a binary with nothing to load";
    ASSERT_EQ(encoded.status, 0) << encoded.output;
  }

  const tape::Wav wav = tape::ReadWav(at1200.File(WavName(name)));
  const msx::Tape blocks = BlocksOf(tape::ReadTape(wav.samples, wav.sampleRate));
  ASSERT_FALSE(blocks.empty());
  Bytes expected = input;
  int status = 0;
  if (disk.substr(disk.size() - 4) == ".ASC") expected = UpToEndOfText(input);
  if (disk.substr(disk.size() - 4) == ".BIN") {
    ASSERT_EQ(blocks.size(), 2u);
    const Bytes &data = blocks[1];
    expected = WithEnd(input, WordAt(data, 2));
    const std::size_t span = static_cast<std::uint16_t>(WordAt(data, 2) - WordAt(data, 0)) + 1u;
    if (data.size() - 6 < span) status = 20;  // a tape that promises more than it carries
  }

  for (const auto &[folder, keys] : runs) {
    SCOPED_TRACE("speed and level keys " + keys);
    ScratchFolder out;
    const ToolRun decoded = RunTool({"/D", folder->File(WavName(name))}, "", out.Path());
    EXPECT_EQ(decoded.status, status) << decoded.output;
    EXPECT_EQ(FolderNames(out.Path()), (std::set<std::string>{disk, CasName(name)}));
    ASSERT_TRUE(FileIsThere(out.File(disk)) && FileIsThere(out.File(CasName(name))));
    EXPECT_TRUE(ReadFileBytes(out.File(disk)) == expected) << disk << " differs";
    EXPECT_TRUE(ReadFileBytes(out.File(CasName(name))) == Cas(blocks)) << "the CAS image differs";
  }
}

// The levels shared out among the fixtures, so that each level meets every
// kind at both speeds.
std::vector<RoundTripCase> RoundTripCases() {
  const std::string levels[] = {"10", "50", "99"};
  std::vector<RoundTripCase> cases;
  std::size_t i = 0;
  for (const Fixture &fixture : Fixtures) {
    cases.push_back({fixture, levels[i % 3], levels[(i + 1) % 3]});
    ++i;
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeRoundTrip, testing::ValuesIn(RoundTripCases()),
                         [](const testing::TestParamInfo<RoundTripCase> &info) {
                           std::string name = info.param.fixture.file;
                           for (char &ch : name) ch = ch == '.' ? '_' : ch;
                           return name;
                         });

// Each program of a chain tape comes back without its loader, with its
// own start and exec and the end the loader was given.
class DecodeChain : public testing::TestWithParam<std::tuple<char, std::string>> {};

TEST_P(DecodeChain, GivesBackEveryProgram) {
  const auto &[speed, level] = GetParam();
  const std::vector<std::string> names = {"GLTARGET.BIN", "GLNTAPU.BIN", "HRAERR0.BIN", "BACONLDR.BIN"};
  const std::vector<std::string> disk = {"GLTARG.BIN", "GLTARG-2.BIN", "GLTARG-3.BIN", "GLTARG-4.BIN"};
  ScratchFolder folder;
  for (const std::string &name : names) WriteFileBytes(folder.File(name), ReadFileBytes(RealFixture(name)));
  std::vector<std::string> args = {"/M"};
  args.insert(args.end(), names.begin(), names.end());
  const ToolRun encoded = RunTool(args, std::string(1, speed) + level, folder.Path());
  ASSERT_EQ(encoded.status, 0) << encoded.output;
  const tape::Wav wav = tape::ReadWav(folder.File("GLTARGET.WAV"));
  const msx::Tape blocks = BlocksOf(tape::ReadTape(wav.samples, wav.sampleRate));
  ASSERT_EQ(blocks.size(), 8u);

  ScratchFolder out;
  const ToolRun decoded = RunTool({"/D", folder.File("GLTARGET.WAV")}, "", out.Path());
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(disk[i]);
    const std::uint16_t loaderEnd = WordAt(blocks[2 * i + 1], 6 + 5);  // one past the last byte
    ASSERT_TRUE(FileIsThere(out.File(disk[i])));
    EXPECT_TRUE(ReadFileBytes(out.File(disk[i])) ==
                WithEnd(ReadFileBytes(RealFixture(names[i])), static_cast<std::uint16_t>(loaderEnd - 1)));
  }
  EXPECT_TRUE(ReadFileBytes(out.File("GLTARGET.CAS")) == Cas(blocks));
}

INSTANTIATE_TEST_SUITE_P(Speeds, DecodeChain,
                         testing::Values(std::make_tuple('1', std::string("99")),
                                         std::make_tuple('2', std::string("10"))),
                         [](const testing::TestParamInfo<std::tuple<char, std::string>> &info) {
                           return std::string(std::get<0>(info.param) == '1' ? "At1200" : "At2400");
                         });

}  // namespace
