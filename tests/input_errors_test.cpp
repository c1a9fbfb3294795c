// Inputs the tool refuses, and the output file's own failures: each ends
// with its message and status, and nothing of the user's is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "msx_files.h"
#include "run_tool.h"

namespace {

const std::string Prompts =
    "\n  Specify MSX cassette interface speed: [1 - 1200bps, 2 - 2400bps] - 1200"
    "\n  Specify WAV signal level: [10 (lowest) - 99 (highest)] - 50\n";
const std::string Creating = "\n Creating output file... Please wait...\n";
const std::string Question = "\n WARNING: File with this name already exists. Overwrite ? [Y/N] - ";

std::string Kind(const std::string &name) { return "\n Input File Format - " + name + "\n"; }
std::string Error(const std::string &text) { return "\n\n " + text + "...\n\n"; }

Bytes Text(std::size_t length) { return Bytes(length, 'A' + 1); }

Bytes Binary(std::size_t length) {
  Bytes file(length, 0xC9);
  file[0] = 0xFE;
  return file;
}

Bytes Rom(std::size_t length, std::uint8_t initLow, std::uint8_t initHigh) {
  Bytes image(length, 0x00);
  image[0] = 'A';
  image[1] = 'B';
  image[2] = initLow;
  image[3] = initHigh;
  return image;
}

Bytes Resized(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

struct RefusalCase {
  const char *name;
  Bytes input;          // written as GAME.BIN
  std::string screen;   // after the banner
  int status;
  std::string reason;   // on standard error, after "sonitra: GAME.BIN: "
  bool present = true;  // false: there is no GAME.BIN at all
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

// A refused input never creates an output file.
TEST_P(Refusal, EndsWithTheErrorAndCreatesNothing) {
  const RefusalCase &c = GetParam();
  ScratchFolder folder;
  if (c.present) WriteFileBytes(folder.File("GAME.BIN"), c.input);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, "150", folder.Path());
  const std::size_t bannerEnd = run.output.find(Prompts);
  ASSERT_NE(bannerEnd, std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(bannerEnd + Prompts.size()), c.screen);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.errors, "sonitra: GAME.BIN: " + c.reason + "\n");
  EXPECT_FALSE(FileIsThere(folder.File("GAME.WAV")));
}

const std::string Rom32 = Kind("ROM (image of ROM cartridge)");

// What standard error says after "sonitra: GAME.BIN: ".
const std::string NoMsxFile = "not a tokenized BASIC, binary, cartridge or text file";
const std::string NothingToLoad = "a binary file with no byte to load";
const std::string HighInit32K = "a 32 KB cartridge image whose INIT lies at 0xD000 or above";
const std::string Unplaced32K = "a 32 KB cartridge image its loaders cannot place";
const std::string Unplaced = "a cartridge image its loader cannot place below 0xF000";
const std::string EmptyCas = "a CAS image with no bytes after its markers";
const std::string TooLong = "more than 33000 bytes";
const std::string TooShort = "fewer than 5 bytes";

INSTANTIATE_TEST_SUITE_P(
    Inputs, Refusal,
    testing::Values(
        RefusalCase{"Missing", {}, Error("ERROR: Failed to open input file"), 6, "No such file or directory", false},
        RefusalCase{"Empty", Bytes{}, Error("ERROR: Input file can't be processed"), 8, TooShort},
        RefusalCase{"FourBytes", Text(4), Error("ERROR: Input file can't be processed"), 8, TooShort},
        RefusalCase{"OneOverTheLimit", Text(33001), Error("ERROR: Input file can't be processed"), 8, TooLong},
        RefusalCase{"BeyondSixteenBits", Text(65536 + 5), Error("ERROR: Input file can't be processed"), 8, TooLong},
        RefusalCase{"TabInText", Bytes{'1', '0', '\t', 'E', 'N', 'D'}, Error("ERROR: Input file format is not supported"), 10, NoMsxFile},
        RefusalCase{"EscapeInText", Bytes{'1', '0', 0x1B, 'E', 'N', 'D'}, Error("ERROR: Input file format is not supported"), 10, NoMsxFile},
        RefusalCase{"LowerCaseAbIsText", Bytes{'a', 'b', 0x05, 0, 0, 0}, Error("ERROR: Input file format is not supported"), 10, NoMsxFile},
        // Nothing for BLOAD to load: only (part of) a header, or an end below the start.
        RefusalCase{"BinaryOfFiveBytes", Binary(5), Error("ERROR: Input file format is not supported"), 10, NothingToLoad},
        RefusalCase{"BinaryHeaderOnly", Binary(7), Error("ERROR: Input file format is not supported"), 10, NothingToLoad},
        RefusalCase{"BinaryEndBelowStart", Bytes{0xFE, 0x00, 0xC0, 0xFF, 0xBF, 0x00, 0xC0, 0xC9},
                    Error("ERROR: Input file format is not supported"), 10, NothingToLoad},
        RefusalCase{"Rom32KInitD000", Rom(25000, 0x00, 0xD0), Error("STOP: This type of 32kb ROM is not supported"), 14, HighInit32K},
        RefusalCase{"Rom32KInitFF", Rom(32768, 0x10, 0xFF), Error("STOP: This type of 32kb ROM is not supported"), 14, HighInit32K},
        // The 32 KB loaders would overwrite their own code or source.
        RefusalCase{"Rom32KBase3000", Rom(32768, 0x10, 0x30), Error("STOP: This type of 32kb ROM is not supported"), 14, Unplaced32K},
        RefusalCase{"Rom32KBase5000", Rom(32768, 0x10, 0x50), Error("STOP: This type of 32kb ROM is not supported"), 14, Unplaced32K},
        RefusalCase{"Rom32KBase7000", Rom(25000, 0x10, 0x7F), Error("STOP: This type of 32kb ROM is not supported"), 14, Unplaced32K},
        RefusalCase{"Rom32KBase1000TooLong", Rom(33000, 0x10, 0x10), Error("STOP: This type of 32kb ROM is not supported"), 14, Unplaced32K},
        RefusalCase{"Rom32KBase2000TooLong", Rom(28748, 0x10, 0x20), Error("STOP: This type of 32kb ROM is not supported"), 14, Unplaced32K},
        // The page 1 loader runs at 0x9000; every load must end below 0xF000,
        // where BASIC's stack lies while BLOAD runs.
        RefusalCase{"Page1ImageOverLoader", Rom(20481, 0x10, 0x40), Error("ERROR: Input file format is not supported"), 10, Unplaced},
        RefusalCase{"Page0LoaderLoadToF000", Rom(24497, 0x10, 0x00), Error("ERROR: Input file format is not supported"), 10, Unplaced},
        RefusalCase{"Page0LargestSmall", Rom(24999, 0x10, 0x00), Error("ERROR: Input file format is not supported"), 10, Unplaced},
        RefusalCase{"DirectLoadToF000", Rom(8193, 0x00, 0xD0), Error("ERROR: Input file format is not supported"), 10, Unplaced},
        RefusalCase{"DirectLoadFromF000", Rom(4096, 0x00, 0xF0), Error("ERROR: Input file format is not supported"), 10, Unplaced},
        RefusalCase{"DirectLoadPastTop", Rom(24999, 0x00, 0xF0), Error("ERROR: Input file format is not supported"), 10, Unplaced},
        RefusalCase{"Rom16KInitD0PastTop", Rom(16384, 0x00, 0xD0), Error("ERROR: Input file format is not supported"), 10, Unplaced},
        // A CAS image whose markers hold no block (cas_image_test.cpp has the
        // images too long).
        RefusalCase{"CasMarkerOnly", CasImage({Bytes{}}), Error("ERROR: Input file format is not supported"), 10, EmptyCas},
        RefusalCase{"CasMarkersOnly", CasImage({Bytes{}, Bytes{}}), Error("ERROR: Input file format is not supported"), 10, EmptyCas}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// The limits of what is accepted, next to the refusals above.
struct AcceptCase {
  const char *name;
  Bytes input;
  std::string kind;
  std::string listing = "";  // what a CAS image holds, after its kind
};

class Acceptance : public testing::TestWithParam<AcceptCase> {};

TEST_P(Acceptance, WritesTheTape) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), GetParam().input);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, "150", folder.Path());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(Prompts + Kind(GetParam().kind) + GetParam().listing + Creating), std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Acceptance,
    testing::Values(AcceptCase{"FiveBytes", Text(5), "BAS (detokenized basic program)"},
                    AcceptCase{"LongestText", Text(33000), "BAS (detokenized basic program)"},
                    AcceptCase{"TextWithGraphicCodesAndEof",
                               Bytes{'1', '0', 0x00, 0x01, 0x02, 0x80, 0xFF, '\r', '\n', 0x1A},
                               "BAS (detokenized basic program)"},
                    AcceptCase{"TokenizedWhateverFollows", Bytes{0xFF, 0x09, 0x1B, 0x00, 0x00}, "BAS (tokenized basic program)"},
                    AcceptCase{"BinaryWhateverFollows", Binary(8), "BIN (binary program)"},
                    AcceptCase{"Rom32KInitCF", Rom(32768, 0x00, 0xCF), "ROM (image of ROM cartridge)"},
                    // A direct load from 0xD000 up to 0xEFFF.
                    AcceptCase{"Rom8KInitD0IsSmall", Rom(8192, 0x00, 0xD0), "ROM (image of ROM cartridge)"},
                    AcceptCase{"Rom32KBase1000UpToTail", Rom(32768, 0x10, 0x10), "ROM (image of ROM cartridge)"},
                    AcceptCase{"Rom32KBase1000Short", Rom(25000, 0x10, 0x10), "ROM (image of ROM cartridge)"},
                    AcceptCase{"Page1ImageUpToLoader", Rom(20480, 0x10, 0x40), "ROM (image of ROM cartridge)"},
                    // Loaded with its loader from 0x9000 up to 0xEFFF.
                    AcceptCase{"Page0LoaderLoadBelowF000", Rom(24496, 0x10, 0x00), "ROM (image of ROM cartridge)"},
                    AcceptCase{"CasOfNineBytes", Resized(CasImage({Bytes{0x55}}), 9), "CAS (MSX tape image)",
                               "  ?  block of 1 byte\n"},
                    AcceptCase{"CasLongerThanADiskFile", CasImage({Bytes(33001, 0x55)}), "CAS (MSX tape image)",
                               "  ?  block of 33008 bytes\n"}),
    [](const testing::TestParamInfo<AcceptCase> &info) { return std::string(info.param.name); });

