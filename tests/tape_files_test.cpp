// What the blocks of a tape give back as disk files: names that stay in the
// folder, the bytes of each kind, the files that went into this tool's own
// tapes (read back from its WAV by the test reader), damaged blocks kept as
// far as they were read, and the CAS image.
#include <gtest/gtest.h>

#include <sonitra/decode.h>

#include "decode_run.h"
#include "read_back.h"

namespace {

DecodedBlock Block(const Bytes &bytes, DWORD unread = 0, double failedSeconds = 0) {
  DecodedBlock block;
  block.Bytes = bytes;
  block.Unread = unread;
  block.FailedSeconds = failedSeconds;
  return block;
}

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Tail(const Bytes &bytes, std::size_t from) { return Bytes(bytes.begin() + static_cast<long>(from), bytes.end()); }

// The blocks of the tool's tape as the test reader reads them from its WAV.
std::vector<DecodedBlock> TapeOf(const std::string &key, const std::vector<NamedFile> &files) {
  const ReadBack back = EncodeAndRead(key, files, '1', "99");
  EXPECT_EQ(back.run.status, 0) << back.run.output;
  std::vector<DecodedBlock> blocks;
  for (const tape::Block &block : back.reading.blocks) blocks.push_back(Block(block.bytes));
  return blocks;
}

// Disk name and bytes of every file that starts a disk file.
using DiskFiles = std::vector<std::pair<std::string, Bytes>>;

DiskFiles DiskFilesOf(const std::vector<DecodedBlock> &blocks) {
  DiskFiles files;
  for (const RecoveredFile &file : RecoverFiles(blocks)) {
    if (file.StartsDiskFile) files.emplace_back(file.DiskName, file.DiskBytes);
  }
  return files;
}

const Bytes Binary = {0x00, 0xC0, 0x02, 0xC0, 0x00, 0xC0, 0xC9, 0x00, 0x00};

struct NameCase {
  const char *name;
  std::string tapeName;
  std::string diskName;
};

class DiskName : public testing::TestWithParam<NameCase> {};

TEST_P(DiskName, StaysInTheFolder) {
  const std::vector<DecodedBlock> blocks = {Block(HeaderBlock(0xD0, GetParam().tapeName)), Block(Binary)};
  const DiskFiles files = DiskFilesOf(blocks);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, GetParam().diskName);
}

