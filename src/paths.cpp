#include "paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "text.h"

namespace fs = std::filesystem;

namespace tessalind {
namespace {

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the candidate if nothing is there. O_EXCL makes the test and the creation one step,
// so two runs in one folder can never both take a name, and it fails on any link, even a
// dangling one, which ffmpeg would otherwise write through to wherever it points.
enum class Claim { Taken, Created, Failed };

Claim try_claim(const std::string& candidate, std::string* error) {
  int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    return Claim::Created;
  }
  if (errno == EEXIST) return Claim::Taken;
  *error = "cannot create " + candidate + ": " + std::strerror(errno);
  return Claim::Failed;
}

}  // namespace

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// ".." stays: "link/.." is the folder above where the link points, not the folder holding
// the link, so only the file system can resolve it.
std::string normal_path(const std::string& path) {
  std::string result = !path.empty() && path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!result.empty() && result.back() != '/') result += '/';
      result += part;
    }
    start = end + 1;
  }
  return result.empty() ? "." : result;
}

std::string stem_of(const std::string& name) {
  size_t first = name.find_first_not_of('.');
  size_t dot = name.rfind('.');
  if (first == std::string::npos || dot == std::string::npos || dot < first) return name;
  return name.substr(0, dot);
}

bool has_extension(const std::string& path, const std::string& extension) {
  std::string lower = to_lower(path);
  return lower.size() >= extension.size() &&
         lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string claim_output_path(const std::string& path, const std::string& extension,
                              std::string* error) {
  error->clear();
  std::string directory = directory_of(path);
  std::string stem = stem_of(last_component(path));
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? stem + extension : stem + "_" + std::to_string(n) + extension;
    std::string candidate = join_path(directory, name);
    switch (try_claim(candidate, error)) {
      case Claim::Created:
        return candidate;
      case Claim::Failed:
        return "";
      case Claim::Taken:
        break;
    }
  }
}

bool remove_file(const std::string& path, std::string* error) {
  if (unlink(path.c_str()) == 0) return true;
  *error = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace tessalind
