// Arbitrary bytes as the atom that keeps a WAV's chunks in its ALAC copy: anyone may have
// written it, so the reader must refuse what does not hold together and never read or write
// past what the atom holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "chunk_store.h"

namespace {

using namespace tessalind;

// What the way back writes from a store, for samples of several lengths.
void restore_each_way(const ChunkStore& store) {
  const uint64_t stored = stored_sample_bytes(store);
  for (const uint64_t samples : {stored, stored + 1, uint64_t{0}, uint64_t{1} << 33}) {
    for (const bool without_tags : {false, true}) {
      RestoreChoices choices;
      choices.without_tag_chunks = without_tags;
      if (samples == 1) choices.fmt_chunk = pcm_fmt_chunk(2, 44100, 24, true, 3);
      std::optional<RestoredWav> wav = restored_wav(store, choices, samples);
      // Nothing changed, and the sizes were whole: the pieces come back as they were stored.
      if (wav && samples == stored && !without_tags && !choices.fmt_chunk &&
          header_sizes(store.pieces) == HeaderSizes::AsWritten &&
          wav->before.size() + wav->after.size() != kept_bytes(store.pieces))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<ChunkStore> store = parse_store(bytes);
  if (!store) return 0;
  // A store that reads is one our writer gives again, byte for byte.
  const std::optional<std::string> again = serialize_store(*store);
  if (!again || *again != bytes) std::abort();
  restore_each_way(*store);
  return 0;
}
