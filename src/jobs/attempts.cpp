#include "attempts.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "ffmpeg.h"
#include "output_check.h"
#include "pcm.h"
#include "progress.h"
#include "text.h"
#include "witness.h"

namespace tessalind {
namespace {

// A lossy decoder may give up to a codec frame more or less than the source's count, for the
// encoder's delay and padding; two frames of the largest common size cover every codec.
constexpr int64_t LOSSY_FRAME_TOLERANCE = 2 * 1152;

// How many sample frames the output may hold more or fewer than counted.
int64_t frame_tolerance_for(const Job& job) {
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  const std::optional<SourceFacts>& facts = job.source_facts;
  const std::string codec = info ? info->codec : "";
  // ALAC's sample tables and FLAC's STREAMINFO count every frame, and so do our readers of PCM;
  // a lossy count may be off by the encoder's delay and padding, within a codec frame.
  if (!is_exact_codec(codec)) return LOSSY_FRAME_TOLERANCE;
  if (facts && facts->sample_frames && info &&
      info->sample_frames == static_cast<int64_t>(*facts->sample_frames))
    return 0;
  // ffprobe counts a PCM file cut in the middle of a frame as one frame more than it holds.
  return is_pcm(codec) ? 1 : 0;
}

// The source's samples, from its witness, against the written file's.
bool verify_source(SourceWitness& witness, const Job& job, const SampleCheck& check,
                   const Runner& runner, SampleDigest* digest, std::string* verified,
                   Report& report) {
  if (!witness.digest(digest, report)) return false;
  return verify_output(job.output, check, *digest, runner, verified, report, *job.workers);
}

}  // namespace

Expectation expectation_of(const Job& job) {
  Expectation expected;
  expected.codec = target_of(*job.format).codec;
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (!info) return expected;
  expected.channels = info->channels;
  expected.sample_rate = info->sample_rate_hz;
  expected.sample_frames = info->sample_frames;
  expected.frame_tolerance = frame_tolerance_for(job);
  return expected;
}

std::optional<std::string> sample_rate_of(const std::optional<AudioInfo>& audio_info) {
  return audio_info ? audio_info->sample_rate : std::nullopt;
}

namespace {

bool not_whole(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

}  // namespace

bool output_is_whole(const std::string& output_path, const Expectation& expected,
                     std::string* why) {
  std::string error;
  OutputFacts facts;
  if (!read_output_facts(output_path, &facts, &error))
    return not_whole(why, "the output is not whole: " + error);
  if (facts.audio_streams == 0) return not_whole(why, "the output holds no audio stream");
  if (facts.partial_bytes != expected.partial_bytes)
    return not_whole(why,
                     "the output is not whole: the WAV 'data' chunk ends inside a sample frame");
  if (facts.codec != expected.codec)
    return not_whole(why, "the output holds " + facts.codec + " audio, not " + expected.codec);
  if (facts.audio_streams > 1)
    return not_whole(why,
                     "the output holds " + std::to_string(facts.audio_streams) + " audio streams");
  if (expected.channels > 0 && facts.channels != expected.channels)
    return not_whole(why, "the output holds " + std::to_string(facts.channels) + " of " +
                              std::to_string(expected.channels) + " channels");
  if (expected.sample_rate > 0 && facts.sample_rate != expected.sample_rate)
    return not_whole(why, "the output runs at " + std::to_string(facts.sample_rate) + " Hz, not " +
                              std::to_string(expected.sample_rate) + " Hz");
  if (expected.sample_frames &&
      std::llabs(facts.sample_frames - *expected.sample_frames) > expected.frame_tolerance)
    return not_whole(why, "the output holds " + grouped(facts.sample_frames) + " of " +
                              grouped(*expected.sample_frames) + " sample frames");
  // A sample table can add up to the frames while its packets do not: durations made up where
  // frames were lost. Our ALAC encoder's packets are all of one length but the last.
  if (!facts.irregular_packets.empty())
    return not_whole(why, "the output's ALAC packets are not whole: " + facts.irregular_packets);
  return true;
}

bool run_left_output_whole(const ChildResult& run, const std::string& output_path,
                           const Expectation& expected, std::string* why) {
  if (run.signal != 0) {
    *why = "ffmpeg was ended by " + describe_signal(run.signal);
    return false;
  }
  // An exit status of its own is ffmpeg's to tell, in its log, but for a stream that changes
  // its format mid-way, which its log tells in the filters' words.
  if (run.exit_status != 0) {
    if (changes_format_mid_stream(run.err))
      *why =
          "the source changes its channels, rate or sample format mid-stream, and nothing is "
          "remixed to fit one output";
    return false;
  }
  // ffmpeg exits 0 after some failed writes (its trailer on a full disk), so its word
  // alone proves nothing.
  return output_is_whole(output_path, expected, why);
}

void print_error_details(const std::string& why, const std::string& ffmpeg_log, Report& report) {
  if (why.empty() && ffmpeg_log.empty()) return;
  std::string details = ffmpeg_error_lines(ffmpeg_log);
  // A log of nothing but ffmpeg's banner still says something went wrong somewhere, unless
  // our own finding says what.
  if (details.empty() && why.empty()) details = ffmpeg_log;
  if (!why.empty()) details = why + "\n" + details;
  report.lines("  Error details: " + trim_white_space(details));
}

bool run_attempt(const Attempt& attempt, const Expectation& expected, const Runner& runner,
                 Report& report, ChildResult* run, std::string* error) {
  const double total_seconds =
      expected.sample_frames && expected.sample_rate > 0
          ? static_cast<double>(*expected.sample_frames) / static_cast<double>(expected.sample_rate)
          : 0;
  ChildRequest request{attempt.arguments, attempt.watch_out ? Capture::Drop : Capture::Discard,
                       attempt.err};
  request.watch_out = attempt.watch_out;
  if (attempt.err == Capture::Discard || total_seconds <= 0) return runner(request, run, error);
  RunProgress progress;
  progress.total_seconds = total_seconds;
  progress.started = std::chrono::steady_clock::now();
  StatsReader stats;
  request.watch_err = [&](std::string_view bytes) {
    if (std::optional<FfmpegProgress> now = read_stats(stats, bytes)) {
      progress.now = *now;
      report.progress(progress);
    }
  };
  const bool started = runner(request, run, error);
  report.end_progress();
  return started;
}

// Each later attempt drops something the output's header holds (a picture stream, tags, the
// original's chunks), so only a run that failed before writing any audio is worth another; a
// run stopped by a signal, or one that failed or was found wanting after the audio went
// through, would fail again after the same long decode.
bool worth_another_attempt(const ChildResult& run) {
  if (run.signal != 0 || run.exit_status == 0) return false;
  StatsReader stats;
  std::optional<FfmpegProgress> last = read_stats(stats, run.err + "\n");
  return !last || !last->seconds || *last->seconds <= 0;
}

bool execute_conversion(const std::vector<Attempt>& attempts, const Job& job,
                        const Expectation& expected, const std::optional<SampleCheck>& check,
                        SourceWitness& witness, const Runner& runner, Report& report,
                        std::string* source_hash) {
  const std::string& output_path = job.output;
  for (const Attempt& planned : attempts) {
    const Attempt attempt = witness.prepared(planned);
    for (const char* line : attempt.lines.before) report.line(line);
    ChildResult run;
    std::string error;
    if (!run_attempt(attempt, expected, runner, report, &run, &error)) {
      report.line("  ❌ Error occurred: " + error);
      return false;
    }
    std::string why;
    if (run_left_output_whole(run, output_path, expected, &why)) {
      // Nothing written from a source that changed meanwhile is its copy.
      if (!witness.held_still(report)) return false;
      // A sample that differs is no success: the success line waits for the comparison, and
      // no other attempt would write other samples.
      std::string verified;
      SampleDigest digest;
      if (check && !verify_source(witness, job, *check, runner, &digest, &verified, report))
        return false;
      report.line(attempt.lines.success);
      if (!verified.empty()) report.line(verified);
      if (source_hash) *source_hash = digest.sha256;
      return true;
    }
    report.line(attempt.lines.failure);
    print_error_details(why, log_with_paths(run.err, {job.source, job.output}), report);
    // What libFLAC found says what ffmpeg's words may not: where the FLAC is damaged.
    if (witness.tell_damage(report)) return false;
    if (!worth_another_attempt(run)) return false;
  }
  return false;
}

bool proven_after_tags(const std::string& output_path, const Expectation& expected,
                       const char* kind, Report& report) {
  std::string why;
  if (output_is_whole(output_path, expected, &why)) return true;
  // A file that is no longer there (its folder moved or removed) was not damaged by the step.
  FileHandle file = NO_FILE;
  std::string error;
  const bool opens = open_file(output_path, false, &file, &error);
  close_file(file);
  report.line(std::string("  ❌ The ") + kind +
              (opens ? " file was damaged while its metadata was written"
                     : " file could not be read again after its metadata was written"));
  print_error_details(opens ? why : "cannot open " + output_path + ": " + error, "", report);
  return false;
}

}  // namespace tessalind
