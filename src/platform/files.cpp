// Files on POSIX, and the standard descriptors and file-size limit the
// process starts with.
#include <sonitra/platform.h>

#include "ending.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *BaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void SetUpProcess() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    // open() takes the lowest free descriptor: the closed one.
    if (fcntl(descriptor, F_GETFD) == -1) open("/dev/null", O_RDWR);
  }
  std::signal(SIGXFSZ, SIG_IGN);
  CatchEndingSignals();
}

bool FileExists(const char *name) {
  struct stat status;
  return lstat(name, &status) == 0;
}

// O_NONBLOCK: a FIFO with no writer would hold the open forever. Regular
// files, the only ones read, ignore the flag.
std::FILE *OpenForReading(const char *name) {
  const int descriptor = open(name, O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) return nullptr;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
    close(descriptor);
    errno = EISDIR;
    return nullptr;
  }
  std::FILE *file = fdopen(descriptor, "rb");
  if (file == nullptr) close(descriptor);
  return file;
}

bool IsRegularFile(std::FILE *file) {
  struct stat status;
  return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsSameFile(std::FILE *file, const char *name) {
  struct stat opened;
  struct stat named;
  return fstat(fileno(file), &opened) == 0 && stat(name, &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}
