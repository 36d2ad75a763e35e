#include "convert.h"

#include <cstdlib>
#include <vector>

#include "console.h"
#include "ffmpeg.h"
#include "output_check.h"
#include "paths.h"
#include "progress.h"
#include "subprocess.h"
#include "tag_editor.h"
#include "tag_transfer.h"
#include "text.h"
#include "wav_tags.h"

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
// WAV to ALAC: with the picture stream copied, then, when the source has one, without it.
// An MP4 cannot hold every picture a WAV may carry (a GIF, say), and then the whole run
// fails; the audio and tags are worth more than the picture stream.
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

// What the output must hold to count as the source converted: unknown facts are not checked.
struct Expectation {
  int channels = 0;
  int64_t sample_rate = 0;
  std::optional<int64_t> sample_frames;
  int64_t frame_tolerance = 0;
};

// A lossy decoder may give up to a codec frame more or less than the source's count, for the
// encoder's delay and padding; two frames of the largest common size cover every codec.
constexpr int64_t LOSSY_FRAME_TOLERANCE = 2 * 1152;

bool is_pcm(const std::string& codec) { return codec.rfind("pcm_", 0) == 0; }

// How many sample frames the output may hold more or fewer than the probe counted.
int64_t frame_tolerance_for(const std::string& codec) {
  if (codec == "alac") return 0;
  // ffprobe counts a PCM file cut in the middle of a frame as one frame more than it holds.
  if (is_pcm(codec)) return 1;
  return LOSSY_FRAME_TOLERANCE;
}

Expectation expectation_of(const std::optional<AudioInfo>& audio_info) {
  Expectation expected;
  if (!audio_info) return expected;
  expected.channels = audio_info->channels;
  if (audio_info->sample_rate) expected.sample_rate = std::atoll(audio_info->sample_rate->c_str());
  expected.sample_frames = audio_info->sample_frames;
  expected.frame_tolerance = frame_tolerance_for(audio_info->codec);
  return expected;
}

// 2646000 as "2,646,000".
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  size_t first = digits[0] == '-' ? 1 : 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Why the output is not the whole source, read from its headers and sample tables; empty when
// it is.
std::string why_not_whole(const std::string& output_path, const Expectation& expected) {
  std::string error;
  std::optional<OutputFacts> facts = read_output_facts(output_path, &error);
  if (!facts) return "the output is not whole: " + error;
  if (facts->audio_streams == 0) return "the output holds no audio stream";
  if (facts->audio_streams > 1)
    return "the output holds " + std::to_string(facts->audio_streams) + " audio streams";
  if (expected.channels > 0 && facts->channels != expected.channels)
    return "the output holds " + std::to_string(facts->channels) + " of " +
           std::to_string(expected.channels) + " channels";
  if (expected.sample_rate > 0 && facts->sample_rate != expected.sample_rate)
    return "the output runs at " + std::to_string(facts->sample_rate) + " Hz, not " +
           std::to_string(expected.sample_rate) + " Hz";
  if (expected.sample_frames &&
      std::llabs(facts->sample_frames - *expected.sample_frames) > expected.frame_tolerance)
    return "the output holds " + grouped(facts->sample_frames) + " of " +
           grouped(*expected.sample_frames) + " sample frames";
  return "";
}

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