INSTANTIATE_TEST_SUITE_P(
    TapeNames, DiskName,
    testing::Values(NameCase{"TrailingBlanks", "GAME  ", "GAME.BIN"}, NameCase{"Full", "ABCDEF", "ABCDEF.BIN"},
                    NameCase{"LowerCase", "game1 ", "game1.BIN"}, NameCase{"InnerBlank", "A B   ", "A_B.BIN"},
                    NameCase{"LeadingBlank", " A    ", "_A.BIN"}, NameCase{"AllBlank", "      ", "NONAME.BIN"},
                    NameCase{"Signs", "-_!#$%", "-_!#$%.BIN"}, NameCase{"MoreSigns", "&()@^~", "&()@^~.BIN"},
                    NameCase{"Braces", "{}    ", "{}.BIN"}, NameCase{"ParentFolder", "..    ", "__.BIN"},
                    NameCase{"Path", "../x/ ", "___x_.BIN"}, NameCase{"Backslash", "a\\b:* ", "a_b__.BIN"},
                    NameCase{"ControlAndHigh", std::string("\0\x1B\xFF" "ab ", 6), "___ab.BIN"},
                    NameCase{"Quote", "\"'*?< ", "_____.BIN"}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

TEST(DiskName, UsedTwiceGetsANumberBeforeTheExtension) {
  const Bytes program = {0x07, 0x80, 0x0A, 0x00, 0x91, 0x00, 0x00, 0x00};
  const std::vector<DecodedBlock> blocks = {
      Block(HeaderBlock(0xD3, "GAME  ")), Block(program),      Block(HeaderBlock(0xD0, "GAME  ")), Block(Binary),
      Block(HeaderBlock(0xD0, "GAME  ")), Block(Binary),       Block(HeaderBlock(0xD0, "game  ")), Block(Binary),
      Block(HeaderBlock(0xD0, "GAME-2")), Block(Binary),       Block(HeaderBlock(0xD3, "GAME  ")), Block(program),
  };
  std::vector<std::string> names;
  for (const auto &file : DiskFilesOf(blocks)) names.push_back(file.first);
  EXPECT_EQ(names, (std::vector<std::string>{"GAME.BAS", "GAME.BIN", "GAME-2.BIN", "game-3.BIN", "GAME-2-2.BIN",
                                             "GAME-2.BAS"}));
}

// A CAS image can hold a hundred thousand files of one name; each name is
// found without trying all the names before it.
TEST(DiskName, ThousandsOfOneNameEachGetTheNextNumber) {
  constexpr int Files = 3000;
  std::vector<DecodedBlock> blocks;
  for (int i = 0; i < Files; ++i) {
    blocks.push_back(Block(HeaderBlock(0xD0, "GAME  ")));
    blocks.push_back(Block(Binary));
  }
  const DiskFiles files = DiskFilesOf(blocks);
  ASSERT_EQ(files.size(), std::size_t{Files});
  EXPECT_EQ(files[0].first, "GAME.BIN");
  for (int i = 1; i < Files; ++i) EXPECT_EQ(files[i].first, "GAME-" + std::to_string(i + 1) + ".BIN");
}

// Tokenized programs written out by hand: each line its link (the next
// line's address), its number, its tokens and a closing 0.
const Bytes ProgramAt8001 = {0x07, 0x80, 0x0A, 0x00, 0x91, 0x00,                                  // 10 PRINT
                             0x13, 0x80, 0x14, 0x00, 0x41, 0xEF, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00,  // 20 A=0!
                             0x00, 0x00};                                                        // end link
const Bytes ProgramAtC001 = {0x07, 0xC0, 0x0A, 0x00, 0x91, 0x00,
                             0x13, 0xC0, 0x14, 0x00, 0x41, 0xEF, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00};
const Bytes SevenZeros(7, 0x00);

struct BytesCase {
  const char *name;
  std::vector<DecodedBlock> blocks;
  DiskFiles files;
};

class DiskBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(DiskBytes, AreTheFileAsLoaded) { EXPECT_EQ(DiskFilesOf(GetParam().blocks), GetParam().files); }

Bytes Text(std::size_t length) { return TextFile(length); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, DiskBytes,
    testing::Values(
        // The tape adds seven zeros behind the end link; a constant of
        // zeros at the end of the last line does not end the program.
        BytesCase{"BasicUpToItsEndLink",
                  {Block(HeaderBlock(0xD3, "PROG  ")), Block(Concat(ProgramAt8001, SevenZeros))},
                  {{"PROG.BAS", Concat({0xFF}, ProgramAt8001)}}},
        BytesCase{"BasicCutWhereTheMsxStops",
                  {Block(HeaderBlock(0xD3, "PROG  ")), Block(Concat(ProgramAt8001, {0x00, 0x00, 0x00}))},
                  {{"PROG.BAS", Concat({0xFF}, ProgramAt8001)}}},
        BytesCase{"BasicSavedFromC001",
                  {Block(HeaderBlock(0xD3, "PROG  ")), Block(Concat(ProgramAtC001, SevenZeros))},
                  {{"PROG.BAS", Concat({0xFF}, ProgramAtC001)}}},
        BytesCase{"BasicWithoutItsEndKeptWhole",
                  {Block(HeaderBlock(0xD3, "PROG  ")), Block(Bytes(ProgramAt8001.begin(), ProgramAt8001.begin() + 9))},
                  {{"PROG.BAS", Concat({0xFF}, Bytes(ProgramAt8001.begin(), ProgramAt8001.begin() + 9))}}},
        BytesCase{"BinaryWithEveryByteItCarries",
                  {Block(HeaderBlock(0xD0, "CODE  ")), Block(Binary)},
                  {{"CODE.BIN", Concat({0xFE}, Binary)}}},
        BytesCase{"BinaryTooShortForItsHeader",
                  {Block(HeaderBlock(0xD0, "CODE  ")), Block({0x00, 0xC0, 0x02})},
                  {{"CODE.BIN", {0xFE, 0x00, 0xC0, 0x02}}}},
        BytesCase{"AsciiUpToTheEndOfText",
                  {Block(HeaderBlock(0xEA, "TEXT  ")), Block(Text(256)),
                   Block(Concat(Tail(Text(300), 256), Bytes(256, 0x1A)))},
                  {{"TEXT.ASC", Text(300)}}},
        BytesCase{"AsciiEmpty", {Block(HeaderBlock(0xEA, "TEXT  ")), Block(Bytes(256, 0x1A))}, {{"TEXT.ASC", {}}}},
        BytesCase{"EmptyBlocks",
                  {Block({}), Block(HeaderBlock(0xEA, "TEXT  ")), Block({}), Block({'A', 0x1A})},
                  {{"TEXT.ASC", {'A'}}}},
        BytesCase{"HeaderWithoutDataMakesNoFile",
                  {Block(HeaderBlock(0xD0, "LOST  ")), Block(HeaderBlock(0xD0, "CODE  ")), Block(Binary)},
                  {{"CODE.BIN", Concat({0xFE}, Binary)}}},
        BytesCase{"BlockOfNoFileOnlyInTheImage", {Block({0x01, 0x02, 0x03})}, {}},
        BytesCase{"EmptyTape", {}, {}}),
    [](const testing::TestParamInfo<BytesCase> &info) { return std::string(info.param.name); });

// Tapes this tool writes give back what went in: the image for a
// cartridge, whatever its loader; each chain program with its own header.
struct OwnTapeCase {
  const char *name;
  std::string key;
  std::vector<NamedFile> inputs;
  DiskFiles files;
};

class OwnTape : public testing::TestWithParam<OwnTapeCase> {};

TEST_P(OwnTape, GivesBackWhatWentIn) {
  const OwnTapeCase &c = GetParam();
  EXPECT_EQ(DiskFilesOf(TapeOf(c.key, c.inputs)), c.files);
}

const Bytes Page1Image = RomImage(16384, 0x4010);
const Bytes Page0Image = RomImage(8192, 0x0020);
const Bytes Page2Image = RomImage(8192, 0x8010);
const Bytes Image32K = RomImage(32768, 0x4010);
const Bytes Image32KFromPage0 = RomImage(25000, 0x0010);
const Bytes LowProgram = BinaryFile(0x8000, 300, 0x8010);
const Bytes HighProgram = BinaryFile(0xC000, 500, 0xC000);
// Starts inside its own bytes as loaded: moved by the top-down loader.
const Bytes OverlappingProgram = BinaryFile(0x9100, 600, 0x9100);

INSTANTIATE_TEST_SUITE_P(
    Loaders, OwnTape,
    testing::Values(
        OwnTapeCase{"RomLoaderPage1", "/E", {{"CART.ROM", Page1Image}}, {{"CART.ROM", Page1Image}}},
        OwnTapeCase{"RomLoaderPage0", "/E", {{"CART.ROM", Page0Image}}, {{"CART.ROM", Page0Image}}},
        OwnTapeCase{"DirectLoad", "/E", {{"CART.ROM", Page2Image}}, {{"CART.ROM", Page2Image}}},
        OwnTapeCase{"Pair32K", "/E", {{"BIG.ROM", Image32K}}, {{"BIG.ROM", Image32K}}},
        OwnTapeCase{"Pair32KInPlace", "/E", {{"BIG.ROM", Image32KFromPage0}}, {{"BIG.ROM", Image32KFromPage0}}},
        OwnTapeCase{"Chain",
                    "/M",
                    {{"PART.BIN", LowProgram}, {"BB.BIN", OverlappingProgram}, {"CC.BIN", HighProgram}},
                    {{"PART.BIN", LowProgram}, {"PART-2.BIN", OverlappingProgram}, {"PART-3.BIN", HighProgram}}},
        OwnTapeCase{"BasicLedTapeAsItIs",
                    "/M",
                    {{"MENU.BAS", Text(40)}, {"BB.BIN", HighProgram}},
                    {{"MENU.ASC", Text(40)}, {"MENU.BIN", HighProgram}}}),
    [](const testing::TestParamInfo<OwnTapeCase> &info) { return std::string(info.param.name); });

TEST(OwnTape, TheSecondHalfOfA32KImageGoesIntoTheFirstsFile) {
  const std::vector<RecoveredFile> files = RecoverFiles(TapeOf("/E", {{"BIG.ROM", Image32K}}));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Number, 1u);
  EXPECT_TRUE(files[0].StartsDiskFile);
  EXPECT_EQ(files[1].Number, 2u);
  EXPECT_FALSE(files[1].StartsDiskFile);
  EXPECT_EQ(files[1].DiskName, "BIG.ROM");
}

// A binary at 0x9000 that is not the loader, or a first half alone, is
// kept as the binary it is.
TEST(OwnTape, WhatOnlyLooksLikeALoaderStaysABinary) {
  std::vector<DecodedBlock> changed = TapeOf("/E", {{"CART.ROM", Page1Image}});
  ASSERT_EQ(changed.size(), 2u);
  changed[1].Bytes[6 + 0x30] ^= 0x01;  // a byte of the loader's code
  EXPECT_EQ(DiskFilesOf(changed), (DiskFiles{{"CART.BIN", Concat({0xFE}, changed[1].Bytes)}}));

  std::vector<DecodedBlock> firstHalf = TapeOf("/E", {{"BIG.ROM", Image32K}});
  ASSERT_EQ(firstHalf.size(), 4u);
  firstHalf.resize(2);
  EXPECT_EQ(DiskFilesOf(firstHalf), (DiskFiles{{"BIG.BIN", Concat({0xFE}, firstHalf[1].Bytes)}}));
}

// What could not be read is counted per file, from the first place it
// failed; what was read is kept.
TEST(Damaged, BlocksAreKeptAsFarAsTheyWereRead) {
  std::vector<DecodedBlock> tape = TapeOf("/E", {{"BIG.ROM", Image32K}});
  ASSERT_EQ(tape.size(), 4u);
  tape[3].Bytes.resize(6 + 108 + 1000);
  tape[3].Unread = 32768 - 16384 - 1000;
  tape[3].FailedSeconds = 61.5;
  const std::vector<RecoveredFile> files = RecoverFiles(tape);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Unread, 0u);
  EXPECT_EQ(files[1].Unread, 15384u);
  EXPECT_EQ(files[1].FailedSeconds, 61.5);
  EXPECT_EQ(files[0].DiskBytes, Bytes(Image32K.begin(), Image32K.begin() + 16384 + 1000));

  const std::vector<DecodedBlock> ascii = {Block(HeaderBlock(0xEA, "TEXT  ")), Block(Text(256), 0),
                                           Block(Text(100), 156, 12.0), Block(Text(30), 226, 14.0)};
  const std::vector<RecoveredFile> text = RecoverFiles(ascii);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].File.DataBlocks, 3u);
  EXPECT_EQ(text[0].Unread, 382u);
  EXPECT_EQ(text[0].FailedSeconds, 12.0);
  EXPECT_EQ(text[0].DiskBytes, Concat(Concat(Text(256), Text(100)), Text(30)));
}

