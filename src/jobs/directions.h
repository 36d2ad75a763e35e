// The two directions a job converts in, each from its claimed output on: the runs, the tag step
// and the proofs; the dispatcher in convert picks one by the source format's direction.
#pragma once

#include <optional>

#include "convert.h"
#include "report.h"
#include "subprocess.h"
#include "verify.h"

namespace tessalind {

/// WAV, FLAC or AIFF to ALAC: with the picture stream copied, then, when the source has one,
/// without it; then the tag step, which keeps a WAV's chunks for the way back, and the proof
/// after it.
bool to_alac(const Job& job, const Runner& runner, Report& report);

/// How an ALAC file made from the job's source is compared with it, as its conversion compares
/// its output; none for a job not verified.
std::optional<SampleCheck> alac_sample_check(const Job& job);

/// M4A to WAV: the original WAV again when the M4A keeps its chunks; else, or when ffmpeg could
/// not write the original's samples, with the tags passed on, then the audio alone; then the
/// WAV's tag step and the same proof after it.
bool alac_to_wav(const Job& job, const Runner& runner, Report& report);

}  // namespace tessalind