bool is_float(const std::string& sample_fmt) {
  return sample_fmt == "flt" || sample_fmt == "fltp" || sample_fmt == "dbl" || sample_fmt == "dblp";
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

// Claims the output name and announces the job; none, after its lines, when no name can be
// claimed. From here until the job ends, an interrupt removes the claimed file.
std::optional<std::string> begin_job(const std::string& path, const std::string& extension,
                                     const Metadata& metadata, std::ostream& out) {
  std::string error, output_path;
  {
    HeldInterrupts held;
    output_path = claim_output_path(path, extension, &error);
    if (error.empty()) remove_on_interrupt(output_path);
  }
  if (!error.empty()) {
    out << "Converting: " << last_component(path) << '\n';
    out << "  ❌ Error occurred: " << error << '\n';
    return std::nullopt;
  }
  announce(path, output_path, metadata, out);
  return output_path;
}

// A job that failed leaves nothing of its own behind: the file it claimed is removed, and
// only that one.
ConversionResult end_job(const ConversionResult& result, const std::string& output_path,
                         std::ostream& out) {
  if (!result) {
    std::string error;
    if (!remove_file(output_path, &error)) out << "  ❌ Error occurred: " << error << '\n';
  }
  forget_on_interrupt();
  return result;
}

// The details line: the first line follows the prefix, the rest stand as they are.
void print_error_details(const std::string& why, const std::string& ffmpeg_log, std::ostream& out) {
  if (why.empty() && ffmpeg_log.empty()) return;
  std::string details = ffmpeg_error_lines(ffmpeg_log);
  // A log of nothing but ffmpeg's banner still says something went wrong somewhere.
  if (details.empty()) details = ffmpeg_log;
  if (!why.empty()) details = why + "\n" + details;
  out << "  Error details: " << trim_white_space(details) << '\n';
}

// Runs one attempt's ffmpeg; on a terminal, with a progress line under its "Executing" line
// while it runs, erased before anything else is printed. Elsewhere nothing changes.
ChildResult run_with_progress(const Attempt& attempt, const Expectation& expected,
                              std::ostream& out, bool out_is_terminal) {
  const double total_seconds =
      expected.sample_frames && expected.sample_rate > 0
          ? static_cast<double>(*expected.sample_frames) / static_cast<double>(expected.sample_rate)
          : 0;
  if (!out_is_terminal || attempt.err == Capture::Discard || total_seconds <= 0)
    return run_child(attempt.arguments, Capture::Discard, attempt.err);
  ProgressDrawer drawer;
  drawer.terminal = &out;
  drawer.width = terminal_columns();
  drawer.total_seconds = total_seconds;
  clear_line_on_interrupt(true);
  ChildResult run = run_child(attempt.arguments, Capture::Discard, attempt.err,
                              [&](std::string_view bytes) { show_progress(drawer, bytes); });
  end_progress(drawer);
  clear_line_on_interrupt(false);
  return run;
}

// Runs the attempts in order, with their lines; the output path after the first run that
// leaves the output proven whole.
ConversionResult execute_conversion(const std::vector<Attempt>& attempts,
                                    const std::string& output_path, const Expectation& expected,
                                    std::ostream& out, bool out_is_terminal) {
  for (const Attempt& attempt : attempts) {
    for (const char* line : attempt.lines.before) out << line << '\n';
    ChildResult run = run_with_progress(attempt, expected, out, out_is_terminal);
    if (!run.started) {
      out << "  ❌ Error occurred: " << run.error << '\n';
      return std::nullopt;
    }
    // ffmpeg exits 0 after some failed writes (its trailer on a full disk), so its word
    // alone proves nothing.
    std::string why = run.exit_status == 0 ? why_not_whole(output_path, expected) : "";
    if (run.exit_status == 0 && why.empty()) {
      out << attempt.lines.success << '\n';
      return output_path;
    }
    out << attempt.lines.failure << '\n';
    print_error_details(why, run.err, out);
  }
  return std::nullopt;
}

// The channel layout to give the ALAC stream so that no channel is mixed or dropped; none
// when the source's own layout is ALAC's.
std::optional<std::string> relabel_for(const AudioInfo& info, std::ostream& out) {
  std::string alac_layout = alac_channel_layout(info.channels);
  if (alac_layout.empty() || info.channel_layout == alac_layout) return std::nullopt;
  // Without a layout ffmpeg takes mono or stereo for one or two channels, as ALAC does.
  if (info.channel_layout.empty() && info.channels <= 2) return std::nullopt;
  std::string source_layout =
      info.channel_layout.empty() ? "no layout given" : "layout " + info.channel_layout;
  out << "  Note: the " << info.channels << " channels (" << source_layout
      << ") are stored under ALAC's layout " << alac_layout << ", every sample unchanged\n";
  return alac_layout;
}

// Tells what ALAC cannot hold of the source; false when the job cannot go on.
bool check_alac_limits(const std::optional<AudioInfo>& audio_info, std::ostream& out) {
  if (!audio_info) return true;
  if (audio_info->channels > ALAC_MAX_CHANNELS) {
    out << "  ❌ ALAC holds at most " << ALAC_MAX_CHANNELS << " channels; this file has "
        << audio_info->channels << '\n';
    return false;
  }
  if (audio_info->bit_depth > 24 || is_float(audio_info->sample_fmt)) {
    out << "  Note: ALAC holds at most 24 bits; this " << audio_info->bit_depth_text << "-bit"
        << (is_float(audio_info->sample_fmt) ? " float" : "") << " source is stored as 24-bit\n";
  }
  return true;
}

// The proof that the output is still whole after its tag step; `kind` names it ("ALAC").
ConversionResult proven_after_tags(const std::string& output_path, const Expectation& expected,
                                   const char* kind, std::ostream& out) {
  std::string why = why_not_whole(output_path, expected);
  if (why.empty()) return output_path;
  out << "  ❌ The " << kind << " file was damaged while its metadata was written\n";
  print_error_details(why, "", out);
  return std::nullopt;
}

// The tag step, and the proof that the file is still whole after it.
ConversionResult finish_with_tags(const std::string& path, const std::string& output_path,
                                  const Expectation& expected, std::ostream& out) {
  if (run_tag_step(path, output_path, out) == TagStepResult::SaveFailed) return std::nullopt;
  return proven_after_tags(output_path, expected, "ALAC", out);
}

// The WAV's tag step, and the same proof after it.
ConversionResult finish_wav_with_tags(const std::string& path, const std::string& output_path,
                                      const Expectation& expected, std::ostream& out) {
  if (run_wav_tag_step(path, output_path, out) == WavTagStepResult::SaveFailed) return std::nullopt;
  return proven_after_tags(output_path, expected, "WAV", out);
}

}  // namespace