TEST(InputFile, ADirectoryIsNotAnInputFile) {
  ScratchFolder folder;
  mkdir(folder.File("GAME.BIN").c_str(), 0755);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, "150", folder.Path());
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.errors, "sonitra: GAME.BIN: Is a directory\n");
  EXPECT_FALSE(FileIsThere(folder.File("GAME.WAV")));
}

// A FIFO is opened without waiting for a writer, and is no file to measure.
TEST(InputFile, AFifoIsRefusedWithoutWaiting) {
  ScratchFolder folder;
  ASSERT_EQ(mkfifo(folder.File("GAME.BIN").c_str(), 0644), 0);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, "150", folder.Path());
  EXPECT_EQ(run.output.substr(run.output.find(Prompts) + Prompts.size()),
            Error("ERROR: Failed to manipulate input file pointer"));
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.errors, "sonitra: GAME.BIN: not a regular file\n");
  EXPECT_FALSE(FileIsThere(folder.File("GAME.WAV")));
}

TEST(InputFile, AnUnreadableFileIsNotOpened) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), Binary(100));
  chmod(folder.File("GAME.BIN").c_str(), 0000);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, "150", folder.Path(), ToolLimits{-1, true});
  EXPECT_EQ(run.output.substr(run.output.find(Prompts) + Prompts.size()), Error("ERROR: Failed to open input file"));
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.errors, "sonitra: GAME.BIN: Permission denied\n");
  EXPECT_FALSE(FileIsThere(folder.File("GAME.WAV")));
}

