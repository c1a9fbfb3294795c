// The console on POSIX: one key press, read without echo. On a terminal,
// key-by-key mode starts with the first key and lasts until the process
// ends, so a key typed between two prompts is not echoed either; the
// settings are put back at every way out, a signal included.
#include <sonitra/platform.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

termios SavedTerminal;
volatile std::sig_atomic_t TerminalChanged = 0;

// The signals that can end the process while the terminal is changed.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreTerminal() {
  if (TerminalChanged != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    TerminalChanged = 0;
  }
}

// Leave the terminal as it was found, then die of the signal as usual.
void OnEndingSignal(int signal) {
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void EnterKeyByKeyMode() {
  if (TerminalChanged != 0 || tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) return;
  struct sigaction action = {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : EndingSignals) sigaction(signal, &action, nullptr);
  std::atexit(RestoreTerminal);

  termios keyByKey = SavedTerminal;
  keyByKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keyByKey.c_cc[VMIN] = 1;
  keyByKey.c_cc[VTIME] = 0;
  TerminalChanged = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &keyByKey);
}

int ReadOneByte() {
  unsigned char byte = 0;
  ssize_t count;
  do {
    count = read(STDIN_FILENO, &byte, 1);
  } while (count < 0 && errno == EINTR);
  return count == 1 ? byte : NoKey;
}

}  // namespace

int ReadKey() {
  std::fflush(stdout);  // the prompt must be on screen before the wait
  if (isatty(STDIN_FILENO) != 0) EnterKeyByKeyMode();
  return ReadOneByte();
}
