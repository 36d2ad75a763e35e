// Copying a WAV file's ID3v2 frames and cover into the MP4 atoms of its ALAC copy.
#pragma once

#include <ostream>
#include <string>

namespace tessalind {

/// Writes the WAV's mapped ID3v2 frames and first picture over 100 bytes into the M4A file;
/// whether anything was written. A failure is told to `out` and gives false.
bool copy_metadata_wav_to_m4a(const std::string& wav_path, const std::string& m4a_path,
                              std::ostream& out);

/// How the tag step ended.
enum class TagStepResult {
  Copied,         ///< tags or a cover were written
  NothingCopied,  ///< nothing to copy, or the tags could not be read: the file is as it was
  SaveFailed,     ///< writing the file failed, so it may be damaged
};

/// The tag step of a WAV-to-ALAC job, with its lines.
TagStepResult run_tag_step(const std::string& wav_path, const std::string& m4a_path,
                           std::ostream& out);

}  // namespace tessalind
