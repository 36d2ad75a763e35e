#include "paths.h"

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

// A dangling link counts as taken too: ffmpeg would write through it to wherever it points.
// False, with *error set, when the file system cannot tell.
bool is_taken(const std::string& candidate, std::string* error) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(candidate, ec);
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) {
    *error = "cannot check " + candidate + ": " + ec.message();
    return false;
  }
  return status.type() != fs::file_type::not_found;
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

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string free_output_path(const std::string& path, const std::string& extension,
                             std::string* error) {
  error->clear();
  std::string directory = directory_of(path);
  std::string stem = stem_of(last_component(path));
  std::string candidate = join_path(directory, stem + extension);
  for (int n = 2; is_taken(candidate, error); ++n)
    candidate = join_path(directory, stem + "_" + std::to_string(n) + extension);
  return error->empty() ? candidate : std::string();
}

}  // namespace tessalind