TEST(InputFile, OpenedByTheNameAsTypedOrInCapitals) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("game.bin"), Binary(100));
  WriteFileBytes(folder.File("DEMO.BIN"), Binary(100));
  EXPECT_EQ(RunTool({"/e", "game.bin"}, "150", folder.Path()).status, 0);
  EXPECT_EQ(RunTool({"/e", "demo.bin"}, "150", folder.Path()).status, 0);
  EXPECT_TRUE(FileIsThere(folder.File("GAME.WAV")));
  EXPECT_TRUE(FileIsThere(folder.File("DEMO.WAV")));
}

// The overwrite question: N, or no answer at all, keeps the old file as it
// was; any other key replaces it.
struct OverwriteCase {
  const char *name;
  std::string key;
  std::string after;  // what follows the question
  int status;
};

class Overwrite : public testing::TestWithParam<OverwriteCase> {};

TEST_P(Overwrite, AsksBeforeReplacing) {
  const OverwriteCase &c = GetParam();
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), Binary(100));
  const Bytes old = {'k', 'e', 'e', 'p'};
  WriteFileBytes(folder.File("GAME.WAV"), old);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, "150" + c.key, folder.Path());
  EXPECT_EQ(run.status, c.status);
  const std::string asked = Prompts + Kind("BIN (binary program)") + Question;
  ASSERT_NE(run.output.find(asked), std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(run.output.find(asked) + asked.size(), c.after.size()), c.after);
  const Bytes now = ReadFileBytes(folder.File("GAME.WAV"));
  if (c.status == 11) {
    EXPECT_EQ(now, old);
  } else {
    EXPECT_NE(now, old);
  }
}

