#include "way_back.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "attempts.h"
#include "byte_order.h"
#include "ffmpeg.h"
#include "file_io.h"
#include "fmt_chunk.h"
#include "tag_editor.h"
#include "tag_transfer.h"
#include "verify.h"
#include "wav_format.h"
#include "wav_output.h"
#include "wav_tags.h"

namespace tessalind {
namespace {

// The PCM codec of integer samples this wide, as ffmpeg names it.
std::optional<std::string> pcm_codec_for(int container_bits) {
  if (container_bits != 16 && container_bits != 24 && container_bits != 32) return std::nullopt;
  return "pcm_s" + std::to_string(container_bits) + "le";
}

// The sample format a "fmt " chunk's body declares, as a line names it: "32-bit float", "A-law".
std::string format_name(const std::string& body) {
  if (std::optional<WavSampleFormat> format = parse_fmt_chunk(body))
    return std::to_string(format->valid_bits) + "-bit" + (format->is_float ? " float" : "");
  const std::optional<FmtChunk> fmt = parse_fmt(body);
  const uint16_t tag = fmt ? fmt->sample_format : 0;
  if (tag == WAVE_FORMAT_ALAW) return "A-law";
  if (tag == WAVE_FORMAT_MULAW) return "μ-law";
  char text[32];
  std::snprintf(text, sizeof text, "format 0x%04X", tag);
  return text;
}

// ALAC holds signed integer samples of 16 to 24 bits as they were. Anything else (8-bit
// samples, which it holds widened, wider or float ones, which it cuts), or audio that no longer
// has the original's rate and channels, comes back in the PCM of the plain way back.
bool holds_as_written(const std::optional<WavSampleFormat>& format, const AudioInfo& info,
                      uint32_t rate) {
  return format && !format->is_float && format->valid_bits <= 24 &&
         pcm_codec_for(format->container_bits) && format->channels == info.channels &&
         info.sample_rate && std::to_string(rate) == *info.sample_rate && !is_lossy(info);
}

// The "fmt " chunk of PCM in another format than the original's: its own layout kept where it
// gave one.
std::string replacement_fmt(const std::optional<FmtChunk>& original, const AudioInfo& info,
                            uint32_t rate, int bits) {
  const bool was_extensible = original && original->extensible();
  const uint32_t mask = was_extensible       ? original->channel_mask
                        : info.channels == 1 ? 0x4
                        : info.channels == 2 ? 0x3
                                             : 0;
  const bool extensible = was_extensible || info.channels > 2 || bits > 16;
  return pcm_fmt_chunk(info.channels, rate, bits, extensible, mask);
}

// Whether the M4A's tags or cover are no longer the ones the tag step wrote with the store: a
// cover added or replaced since then goes into the WAV as an edited tag would.
bool tags_edited_since(const std::string& m4a, const ChunkStore& store) {
  M4aTags tags;
  std::string error;
  return read_m4a_tags(m4a, &tags, &error) && tag_checksum(tags) != store.tag_checksum;
}

// Writes all the bytes at the offset; false, with *error set, when it cannot.
bool write_all(FileHandle file, uint64_t offset, const std::string& bytes, std::string* error) {
  return write_exactly(file, static_cast<int64_t>(offset), bytes.data(), bytes.size(), error);
}

// The words for a restored WAV no RIFF header can hold.
const char PAST_4_GIB[] = "the WAV passes 4 GiB, which its RIFF header cannot hold";

// The restored WAV's pieces around the samples the run wrote after `before`: the sizes made to
// fit them. False, with *why set, when they cannot be written.
bool finish_restored(FileHandle file, const ChunkStore& store, const RestoreChoices& choices,
                     std::size_t before_size, std::string* why) {
  std::string error;
  int64_t length = 0;
  if (!file_length(file, &length, &error)) {
    *why = "the output's length is unknown: " + error;
    return false;
  }
  const uint64_t samples = static_cast<uint64_t>(length) - before_size;
  const std::optional<RestoredWav> wav = restored_wav(store, choices, samples);
  if (!wav) {
    *why = PAST_4_GIB;
    return false;
  }
  if (!write_all(file, 0, wav->before, &error) ||
      !write_all(file, before_size + samples, wav->after, &error)) {
    *why = "the WAV's chunks could not be written: " + error;
    return false;
  }
  return true;
}

// Why a run that failed before any sample went through wrote nothing: ffmpeg's first error
// line (a build without the raw PCM muxers: "Requested output format 's24le' is not a suitable
// output format"), else its exit status.
std::string why_nothing_went_through(const ChildResult& run) {
  const std::string said = first_ffmpeg_error(run.err);
  if (!said.empty()) return said;
  return "ffmpeg exited with status " + std::to_string(run.exit_status);
}

// The samples as ffmpeg hands them over, written into the file after the pieces before them and
// hashed on the way. A write that fails stops the reading, and ffmpeg with it.
struct SampleWriter {
  FileHandle file;
  uint64_t at;
  SampleHasher hasher;
  std::string error;

