// Every output the tool writes appears whole or not at all: a run that
// fails or is ended by a signal leaves no WAV, disk file or CAS image that
// looks complete, and leaves a file it was to replace as it was. Names
// taken by links, FIFOs, folders and devices are never opened for writing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "decode_run.h"
#include "msx_files.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;

const std::string Keys = "150";
const std::string Prompts =
    "\n  Specify MSX cassette interface speed: [1 - 1200bps, 2 - 2400bps] - 1200"
    "\n  Specify WAV signal level: [10 (lowest) - 99 (highest)] - 50\n";
const std::string BinaryKind = "\n Input File Format - BIN (binary program)\n";
const std::string Creating = "\n Creating output file... Please wait...\n";
const std::string Question = "\n WARNING: File with this name already exists. Overwrite ? [Y/N] - ";
const std::string WriteFailed = "\n\n ERROR: Failed to write to output file...\n\n";

// The binary's tape block of 1008 bytes needs no padding in a CAS image.
const Bytes Game = BinaryFile(0xC000, 1002, 0xC000);
const Bytes Menu = TextFile(3000);
const Bytes Old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

std::set<std::string> Names(std::initializer_list<std::string> names) { return names; }

// TAPE.WAV: a tape of GAME.BIN (1009 bytes) and MENU (3000 bytes of text),
// which /D gives back as GAME.BIN, MENU.ASC and a TAPE.CAS of 4232 bytes.
void RecordTape(const ScratchFolder &folder) {
  std::vector<Bytes> blocks = TapeBlocks("GAME", Game);
  for (const Bytes &block : TapeBlocks("MENU", Menu)) blocks.push_back(block);
  WriteFileBytes(folder.File("TAPE.CAS"), CasImage(blocks));
  ASSERT_EQ(RunTool({"/E", "TAPE.CAS"}, "250", folder.Path()).status, 0);
  fs::remove(folder.File("TAPE.CAS"));
}

// Whether anything opened a file for writing since the watch began: the
// kernel reports every close of a file opened for writing, also the close
// at a process's end.
class WriteWatch {
 public:
  explicit WriteWatch(const std::string &path) : watch_(inotify_init1(IN_NONBLOCK)) {
    if (watch_ < 0 || inotify_add_watch(watch_, path.c_str(), IN_CLOSE_WRITE | IN_MODIFY) < 0) {
      throw std::runtime_error("inotify " + path);
    }
  }
  ~WriteWatch() { close(watch_); }
  WriteWatch(const WriteWatch &) = delete;
  WriteWatch &operator=(const WriteWatch &) = delete;
  bool Written() const {
    char events[4096];
    return read(watch_, events, sizeof events) > 0;
  }

 private:
  int watch_;
};

// What a test plants under an output's name.
enum class Planted { Link, Fifo, Folder, Device, LinkToFifo };

struct Plant {
  Plant() = default;
  ~Plant() {
    if (fifoReader >= 0) close(fifoReader);
  }
  Plant(const Plant &) = delete;
  Plant &operator=(const Plant &) = delete;
  std::string watched;  // what must never be opened for writing
  int fifoReader = -1;  // a FIFO with a reader: an open for writing would succeed
};

