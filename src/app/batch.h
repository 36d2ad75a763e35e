// The batch driver: the console dialogue around gathering input files and converting them,
// several at once, with every block shown in batch order.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace tessalind {

/// How a batch runs, beyond its arguments.
struct BatchOptions {
  bool out_is_terminal = false;                ///< progress lines are drawn in place on a terminal
  int columns = 80;                            ///< the terminal's width
  std::optional<std::string> workers_setting;  ///< TESSALIND_JOBS as the environment gave it
  std::optional<std::string> verify_setting;   ///< TESSALIND_VERIFY as the environment gave it
  int processors = 1;                          ///< the processors the program may run on
  Runner runner = run_child;                   ///< what runs ffmpeg and ffprobe
};

/// The whole run, from the tool check to the closing pause read from `in`; the exit status: 0
/// when every file converted or the usage was shown, 1 when one did not or none was found, 2
/// when ffmpeg or ffprobe is missing.
int run_batch(const std::vector<std::string>& arguments, std::ostream& out, std::istream& in,
              const BatchOptions& options = {});

/// A worker count as written: a whole number from 1 up, in decimal digits alone.
std::optional<int> parse_worker_count(const std::string& text);

/// How many files convert at once: the setting when it is a whole number from 1 up, else one
/// per processor; never more than there are files, never fewer than one.
int worker_count(const std::optional<std::string>& setting, int processors, std::size_t files);

/// The warning line for a setting that is not a worker count; empty for a good one or none.
std::string worker_setting_warning(const std::optional<std::string>& setting);

/// The key shared by every job whose candidate output names can meet another's (same folder,
/// same stem but for "_n" endings, same target; letter case aside): such jobs run in batch
/// order, one after the other, so that each gets the name a one-by-one run gives it.
std::string name_group(const std::string& source, const std::string& target_extension);

}  // namespace tessalind
