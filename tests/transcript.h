// The console lines the program prints, for comparing whole transcripts.
#pragma once

#include <string>
#include <vector>

#include "tag_transfer.h"

using Lines = std::vector<std::string>;

inline const std::string SEPARATOR(60, '=');
inline const std::string PAUSE = "Press Enter to exit...";
/// Stands for any number of lines (ffmpeg's own error text) in an expected transcript.
inline const std::string ANY_LINES = "\x01any lines\x01";

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Lines start_up() {
  if (TAG_EDITOR_AVAILABLE) return {};
  return {"Warning: TagLib library not available - enhanced metadata copying will be skipped"};
}

inline Lines banner() {
  return start_up() + Lines{SEPARATOR, "Tessalind", "WAV ⇄ ALAC conversion with enhanced quality settings",
                            "Features: Maximum compression, dynamic bit depth, full metadata",
                            SEPARATOR, ""};
}

inline Lines summary(int successful, int failed) {
  return {SEPARATOR, "High-Quality Conversion Complete!",
          "Successful: " + std::to_string(successful) + " files",
          "Failed: " + std::to_string(failed) + " files", SEPARATOR, PAUSE};
}

/// The tag step's lines for a WAV whose tag gives nothing to copy.
inline Lines untagged_step() {
  if (!TAG_EDITOR_AVAILABLE) return {};
  return {"  Enhancing metadata with TagLib...", "  Enhanced metadata copy: no additional tags found"};
}

/// A WAV-to-ALAC job that succeeds; the names may hold line ends.
inline Lines wav_job(const std::string& name, const std::string& output) {
  return Lines{"Converting: " + name, "  Output: " + output, "  Executing ALAC conversion...",
               "  ✅ ALAC conversion successful!"} +
         untagged_step() + Lines{""};
}

/// A WAV-to-ALAC job whose two runs both fail in ffmpeg.
inline Lines failed_wav_job(const std::string& name, const std::string& output) {
  return {"Converting: " + name, "  Output: " + output, "  Executing ALAC conversion...",
          "  ❌ ALAC conversion failed", ANY_LINES, "  Retrying without embedded cover art...",
          "  Executing ALAC conversion...", "  ❌ ALAC conversion failed", ANY_LINES, ""};
}

/// An M4A-to-WAV job that succeeds at its first run.
inline Lines m4a_job(const std::string& name, const std::string& output, int bits = 16) {
  return {"Converting: " + name, "  Output: " + output,
          "  Note: WAV format does not support embedded cover art",
          "  Using " + std::to_string(bits) + "-bit PCM format",
          "  Executing high-quality conversion with metadata...",
          "  ✅ WAV conversion successful! (with metadata, no cover art)", ""};
}

/// An M4A-to-WAV job whose both runs fail.
inline Lines failed_m4a_job(const std::string& name, const std::string& output) {
  return {"Converting: " + name, "  Output: " + output,
          "  Note: WAV format does not support embedded cover art", "  Using 16-bit PCM format",
          "  Executing high-quality conversion with metadata...",
          "  ❌ Metadata-preserving conversion failed", ANY_LINES,
          "  Falling back to basic conversion...", "  ❌ Basic conversion also failed", ""};
}

/// The progress mark before a job, completed by the source format or by the job's first line.
inline Lines mark(int i, int n, Lines job, const std::string& source_format = "44100Hz, 16-bit") {
  std::string prefix = "[" + std::to_string(i) + "/" + std::to_string(n) + "] ";
  if (!source_format.empty()) {
    job.insert(job.begin(), prefix + "  Source format: " + source_format);
  } else {
    job[0] = prefix + job[0];
  }
  return job;
}

/// Splits a job's lines again where a name held a line end.
inline Lines split_names(const Lines& lines) {
  Lines out;
  for (const std::string& line : lines) {
    size_t start = 0, end;
    while ((end = line.find('\n', start)) != std::string::npos) {
      out.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(line.substr(start));
  }
  return out;
}

/// Whether the lines match the expected ones, ANY_LINES matching as few lines as it can.
inline bool matches(const Lines& actual, const Lines& expected, size_t a = 0, size_t e = 0) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == ANY_LINES) {
    for (size_t skip = a; skip <= actual.size(); ++skip)
      if (matches(actual, expected, skip, e + 1)) return true;
    return false;
  }
  return a < actual.size() && actual[a] == expected[e] && matches(actual, expected, a + 1, e + 1);
}

/// The lines as one text, for failure messages.
inline std::string join_lines(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += (line == ANY_LINES ? "<any lines>" : line) + "\n";
  return text;
}
