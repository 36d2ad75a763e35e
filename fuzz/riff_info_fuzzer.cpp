// Arbitrary bytes as a WAV file whose INFO lists the probe reads raw: every entry must be one
// the file holds, its id four bytes and its text cut at the first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "riff_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessalind;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<InfoEntry>> entries = read_riff_info_bytes(bytes);
  if (!entries) return 0;
  for (const InfoEntry& entry : *entries) {
    if (entry.id.size() != 4 || entry.bytes.find('\0') != std::string::npos ||
        entry.bytes.size() > size || bytes.find(entry.id) == std::string_view::npos)
      std::abort();
  }
  return 0;
}
