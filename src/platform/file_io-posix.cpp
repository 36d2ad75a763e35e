// File access on POSIX systems: descriptors with pread and pwrite, retried on EINTR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"

namespace tessalind {

// Turns each system call's result into true or false, with errno's text in *error on failure
// alone. Reads and writes carry their own offset, so the descriptor's file position plays no part
// and calls on one handle share no state here.
const FileHandle NO_FILE = -1;

bool open_file(const std::string& path, bool writable, FileHandle* file, std::string* error) {
  int fd;
  // Without O_CREAT a missing file is an error; O_CLOEXEC keeps the descriptor out of programs run
  // by our children.
  do fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  *file = fd < 0 ? NO_FILE : fd;
  if (fd < 0) *error = std::strerror(errno);
  return fd >= 0;
}

void close_file(FileHandle file) {
  // NO_FILE is passed over, so an output recorded without a lock can be closed like the rest.
  if (file >= 0) ::close(static_cast<int>(file));
}

bool file_length(FileHandle file, int64_t* length, std::string* error) {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) == 0) {
    *length = status.st_size;
    return true;
  }
  *error = std::strerror(errno);
  return false;
}

bool read_at(FileHandle file, int64_t offset, char* buffer, size_t size, size_t* got,
             std::string* error) {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(file), buffer, size, offset);
    // Zero is success too: it means end of file, which read_exactly turns into an error.
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return false;
  }
}

bool write_at(FileHandle file, int64_t offset, const char* data, size_t size, size_t* put,
              std::string* error) {
  for (;;) {
    // May write less than asked: if 60 of 100 bytes go at offset 0, write_exactly comes back for
    // 40 at offset 60.
    ssize_t n = ::pwrite(static_cast<int>(file), data, size, offset);
    if (n >= 0) {
      *put = static_cast<size_t>(n);
      return true;
    }
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return false;
  }
}

bool set_file_length(FileHandle file, int64_t size, std::string* error) {
  for (;;) {
    // Bytes added by extending read as zeros.
    if (::ftruncate(static_cast<int>(file), size) == 0) return true;
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return false;
  }
}

}  // namespace tessalind
