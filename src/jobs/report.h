// What a job tells as it works, apart from who shows it: jobs report, one printer writes the
// console.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "progress.h"
#include "text.h"

namespace tessalind {

/// Where a job, its tag step and its checks tell what they do.
struct Report {
  virtual ~Report() = default;
  /// One piece of the job's block: whole lines ending in "\n", or the start of a line.
  virtual void print(const std::string& text) = 0;
  /// Where the job's running ffmpeg stands; shown on a terminal for the job in front only.
  virtual void progress(const RunProgress&) {}
  /// The ffmpeg run has ended: its progress line, if shown, goes.
  virtual void end_progress() {}
  /// One whole line, whatever the text holds: a name with a line feed in it shows the feed, so
  /// no name can print a line of its own.
  void line(const std::string& text) { print(visible_text(text) + "\n"); }
  /// Each line of the text, split at its line feeds, as one whole line.
  void lines(std::string_view text) {
    for (size_t end; !text.empty(); text.remove_prefix(std::min(end + 1, text.size()))) {
      end = std::min(text.find('\n'), text.size());
      line(std::string(text.substr(0, end)));
    }
  }
};

/// A report kept as text, for the tests and for callers that show it later.
struct TextReport : Report {
  std::string text;
  void print(const std::string& piece) override { text += piece; }
};

}  // namespace tessalind
