// Arbitrary bytes as an AIFF file's chunks: the walk must account for every byte once and size
// no chunk past the file, and the AIFF reader over it must keep every text within the file and
// within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "aiff.h"
#include "riff.h"

namespace {

using namespace tessalind;

// Whether the chunks follow one another from the header to the trailing bytes, each within the
// file and sized by the rules the walk states.
bool accounts_for_every_byte(const RiffWalk& walk) {
  uint64_t at = RIFF_HEADER_BYTES;
  for (const RiffChunk& chunk : walk.chunks) {
    if (chunk.at != at || chunk.id.size() != 4 || chunk.end() > walk.file_size) return false;
    if (chunk.size > chunk.declared_size || chunk.cut_short != (chunk.size < chunk.declared_size))
      return false;
    if (chunk.pad && (chunk.size % 2 == 0 || chunk.cut_short)) return false;
    at = chunk.end();
  }
  if (walk.too_many_chunks) return walk.chunks.size() == MAX_RIFF_CHUNKS;
  return walk.trailing < CHUNK_HEADER_BYTES && at + walk.trailing == walk.file_size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<RiffWalk> walk = walk_riff_bytes(bytes, ByteOrder::Big);
  if (!walk) {
    if (size >= RIFF_HEADER_BYTES && bytes.substr(0, 4) == "FORM") std::abort();
    return 0;
  }
  if (!accounts_for_every_byte(*walk)) std::abort();
  const std::optional<AiffFacts> facts = read_aiff_bytes(bytes);
  if (facts.has_value() != (walk->form_type == "AIFF" || walk->form_type == "AIFC")) std::abort();
  if (!facts) return 0;
  uint64_t text_bytes = 0;
  for (const AiffText& text : facts->texts) {
    if (text.id.size() != 4 || bytes.find(text.id) == std::string_view::npos) std::abort();
    text_bytes += text.text.size();
  }
  // Mac OS Roman takes at most three bytes of UTF-8 a byte.
  if (text_bytes > 3 * MAX_AIFF_TEXT_BYTES || text_bytes > 3 * size) std::abort();
  // The samples lie in the file, inside their chunk.
  if (facts->sound && (facts->sound->at > size || facts->sound->bytes > size - facts->sound->at))
    std::abort();
  if (facts->compression.size() != 4) std::abort();
  return 0;
}
