// Arbitrary bytes as a WAV file's chunks: the walk must account for every byte once, size no
// chunk past the file, and never read outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "riff.h"

namespace {

using namespace tessalind;

// Whether the chunks follow one another from the header to the trailing bytes, each within the
// file and sized by the rules the walk states.
bool accounts_for_every_byte(const RiffWalk& walk) {
  uint64_t at = RIFF_HEADER_BYTES;
  int samples = 0;
  for (const RiffChunk& chunk : walk.chunks) {
    if (chunk.at != at || chunk.id.size() != 4 || chunk.end() > walk.file_size) return false;
    if (chunk.size > chunk.declared_size || chunk.cut_short != (chunk.size < chunk.declared_size))
      return false;
    if (chunk.pad && (chunk.size % 2 == 0 || chunk.cut_short)) return false;
    if (chunk.unset && (!chunk.samples || chunk.cut_short)) return false;
    if (chunk.samples && (chunk.id != "data" || ++samples > 1)) return false;
    at = chunk.end();
  }
  if (walk.too_many_chunks) return walk.chunks.size() == MAX_RIFF_CHUNKS;
  return walk.trailing < CHUNK_HEADER_BYTES && at + walk.trailing == walk.file_size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The reader refuses any read outside the bytes, so a walk that tried one comes back empty.
  const std::optional<RiffWalk> walk = walk_riff_bytes(bytes);
  if (!walk) {
    if (size >= RIFF_HEADER_BYTES && bytes.substr(8, 4) == "WAVE" &&
        (bytes.substr(0, 4) == "RIFF" || bytes.substr(0, 4) == "RF64"))
      std::abort();
    return 0;
  }
  if (!accounts_for_every_byte(*walk)) std::abort();
  for (const RiffChunk& chunk : walk->chunks) {
    const std::optional<std::string> body = read_chunk_body(bytes_reader(bytes), chunk, 64);
    if (!body || body->size() > chunk.size) std::abort();
  }
  return 0;
}
