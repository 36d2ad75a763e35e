#include "fmt_chunk.h"

#include <cstdio>
#include <utility>

#include "byte_order.h"

namespace tessalind {

std::optional<FmtChunk> parse_fmt(std::string_view body) {
  if (body.size() < 16) return std::nullopt;
  const char* p = body.data();
  FmtChunk fmt;
  fmt.format_tag = fmt.sample_format = le16(p);
  fmt.channels = le16(p + 2);
  fmt.sample_rate = le32(p + 4);
  fmt.byte_rate = le32(p + 8);
  fmt.block_align = le16(p + 12);
  fmt.bits_per_sample = fmt.valid_bits = le16(p + 14);
  if (fmt.extensible()) {
    if (body.size() < MAX_FMT_BYTES) return std::nullopt;
    // An extensible format that leaves its valid bits at 0 means all of them.
    if (const int valid = le16(p + 18); valid != 0) fmt.valid_bits = valid;
    fmt.channel_mask = le32(p + 20);
    fmt.sample_format = le16(p + 24);
  }
  // The frame size tells the container's width where the bits per sample may give the valid
  // bits alone (20-bit samples in 3 bytes).
  if (fmt.channels != 0 && fmt.block_align % fmt.channels == 0)
    fmt.container_bits = fmt.block_align / fmt.channels * 8;
  return fmt;
}

const PcmCodec* FmtChunk::pcm() const {
  if (container_bits == 0 || valid_bits == 0 || valid_bits > container_bits) return nullptr;
  if (sample_format == WAV_FORMAT_IEEE_FLOAT)
    return pcm_codec_for(container_bits, SampleKind::Float);
  if (sample_format != WAV_FORMAT_PCM) return nullptr;
  // A WAV's 8-bit samples are unsigned, every wider one signed.
  return pcm_codec_for(container_bits,
                       container_bits == 8 ? SampleKind::Unsigned : SampleKind::Signed);
}

std::string FmtChunk::name() const {
  if (const PcmCodec* codec = pcm())
    return std::to_string(codec->kind == SampleKind::Float ? container_bits : valid_bits) + "-bit" +
           (codec->kind == SampleKind::Float ? " float" : "");
  if (sample_format == WAV_FORMAT_ALAW) return "A-law";
  if (sample_format == WAV_FORMAT_MULAW) return "µ-law";
  // The compressed formats a WAV is met with, by their registered tags.
  static const std::pair<uint16_t, const char*> known[] = {
      {0x0002, "MS ADPCM"}, {0x0011, "IMA ADPCM"}, {0x0031, "GSM 6.10"},
      {0x0050, "MPEG"},     {0x0055, "MP3"},       {0x2000, "AC-3"},
  };
  for (const auto& [tag, name] : known)
    if (sample_format == tag) return name;
  char text[32];
  std::snprintf(text, sizeof text, "format 0x%04X", sample_format);
  return text;
}

}  // namespace tessalind
