// Names with folders for /E and /M: the rules for names, the tape name and
// the WAV's name all come from the file's own name (after its last '/'),
// and the WAV is written beside the input, in its folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "msx_files.h"
#include "run_tool.h"
#include "tape_reader.h"
#include "wav_file.h"

namespace {

namespace fs = std::filesystem;

const Bytes Game = BinaryFile(0xC000, 100, 0xC000);
const std::string LongFolder(200, 'f');

struct PathCase {
  const char *name;
  std::vector<std::string> args;   // run in the folder "work"
  std::vector<std::string> files;  // made beside "work", each holding Game
  int status;
  std::string wav;                 // where the WAV is, beside "work"
  std::vector<std::string> tapeNames;
};

void PrintTo(const PathCase &c, std::ostream *out) { *out << c.name; }

class Paths : public testing::TestWithParam<PathCase> {};

TEST_P(Paths, NameTheTapeAndTheWavByTheFilesOwnName) {
  const PathCase &c = GetParam();
  ScratchFolder folder;
  fs::create_directory(folder.File("work"));
  for (const std::string &file : c.files) {
    fs::create_directories(fs::path(folder.File(file)).parent_path());
    WriteFileBytes(folder.File(file), Game);
  }
  const ToolRun run = RunTool(c.args, "250", folder.File("work"));
  ASSERT_EQ(run.status, c.status) << run.output << run.errors;
  if (c.status != 0) {
    EXPECT_EQ(run.output.find("Specify"), std::string::npos) << "refused before the prompts";
    return;
  }
  const tape::Wav wav = tape::ReadWav(folder.File(c.wav));
  std::vector<std::string> names;
  for (const tape::TapeFile &file : tape::GroupFiles(tape::ReadTape(wav.samples, wav.sampleRate))) {
    names.push_back(file.name);
  }
  EXPECT_EQ(names, c.tapeNames);
  std::size_t wavs = 0;
  for (const auto &entry : fs::recursive_directory_iterator(folder.Path())) {
    wavs += entry.path().extension() == ".WAV" ? 1 : 0;
  }
  EXPECT_EQ(wavs, 1u) << "one WAV, beside the first input";
}

INSTANTIATE_TEST_SUITE_P(
    Names, Paths,
    testing::Values(
        PathCase{"UpAndDown", {"/E", "../games/SNAKE.BIN"}, {"games/SNAKE.BIN"}, 0, "games/SNAKE.WAV", {"SNAKE "}},
        PathCase{"LowerCase", {"/E", "SUB/game.bin"}, {"work/SUB/game.bin"}, 0, "work/SUB/GAME.WAV", {"GAME  "}},
        PathCase{"DotInTheFolder", {"/E", "ab.d/xy.bin"}, {"work/ab.d/xy.bin"}, 0, "work/ab.d/XY.WAV", {"XY    "}},
        PathCase{"FolderBackOut", {"/E", "AB/../CD.BIN"}, {"work/AB/OTHER.BIN", "work/CD.BIN"}, 0, "work/CD.WAV",
                 {"CD    "}},
        // Opened by the path as typed, then with its own name in capitals.
        PathCase{"OwnNameInCapitals", {"/E", "low/gm.bin"}, {"work/low/GM.BIN"}, 0, "work/low/GM.WAV", {"GM    "}},
        PathCase{"LongFolders", {"/E", "../" + LongFolder + "/" + LongFolder + "/ABCDEFGH.BIN"},
                 {LongFolder + "/" + LongFolder + "/ABCDEFGH.BIN"}, 0, LongFolder + "/" + LongFolder + "/ABCDEFGH.WAV",
                 {"ABCDEF"}},
        PathCase{"EveryFileOfMultiple", {"/M", "a/ONE.BIN", "../b/TWO.BIN"}, {"work/a/ONE.BIN", "b/TWO.BIN"}, 0,
                 "work/a/ONE.WAV", {"ONE   ", "ONE   "}},
        // The rules for names, on the file's own name.
        PathCase{"OneLetterName", {"/E", "ab.d/x.bin"}, {"work/ab.d/x.bin"}, 1, "", {}},
        PathCase{"ThirteenCharacters", {"/E", "sub/ABCDEFGHI.BIN"}, {"work/sub/ABCDEFGHI.BIN"}, 1, "", {}},
        PathCase{"NoOwnName", {"/E", "sub/"}, {"work/sub/GAME.BIN"}, 1, "", {}},
        PathCase{"LaterFileOfMultiple", {"/M", "a/ONE.BIN", "b/T.BIN"}, {"work/a/ONE.BIN", "work/b/T.BIN"}, 1, "", {}}),
    [](const testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// The error about a file names it by the path as typed.
TEST(Paths, AMissingFileIsNamedAsTyped) {
  ScratchFolder folder;
  const ToolRun run = RunTool({"/E", "sub/game.bin"}, "250", folder.Path());
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.errors, "sonitra: sub/game.bin: No such file or directory\n");
}

}  // namespace
