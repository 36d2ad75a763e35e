// What a WAV file's own header says its samples are, read where ffmpeg's guess from the same
// header can be wrong (24 valid bits in 32-bit containers, say).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessalind {

/// The sample format a WAV file's "fmt " chunk declares, and how many frames its "data" holds.
struct WavSampleFormat {
  bool is_float = false;  ///< IEEE float samples; else integer PCM
  int channels = 0;
  int container_bits = 0;      ///< the bits each sample takes up in the file
  int valid_bits = 0;          ///< the bits that carry the signal (WAVE_FORMAT_EXTENSIBLE)
  int64_t sample_frames = 0;   ///< of the data chunk, cut to what the file holds
  uint64_t samples_at = 0;     ///< where the data chunk's body begins in the file
  uint64_t samples_bytes = 0;  ///< the bytes of it the file holds
};

/// Reads the header of a RIFF or RF64 WAV file; none when it is not one of PCM or float
/// samples in whole bytes, or cannot be read.
std::optional<WavSampleFormat> read_wav_sample_format(const std::string& path);

/// The sample format a "fmt " chunk's body declares; none when it is not PCM or float samples in
/// whole bytes.
std::optional<WavSampleFormat> parse_fmt_chunk(const std::string& body);

/// The ffmpeg decoder that reads such samples as they are: "pcm_s32le", "pcm_f32le"...; empty
/// for a width ffmpeg has none for.
std::string pcm_decoder_for(const WavSampleFormat& format);

}  // namespace tessalind
