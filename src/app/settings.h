// The settings the environment gives the batch beyond its arguments: TESSALIND_JOBS, the worker
// count asked for, and TESSALIND_SUBFOLDERS, whether folders are scanned to the bottom, read
// here; TESSALIND_VERIFY's switch lives with the check it turns off.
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

}  // namespace tessalind
