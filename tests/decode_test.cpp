// /L of CAS images, and files that are no recording under /D and /L, seen
// from outside: what the screen lists, what lands in the folder, how the
// run ends.
#include <gtest/gtest.h>

#include "decode_run.h"
#include "read_back.h"

namespace {

const Bytes Code = {0x00, 0xC0, 0x02, 0xC0, 0x00, 0xC0, 0xC9, 0x00, 0x00};
const Bytes Program = {0x07, 0x80, 0x0A, 0x00, 0x91, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0};

// /L of a CAS image: a line per file as the MSX would find it, and the
// disk file /D would make of it; nothing written, nothing asked.
TEST(ListCas, ShowsEveryFileAndWritesNothing) {
  ScratchFolder folder;
  Bytes text = TextFile(300);
  Bytes lastBlock(text.begin() + 256, text.end());
  lastBlock.insert(lastBlock.end(), 256, 0x1A);
  WriteFileBytes(folder.File("tape.cas"),
                 CasImage({HeaderBlock(0xD0, "GAME  "), Code, Bytes(812, 0x55), HeaderBlock(0xD3, "GAME  "), Program,
                      HeaderBlock(0xEA, "DATA  "), Bytes(text.begin(), text.begin() + 256), lastBlock,
                      HeaderBlock(0xD0, "GAME  "), Code, HeaderBlock(0xD0, "EMPTY ")}));
  const ToolRun run = RunTool({"/L", "tape.cas"}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output),
            "\n"
            "  1  binary  \"GAME  \"  C000-C002 exec C000  GAME.BIN\n"
            "  ?  block of 816 bytes\n"  // the padding to the next marker belongs to the block
            "  2  BASIC   \"GAME  \"  16 bytes  GAME.BAS\n"
            "  3  ASCII   \"DATA  \"  2 blocks  DATA.ASC\n"
            "  4  binary  \"GAME  \"  C000-C002 exec C000  GAME-2.BIN\n"
            "  5  binary  \"EMPTY \"  (no data)\n"
            "\n 5 files in 11 blocks, all read\n" +
                Done);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"tape.cas"});
}

// The tool's own tape of a cartridge image, kept as a CAS image.
TEST(ListCas, NamesTheFilesThatWentIn) {
  const ReadBack back = EncodeAndRead("/E", {{"SNAKE.ROM", ReadFileBytes(RealFixture("SNAKE.ROM"))}}, '1', "99");
  ASSERT_EQ(back.run.status, 0);
  ScratchFolder folder;
  WriteFileBytes(folder.File("SNAKE.CAS"), CasImage(BlocksOf(back.reading)));
  const ToolRun run = RunTool({"/l", folder.File("SNAKE.CAS")}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output),
            "\n  1  binary  \"SNAKE \"  9000-B04F exec 9000  SNAKE.ROM\n\n 1 file in 2 blocks, all read\n" + Done);
  EXPECT_EQ(run.status, 0);
}

TEST(ListCas, WithoutAFileHeaderFindsNoFile) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("RAW.CAS"), CasImage({Bytes(20, 0x33)}));
  const ToolRun run = RunTool({"/L", "RAW.CAS"}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output), "\n  ?  block of 24 bytes\n\n 0 files in 1 block, all read\n" + Message(19));  // padding included
  EXPECT_EQ(run.status, 19);
}

TEST(ListCas, LargerThanAnyTapeIsRefused) {
  ScratchFolder folder;
  Bytes image = CasImage({HeaderBlock(0xD0, "GAME  "), Code});
  image.resize((4u << 20) + 1, 0x00);
  WriteFileBytes(folder.File("BIG.CAS"), image);
  const ToolRun run = RunTool({"/L", "BIG.CAS"}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output), Message(8));
  EXPECT_EQ(run.status, 8);
}

// A header of a WAV file of 16-bit mono PCM at 44.1 kHz, its data chunk
// announcing `dataBytes`.
Bytes WavHeader16(std::uint32_t dataBytes) {
  auto dword = [](std::uint32_t v) {
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  };
  Bytes header = {'R', 'I', 'F', 'F'};
  for (std::uint8_t b : dword(dataBytes + 36)) header.push_back(b);
  for (char c : std::string("WAVEfmt ")) header.push_back(std::uint8_t(c));
  for (std::uint8_t b : Bytes{16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0})
    header.push_back(b);
  for (char c : std::string("data")) header.push_back(std::uint8_t(c));
  for (std::uint8_t b : dword(dataBytes)) header.push_back(b);
  return header;
}

struct BadInputCase {
  const char *name;
  std::string fileName;
  Bytes bytes;
};

class BadInput : public testing::TestWithParam<std::tuple<BadInputCase, std::string>> {};

TEST_P(BadInput, IsNoRecordingAndWritesNothing) {
  const auto &[input, key] = GetParam();
  ScratchFolder folder;
  WriteFileBytes(folder.File(input.fileName), input.bytes);
  const ToolRun run = RunTool({key, input.fileName}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output), Message(18));
  EXPECT_EQ(run.status, 18);
  EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{input.fileName});
}


INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    testing::Combine(testing::Values(BadInputCase{"TextFile", "NOTES.WAV", TextFile(2000)},
                                     BadInputCase{"Empty", "EMPTY.WAV", {}},
                                     BadInputCase{"MarkerCutShort", "CUT.CAS", {0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D}}),
                     testing::Values(std::string("/D"), std::string("/L"))),
    [](const testing::TestParamInfo<std::tuple<BadInputCase, std::string>> &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == "/D" ? "_Decode" : "_List");
    });

// A WAV header that promises more than the file holds is read as far as
// the file goes: here to no file at all.
struct LyingCase {
  const char *name;
  Bytes bytes;
  std::string missing;  // as the line gives it
};

Bytes Lying() {
  Bytes file = WavHeader16(10'000'000);  // announces 10 MB (113.4 s), holds 1000 bytes
  file.resize(file.size() + 1000, 0x00);
  return file;
}

class LyingHeader : public testing::TestWithParam<std::tuple<LyingCase, std::string>> {};

TEST_P(LyingHeader, SaysWhatIsMissingAndFindsNoFile) {
  const auto &[lying, key] = GetParam();
  ScratchFolder folder;
  WriteFileBytes(folder.File("LIES.WAV"), lying.bytes);
  const ToolRun run = RunTool({key, "LIES.WAV"}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output), "\n\n The recording stops at 0:00, " + lying.missing +
                                         " s short of the length its header gives\n\n 0 files in 0 blocks, all read\n" +
                                         Message(19));
  EXPECT_EQ(run.status, 19);
  EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"LIES.WAV"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, LyingHeader,
    testing::Combine(testing::Values(LyingCase{"TenMegabytes", Lying(), "113.4"},
                                     LyingCase{"HeaderOnly", WavHeader16(0x10000), "0.7"}),
                     testing::Values(std::string("/D"), std::string("/L"))),
    [](const testing::TestParamInfo<std::tuple<LyingCase, std::string>> &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == "/D" ? "_Decode" : "_List");
    });

}  // namespace
