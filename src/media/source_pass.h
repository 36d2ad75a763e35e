// One pass over a source's bytes: the witness of its samples where no decoder is needed to read
// them, integer PCM read from the file's own bytes, exactly the frames its header counts, turned
// into the PCM a written file's decode is compared in and hashed; and in the same pass, the
// whole file's hash, which the store of a WAV's chunks keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pcm.h"
#include "source_facts.h"

namespace tessalind {

/// Appends the whole samples of `bytes`, written as `from` describes them, to `out` as `to`
/// PCM (little-endian, signed): each value widened or cut to its top bits, as FFmpeg turns one
/// sample format into another and ALAC keeps the top bits of a wider one; a right-justified
/// sample moved from the bottom of its container to the top first. Unsigned samples are centred
/// on 0 first.
void convert_samples(std::string_view bytes, const PcmSamples& from, const PcmCodec& to,
                     std::string& out);

/// What one pass over a source took from it.
struct SourcePass {
  std::string file_sha256;    ///< of every byte, when asked for
  std::string sample_sha256;  ///< of the samples as the compared PCM, when asked for
  uint64_t frames = 0;        ///< the frames hashed
  /// The samples' hash piece by piece, as the request cuts them; none without cuts.
  std::vector<std::string> piece_sha256;
};

/// What a pass hashes: the whole file, its samples as PCM of a codec, or both.
struct PassRequest {
  bool whole_file = false;
  const PcmSamples* samples = nullptr;  ///< none: no samples are hashed
  const PcmCodec* compared = nullptr;   ///< the PCM the samples are hashed as
  /// The frames after the first at which the samples are cut into pieces hashed each alone.
  std::vector<uint64_t> piece_starts;
};

/// The byte offsets in a stream of `compared` PCM of `channels` channels at which pieces
/// starting at these frames start.
std::vector<uint64_t> piece_cuts(const std::vector<uint64_t>& piece_starts, int channels,
                                 const PcmCodec& compared);

/// Reads the file once, from its start to its end when the whole file is hashed, else from its
/// samples to their end; false, with *error set, when it cannot be read or ends before them.
bool read_source_pass(const std::string& path, const PassRequest& request, SourcePass* pass,
                      std::string* error);

}  // namespace tessalind
