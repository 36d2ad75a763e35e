// The samples of a WAV that ffmpeg writes into a pipe, where it cannot go back to set its sizes:
// its header passed over, everything after its "data" chunk's header handed on. Every FFmpeg
// that writes a WAV file writes such a stream, so the samples reach us whatever else a build
// of it has left out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessalind {

/// Reads a WAV stream piece by piece, as it arrives.
struct WavStreamReader {
  /// Takes the next piece of the stream, handing what it holds of the samples to `samples`;
  /// false once the stream is no WAV (its first bytes no RIFF or RF64 WAVE header, or a chunk
  /// before the samples of no size).
  bool add(std::string_view piece, const std::function<void(std::string_view)>& samples);

 private:
  std::string pending_;    // a header not yet whole
  uint64_t skipping_ = 0;  // what is left of a chunk before the samples
  bool header_read_ = false;
  bool in_samples_ = false;
  bool broken_ = false;
};

}  // namespace tessalind
