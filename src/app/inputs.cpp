#include "inputs.h"

#include <algorithm>
#include <optional>
#include <set>

#include "format.h"
#include "output_lock.h"
#include "paths.h"
#include "text.h"

namespace tessalind {
namespace {

bool is_audio_file_name(const std::string& path) { return format_for_name(path) != nullptr; }

// An output another run (or another job of ours) has marked and not yet reported done: half a
// file, or one whose success was never told.
const char* const BEING_WRITTEN = "another conversion is writing it";

// A folder inside the folder, links followed; a name Windows cannot hold is none.
bool is_subfolder(const std::string& folder, const std::string& name) {
  std::string why;
  return is_usable_name(name, &why) && is_directory(join_path(folder, name));
}

// Appends the folder's files of the formats we read, and names each one it cannot reach, or that
// another run is writing, with the reason, in the order of their names; subfolders named like
// them are passed over, and with `subfolders` every subfolder's name is given there instead. A
// listing that fails keeps what it found so far. `shown` is what the Scanning line calls the
// folder.
void scan_folder(const std::string& folder, const std::string& shown, const std::string& below,
                 std::vector<InputFile>& files, std::vector<std::string>* subfolders,
                 std::ostream& out) {
  out << "Scanning folder: " << visible_text(shown) << '\n';
  std::string error;
  std::vector<std::string> names;
  const bool listed = folder_entries(folder, &names, &error);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (subfolders && is_subfolder(folder, name)) {
      subfolders->push_back(name);
      continue;
    }
    if (!is_audio_file_name(name)) continue;
    const std::string joined = join_path(folder, name);
    std::string reason;
    if (is_usable_name(name, &reason)) {
      if (is_regular_file(joined)) {
        if (!is_being_written(joined)) {
          files.push_back({normal_path(joined), below});
          continue;
        }
        reason = BEING_WRITTEN;
      } else if (is_directory(joined)) {
        continue;
      } else {
        if (is_reachable(joined, &reason)) reason = "not a file or folder";
      }
    }
    out << "  Skipped: " << visible_text(name) << " (" << reason << ")\n";
  }
  if (!listed) out << visible_text("  Error: " + folder + " - " + error) << '\n';
}

// The folder and every folder below it, each scanned once, depth first in the order of their
// names: a link to a folder already scanned (a loop back up the tree, a second way to one
// album) is not followed again, nor is the folder outputs go to. Each Scanning line shows the
// path from the named folder down, so that two subfolders of one name ("CD1" of two albums) read
// apart.
void scan_tree(const std::string& top, std::vector<InputFile>& files,
               const std::optional<std::string>& passed_over, std::ostream& out) {
  struct Pending {
    std::string folder, shown, below;
  };
  std::vector<Pending> pending = {{top, shown_name(top), ""}};
  std::set<FileIdentity> scanned;
  if (passed_over)
    if (const std::optional<FileIdentity> outputs = file_identity(*passed_over))
      scanned.insert(*outputs);
  while (!pending.empty()) {
    const Pending next = std::move(pending.back());
    pending.pop_back();
    const std::optional<FileIdentity> identity = file_identity(next.folder);
    if (identity && !scanned.insert(*identity).second) continue;
    std::vector<std::string> subfolders;
    scan_folder(next.folder, next.shown, next.below, files, &subfolders, out);
    // Taken from the back: the first name is scanned first.
    for (auto name = subfolders.rbegin(); name != subfolders.rend(); ++name)
      pending.push_back({join_path(next.folder, *name), join_path(next.shown, *name),
                         join_path(next.below, *name)});
  }
}

// One file under several names (a link, "../music/a.wav" beside "a.wav") is converted once,
// under the first of its names in the sorted list; a file whose identity cannot be read is told
// apart by its path text alone.
std::vector<InputFile> without_repeated_files(const std::vector<InputFile>& sorted) {
  std::vector<InputFile> kept;
  std::set<FileIdentity> seen;
  for (const InputFile& file : sorted) {
    const std::optional<FileIdentity> identity = file_identity(file.path);
    if (!identity || seen.insert(*identity).second) kept.push_back(file);
  }
  return kept;
}

}  // namespace

std::vector<InputFile> gather_input_files(const std::vector<std::string>& arguments,
                                          std::ostream& out, bool subfolders,
                                          const std::optional<std::string>& passed_over) {
  std::vector<InputFile> files;
  for (const std::string& argument : arguments) {
    if (is_regular_file(argument)) {
      if (!is_audio_file_name(argument)) continue;
      if (is_being_written(argument))
        out << "Skipped: " << visible_text(shown_name(argument)) << " (" << BEING_WRITTEN << ")\n";
      else files.push_back({normal_path(argument), ""});
    } else if (is_directory(argument) && subfolders) {
      scan_tree(argument, files, passed_over, out);
    } else if (is_directory(argument)) {
      scan_folder(argument, shown_name(argument), "", files, nullptr, out);
    } else {
      std::string why = "not a file or folder";
      is_reachable(argument, &why);
      out << "Skipped: " << visible_text(shown_name(argument)) << " (" << why << ")\n";
    }
  }
  return files;
}

std::vector<InputFile> in_batch_order(std::vector<InputFile> files) {
  // Byte order of UTF-8 is code point order. The paths are in their normal form, so a file
  // named and also found in a named folder ("music/a.wav" and "music\\a.wav" on Windows) is
  // converted once, as the first argument that reached it gave it.
  std::stable_sort(files.begin(), files.end(),
                   [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const InputFile& a, const InputFile& b) { return a.path == b.path; }),
              files.end());
  return without_repeated_files(files);
}

}  // namespace tessalind
