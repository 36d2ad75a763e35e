// The batch driver: the tool check, the input files gathered, every file converted, several at
// once, with every block shown in batch order, and the dialogue around them.
#pragma once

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
  /// TESSALIND_SUBFOLDERS as the environment gave it
  std::optional<std::string> subfolders_setting;
  std::optional<std::string> output_setting;    ///< TESSALIND_OUTPUT as the environment gave it
  std::optional<std::string> existing_setting;  ///< TESSALIND_EXISTING as the environment gave it
  std::optional<std::string> check_setting;     ///< TESSALIND_CHECK as the environment gave it
  int processors = 1;                           ///< the processors the program may run on
  Runner runner = run_child;                    ///< what runs ffmpeg and ffprobe
};

/// The whole run, from the tool check to the closing pause read from `in`; the exit status: 0
/// when every file converted or the usage was shown, 1 when one did not or none was found, 2
/// when ffmpeg or ffprobe is missing.
int run_batch(const std::vector<std::string>& arguments, std::ostream& out, std::istream& in,
              const BatchOptions& options = {});

}  // namespace tessalind
