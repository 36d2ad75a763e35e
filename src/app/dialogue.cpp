/*
 * Turns the batch's facts, such as flags, counts and file names, into the text the user reads,
 * written straight to the stream passed in. Two functions return a string instead, because
 * run_batch's jobs put those lines into their own report blocks. The usage text and the per-format
 * counts loop over formats(), so their wording follows that table. Nothing is remembered between
 * calls, so the order of the blocks on screen is the order in which run_batch calls them.
 */
#include "dialogue.h"

#include <algorithm>

#include "format.h"
#include "interrupt.h"
#include "tag_editor.h"

namespace tessalind {
namespace {

// Parentheses matter here: with braces the two values would be taken as a list of characters,
// giving the two-character text "<=" instead of sixty equals signs.
const std::string SEPARATOR(60, '=');

// "44100Hz, 16-bit", or for a lossy source "44100Hz, AAC".
std::string source_format(const AudioInfo& info) {
  std::string text = std::string(info.sample_rate_text).append("Hz, ");
  if (!is_lossy(info)) return text.append(info.bit_depth_text).append("-bit");
  // Only a to z are raised, by plain arithmetic that no locale can change; digits and signs stay,
  // so "wmav2" becomes "WMAV2".
  for (char c : info.codec) text += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// What the usage line promises of a conversion in this direction.
const char* what_is_kept(const Format& format) {
  return format.direction == Direction::IntoAlac ? "with maximum quality"
                                                 : "with preserved bit depth";
}

}  // namespace

void print_library_warning(std::ostream& out) {
  out << "Warning: " << TAG_LIBRARY_NAME
      << " library not available - enhanced metadata copying will be skipped\n";
}

void print_missing_tools(bool has_ffmpeg, bool has_ffprobe, std::ostream& out) {
  out << SEPARATOR << '\n'
      << "ERROR: FFmpeg is not installed or not found in PATH\n"
      << SEPARATOR << "\n\n"
      << "This program requires FFmpeg to convert audio files.\n\n"
      << "Please install FFmpeg:\n"
      << "1. Download from: https://ffmpeg.org/download.html\n"
      << "2. For Windows: https://ffmpeg.org/download.html#build-windows\n"
      << "3. Extract and add to system PATH\n\n";
  // Each tool is tested by itself, so one or both lines can appear; check_ffmpeg calls this only
  // when at least one is missing.
  if (!has_ffmpeg) out << "Missing: ffmpeg.exe\n";
  if (!has_ffprobe) out << "Missing: ffprobe.exe\n";
  out << '\n' << SEPARATOR << '\n';
}

void print_banner(std::ostream& out) {
  out << SEPARATOR << '\n'
      << "Tessalind\n"
      << "WAV ⇄ ALAC conversion with enhanced quality settings\n"
      << "Features: Maximum compression, dynamic bit depth, full metadata\n"
      << SEPARATOR << "\n\n";
}

void print_usage(std::ostream& out) {
  out << "Usage: Drag and drop ";
  for (const Format& format : formats()) out << format.name << " files, ";
  out << "or folders onto this EXE file.\n";
  for (const Format& format : formats()) {
    const Format& target = target_of(format);
    // The target's first extension is the one shown, so each format that serves as a target needs
    // at least one.
    out << "- " << format.name << " files (" << extension_list(format) << ") → Convert to "
        << target.name << " (" << target.extensions[0] << ") " << what_is_kept(format) << '\n';
  }
  out << "- Supports 16-bit and 24-bit audio\n"
      << "- Preserves all metadata and cover art (where supported)\n";
}

void print_none_found(std::ostream& out) { out << "Error: No valid WAV or ALAC files found\n"; }

void print_counts(const std::vector<std::string>& files, std::ostream& out) {
  out << "Processing " << files.size() << " files:\n";
  for (const Format& format : formats()) {
    // Formats are compared by address, which works only while format_for_name and formats() hand
    // out the same objects. A name of no known format gives null and is counted in the total above
    // but under no format.
    auto count = std::count_if(files.begin(), files.end(),
                               [&](const std::string& f) { return format_for_name(f) == &format; });
    if (count > 0)
      out << "  " << format.name << " → " << target_of(format).name << ": " << count << " files\n";
  }
  out << '\n';
}

std::string source_format_line(const AudioInfo& info) {
  return "  Source format: " + source_format(info);
}

std::string no_report_line(const std::string& why, bool format_known) {
  return "  Note: ffprobe gave no report of this file in two runs (" + why + "); " +
         (format_known ? "its format is the one its own header gives, and no tag is passed on"
                       : "its format is not known");
}

void print_summary(int success_count, int failed_count, std::ostream& out) {
  out << SEPARATOR << '\n'
      << "High-Quality Conversion Complete!\n"
      << "Successful: " << success_count << " files\n"
      << "Failed: " << failed_count << " files\n"
      << SEPARATOR << '\n';
}

void print_check_counts(const std::vector<std::string>& files, std::ostream& out) {
  out << "Checking " << files.size() << " files, writing nothing:\n";
  for (const Format& format : formats()) {
    auto count = std::count_if(files.begin(), files.end(),
                               [&](const std::string& f) { return format_for_name(f) == &format; });
    if (count > 0) out << "  " << format.name << ": " << count << " files\n";
  }
  out << '\n';
}

void print_check_summary(const CheckCounts& counts, std::ostream& out) {
  out << SEPARATOR << '\n'
      << "Check Complete!\n"
      << "Intact: " << counts.intact << " files\n"
      << "Damaged: " << counts.damaged << " files\n";
  // Intact and Damaged are shown even at zero, these two only when they occur. Unhashed files do
  // not make run_batch report failure; unchecked ones do, as damaged ones do.
  if (counts.unhashed > 0)
    out << "Read whole, with no hash to compare: " << counts.unhashed << " files\n";
  if (counts.unchecked > 0) out << "Not checked: " << counts.unchecked << " files\n";
  out << SEPARATOR << '\n';
}

void pause_for_enter(std::ostream& out, std::istream& in) {
  // The prompt has no line break, so without the flush it could stay in the buffer while the
  // program already waits.
  out << "Press Enter to exit..." << std::flush;
  // No one reads a console that is gone: waiting for Enter there would wait for good.
  stop_if_console_gone(out);
  std::string line;
  // What is typed is thrown away, and at the end of the input this returns at once, so a run with
  // empty redirected input does not hang.
  std::getline(in, line);
}

}  // namespace tessalind
