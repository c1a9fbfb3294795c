// The console on POSIX: one key press, read without echo. On a terminal
// the settings are always put back, also when a signal ends the process.
#include <sonitra/sonitra.h>

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

termios SavedTerminal;
volatile std::sig_atomic_t TerminalChanged = 0;

// The signals that can end the process while it waits for a key.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction SavedActions[sizeof EndingSignals / sizeof EndingSignals[0]];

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

int ReadOneByte() {
  unsigned char byte = 0;
  ssize_t count;
  do {
    count = read(STDIN_FILENO, &byte, 1);
  } while (count < 0 && errno == EINTR);
  return count == 1 ? byte : NoKey;
}

int ReadKeyFromTerminal() {
  struct sigaction action = {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < sizeof EndingSignals / sizeof EndingSignals[0]; ++i) {
    sigaction(EndingSignals[i], &action, &SavedActions[i]);
  }

  termios keyByKey = SavedTerminal;
  keyByKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keyByKey.c_cc[VMIN] = 1;
  keyByKey.c_cc[VTIME] = 0;
  TerminalChanged = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &keyByKey);

  const int key = ReadOneByte();

  RestoreTerminal();
  for (std::size_t i = 0; i < sizeof EndingSignals / sizeof EndingSignals[0]; ++i) {
    sigaction(EndingSignals[i], &SavedActions[i], nullptr);
  }
  return key;
}

}  // namespace

int ReadKey() {
  std::fflush(stdout);  // the prompt must be on screen before the wait
  if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &SavedTerminal) == 0) {
    return ReadKeyFromTerminal();
  }
  return ReadOneByte();
}

