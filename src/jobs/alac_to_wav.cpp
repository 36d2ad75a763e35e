#include "directions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attempts.h"
#include "ffmpeg.h"
#include "file_io.h"
#include "riff.h"
#include "tag_editor.h"
#include "wav_output.h"
#include "wav_tags.h"
#include "way_back.h"
#include "witness.h"

namespace tessalind {
namespace {

// Whether the WAV written from this source may pass 4 GiB, with room for its header and tags;
// unknown facts may.
WavSize wav_size_for(const std::optional<AudioInfo>& info, int bits) {
  constexpr long double RIFF_LIMIT = 4294967295.0L - (64u << 20);
  if (!info || !info->sample_frames || info->channels <= 0) return WavSize::MayPass4GiB;
  const long double bytes =
      static_cast<long double>(*info->sample_frames) * info->channels * (bits / 8);
  return bytes > RIFF_LIMIT ? WavSize::MayPass4GiB : WavSize::Riff;
}

// Said where a cover the M4A holds cannot go into its WAV.
void tell_cover_left_out(Report& report) {
  report.line("  Note: WAV format does not support embedded cover art");
}

// Whether the WAV ffmpeg wrote ended as RF64, which TagLib's WAV writer does not take.
bool written_as_rf64(const std::string& wav) {
  FileHandle file = NO_FILE;
  std::string error;
  if (!open_file(wav, false, &file, &error)) return false;
  char header[RIFF_HEADER_BYTES] = {};
  size_t got = 0;
  read_at(file, 0, header, sizeof header, &got, &error);
  close_file(file);
  return is_rf64_header(std::string_view(header, got));
}

// M4A to WAV without the original's chunks: with the tags passed on, then the audio alone; then
// the tag step and the proof after it. A store the M4A keeps still gives the hash of the samples
// it was made from.
bool convert_anew(const Job& job, const ChunkStore* store, const Runner& runner, Report& report) {
  SampleFormat format = sample_format_for(job.facts.audio_info);
  report.line("  Using " + std::to_string(format.bits) + "-bit PCM format");
  tell_tracks(job, report);
  std::optional<std::string> rate = sample_rate_of(job.facts.audio_info);
  const WavSize size = wav_size_for(job.facts.audio_info, format.bits);
  const SourceReading reading = m4a_reading(job);
  const std::vector<Attempt> attempts = {
      {wav_arguments(job.source, job.output, format.codec, rate, job.facts.metadata, size, reading),
       Capture::Lossy, WAV_WITH_TAGS},
      {basic_wav_arguments(job.source, job.output, format.codec, rate, size, reading),
       Capture::Discard, WAV_AUDIO_ONLY},
  };
  const Expectation expected = expectation_of(job);
  const std::optional<SampleCheck> check = wav_check(job, format.codec, store);
  SourceWitness witness;
  witness.start(job, check, false);
  if (!execute_conversion(attempts, job, expected, check, witness, runner, report)) return false;
  if (!TAG_EDITOR_AVAILABLE) return true;
  // "-rf64 auto" turns a WAV to RF64 only past 4 GiB; TagLib writes no tag into one.
  if (job.facts.has_picture && written_as_rf64(job.output)) tell_cover_left_out(report);
  if (!run_wav_tag_step(job.source, job.output, report, utf16_atoms_of(job))) return false;
  return proven_after_tags(job.output, expected, "WAV", report);
}

}  // namespace

bool alac_to_wav(const Job& job, const Runner& runner, Report& report) {
  // Without TagLib the WAV gets no ID3 chunk, the one place it could hold a cover.
  if (job.facts.has_picture && !TAG_EDITOR_AVAILABLE) tell_cover_left_out(report);
  const std::optional<ChunkStore> store = kept_store(job, report);
  // A store of the samples' hash alone, from a FLAC or an AIFF, has no WAV to restore.
  if (store && !store->pieces.empty()) {
    if (std::optional<Restoration> plan = plan_restoration(job, *store, report)) {
      switch (restore_original(job, *store, *plan, runner, report)) {
        case RestoreOutcome::Restored:
          return true;
        case RestoreOutcome::Failed:
          return false;
        case RestoreOutcome::NotRebuilt:
          // Its note said why; ffmpeg's "-y" replaces what the claimed file holds.
          break;
      }
    }
  }
  return convert_anew(job, store ? &*store : nullptr, runner, report);
}

}  // namespace tessalind