// False when the system does not let the test make a device node.
bool PlantAt(Planted what, const std::string &path, const ScratchFolder &outside, Plant &plant) {
  plant.watched = path;
  switch (what) {
    case Planted::Link:
      WriteFileBytes(outside.File("elsewhere"), Old);
      fs::create_symlink(outside.File("elsewhere"), path);
      plant.watched = outside.File("elsewhere");
      break;
    case Planted::Fifo:
    case Planted::LinkToFifo: {
      const std::string fifo = what == Planted::Fifo ? path : outside.File("fifo");
      if (mkfifo(fifo.c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
      plant.fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (what == Planted::LinkToFifo) fs::create_symlink(fifo, path);
      plant.watched = fifo;
      break;
    }
    case Planted::Folder: fs::create_directory(path); break;
    case Planted::Device:
      // The numbers of the null device: harmless even if it were written.
      if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
      break;
  }
  return true;
}

struct PlantCase {
  const char *name;
  Planted what;
  std::string takenBy;
};

void PrintTo(const PlantCase &c, std::ostream *out) { *out << c.name; }

std::string CaseName(const testing::TestParamInfo<PlantCase> &info) { return info.param.name; }

class PlantedWav : public testing::TestWithParam<PlantCase> {};

// A link is written through (the next test); what it or the name leads to
// must be a regular file, or the WAV is error 12 before any question.
TEST_P(PlantedWav, IsRefusedWithoutBeingOpened) {
  const PlantCase &c = GetParam();
  ScratchFolder folder;
  ScratchFolder outside;
  WriteFileBytes(folder.File("GAME.BIN"), Game);
  Plant plant;
  if (!PlantAt(c.what, folder.File("GAME.WAV"), outside, plant)) GTEST_SKIP() << "no device nodes here";
  const WriteWatch watch(plant.watched);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, Keys + "y", folder.Path());
  EXPECT_EQ(run.status, 12);
  EXPECT_EQ(run.output.substr(run.output.find(Prompts) + Prompts.size()), BinaryKind + Message(12));
  EXPECT_EQ(run.errors, "sonitra: GAME.WAV: " + c.takenBy + ", not a regular file\n");
  EXPECT_FALSE(watch.Written());
  EXPECT_EQ(FolderNames(folder.Path()), Names({"GAME.BIN", "GAME.WAV"}));
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedWav,
                         testing::Values(PlantCase{"Fifo", Planted::Fifo, "a FIFO"},
                                         PlantCase{"LinkToFifo", Planted::LinkToFifo, "a FIFO"},
                                         PlantCase{"Folder", Planted::Folder, "a folder"},
                                         PlantCase{"Device", Planted::Device, "a device"}),
                         CaseName);

class PlantedDiskFile : public testing::TestWithParam<PlantCase> {};

// /D skips the name with a line in place of the question, writes the rest
// and the CAS image, and ends with status 12.
TEST_P(PlantedDiskFile, IsSkippedAndTheRestWritten) {
  const PlantCase &c = GetParam();
  ScratchFolder clean;
  RecordTape(clean);
  const ToolRun wanted = RunTool({"/D", "TAPE.WAV"}, "", clean.Path());
  ASSERT_EQ(wanted.status, 0) << wanted.output;

  ScratchFolder folder;
  ScratchFolder outside;
  fs::copy_file(clean.File("TAPE.WAV"), folder.File("TAPE.WAV"));
  Plant plant;
  if (!PlantAt(c.what, folder.File("GAME.BIN"), outside, plant)) GTEST_SKIP() << "no device nodes here";
  const WriteWatch watch(plant.watched);
  const ToolRun run = RunTool({"/D", "TAPE.WAV"}, "yyy", folder.Path());

  std::string screen = AfterBanner(wanted.output);
  const std::string gameLine = "  GAME.BIN\n";
  screen.insert(screen.find(gameLine) + gameLine.size(), "\n SKIPPED: Name taken by " + c.takenBy + ", file not written...\n");
  screen.replace(screen.find(Done), Done.size(), Message(12));
  EXPECT_EQ(AfterBanner(run.output), screen);
  EXPECT_EQ(run.status, 12);
  EXPECT_EQ(run.errors, "sonitra: GAME.BIN: " + c.takenBy + ", not a regular file; skipped\n");
  EXPECT_FALSE(watch.Written());
  EXPECT_EQ(FolderNames(folder.Path()), Names({"TAPE.WAV", "GAME.BIN", "MENU.ASC", "TAPE.CAS"}));
  EXPECT_TRUE(ReadFileBytes(folder.File("MENU.ASC")) == Menu);
  EXPECT_TRUE(ReadFileBytes(folder.File("TAPE.CAS")) == ReadFileBytes(clean.File("TAPE.CAS")));
  if (c.what == Planted::Link) {
    EXPECT_TRUE(ReadFileBytes(plant.watched) == Old);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedDiskFile,
                         testing::Values(PlantCase{"Link", Planted::Link, "a symbolic link"},
                                         PlantCase{"Fifo", Planted::Fifo, "a FIFO"},
                                         PlantCase{"Folder", Planted::Folder, "a folder"},
                                         PlantCase{"Device", Planted::Device, "a device"}),
                         CaseName);

// A failing write, from the file-size limit: no output under its name, the
// file it was to replace as it was, and no temporary file left.
struct FailedWriteCase {
  const char *name;
  std::vector<std::string> args;
  long limit;
  bool oldThere;           // an earlier output of the name, which the run was to replace
  std::string output;      // the name the failing file was to take
  std::set<std::string> written;  // whole files the run leaves besides the inputs
};

void PrintTo(const FailedWriteCase &c, std::ostream *out) { *out << c.name; }

class FailedWrite : public testing::TestWithParam<FailedWriteCase> {};

TEST_P(FailedWrite, LeavesNoOutputThatLooksWhole) {
  const FailedWriteCase &c = GetParam();
  ScratchFolder folder;
  std::set<std::string> expected = c.written;
  if (c.args[0] == "/D") {
    RecordTape(folder);
  } else {
    WriteFileBytes(folder.File("GAME.BIN"), Game);
    WriteFileBytes(folder.File("MENU.TXT"), Menu);
    expected.insert({"GAME.BIN", "MENU.TXT"});
  }
  for (const std::string &name : FolderNames(folder.Path())) expected.insert(name);
  if (c.oldThere) {
    WriteFileBytes(folder.File(c.output), Old);
    expected.insert(c.output);
  }
  const std::string keys = c.args[0] == "/D" ? "yyy" : Keys + "y";
  const ToolRun run = RunTool(c.args, keys, folder.Path(), ToolLimits{c.limit, false});
  EXPECT_EQ(run.status, 13);
  EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), WriteFailed.size())), WriteFailed);
  EXPECT_EQ(run.errors, "sonitra: " + c.output + ": File too large\n");
  EXPECT_EQ(FolderNames(folder.Path()), expected);
  if (c.oldThere) {
    EXPECT_TRUE(ReadFileBytes(folder.File(c.output)) == Old);
  }
  for (const std::string &name : c.written) {
    EXPECT_TRUE(ReadFileBytes(folder.File(name)) == (name == "GAME.BIN" ? Game : Menu)) << name;
  }
}

