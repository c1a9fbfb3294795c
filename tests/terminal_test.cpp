// The tool at a real terminal (a pseudo-terminal): keys are taken one at a
// time without echo, and the terminal keeps the settings it had, whether
// the run ends normally or a signal ends it while a prompt waits for a key;
// stopped by Ctrl-Z, the tool gives the terminal back until it goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "msx_files.h"
#include "run_tool.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Patience = std::chrono::seconds(20);
constexpr char CtrlC = 0x03;
constexpr char CtrlZ = 0x1A;

const std::string SpeedPrompt = "[1 - 1200bps, 2 - 2400bps] - ";
const std::string LevelPrompt = "[10 (lowest) - 99 (highest)] - ";
const std::string OverwritePrompt = "Overwrite ? [Y/N] - ";

// One run of the tool with a pseudo-terminal as its controlling terminal
// and its standard input and output. As a shell does, a first process takes
// the terminal and starts the tool as a job of its own in the foreground,
// so that the tool can be stopped and continued; that process ends as the
// tool did. The test keeps the terminal's own side open, so its settings
// can be read before, during and after the run.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string> &args, const std::string &folder) {
    if (openpty(&keyboard_, &terminal_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    if (tcgetattr(terminal_, &before_) != 0) throw std::runtime_error("tcgetattr");
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error("pipe");
    shell_ = fork();
    if (shell_ < 0) throw std::runtime_error("fork");
    if (shell_ == 0) {
      close(report[0]);
      Shell(args, folder, report[1]);
    }
    close(report[1]);
    const bool started = read(report[0], &tool_, sizeof tool_) == sizeof tool_;
    close(report[0]);
    if (!started) throw std::runtime_error("the tool did not start");
    fcntl(keyboard_, F_SETFL, fcntl(keyboard_, F_GETFL) | O_NONBLOCK);
  }

  ~TerminalRun() {
    if (shell_ > 0 && !ended_) {
      kill(tool_, SIGKILL);
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    close(keyboard_);
    close(terminal_);
  }

  TerminalRun(const TerminalRun &) = delete;
  TerminalRun &operator=(const TerminalRun &) = delete;

  const termios &Before() const { return before_; }
  pid_t Pid() const { return tool_; }
  const std::string &Screen() const { return screen_; }

  void Type(char key) const {
    if (write(keyboard_, &key, 1) != 1) throw std::runtime_error("write");
  }

  // Types a key and waits until the tool has read it. The terminal takes
  // typed keys in a moment of its own, so an empty input queue alone does
  // not tell that a key has arrived, let alone been read.
  bool Press(char key) {
    const unsigned long long before = BytesReadByTool();
    Type(key);
    return WaitFor([&] { return BytesReadByTool() > before || Ended(); });
  }

  bool WaitForScreen(const std::string &cue) {
    return WaitFor([&] { return screen_.find(cue) != std::string::npos; });
  }

  // True once the tool sits in its read of a key: everything typed has been
  // taken, the terminal is key by key, and the process sleeps.
  bool WaitForKeyRead() {
    return WaitFor([&] {
      int unread = 0;
      termios now{};
      return ioctl(terminal_, FIONREAD, &unread) == 0 && unread == 0 && tcgetattr(terminal_, &now) == 0 &&
             (now.c_lflag & ICANON) == 0 && State() == 'S';
    });
  }

  bool WaitForStop() {
    return WaitFor([&] { return State() == 'T'; });
  }

  // The wait status of the tool once it has ended.
  int Finish() {
    int status = 0;
    WaitFor([&] {
      ended_ = waitpid(shell_, &status, WNOHANG) == shell_;
      return ended_;
    });
    ReadScreen();
    return status;
  }

  termios Settings() const {
    termios now{};
    tcgetattr(terminal_, &now);
    return now;
  }

 private:
  // The tool's process group is the terminal's foreground one before the
  // tool starts; the tool's pid goes to the test through report.
  [[noreturn]] void Shell(const std::vector<std::string> &args, const std::string &folder, int report) {
    close(keyboard_);
    int go[2];
    if (login_tty(terminal_) != 0 || chdir(folder.c_str()) != 0 || pipe(go) != 0) _exit(126);
    const pid_t tool = fork();
    if (tool < 0) _exit(126);
    if (tool == 0) {
      close(report);
      close(go[1]);
      setpgid(0, 0);
      char ready = 0;
      if (read(go[0], &ready, 1) != 1) _exit(126);
      close(go[0]);
      Start(args);
    }
    close(go[0]);
    setpgid(tool, tool);
    if (tcsetpgrp(STDIN_FILENO, tool) != 0 || write(go[1], "g", 1) != 1 ||
        write(report, &tool, sizeof tool) != sizeof tool) {
      _exit(126);
    }
    close(go[1]);
    close(report);
    int status = 0;
    while (waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
      std::signal(WTERMSIG(status), SIG_DFL);
      std::raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
  }

  [[noreturn]] static void Start(const std::vector<std::string> &args) {
    std::vector<std::string> copies = args;
    std::string program = SONITRA_EXE;
    std::vector<char *> argv = {program.data()};
    for (auto &arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  void ReadScreen() {
    char buffer[4096];
    ssize_t count;
    while ((count = read(keyboard_, buffer, sizeof buffer)) > 0) screen_.append(buffer, static_cast<std::size_t>(count));
  }

  unsigned long long BytesReadByTool() const {
    std::ifstream io("/proc/" + std::to_string(tool_) + "/io");
    std::string field;
    unsigned long long count = 0;
    while (io >> field >> count) {
      if (field == "rchar:") return count;
    }
    return 0;
  }

  // S while it sleeps in a read, T while it is stopped, Gone once it has
  // ended (its shell takes its exit status at once).
  static constexpr char Gone = '?';
  bool Ended() const {
    const char state = State();
    return state == Gone || state == 'Z';
  }
  char State() const {
    std::ifstream stat("/proc/" + std::to_string(tool_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() ? line[nameEnd + 2] : Gone;
  }

  template <typename Condition>
  bool WaitFor(Condition done) {
    const auto deadline = Clock::now() + Patience;
    while (Clock::now() < deadline) {
      ReadScreen();
      if (done()) return true;
      pollfd screen = {keyboard_, POLLIN, 0};
      poll(&screen, 1, 5);
    }
    return false;
  }

  int keyboard_ = -1;  // the side a person types into and reads from
  int terminal_ = -1;  // the side the tool has as its terminal
  termios before_{};
  pid_t shell_ = -1;
  pid_t tool_ = -1;
  bool ended_ = false;
  std::string screen_;
};

void ExpectSameSettings(const termios &after, const termios &before) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// Types each key once the tool waits for it, as a person would.
void Answer(TerminalRun &run, const std::string &keys) {
  for (const char key : keys) {
    ASSERT_TRUE(run.WaitForKeyRead()) << run.Screen();
    ASSERT_TRUE(run.Press(key)) << run.Screen();
  }
}

TEST(Terminal, KeysAreReadWithoutEchoAndTheSettingsComeBack) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), BinaryFile(0xC000, 100, 0xC000));
  TerminalRun run({"/E", "GAME.BIN"}, folder.Path());
  ASSERT_NE(run.Before().c_lflag & ICANON, 0u);
  ASSERT_NE(run.Before().c_lflag & ECHO, 0u);
  ASSERT_TRUE(run.WaitForScreen(SpeedPrompt));
  Answer(run, "150");
  const int status = run.Finish();
  ASSERT_TRUE(WIFEXITED(status)) << run.Screen();
  EXPECT_EQ(WEXITSTATUS(status), 0) << run.Screen();
  // The tool writes the answers itself; an echoed key would stand before them.
  EXPECT_NE(run.Screen().find(SpeedPrompt + "1200"), std::string::npos) << run.Screen();
  EXPECT_NE(run.Screen().find(LevelPrompt + "50\r\n"), std::string::npos) << run.Screen();
  ExpectSameSettings(run.Settings(), run.Before());
}

struct InterruptCase {
  const char *name;
  std::string answered;   // keys given before, each when the tool asks for it
  std::string prompt;     // on screen when the signal comes
  bool existingWav;       // GAME.WAV is there, so the tool asks to overwrite it
  int signal;             // SIGINT comes as Ctrl-C through the terminal
};

void PrintTo(const InterruptCase &c, std::ostream *out) { *out << c.name; }

class Interrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, EndsTheToolAndLeavesTheTerminalAsItWas) {
  const InterruptCase &c = GetParam();
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), BinaryFile(0xC000, 100, 0xC000));
  const Bytes oldWav = {'o', 'l', 'd'};
  if (c.existingWav) WriteFileBytes(folder.File("GAME.WAV"), oldWav);

  TerminalRun run({"/E", "GAME.BIN"}, folder.Path());
  ASSERT_TRUE(run.WaitForScreen(SpeedPrompt));
  Answer(run, c.answered);
  ASSERT_TRUE(run.WaitForScreen(c.prompt)) << run.Screen();
  ASSERT_TRUE(run.WaitForKeyRead()) << run.Screen();
  if (c.signal == SIGINT) {
    run.Type(CtrlC);
  } else {
    kill(run.Pid(), c.signal);
  }

  const int status = run.Finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << run.Screen();
  EXPECT_EQ(WTERMSIG(status), c.signal);
  ExpectSameSettings(run.Settings(), run.Before());
  if (c.existingWav) {
    EXPECT_EQ(ReadFileBytes(folder.File("GAME.WAV")), oldWav);
  } else {
    EXPECT_FALSE(FileIsThere(folder.File("GAME.WAV")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, Interrupt,
    testing::Values(InterruptCase{"Speed", "", SpeedPrompt, false, SIGINT},
                    InterruptCase{"FirstLevelKey", "1", LevelPrompt, false, SIGINT},
                    InterruptCase{"SecondLevelKey", "15", LevelPrompt, false, SIGINT},
                    InterruptCase{"Overwrite", "150", OverwritePrompt, true, SIGINT},
                    InterruptCase{"SecondLevelKeyTerminated", "15", LevelPrompt, false, SIGTERM},
                    // A closed pipe (sonitra /E GAME.BIN | head -c 300), timers, the user's signals.
                    InterruptCase{"SecondLevelKeyPipe", "15", LevelPrompt, false, SIGPIPE},
                    InterruptCase{"SecondLevelKeyAlarm", "15", LevelPrompt, false, SIGALRM},
                    InterruptCase{"SecondLevelKeyUser1", "15", LevelPrompt, false, SIGUSR1},
                    InterruptCase{"SecondLevelKeyUser2", "15", LevelPrompt, false, SIGUSR2},
                    InterruptCase{"SecondLevelKeyVirtualAlarm", "15", LevelPrompt, false, SIGVTALRM}),
    [](const testing::TestParamInfo<InterruptCase> &info) { return std::string(info.param.name); });

// Ctrl-Z at a prompt: while stopped the terminal is as the user had it;
// continued (as fg does), the prompt takes keys one by one again.
TEST(Terminal, StoppedItGivesTheTerminalBackAndTakesItAgainWhenContinued) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("GAME.BIN"), BinaryFile(0xC000, 100, 0xC000));
  TerminalRun run({"/E", "GAME.BIN"}, folder.Path());
  ASSERT_TRUE(run.WaitForScreen(SpeedPrompt));
  Answer(run, "1");
  ASSERT_TRUE(run.WaitForScreen(LevelPrompt)) << run.Screen();
  ASSERT_TRUE(run.WaitForKeyRead()) << run.Screen();
  run.Type(CtrlZ);
  ASSERT_TRUE(run.WaitForStop()) << run.Screen();
  ExpectSameSettings(run.Settings(), run.Before());

  kill(run.Pid(), SIGCONT);
  ASSERT_TRUE(run.WaitForKeyRead()) << "not key by key again";
  EXPECT_EQ(run.Settings().c_lflag & (ICANON | ECHO), 0u);
  Answer(run, "50");
  const int status = run.Finish();
  ASSERT_TRUE(WIFEXITED(status)) << run.Screen();
  EXPECT_EQ(WEXITSTATUS(status), 0) << run.Screen();
  EXPECT_NE(run.Screen().find(LevelPrompt + "50\r\n"), std::string::npos) << "keys echoed: " << run.Screen();
  ExpectSameSettings(run.Settings(), run.Before());
}

}  // namespace
