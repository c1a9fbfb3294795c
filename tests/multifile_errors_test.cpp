// Files the multi-file mode refuses: every refusal comes in the first pass,
// before any output exists, so an existing WAV stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "msx_files.h"
#include "run_tool.h"

namespace {

const std::string Keys = "150";

std::string Error(const std::string &text) { return "\n\n " + text + "...\n\n"; }

const Bytes Fifo = {'f', 'i', 'f', 'o'};

struct AdmissionCase {
  const char *name;
  std::vector<Bytes> files;  // F0.BIN, F1.BIN, ...; an empty entry is a missing file, Fifo a FIFO
  std::string message;
  int status;
  std::string errors;  // standard error: the refused file and why
};

class Admission : public testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, RefusesBeforeAnyOutputExists) {
  const AdmissionCase &c = GetParam();
  ScratchFolder folder;
  std::vector<std::string> args = {"/M"};
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    if (c.files[i] == Fifo) {
      ASSERT_EQ(mkfifo(folder.File(name).c_str(), 0644), 0);
    } else if (!c.files[i].empty()) {
      WriteFileBytes(folder.File(name), c.files[i]);
    }
    args.push_back(name);
  }
  const ToolRun run = RunTool(args, Keys, folder.Path());
  EXPECT_EQ(run.status, c.status);
  const std::string expectedEnd = "50\n" + Error(c.message);
  EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), expectedEnd.size())), expectedEnd);
  EXPECT_EQ(run.errors, c.errors);
  EXPECT_FALSE(FileIsThere(folder.File("F0.WAV")));
}

const Bytes Program = BinaryFile(0xC000, 100, 0xC000);
const Bytes Text = TextFile(300);
// The first bytes of a PNG picture of 16 by 16: its size has control codes.
const Bytes Png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D',
                   'R',  0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x06, 0x00, 0x00, 0x00};
// Text up to a tab at its very end.
Bytes Tabbed() {
  Bytes text = TextFile(700);
  text.back() = '\t';
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Queues, Admission,
    testing::Values(
        AdmissionCase{"TokenizedFirst", {TokenizedFile(100)}, "STOP: Basic program should be detokenized for multifile mode", 16, "sonitra: F0.BIN: a tokenized BASIC program\n"},
        AdmissionCase{"TokenizedLater", {Text, TokenizedFile(100)}, "STOP: Basic program should be detokenized for multifile mode", 16, "sonitra: F1.BIN: a tokenized BASIC program\n"},
        AdmissionCase{"Cartridge", {Program, RomImage(8192, 0x4010)}, "STOP: This type of file is not supported in multifile mode", 15, "sonitra: F1.BIN: a cartridge image\n"},
        AdmissionCase{"TextStartingAB", {Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}}, "STOP: This type of file is not supported in multifile mode", 15, "sonitra: F0.BIN: a cartridge image\n"},
        AdmissionCase{"CasImageFirst", {CasImage(TapeBlocks("GAME", Program))}, "STOP: This type of file is not supported in multifile mode", 15, "sonitra: F0.BIN: a CAS image\n"},
        AdmissionCase{"CasImageLongerThanADiskFile", {Text, CasImage({Bytes(40000, 0x55)})}, "STOP: This type of file is not supported in multifile mode", 15, "sonitra: F1.BIN: a CAS image\n"},
        AdmissionCase{"AsciiAfterBinary", {Program, Text}, "STOP: Basic program can't be loaded after binary in multifile mode", 17, "sonitra: F1.BIN: a text file after a binary first file\n"},
        // A file taken as ASCII is read whole: a control code is no BASIC
        // text, and that is found before the tape's shape is looked at.
        AdmissionCase{"ControlCodeInText", {Text, Tabbed()}, "ERROR: Input file format is not supported", 10, "sonitra: F1.BIN: not a tokenized BASIC, binary, cartridge or text file\n"},
        AdmissionCase{"ControlCodeAfterBinary", {Program, Tabbed()}, "ERROR: Input file format is not supported", 10, "sonitra: F1.BIN: not a tokenized BASIC, binary, cartridge or text file\n"},
        AdmissionCase{"PictureInText", {Text, Png}, "ERROR: Input file format is not supported", 10, "sonitra: F1.BIN: not a tokenized BASIC, binary, cartridge or text file\n"},
        AdmissionCase{"NineBytes", {Text, Bytes(9, 'x')}, "ERROR: Failed to read input file", 9, "sonitra: F1.BIN: fewer than 10 bytes\n"},
        AdmissionCase{"TooLong", {Text, TextFile(33001)}, "ERROR: Input file can't be processed", 8, "sonitra: F1.BIN: more than 33000 bytes\n"},
        AdmissionCase{"Missing", {Program, Bytes{}}, "ERROR: Failed to open input file", 6, "sonitra: F1.BIN: No such file or directory\n"},
        AdmissionCase{"Fifo", {Program, Fifo}, "ERROR: Failed to manipulate input file pointer", 7, "sonitra: F1.BIN: not a regular file\n"},
        AdmissionCase{"ChainBelow8000", {Program, BinaryFile(0x7FFF, 100, 0x7FFF)}, "STOP: This type of file is not supported in multifile mode", 15, "sonitra: F1.BIN: a binary file that starts below 0x8000\n"},
        AdmissionCase{"BasicLedBelow8000", {Text, BinaryFile(0x4000, 100, 0x4000)}, "STOP: This type of file is not supported in multifile mode", 15, "sonitra: F1.BIN: a binary file that starts below 0x8000\n"},
        AdmissionCase{"EndBelowStart", {Text, WithEnd(Program, 0xBFFF)}, "STOP: This type of file is not supported in multifile mode", 15, "sonitra: F1.BIN: a binary file that ends before its start\n"},
        // Loader and file from 0x9000 would end at 0xF000, in reach of BASIC's stack.
        AdmissionCase{"ChainTooLong", {Program, BinaryFile(0x8000, 24478 - 7, 0x8000)}, "STOP: This type of file is not supported in multifile mode", 15, "sonitra: F1.BIN: more than the 24477 bytes a chain tape's file holds\n"},
        // The first failing file stops the run; the ninth is never looked at.
        AdmissionCase{"FirstFaultWins", {Program, Text, TokenizedFile(100)}, "STOP: Basic program can't be loaded after binary in multifile mode", 17, "sonitra: F1.BIN: a text file after a binary first file\n"}),
    [](const testing::TestParamInfo<AdmissionCase> &info) { return std::string(info.param.name); });

