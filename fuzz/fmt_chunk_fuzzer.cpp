// Arbitrary bytes as a "fmt " chunk's body: what the parser gives must hold together for every
// caller, the probe's decoder choice and the proof of a written file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fmt_chunk.h"
#include "wav_format.h"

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
  const std::optional<WavSampleFormat> format = parse_fmt_chunk(body);
  if (format) {
    // The probe divides the samples' bytes by the frame size these give.
    if (!fmt || format->channels <= 0 || format->container_bits <= 0 ||
        format->container_bits % 8 != 0 || format->valid_bits <= 0 ||
        format->valid_bits > format->container_bits)
      std::abort();
    const std::string decoder = pcm_decoder_for(*format);
    if (!decoder.empty() && decoder.rfind("pcm_", 0) != 0) std::abort();
  }
  return 0;
}