// For GAME.BIN at 1200 bps the limits fall in the WAV header, the first
// pause, the long header and the data; /D's disk files are 1009 and 3000
// bytes, its CAS image 4232.
INSTANTIATE_TEST_SUITE_P(
    Limits, FailedWrite,
    testing::Values(FailedWriteCase{"WavHeader", {"/E", "GAME.BIN"}, 20, false, "GAME.WAV", {}},
                    FailedWriteCase{"FirstPause", {"/E", "GAME.BIN"}, 5000, true, "GAME.WAV", {}},
                    FailedWriteCase{"LongHeader", {"/E", "GAME.BIN"}, 50000, false, "GAME.WAV", {}},
                    FailedWriteCase{"Data", {"/E", "GAME.BIN"}, 200000, true, "GAME.WAV", {}},
                    FailedWriteCase{"SecondFileOfMultiple", {"/M", "MENU.TXT", "GAME.BIN"}, 600000, true, "MENU.WAV", {}},
                    FailedWriteCase{"SecondDiskFile", {"/D", "TAPE.WAV"}, 2000, true, "MENU.ASC", {"GAME.BIN"}},
                    FailedWriteCase{"CasImage", {"/D", "TAPE.WAV"}, 4000, true, "TAPE.CAS", {"GAME.BIN", "MENU.ASC"}}),
    [](const testing::TestParamInfo<FailedWriteCase> &info) { return std::string(info.param.name); });

// The process's open files: a temporary output shows among them by its
// name while it is written.
bool WritesTemporaryFile(int pid) {
  std::error_code gone;
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
    const std::string target = fs::read_symlink(entry.path(), gone).string();
    if (target.find("/.SNT") != std::string::npos) return true;
  }
  return false;
}

struct SignalCase {
  const char *name;
  std::vector<std::string> args;
  std::string wav;
  int signal;
};

void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.name; }

class EndedBySignal : public testing::TestWithParam<SignalCase> {};

