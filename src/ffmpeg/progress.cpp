#include "progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessalind {
namespace {

// ffmpeg's statistics lines grow no longer than this; anything longer is not one of them, and
// keeping it would let a child that never ends a line grow our memory.
constexpr size_t MAX_PENDING = 4096;

// The number after `key` up to the next blank, or none ("N/A", or no such key).
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  size_t at = line.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + key.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return rest.substr(0, rest.find(' '));
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "HH:MM:SS.ss", where the hours may run past 99; negative before the first packet.
std::optional<double> time_value(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t first = text.find(':');
  size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::optional<double> hours = number(text.substr(0, first));
  std::optional<double> minutes = number(text.substr(first + 1, second - first - 1));
  std::optional<double> seconds = number(text.substr(second + 1));
  if (!hours || !minutes || !seconds) return std::nullopt;
  double total = *hours * 3600 + *minutes * 60 + *seconds;
  return negative ? -total : total;
}

std::optional<FfmpegProgress> stats_of(std::string_view line) {
  std::optional<std::string_view> time = field(line, "time=");
  if (!time) return std::nullopt;
  FfmpegProgress progress;
  progress.seconds = time_value(*time);
  if (std::optional<std::string_view> speed = field(line, "speed=")) {
    std::string_view text = *speed;
    if (!text.empty() && text.back() == 'x') text.remove_suffix(1);
    progress.speed = number(text);
  }
  return progress;
}

std::string percent_text(double fraction) {
  char text[8];
  std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(fraction * 100));
  return text;
}

std::string speed_text(double speed) {
  char text[32];
  std::snprintf(text, sizeof text, speed < 10 ? "%.1fx" : "%.0fx", speed);
  return text;
}

// Columns a UTF-8 text takes on a terminal; all our characters take one each.
size_t columns(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::optional<FfmpegProgress> read_stats(StatsReader& reader, std::string_view bytes) {
  std::optional<FfmpegProgress> newest;
  for (char c : bytes) {
    if (c != '\r' && c != '\n') {
      if (reader.pending.size() < MAX_PENDING) reader.pending += c;
      continue;
    }
    if (std::optional<FfmpegProgress> stats = stats_of(reader.pending)) newest = stats;
    reader.pending.clear();
  }
  return newest;
}

std::string clock_text(double seconds) {
  long total = std::lround(std::max(0.0, seconds));
  long hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
  char text[32];
  if (hours > 0) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, rest);
  else std::snprintf(text, sizeof text, "%ld:%02ld", minutes, rest);
  return text;
}

std::string progress_line(const FfmpegProgress& progress, double total_seconds, int width) {
  double position = progress.seconds.value_or(0);
  double fraction = total_seconds > 0 ? std::clamp(position / total_seconds, 0.0, 1.0) : 0;
  std::string tail = std::string(" ")
                         .append(percent_text(fraction))
                         .append("  ")
                         .append(clock_text(position))
                         .append(" / ")
                         .append(clock_text(total_seconds));
  if (progress.speed) tail.append("  ").append(speed_text(*progress.speed));
  // Two spaces of indent as every line about the file in hand; one column kept free, since a
  // line that fills the last column wraps on some terminals.
  const int room = width - 1 - 2 - static_cast<int>(columns(tail));
  if (room < 0) return "";
  std::string line = "  ";
  const int bar = std::min(room - 2, 40);
  if (bar >= 5) {
    int filled = static_cast<int>(fraction * bar);
    line.append("[").append(filled, '#').append(bar - filled, '-').append("]");
  }
  return line + tail;
}

bool worth_drawing(const RunProgress& progress, bool shown) {
  return shown ||
         std::chrono::steady_clock::now() - progress.started >= std::chrono::milliseconds(500);
}

// Blanks rather than an escape sequence, which a console that does not take them shows as it
// is: every terminal, old or new, overwrites with blanks. They stop a column short of the
// width, as the line does.
std::string redrawn_progress_line(const RunProgress& progress, int width) {
  const std::string line = progress_line(progress.now, progress.total_seconds, width);
  const int rest = std::max(0, width - 1 - static_cast<int>(columns(line)));
  return std::string("\r").append(line).append(static_cast<size_t>(rest), ' ');
}

}  // namespace tessalind
