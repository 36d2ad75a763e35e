// The settings the environment gives the batch beyond its arguments: TESSALIND_JOBS, the worker
// count asked for, and TESSALIND_SUBFOLDERS, whether folders are scanned to the bottom, read
// here; TESSALIND_VERIFY's switch lives with the check it turns off.
#pragma once

#include <optional>
#include <string>

namespace tessalind {

/// A worker count as written: a whole number from 1 up, in decimal digits alone.
std::optional<int> parse_worker_count(const std::string& text);

/// The warning line for a setting that is not a worker count; empty for a good one or none.
std::string worker_setting_warning(const std::optional<std::string>& setting);

/// Whether TESSALIND_SUBFOLDERS, as the environment gave it, asks for every subfolder: "1" alone.
bool subfolders_on(const std::optional<std::string>& setting);

/// The warning line for a TESSALIND_SUBFOLDERS that is neither 0 nor 1; empty for a good one or
/// none.
std::string subfolder_setting_warning(const std::optional<std::string>& setting);

}  // namespace tessalind
