#include "batch.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "convert.h"
#include "media_tools.h"
#include "probe.h"
#include "tag_transfer.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

const std::string SEPARATOR(60, '=');

void say(const std::string& line) { std::cout << line << '\n'; }

bool has_extension(const std::string& path, const char* extension) {
  std::string lower = to_lower(path);
  std::string_view ending(extension);
  return lower.size() >= ending.size() &&
         lower.compare(lower.size() - ending.size(), ending.size(), ending) == 0;
}

bool is_audio_file_name(const std::string& path) {
  return has_extension(path, ".wav") || has_extension(path, ".m4a");
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Appends the folder's WAV and M4A files; a listing that fails keeps what it found so far.
void scan_folder(const std::string& folder, std::vector<std::string>& files) {
  say("Scanning folder: " + last_component(folder));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_audio_file_name(name)) continue;
    std::string joined = join_path(folder, name);
    if (is_regular_file(joined)) files.push_back(joined);
  }
  if (ec) say("  Error: " + folder + " - " + ec.message());
}

void print_banner() {
  say(SEPARATOR);
  say("Tessalind");
  say("WAV ⇄ ALAC conversion with enhanced quality settings");
  say("Features: Maximum compression, dynamic bit depth, full metadata");
  say(SEPARATOR);
  say("");
}

void print_usage() {
  say("Usage: Drag and drop WAV files, ALAC files, or folders onto this EXE file.");
  say("- WAV files (.wav) → Convert to ALAC (.m4a) with maximum quality");
  say("- ALAC files (.m4a) → Convert to WAV (.wav) with preserved bit depth");
  say("- Supports 16-bit and 24-bit audio");
  say("- Preserves all metadata and cover art (where supported)");
}

void print_counts(const std::vector<std::string>& files) {
  auto wav_count = std::count_if(files.begin(), files.end(),
                                 [](const std::string& f) { return has_extension(f, ".wav"); });
  auto m4a_count = std::count_if(files.begin(), files.end(),
                                 [](const std::string& f) { return has_extension(f, ".m4a"); });
  say("Processing " + std::to_string(files.size()) + " files:");
  if (wav_count > 0) say("  WAV → ALAC: " + std::to_string(wav_count) + " files");
  if (m4a_count > 0) say("  ALAC → WAV: " + std::to_string(m4a_count) + " files");
  say("");
}

// Probes and converts one file, continuing the progress mark already on the line.
bool convert_one(const std::string& path) {
  auto [metadata, audio_info] = get_audio_info(path);
  if (audio_info) {
    say("  Source format: " + value_text(audio_info->sample_rate) + "Hz, " +
        value_text(audio_info->bit_depth) + "-bit");
  }
  ConversionResult result = has_extension(path, ".wav") ? wav_to_alac(path, metadata, audio_info)
                                                         : alac_to_wav(path, metadata, audio_info);
  return result.has_value();
}

void print_summary(int success_count, int failed_count) {
  say(SEPARATOR);
  say("High-Quality Conversion Complete!");
  say("Successful: " + std::to_string(success_count) + " files");
  say("Failed: " + std::to_string(failed_count) + " files");
  say(SEPARATOR);
}

}  // namespace

void pause_for_enter() {
  std::cout << "Press Enter to exit..." << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

bool check_ffmpeg() {
  bool has_ffmpeg = find_program(FFMPEG);
  bool has_ffprobe = find_program(FFPROBE);
  if (has_ffmpeg && has_ffprobe) return true;
  say(SEPARATOR);
  say("ERROR: FFmpeg is not installed or not found in PATH");
  say(SEPARATOR);
  say("");
  say("This program requires FFmpeg to convert audio files.");
  say("");
  say("Please install FFmpeg:");
  say("1. Download from: https://ffmpeg.org/download.html");
  say("2. For Windows: https://ffmpeg.org/download.html#build-windows");
  say("3. Extract and add to system PATH");
  say("");
  if (!has_ffmpeg) say("Missing: ffmpeg.exe");
  if (!has_ffprobe) say("Missing: ffprobe.exe");
  say("");
  say(SEPARATOR);
  pause_for_enter();
  return false;
}

std::vector<std::string> gather_input_files(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (is_regular_file(argument)) {
      if (is_audio_file_name(argument)) files.push_back(argument);
    } else if (is_directory(argument)) {
      scan_folder(argument, files);
    } else {
      say("Skipped: " + last_component(argument));
    }
  }
  return files;
}

int run_batch(const std::vector<std::string>& arguments) {
  if (!TAG_EDITOR_AVAILABLE) {
    say(std::string("Warning: ") + TAG_LIBRARY_NAME +
        " library not available - enhanced metadata copying will be skipped");
  }
  if (!check_ffmpeg()) return 0;
  print_banner();
  if (arguments.empty()) {
    print_usage();
    pause_for_enter();
    return 0;
  }
  std::vector<std::string> input_files = gather_input_files(arguments);
  if (input_files.empty()) {
    say("Error: No valid WAV or ALAC files found");
    pause_for_enter();
    return 0;
  }
  // Byte order of UTF-8 is code point order.
  std::sort(input_files.begin(), input_files.end());
  input_files.erase(std::unique(input_files.begin(), input_files.end()), input_files.end());
  print_counts(input_files);

  int success_count = 0, failed_count = 0;
  const size_t total = input_files.size();
  for (size_t i = 0; i < total; ++i) {
    std::cout << "[" << i + 1 << "/" << total << "] ";
    if (convert_one(input_files[i])) ++success_count;
    else ++failed_count;
    say("");
  }
  print_summary(success_count, failed_count);
  pause_for_enter();
  return 0;
}
