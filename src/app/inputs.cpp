#include "inputs.h"

#include <algorithm>
#include <optional>
#include <set>

#include "format.h"
#include "output_lock.h"
#include "paths.h"

namespace tessalind {
namespace {

bool is_audio_file_name(const std::string& path) { return format_for_name(path) != nullptr; }

// An output another run (or another job of ours) has marked and not yet reported done: half a
// file, or one whose success was never told.
const char* const BEING_WRITTEN = "another conversion is writing it";

// Appends the folder's WAV and M4A files, and names each one it cannot reach, or that another
// run is writing, with the reason, in the order of their names; subfolders named like them are
// passed over. A listing that fails keeps what it found so far.
void scan_folder(const std::string& folder, std::vector<std::string>& files, std::ostream& out) {
  out << "Scanning folder: " << shown_name(folder) << '\n';
  std::string error;
  std::vector<std::string> names;
  const bool listed = folder_entries(folder, &names, &error);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!is_audio_file_name(name)) continue;
    const std::string joined = join_path(folder, name);
    std::string reason = unusable_name_reason(name);
    if (reason.empty()) {
      if (is_regular_file(joined)) {
        if (!is_being_written(joined)) {
          files.push_back(normal_path(joined));
          continue;
        }
        reason = BEING_WRITTEN;
      } else if (is_directory(joined)) {
        continue;
      } else {
        reason = unreachable_reason(joined);
        if (reason.empty()) reason = "not a file or folder";
      }
    }
    out << "  Skipped: " << name << " (" << reason << ")\n";
  }
  if (!listed) out << "  Error: " << folder << " - " << error << '\n';
}

// One file under several names (a link, "../music/a.wav" beside "a.wav") is converted once,
// under the first of its names in the sorted list; a file whose identity cannot be read is told
// apart by its path text alone.
std::vector<std::string> without_repeated_files(const std::vector<std::string>& sorted) {
  std::vector<std::string> kept;
  std::set<FileIdentity> seen;
  for (const std::string& file : sorted) {
    const std::optional<FileIdentity> identity = file_identity(file);
    if (!identity || seen.insert(*identity).second) kept.push_back(file);
  }
  return kept;
}

}  // namespace

std::vector<std::string> gather_input_files(const std::vector<std::string>& arguments,
                                            std::ostream& out) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (is_regular_file(argument)) {
      if (!is_audio_file_name(argument)) continue;
      if (is_being_written(argument))
        out << "Skipped: " << shown_name(argument) << " (" << BEING_WRITTEN << ")\n";
      else files.push_back(normal_path(argument));
    } else if (is_directory(argument)) {
      scan_folder(argument, files, out);
    } else {
      out << "Skipped: " << shown_name(argument) << " (" << unreachable_reason(argument) << ")\n";
    }
  }
  return files;
}

std::vector<std::string> in_batch_order(std::vector<std::string> files) {
  // Byte order of UTF-8 is code point order. The paths are in their normal form, so a file
  // named and also found in a named folder ("music/a.wav" and "music\\a.wav" on Windows) is
  // converted once.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return without_repeated_files(files);
}

}  // namespace tessalind
