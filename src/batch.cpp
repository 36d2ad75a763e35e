/*
 * Runs the whole batch as one console dialogue. The tools are checked first, then the arguments
 * become a list of paths, sorted and without repeats, and each file is probed and converted before
 * the next begins. A file that fails only adds to a count, and the loop goes on. Every return from
 * the driver comes after the closing pause and gives 0, failed conversions included, so failures
 * show in the printed text and not in the exit status.
 */
#include "batch.h"

#include <algorithm>

#include "convert.h"
#include "ffmpeg.h"
#include "paths.h"
#include "probe.h"
#include "subprocess.h"
#include "tag_editor.h"

namespace tessalind {
namespace {

const std::string SEPARATOR(60, '=');

bool is_audio_file_name(const std::string& path) {
  return has_extension(path, ".wav") || has_extension(path, ".m4a");
}

// Appends the folder's WAV and M4A files; a listing that fails keeps what it found so far.
void scan_folder(const std::string& folder, std::vector<std::string>& files, std::ostream& out) {
  out << "Scanning folder: " << last_component(folder) << '\n';
  std::string error;
  for (const std::string& name : folder_entries(folder, &error)) {
    if (!is_audio_file_name(name)) continue;
    std::string joined = join_path(folder, name);
    // The name alone is not enough: a folder called "live.wav" passes the extension test and is
    // dropped here.
    if (is_regular_file(joined)) files.push_back(normal_path(joined));
  }
  if (!error.empty()) out << "  Error: " << folder << " - " << error << '\n';
}

// The WAV and M4A files named by the arguments or found directly inside named folders.
std::vector<std::string> gather_input_files(const std::vector<std::string>& arguments,
                                            std::ostream& out) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (is_regular_file(argument)) {
      // A named file with another extension is passed over without a line; "Skipped" is printed
      // only for an argument that is neither a regular file nor a folder.
      if (is_audio_file_name(argument)) files.push_back(normal_path(argument));
    } else if (is_directory(argument)) {
      scan_folder(argument, files, out);
    } else {
      out << "Skipped: " << last_component(argument) << '\n';
    }
  }
  return files;
}

void pause_for_enter(std::ostream& out, std::istream& in) {
  out << "Press Enter to exit..." << std::flush;
  std::string line;
  // What is typed is thrown away. End of input also ends the wait, so a run whose input is closed
  // or empty does not hang here.
  std::getline(in, line);
}

// Whether ffmpeg and ffprobe are found; prints the missing-tools block if not.
bool check_ffmpeg(std::ostream& out) {
  // Both lookups are done before either result is tested, so that the block below can name both
  // tools when both are missing.
  bool has_ffmpeg = find_program(FFMPEG);
  bool has_ffprobe = find_program(FFPROBE);
  if (has_ffmpeg && has_ffprobe) return true;
  out << SEPARATOR << '\n'
      << "ERROR: FFmpeg is not installed or not found in PATH\n"
      << SEPARATOR << "\n\n"
      << "This program requires FFmpeg to convert audio files.\n\n"
      << "Please install FFmpeg:\n"
      << "1. Download from: https://ffmpeg.org/download.html\n"
      << "2. For Windows: https://ffmpeg.org/download.html#build-windows\n"
      << "3. Extract and add to system PATH\n\n";
  if (!has_ffmpeg) out << "Missing: ffmpeg.exe\n";
  if (!has_ffprobe) out << "Missing: ffprobe.exe\n";
  out << '\n' << SEPARATOR << '\n';
  return false;
}

void print_banner(std::ostream& out) {
  out << SEPARATOR << '\n'
      << "Tessalind\n"
      << "WAV ⇄ ALAC conversion with enhanced quality settings\n"
      << "Features: Maximum compression, dynamic bit depth, full metadata\n"
      << SEPARATOR << "\n\n";
}

void print_usage(std::ostream& out) {
  out << "Usage: Drag and drop WAV files, ALAC files, or folders onto this EXE file.\n"
      << "- WAV files (.wav) → Convert to ALAC (.m4a) with maximum quality\n"
      << "- ALAC files (.m4a) → Convert to WAV (.wav) with preserved bit depth\n"
      << "- Supports 16-bit and 24-bit audio\n"
      << "- Preserves all metadata and cover art (where supported)\n";
}