const std::string Canceled = Error("CANCEL: Overwrite request canceled by user");

INSTANTIATE_TEST_SUITE_P(Answers, Overwrite,
                         testing::Values(OverwriteCase{"UpperN", "N", Canceled, 11},
                                         OverwriteCase{"LowerN", "n", Canceled, 11},
                                         OverwriteCase{"NoAnswer", "", Canceled, 11},
                                         OverwriteCase{"LowerY", "y", "Y\n" + Creating, 0},
                                         OverwriteCase{"OtherLetter", "x", "X\n" + Creating, 0},
                                         OverwriteCase{"Enter", "\n", "\n\n" + Creating, 0}),
                         [](const testing::TestParamInfo<OverwriteCase> &info) { return std::string(info.param.name); });

TEST(OutputFile, AnUnreadableWavIsStillAskedAbout) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), Binary(100));
  WriteFileBytes(folder.File("GAME.WAV"), {'k', 'e', 'e', 'p'});
  chmod(folder.File("GAME.WAV").c_str(), 0000);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, "150n", folder.Path(), ToolLimits{-1, true});
  EXPECT_EQ(run.status, 11);
  EXPECT_NE(run.output.find(Question), std::string::npos);
}

// The WAV to be written is one of the inputs, by its name or through a
// link: refused before the question, and the input stays as it was.
TEST(OutputFile, AnInputIsNeverReplaced) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const char *link;  // GAME.WAV made a link to GAME.BIN: "hard", "symbolic" or none
    std::string errors;
  };
  const Case cases[] = {
      {"named as the WAV", {"/E", "NOTES.WAV"}, "", "sonitra: NOTES.WAV: the same file as the input NOTES.WAV\n"},
      {"a hard link", {"/E", "GAME.BIN"}, "hard", "sonitra: GAME.WAV: the same file as the input GAME.BIN\n"},
      {"a symbolic link", {"/E", "GAME.BIN"}, "symbolic", "sonitra: GAME.WAV: the same file as the input GAME.BIN\n"},
      {"a later file of /M", {"/M", "NOTES.TXT", "NOTES.WAV"}, "", "sonitra: NOTES.WAV: the same file as the input NOTES.WAV\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const Bytes text = Text(300);
    for (const char *name : {"GAME.BIN", "NOTES.WAV", "NOTES.TXT"}) WriteFileBytes(folder.File(name), text);
    if (std::string(c.link) == "hard") {
      ASSERT_EQ(link(folder.File("GAME.BIN").c_str(), folder.File("GAME.WAV").c_str()), 0);
    }
    if (std::string(c.link) == "symbolic") {
      ASSERT_EQ(symlink("GAME.BIN", folder.File("GAME.WAV").c_str()), 0);
    }
    const ToolRun run = RunTool(c.args, "150y", folder.Path());
    EXPECT_EQ(run.status, 12);
    EXPECT_EQ(run.output.substr(run.output.find(Prompts) + Prompts.size()), Error("ERROR: Failed to create output file"));
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(ReadFileBytes(folder.File("GAME.BIN")), text);
    EXPECT_EQ(ReadFileBytes(folder.File("NOTES.WAV")), text);
  }
}

std::string LinkTarget(const std::string &path) {
  std::error_code missing;
  return std::filesystem::read_symlink(path, missing).string();
}

// Started with standard output closed (`>&-`), the tool puts /dev/null on
// descriptor 1 before anything else: a file it opened would get that
// descriptor, and every message after would run into the file.
TEST(OutputFile, AClosedStandardOutputGetsDevNull) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), Binary(100));
  ToolLimits closed;
  closed.closedOutput = true;
  const std::string tool = std::filesystem::canonical(SONITRA_EXE).string();
  std::string standardOutput;
  const ToolRun run = RunToolWatched({"/E", "GAME.BIN"}, "150", folder.Path(), closed, [&](int pid) {
    const std::string process = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (standardOutput != "/dev/null" && std::chrono::steady_clock::now() < deadline) {
      if (LinkTarget(process + "/exe") == tool) standardOutput = LinkTarget(process + "/fd/1");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(standardOutput, "/dev/null");
  EXPECT_EQ(run.status, 0);
  const Bytes wav = ReadFileBytes(folder.File("GAME.WAV"));
  ASSERT_GE(wav.size(), 44u);
  const std::size_t declared = wav[40] | wav[41] << 8 | wav[42] << 16 | static_cast<std::size_t>(wav[43]) << 24;
  EXPECT_EQ(wav.size(), 44 + declared);
}

}  // namespace
