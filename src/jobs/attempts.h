// The attempt engine every job runs its ffmpeg through: the attempts in order, each run watched
// for its progress, and an output proven whole from its own headers before it counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "format.h"
#include "probe.h"
#include "report.h"
#include "subprocess.h"
#include "verify.h"

namespace tessalind {

struct SourceWitness;

/// What one attempt prints around its ffmpeg run.
struct AttemptLines {
  std::vector<const char*> before;  ///< the lines before the run
  const char* success;              ///< the line after a run proven whole
  const char* failure;              ///< the line after any other run that could start
};

/// One ffmpeg run of a job. Standard error is captured to show after a failure, or discarded;
/// standard output, when the run writes samples there, goes to `watch_out`.
struct Attempt {
  std::vector<std::string> arguments;  ///< ffmpeg's arguments
  Capture err;                         ///< what becomes of its standard error
  const AttemptLines& lines;           ///< what it prints
  OutWatcher watch_out = nullptr;      ///< takes its standard output; without it, discarded
};

/// What the output must hold to count as the source converted: unknown facts are not checked.
struct Expectation {
  std::string codec;  ///< of the format written, as the output check names it
  int channels = 0;
  int64_t sample_rate = 0;
  std::optional<int64_t> sample_frames;
  int64_t frame_tolerance = 0;  ///< the sample frames it may hold more or fewer than counted
  /// The bytes after a WAV's last whole frame it holds: the part of a frame a restored original
  /// keeps; none from anything else.
  uint64_t partial_bytes = 0;
};

/// What the job's output must hold: the source's channels, rate and frames as its own facts
/// count them (or, where our readers do not, as the probe does).
Expectation expectation_of(const Job& job);

/// The rate ffmpeg is asked to keep: the probe's, when it gave one.
std::optional<std::string> sample_rate_of(const std::optional<AudioInfo>& audio_info);

/// Whether the output is the whole source, read from its headers and sample tables; false,
/// with *why set, when it is not or cannot be read.
bool output_is_whole(const std::string& output_path, const Expectation& expected, std::string* why);

/// Whether a run that could start left the output proven whole; when not, *why holds our own
/// finding, empty when ffmpeg's log is all there is to tell.
bool run_left_output_whole(const ChildResult& run, const std::string& output_path,
                           const Expectation& expected, std::string* why);

/// The details line of a failure: `why`, our own finding (empty for none), then ffmpeg's
/// fault lines from its log; nothing when both are empty.
void print_error_details(const std::string& why, const std::string& ffmpeg_log, Report& report);

/// Whether another attempt could end otherwise than this failed run: it exited with an error
/// of its own before any audio went through.
bool worth_another_attempt(const ChildResult& run);

/// Runs one attempt's ffmpeg, reporting where it stands from its statistics lines while it
/// runs; false, with *error set, when it cannot be started.
bool run_attempt(const Attempt& attempt, const Expectation& expected, const Runner& runner,
                 Report& report, ChildResult* run, std::string* error);

/// Runs the attempts in order, with their lines; true after the first run that leaves the
/// output proven whole, its source as it was, and, with a check, its samples the source's as
/// `witness` gives them, whose hash goes into *source_hash when asked for.
bool execute_conversion(const std::vector<Attempt>& attempts, const Job& job,
                        const Expectation& expected, const std::optional<SampleCheck>& check,
                        SourceWitness& witness, const Runner& runner, Report& report,
                        std::string* source_hash = nullptr);

/// The proof that the output is still whole after its tag step; `kind` names it ("ALAC").
bool proven_after_tags(const std::string& output_path, const Expectation& expected,
                       const char* kind, Report& report);

}  // namespace tessalind
