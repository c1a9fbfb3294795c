// Output files that appear whole or not at all. Each is written under a
// short temporary name in its own folder and takes its real name only once
// it is written and closed without error, so that a failure, an ending
// signal or a power cut leaves either the file it was to replace, as it
// was, or nothing under the real name. Where a new file cannot take the
// name, the file is written in place as it always was.
#include <sonitra/platform.h>

#include "ending.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden, and ending in no tape's extension: what a crash leaves behind
// must not look like a tape. Eight characters fit wherever a tape's or a
// disk file's name fits.
constexpr char TemporaryPrefix[] = ".SNT";
constexpr int TemporaryDrawn = 4;
constexpr char TemporaryLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int TemporaryTries = 100;  // names taken by other runs in the same folder
// A replaced file's permissions, without set-user-ID, set-group-ID and
// sticky bits: the new file may belong to another user than the old one.
constexpr mode_t KeptPermissions = 0777;
constexpr mode_t NewFileMode = 0666;  // less the umask, as for any file created

// The output under its temporary name. The handler of an ending signal
// reads both, so they are set and cleared only while signals are blocked.
char TemporaryName[PATH_MAX];
volatile std::sig_atomic_t HasTemporary = 0;
std::string FinalName;
unsigned Drawn = 0;

class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t saved_{};
};

std::string FolderOf(const char *name) { return std::string(name, BaseName(name)); }

// A name no other file of the folder has, made with O_EXCL so that no
// other run, and no link planted there, is ever opened.
int CreateTemporary(const std::string &folder) {
  if (Drawn == 0) Drawn = static_cast<unsigned>(getpid()) * 2654435761U ^ static_cast<unsigned>(std::time(nullptr));
  const std::size_t letters = sizeof TemporaryLetters - 1;
  int descriptor = -1;
  for (int i = 0; i < TemporaryTries && descriptor < 0; ++i) {
    std::string name = folder + TemporaryPrefix;
    Drawn = Drawn * 1103515245U + 12345U;
    for (unsigned n = Drawn >> 8, k = 0; k < TemporaryDrawn; ++k, n /= letters) name += TemporaryLetters[n % letters];
    if (name.size() >= sizeof TemporaryName) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const SignalsHeld held;
    descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
    if (descriptor >= 0) {
      std::memcpy(TemporaryName, name.c_str(), name.size() + 1);
      HasTemporary = 1;
    } else if (errno != EEXIST) {
      return -1;
    }
  }
  return descriptor;
}

void RemoveTemporary() {
  const int savedErrno = errno;
  const SignalsHeld held;
  if (HasTemporary != 0) unlink(TemporaryName);
  HasTemporary = 0;
  errno = savedErrno;
}

std::FILE *Opened(int descriptor) {
  std::FILE *file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
  if (file == nullptr && descriptor >= 0) {
    close(descriptor);
    RemoveTemporary();
  }
  return file;
}

// The name's own file, cut to length 0. O_NONBLOCK: a FIFO put there
// since it was looked at would hold the open forever; whatever it is, only
// a regular file is kept.
std::FILE *OpenInPlace(const char *name, bool throughLink) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW);
  const int descriptor = open(name, flags, NewFileMode);
  if (descriptor < 0) return nullptr;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(descriptor, F_SETFL, 0) != 0) {
    close(descriptor);
    errno = EEXIST;
    return nullptr;
  }
  return Opened(descriptor);
}

}  // namespace

const char *NameTakenBy(const char *name, bool throughLink) {
  struct stat status;
  if (lstat(name, &status) != 0) return nullptr;
  if (S_ISLNK(status.st_mode)) {
    if (!throughLink) return "a symbolic link";
    if (stat(name, &status) != 0) return nullptr;  // it leads to no file yet: one is created there
  }
  if (S_ISREG(status.st_mode)) return nullptr;
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
  return "a socket";
}

bool NameFits(const char *name) {
  const std::string folder = FolderOf(name);
  const long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return longest < 0 || std::strlen(BaseName(name)) <= static_cast<std::size_t>(longest);
}

// A file with other hard links is written in place, or those names would
// keep the old contents; a file the user may not write stays refused, as
// it was before files were replaced by a new one.
std::FILE *CreateOutput(const char *name, bool throughLink) {
  struct stat existing;
  const bool exists = lstat(name, &existing) == 0;
  if (exists && S_ISLNK(existing.st_mode) && throughLink) return OpenInPlace(name, true);
  if (exists && !S_ISREG(existing.st_mode)) {
    errno = EEXIST;
    return nullptr;
  }
  if (exists && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) return nullptr;
  if (exists && existing.st_nlink > 1) return OpenInPlace(name, false);

  const int descriptor = CreateTemporary(FolderOf(name));
  if (descriptor < 0) return exists ? OpenInPlace(name, false) : nullptr;
  if (exists && fchmod(descriptor, existing.st_mode & KeptPermissions) != 0) {
    close(descriptor);
    RemoveTemporary();
    return nullptr;
  }
  FinalName = name;
  return Opened(descriptor);
}

// On the disk before it takes the name: after a power cut the name holds
// the old file or the whole new one.
bool FinishOutput(std::FILE *file) {
  bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  int failure = written ? 0 : errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (written && HasTemporary != 0) {
    const SignalsHeld held;
    written = rename(TemporaryName, FinalName.c_str()) == 0;
    if (written) HasTemporary = 0;
    failure = errno;
  }
  RemoveTemporary();
  if (!written) errno = failure;
  return written;
}

void DropOutput(std::FILE *file) {
  if (file != nullptr) std::fclose(file);
  RemoveTemporary();
}

void RemoveUnfinishedOutput() {
  if (HasTemporary != 0) unlink(TemporaryName);
}