ConversionResult wav_to_alac(const std::string& source, const ProbeResult& probe, std::ostream& out,
                             bool out_is_terminal) {
  std::string path = normal_path(source);
  std::optional<std::string> output_path = begin_job(path, ".m4a", probe.metadata, out);
  if (!output_path) return std::nullopt;
  const std::optional<AudioInfo>& info = probe.audio_info;
  if (!check_alac_limits(info, out)) return end_job(std::nullopt, *output_path, out);
  std::optional<std::string> relabel = info ? relabel_for(*info, out) : std::nullopt;
  std::optional<std::string> rate = sample_rate_of(info);

  std::vector<Attempt> attempts = {
      {alac_arguments(path, *output_path, rate, relabel, probe.metadata, PictureStream::Copy),
       Capture::Lossy, ALAC_WITH_PICTURE}};
  if (probe.has_picture) {
    attempts.push_back(
        {alac_arguments(path, *output_path, rate, relabel, probe.metadata, PictureStream::Leave),
         Capture::Lossy, ALAC_WITHOUT_PICTURE});
  }
  const Expectation expected = expectation_of(info);
  ConversionResult result =
      execute_conversion(attempts, *output_path, expected, out, out_is_terminal);
  if (result && TAG_EDITOR_AVAILABLE) result = finish_with_tags(path, *output_path, expected, out);
  return end_job(result, *output_path, out);
}

ConversionResult alac_to_wav(const std::string& source, const ProbeResult& probe, std::ostream& out,
                             bool out_is_terminal) {
  std::string path = normal_path(source);
  std::optional<std::string> output_path = begin_job(path, ".wav", probe.metadata, out);
  if (!output_path) return std::nullopt;
  out << "  Note: WAV format does not support embedded cover art\n";
  SampleFormat format = sample_format_for(probe.audio_info);
  out << "  Using " << format.bits << "-bit PCM format\n";
  std::optional<std::string> rate = sample_rate_of(probe.audio_info);
  const std::vector<Attempt> attempts = {
      {wav_arguments(path, *output_path, format.codec, rate, probe.metadata), Capture::Lossy,
       WAV_WITH_TAGS},
      {basic_wav_arguments(path, *output_path, format.codec, rate), Capture::Discard,
       WAV_AUDIO_ONLY},
  };
  const Expectation expected = expectation_of(probe.audio_info);
  ConversionResult result =
      execute_conversion(attempts, *output_path, expected, out, out_is_terminal);
  if (result && TAG_EDITOR_AVAILABLE)
    result = finish_wav_with_tags(path, *output_path, expected, out);
  return end_job(result, *output_path, out);
}

}  // namespace tessalind
