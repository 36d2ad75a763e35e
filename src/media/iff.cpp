/*
 * Walks a big-endian FORM file from header to header without reading chunk bodies, recording where
 * each chunk lies and how much of it the file holds. Each step starts at the previous chunk's
 * end(), so the size and pad flag worked out from one header decide where the next is read. Bodies
 * are fetched separately, by passing a recorded chunk back with a reader.
 */
#include "iff.h"

#include <algorithm>

#include "byte_order.h"

namespace tessalind {
namespace {

// Reads the chunk header at `at`, and sizes the chunk against the bytes after it.
bool read_chunk(const RiffReader& read, const IffWalk& walk, uint64_t at, IffChunk* chunk) {
  char header[CHUNK_HEADER_BYTES];
  if (!read(at, sizeof header, header)) return false;
  chunk->id.assign(header, 4);
  chunk->at = at;
  chunk->declared_size = be32(reinterpret_cast<const uint8_t*>(header) + 4);
  // Cannot wrap, because the walk calls this only while a whole header fits before the file's end.
  const uint64_t left = walk.file_size - chunk->body();
  // With 60 bytes left, a declared 100 becomes size 60 and is cut short; a declared 5 with exactly
  // 5 left is whole but has no pad.
  chunk->size = std::min<uint64_t>(chunk->declared_size, left);
  chunk->cut_short = chunk->declared_size > left;
  // The pad byte belongs to its chunk; one the file's end leaves out is no damage.
  chunk->pad = (chunk->size & 1) && !chunk->cut_short && chunk->size < left;
  return true;
}

}  // namespace

const IffChunk* IffWalk::find(std::string_view id) const {
  for (const IffChunk& chunk : chunks)
    if (chunk.id == id) return &chunk;
  return nullptr;
}

std::optional<IffWalk> walk_iff(const RiffReader& read, uint64_t file_size) {
  char header[IFF_HEADER_BYTES];
  if (file_size < sizeof header || !read(0, sizeof header, header)) return std::nullopt;
  if (std::string_view(header, 4) != "FORM") return std::nullopt;
  IffWalk walk;
  walk.form_type.assign(header + 8, 4);
  walk.form_size = be32(reinterpret_cast<const uint8_t*>(header) + 4);
  walk.file_size = file_size;
  uint64_t at = sizeof header;
  // A chunk's end is held within the file, so this subtraction cannot wrap, and each turn moves at
  // least 8 bytes, so empty chunks cannot stall the walk.
  while (file_size - at >= CHUNK_HEADER_BYTES) {
    if (walk.chunks.size() == MAX_IFF_CHUNKS) {
      walk.too_many_chunks = true;
      return walk;
    }
    IffChunk chunk;
    if (!read_chunk(read, walk, at, &chunk)) return std::nullopt;
    at = chunk.end();
    walk.chunks.push_back(std::move(chunk));
  }
  walk.trailing = file_size - at;
  return walk;
}

std::optional<IffWalk> walk_iff_bytes(std::string_view bytes) {
  return walk_iff(bytes_reader(bytes), bytes.size());
}

std::optional<std::string> read_iff_chunk_body(const RiffReader& read, const IffChunk& chunk,
                                               uint64_t limit) {
  // The smaller of the two sizes bounds the allocation, whatever the header declared.
  std::string body(static_cast<size_t>(std::min(chunk.size, limit)), '\0');
  if (!body.empty() && !read(chunk.body(), body.size(), body.data())) return std::nullopt;
  return body;
}

}  // namespace tessalind
