// The mark on POSIX systems: an open file description's lock (F_OFD_SETLK). A classic fcntl lock
// belongs to the process and goes as soon as it closes any descriptor of the file, which the
// output's proof, TagLib and the way back all do while the file is written; this one stays with
// the descriptor the claim opened until that is closed.
#include <fcntl.h>
#include <unistd.h>

#include "output_lock.h"

namespace tessalind {
namespace {

struct flock mark(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = OUTPUT_LOCK_OFFSET;
  lock.l_len = 1;
  return lock;
}

}  // namespace

bool lock_output(FileHandle file) {
  struct flock lock = mark(F_WRLCK);
  return fcntl(static_cast<int>(file), F_OFD_SETLK, &lock) == 0;
}

// F_OFD_GETLK only asks: no lock is taken, even for a moment. A read lock is what the question
// is about, as it meets the writer's lock alone. O_NONBLOCK, as a named pipe would otherwise
// hold the open until a writer came.
bool is_being_written(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = mark(F_RDLCK);
  const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace tessalind