TEST(Listing, NumbersFilesAndDescribesEach) {
  const std::vector<DecodedBlock> blocks = {
      Block(HeaderBlock(0xD0, "GAME  ")), Block({0x00, 0xC0, 0xFF, 0xD5, 0x00, 0xC0, 0xC9}),
      Block(Bytes(812, 0x55)),
      Block(HeaderBlock(0xD3, "LOADER")), Block(Concat(ProgramAt8001, SevenZeros)),
      Block(HeaderBlock(0xEA, "DATA  ")), Block(Text(256)), Block(Text(256)), Block(Bytes(256, 0x1A)),
      Block(HeaderBlock(0xD0, "\x1B[2J\x07 ")),
  };
  std::vector<std::string> lines;
  for (const RecoveredFile &file : RecoverFiles(blocks)) lines.push_back(file.Description);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "  1  binary  \"GAME  \"  C000-D5FF exec C000",
                       "  ?  block of 812 bytes",
                       "  2  BASIC   \"LOADER\"  27 bytes",
                       "  3  ASCII   \"DATA  \"  3 blocks",
                       "  4  binary  \"?[2J? \"  (no data)",
                   }));
}

// Each block behind its marker, filled up with 0x00 to a multiple of 8.
TEST(CasImage, PutsEveryBlockBehindAMarker) {
  const Bytes marker = {0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D, 0x74};
  const std::vector<DecodedBlock> blocks = {Block({1, 2, 3}), Block({}), Block({4, 5, 6, 7, 8, 9, 10, 11}),
                                            Block({12}, 5)};
  Bytes expected = marker;
  expected.insert(expected.end(), {1, 2, 3, 0, 0, 0, 0, 0});
  expected = Concat(expected, marker);
  expected = Concat(expected, marker);
  expected.insert(expected.end(), {4, 5, 6, 7, 8, 9, 10, 11});
  expected = Concat(expected, marker);
  expected.insert(expected.end(), {12, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(CasImage(blocks), expected);
  EXPECT_TRUE(CasImage(std::vector<DecodedBlock>{}).empty());
}

}  // namespace
