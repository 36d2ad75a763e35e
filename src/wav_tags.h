// Carrying an M4A file's tags into an ID3v2 chunk of its WAV copy, as ffmpeg's WAV writer has
// no place for most of them.
#pragma once

#include <ostream>
#include <string>

namespace tessalind {

/// How the WAV tag step ended.
enum class WavTagStepResult {
  Written,         ///< the tags are in the WAV file's ID3v2 chunk
  NothingWritten,  ///< no tags to carry, or they could not be read: the WAV is as it was
  SaveFailed,      ///< writing the WAV failed, so it may be damaged
};

/// The tag step of an M4A-to-WAV job: writes the M4A's mapped atoms into the WAV as ID3v2
/// frames, with its lines; prints nothing when the M4A has no tags to carry.
WavTagStepResult run_wav_tag_step(const std::string& m4a_path, const std::string& wav_path,
                                  std::ostream& out);

}  // namespace tessalind
