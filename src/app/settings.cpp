/*
 * Turns the raw text of environment settings into values, in pairs: one function reads a setting
 * and falls back without a word, its partner tells whether the text was taken as written and fills
 * the warning if not. They share no state and need no order, but each pair must agree on the texts
 * it accepts.
 */
#include "settings.h"

#include "paths.h"

namespace tessalind {

std::optional<int> parse_worker_count(const std::string& text) {
  // Six digits at most keep std::stoi from overflowing; signs and spaces fail the digit test, so
  // "+4" gives none.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int count = std::stoi(text);
  // Digits alone still let zero through: "000" ends here, while "08" gives 8.
  if (count < 1) return std::nullopt;
  return count;
}

bool check_worker_setting(const std::optional<std::string>& setting, std::string* warning) {
  if (!setting || parse_worker_count(*setting)) return true;
  *warning = "Warning: TESSALIND_JOBS=\"" + *setting +
             "\" is not a whole number from 1 up - using one worker per processor";
  return false;
}

bool subfolders_on(const std::optional<std::string>& setting) { return setting && *setting == "1"; }

bool check_subfolder_setting(const std::optional<std::string>& setting, std::string* warning) {
  if (!setting || *setting == "0" || *setting == "1") return true;
  *warning = "Warning: TESSALIND_SUBFOLDERS=\"" + *setting +
             "\" is neither 0 nor 1 - folders are scanned without their subfolders";
  return false;
}

std::optional<std::string> output_folder_of(const std::optional<std::string>& setting) {
  if (!setting || setting->empty()) return std::nullopt;
  return normal_path(*setting);
}

bool check_output_setting(const std::optional<std::string>& setting, std::string* warning) {
  if (!setting || !setting->empty()) return true;
  *warning = "Warning: TESSALIND_OUTPUT is empty - each new file goes beside its source";
  return false;
}

bool skip_existing_on(const std::optional<std::string>& setting) {
  return setting && *setting == "skip";
}

bool check_existing_setting(const std::optional<std::string>& setting, std::string* warning) {
  // No text stands for off here, so even "0" or an empty value warns.
  if (!setting || *setting == "skip") return true;
  *warning = "Warning: TESSALIND_EXISTING=\"" + *setting +
             "\" is not skip - a new file takes a free name beside an existing one";
  return false;
}

bool check_mode_on(const std::optional<std::string>& setting) { return setting && *setting == "1"; }

bool check_check_setting(const std::optional<std::string>& setting, std::string* warning) {
  // Set but empty is not unset: it warns, and check_mode_on reads it as off.
  if (!setting || *setting == "0" || *setting == "1") return true;
  *warning = "Warning: TESSALIND_CHECK=\"" + *setting +
             "\" is neither 0 nor 1 - the files are converted, not checked";
  return false;
}

}  // namespace tessalind
