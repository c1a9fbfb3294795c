// What /D writes, seen from outside: a line per file, the overwrite
// question for every file that exists, nothing but plain files of the
// current folder, and /L showing the same lines without writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <sys/stat.h>

#include "decode_run.h"
#include "read_back.h"

namespace {

namespace fs = std::filesystem;

const std::string Question = "\n WARNING: File with this name already exists. Overwrite ? [Y/N] - ";

const Bytes Game = BinaryFile(0xC000, 200, 0xC000);
const Bytes Old = {'o', 'l', 'd'};

// GAME.WAV of GAME.BIN at 1200 bps, GAME.BIN then replaced by other bytes.
void RecordGame(const ScratchFolder &folder) {
  WriteFileBytes(folder.File("GAME.BIN"), Game);
  ASSERT_EQ(RunTool({"/E", "GAME.BIN"}, "199", folder.Path()).status, 0);
  WriteFileBytes(folder.File("GAME.BIN"), Old);
}

const std::string GameLine = "  0:02  1  binary  \"GAME  \"  C000-C0C7 exec C000  1100 baud  ok  GAME.BIN\n";
const std::string GameCas = "\n Tape image - GAME.CAS\n";
const std::string GameSummary = "\n 1 file in 2 blocks, all read\n";

struct OverwriteCase {
  const char *name;
  std::string keys;
  bool casThere;      // GAME.CAS exists before the run
  std::string screen;
  int status;
  bool binReplaced;
  bool casWritten;
};

class DecodeOverwrite : public testing::TestWithParam<OverwriteCase> {};

TEST_P(DecodeOverwrite, AsksForEachFileThatExists) {
  const OverwriteCase &c = GetParam();
  ScratchFolder folder;
  RecordGame(folder);
  if (c.casThere) WriteFileBytes(folder.File("GAME.CAS"), Old);
  const ToolRun run = RunTool({"/D", "GAME.WAV"}, c.keys, folder.Path());
  EXPECT_EQ(AfterBanner(run.output), c.screen);
  EXPECT_EQ(run.status, c.status);
  EXPECT_TRUE(ReadFileBytes(folder.File("GAME.BIN")) == (c.binReplaced ? Game : Old));
  EXPECT_EQ(FileIsThere(folder.File("GAME.CAS")), c.casThere || c.casWritten);
  if (FileIsThere(folder.File("GAME.CAS"))) {
    EXPECT_EQ(ReadFileBytes(folder.File("GAME.CAS")) != Old, c.casWritten);
  }
}

const std::string Canceled = Message(11);

INSTANTIATE_TEST_SUITE_P(
    Answers, DecodeOverwrite,
    testing::Values(
        OverwriteCase{"NKeepsItAndGoesOn", "n", false, "\n" + GameLine + Question + "N\n" + GameCas + GameSummary + Done,
                      0, false, true},
        OverwriteCase{"YReplacesIt", "y", false, "\n" + GameLine + Question + "Y\n" + GameCas + GameSummary + Done, 0,
                      true, true},
        OverwriteCase{"AnyOtherKeyReplacesIt", "x", false,
                      "\n" + GameLine + Question + "X\n" + GameCas + GameSummary + Done, 0, true, true},
        OverwriteCase{"NoKeyWritesNothingMore", "", false, "\n" + GameLine + Question + Canceled, 11, false, false},
        OverwriteCase{"OnceForEachFile", "yn", true,
                      "\n" + GameLine + Question + "Y\n" + GameCas + Question + "N\n" + GameSummary + Done, 0, true,
                      false}),
    [](const testing::TestParamInfo<OverwriteCase> &info) { return std::string(info.param.name); });

// A link in the folder could lead anywhere: it is skipped, what it points
// to stays as it was, and the CAS image is still written.
TEST(DecodeFolder, NeverWritesThroughALink) {
  ScratchFolder outside;
  WriteFileBytes(outside.File("elsewhere"), Old);
  ScratchFolder folder;
  RecordGame(folder);
  fs::remove(folder.File("GAME.BIN"));
  fs::create_symlink(outside.File("elsewhere"), folder.File("GAME.BIN"));
  const ToolRun run = RunTool({"/D", "GAME.WAV"}, "y", folder.Path());
  EXPECT_EQ(AfterBanner(run.output), "\n" + GameLine +
                                         "\n SKIPPED: Name taken by a symbolic link, file not written...\n" + GameCas +
                                         GameSummary + Message(12));
  EXPECT_EQ(run.status, 12);
  EXPECT_TRUE(fs::is_symlink(folder.File("GAME.BIN")));
  EXPECT_TRUE(ReadFileBytes(outside.File("elsewhere")) == Old);
  EXPECT_TRUE(FileIsThere(folder.File("GAME.CAS")));
}

// A recording called GAME.BIN of a tape named GAME: replacing it with what
// it holds would lose it, so that is refused before the question.
TEST(DecodeFolder, NeverReplacesTheRecording) {
  ScratchFolder folder;
  RecordGame(folder);
  fs::rename(folder.File("GAME.WAV"), folder.File("GAME.BIN"));
  const Bytes recording = ReadFileBytes(folder.File("GAME.BIN"));
  const ToolRun run = RunTool({"/D", "GAME.BIN"}, "y", folder.Path());
  EXPECT_EQ(AfterBanner(run.output), "\n" + GameLine + Message(12));
  EXPECT_EQ(run.status, 12);
  EXPECT_TRUE(ReadFileBytes(folder.File("GAME.BIN")) == recording);
}

TEST(DecodeFolder, TakesNoPipeForARecording) {
  ScratchFolder folder;
  ASSERT_EQ(mkfifo(folder.File("TAPE.WAV").c_str(), 0600), 0);
  for (const char *key : {"/D", "/L"}) {
    const ToolRun run = RunTool({key, "TAPE.WAV"}, "", folder.Path());
    EXPECT_EQ(run.status, 7) << key;
  }
  EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"TAPE.WAV"});
}

