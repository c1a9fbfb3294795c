// Files on POSIX.
#include <sonitra/platform.h>

#include <sys/stat.h>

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
