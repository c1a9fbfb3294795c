// CAS images made into tapes: every block comes back as the MSX reads it,
// byte for byte and in order, behind the pauses and header tones its place
// calls for; the screen lists the files; the emulated MSX loads them with
// BASIC's commands; what cannot make a tape is refused.
#include <gtest/gtest.h>

#include "read_back.h"

namespace {

Bytes Real(const std::string &name) { return ReadFileBytes(RealFixture(name)); }

std::vector<Bytes> Join(const std::vector<std::vector<Bytes>> &files) {
  std::vector<Bytes> blocks;
  for (const std::vector<Bytes> &file : files) blocks.insert(blocks.end(), file.begin(), file.end());
  return blocks;
}

// What goes before a block, one letter a block: L the first pause (2 s) and
// the long header (6 s), M the middle pause (1 s) and a short header (1 s),
// S a short header alone. The reader cannot tell the two stop bits of the
// byte before an S (ten samples each) from the tone: it reads them as its
// first two cycles.
constexpr std::size_t StopBitSamples = 2 * 10;

void ExpectCasLayout(const ReadBack &back, const std::vector<Bytes> &blocks, const std::string &leads) {
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  ASSERT_EQ(leads.size(), blocks.size());
  const std::size_t rate = back.wav.sampleRate;
  const std::size_t longTone = rate == 11025 ? 66150 : 132300;
  const std::size_t shortTone = rate == 11025 ? 1102 * 10 : 22050;
  const std::vector<tape::Silence> &silences = back.reading.silences;
  ASSERT_EQ(back.reading.blocks.size(), blocks.size());
  ASSERT_EQ(silences.size(), static_cast<std::size_t>(std::count_if(leads.begin(), leads.end(), [](char c) {
                                return c != 'S';
                              })) + 1);

  std::size_t at = 0;
  std::size_t silence = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(testing::Message() << "block " << b << ", lead " << leads[b]);
    if (leads[b] != 'S') {
      const std::size_t pause = leads[b] == 'L' ? 2 * rate : rate;
      EXPECT_EQ(silences[silence].start, at);
      EXPECT_EQ(silences[silence].length, pause);
      ++silence;
      at += pause;
    }
    const tape::Block &block = back.reading.blocks[b];
    const tape::Tone &tone = back.reading.tones[block.tone];
    const std::size_t toneLength = leads[b] == 'L' ? longTone : shortTone;
    const std::size_t stopBits = leads[b] == 'S' ? StopBitSamples : 0;
    EXPECT_EQ(tone.start, at - stopBits);
    EXPECT_EQ(tone.length, toneLength + stopBits);
    at += toneLength;
    EXPECT_EQ(block.dataStart, at);
    EXPECT_EQ(block.error, "");
    EXPECT_TRUE(block.bytes == Padded(blocks[b])) << "bytes differ";
    EXPECT_GT(block.margin.us, 10.0) << tape::DecisionName(block.margin.decision) << " at sample "
                                     << block.margin.sample;
    at += 110 * Padded(blocks[b]).size();
  }
  EXPECT_EQ(silences.back().start, at);
  EXPECT_EQ(silences.back().length, rate + 25);
  EXPECT_EQ(back.wav.samples.size(), at + rate + 25);
  EXPECT_EQ(back.wav.declaredLength, back.wav.samples.size());
}

struct CasCase {
  const char *name;
  std::vector<Bytes> blocks;
  std::string leads;
};

class CasRoundTrip : public testing::TestWithParam<std::tuple<CasCase, char>> {};

TEST_P(CasRoundTrip, EveryBlockComesBackBehindItsLead) {
  const auto &[c, speed] = GetParam();
  const ReadBack back = EncodeAndRead("/E", {{"GAME.CAS", CasImage(c.blocks)}}, speed, "99");
  ExpectCasLayout(back, c.blocks, c.leads);
}

// A program whose loader reads a block of its own, as custom loaders do.
const std::vector<Bytes> LoaderAndItsBlock = Join({TapeBlocks("BACON", Real("BACONLDR.BIN")), {Bytes(812, 0x5A)}});

INSTANTIATE_TEST_SUITE_P(
    Images, CasRoundTrip,
    testing::Combine(
        testing::Values(
            CasCase{"OneFile", TapeBlocks("TARGET", Real("GLTARGET.BIN")), "LM"},
            CasCase{"EveryKind",
                    Join({TapeBlocks("GLNTAP", Real("GLNTAP.BAS")), TapeBlocks("GLAUTO", Real("GLAUTO.BAS")),
                          TapeBlocks("GLNTAP", Real("GLNTAPU.BIN")), TapeBlocks("LOGIC3", Real("LOGIC3.BAS")),
                          TapeBlocks("SPRITE", Real("SCSPRITE.BIN"))}),
                    "LMLMLMLMLM"},
            // 8014 bytes: 31 full blocks and one of 78 bytes and the end marks.
            CasCase{"AsciiOfManyBlocks", TapeBlocks("MALFA", Real("MALFA.BAS")), "LM" + std::string(31, 'S')},
            CasCase{"BlockOfNoHeader", LoaderAndItsBlock, "LMS"},
            // The first block is no header: the long header still lets the MSX sync.
            CasCase{"FirstBlockOfNoHeader", Join({{Bytes(100, 0x33)}, TapeBlocks("TARGET", Real("HRAERR0.BIN"))}),
                    "LLM"},
            // Blocks of 1, 5 and 13 bytes, the marker off the 8-byte grid
            // inside one, and a header with no data after it.
            CasCase{"Padding",
                    {HeaderBlock(0xD0, "ODD"), Bytes{1}, Bytes{1, 2, 3, 4, 5},
                     Bytes{0, 0, 0, 0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D, 0x74, 9, 9}, HeaderBlock(0xD3, "EMPTY"),
                     HeaderBlock(0xEA, "TEXT"), Bytes(256, 0x1A)},
                    "LMSSLLM"}),
        testing::Values('1', '2')),
    [](const testing::TestParamInfo<std::tuple<CasCase, char>> &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == '1' ? "_1200" : "_2400");
    });

