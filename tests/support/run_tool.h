// Runs the tool as a process, as a user would: arguments, keys piped into
// standard input, a working folder; gives back what it printed and how it
// ended.
#ifndef SONITRA_TESTS_RUN_TOOL_H
#define SONITRA_TESTS_RUN_TOOL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ToolRun {
  int status = -1;       // exit status, or 128 + signal number
  std::string output;    // everything written to standard output
  std::string errors;    // everything written to standard error
};

struct ToolLimits {
  long maxFileBytes = -1;      // RLIMIT_FSIZE; SIGXFSZ is left at its default
  bool asNobody = false;       // drop root's rights, so file permissions count
  bool closedOutput = false;   // standard output closed, as `>&-` leaves it
  long maxMemoryBytes = -1;    // RLIMIT_AS, as `ulimit -v` sets it
};

// Keys are the bytes standard input delivers before it ends.
ToolRun RunTool(const std::vector<std::string> &args, const std::string &keys, const std::string &folder,
                const ToolLimits &limits = {});

// Runs the tool and answers as a person at the keyboard would: waits until
// the screen shows `cue`, calls `meanwhile` (which may change files), then
// types `answer`; input ends after it.
ToolRun RunToolAnswering(const std::vector<std::string> &args, const std::string &keys, const std::string &folder,
                         const std::string &cue, const std::function<void()> &meanwhile, const std::string &answer);

// Runs the tool and calls `meanwhile` with its process id before it types
// the keys, so that the process can be looked at while it waits for them.
ToolRun RunToolWatched(const std::vector<std::string> &args, const std::string &keys, const std::string &folder,
                       const ToolLimits &limits, const std::function<void(int pid)> &meanwhile);

// Runs the tool, types the keys, waits until the screen shows `cue` (an
// empty cue: not at all), then calls `meanwhile` with its process id, which
// may end it by a signal; input ends after it.
ToolRun RunToolMeanwhile(const std::vector<std::string> &args, const std::string &keys, const std::string &folder,
                         const std::string &cue, const std::function<void(int pid)> &meanwhile);

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
bool FileIsThere(const std::string &path);
// A real MSX file shipped with the tests.
std::string RealFixture(const std::string &name);

#endif
