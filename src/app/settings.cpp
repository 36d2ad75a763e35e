#include "settings.h"

namespace tessalind {

std::optional<int> parse_worker_count(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int count = std::stoi(text);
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

}  // namespace tessalind