// Caught while the tape is written: the signal still ends the tool, and
// nothing of the new tape stays; the WAV it was to replace is as it was.
TEST_P(EndedBySignal, WhileWritingLeavesTheOldWav) {
  const SignalCase &c = GetParam();
  ScratchFolder folder;
  // Long tapes: a CAS image of 512 KB, ten texts of 33000 bytes.
  WriteFileBytes(folder.File("BIG.CAS"), CasImage({Bytes(512 * 1024, 0x55)}));
  for (int i = 0; i < 10; ++i) WriteFileBytes(folder.File("BIG" + std::to_string(i) + ".TXT"), TextFile(33000));
  WriteFileBytes(folder.File(c.wav), Old);
  const std::set<std::string> before = FolderNames(folder.Path());
  bool caught = false;
  const ToolRun run = RunToolMeanwhile(c.args, Keys + "y", folder.Path(), "", [&](int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caught && std::chrono::steady_clock::now() < deadline) caught = WritesTemporaryFile(pid);
    kill(pid, c.signal);
  });
  ASSERT_TRUE(caught) << "the tool was not seen writing its tape";
  EXPECT_EQ(run.status, 128 + c.signal);
  EXPECT_EQ(FolderNames(folder.Path()), before);
  EXPECT_TRUE(ReadFileBytes(folder.File(c.wav)) == Old);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndedBySignal,
    testing::Values(SignalCase{"SingleTerminated", {"/E", "BIG.CAS"}, "BIG.WAV", SIGTERM},
                    SignalCase{"SingleInterrupted", {"/E", "BIG.CAS"}, "BIG.WAV", SIGINT},
                    SignalCase{"MultipleHungUp", {"/M", "BIG0.TXT", "BIG1.TXT", "BIG2.TXT", "BIG3.TXT", "BIG4.TXT",
                                                  "BIG5.TXT", "BIG6.TXT", "BIG7.TXT", "BIG8.TXT", "BIG9.TXT"},
                               "BIG0.WAV", SIGHUP}),
    [](const testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// Keys from a pipe, not a terminal: a signal at the question of /D leaves
// the disk files written before it, whole, and the CAS image as it was.
TEST(EndedBySignal, AtTheQuestionOfDecoding) {
  ScratchFolder folder;
  RecordTape(folder);
  WriteFileBytes(folder.File("TAPE.CAS"), Old);
  const ToolRun run = RunToolMeanwhile({"/D", "TAPE.WAV"}, "", folder.Path(), "TAPE.CAS\n" + Question,
                                       [](int pid) { kill(pid, SIGTERM); });
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(FolderNames(folder.Path()), Names({"TAPE.WAV", "GAME.BIN", "MENU.ASC", "TAPE.CAS"}));
  EXPECT_TRUE(ReadFileBytes(folder.File("GAME.BIN")) == Game);
  EXPECT_TRUE(ReadFileBytes(folder.File("MENU.ASC")) == Menu);
  EXPECT_TRUE(ReadFileBytes(folder.File("TAPE.CAS")) == Old);
}

mode_t Permissions(const std::string &path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path);
  return status.st_mode & 07777;
}

ino_t FileNumber(const std::string &path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path);
  return status.st_ino;
}

