// Files on POSIX, and the standard descriptors and file-size limit the
// process starts with.
#include <sonitra/platform.h>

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
    return nullptr;
  }
  std::FILE *file = fdopen(descriptor, "rb");
  if (file == nullptr) close(descriptor);
  return file;
}

std::FILE *CreateForWriting(const char *name) {
  // Without O_NONBLOCK, opening a pipe that nobody reads would wait forever.
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat status;
  std::FILE *file = nullptr;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && fcntl(fd, F_SETFL, 0) == 0) file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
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
