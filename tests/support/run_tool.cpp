#include "run_tool.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t NobodyId = 65534;

// The tool as an unprivileged user can start it: the build may lie in a
// folder only its owner can enter (a root user's home, a mktemp -d folder),
// so a copy goes into a folder of its own under the system's temporary
// folder, open to everyone, removed when the tests end. What the tool
// loads (libsndfile, the C++ runtime) comes from the system.
std::string ToolFolder;

void RemoveToolFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(ToolFolder, ignored);
}

const std::string &ToolForEveryone() {
  static const std::string tool = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonitra-tool-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ToolFolder = pattern;
    std::atexit(RemoveToolFolder);
    const std::string copy = ToolFolder + "/sonitra";
    std::filesystem::copy_file(SONITRA_EXE, copy);
    if (chmod(ToolFolder.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("chmod");
    return copy;
  }();
  return tool;
}

[[noreturn]] void StartTool(const std::string &program, const std::vector<std::string> &args,
                            const std::string &folder, const ToolLimits &limits, int input, int output,
                            int errors) {
  dup2(input, STDIN_FILENO);
  dup2(errors, STDERR_FILENO);
  if (limits.closedOutput) {
    close(STDOUT_FILENO);
  } else {
    dup2(output, STDOUT_FILENO);
  }
  if (chdir(folder.c_str()) != 0) _exit(126);
  // A file-size limit ends a process by SIGXFSZ unless it ignores that itself.
  std::signal(SIGXFSZ, SIG_DFL);
  if (limits.maxFileBytes >= 0) {
    const rlimit limit{static_cast<rlim_t>(limits.maxFileBytes), static_cast<rlim_t>(limits.maxFileBytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (limits.asNobody && (setgid(NobodyId) != 0 || setuid(NobodyId) != 0)) _exit(126);
  std::vector<char *> argv;
  std::string name = program;
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (auto &arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Last: the harness itself allocates nothing more under the tool's limit.
  if (limits.maxMemoryBytes >= 0) {
    const rlimit limit{static_cast<rlim_t>(limits.maxMemoryBytes), static_cast<rlim_t>(limits.maxMemoryBytes)};
    setrlimit(RLIMIT_AS, &limit);
  }
  execv(name.c_str(), argv.data());
  _exit(127);
}

}  // namespace

namespace {

struct Started {
  pid_t child;
  int keys;
  int screen;
  int errors;
};

Started Start(const std::vector<std::string> &args, const std::string &folder, const ToolLimits &limits) {
  int input[2];
  int output[2];
  // Closed on exec: a tool started meanwhile from another thread must not
  // keep this run's pipes open (dup2 gives this child its own ends).
  int errors[2];
  // Found before the fork: the child only starts it.
  const std::string program = limits.asNobody ? ToolForEveryone() : SONITRA_EXE;
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    close(input[1]);
    close(output[0]);
    close(errors[0]);
    StartTool(program, args, folder, limits, input[0], output[1], errors[1]);
  }
  close(input[0]);
  close(output[1]);
  close(errors[1]);
  return {child, input[1], output[0], errors[0]};
}

// A few keys fit in the pipe's buffer at once. A tool that refused its
// command line before reading a key has closed the pipe: the keys are lost,
// as typed keys would be, and the SIGPIPE that the write raises is taken
// here, blocked, rather than ending the test.
void Type(int keys, const std::string &text) {
  if (text.empty()) return;
  sigset_t pipe;
  sigset_t saved;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &saved);
  const bool written = write(keys, text.data(), text.size()) >= 0;
  const bool closed = !written && errno == EPIPE;
  if (closed) {
    const timespec none = {0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (!written && !closed) throw std::runtime_error("write");
}

// Reads the screen until it shows the cue (or, with no cue, to the end).
bool ReadScreen(int screen, std::string &output, const std::string &cue) {
  char buffer[4096];
  ssize_t count;
  while (cue.empty() || output.find(cue) == std::string::npos) {
    count = read(screen, buffer, sizeof buffer);
    if (count <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

ToolRun Finish(const Started &tool, std::string output) {
  close(tool.keys);
  ReadScreen(tool.screen, output, "");
  close(tool.screen);
  // The few lines of standard error fit in its pipe until the screen ends.
  std::string errors;
  ReadScreen(tool.errors, errors, "");
  close(tool.errors);
  int status = 0;
  waitpid(tool.child, &status, 0);
  ToolRun run;
  run.output = std::move(output);
  run.errors = std::move(errors);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string> &args, const std::string &keys, const std::string &folder,
                const ToolLimits &limits) {
  const Started tool = Start(args, folder, limits);
  Type(tool.keys, keys);
  return Finish(tool, "");
}

ToolRun RunToolAnswering(const std::vector<std::string> &args, const std::string &keys, const std::string &folder,
                         const std::string &cue, const std::function<void()> &meanwhile, const std::string &answer) {
  const Started tool = Start(args, folder, {});
  Type(tool.keys, keys);
  std::string output;
  if (ReadScreen(tool.screen, output, cue)) {
    meanwhile();
    Type(tool.keys, answer);
  }
  return Finish(tool, output);
}

ToolRun RunToolWatched(const std::vector<std::string> &args, const std::string &keys, const std::string &folder,
                       const ToolLimits &limits, const std::function<void(int pid)> &meanwhile) {
  const Started tool = Start(args, folder, limits);
  meanwhile(tool.child);
  Type(tool.keys, keys);
  return Finish(tool, "");
}

ToolRun RunToolMeanwhile(const std::vector<std::string> &args, const std::string &keys, const std::string &folder,
                         const std::string &cue, const std::function<void(int pid)> &meanwhile) {
  const Started tool = Start(args, folder, {});
  Type(tool.keys, keys);
  std::string output;
  if (cue.empty() || ReadScreen(tool.screen, output, cue)) meanwhile(tool.child);
  return Finish(tool, output);
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sonitra-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  chmod(path_.c_str(), 0777);  // a test may run the tool without root's rights
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileIsThere(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

std::string RealFixture(const std::string &name) { return std::string(FIXTURES_DIR) + "/real/" + name; }
