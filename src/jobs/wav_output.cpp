#include "wav_output.h"

#include <algorithm>
#include <string>

#include "pcm.h"

namespace tessalind {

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

// Depths between the PCM widths round up, so no bit of a 20-bit or 32-bit source is lost.
SampleFormat sample_format_for(const std::optional<AudioInfo>& audio_info) {
  const int depth = audio_info ? audio_info->bit_depth : 16;
  const std::optional<const PcmCodec*> holding = pcm_holding(std::max(depth, 1));
  const PcmCodec& codec = holding ? **holding : *pcm_codec_for(16, SampleKind::Signed);
  return {codec.name, codec.bits};
}

std::optional<SampleCheck> wav_check(const Job& job, const char* codec, const ChunkStore* store) {
  if (!job.verify) return std::nullopt;
  // ffmpeg writes the samples into the WAV in the very PCM they are hashed as.
  SampleCheck check;
  check.codec = codec;
  check.pcm_wav = true;
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (info && is_lossy(*info)) {
    check.how = " as decoded";
  } else if (store && store->sample_codec == codec && !store->sample_sha256.empty()) {
    check.witness = WitnessKind::StoredHash;
    check.stored_sha256 = store->sample_sha256;
  } else {
    check.how = ", as ffmpeg decodes it: the M4A keeps no hash of its samples";
  }
  check.source_filter = reading_filters(m4a_reading(job));
  return check;
}

SourceReading m4a_reading(const Job& job) {
  SourceReading reading;
  const std::optional<SourceFacts>& facts = job.source_facts;
  if (!facts || !facts->m4a || facts->m4a->audio_tracks == 0) return reading;
  const Mp4Track& track = facts->m4a->track;
  // ffmpeg trims the start an edit list skips, not the end of its last packet.
  if (track.presented_frames && facts->sample_frames &&
      static_cast<int64_t>(*facts->sample_frames) == *track.presented_frames &&
      track.sample_frames - track.edit_start > *track.presented_frames)
    reading.frames = *facts->sample_frames;
  return reading;
}

void tell_tracks(const Job& job, Report& report) {
  if (job.facts.audio_streams <= 1) return;
  report.line(std::string("  Note: this file holds ")
                  .append(std::to_string(job.facts.audio_streams))
                  .append(" audio tracks; only the first is in the WAV"));
}

}  // namespace tessalind
