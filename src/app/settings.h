// The settings the environment gives the batch beyond its arguments, read here: TESSALIND_JOBS, the
// worker count asked for; TESSALIND_SUBFOLDERS, whether folders are scanned to the bottom;
// TESSALIND_OUTPUT, the folder new files go under; TESSALIND_EXISTING, whether a source whose
// output is already there is passed over; TESSALIND_CHECK, a check that writes nothing.
// TESSALIND_VERIFY's switch lives with the check it turns off.
#pragma once

#include <optional>
#include <string>

namespace tessalind {

/// A worker count as written: a whole number from 1 up, in decimal digits alone.
std::optional<int> parse_worker_count(const std::string& text);

/// Whether the setting is taken as written: a worker count, or none; false, with *warning set to
/// its warning line, when it is not.
bool check_worker_setting(const std::optional<std::string>& setting, std::string* warning);

/// Whether TESSALIND_SUBFOLDERS, as the environment gave it, asks for every subfolder: "1" alone.
bool subfolders_on(const std::optional<std::string>& setting);

/// Whether TESSALIND_SUBFOLDERS is taken as written: 0, 1 or none; false, with *warning set to its
/// warning line, when it is not.
bool check_subfolder_setting(const std::optional<std::string>& setting, std::string* warning);

/// The folder TESSALIND_OUTPUT names, in its normal form; none, beside the sources, when it is
/// unset or empty.
std::optional<std::string> output_folder_of(const std::optional<std::string>& setting);

/// Whether TESSALIND_OUTPUT is taken as written: a folder's path, or none; false, with *warning
/// set to its warning line, when it is empty.
bool check_output_setting(const std::optional<std::string>& setting, std::string* warning);

/// Whether TESSALIND_EXISTING, as the environment gave it, passes over a source whose output is
/// already there: "skip" alone.
bool skip_existing_on(const std::optional<std::string>& setting);

/// Whether TESSALIND_EXISTING is taken as written: skip, or none; false, with *warning set to its
/// warning line, when it is anything else.
bool check_existing_setting(const std::optional<std::string>& setting, std::string* warning);

/// Whether TESSALIND_CHECK, as the environment gave it, asks for a check that writes nothing:
/// "1" alone.
bool check_mode_on(const std::optional<std::string>& setting);

/// Whether TESSALIND_CHECK is taken as written: 0, 1 or none; false, with *warning set to its
/// warning line, when it is not.
bool check_check_setting(const std::optional<std::string>& setting, std::string* warning);

}  // namespace tessalind
