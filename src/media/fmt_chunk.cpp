#include "fmt_chunk.h"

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
    fmt.valid_bits = le16(p + 18);
    fmt.channel_mask = le32(p + 20);
    fmt.sample_format = le16(p + 24);
  }
  // The frame size tells the container's width where the bits per sample may give the valid
  // bits alone (20-bit samples in 3 bytes).
  if (fmt.channels != 0 && fmt.block_align % fmt.channels == 0)
    fmt.container_bits = fmt.block_align / fmt.channels * 8;
  return fmt;
}

}  // namespace tessalind
