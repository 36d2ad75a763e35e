#include "riff_info.h"

#include <cstdint>
#include <utility>

#include "byte_order.h"
#include "riff.h"

namespace tessalind {
namespace {

// Larger INFO chunks are not tag text anyone typed; they are skipped rather than read whole.
constexpr uint32_t MAX_INFO_SIZE = 16 * 1024 * 1024;

/// The sub-chunks of one INFO list body, read as ffmpeg reads them: each padded to an even
/// size, a sub-chunk of id 0 skipped, one running past the end stopping the list.
void add_entries(std::string_view body, std::vector<InfoEntry>& entries) {
  size_t at = 0;
  while (body.size() - at >= 8) {
    const std::string_view id = body.substr(at, 4);
    const uint32_t size = le32(body.data() + at + 4);
    at += 8;
    if (size > body.size() - at) return;
    if (id != std::string_view("\0\0\0\0", 4)) {
      std::string_view value = body.substr(at, size);
      entries.push_back({std::string(id), std::string(value.substr(0, value.find('\0')))});
    }
    at += size + (size & 1);
    if (at > body.size()) return;
  }
}

}  // namespace

// The entries of every LIST/INFO chunk in file order, the samples passed over by their size.
std::optional<std::vector<InfoEntry>> read_riff_info(const RiffReader& read, const RiffWalk& walk) {
  std::vector<InfoEntry> entries;
  for (const RiffChunk& chunk : walk.chunks) {
    if (chunk.id != "LIST" || chunk.size < 4 || chunk.written_size > MAX_INFO_SIZE) continue;
    const std::optional<std::string> body = read_chunk_body(read, chunk, chunk.size);
    if (!body) return std::nullopt;
    if (body->compare(0, 4, "INFO") == 0) add_entries(std::string_view(*body).substr(4), entries);
  }
  return entries;
}

std::optional<std::vector<InfoEntry>> read_riff_info_bytes(std::string_view bytes) {
  const RiffReader read = bytes_reader(bytes);
  const std::optional<RiffWalk> walk = walk_riff(read, bytes.size());
  return walk ? read_riff_info(read, *walk) : std::nullopt;
}

}  // namespace tessalind
