// Path texts: splitting and joining them, and choosing a name that is not yet taken.
#pragma once

#include <string>

namespace tessalind {

/// What follows the path's last "/"; empty when it ends with one.
std::string last_component(const std::string& path);

/// The name after the folder with one "/" between them; the name alone when the folder is empty.
std::string join_path(const std::string& folder, const std::string& name);

/// The path with repeated separators and "." components dropped (".." kept).
std::string normal_path(const std::string& path);

/// The name without its last extension; leading dots belong to the name (".wav" has none).
std::string stem_of(const std::string& name);

/// Whether the path's lower-cased text ends with the lower-case extension.
bool has_extension(const std::string& path, const std::string& extension);

/// Whether a regular file is at the path, links followed.
bool is_regular_file(const std::string& path);

/// Whether a folder is at the path, links followed.
bool is_directory(const std::string& path);

/// Creates the first of stem+ext, stem_2+ext, stem_3+ext... beside the path at which nothing
/// exists, as an empty file of ours that no other run can take; its path, or empty with
/// *error set when no name can be created.
std::string claim_output_path(const std::string& path, const std::string& extension,
                              std::string* error);

/// Removes a file this run created; false, with *error set, when it cannot.
bool remove_file(const std::string& path, std::string* error);

}  // namespace tessalind
