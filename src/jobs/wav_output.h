// What every WAV a job writes shares, whether converted anew or restored from the chunks an M4A
// keeps: its PCM, its lines, its sample check and its note on the tracks left out.
#pragma once

#include <optional>

#include "attempts.h"
#include "chunk_store.h"
#include "convert.h"
#include "ffmpeg.h"
#include "probe.h"
#include "report.h"
#include "verify.h"

namespace tessalind {

/// The lines of an M4A's conversion with its tags passed on, and of the restoration.
extern const AttemptLines WAV_WITH_TAGS;

/// The lines of the conversion of the audio alone, after the one with tags failed.
extern const AttemptLines WAV_AUDIO_ONLY;

/// The PCM codec and width of the WAV an M4A becomes.
struct SampleFormat {
  const char* codec;  ///< ffmpeg's name for it: "pcm_s24le"
  int bits;           ///< the width of a sample
};

/// The PCM that holds every bit of the source: depths between the widths round up.
SampleFormat sample_format_for(const std::optional<AudioInfo>& audio_info);

/// How a WAV output is compared with its M4A: in the WAV's own PCM, with the hash of the samples
/// the M4A was made from where its store keeps one in that PCM; else as ffmpeg decodes it, which
/// the Verified line says, a lossy source as decoded. None when the job is not verified.
std::optional<SampleCheck> wav_check(const Job& job, const char* codec, const ChunkStore* store);

/// How ffmpeg reads the M4A: its frames cut to those its edit list presents, where the list
/// ends before the last packet does, which ffmpeg keeps whole.
SourceReading m4a_reading(const Job& job);

/// Says that only the first of several audio tracks goes into the WAV.
void tell_tracks(const Job& job, Report& report);

}  // namespace tessalind