// The recording in another folder, a slash in the tape name: everything
// lands in the current folder, under names of its own.
TEST(DecodeFolder, WritesOnlyIntoTheCurrentFolder) {
  ScratchFolder folder;
  fs::create_directory(folder.File("AB"));
  const Bytes game = BinaryFile(0xC000, 202, 0xC000);  // a block of 208 bytes: no padding in the image
  WriteFileBytes(folder.File("AB/SLASH.CAS"), CasImage(TapeBlocks("AB/", game)));
  ASSERT_EQ(RunTool({"/E", "AB/SLASH.CAS"}, "199", folder.Path()).status, 0);
  fs::rename(folder.File("AB/SLASH.WAV"), folder.File("AB/.WAV"));
  ScratchFolder work;
  const ToolRun run = RunTool({"/D", folder.File("AB/.WAV")}, "", work.Path());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(FolderNames(work.Path()), (std::set<std::string>{"AB_.BIN", "TAPE.CAS"}));
  EXPECT_EQ(FolderNames(folder.File("AB")), (std::set<std::string>{"SLASH.CAS", ".WAV"}));
  EXPECT_TRUE(ReadFileBytes(work.File("AB_.BIN")) == game);
}

// What /D refuses or ends with names the recording on standard error.
TEST(DecodeErrors, NameTheRecording) {
  ScratchFolder folder;
  RecordGame(folder);
  const tape::Wav wav = tape::ReadWav(folder.File("GAME.WAV"));
  // The 1200 bps tape's data block runs from about 10 s to 12 s.
  tape::WriteWav(folder.File("CUT.WAV"), wav.sampleRate, Bytes(wav.samples.begin(), wav.samples.begin() + 11 * 11025));
  tape::WriteWav(folder.File("QUIET.WAV"), wav.sampleRate, Bytes(11025, 0x80));
  fs::create_directory(folder.File("FOLDER.WAV"));
  struct Case {
    const char *recording;
    int status;
    std::string errors;  // a regular expression
  };
  for (const Case &c : {Case{"MISSING.WAV", 6, "sonitra: MISSING.WAV: No such file or directory\n"},
                        Case{"FOLDER.WAV", 6, "sonitra: FOLDER.WAV: Is a directory\n"},
                        Case{"GAME.BIN", 18, "sonitra: GAME.BIN: not a sound recording that can be read\n"},
                        Case{"QUIET.WAV", 19, "sonitra: QUIET.WAV: no MSX file on the tape\n"},
                        Case{"CUT.WAV", 20, "sonitra: CUT.WAV: [0-9]+ bytes unread\n"}}) {
    SCOPED_TRACE(c.recording);
    ScratchFolder work;
    const ToolRun run = RunTool({"/D", folder.File(c.recording)}, "", work.Path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.output.find(Message(c.status)), std::string::npos) << run.output;
    EXPECT_TRUE(std::regex_match(run.errors, std::regex("sonitra: " + folder.Path() + "/" + c.errors.substr(9))))
        << run.errors;
  }
}

// A skipped file ends the run with status 12, even when some blocks could
// not be read completely as well.
TEST(DecodeErrors, ASkippedFileOutranksBlocksUnread) {
  ScratchFolder folder;
  RecordGame(folder);
  const tape::Wav wav = tape::ReadWav(folder.File("GAME.WAV"));
  tape::WriteWav(folder.File("CUT.WAV"), wav.sampleRate, Bytes(wav.samples.begin(), wav.samples.begin() + 11 * 11025));
  fs::remove(folder.File("GAME.BIN"));
  fs::create_directory(folder.File("GAME.BIN"));
  const ToolRun run = RunTool({"/D", "CUT.WAV"}, "", folder.Path());
  EXPECT_EQ(run.status, 12);
  EXPECT_NE(run.output.find(" bytes unread\n" + Message(12)), std::string::npos) << run.output;
  EXPECT_EQ(run.errors, "sonitra: GAME.BIN: a folder, not a regular file; skipped\n");
  EXPECT_TRUE(FileIsThere(folder.File("CUT.CAS")));
}

// /L finds the same files, in the same lines, and writes nothing.
TEST(ListRecording, ShowsTheLinesOfDecoding) {
  ScratchFolder folder;
  const Bytes menu = TextFile(600);
  WriteFileBytes(folder.File("MENU.BAS"), menu);
  WriteFileBytes(folder.File("SPRITES.BIN"), Game);
  ASSERT_EQ(RunTool({"/M", "MENU.BAS", "SPRITES.BIN"}, "250", folder.Path()).status, 0);
  fs::remove(folder.File("MENU.BAS"));
  fs::remove(folder.File("SPRITES.BIN"));

  const ToolRun listed = RunTool({"/L", "MENU.WAV"}, "", folder.Path());
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"MENU.WAV"});
  const ToolRun decoded = RunTool({"/D", "MENU.WAV"}, "", folder.Path());
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(AfterBanner(listed.output),
            std::regex_replace(AfterBanner(decoded.output), std::regex("\n Tape image - MENU.CAS\n"), ""));
  EXPECT_EQ(FolderNames(folder.Path()), (std::set<std::string>{"MENU.WAV", "MENU.ASC", "MENU.BIN", "MENU.CAS"}));
  EXPECT_TRUE(ReadFileBytes(folder.File("MENU.ASC")) == menu);
  EXPECT_TRUE(ReadFileBytes(folder.File("MENU.BIN")) == Game);
}

}  // namespace
