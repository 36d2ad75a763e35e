#include "convert.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "media_tools.h"
#include "tag_transfer.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

struct TagRow {
  const char* source_key;
  const char* ffmpeg_key;
};

const TagRow metadata_mapping[] = {
    {"title", "title"}, {"artist", "artist"}, {"album", "album"},
    {"albumartist", "album_artist"}, {"album_artist", "album_artist"},
    {"date", "date"}, {"genre", "genre"}, {"track", "track"}, {"disc", "disc"},
};

// The same as metadata_mapping without "disc".
const TagRow wav_metadata_mapping[] = {
    {"title", "title"}, {"artist", "artist"}, {"album", "album"},
    {"albumartist", "album_artist"}, {"album_artist", "album_artist"},
    {"date", "date"}, {"genre", "genre"}, {"track", "track"},
};

void say(const std::string& line) { std::cout << line << '\n'; }

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Leading dots belong to the name, so ".wav" has no extension.
std::string stem_of(const std::string& name) {
  size_t first = name.find_first_not_of('.');
  size_t dot = name.rfind('.');
  if (first == std::string::npos || dot == std::string::npos || dot < first) return name;
  return name.substr(0, dot);
}

// A dangling link counts as taken too: ffmpeg would write through it to wherever it points.
bool is_taken(const std::string& candidate) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(candidate, ec);
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) throw std::runtime_error("cannot check " + candidate + ": " + ec.message());
  return status.type() != fs::file_type::not_found;
}

void announce(const std::string& path, const std::string& output_path, const Metadata& metadata) {
  say("Converting: " + last_component(path));
  if (auto title = metadata.find("title"); title != metadata.end())
    say("  Title: " + value_text(title->second));
  auto album_artist = metadata.find("albumartist");
  if (album_artist == metadata.end()) album_artist = metadata.find("album_artist");
  if (album_artist != metadata.end()) say("  Album Artist: " + value_text(album_artist->second));
  say("  Output: " + last_component(output_path));
}

template <size_t N>
void add_tag_pairs(std::vector<std::string>& argv, const TagRow (&rows)[N], const Metadata& metadata) {
  for (const TagRow& row : rows) {
    auto entry = metadata.find(row.source_key);
    if (entry == metadata.end()) continue;
    argv.push_back("-metadata");
    argv.push_back(std::string(row.ffmpeg_key) + "=" + value_text(entry->second));
  }
}

void add_sample_rate(std::vector<std::string>& argv, const std::optional<AudioInfo>& audio_info) {
  if (!audio_info) return;
  const Value& rate = audio_info->sample_rate;
  bool unset = rate.is_null() || (rate.is_string() && rate.get<std::string>().empty()) ||
               (rate.is_number() && rate.get<double>() == 0);
  if (unset) return;
  argv.push_back("-ar");
  argv.push_back(value_text(rate));
}

void print_error_details(const std::string& error_text) {
  if (!error_text.empty()) say("  Error details: " + trim_white_space(error_text));
}

struct SampleFormat {
  const char* codec;
  const char* line;
};

// A whole-number depth, from a number or from a text of digits alone; 0 otherwise.
long whole_depth(const Value& depth) {
  if (depth.is_number_integer()) return depth.get<long>();
  if (depth.is_number_float()) {
    double value = depth.get<double>();
    // Casting a double beyond long's range is undefined; no such depth exists anyway.
    if (!(value >= 0 && value <= 1024)) return 0;
    return value == static_cast<double>(static_cast<long>(value)) ? static_cast<long>(value) : 0;
  }
  if (!depth.is_string()) return 0;
  const std::string& text = depth.get_ref<const std::string&>();
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stol(text);
}

// Depths between the PCM widths round up, so no bit of a 20-bit or 32-bit source is lost.
SampleFormat sample_format_for(const std::optional<AudioInfo>& audio_info) {
  long depth = audio_info ? whole_depth(audio_info->bit_depth) : 16;
  if (depth >= 17 && depth <= 24) return {"pcm_s24le", "  Using 24-bit PCM format"};
  if (depth >= 25 && depth <= 32) return {"pcm_s32le", "  Using 32-bit PCM format"};
  return {"pcm_s16le", "  Using 16-bit PCM format"};
}

std::vector<std::string> start_vector(const std::string& path) {
  return {FFMPEG, "-i", ffmpeg_path_arg(path)};
}

void finish_vector(std::vector<std::string>& argv, const std::string& output_path) {
  argv.push_back(ffmpeg_path_arg(output_path));
  argv.push_back("-y");
}

// Picks the output name and announces the job; none when no name can be chosen.
std::optional<std::string> begin_job(const std::string& path, const std::string& extension,
                                     const Metadata& metadata) {
  try {
    std::string output_path = free_output_path(path, extension);
    announce(path, output_path, metadata);
    return output_path;
  } catch (const std::exception& failure) {
    say("Converting: " + last_component(path));
    say(std::string("  ❌ Error occurred: ") + failure.what());
    return std::nullopt;
  }
}

// execute_conversion, telling also whether ffmpeg could be started at all.
struct ConversionRun {
  ConversionResult result;
  bool started = false;
};

