// Path texts: splitting and joining them, and choosing a name that is not yet taken; which file
// a path reaches, or why it reaches none.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"

namespace tessalind {

/// The separator this system writes: "/", or "\" on Windows.
extern const char PATH_SEPARATOR;

/// Whether the character separates path components here ("/", and "\" on Windows too).
bool is_separator(char c);

/// How many leading characters of the path name its root: "/" here, or on Windows a drive
/// ("C:" or "C:\"), a share's leading "\\", the "\\?\" prefix or a lone "\".
size_t root_length(const std::string& path);

/// The UTF-8 path as the file system library's path, whatever the system's code page; on
/// Windows its verbatim_path.
std::filesystem::path file_system_path(const std::string& utf8);

/// Whether a file of this name, as a folder's listing gave it, can be opened here; false, with
/// *why set in a few words, when it cannot: on Windows a character it allows in no name (another
/// system made the file). Always true on Linux.
bool is_usable_name(const std::string& name, std::string* why);

/// The name the console shows for a path: its last name, trailing separators aside, or its
/// root as written ("R:\", "/") when it has no other.
std::string shown_name(const std::string& path);

/// The names in the folder, "." and ".." left out; false, with *error set and the names found
/// so far, when the listing fails.
bool folder_entries(const std::string& folder, std::vector<std::string>* names, std::string* error);

/// What an exclusive creation did.
enum class Creation { Created, Exists, Failed };

/// A file this run made, held open from its creation to its end: the mark that it is being
/// written (output_lock.h), where the file system keeps locks, and the way to remove it wherever
/// its folder has been moved since.
struct MadeFile {
  FileHandle file = NO_FILE;    ///< the file itself
  FileHandle folder = NO_FILE;  ///< the folder it was made in (POSIX; NO_FILE on Windows)
  std::string name;             ///< its name there
  bool marked = false;          ///< whether `file` holds the mark
};

/// Creates an empty file at the path unless anything, even a dangling link, is there already, and
/// marks it at once as being written (output_lock.h): *made then holds it, for the caller to let
/// go of when the file is done or removed. *error says why on Failed.
Creation create_new_file(const std::string& path, MadeFile* made, std::string* error);

/// Removes the file this run made, in whatever folder it is now, and only if it is still there
/// under its name: it follows the file, not the path (given for the error's words). false, with
/// *error set, when it cannot; the file is still held either way.
bool remove_made_file(const MadeFile& made, const std::string& path, std::string* error);

/// Whether the file at the path is still the one this run made; false when it was moved or
/// removed, or its state cannot be read.
bool is_made_file_at(const MadeFile& made, const std::string& path);

/// Lets go of the file this run made: its mark, and everything held open for it.
void let_go(MadeFile* made);

/// What follows the path's last separator; empty when it ends with one.
std::string last_component(const std::string& path);

/// The name after the folder with one separator between them; the name alone when the folder is
/// empty.
std::string join_path(const std::string& folder, const std::string& name);

/// The path with repeated separators and "." components dropped (".." kept), each separator
/// written as PATH_SEPARATOR.
std::string normal_path(const std::string& path);

/// The name without its last extension; leading dots belong to the name (".wav" has none).
std::string stem_of(const std::string& name);

/// Whether the path's lower-cased text ends with the lower-case extension.
bool has_extension(const std::string& path, const std::string& extension);

/// Whether a regular file is at the path, links followed.
bool is_regular_file(const std::string& path);

/// Whether a folder is at the path, links followed.
bool is_directory(const std::string& path);

/// What tells one file from another whatever names reach it: the device and inode number, or the
/// volume serial number and the file ID.
struct FileIdentity {
  uint64_t volume = 0;  ///< st_dev, or the volume serial number
  uint64_t high = 0;    ///< the upper half of a 128-bit file ID; 0 for an inode number
  uint64_t low = 0;     ///< st_ino, or the lower half of the file ID
  auto operator<=>(const FileIdentity&) const = default;
};

/// The identity of the file at the path, links followed; none when it cannot be read.
std::optional<FileIdentity> file_identity(const std::string& path);

/// What tells whether a file changed since it was last looked at: which file it is, its length
/// and its times, each in the system's finest unit. A write anywhere in it moves both times.
struct FileState {
  FileIdentity identity;
  uint64_t size = 0;
  int64_t modified = 0;  ///< the modification time
  int64_t changed = 0;   ///< the status change time (POSIX), or the change time (Windows)
  bool operator==(const FileState&) const = default;
};

/// The state of an open file; none when the system cannot say.
std::optional<FileState> file_state(FileHandle file);

/// Whether a file or folder can be reached at the path; false, with *why set in a few words,
/// when none can: "not found", "the path is too long", "permission denied", or the system's own
/// message.
bool is_reachable(const std::string& path, std::string* why);

/// The output name the free-name rule tries `n`th for the path (from 1): stem+ext beside it, then
/// stem_2+ext, stem_3+ext...
std::string output_candidate(const std::string& path, const std::string& extension, int n);

/// Creates the first of stem+ext, stem_2+ext, stem_3+ext... beside the path at which nothing
/// exists, as an empty file of ours that no other run can take, marked as being written, and
/// gives its path and the file held (as create_new_file does); false, with *error set, when no
/// name can be created.
bool claim_output_path(const std::string& path, const std::string& extension, std::string* output,
                       MadeFile* made, std::string* error);

/// Gives the file at `to` the modification time of the file at `from`; false, with *error set,
/// when it cannot.
bool copy_modification_time(const std::string& from, const std::string& to, std::string* error);

/// Removes a file this run created; false, with *error set, when it cannot.
bool remove_file(const std::string& path, std::string* error);

/// Makes the folder at the path, whose parent is there: Created, Exists when anything is there
/// already, or Failed with *error set.
Creation make_folder(const std::string& path, std::string* error);

/// Makes the folder at the path and every folder above it that is missing, appending each one
/// made to *made, the highest first; false, with *error set, when one cannot be made or a file
/// stands in its place.
bool make_folders(const std::string& path, std::vector<std::string>* made, std::string* error);

/// Removes the folder at the path when it is empty; false, with *error set, when it is not or
/// cannot be removed.
bool remove_empty_folder(const std::string& path, std::string* error);

}  // namespace tessalind
