#include "convert.h"

#include <vector>

#include "ffmpeg.h"
#include "paths.h"
#include "subprocess.h"
#include "tag_editor.h"
#include "tag_transfer.h"
#include "text.h"

namespace tessalind {
namespace {

// What one attempt prints around its ffmpeg run.
struct AttemptLines {
  std::vector<const char*> before;
  const char* success;
  const char* failure;
};

// One ffmpeg run of a job. Standard error is captured to show after a failure, or discarded.
struct Attempt {
  std::vector<std::string> arguments;
  Capture err;
  const AttemptLines& lines;
};

// The retry policy. A job runs its attempts in order until one succeeds; an ffmpeg that
// cannot be started ends the job at once, as a second attempt would fail the same way.
//
// WAV to ALAC: with the picture stream copied, then without it. An MP4 cannot hold every
// picture a WAV may carry (a GIF, say), and then the whole run fails; the audio and tags
// are worth more than the picture stream.
const AttemptLines ALAC_WITH_PICTURE = {
    {"  Executing ALAC conversion..."},
    "  ✅ ALAC conversion successful!",
    "  ❌ ALAC conversion failed",
};
const AttemptLines ALAC_WITHOUT_PICTURE = {
    {"  Retrying without embedded cover art...", "  Executing ALAC conversion..."},
    ALAC_WITH_PICTURE.success,
    ALAC_WITH_PICTURE.failure,
};
// M4A to WAV: with the tags passed on, then the audio alone.
const AttemptLines WAV_WITH_TAGS = {
    {"  Executing high-quality conversion with metadata..."},
    "  ✅ WAV conversion successful! (with metadata, no cover art)",
    "  ❌ Metadata-preserving conversion failed",
};
const AttemptLines WAV_AUDIO_ONLY = {
    {"  Falling back to basic conversion..."},
    "  ✅ WAV conversion successful! (audio only)",
    "  ❌ Basic conversion also failed",
};

// The PCM codec and width of the WAV an M4A becomes.
struct SampleFormat {
  const char* codec;
  int bits;
};

// Depths between the PCM widths round up, so no bit of a 20-bit or 32-bit source is lost.
SampleFormat sample_format_for(const std::optional<AudioInfo>& audio_info) {
  int depth = audio_info ? audio_info->bit_depth : 16;
  if (depth >= 17 && depth <= 24) return {"pcm_s24le", 24};
  if (depth >= 25 && depth <= 32) return {"pcm_s32le", 32};
  return {"pcm_s16le", 16};
}

std::optional<std::string> sample_rate_of(const std::optional<AudioInfo>& audio_info) {
  return audio_info ? audio_info->sample_rate : std::nullopt;
}

void announce(const std::string& path, const std::string& output_path, const Metadata& metadata,
              std::ostream& out) {
  out << "Converting: " << last_component(path) << '\n';
  if (auto title = metadata.find("title"); title != metadata.end())
    out << "  Title: " << title->second << '\n';
  auto album_artist = metadata.find("albumartist");
  if (album_artist == metadata.end()) album_artist = metadata.find("album_artist");
  if (album_artist != metadata.end()) out << "  Album Artist: " << album_artist->second << '\n';
  out << "  Output: " << last_component(output_path) << '\n';
}

// Picks the output name and announces the job; none, after its lines, when no name can be
// chosen.
std::optional<std::string> begin_job(const std::string& path, const std::string& extension,
                                     const Metadata& metadata, std::ostream& out) {
  std::string error;
  std::string output_path = free_output_path(path, extension, &error);
  if (!error.empty()) {
    out << "Converting: " << last_component(path) << '\n';
    out << "  ❌ Error occurred: " << error << '\n';
    return std::nullopt;
  }
  announce(path, output_path, metadata, out);
  return output_path;
}

// ffmpeg's text after a failure; the first line follows the prefix, the rest stand as they are.
void print_error_details(const std::string& error_text, std::ostream& out) {
  if (!error_text.empty()) out << "  Error details: " << trim_white_space(error_text) << '\n';
}

bool succeeded(const ChildResult& run, const std::string& output_path) {
  return run.exit_status == 0 && exists(output_path);
}

// Runs the attempts in order, with their lines; the output path after the first success.
ConversionResult execute_conversion(const std::vector<Attempt>& attempts,
                                    const std::string& output_path, std::ostream& out) {
  for (const Attempt& attempt : attempts) {
    for (const char* line : attempt.lines.before) out << line << '\n';
    ChildResult run = run_child(attempt.arguments, Capture::Discard, attempt.err);
    if (!run.started) {
      out << "  ❌ Error occurred: " << run.error << '\n';
      return std::nullopt;
    }
    if (succeeded(run, output_path)) {
      out << attempt.lines.success << '\n';
      return output_path;
    }
    out << attempt.lines.failure << '\n';
    print_error_details(run.err, out);
  }
  return std::nullopt;
}

}  // namespace

ConversionResult wav_to_alac(const std::string& source, const Metadata& metadata,
                             const std::optional<AudioInfo>& audio_info, std::ostream& out) {
  std::string path = normal_path(source);
  std::optional<std::string> output_path = begin_job(path, ".m4a", metadata, out);
  if (!output_path) return std::nullopt;
  std::optional<std::string> rate = sample_rate_of(audio_info);
  const std::vector<Attempt> attempts = {
      {alac_arguments(path, *output_path, rate, metadata, PictureStream::Copy), Capture::Lossy,
       ALAC_WITH_PICTURE},
      {alac_arguments(path, *output_path, rate, metadata, PictureStream::Leave), Capture::Lossy,
       ALAC_WITHOUT_PICTURE},
  };
  ConversionResult result = execute_conversion(attempts, *output_path, out);
  if (result && TAG_EDITOR_AVAILABLE) run_tag_step(path, *result, out);
  return result;
}

ConversionResult alac_to_wav(const std::string& source, const Metadata& metadata,
                             const std::optional<AudioInfo>& audio_info, std::ostream& out) {
  std::string path = normal_path(source);
  std::optional<std::string> output_path = begin_job(path, ".wav", metadata, out);
  if (!output_path) return std::nullopt;
  out << "  Note: WAV format does not support embedded cover art\n";
  SampleFormat format = sample_format_for(audio_info);
  out << "  Using " << format.bits << "-bit PCM format\n";
  std::optional<std::string> rate = sample_rate_of(audio_info);
  const std::vector<Attempt> attempts = {
      {wav_arguments(path, *output_path, format.codec, rate, metadata), Capture::Lossy,
       WAV_WITH_TAGS},
      {basic_wav_arguments(path, *output_path, format.codec, rate), Capture::Discard,
       WAV_AUDIO_ONLY},
  };
  return execute_conversion(attempts, *output_path, out);
}

}  // namespace tessalind
