// Every real fixture through /E and back through /D: the disk file that
// comes back is the one that went in, whatever loader carried it, and the
// CAS image holds the tape's blocks as the test reader reads them from the
// WAV. Then the same for a chain tape, and /L beside /D.
#include <gtest/gtest.h>

#include <algorithm>

#include "decode_run.h"
#include "read_back.h"

namespace {

// A binary that holds fewer bytes than its header promises goes onto the
// tape with the end of what it holds, and comes back so.
Bytes WithEnd(Bytes file, int end) {
  if (end < 0) return file;
  file[3] = static_cast<std::uint8_t>(end);
  file[4] = static_cast<std::uint8_t>(end >> 8);
  return file;
}

std::string WavName(const std::string &input) { return input.substr(0, std::min<std::size_t>(8, input.find('.'))) + ".WAV"; }

std::string CasName(const std::string &input) { return input.substr(0, std::min<std::size_t>(8, input.find('.'))) + ".CAS"; }

struct Fixture {
  const char *file;
  const char *diskName;  // the tape name's first six characters, the kind's extension
  int end = -1;          // the end a binary comes back with, where not its own
};

// Every fixture /E takes: not ILMAP.TXT (too long), MIN48K.ROM (no "AB"
// at its start) or SCHEADER.BIN (a binary with nothing to load).
const Fixture Fixtures[] = {
    {"LOGIC3.BAS", "LOGIC3.BAS"},
    {"MALF.BAS", "MALF.BAS"},
    {"GLNTAP.BAS", "GLNTAP.BAS"},
    {"HRAMOJI.BAS", "HRAMOJ.BAS"},
    {"GLAUTO.BAS", "GLAUTO.ASC"},
    {"LOGICO.BAS", "LOGICO.ASC"},
    {"MALFA.BAS", "MALFA.ASC"},
    {"PSECOND.BAS", "PSECON.ASC"},
    {"HRAMOJIA.ASC", "HRAMOJ.ASC"},
    {"GLTARGET.BIN", "GLTARG.BIN"},  // one byte more than its header says: kept
    {"GLUSR.BIN", "GLUSR.BIN"},
    {"GLNTAPU.BIN", "GLNTAP.BIN", 0xC2AA},    // 676 bytes from 0xC007, not 696
    {"BACONLDR.BIN", "BACONL.BIN", 0xAD12},   // one byte short
    {"HRAERR0.BIN", "HRAERR.BIN", 0xC005},    // one byte short
    {"LOGICR.SC2", "LOGICR.BIN"},
    {"GOODEND.SCR", "GOODEN.BIN"},
    {"SCSPRITE.BIN", "SCSPRI.BIN", 0x3BDF},   // 992 bytes from 0x3800, not 2048
    {"BACONLIB.ROM", "BACONL.ROM"},
    {"GL16K.ROM", "GL16K.ROM"},
    {"GL16KP2.ROM", "GL16KP.ROM"},
    {"GL32K.ROM", "GL32K.ROM"},
    {"GL8K.ROM", "GL8K.ROM"},
    {"GL8KP2.ROM", "GL8KP2.ROM"},
    {"GLMATH.ROM", "GLMATH.ROM"},
    {"GZ16K.ROM", "GZ16K.ROM"},
    {"SNAKE.ROM", "SNAKE.ROM"},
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
    ASSERT_EQ(encoded.status, 0) << encoded.output;
  }
  const tape::Wav wav = tape::ReadWav(at1200.File(WavName(name)));
  const msx::Tape blocks = BlocksOf(tape::ReadTape(wav.samples, wav.sampleRate));
  const Bytes expected = disk.substr(disk.size() - 4) == ".ASC" ? UpToEndOfText(input) : WithEnd(input, c.fixture.end);

  for (const auto &[folder, keys] : runs) {
    SCOPED_TRACE("speed and level keys " + keys);
    ScratchFolder out;
    const ToolRun decoded = RunTool({"/D", folder->File(WavName(name))}, "", out.Path());
    EXPECT_EQ(decoded.status, 0) << decoded.output;
    EXPECT_EQ(FolderNames(out.Path()), (std::set<std::string>{disk, CasName(name)}));
    ASSERT_TRUE(FileIsThere(out.File(disk)) && FileIsThere(out.File(CasName(name))));
    EXPECT_TRUE(ReadFileBytes(out.File(disk)) == expected) << disk << " differs";
    EXPECT_TRUE(ReadFileBytes(out.File(CasName(name))) == CasImage(blocks)) << "the CAS image differs";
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
// own start, end and exec, under the one tape name the chain carries.
class DecodeChain : public testing::TestWithParam<std::tuple<char, std::string>> {};

TEST_P(DecodeChain, GivesBackEveryProgram) {
  const auto &[speed, level] = GetParam();
  const std::vector<Fixture> programs = {{"GLTARGET.BIN", "GLTARG.BIN"},
                                         {"GLNTAPU.BIN", "GLTARG-2.BIN", 0xC2AA},
                                         {"HRAERR0.BIN", "GLTARG-3.BIN", 0xC005},
                                         {"BACONLDR.BIN", "GLTARG-4.BIN", 0xAD12}};
  ScratchFolder folder;
  std::vector<std::string> args = {"/M"};
  for (const Fixture &program : programs) {
    WriteFileBytes(folder.File(program.file), ReadFileBytes(RealFixture(program.file)));
    args.emplace_back(program.file);
  }
  const ToolRun encoded = RunTool(args, std::string(1, speed) + level, folder.Path());
  ASSERT_EQ(encoded.status, 0) << encoded.output;
  const tape::Wav wav = tape::ReadWav(folder.File("GLTARGET.WAV"));
  const msx::Tape blocks = BlocksOf(tape::ReadTape(wav.samples, wav.sampleRate));

  ScratchFolder out;
  const ToolRun decoded = RunTool({"/D", folder.File("GLTARGET.WAV")}, "", out.Path());
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  for (const Fixture &program : programs) {
    SCOPED_TRACE(program.diskName);
    ASSERT_TRUE(FileIsThere(out.File(program.diskName)));
    EXPECT_TRUE(ReadFileBytes(out.File(program.diskName)) ==
                WithEnd(ReadFileBytes(RealFixture(program.file)), program.end));
  }
  EXPECT_EQ(FolderNames(out.Path()).size(), programs.size() + 1);
  EXPECT_TRUE(ReadFileBytes(out.File("GLTARGET.CAS")) == CasImage(blocks));
}

INSTANTIATE_TEST_SUITE_P(Speeds, DecodeChain,
                         testing::Values(std::make_tuple('1', std::string("99")),
                                         std::make_tuple('2', std::string("10"))),
                         [](const testing::TestParamInfo<std::tuple<char, std::string>> &info) {
                           return std::string(std::get<0>(info.param) == '1' ? "At1200" : "At2400");
                         });

}  // namespace