void print_counts(const std::vector<std::string>& files, std::ostream& out) {
  // The two counts add up to files.size() because gathering lets only these two extensions
  // through. A kind with no files gets no line: three WAV files print the total and the first line
  // alone.
  auto wav_count = std::count_if(files.begin(), files.end(),
                                 [](const std::string& f) { return has_extension(f, ".wav"); });
  auto m4a_count = std::count_if(files.begin(), files.end(),
                                 [](const std::string& f) { return has_extension(f, ".m4a"); });
  out << "Processing " << files.size() << " files:\n";
  if (wav_count > 0) out << "  WAV → ALAC: " << wav_count << " files\n";
  if (m4a_count > 0) out << "  ALAC → WAV: " << m4a_count << " files\n";
  out << '\n';
}

// Probes and converts one file, continuing the progress mark already on the line.
bool convert_one(const std::string& path, std::ostream& out, bool terminal) {
  // The probe's result goes on to the converter even when it holds no audio info; only the source
  // format line depends on that info.
  ProbeResult probe = get_audio_info(path);
  if (const std::optional<AudioInfo>& info = probe.audio_info) {
    out << "  Source format: " << info->sample_rate_text << "Hz, " << info->bit_depth_text
        << "-bit\n";
  }
  // Whatever is not .wav is taken for .m4a, which holds because is_audio_file_name admits nothing
  // else. An extension added there needs its own branch here and its own count in print_counts.
  ConversionResult result = has_extension(path, ".wav") ? wav_to_alac(path, probe, out, terminal)
                                                        : alac_to_wav(path, probe, out, terminal);
  return result.has_value();
}

void print_summary(int success_count, int failed_count, std::ostream& out) {
  out << SEPARATOR << '\n'
      << "High-Quality Conversion Complete!\n"
      << "Successful: " << success_count << " files\n"
      << "Failed: " << failed_count << " files\n"
      << SEPARATOR << '\n';
}

}  // namespace

int run_batch(const std::vector<std::string>& arguments, std::ostream& out, std::istream& in,
              bool out_is_terminal) {
  // Missing tag support only warns and the run goes on, while a missing ffmpeg or ffprobe ends it
  // just below, before the arguments are looked at.
  if (!TAG_EDITOR_AVAILABLE) {
    out << "Warning: " << TAG_LIBRARY_NAME
        << " library not available - enhanced metadata copying will be skipped\n";
  }
  if (!check_ffmpeg(out)) {
    pause_for_enter(out, in);
    return 0;
  }
  print_banner(out);
  if (arguments.empty()) {
    print_usage(out);
    pause_for_enter(out, in);
    return 0;
  }
  std::vector<std::string> input_files = gather_input_files(arguments, out);
  if (input_files.empty()) {
    out << "Error: No valid WAV or ALAC files found\n";
    pause_for_enter(out, in);
    return 0;
  }
  // Byte order of UTF-8 is code point order. The paths are in their normal form, so a file
  // named and also found in a named folder ("music/a.wav" and "music\\a.wav" on Windows) is
  // converted once.
  std::sort(input_files.begin(), input_files.end());
  // unique drops only equal neighbours, so it relies on the sort above: b, a, b becomes a, b, b
  // and then a, b. The total is taken after this, so the progress marks count each file once.
  input_files.erase(std::unique(input_files.begin(), input_files.end()), input_files.end());
  print_counts(input_files, out);

  int success_count = 0, failed_count = 0;
  const size_t total = input_files.size();
  for (size_t i = 0; i < total; ++i) {
    // No line break follows the mark, as convert_one writes on from it; the first of three files
    // opens with "[1/3] ".
    out << "[" << i + 1 << "/" << total << "] ";
    if (convert_one(input_files[i], out, out_is_terminal)) ++success_count;
    else ++failed_count;
    out << '\n';
  }
  print_summary(success_count, failed_count, out);
  pause_for_enter(out, in);
  return 0;
}

}  // namespace tessalind