TEST(CasImage, PaddingComesBackAsTheImageHoldsIt) {
  const ReadBack back = EncodeAndRead("/E", {{"ODD.CAS", CasImage({HeaderBlock(0xD0, "ODD"), Bytes{1, 2, 3, 4, 5}})}},
                                      '1', "50");
  ASSERT_EQ(back.reading.blocks.size(), 2u) << back.run.output;
  EXPECT_EQ(back.reading.blocks[1].bytes, (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(CasImage, TheScreenListsTheFiles) {
  ScratchFolder folder;
  const std::vector<Bytes> blocks = Join({TapeBlocks("GLNTAP", Real("GLNTAP.BAS")), TapeBlocks("MALFA", Real("MALFA.BAS")),
                                          LoaderAndItsBlock, {HeaderBlock(0xD0, "LAST")}});
  WriteFileBytes(folder.File("GAME.CAS"), CasImage(blocks));
  const ToolRun run = RunTool({"/E", "GAME.CAS"}, "150", folder.Path());
  EXPECT_EQ(run.status, 0);
  const std::string screen =
      "\n Input File Format - CAS (MSX tape image)\n"
      "  1  BASIC   \"GLNTAP\"  360 bytes\n"
      "  2  ASCII   \"MALFA \"  32 blocks\n"
      "  3  binary  \"BACON \"  9000-AD13 exec 9000\n"
      "  ?  block of 816 bytes\n"
      "  4  binary  \"LAST  \"  (no data)\n"
      "\n Creating output file... Please wait...\n";
  EXPECT_NE(run.output.find(screen), std::string::npos) << run.output;
}

// Images too long to make a tape, built here rather than in a table: every
// test process would build them.
TEST(CasImage, TooLongIsRefusedBeforeAnyOutput) {
  struct Case {
    const char *what;
    std::size_t blocks;  // blocks of no bytes, then one of one byte
    std::size_t length;  // the image cut or filled to this length
  };
  const Case cases[] = {
      {"4 MiB and one byte", 1, 4 * 1024 * 1024 + 1},
      // Each empty block has a short header of 11020 samples: 400000 of
      // them are more samples than a WAV header can count.
      {"a tape past what a WAV holds", 400000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> blocks(c.blocks);
    blocks.back() = {0x55};
    Bytes image = CasImage(blocks);
    if (c.length != 0) image.resize(c.length, 0x55);
    ScratchFolder folder;
    WriteFileBytes(folder.File("GAME.CAS"), image);
    const ToolRun run = RunTool({"/E", "GAME.CAS"}, "150", folder.Path());
    EXPECT_EQ(run.status, 8);
    const std::string end = "50\n\n\n ERROR: Input file can't be processed...\n\n";
    EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), end.size())), end);
    EXPECT_FALSE(FileIsThere(folder.File("GAME.WAV")));
  }
}

// The BASIC stand-in loads each file with its own command; each command
// finds the next file of its kind as the tape moves on.
TEST(CasImage, TheMsxLoadsEveryKind) {
  constexpr std::uint16_t ProgramAt = 0xC000;
  Bytes binary = BinaryFile(ProgramAt, 300, ProgramAt);
  binary[7] = 0xC9;  // RET: straight back to BASIC
  const Bytes basic = Real("GLNTAP.BAS");
  const Bytes text = Real("MALFA.BAS");
  const Bytes image = CasImage(Join({TapeBlocks("LOADER", basic), TapeBlocks("TEXT", text), TapeBlocks("GAME", binary)}));
  for (const char speed : {'1', '2'}) {
    SCOPED_TRACE(speed);
    const ReadBack back = EncodeAndRead("/E", {{"GAME.CAS", image}}, speed, "99");
    ASSERT_EQ(back.run.status, 0) << back.run.output;
    msx::Machine machine(msx::RamInSubSlot(3, 2), BlocksOf(back.reading));
    machine.TypeLine("CLOAD\rLOAD\"CAS:\"\rBLOAD\"CAS:\",R\r");
    const msx::RunResult result = machine.Run();
    EXPECT_EQ(result.outcome, msx::Outcome::BasicIdle) << result.fault;
    EXPECT_EQ(result.loads, 3);

    const Bytes program(basic.begin() + 1, basic.end());
    EXPECT_TRUE(machine.RamBytes(0x8001, program.size()) == program) << "BASIC program not intact";
    EXPECT_TRUE(machine.RamTags(0x8001, program.size()) == std::vector<msx::Provenance>(program.size(), msx::ByLoad(1)));
    EXPECT_TRUE(machine.LoadedText() == Bytes(text.begin(), text.end() - 1)) << "text not intact up to its 0x1A";
    const Bytes body(binary.begin() + 7, binary.end());
    EXPECT_TRUE(machine.RamBytes(ProgramAt, body.size()) == body) << "binary not intact";
    EXPECT_TRUE(machine.RamTags(ProgramAt, body.size()) == std::vector<msx::Provenance>(body.size(), msx::ByLoad(3)));
  }
}

}  // namespace
