// Reading ffmpeg's statistics lines and drawing the progress line.
#include "progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using namespace tessalind;

struct StatsCase {
  const char* what;
  std::vector<std::string> pieces;  // what each read of the pipe gives
  std::optional<double> seconds;    // of the newest statistics line, after the last piece
  std::optional<double> speed;
  bool any = true;  // false: no line was ended by the last piece
};

TEST(ReadStats, TakesTheNewestEndedLineWhereverTheReadsCut) {
  const std::string line =
      "size=     517kB time=00:00:30.00 bitrate= 141.1kbits/s speed= 596x    \r";
  const std::vector<StatsCase> cases = {
      {"one whole line", {line}, 30.0, 596.0},
      {"cut inside the time",
       {"size=  1kB time=00:0", "0:02.50 bitrate=N/A speed=1.5x\r"},
       2.5,
       1.5},
      {"a carriage return inside a read, the next line begun",
       {"time=00:00:01.00 speed=2x\rtime=00:00:0"},
       1.0,
       2.0},
      {"the begun line finished in the next read",
       {"time=00:00:01.00 speed=2x\rtime=00:00:0", "3.00 speed=3x\r"},
       3.0,
       3.0},
      {"two lines in one read: the newer counts",
       {"time=00:00:01.00 speed=1x\rtime=00:00:02.00 speed=2x\r"},
       2.0,
       2.0},
      {"a line not yet ended says nothing", {"time=00:00:05.00 speed=1x"}, {}, {}, false},
      {"not known yet", {"size=       0kB time=N/A bitrate=N/A speed=N/A    \r"}, {}, {}},
      {"hours past 99", {"time=123:04:05.50 speed=0.9x\r"}, 123 * 3600 + 4 * 60 + 5.5, 0.9},
      {"before the first packet", {"time=-00:00:00.02 speed=N/A\r"}, -0.02, {}},
      {"ffmpeg's other lines are no statistics",
       {"Stream mapping:\n  Stream #0:0 -> #0:0 (pcm_s16le (native) -> alac (native))\n"},
       {},
       {},
       false},
      {"the final line ends with a line feed", {"time=00:01:00.00 speed=50x\n"}, 60.0, 50.0},
  };
  for (const StatsCase& c : cases) {
    StatsReader reader;
    std::optional<FfmpegProgress> newest;
    for (const std::string& piece : c.pieces) newest = read_stats(reader, piece);
    ASSERT_EQ(newest.has_value(), c.any) << c.what;
    if (!newest) continue;
    EXPECT_EQ(newest->seconds.has_value(), c.seconds.has_value()) << c.what;
    if (c.seconds && newest->seconds) {
      EXPECT_NEAR(*newest->seconds, *c.seconds, 1e-9) << c.what;
    }
    EXPECT_EQ(newest->speed.has_value(), c.speed.has_value()) << c.what;
    if (c.speed && newest->speed) {
      EXPECT_NEAR(*newest->speed, *c.speed, 1e-9) << c.what;
    }
  }
}

TEST(ReadStats, ALineThatNeverEndsDoesNotGrowWithoutBound) {
  StatsReader reader;
  for (int i = 0; i < 1000; ++i) read_stats(reader, std::string(1000, 'x'));
  EXPECT_LE(reader.pending.size(), 4096u);
}

TEST(ClockText, MinutesAndSecondsOrHoursToo) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0:00"},       {31.4, "0:31"}, {59.6, "1:00"},
      {3912, "1:05:12"}, {-3, "0:00"},   {360000, "100:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clock_text(seconds), text) << seconds;
}

// Columns a UTF-8 text takes; the line holds ASCII only.
size_t width_of(const std::string& line) { return line.size(); }

TEST(ProgressLine, FitsTheWidthAndNeverWraps) {
  FfmpegProgress progress{31.0, 12.5};
  const double total = 3912;
  EXPECT_EQ(progress_line(progress, total, 80),
            "  [----------------------------------------]   0%  0:31 / 1:05:12  12x");
  FfmpegProgress half{1956.0, std::nullopt};
  EXPECT_EQ(progress_line(half, total, 40), "  [######-------]  50%  32:36 / 1:05:12");
  for (int width = 0; width <= 120; ++width) {
    std::string line = progress_line(progress, total, width);
    EXPECT_LT(width_of(line), static_cast<size_t>(std::max(width, 1))) << width;
  }
  // Past the end, or with no total, the bar stays within its frame.
  EXPECT_EQ(progress_line({5000.0, 1.0}, total, 60).find("100%") != std::string::npos, true);
  EXPECT_NE(progress_line({5.0, std::nullopt}, 0, 60).find("  0%"), std::string::npos);
}

// One row of a terminal `width` columns wide after the bytes: a carriage return goes back to
// its start, any other byte (the line is ASCII) fills the next cell. Whether a byte ever
// reached the last column, where a terminal wraps, is kept.
struct Row {
  explicit Row(int width) : cells(static_cast<size_t>(width), ' ') {}
  void feed(const std::string& bytes) {
    for (char c : bytes) {
      if (c == '\r') {
        column = 0;
        continue;
      }
      if (column + 1 >= cells.size()) reached_last_column = true;
      if (column < cells.size()) cells[column++] = c;
    }
  }
  // What the row shows: trailing blanks look as no text at all.
  std::string shown() const { return cells.substr(0, cells.find_last_not_of(' ') + 1); }
  std::string cells;
  size_t column = 0;
  bool reached_last_column = false;
};

RunProgress running(FfmpegProgress now) {
  RunProgress progress;
  progress.now = now;
  progress.total_seconds = 3912;
  return progress;
}

TEST(ProgressLine, IsRedrawnAndErasedWithBlanksThatCoverEveryLineBefore) {
  // Long lines first, then shorter ones: a speed of many digits, then none, then the end.
  const std::vector<FfmpegProgress> drawings = {
      {31.0, 596.0}, {1956.0, 12.5}, {1956.0, std::nullopt}, {3.0, std::nullopt}};
  for (int width : {120, 80, 60, 40, 30, 12, 2, 1}) {
    Row row(width);
    std::string bytes;
    for (const FfmpegProgress& now : drawings) {
      const std::string drawn = redrawn_progress_line(running(now), width);
      bytes += drawn;
      row.feed(drawn);
      EXPECT_EQ(row.shown(), progress_line(now, 3912, width))
          << width << ": nothing of a longer line before shows past the end of this one";
    }
    const std::string erased = erased_line(width);
    bytes += erased;
    row.feed(erased);
    EXPECT_EQ(row.shown(), "") << width << ": nothing of any line drawn is left";
    EXPECT_EQ(row.column, 0u) << width << ": the next text starts at the left margin";
    EXPECT_FALSE(row.reached_last_column) << width << ": a byte reached the last column";
    EXPECT_EQ(bytes.find('\033'), std::string::npos)
        << width << ": a console that does not take escape sequences shows them as text";
  }
}

}  // namespace
