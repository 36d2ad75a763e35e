// Paths on POSIX systems: "/" alone separates, names are bytes, open(O_EXCL) claims a name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "output_lock.h"
#include "paths.h"

namespace tessalind {

const char PATH_SEPARATOR = '/';

bool is_separator(char c) { return c == '/'; }

size_t root_length(const std::string& path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

std::filesystem::path file_system_path(const std::string& utf8) { return utf8; }

// A name is bytes here: whatever a listing gives opens.
bool is_usable_name(const std::string&, std::string*) { return true; }

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), 0, static_cast<uint64_t>(info.st_ino)};
}

std::optional<FileState> file_state(FileHandle file) {
  struct stat info;
  if (fstat(static_cast<int>(file), &info) != 0) return std::nullopt;
  constexpr int64_t NANOSECONDS = 1000000000;
  FileState state;
  state.identity = {static_cast<uint64_t>(info.st_dev), 0, static_cast<uint64_t>(info.st_ino)};
  state.size = static_cast<uint64_t>(info.st_size);
  state.modified = info.st_mtim.tv_sec * NANOSECONDS + info.st_mtim.tv_nsec;
  state.changed = info.st_ctim.tv_sec * NANOSECONDS + info.st_ctim.tv_nsec;
  return state;
}

// The common answers in the program's words, the rare ones in the system's.
bool is_reachable(const std::string& path, std::string* why) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)))
    return true;
  // ENOTDIR too: "a.wav/x.wav" names nothing.
  if (status.type() == std::filesystem::file_type::not_found) *why = "not found";
  else if (ec == std::errc::filename_too_long) *why = "the path is too long";
  else if (ec == std::errc::permission_denied) *why = "permission denied";
  else if (ec == std::errc::too_many_symbolic_link_levels) *why = "too many levels of links";
  else if (ec) *why = ec.message();
  else *why = "not a file or folder";
  return false;
}

bool folder_entries(const std::string& folder, std::vector<std::string>* names,
                    std::string* error) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    names->push_back(it->path().filename().string());
  if (ec) *error = ec.message();
  return !ec;
}

namespace {

// The descriptor, moved to 3 or above: one held open while the file is written must not be 0, 1
// or 2, which a program started with standard output closed has free, or the console's lines
// would go into the file. -1 when it cannot be moved.
int kept_clear_of_standard_streams(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace

// O_EXCL makes the test and the creation one step, so two runs in one folder can never both
// take a name, and it fails on any link, even a dangling one, which ffmpeg would otherwise
// write through to wherever it points. The mark goes on the same descriptor straight away, so
// another run finds the new file marked. A file system without locks leaves the file unmarked,
// as every file was before there were marks, rather than failing the job. The folder is opened
// beside it, so that the file can be removed from it after a move (unlinkat); a folder we may
// write in but not open leaves that to the path.
Creation create_new_file(const std::string& path, MadeFile* made, std::string* error) {
  *made = MadeFile{};
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) return Creation::Exists;
  if (fd < 0 || (fd = kept_clear_of_standard_streams(fd)) < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return Creation::Failed;
  }
  made->file = fd;
  made->marked = lock_output(fd);
  const size_t separator = path.find_last_of('/');
  const std::string folder = separator == std::string::npos ? "." : path.substr(0, separator + 1);
  made->name = path.substr(separator == std::string::npos ? 0 : separator + 1);
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) made->folder = kept_clear_of_standard_streams(folder_fd);
  return Creation::Created;
}

// The name is removed only while it is still the file held: after a move, another file may
// have taken it in the folder's old place, which the folder's descriptor never reaches, or in
// the folder itself.
bool remove_made_file(const MadeFile& made, const std::string& path, std::string* error) {
  struct stat held {
  }, there{};
  if (made.file < 0 || made.folder < 0) {
    if (unlink(path.c_str()) == 0) return true;
    *error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
  }
  if (fstat(static_cast<int>(made.file), &held) != 0) {
    *error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
  }
  // No name links to it any more: someone removed it, or its folder with it.
  if (held.st_nlink == 0) return true;
  if (fstatat(static_cast<int>(made.folder), made.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
  }
  if (held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
    *error = "cannot remove " + path + ": another file has taken its name";
    return false;
  }
  if (unlinkat(static_cast<int>(made.folder), made.name.c_str(), 0) == 0) return true;
  *error = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

bool remove_file(const std::string& path, std::string* error) {
  if (unlink(path.c_str()) == 0) return true;
  *error = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

Creation make_folder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0777) == 0) return Creation::Created;
  if (errno == EEXIST) return Creation::Exists;
  *error = "cannot make the folder " + path + ": " + std::strerror(errno);
  return Creation::Failed;
}

bool remove_empty_folder(const std::string& path, std::string* error) {
  if (rmdir(path.c_str()) == 0) return true;
  *error = "cannot remove the folder " + path + ": " + std::strerror(errno);
  return false;
}

bool copy_modification_time(const std::string& from, const std::string& to, std::string* error) {
  struct stat source {};
  if (::stat(from.c_str(), &source) != 0) {
    *error = "cannot read the time of " + from + ": " + std::strerror(errno);
    return false;
  }
  // The access time is left as it is: only the modification time is the source's.
  const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0) return true;
  *error = "cannot set the time of " + to + ": " + std::strerror(errno);
  return false;
}

}  // namespace tessalind
