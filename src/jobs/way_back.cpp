#include "way_back.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <utility>

#include "attempts.h"
#include "byte_order.h"
#include "ffmpeg.h"
#include "file_io.h"
#include "fmt_chunk.h"
#include "pcm.h"
#include "pieces.h"
#include "tag_editor.h"
#include "tag_transfer.h"
#include "verify.h"
#include "wav_output.h"
#include "wav_tags.h"
#include "witness.h"

namespace tessalind {
namespace {

// The PCM codec ALAC's samples come back in as the original held them: integer samples of 16 to
// 24 valid bits in 16-, 24- or 32-bit containers; null for any other format.
const PcmCodec* original_codec(const std::optional<FmtChunk>& fmt) {
  const PcmCodec* codec = fmt ? fmt->pcm() : nullptr;
  if (!codec || codec->kind != SampleKind::Signed || fmt->valid_bits > 24 || codec->bits > 32)
    return nullptr;
  return codec;
}

// ALAC holds signed integer samples of 16 to 24 bits as they were. Anything else (8-bit
// samples, which it holds widened, wider or float ones, which it cuts), or audio that no longer
// has the original's rate and channels, comes back in the PCM of the plain way back.
bool holds_as_written(const std::optional<FmtChunk>& fmt, const AudioInfo& info) {
  return original_codec(fmt) && fmt->channels == info.channels && info.sample_rate &&
         std::to_string(fmt->sample_rate) == *info.sample_rate && !is_lossy(info);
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
  return read_m4a_tags(m4a, &tags, &error) == TagRead::Read &&
         tag_checksum(tags) != store.tag_checksum;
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

// The bytes the probe's frames take as `bits`-bit PCM of its channels; none where it counts no
// frames, or a count whose bytes no file holds (past 2^63).
std::optional<uint64_t> sample_bytes(const AudioInfo& info, int bits) {
  if (!info.sample_frames || *info.sample_frames < 0 || info.channels <= 0 || bits <= 0)
    return std::nullopt;
  const uint64_t frame_bytes =
      static_cast<uint64_t>(info.channels) * static_cast<uint64_t>(bits / 8);
  const uint64_t frames = static_cast<uint64_t>(*info.sample_frames);
  if (frame_bytes == 0 || frames > static_cast<uint64_t>(INT64_MAX) / frame_bytes)
    return std::nullopt;
  return frames * frame_bytes;
}

// Why a run that failed before any sample went through wrote nothing: ffmpeg's first error
// line (a build without the raw PCM muxers: "Requested output format 's24le' is not a suitable
// output format"), else its exit status.
std::string why_nothing_went_through(const ChildResult& run, const Job& job) {
  const std::string said = first_ffmpeg_error(log_with_paths(run.err, {job.source}));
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

// The spans an M4A's samples are decoded in at once: none (one pass) unless workers are idle
// and its ALAC packets hold exactly the frames it presents, from its start.
std::vector<SampleSpan> spans_for(const Job& job) {
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  const std::optional<SourceFacts>& facts = job.source_facts;
  if (!info || !facts || !facts->m4a || facts->m4a->audio_tracks != 1 || !info->sample_frames ||
      info->sample_rate_hz <= 0 || info->codec != "alac")
    return {};
  const Mp4Track& track = facts->m4a->track;
  if (track.edit_start != 0 || track.sample_frames != *info->sample_frames ||
      (track.presented_frames && *track.presented_frames != track.sample_frames) ||
      !track.irregular_packets.empty() || expectation_of(job).frame_tolerance != 0)
    return {};
  const int idle = job.workers->idle_while(job.index);
  if (idle < 1) return {};
  return plan_pieces(static_cast<uint64_t>(*info->sample_frames), info->channels, idle + 1);
}

// Decodes each span at once, its samples written at their own place after the pieces before
// them (`at`); false, with *failed set to the first piece that failed.
bool write_pieces(const Job& job, const Restoration& plan, const std::vector<SampleSpan>& spans,
                  FileHandle file, uint64_t at, const Runner& runner, Report& report,
                  PieceRun* failed) {
  const AudioInfo& info = *job.facts.audio_info;
  const uint64_t frame_bytes =
      static_cast<uint64_t>(info.channels) * static_cast<uint64_t>(plan.bits / 8);
  const PieceWork work = [&](std::size_t k, const std::atomic<bool>& stop,
                             const ErrWatcher& stats) {
    SampleWriter writer{file, at + spans[k].first * frame_bytes, {}, {}};
    ChildRequest request{
        raw_pcm_piece_arguments(job.source, plan.codec, sample_rate_of(job.facts.audio_info),
                                spans[k], info.sample_rate_hz),
        Capture::Drop, Capture::Lossy};
    request.watch_out = [&writer](std::string_view piece) { return writer.add(piece); };
    request.watch_err = stats;
    request.stop = &stop;
    PieceRun piece;
    ChildResult run;
    if (!runner(request, &run, &piece.why)) return piece;
    piece.started = true;
    const uint64_t end = at + spans[k].end * frame_bytes;
    if (!writer.error.empty()) piece.why = "cannot write " + job.output + ": " + writer.error;
    else if (run.signal != 0) piece.why = "ffmpeg was ended by " + describe_signal(run.signal);
    else if (run.exit_status == 0 && writer.at != end)
      piece.why = "ffmpeg gave " +
                  grouped(static_cast<int64_t>((writer.at - at) / frame_bytes) -
                          static_cast<int64_t>(spans[k].first)) +
                  " of the span's " + grouped(static_cast<int64_t>(spans[k].end - spans[k].first)) +
                  " sample frames";
    piece.done = piece.why.empty() && run.exit_status == 0;
    if (!piece.done && writer.error.empty()) piece.log = run.err;
    if (!piece.done && writer.error.empty() && worth_another_attempt(run)) {
      piece.nothing_through = true;
      piece.why = why_nothing_went_through(run, job);
    }
    return piece;
  };
  const double seconds =
      static_cast<double>(*info.sample_frames) / static_cast<double>(info.sample_rate_hz);
  return run_pieces(spans.size(), work, seconds, *job.workers, report, failed);
}

// One pass over the samples: the pieces before them written first, ffmpeg's raw samples through
// us into the file after them, hashed as they go by, then the pieces after and the sizes.
RestoreOutcome write_restored(const Job& job, const ChunkStore& store, const Restoration& plan,
                              const Expectation& expected, const Runner& runner, Report& report,
                              SampleDigest* samples, std::string* file_hash) {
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
  const std::vector<SampleSpan> spans = spans_for(job);
  if (!spans.empty()) {
    for (const char* line : WAV_WITH_TAGS.before) report.line(line);
    PieceRun failed;
    const bool written =
        write_pieces(job, plan, spans, file, before.size(), runner, report, &failed);
    std::string why = failed.why;
    const bool finished =
        written && finish_restored(file, store, plan.choices, before.size(), &why);
    close_file(file);
    if (!failed.started && !written) {
      report.line("  ❌ Error occurred: " + why);
      return RestoreOutcome::Failed;
    }
    // As in one pass: an ffmpeg that writes no raw samples may still write a WAV.
    if (!written && failed.nothing_through) {
      report.line("  Note: the original WAV could not be rebuilt (" + why +
                  "); the WAV is written without its kept chunks");
      return RestoreOutcome::NotRebuilt;
    }
    // The samples' hash is read from the file itself: every span where it belongs.
    const AudioInfo& info = *job.facts.audio_info;
    const uint64_t bytes = static_cast<uint64_t>(*info.sample_frames) *
                           static_cast<uint64_t>(info.channels) *
                           static_cast<uint64_t>(plan.bits / 8);
    samples->bytes = bytes;
    // The whole file's hash, which tells whether it is the original again, beside the samples'
    // on another core: two passes over the file, at the time of one.
    std::string file_error;
    std::future<bool> whole;
    if (finished)
      whole = std::async(std::launch::async,
                         [&] { return file_sha256(job.output, file_hash, &file_error); });
    const bool hashed =
        finished && sha256_of_file(job.output, before.size(), bytes, &samples->sha256, &why);
    if (whole.valid() && !whole.get()) file_hash->clear();
    if (finished && output_is_whole(job.output, expected, &why) && hashed)
      return RestoreOutcome::Restored;
    report.line(WAV_WITH_TAGS.failure);
    print_error_details(why, log_with_paths(failed.log, {job.source}), report);
    return RestoreOutcome::Failed;
  }
  SampleWriter writer{file, before.size(), {}, {}};
  Attempt attempt{raw_pcm_arguments(job.source, plan.codec, sample_rate_of(job.facts.audio_info),
                                    m4a_reading(job)),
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
    report.line("  Note: the original WAV could not be rebuilt (" +
                why_nothing_went_through(run, job) +
                "); the WAV is written without its kept chunks");
    return RestoreOutcome::NotRebuilt;
  }
  report.line(attempt.lines.failure);
  // Our own write's failure is the news; what ffmpeg said of the pipe we closed is not.
  print_error_details(why, writer.error.empty() ? log_with_paths(run.err, {job.source}) : "",
                      report);
  return RestoreOutcome::Failed;
}

// The proof of the restored samples. Where the store keeps the hash of the samples the M4A was
// made from in the PCM written here, the samples ffmpeg decoded must hash so, and a file that is
// the original again then holds them; any other file is read back and compared with that hash.
// A store without one leaves the samples as ffmpeg decoded them, read back and compared as every
// WAV output's are. False after reporting a failed check.
bool verify_restored(const Job& job, const SampleCheck& check, bool identical,
                     const SampleDigest& samples, const Runner& runner, std::string* verified,
                     Report& report) {
  if (check.witness != WitnessKind::StoredHash)
    return verify_output(job.output, check, samples, runner, verified, report);
  const SampleDigest kept{check.stored_sha256, samples.bytes, "", {}};
  if (samples.sha256 != kept.sha256) {
    report_samples_differ(check, kept.sha256, samples.sha256, report);
    return false;
  }
  if (identical) {
    *verified = verified_line(check, kept);
    return true;
  }
  return verify_output(job.output, check, kept, runner, verified, report);
}

}  // namespace

std::optional<ChunkStore> kept_store(const Job& job, Report& report) {
  // Without TagLib no tag can be told edited since, nor the store's tags written anew.
  if (!TAG_EDITOR_AVAILABLE) return std::nullopt;
  const std::optional<SourceFacts>& facts = job.source_facts;
  // A file our reader cannot read gets today's conversion, which tells what is wrong with it.
  if (!facts || !facts->m4a || !facts->m4a->store_bytes) return std::nullopt;
  std::optional<ChunkStore> store = parse_store(*facts->m4a->store_bytes);
  // We never keep a store no size can make whole; one that says so was made elsewhere.
  if (store && !store->pieces.empty() && header_sizes(store->pieces) == HeaderSizes::Damaged)
    store.reset();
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
  const std::optional<FmtChunk> fmt = parse_fmt(std::string_view(*body).substr(0, MAX_FMT_BYTES));
  const uint32_t rate = fmt ? fmt->sample_rate : 0;
  plan.same_format = holds_as_written(fmt, *info);
  plan.source_format = fmt ? fmt->name() : "format 0x0000";
  if (plan.same_format) {
    plan.codec = original_codec(fmt)->name;
    plan.bits = original_codec(fmt)->bits;
  } else {
    const SampleFormat pcm = sample_format_for(info);
    plan.codec = pcm.codec;
    plan.bits = pcm.bits;
    const uint32_t own_rate = info->sample_rate_hz > 0 && info->sample_rate_hz <= UINT32_MAX
                                  ? static_cast<uint32_t>(info->sample_rate_hz)
                                  : rate;
    plan.choices.fmt_chunk = replacement_fmt(fmt, *info, own_rate, plan.bits);
  }
  plan.tags_edited = tags_edited_since(job.source, store);
  plan.choices.without_tag_chunks = plan.tags_edited;
  plan.expected_bytes = sample_bytes(*info, plan.bits).value_or(stored_sample_bytes(store));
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
  Expectation expected = expectation_of(job);
  // The original's part of a frame after its samples comes back with it, in its own format.
  if (!plan.choices.fmt_chunk) expected.partial_bytes = stored_partial_bytes(store);
  const std::optional<SampleCheck> check = wav_check(job, plan.codec.c_str(), &store);
  SampleDigest samples;
  std::string file_hash;
  const RestoreOutcome written =
      write_restored(job, store, plan, expected, runner, report, &samples, &file_hash);
  if (written != RestoreOutcome::Restored) return written;
  // Only a file in the original's format and tags can be the original again.
  const bool may_be_identical = plan.same_format && !plan.tags_edited && !unfinished;
  std::string error;
  if (may_be_identical && file_hash.empty() && !file_sha256(job.output, &file_hash, &error)) {
    report.line("  ❌ Verification failed: the written file could not be read");
    report.line("  Error details: " + error);
    return RestoreOutcome::Failed;
  }
  const bool identical = may_be_identical && file_hash == store.file_sha256;
  std::string verified;
  if (check && !verify_restored(job, *check, identical, samples, runner, &verified, report))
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
  if (!run_wav_tag_step(job.source, job.output, report, utf16_atoms_of(job)) ||
      !proven_after_tags(job.output, expected, "WAV", report))
    return RestoreOutcome::Failed;
  return RestoreOutcome::Restored;
}

}  // namespace tessalind
