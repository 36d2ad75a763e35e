// Carrying an M4A file's tags and cover into an ID3v2 chunk of its WAV copy, as ffmpeg's WAV
// writer has no place for most of them.
#pragma once

#include <string>

#include "report.h"

namespace tessalind {

/// The tag step of an M4A-to-WAV job: writes the M4A's mapped atoms and first cover (up to
/// 16 MiB) into the WAV as ID3v2 frames, with its lines, and reports nothing when the M4A has
/// neither; false when writing the WAV failed, so that it may be damaged.
bool run_wav_tag_step(const std::string& m4a_path, const std::string& wav_path, Report& report);

}  // namespace tessalind
