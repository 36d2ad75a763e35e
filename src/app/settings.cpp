/*
 * Reads the batch's settings from their text and words a warning for each value it refuses; an
 * unset one passes in silence.
 */
#include "settings.h"

namespace tessalind {

std::optional<int> parse_worker_count(const std::string& text) {
  // Six digits at most keep the value to 999999, so stoi cannot overflow an int; a sign or a space
  // fails the digit test, while "007" passes as 7.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int count = std::stoi(text);
  if (count < 1) return std::nullopt;
  return count;
}

std::string worker_setting_warning(const std::optional<std::string>& setting) {
  if (!setting || parse_worker_count(*setting)) return "";
  return "Warning: TESSALIND_JOBS=\"" + *setting +
         "\" is not a whole number from 1 up - using one worker per processor";
}

bool subfolders_on(const std::optional<std::string>& setting) { return setting && *setting == "1"; }

std::string subfolder_setting_warning(const std::optional<std::string>& setting) {
  if (!setting || *setting == "0" || *setting == "1") return "";
  return "Warning: TESSALIND_SUBFOLDERS=\"" + *setting +
         "\" is neither 0 nor 1 - folders are scanned without their subfolders";
}

}  // namespace tessalind
