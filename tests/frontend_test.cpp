// The command line, the prompts and the failure exit, seen from outside:
// what the user types, what the screen shows, the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "run_tool.h"

namespace {

// The maker's notice and the contact line are free texts; everything else
// on the screen is fixed.
std::string Normalise(const std::string &screen) {
  std::string text = std::regex_replace(screen, std::regex("^\nSonitra Version 1\\.0b[^\n]*\n"),
                                        "\nSonitra Version 1.0b<notice>\n");
  return std::regex_replace(text, std::regex("author:\n [^\n]*\n\n$"), "author:\n <contact>\n\n");
}

const std::string Banner =
    "\nSonitra Version 1.0b<notice>\n"
    "\n This utility encodes/decodes files to be transfered through MSX cassette"
    "\n interface by any sound I/O capable hardware - PC sound card or CD player.\n"
    "\n Supported formats : BAS (tokenized/ASCII), BIN (8/16/24/32k), ROM (8/16/32k),"
    "\n                     RAW data files.\n";
const std::string Help =
    "\n\n Usage: Sonitra <key> <filename>\n"
    "\n  Keys: <filename> - name of input/output file (12 characters max);"
    "\n        </E> - encode basic or binary file into WAV sound file;"
    "\n        </M> - encode multiple files (up to 10) into WAV sound file;"
    "\n        </D> - decode WAV sound file into MSX files and CAS image;"
    "\n        </L> - list files on WAV sound file or CAS image;"
    "\n        </?> - this help screen."
    "\n"
    "\n  Note: File name encoded to WAV file will be in capital letters."
    "\n        Decoded files are written to the current folder."
    "\n\n";
const std::string Speed = "\n  Specify MSX cassette interface speed: [1 - 1200bps, 2 - 2400bps] - ";
const std::string Level = "\n  Specify WAV signal level: [10 (lowest) - 99 (highest)] - ";
const std::string Error1 = "\n\n ERROR: Incorrect parameter passed to command line...\n\n";
const std::string Error2 = "\n\n ERROR: Insufficient command line information. Need more options...\n\n";
const std::string Error3 = "\n\n ERROR: Incorrect value specified...\n\n";
const std::string Error6 = "\n\n ERROR: Failed to open input file...\n\n";

struct ScreenCase {
  const char *name;
  std::vector<std::string> args;
  std::string keys;
  std::string screen;  // after the banner
  int status;
};

class FrontEnd : public testing::TestWithParam<ScreenCase> {};

TEST_P(FrontEnd, ShowsTheScreenAndEndsWithTheStatus) {
  const ScreenCase &c = GetParam();
  ScratchFolder folder;
  const ToolRun run = RunTool(c.args, c.keys, folder.Path());
  EXPECT_EQ(Normalise(run.output), Banner + c.screen);
  EXPECT_EQ(run.status, c.status);
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "nothing may be created";
}

const std::string Both = Speed + "1200" + Level;

INSTANTIATE_TEST_SUITE_P(
    Screens, FrontEnd,
    testing::Values(
        ScreenCase{"NoArguments", {}, "", "\n To get help on command line options use /? key...\n\n", 0},
        ScreenCase{"Help", {"/?"}, "", Help, 0},
        ScreenCase{"HelpIgnoresNames", {"/?", "A"}, "", Help, 0},
        ScreenCase{"DecodeWithoutName", {"/d"}, "", Error2, 2},
        ScreenCase{"ListWithoutName", {"/L"}, "", Error2, 2},
        ScreenCase{"DecodeMissingRecording", {"/D", "GAME.WAV"}, "", Error6, 6},
        ScreenCase{"ListMissingFile", {"/l", "a/path/longer/than/twelve.wav"}, "", Error6, 6},
        ScreenCase{"DecodeFolder", {"/D", "."}, "", Error6, 6},
        ScreenCase{"EncodeWithoutName", {"/E"}, "", Error2, 2},
        ScreenCase{"SeveralWithoutName", {"/m"}, "", Error2, 2},
        ScreenCase{"KeyWithoutSlash", {"E", "GAME.BIN"}, "", Error1, 1},
        ScreenCase{"KeyWithDash", {"-E", "GAME.BIN"}, "", Error1, 1},
        ScreenCase{"UnknownKey", {"/X", "GAME.BIN"}, "", Error1, 1},
        ScreenCase{"BareSlash", {"/"}, "", Error1, 1},
        ScreenCase{"BadKeyBeforeMissingName", {"/X"}, "", Error1, 1},
        ScreenCase{"DotSecond", {"/E", "A.BAS"}, "", Error1, 1},
        ScreenCase{"OneCharacter", {"/E", "A"}, "", Error1, 1},
        ScreenCase{"BraceSecond", {"/E", "A{"}, "", Error1, 1},
        // The byte after an empty name belongs to the next argument: not read.
        ScreenCase{"EmptyName", {"/E", "", "AB"}, "", Error1, 1},
        ScreenCase{"EmptyLaterName", {"/M", "AB.BAS", "", "CD"}, "", Error1, 1},
        ScreenCase{"ThirteenCharacters", {"/E", "ABCDEFGHI.BAS"}, "", Error1, 1},
        ScreenCase{"TwelveCharacters", {"/E", "ABCDEFGH.BAS"}, "", Speed + Error3, 3},
        ScreenCase{"LongKeyActsAsE", {"/Exyz", "AB.BAS"}, "", Speed + Error3, 3},
        ScreenCase{"SecondNameNotChecked", {"/E", "AB.BAS", "A"}, "", Speed + Error3, 3},
        ScreenCase{"LaterNameChecked", {"/M", "AB.BAS", "CD.BIN", "A"}, "", Error1, 1},
        ScreenCase{"EleventhNameIgnored",
                   {"/M", "F0.BIN", "F1.BIN", "F2.BIN", "F3.BIN", "F4.BIN", "F5.BIN", "F6.BIN", "F7.BIN", "F8.BIN",
                    "F9.BIN", "A"},
                   "", Speed + Error3, 3},
        ScreenCase{"SpeedKeyThree", {"/E", "AB.BAS"}, "3", Speed + Error3, 3},
        ScreenCase{"SpeedKeyEnter", {"/E", "AB.BAS"}, "\n", Speed + Error3, 3},
        ScreenCase{"NoLevelKey", {"/E", "AB.BAS"}, "2", Speed + "2400" + Level + Error3, 3},
        ScreenCase{"NoSecondLevelKey", {"/E", "AB.BAS"}, "15", Both + Error3, 3},
        ScreenCase{"LevelZeroNine", {"/E", "AB.BAS"}, "109", Both + Error3, 3},
        ScreenCase{"LevelLetterFirst", {"/E", "AB.BAS"}, "1x5", Both + Error3, 3},
        ScreenCase{"LevelTen", {"/E", "AB.BAS"}, "110", Both + "10\n" + Error6, 6},
        ScreenCase{"LevelNinetyNineEchoed", {"/E", "AB.BAS"}, "199", Both + "99\n" + Error6, 6},
        ScreenCase{"LevelDigitThenLetter", {"/E", "AB.BAS"}, "15x", Both + "50\n" + Error6, 6},
        ScreenCase{"LevelDigitThenEnter", {"/M", "AB.BAS"}, "25\n", Speed + "2400" + Level + "50\n" + Error6, 6}),
    [](const testing::TestParamInfo<ScreenCase> &info) { return std::string(info.param.name); });

// The output name: the input name in capitals, at most eight characters
// before the first dot, then .WAV.
struct NameCase {
  const char *typed;
  const char *wav;
};

class OutputName : public testing::TestWithParam<NameCase> {};

TEST_P(OutputName, FollowsTheInputName) {
  ScratchFolder folder;
  WriteFileBytes(folder.File(GetParam().typed), {'1', '0', ' ', 'E', 'N', 'D', '\r', '\n'});
  const ToolRun run = RunTool({"/e", GetParam().typed}, "150", folder.Path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(FileIsThere(folder.File(GetParam().wav)));
}

INSTANTIATE_TEST_SUITE_P(Names, OutputName,
                         testing::Values(NameCase{"game.bas", "GAME.WAV"}, NameCase{"longname12", "LONGNAME.WAV"},
                                         NameCase{"ab.c.d", "AB.WAV"}, NameCase{".bas", ".WAV"},
                                         NameCase{"ABCDEFGH.BAS", "ABCDEFGH.WAV"}),
                         [](const testing::TestParamInfo<NameCase> &info) { return "Case" + std::to_string(info.index); });

}  // namespace
