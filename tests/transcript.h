// The console lines the program prints, for comparing whole transcripts.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "tag_editor.h"
#include "test_support.h"

using Lines = std::vector<std::string>;

inline const std::string SEPARATOR(60, '=');
inline const std::string PAUSE = "Press Enter to exit...";
/// Stands for any number of lines (ffmpeg's own error text) in an expected transcript.
inline const std::string ANY_LINES = "\x01any lines\x01";

/// Stands for the 16 hex digits of a hash a line shows, which differ from run to run.
inline const std::string ANY_HASH = "\x01hash\x01";

/// The line that says the output's samples were proven to be the source's; `how` is "",
/// " at 24 bits" or " as decoded".
inline std::string verified(const std::string& how = "") {
  return "  ✓ Verified: every sample matches the source" + how + " (SHA-256 " + ANY_HASH + "…)";
}

/// What the Verified line of a FLAC's job adds when the FLAC's own MD5 matched its samples.
inline const std::string FLAC_MD5 = ", whose samples match the MD5 the FLAC carries";

/// What it adds for a FLAC that carries no MD5 of its samples.
inline const std::string FLAC_NO_MD5 = ", a FLAC that carries no MD5 of its samples";

/// What the Verified line of an M4A's job says where the M4A keeps no hash of the samples it
/// was made from: its samples are those ffmpeg decodes.
inline const std::string NO_KEPT_HASH =
    ", as ffmpeg decodes it: the M4A keeps no hash of its samples";

/// A job's lines with its Verified line saying `how` the samples were compared, whatever it said.
inline Lines verified_as(Lines job, const std::string& how) {
  const std::string lead = verified().substr(0, verified().find(" (SHA-256"));
  for (std::string& line : job)
    if (line.rfind(lead, 0) == 0) line = verified(how);
  return job;
}

/// The lines with each shown hash ("SHA-256 " and 16 hex digits) as ANY_HASH.
inline Lines with_any_hash(Lines lines) {
  const std::string lead = "(SHA-256 ";
  for (std::string& line : lines) {
    size_t at = line.find(lead);
    if (at == std::string::npos) continue;
    size_t start = at + lead.size(), end = start;
    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end - start == 16) line.replace(start, 16, ANY_HASH);
  }
  return lines;
}

/// The line after the WAV-to-ALAC tag step that tells what was kept for the way back, which
/// differs from file to file; transcript() shows each such line as this.
inline const std::string KEPT = "  Kept for the way back: …";

/// The lines, each shown hash as ANY_HASH and each line of what was kept as KEPT.
inline Lines normalised(Lines lines) {
  lines = with_any_hash(std::move(lines));
  for (std::string& line : lines)
    if (line.rfind(KEPT.substr(0, KEPT.size() - std::string("…").size()), 0) == 0) line = KEPT;
  return lines;
}

/// The printed lines, normalised.
inline Lines transcript(const std::string& out) { return normalised(split_lines(out)); }

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// The build without TagLib says so before anything else.
inline const std::string TAGLIB_WARNING =
    "Warning: TagLib library not available - enhanced metadata copying will be skipped";

inline Lines start_up() {
  if (tessalind::TAG_EDITOR_AVAILABLE) return {};
  return {TAGLIB_WARNING};
}

inline Lines banner() {
  return start_up() + Lines{SEPARATOR,
                            "Tessalind",
                            "WAV ⇄ ALAC conversion with enhanced quality settings",
                            "Features: Maximum compression, dynamic bit depth, full metadata",
                            SEPARATOR,
                            ""};
}

inline Lines summary(int successful, int failed) {
  return {SEPARATOR,
          "High-Quality Conversion Complete!",
          "Successful: " + std::to_string(successful) + " files",
          "Failed: " + std::to_string(failed) + " files",
          SEPARATOR,
          PAUSE};
}

/// The WAV-to-ALAC job's ffmpeg runs.
inline const std::string ALAC_RUN = "  Executing ALAC conversion...";
inline const std::string ALAC_SUCCESS = "  ✅ ALAC conversion successful!";
inline const std::string ALAC_FAILURE = "  ❌ ALAC conversion failed";
inline const std::string COVER_RETRY = "  Retrying without embedded cover art...";

/// A first ALAC run failing with ffmpeg's error text, and the second, without the cover,
/// starting.
inline Lines alac_retry(const Lines& error_text = {ANY_LINES}) {
  return Lines{ALAC_FAILURE} + error_text + Lines{COVER_RETRY, ALAC_RUN};
}

/// Everything the program prints when ffmpeg or ffprobe cannot be found, with the "Missing:"
/// lines given.
inline Lines missing_tools(const Lines& missing) {
  return start_up() +
         Lines{SEPARATOR,
               "ERROR: FFmpeg is not installed or not found in PATH",
               SEPARATOR,
               "",
               "This program requires FFmpeg to convert audio files.",
               "",
               "Please install FFmpeg:",
               "1. Download from: https://ffmpeg.org/download.html",
               "2. For Windows: https://ffmpeg.org/download.html#build-windows",
               "3. Extract and add to system PATH",
               ""} +
         missing + Lines{"", SEPARATOR, PAUSE};
}

/// The tag step's lines: the first, the last after a copy or none, and an error before the last.
inline const std::string TAG_STEP_START = "  Enhancing metadata with TagLib...";
inline const std::string TAGS_COPIED = "  ✓ Enhanced metadata copy completed";
inline const std::string NO_TAGS_FOUND = "  Enhanced metadata copy: no additional tags found";
inline std::string tag_step_error(const std::string& reason) {
  return "  Enhanced metadata copy error: " + reason;
}

