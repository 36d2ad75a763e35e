// What a WAV file's own bytes say of its samples: its chunks, its "fmt " chunk and where the
// samples lie. The one reader of a WAV's header, under the source's facts, the pieces kept for the
// way back and the proof of a WAV we wrote.
#pragma once

#include <cstdint>
#include <optional>

#include "fmt_chunk.h"
#include "riff.h"

namespace tessalind {

/// A RIFF or RF64 WAVE file's chunks and what its header says of its samples.
struct WavFile {
  RiffWalk walk;
  std::optional<FmtChunk> fmt;  ///< the first "fmt " chunk; none without a whole one
  uint64_t sample_frames = 0;   ///< whole frames of the samples chunk the file holds
  uint64_t partial_bytes = 0;   ///< the bytes after them, of a last frame the file holds part of

  /// The samples' chunk; null when the file has none.
  const RiffChunk* samples() const { return walk.samples(); }
};

/// Reads the WAV file of `size` bytes through `read`; none when it is not a RIFF or RF64 WAVE
/// file or cannot be read. A "fmt " chunk the file's end cuts short of what is read of it, or
/// too short to read, gives no format; the frames are counted by its frame size.
std::optional<WavFile> read_wav_file(const RiffReader& read, uint64_t size);

}  // namespace tessalind
