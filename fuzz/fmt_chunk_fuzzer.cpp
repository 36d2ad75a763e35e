// Arbitrary bytes as a "fmt " chunk's body: what the parser gives must hold together for every
// caller, the source's facts and decoder and the proof of a written file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fmt_chunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessalind;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::optional<FmtChunk> fmt = parse_fmt(body);
  if (!fmt) {
    if (size >= MAX_FMT_BYTES || (size >= 16 && (data[0] != 0xFE || data[1] != 0xFF))) std::abort();
  } else if (fmt->container_bits != 0 &&
             fmt->container_bits * fmt->channels != fmt->block_align * 8) {
    std::abort();
  }
  const PcmCodec* codec = fmt ? fmt->pcm() : nullptr;
  if (codec) {
    // The source's facts divide the samples' bytes by the frame size these give.
    if (fmt->channels <= 0 || fmt->container_bits != codec->bits || fmt->valid_bits <= 0 ||
        fmt->valid_bits > fmt->container_bits || codec->bits % 8 != 0)
      std::abort();
  }
  if (fmt && fmt->name().empty()) std::abort();
  return 0;
}
