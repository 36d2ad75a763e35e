// File access on POSIX systems: descriptors with pread and pwrite, retried on EINTR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"

namespace tessalind {

const FileHandle NO_FILE = -1;

FileHandle open_file(const std::string& path, bool writable, std::string* error) {
  int fd;
  // A signal can interrupt the open before it finishes, so EINTR alone leads to another try.
  // O_CLOEXEC keeps the descriptor from passing to programs this process executes, which could
  // otherwise hold the file open.
  do fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) *error = std::strerror(errno);
  // A failed open leaves fd at -1, the value of NO_FILE, so callers can compare against that.
  return fd;
}

void close_file(FileHandle file) {
  if (file >= 0) ::close(static_cast<int>(file));
}

int64_t file_length(FileHandle file, std::string* error) {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) == 0) return status.st_size;
  *error = std::strerror(errno);
  return -1;
}

int64_t read_at(FileHandle file, int64_t offset, char* buffer, size_t size, std::string* error) {
  for (;;) {
    // The offset goes with the call and the descriptor's own position stays put, so reads at
    // different places need no seek between them.
    ssize_t got = ::pread(static_cast<int>(file), buffer, size, offset);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return -1;
  }
}

int64_t write_at(FileHandle file, int64_t offset, const char* data, size_t size,
                 std::string* error) {
  for (;;) {
    ssize_t put = ::pwrite(static_cast<int>(file), data, size, offset);
    // A count below size is returned as it is; to write the rest, the caller goes on at offset +
    // put.
    if (put >= 0) return put;
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return -1;
  }
}

bool set_file_length(FileHandle file, int64_t size, std::string* error) {
  for (;;) {
    if (::ftruncate(static_cast<int>(file), size) == 0) return true;
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return false;
  }
}

}  // namespace tessalind
