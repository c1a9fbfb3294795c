// The console on POSIX: one key press, read without echo. On a terminal,
// key-by-key mode starts with the first key and lasts until the process
// ends, so a key typed between two prompts is not echoed either; the
// settings are put back at every way out, a signal included, and while
// the tool is stopped (Ctrl-Z) the terminal is the user's again. The
// signals that end the process are caught in every run, terminal or not,
// so that none leaves an unfinished output file behind.
#include <sonitra/platform.h>

#include "ending.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

termios SavedTerminal;
termios KeyByKeyTerminal;
volatile std::sig_atomic_t KeyByKey = 0;         // the run reads keys one by one
volatile std::sig_atomic_t TerminalChanged = 0;  // the terminal is in that mode now

// The signals whose default action ends the process, SIGPIPE among them:
// `sonitra /E GAME.BIN | head -c 300` dies of it.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM};

void RestoreTerminal() {
  if (TerminalChanged != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    TerminalChanged = 0;
  }
}

// Only the foreground process may set its terminal; a run continued in the
// background is set again when it comes to the foreground (SIGCONT).
void ApplyKeyByKey() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (KeyByKey != 0 && (foreground == getpgrp() || foreground == -1)) {
    TerminalChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &KeyByKeyTerminal);
  }
}

// A signal the tool was started with ignored (nohup, a background job of a
// script) stays ignored.
void OnSignal(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  sigaction(signal, nullptr, &action);
  if (action.sa_handler == SIG_IGN) return;
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Leave the terminal as it was found and no half-written output behind,
// then die of the signal as usual.
void OnEndingSignal(int signal) {
  RestoreTerminal();
  RemoveUnfinishedOutput();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Ctrl-Z: give the terminal back, then stop as usual; SIGCONT (fg) takes
// it again. Where nobody could continue the tool (an orphaned process
// group) the stop does not happen, and the tool goes on key by key.
void OnStopSignal(int signal) {
  const int savedErrno = errno;
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(signal);
  OnSignal(signal, OnStopSignal);
  ApplyKeyByKey();
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  ApplyKeyByKey();
  errno = savedErrno;
}

void EnterKeyByKeyMode() {
  if (KeyByKey != 0 || tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) return;
  KeyByKeyTerminal = SavedTerminal;
  KeyByKeyTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  KeyByKeyTerminal.c_cc[VMIN] = 1;
  KeyByKeyTerminal.c_cc[VTIME] = 0;
  OnSignal(SIGTSTP, OnStopSignal);
  OnSignal(SIGCONT, OnContinue);
  std::atexit(RestoreTerminal);
  KeyByKey = 1;
  ApplyKeyByKey();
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

void CatchEndingSignals() {
  for (const int signal : EndingSignals) OnSignal(signal, OnEndingSignal);
}
