/*
 * Splits and joins path texts, then builds on that to claim output names and make folders. The
 * splitting functions share one notion of a root: root_length gives the leading stretch that stays
 * whole. output_candidate turns a source path into its nth name, and claim_output_path tries those
 * names until create_new_file makes one or fails. The MadeFile it fills stays held until let_go
 * closes it.
 */
#include "paths.h"

#include <algorithm>

#include "text.h"

namespace tessalind {
namespace {

size_t last_separator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

// The folder part, root included: "C:" for "C:x.wav", "/" for "/x.wav", empty for "x.wav".
std::string directory_of(const std::string& path) {
  const size_t root = root_length(path);
  const size_t separator = last_separator(path);
  // A separator inside the root belongs to it: in "/x.wav" it is at 0, below a root of 1, so the
  // result is "/" and not empty.
  if (separator == std::string::npos || separator < root) return path.substr(0, root);
  return path.substr(0, separator);
}

}  // namespace

std::string last_component(const std::string& path) {
  const size_t separator = last_separator(path);
  const size_t start = separator == std::string::npos ? 0 : separator + 1;
  // The root is never part of the name: "C:x.wav" has no separator, so start is 0, but on Windows
  // its root of 2 moves the cut to "x.wav".
  return path.substr(std::max(start, root_length(path)));
}

std::string shown_name(const std::string& path) {
  const size_t root = root_length(path);
  size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;
  const std::string name = last_component(path.substr(0, end));
  if (!name.empty() || root == 0) return name;
  std::string shown = path.substr(0, root);
  for (char& c : shown) {
    if (is_separator(c)) c = PATH_SEPARATOR;
  }
  return shown;
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // A bare root such as "C:" names a folder already: "C:x" is x in that drive's current folder.
  const bool ends_open = is_separator(folder.back()) || root_length(folder) == folder.size();
  return ends_open ? folder + name : folder + PATH_SEPARATOR + name;
}

// ".." stays: "link/.." is the folder above where the link points, not the folder holding
// the link, so only the file system can resolve it.
std::string normal_path(const std::string& path) {
  const size_t root = root_length(path);
  std::string result = path.substr(0, root);
  for (char& c : result) {
    if (is_separator(c)) c = PATH_SEPARATOR;
  }
  // The first part goes straight after the root, so "/a" gains no second separator and "C:x" stays
  // relative to its drive. "./a//b/" comes out as "a/b".
  bool first = true;
  size_t start = root;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!first) result += PATH_SEPARATOR;
      result += part;
      first = false;
    }
    start = end + 1;
  }
  return result.empty() ? "." : result;
}

std::string stem_of(const std::string& name) {
  size_t first = name.find_first_not_of('.');
  size_t dot = name.rfind('.');
  // ".wav" has first 1 and dot 0, so it comes back whole; ".a.wav" has dot 2 and gives ".a".
  if (first == std::string::npos || dot == std::string::npos || dot < first) return name;
  return name.substr(0, dot);
}

bool has_extension(const std::string& path, const std::string& extension) {
  std::string lower = to_lower(path);
  // The size test comes first: for a path shorter than the extension the subtraction would wrap
  // and compare would throw.
  return lower.size() >= extension.size() &&
         lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0;
}

std::string output_candidate(const std::string& path, const std::string& extension, int n) {
  const std::string stem = stem_of(last_component(path));
  return join_path(directory_of(path),
                   n == 1 ? stem + extension : stem + "_" + std::to_string(n) + extension);
}

bool claim_output_path(const std::string& path, const std::string& extension, std::string* output,
                       MadeFile* made, std::string* error) {
  error->clear();
  for (int n = 1;; ++n) {
    std::string candidate = output_candidate(path, extension, n);
    // Creating the file is itself the test for a free name, which leaves no gap between a check
    // and its use. Only Exists moves on to the next n.
    switch (create_new_file(candidate, made, error)) {
      case Creation::Created:
        *output = candidate;
        return true;
      case Creation::Failed:
        return false;
      case Creation::Exists:
        break;
    }
  }
}

bool make_folders(const std::string& path, std::vector<std::string>* made, std::string* error) {
  if (path.empty() || is_directory(path)) return true;
  const std::string parent = directory_of(path);
  // A root is its own directory_of, so parent != path ends the recursion there. For "a/b/" the
  // parent is "a/b", made and recorded by the inner call; the outer one then meets Exists and
  // records nothing twice.
  if (!parent.empty() && parent != path && !make_folders(parent, made, error)) return false;
  switch (make_folder(path, error)) {
    case Creation::Created:
      made->push_back(path);
      return true;
    case Creation::Exists:
      // Another run, or another job of ours, may have made it a moment ago.
      if (is_directory(path)) return true;
      *error = "cannot make the folder " + path + ": a file of that name is there";
      return false;
    case Creation::Failed:
      return false;
  }
  return false;
}

bool is_made_file_at(const MadeFile& made, const std::string& path) {
  const std::optional<FileState> held = file_state(made.file);
  const std::optional<FileIdentity> there = file_identity(path);
  // Identity alone is compared, since size and times change as the file is written.
  return held && there && held->identity == *there;
}

void let_go(MadeFile* made) {
  close_file(made->file);
  close_file(made->folder);
  *made = MadeFile{};
}

}  // namespace tessalind
