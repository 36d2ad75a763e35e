// Progress of a running ffmpeg conversion: read from its statistics lines, drawn as one line.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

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

/// A progress line drawn in place on a terminal while one ffmpeg run lasts.
struct ProgressDrawer {
  std::ostream* terminal = nullptr;  ///< where to draw; null: nothing is drawn
  int width = 80;                    ///< the terminal's columns
  double total_seconds = 0;          ///< the source's duration
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool shown = false;  ///< whether a line stands on the terminal now
  StatsReader reader;
};

/// Reads the next bytes of ffmpeg's standard error and redraws the line, from half a second
/// into the run on, so that short files do not flicker.
void show_progress(ProgressDrawer& drawer, std::string_view err_bytes);

/// Erases the line, when one was drawn, so the screen holds what it held before the run.
void end_progress(ProgressDrawer& drawer);

}  // namespace tessalind