TEST(Admission, AnyOrderAfterAnAsciiFirstFile) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("AB.BAS"), Text);
  WriteFileBytes(folder.File("GAME.BIN"), Program);
  WriteFileBytes(folder.File("DATA.DAT"), Bytes{'1', 0x00, 0x01, 0x02, 'x', 'y', '\r', '\n', 0x1A, 0xFF});
  EXPECT_EQ(RunTool({"/M", "AB.BAS", "GAME.BIN", "DATA.DAT", "AB.BAS"}, Keys, folder.Path()).status, 0);
}

TEST(Admission, OnlyTheFirstTenNamesCount) {
  ScratchFolder folder;
  std::vector<std::string> args = {"/M"};
  for (int i = 0; i < 10; ++i) {
    const std::string name = "P" + std::to_string(i) + ".BIN";
    WriteFileBytes(folder.File(name), BinaryFile(0xC000, 20, 0xC000));
    args.push_back(name);
  }
  args.push_back("MISSING.BIN");
  args.push_back("x");
  const ToolRun run = RunTool(args, Keys, folder.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "sonitra: MISSING.BIN, x: left out, a tape is made of the first 10 files\n");
}

// A refused file leaves the WAV of an earlier run alone, and no question
// is asked about it.
TEST(Admission, AnExistingWavStaysAsItWas) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), Program);
  WriteFileBytes(folder.File("LOW.BIN"), BinaryFile(0x4000, 100, 0x4000));
  const Bytes good = {'R', 'I', 'F', 'F', 'g', 'o', 'o', 'd'};
  WriteFileBytes(folder.File("GAME.WAV"), good);
  const ToolRun run = RunTool({"/M", "GAME.BIN", "LOW.BIN"}, Keys + "y", folder.Path());
  EXPECT_EQ(run.status, 15);
  EXPECT_EQ(run.output.find("Overwrite"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFileBytes(folder.File("GAME.WAV")), good);
}

TEST(Admission, TheLongestChainFileFits) {
  ScratchFolder folder;
  // 0x9062 + 24477: the load ends at 0xEFFF.
  WriteFileBytes(folder.File("F0.BIN"), BinaryFile(0x8000, 24477 - 7, 0x8000));
  EXPECT_EQ(RunTool({"/M", "F0.BIN"}, Keys, folder.Path()).status, 0);
}

// The overwrite question comes between the passes; a file changed while
// it waits no longer matches the tape's declared length.
TEST(SecondPass, AFileThatChangedBetweenThePassesIsAReadError) {
  struct Change {
    const char *name;
    Bytes contents;
  };
  for (const Change &change : {Change{"shrunk", BinaryFile(0xC000, 50, 0xC000)}, Change{"grown", BinaryFile(0xC000, 500, 0xC000)}}) {
    SCOPED_TRACE(change.name);
    ScratchFolder folder;
    WriteFileBytes(folder.File("F0.BIN"), Program);
    WriteFileBytes(folder.File("F1.BIN"), Program);
    WriteFileBytes(folder.File("F0.WAV"), {'o', 'l', 'd'});
    const ToolRun run = RunToolAnswering({"/M", "F0.BIN", "F1.BIN"}, Keys, folder.Path(), "Overwrite ? [Y/N] - ",
                                         [&] { WriteFileBytes(folder.File("F1.BIN"), change.contents); }, "y");
    EXPECT_EQ(run.status, 9);
    EXPECT_NE(run.output.find(Error("ERROR: Failed to read input file")), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, "sonitra: F1.BIN: changed since it was first read\n");
  }
  ScratchFolder folder;
  WriteFileBytes(folder.File("F0.BIN"), Program);
  WriteFileBytes(folder.File("F1.BIN"), Program);
  WriteFileBytes(folder.File("F0.WAV"), {'o', 'l', 'd'});
  const ToolRun run = RunToolAnswering({"/M", "F0.BIN", "F1.BIN"}, Keys, folder.Path(), "Overwrite ? [Y/N] - ",
                                       [&] { std::remove(folder.File("F1.BIN").c_str()); }, "y");
  EXPECT_EQ(run.status, 6) << "a file that vanished cannot be opened again";
  WriteFileBytes(folder.File("F1.BIN"), Program);
  const ToolRun fifo = RunToolAnswering({"/M", "F0.BIN", "F1.BIN"}, Keys, folder.Path(), "Overwrite ? [Y/N] - ", [&] {
    std::remove(folder.File("F1.BIN").c_str());
    mkfifo(folder.File("F1.BIN").c_str(), 0644);
  }, "y");
  EXPECT_EQ(fifo.status, 7) << "a FIFO in its place is refused without waiting for a writer";
}

}  // namespace
