// The witness of a FLAC source: FLAC's reference decoder, libFLAC, a second decoder beside the
// ffmpeg that converts it. Every frame's CRC is checked and any error of the decoder is fatal,
// the MD5 of the samples its STREAMINFO gives is checked where the encoder set one, a change of
// channels, rate or depth mid-stream is refused, and the samples are hashed as the PCM its ALAC
// is compared in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flac_stream.h"
#include "pcm.h"

namespace tessalind {

/// What libFLAC's decode of a FLAC file gave.
struct FlacWitness {
  std::string sample_sha256;  ///< of every sample as the compared PCM, when the file is whole
  uint64_t frames = 0;        ///< the frames decoded
  bool md5_matched = false;   ///< the FLAC carries an MD5 of its samples, and they match it
  /// The samples' hash piece by piece, cut at the frames asked for; none without cuts.
  std::vector<std::string> piece_sha256;
  /// What is wrong with the file and where ("a frame fails its CRC check after sample frame
  /// 61,440"); empty when it decoded whole.
  std::string damage;
  /// How its format changes mid-stream ("its channels go from 1 to 2 at sample frame 44,100");
  /// empty when it keeps STREAMINFO's.
  std::string change;
};

/// Decodes the FLAC file at the path, which STREAMINFO `info` describes, hashing its samples as
/// `compared` PCM (each widened, or cut to its top bits, as ALAC keeps them); false, with *error
/// set, when it cannot be opened or read. A file that is damaged or changes its format gives true
/// with `damage` or `change` set.
bool decode_flac(const std::string& path, const FlacStreamInfo& info, const PcmCodec& compared,
                 FlacWitness* witness, std::string* error,
                 const std::vector<uint64_t>& piece_starts = {});

}  // namespace tessalind
