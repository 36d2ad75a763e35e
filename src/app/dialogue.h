// The batch's console dialogue: every text it prints around the jobs' blocks, from the missing
// tools and the banner to the summary and the closing pause.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "probe.h"

namespace tessalind {

/// The warning that the tag library was left out of this build.
void print_library_warning(std::ostream& out);

/// The block that says ffmpeg or ffprobe, or both, cannot be found, and where to get them.
void print_missing_tools(bool has_ffmpeg, bool has_ffprobe, std::ostream& out);

/// The banner that opens every run that found its tools.
void print_banner(std::ostream& out);

/// What to give the program, for a run with no arguments.
void print_usage(std::ostream& out);

/// The line for arguments that named no WAV or M4A file.
void print_none_found(std::ostream& out);

/// How many files the batch converts, and how many of each format.
void print_counts(const std::vector<std::string>& files, std::ostream& out);

/// The line a job's block opens with when the probe read its source's audio.
std::string source_format_line(const AudioInfo& info);

/// The line that tells ffprobe, run twice, gave no report of a job's source; `why` is how the
/// last run ended. With `format_known`, the file's own header gave its format.
std::string no_report_line(const std::string& why, bool format_known);

/// The closing summary: how many files converted and how many did not.
void print_summary(int success_count, int failed_count, std::ostream& out);

/// What a check of the batch found, file by file.
struct CheckCounts {
  int intact = 0;     ///< every sample matches the hash the file carries
  int unhashed = 0;   ///< read whole, with no hash to compare
  int damaged = 0;    ///< differs from its hash, or cannot be read whole
  int unchecked = 0;  ///< could not be checked at all
};

/// The count lines of a check: how many files, and of each kind.
void print_check_counts(const std::vector<std::string>& files, std::ostream& out);

/// The closing block of a check: the files intact and damaged, and those read whole with no hash
/// or not checked where there are any.
void print_check_summary(const CheckCounts& counts, std::ostream& out);

/// Asks for Enter and waits for it on `in`, unless the console is gone.
void pause_for_enter(std::ostream& out, std::istream& in);

}  // namespace tessalind
