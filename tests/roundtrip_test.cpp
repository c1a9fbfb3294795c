// Tapes of BASIC, binary and ASCII files read back as the MSX reads them:
// the right kind, name and bytes in the right blocks, at both speeds and
// across the level range, with every sample where the layout puts it.
#include <gtest/gtest.h>

#include "read_back.h"

namespace {

// Bytes within a block are one check; silences placed to the sample are
// another: whole header-tone periods and 110 samples a byte.
void ExpectSingleFileLayout(const ReadBack &back, const ExpectedFile &file) {
  const std::size_t rate = back.wav.sampleRate;
  const std::size_t shortHeader = rate == 11025 ? 1102 * 10 : 22050;
  const std::size_t headerBlockEnd = 2 * rate + 6 * rate + 16 * 110;
  ASSERT_EQ(back.reading.silences.size(), 3u);
  EXPECT_EQ(back.reading.silences[0].start, 0u);
  EXPECT_EQ(back.reading.silences[0].length, 2 * rate);
  EXPECT_EQ(back.reading.silences[1].start, headerBlockEnd);
  EXPECT_EQ(back.reading.silences[1].length, rate);
  EXPECT_EQ(back.reading.silences[2].start + back.reading.silences[2].length, back.wav.samples.size());
  EXPECT_EQ(back.reading.silences[2].length, rate + 25);
  ASSERT_GE(back.reading.blocks.size(), 2u);
  EXPECT_EQ(back.reading.blocks[1].dataStart, headerBlockEnd + rate + shortHeader);
  std::size_t dataBytes = 0;
  for (const Bytes &block : file.blocks) dataBytes += block.size();
  EXPECT_EQ(back.reading.silences[2].start,
            headerBlockEnd + rate + file.blocks.size() * shortHeader + dataBytes * 110);
}

struct KindCase {
  const char *name;
  std::string fileName;
  Bytes file;
  std::string tapeName;
};

class RoundTrip : public testing::TestWithParam<std::tuple<KindCase, char, std::string>> {};

TEST_P(RoundTrip, ReadsBackTheBytesTheMsxMustReceive) {
  const auto &[kind, speed, level] = GetParam();
  const ReadBack back = EncodeAndRead("/E", {{kind.fileName, kind.file}}, speed, level);
  const ExpectedFile expected = Expected(kind.tapeName, kind.file);
  ExpectFiles(back, {expected});
  ExpectSingleFileLayout(back, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RoundTrip,
    testing::Combine(
        testing::Values(KindCase{"Tokenized", "game.bas", TokenizedFile(100), "GAME  "},
                        KindCase{"Binary", "abcdefgh.bin", BinaryFile(0xC000, 200, 0xC000), "ABCDEF"},
                        KindCase{"AsciiOfFive", "demo", TextFile(5), "DEMO  "},
                        KindCase{"AsciiOf256", "ab.txt", TextFile(256), "AB    "},
                        KindCase{"AsciiOf257", "ab.txt", TextFile(257), "AB    "},
                        KindCase{"AsciiOf512", ".bas", TextFile(512), "      "},
                        KindCase{"AsciiOf513", "x1.asc", TextFile(513), "X1    "}),
        testing::Values('1', '2'), testing::Values(std::string("10"), std::string("50"), std::string("99"))),
    [](const testing::TestParamInfo<std::tuple<KindCase, char, std::string>> &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == '1' ? "_1200" : "_2400") +
             "_level" + std::get<2>(info.param);
    });

// Real MSX files from public projects: each reads back intact.
class RealFile : public testing::TestWithParam<std::tuple<std::string, char>> {};

TEST_P(RealFile, ReadsBackIntact) {
  const auto &[name, speed] = GetParam();
  const Bytes file = ReadFileBytes(RealFixture(name));
  const ReadBack back = EncodeAndRead("/E", {{name, file}}, speed, "99");
  std::string tapeName = name.substr(0, std::min<std::size_t>(6, name.find('.')));
  tapeName.resize(6, ' ');
  const ExpectedFile expected = Expected(tapeName, file);
  ExpectFiles(back, {expected});
  ExpectSingleFileLayout(back, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealFile,
    testing::Combine(testing::Values("LOGIC3.BAS", "MALF.BAS", "GLNTAP.BAS", "HRAMOJI.BAS", "LOGICO.BAS",
                                     "MALFA.BAS", "GLAUTO.BAS", "PSECOND.BAS", "HRAMOJIA.ASC", "GLTARGET.BIN",
                                     "GLUSR.BIN", "GLNTAPU.BIN", "BACONLDR.BIN", "HRAERR0.BIN", "LOGICR.SC2",
                                     "GOODEND.SCR", "SCSPRITE.BIN"),
                     testing::Values('1', '2')),
    [](const testing::TestParamInfo<std::tuple<std::string, char>> &info) {
      std::string name = std::get<0>(info.param);
      for (char &c : name) c = c == '.' ? '_' : c;
      return name + (std::get<1>(info.param) == '1' ? "_1200" : "_2400");
    });

TEST(RealFile, OutsideTheLimitsIsRefused) {
  EXPECT_EQ(EncodeAndRead("/E", {{"ILMAP.TXT", ReadFileBytes(RealFixture("ILMAP.TXT"))}}, '1', "99").run.status, 8);
  // A cartridge laid out from page 0: not "AB" at its start, and its code is no text.
  EXPECT_EQ(EncodeAndRead("/E", {{"MIN48K.ROM", ReadFileBytes(RealFixture("MIN48K.ROM"))}}, '1', "99").run.status, 10);
  // Only its binary header: nothing for BLOAD to load.
  EXPECT_EQ(EncodeAndRead("/E", {{"SCHEADER.BIN", ReadFileBytes(RealFixture("SCHEADER.BIN"))}}, '1', "99").run.status, 10);
}

}  // namespace
