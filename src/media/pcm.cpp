#include "pcm.h"

namespace tessalind {
namespace {

using enum SampleKind;

// FFmpeg's PCM codecs of whole bytes, as it names them.
const PcmCodec pcm_mapping[] = {
    {"pcm_u8", 8, Unsigned, false},     {"pcm_s8", 8, Signed, false},
    {"pcm_s16le", 16, Signed, false},   {"pcm_s16be", 16, Signed, true},
    {"pcm_s24le", 24, Signed, false},   {"pcm_s24be", 24, Signed, true},
    {"pcm_s32le", 32, Signed, false},   {"pcm_s32be", 32, Signed, true},
    {"pcm_s64le", 64, Signed, false},   {"pcm_s64be", 64, Signed, true},
    {"pcm_u16le", 16, Unsigned, false}, {"pcm_u16be", 16, Unsigned, true},
    {"pcm_u24le", 24, Unsigned, false}, {"pcm_u24be", 24, Unsigned, true},
    {"pcm_u32le", 32, Unsigned, false}, {"pcm_u32be", 32, Unsigned, true},
    {"pcm_f16le", 16, Float, false},    {"pcm_f24le", 24, Float, false},
    {"pcm_f32le", 32, Float, false},    {"pcm_f32be", 32, Float, true},
    {"pcm_f64le", 64, Float, false},    {"pcm_f64be", 64, Float, true},
};

// The formats FFmpeg's decoders hand samples over in; each has a planar twin ending in "p".
struct SampleFmt {
  const char* name;
  int bits;
  SampleKind kind;
};
const SampleFmt sample_fmt_mapping[] = {
    {"u8", 8, Unsigned}, {"s16", 16, Signed}, {"s32", 32, Signed},
    {"s64", 64, Signed}, {"flt", 32, Float},  {"dbl", 64, Float},
};

const SampleFmt* find_sample_fmt(std::string_view name) {
  if (name.size() > 1 && name.back() == 'p') name.remove_suffix(1);
  for (const SampleFmt& format : sample_fmt_mapping)
    if (name == format.name) return &format;
  return nullptr;
}

}  // namespace

std::string PcmCodec::raw_format() const { return std::string(name).substr(4); }

const PcmCodec* pcm_codec(std::string_view name) {
  for (const PcmCodec& codec : pcm_mapping)
    if (name == codec.name) return &codec;
  return nullptr;
}

// FFmpeg names every PCM codec so, those of odd layouts (planar, DVD, Blu-ray...) too.
bool is_pcm(std::string_view codec) { return codec.substr(0, 4) == "pcm_"; }

const PcmCodec* pcm_codec_for(int bits, SampleKind kind, bool big_endian) {
  // A byte has no byte order: FFmpeg names its 8-bit codecs without one.
  if (bits == 8) big_endian = false;
  for (const PcmCodec& codec : pcm_mapping)
    if (codec.bits == bits && codec.kind == kind && codec.big_endian == big_endian) return &codec;
  return nullptr;
}

std::optional<const PcmCodec*> pcm_holding(int bits) {
  for (int width : {16, 24, 32})
    if (bits <= width) return pcm_codec_for(width, Signed);
  return std::nullopt;
}

const PcmCodec& alac_compared_codec(int bits) {
  return *pcm_codec_for(bits <= 16 ? 16 : 24, Signed);
}

bool is_exact_codec(std::string_view codec) {
  return is_pcm(codec) || codec == "alac" || codec == "flac";
}

bool is_float_sample_fmt(std::string_view sample_fmt) {
  const SampleFmt* format = find_sample_fmt(sample_fmt);
  return format && format->kind == Float;
}

int sample_fmt_bits(std::string_view sample_fmt) {
  const SampleFmt* format = find_sample_fmt(sample_fmt);
  return format ? format->bits : 0;
}

std::string sample_fmt_for(int bits, SampleKind kind, bool planar) {
  for (const SampleFmt& format : sample_fmt_mapping)
    if (format.bits == bits && format.kind == kind)
      return std::string(format.name) + (planar ? "p" : "");
  return "";
}

std::string sample_fmt_of(const PcmCodec& codec) {
  // 8-bit samples come as unsigned bytes whichever their kind; 24-bit ones in 32-bit words.
  const int bits = codec.bits == 24 ? 32 : codec.bits;
  const SampleKind kind = codec.bits == 8 ? Unsigned : codec.kind == Float ? Float : Signed;
  return sample_fmt_for(bits, kind);
}

}  // namespace tessalind