// Runs an ffmpeg vector with standard output discarded; none, after its line, when
// ffmpeg cannot be started.
std::optional<ChildResult> start_run(const std::vector<std::string>& argv, Capture err) {
  ChildResult run = run_child(argv, Capture::Discard, err);
  if (run.started) return run;
  say("  ❌ Error occurred: " + run.error);
  return std::nullopt;
}

bool succeeded(const ChildResult& run, const std::string& output_path) {
  std::error_code ec;
  return run.exit_status == 0 && fs::exists(output_path, ec);
}

ConversionRun run_conversion(const std::vector<std::string>& argv, const std::string& output_path,
                             const std::string& format_name) {
  say("  Executing " + format_name + " conversion...");
  std::optional<ChildResult> run = start_run(argv, Capture::Lossy);
  if (!run) return {std::nullopt, false};
  if (succeeded(*run, output_path)) {
    say("  ✅ " + format_name + " conversion successful!");
    return {output_path, true};
  }
  say("  ❌ " + format_name + " conversion failed");
  print_error_details(run->err);
  return {std::nullopt, true};
}

// An MP4 cannot hold every picture a WAV may carry (a GIF, say), and then the whole run
// fails; the audio and tags are worth more than the picture stream.
ConversionRun run_without_cover(std::vector<std::string> argv, const std::string& output_path) {
  say("  Retrying without embedded cover art...");
  auto copy = std::find(argv.begin(), argv.end(), "-c:v");
  *copy = "-vn";
  argv.erase(copy + 1);
  return run_conversion(argv, output_path, "ALAC");
}

}  // namespace

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string normal_path(const std::string& path) {
  std::string result = !path.empty() && path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!result.empty() && result.back() != '/') result += '/';
      result += part;
    }
    start = end + 1;
  }
  return result.empty() ? "." : result;
}

std::string free_output_path(const std::string& path, const std::string& extension) {
  std::string directory = directory_of(path);
  std::string stem = stem_of(last_component(path));
  std::string candidate = join_path(directory, stem + extension);
  for (int n = 2; is_taken(candidate); ++n)
    candidate = join_path(directory, stem + "_" + std::to_string(n) + extension);
  return candidate;
}

ConversionResult execute_conversion(const std::vector<std::string>& argv,
                                    const std::string& output_path,
                                    const std::string& format_name) {
  return run_conversion(argv, output_path, format_name).result;
}

ConversionResult wav_to_alac(const std::string& source, const Metadata& metadata,
                             const std::optional<AudioInfo>& audio_info) {
  std::string path = normal_path(source);
  std::optional<std::string> output_path = begin_job(path, ".m4a", metadata);
  if (!output_path) return std::nullopt;

  std::vector<std::string> argv = start_vector(path);
  argv.insert(argv.end(), {"-c:a", "alac", "-compression_level", "12"});
  add_sample_rate(argv, audio_info);
  argv.insert(argv.end(), {"-c:v", "copy", "-movflags", "+faststart", "-map_metadata", "0"});
  add_tag_pairs(argv, metadata_mapping, metadata);
  finish_vector(argv, *output_path);

  ConversionRun run = run_conversion(argv, *output_path, "ALAC");
  if (!run.result && run.started) run = run_without_cover(argv, *output_path);
  if (run.result && TAG_EDITOR_AVAILABLE) run_tag_step(path, *run.result);
  return run.result;
}

ConversionResult alac_to_wav(const std::string& source, const Metadata& metadata,
                             const std::optional<AudioInfo>& audio_info) {
  std::string path = normal_path(source);
  std::optional<std::string> output_path = begin_job(path, ".wav", metadata);
  if (!output_path) return std::nullopt;
  say("  Note: WAV format does not support embedded cover art");
  SampleFormat format = sample_format_for(audio_info);
  say(format.line);

  std::vector<std::string> full = start_vector(path);
  full.insert(full.end(), {"-map", "0:a", "-c:a", format.codec});
  add_sample_rate(full, audio_info);
  full.insert(full.end(), {"-map_metadata", "0"});
  add_tag_pairs(full, wav_metadata_mapping, metadata);
  finish_vector(full, *output_path);

  say("  Executing high-quality conversion with metadata...");
  std::optional<ChildResult> run = start_run(full, Capture::Lossy);
  if (!run) return std::nullopt;
  if (succeeded(*run, *output_path)) {
    say("  ✅ WAV conversion successful! (with metadata, no cover art)");
    return output_path;
  }
  say("  ❌ Metadata-preserving conversion failed");
  print_error_details(run->err);
  say("  Falling back to basic conversion...");

  std::vector<std::string> basic = start_vector(path);
  basic.insert(basic.end(), {"-c:a", format.codec});
  add_sample_rate(basic, audio_info);
  finish_vector(basic, *output_path);
  run = start_run(basic, Capture::Discard);
  if (!run) return std::nullopt;
  if (succeeded(*run, *output_path)) {
    say("  ✅ WAV conversion successful! (audio only)");
    return output_path;
  }
  say("  ❌ Basic conversion also failed");
  return std::nullopt;
}
