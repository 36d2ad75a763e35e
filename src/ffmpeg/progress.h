// Progress of a running ffmpeg conversion: read from its statistics lines, drawn as one line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"

namespace tessalind {

/// What one of ffmpeg's statistics lines says of the run.
struct FfmpegProgress {
  std::optional<double> seconds;  ///< the position reached, from "time="
  std::optional<double> speed;    ///< the multiple of real time, from "speed="
};

/// Reads ffmpeg's standard error as it arrives, in pieces of any size.
struct StatsReader {
  std::string pending;  ///< the start of a line not yet ended
};

/// Takes the next bytes of ffmpeg's standard error; what the newest statistics line they end
/// says, or none when they end none.
std::optional<FfmpegProgress> read_stats(StatsReader& reader, std::string_view bytes);

/// A position as people read it: "0:31", "1:05:12".
std::string clock_text(double seconds);

/// The progress line in at most `width` columns: a bar, the percentage, the position and the
/// total, and the speed.
std::string progress_line(const FfmpegProgress& progress, double total_seconds, int width);

/// Where one ffmpeg run stands, as a job reports it.
struct RunProgress {
  FfmpegProgress now;                             ///< what its newest statistics line says
  double total_seconds = 0;                       ///< the source's duration
  std::chrono::steady_clock::time_point started;  ///< when the run started
};

/// Whether the run's progress is to be drawn: from half a second into the run on, so that short
/// files do not flicker, and always once a line is shown.
bool worth_drawing(const RunProgress& progress, bool shown);

/// The text that redraws the line in place on a terminal `width` columns wide: back to its
/// start, the line, and blanks over the rest of what any line drawn before may have covered.
std::string redrawn_progress_line(const RunProgress& progress, int width);

}  // namespace tessalind