bool IsTape(const Bytes &bytes) { return bytes.size() > 44 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF"); }

// The new file takes the old one's permission bits, set-ID bits aside:
// the old file may have belonged to someone else.
TEST(ReplacedFile, KeepsItsPermissions) {
  for (const mode_t mode : {0600, 0640, 0755, 04755}) {
    SCOPED_TRACE(mode);
    ScratchFolder folder;
    WriteFileBytes(folder.File("GAME.BIN"), Game);
    WriteFileBytes(folder.File("GAME.WAV"), Old);
    chmod(folder.File("GAME.WAV").c_str(), mode);
    ASSERT_EQ(RunTool({"/E", "GAME.BIN"}, Keys + "y", folder.Path()).status, 0);
    EXPECT_TRUE(IsTape(ReadFileBytes(folder.File("GAME.WAV"))));
    EXPECT_EQ(Permissions(folder.File("GAME.WAV")), mode & 0777);
  }
}

// Where a new file cannot take the name, the old one is written in place,
// as every file used to be: through a symbolic link, over a file with a
// second name, in a folder where the user may not create files.
TEST(ReplacedFile, IsWrittenInPlaceWhereItMustBe) {
  {
    SCOPED_TRACE("hard link");
    ScratchFolder folder;
    WriteFileBytes(folder.File("GAME.BIN"), Game);
    WriteFileBytes(folder.File("GAME.WAV"), Old);
    fs::create_hard_link(folder.File("GAME.WAV"), folder.File("COPY.WAV"));
    ASSERT_EQ(RunTool({"/E", "GAME.BIN"}, Keys + "y", folder.Path()).status, 0);
    EXPECT_EQ(FileNumber(folder.File("GAME.WAV")), FileNumber(folder.File("COPY.WAV")));
    EXPECT_TRUE(IsTape(ReadFileBytes(folder.File("COPY.WAV"))));
  }
  {
    SCOPED_TRACE("symbolic link");
    ScratchFolder folder;
    ScratchFolder outside;
    WriteFileBytes(folder.File("GAME.BIN"), Game);
    WriteFileBytes(outside.File("REAL.WAV"), Old);
    fs::create_symlink(outside.File("REAL.WAV"), folder.File("GAME.WAV"));
    ASSERT_EQ(RunTool({"/E", "GAME.BIN"}, Keys + "y", folder.Path()).status, 0);
    EXPECT_TRUE(fs::is_symlink(folder.File("GAME.WAV")));
    EXPECT_TRUE(IsTape(ReadFileBytes(outside.File("REAL.WAV"))));
  }
  {
    SCOPED_TRACE("closed folder");
    ScratchFolder folder;
    WriteFileBytes(folder.File("GAME.BIN"), Game);
    WriteFileBytes(folder.File("GAME.WAV"), Old);
    chmod(folder.File("GAME.WAV").c_str(), 0666);
    chmod(folder.Path().c_str(), 0555);
    const ToolRun run = RunTool({"/E", "GAME.BIN"}, Keys + "y", folder.Path(), ToolLimits{-1, true});
    chmod(folder.Path().c_str(), 0777);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(IsTape(ReadFileBytes(folder.File("GAME.WAV"))));
  }
}

// A file the user may not write is not replaced by a new one either.
TEST(ReplacedFile, ARefusedOneStaysRefused) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), Game);
  WriteFileBytes(folder.File("GAME.WAV"), Old);
  chmod(folder.File("GAME.WAV").c_str(), 0444);
  const ToolRun run = RunTool({"/E", "GAME.BIN"}, Keys + "y", folder.Path(), ToolLimits{-1, true});
  EXPECT_EQ(run.status, 12);
  EXPECT_EQ(run.errors, "sonitra: GAME.WAV: Permission denied\n");
  EXPECT_TRUE(ReadFileBytes(folder.File("GAME.WAV")) == Old);
  EXPECT_EQ(FolderNames(folder.Path()), Names({"GAME.BIN", "GAME.WAV"}));
}

// The CAS image's name is settled before anything is written: a hidden one
// becomes TAPE.CAS, one too long for the folder ends the run at once.
TEST(CasImageName, IsSettledFirst) {
  ScratchFolder folder;
  RecordTape(folder);
  fs::rename(folder.File("TAPE.WAV"), folder.File(".wav"));
  const ToolRun hidden = RunTool({"/D", ".wav"}, "", folder.Path());
  EXPECT_EQ(hidden.status, 0);
  EXPECT_NE(hidden.output.find("\n Tape image - TAPE.CAS\n"), std::string::npos) << hidden.output;
  EXPECT_EQ(FolderNames(folder.Path()), Names({".wav", "GAME.BIN", "MENU.ASC", "TAPE.CAS"}));

  ScratchFolder other;
  const std::string longName(252, 'R');
  fs::copy_file(folder.File(".wav"), other.File(longName));
  const ToolRun tooLong = RunTool({"/D", longName}, "", other.Path());
  EXPECT_EQ(tooLong.status, 12);
  EXPECT_EQ(AfterBanner(tooLong.output), Message(12));
  EXPECT_EQ(tooLong.errors, "sonitra: " + longName + ".CAS: File name too long\n");
  EXPECT_EQ(FolderNames(other.Path()), Names({longName}));
}

}  // namespace
