// The one reader of a WAV "fmt " chunk's body: what its samples are, as written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pcm.h"

namespace tessalind {

/// Integer PCM.
constexpr uint16_t WAV_FORMAT_PCM = 1;
/// IEEE float PCM.
constexpr uint16_t WAV_FORMAT_IEEE_FLOAT = 3;
/// A-law.
constexpr uint16_t WAV_FORMAT_ALAW = 6;
/// µ-law.
constexpr uint16_t WAV_FORMAT_MULAW = 7;
/// WAVE_FORMAT_EXTENSIBLE: the sample format is its sub-format's.
constexpr uint16_t WAV_FORMAT_EXTENSIBLE = 0xFFFE;

/// What a "fmt " chunk says, each field as written.
struct FmtChunk {
  uint16_t format_tag = 0;     ///< as written: WAVE_FORMAT_EXTENSIBLE or the sample format
  uint16_t sample_format = 0;  ///< the format tag, or the sub-format's for an extensible one
  int channels = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  int block_align = 0;  ///< the bytes of one frame
  int bits_per_sample = 0;
  int valid_bits = 0;         ///< an extensible format's valid bits (all of them when it gives
                              ///< 0); else bits_per_sample
  uint32_t channel_mask = 0;  ///< an extensible format's; else 0
  int container_bits = 0;     ///< the bits each sample takes, from the frame size; 0 when the
                              ///< frame does not split evenly among the channels

  /// Whether the format tag is WAVE_FORMAT_EXTENSIBLE.
  bool extensible() const { return format_tag == WAV_FORMAT_EXTENSIBLE; }
  /// The PCM codec that reads the samples as they are, integer or float in whole bytes whose
  /// valid bits fit their containers; null for any other format.
  const PcmCodec* pcm() const;
  /// The sample format as a line names it: "24-bit", "32-bit float", "A-law", "IMA ADPCM",
  /// "format 0x0162" for one without a name here.
  std::string name() const;
};

/// The "fmt " chunk's body read; none when it is shorter than its 16 bytes, or than the 40 of
/// an extensible one. The sub-format is taken from the first two bytes of its GUID, which hold
/// the plain format tag.
std::optional<FmtChunk> parse_fmt(std::string_view body);

/// The bytes of the longest "fmt " body anything is read from: the extensible one.
constexpr uint64_t MAX_FMT_BYTES = 40;

}  // namespace tessalind
