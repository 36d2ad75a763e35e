#include "wav_output.h"

#include <string>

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
  int depth = audio_info ? audio_info->bit_depth : 16;
  if (depth >= 17 && depth <= 24) return {"pcm_s24le", 24};
  if (depth >= 25 && depth <= 32) return {"pcm_s32le", 32};
  return {"pcm_s16le", 16};
}

std::optional<SampleCheck> wav_check(const Job& job, const char* codec) {
  if (!job.verify) return std::nullopt;
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  // ffmpeg writes the samples into the WAV in the very PCM they are hashed as.
  return SampleCheck{codec, info && is_lossy(*info) ? " as decoded" : "", "", "", true};
}

void tell_tracks(const Job& job, Report& report) {
  if (job.facts.audio_streams <= 1) return;
  report.line(std::string("  Note: this file holds ")
                  .append(std::to_string(job.facts.audio_streams))
                  .append(" audio tracks; only the first is in the WAV"));
}

}  // namespace tessalind
