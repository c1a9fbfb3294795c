// Files on POSIX.
#include <sonitra/platform.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *BaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool FileExists(const char *name) {
  struct stat status;
  return lstat(name, &status) == 0;
}

std::FILE *OpenForReading(const char *name) {
  std::FILE *file = std::fopen(name, "rb");
  struct stat status;
  if (file != nullptr && (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))) {
    std::fclose(file);
    return nullptr;
  }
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
