// The PCM vocabulary every room speaks: FFmpeg's names for PCM codecs and for the sample formats
// its decoders hand samples over in, each written once, in one table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessalind {

/// How a sample's bits are to be read.
enum class SampleKind {
  Unsigned,  ///< offset binary: 8-bit WAV, AIFF-C "raw "
  Signed,    ///< two's complement
  Float,     ///< IEEE float
};

/// A PCM codec as FFmpeg names it, and what its samples are.
struct PcmCodec {
  const char* name;  ///< "pcm_s24le"
  int bits;          ///< the bits each sample takes
  SampleKind kind;
  bool big_endian;

  /// The raw muxer and demuxer of such samples: "s24le".
  std::string raw_format() const;
  /// The bytes each sample takes.
  int bytes() const { return bits / 8; }
};

/// The PCM codec FFmpeg calls by that name; null for any other codec (ALAC, AAC...).
const PcmCodec* pcm_codec(std::string_view name);

/// Whether FFmpeg's codec of that name is PCM, of any layout ("pcm_s16le_planar" too).
bool is_pcm(std::string_view codec);

/// The PCM codec of samples `bits` wide of that kind and byte order; null for none.
const PcmCodec* pcm_codec_for(int bits, SampleKind kind, bool big_endian = false);

/// The little-endian signed PCM that holds every bit of samples `bits` deep, the widths between
/// rounding up: pcm_s16le up to 16 bits, pcm_s24le up to 24, pcm_s32le up to 32; none deeper.
std::optional<const PcmCodec*> pcm_holding(int bits);

/// The PCM two decodes of ALAC are compared in: ALAC holds 16 bits of samples of 16 or fewer and
/// 24 of anything deeper, which pcm_s16le and pcm_s24le hold exactly.
const PcmCodec& alac_compared_codec(int bits);

/// Whether FFmpeg's codec of that name gives back the very samples it was given: PCM, ALAC or
/// FLAC, where a lossy codec gives others.
bool is_exact_codec(std::string_view codec);

/// Whether a sample format FFmpeg names ("fltp", "s16") holds floating-point samples.
bool is_float_sample_fmt(std::string_view sample_fmt);

/// The bits a sample of the format FFmpeg names takes ("s16" or "s16p": 16); 0 for one it does
/// not name.
int sample_fmt_bits(std::string_view sample_fmt);

/// The sample format FFmpeg names for samples `bits` wide of that kind, planar or not: "s16",
/// "s32p", "flt"; empty for a width it has none for.
std::string sample_fmt_for(int bits, SampleKind kind, bool planar = false);

/// The sample format FFmpeg's PCM decoder of that codec hands samples over in: "u8" for pcm_u8
/// and pcm_s8, "s16", "s32" for 24 and 32 bits, "s64", "flt", "dbl".
std::string sample_fmt_of(const PcmCodec& codec);

}  // namespace tessalind