  bool add(std::string_view piece) {
    if (!write_exactly(file, static_cast<int64_t>(at), piece.data(), piece.size(), &error))
      return false;
    at += piece.size();
    hasher.add_samples(piece);
    return true;
  }
};

// One pass over the samples: the pieces before them written first, ffmpeg's raw samples through
// us into the file after them, hashed as they go by, then the pieces after and the sizes.
RestoreOutcome write_restored(const Job& job, const ChunkStore& store, const Restoration& plan,
                              const Expectation& expected, const Runner& runner, Report& report,
                              SampleDigest* samples) {
  // Its length is the same whatever the samples' length; their sizes are set when it is known.
  // A plan made elsewhere than plan_restoration may ask for more than a RIFF header holds.
  const std::optional<RestoredWav> planned = restored_wav(store, plan.choices, plan.expected_bytes);
  if (!planned) {
    report.line(std::string("  ❌ Error occurred: ") + PAST_4_GIB);
    return RestoreOutcome::Failed;
  }
  const std::string& before = planned->before;
  std::string error;
  FileHandle file = NO_FILE;
  if (!open_file(job.output, true, &file, &error)) {
    report.line("  ❌ Error occurred: cannot open " + job.output + ": " + error);
    return RestoreOutcome::Failed;
  }
  if (!write_all(file, 0, before, &error)) {
    close_file(file);
    report.line("  ❌ Error occurred: cannot write " + job.output + ": " + error);
    return RestoreOutcome::Failed;
  }
  SampleWriter writer{file, before.size(), {}, {}};
  Attempt attempt{raw_pcm_arguments(job.source, plan.codec, sample_rate_of(job.facts.audio_info)),
                  Capture::Lossy, WAV_WITH_TAGS};
  attempt.watch_out = [&writer](std::string_view piece) { return writer.add(piece); };
  for (const char* line : attempt.lines.before) report.line(line);
  ChildResult run;
  const bool started = run_attempt(attempt, expected, runner, report, &run, &error);
  // Only a run that went through gets its pieces after the samples; any other is judged below
  // by what it did.
  const bool went_through =
      started && run.signal == 0 && run.exit_status == 0 && writer.error.empty();
  std::string why;
  if (!writer.error.empty()) why = "cannot write " + job.output + ": " + writer.error;
  const bool finished =
      !went_through || finish_restored(file, store, plan.choices, before.size(), &why);
  close_file(file);
  if (!started) {
    report.line("  ❌ Error occurred: " + error);
    return RestoreOutcome::Failed;
  }
  if (writer.error.empty() && finished && run_left_output_whole(run, job.output, expected, &why) &&
      writer.hasher.finish(samples, &why))
    return RestoreOutcome::Restored;
  // An ffmpeg that cannot write the raw samples (a build of its own without those muxers) may
  // still write a WAV: nothing is lost but the original's chunks.
  if (writer.error.empty() && worth_another_attempt(run)) {
    report.line("  Note: the original WAV could not be rebuilt (" + why_nothing_went_through(run) +
                "); the WAV is written without its kept chunks");
    return RestoreOutcome::NotRebuilt;
  }
  report.line(attempt.lines.failure);
  // Our own write's failure is the news; what ffmpeg said of the pipe we closed is not.
  print_error_details(why, writer.error.empty() ? run.err : "", report);
  return RestoreOutcome::Failed;
}

// The proof of the restored samples: a file that is the original again holds the samples the
// original was hashed with, when the way in hashed them as they came here; else they are read
// back and compared as every WAV output's are. False after reporting a failed check.
bool verify_restored(const Job& job, const ChunkStore& store, const SampleCheck& check,
                     bool identical, const SampleDigest& samples, const Runner& runner,
                     std::string* verified, Report& report) {
  if (identical && store.sample_codec == check.codec && store.sample_sha256 == samples.sha256) {
    *verified = verified_line(check, samples.sha256);
    return true;
  }
  return verify_output(job.output, check, samples, runner, verified, report);
}

}  // namespace

std::optional<ChunkStore> kept_store(const std::string& m4a, Report& report) {
  if (!TAG_EDITOR_AVAILABLE) return std::nullopt;
  std::optional<std::string> bytes;
  std::string error;
  // A file TagLib cannot read gets today's conversion, which tells what is wrong with it.
  if (!read_m4a_data(m4a, STORE_ATOM, &bytes, &error) || !bytes) return std::nullopt;
  std::optional<ChunkStore> store = parse_store(*bytes);
  // We never keep a store no size can make whole; one that says so was made elsewhere.
  if (store && header_sizes(store->pieces) == HeaderSizes::Damaged) store.reset();
  if (!store)
    report.line(
        "  Note: the original WAV's chunks kept in this file are damaged; the WAV is "
        "written without them");
  return store;
}

std::optional<Restoration> plan_restoration(const Job& job, const ChunkStore& store,
                                            Report& report) {
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  const std::optional<std::string> body = stored_fmt_body(store);
  if (!info || !body || body->size() < 16) return std::nullopt;
  Restoration plan;
  const std::optional<FmtChunk> fmt = parse_fmt(*body);
  const uint32_t rate = fmt ? fmt->sample_rate : 0;
  const std::optional<WavSampleFormat> format = parse_fmt_chunk(*body);
  plan.same_format = holds_as_written(format, *info, rate);
  plan.source_format = format_name(*body);
  if (plan.same_format) {
    plan.codec = *pcm_codec_for(format->container_bits);
    plan.bits = format->container_bits;
  } else {
    const SampleFormat pcm = sample_format_for(info);
    plan.codec = pcm.codec;
    plan.bits = pcm.bits;
    const uint32_t own_rate = info->sample_rate ? std::atol(info->sample_rate->c_str()) : rate;
    plan.choices.fmt_chunk = replacement_fmt(fmt, *info, own_rate, plan.bits);
  }
  plan.tags_edited = tags_edited_since(job.source, store);
  plan.choices.without_tag_chunks = plan.tags_edited;
  plan.expected_bytes = info->sample_frames
                            ? static_cast<uint64_t>(*info->sample_frames) * info->channels *
                                  static_cast<uint64_t>(plan.bits / 8)
                            : stored_sample_bytes(store);
  if (!restored_wav(store, plan.choices, plan.expected_bytes)) {
    report.line(
        "  Note: the original WAV's chunks are left out: with these samples it would "
        "pass 4 GiB, which its RIFF header cannot hold");
    return std::nullopt;
  }
  return plan;
}

RestoreOutcome restore_original(const Job& job, const ChunkStore& store, const Restoration& plan,
                                const Runner& runner, Report& report) {
  report.line("  Using " + std::to_string(plan.bits) + "-bit PCM format");
  tell_tracks(job, report);
  report.line("  Restoring the original WAV: " + kept_summary(store.pieces));
  if (!plan.same_format) {
    report.line("  Note: the audio format differs from the original: its " + plan.source_format +
                " samples come back as " + std::to_string(plan.bits) +
                "-bit PCM, its other chunks as they were");
  }
  if (plan.tags_edited) {
    report.line(
        "  Note: the tags were edited after the conversion: the WAV's tag chunks are "
        "written from them, every other chunk as it was");
  }
  const bool unfinished = header_sizes(store.pieces) == HeaderSizes::Unfinished;
  if (unfinished) {
    report.line(
        "  Note: the original WAV's header never gave its true sizes (a recording not "
        "finished, or a file cut short); they are set to fit its samples");
  }
  const Expectation expected = expectation_of(job.facts.audio_info, target_of(*job.format));
  const std::optional<SampleCheck> check = wav_check(job, plan.codec.c_str());
  SampleDigest samples;
  const RestoreOutcome written =
      write_restored(job, store, plan, expected, runner, report, &samples);
  if (written != RestoreOutcome::Restored) return written;
  // Only a file in the original's format and tags can be the original again.
  const bool may_be_identical = plan.same_format && !plan.tags_edited && !unfinished;
  std::string file_hash, error;
  if (may_be_identical && !file_sha256(job.output, &file_hash, &error)) {
    report.line("  ❌ Verification failed: the written file could not be read");
    report.line("  Error details: " + error);
    return RestoreOutcome::Failed;
  }
  const bool identical = may_be_identical && file_hash == store.file_sha256;
  std::string verified;
  if (check && !verify_restored(job, store, *check, identical, samples, runner, &verified, report))
    return RestoreOutcome::Failed;
  report.line(WAV_WITH_TAGS.success);
  if (!verified.empty()) report.line(verified);
  if (identical) {
    report.line("  ✓ Identical to the original WAV (SHA-256 " + file_hash.substr(0, 16) + "…)");
  } else if (may_be_identical) {
    report.line("  Note: the WAV differs from the original (SHA-256 " + file_hash.substr(0, 16) +
                "…, the original's " + store.file_sha256.substr(0, 16) + "…)");
  }
  if (!plan.tags_edited || !TAG_EDITOR_AVAILABLE) return RestoreOutcome::Restored;
  if (!run_wav_tag_step(job.source, job.output, report) ||
      !proven_after_tags(job.output, expected, "WAV", report))
    return RestoreOutcome::Failed;
  return RestoreOutcome::Restored;
}

}  // namespace tessalind