/// The tag step as a job prints it, ending with `last`; the build without TagLib skips it.
inline Lines tag_step(const std::string& last) {
  if (!tessalind::TAG_EDITOR_AVAILABLE) return {};
  return {TAG_STEP_START, last};
}

/// The WAV-to-ALAC tag step ending with `last`, then the line of what it kept.
inline Lines alac_tag_step(const std::string& last) {
  if (!tessalind::TAG_EDITOR_AVAILABLE) return {};
  return tag_step(last) + Lines{KEPT};
}

/// The tag step's lines for a WAV whose tag gives nothing to copy.
inline Lines untagged_step() { return alac_tag_step(NO_TAGS_FOUND); }

/// A WAV-to-ALAC job up to its first ffmpeg run.
inline Lines wav_job_start(const std::string& name, const std::string& output) {
  return {"Converting: " + name, "  Output: " + output, ALAC_RUN};
}

/// A WAV-to-ALAC job that succeeds; the names may hold line ends.
inline Lines wav_job(const std::string& name, const std::string& output) {
  return wav_job_start(name, output) + Lines{ALAC_SUCCESS, verified()} + untagged_step() +
         Lines{""};
}

/// A FLAC- or AIFF-to-ALAC job that succeeds, its tag step ending with `tag_step_last`: such a
/// source keeps no chunks for the way back.
inline Lines source_job(const std::string& name, const std::string& output,
                        const std::string& tag_step_last = NO_TAGS_FOUND,
                        const std::string& how = "") {
  return wav_job_start(name, output) + Lines{ALAC_SUCCESS, verified(how)} +
         tag_step(tag_step_last) + Lines{""};
}

/// A FLAC-to-ALAC job that succeeds, the FLAC's own MD5 matching its samples.
inline Lines flac_job(const std::string& name, const std::string& output,
                      const std::string& tag_step_last = NO_TAGS_FOUND) {
  return source_job(name, output, tag_step_last, FLAC_MD5);
}

/// A WAV-to-ALAC job whose run fails in ffmpeg, from a source without a picture to leave out.
inline Lines failed_wav_job(const std::string& name, const std::string& output) {
  return wav_job_start(name, output) + Lines{ALAC_FAILURE, ANY_LINES, ""};
}

/// A job that cannot create its output file.
inline Lines unwritable_job(const std::string& name, const std::string& output,
                            const std::string& reason) {
  return {"Converting: " + name, "  ❌ Error occurred: cannot create " + output + ": " + reason, ""};
}

/// A WAV-to-ALAC job whose first run fails and whose second, without the cover, succeeds; the
/// tag step ends with `tag_step_last`.
inline Lines wav_job_without_cover(const std::string& name, const std::string& output,
                                   const std::string& tag_step_last) {
  return wav_job_start(name, output) + alac_retry() + Lines{ALAC_SUCCESS, verified()} +
         alac_tag_step(tag_step_last) + Lines{""};
}

/// The WAV tag step's last line after the tags were written.
inline const std::string WAV_TAGS_WRITTEN = "  ✓ Tags written into the WAV file's ID3v2 chunk";

/// The WAV tag step's last line after the tags and the cover were written, and after the cover
/// alone.
inline const std::string WAV_TAGS_AND_COVER_WRITTEN =
    "  ✓ Tags and cover written into the WAV file's ID3v2 chunk";
inline const std::string WAV_COVER_WRITTEN = "  ✓ Cover written into the WAV file's ID3v2 chunk";

/// The WAV tag step for an M4A with tags to carry; the build without TagLib skips it, and an
/// M4A without such tags prints nothing.
inline Lines wav_tag_step() { return tag_step(WAV_TAGS_WRITTEN); }

/// The note of an M4A-to-WAV job whose M4A holds a cover that cannot go into the WAV.
inline const std::string COVER_LEFT_OUT = "  Note: WAV format does not support embedded cover art";

/// The note before the runs for an M4A with a cover: only the build without TagLib, which
/// writes no ID3 chunk, leaves the cover out.
inline Lines cover_note(bool with_cover) {
  if (!with_cover || tessalind::TAG_EDITOR_AVAILABLE) return {};
  return {COVER_LEFT_OUT};
}

/// An M4A-to-WAV job that succeeds at its first run, its tag step printing `tag_lines`: an M4A
/// of another making, which keeps no hash of its samples.
inline Lines m4a_job(const std::string& name, const std::string& output, int bits = 16,
                     const Lines& tag_lines = {}, bool with_cover = false) {
  return Lines{"Converting: " + name, "  Output: " + output} + cover_note(with_cover) +
         Lines{"  Using " + std::to_string(bits) + "-bit PCM format",
               "  Executing high-quality conversion with metadata...",
               "  ✅ WAV conversion successful! (with metadata, no cover art)",
               verified(NO_KEPT_HASH)} +
         tag_lines + Lines{""};
}

/// An M4A-to-WAV job without a cover whose both runs fail.
inline Lines failed_m4a_job(const std::string& name, const std::string& output) {
  return {"Converting: " + name,
          "  Output: " + output,
          "  Using 16-bit PCM format",
          "  Executing high-quality conversion with metadata...",
          "  ❌ Metadata-preserving conversion failed",
          ANY_LINES,
          "  Falling back to basic conversion...",
          "  ❌ Basic conversion also failed",
          ""};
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
