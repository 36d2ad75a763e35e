// Arbitrary bytes as a FLAC file whose STREAMINFO the batch counts its cost by: whatever the ID3v2
// tags before it claim, a STREAMINFO read is one the bytes hold, with its fields in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "flac_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessalind;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<FlacStreamInfo> info = read_flac_stream_info_bytes(bytes);
  if (!info) return 0;
  if (bytes.find("fLaC") == std::string_view::npos || info->channels < 1 || info->channels > 8 ||
      info->bits < 1 || info->bits > 32 || info->sample_rate < 0 ||
      info->sample_rate >= (1 << 20) || info->sample_frames >= (uint64_t{1} << 36))
    std::abort();
  return 0;
}
