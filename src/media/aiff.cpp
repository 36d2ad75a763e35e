/*
 * Reads the channel count, frame count and text chunks of an AIFF or AIFC form, from a path or
 * from bytes in memory. Both entry points hand read_facts a reader and a size; it walks the
 * chunks, takes COMM first, then the texts. A wanted chunk whose body cannot be read voids the
 * whole result.
 */
#include "aiff.h"

#include "byte_order.h"
#include "iff.h"
#include "tag_table.h"
#include "text.h"

namespace tessalind {
namespace {

// The bytes of a COMM chunk's channel count and sample frame count.
constexpr size_t COMMON_COUNTS_BYTES = 6;

bool is_text_chunk(const std::string& id) {
  for (const TagRow& row : tag_rows())
    if (row.aiff && id == row.aiff) return true;
  return false;
}

// The text as written up to its first NUL: writers that end it with one mean the text before.
std::string chunk_text(const std::string& body) {
  const std::string text = body.substr(0, body.find('\0'));
  // Bytes that are not valid UTF-8 are taken as Mac Roman: a lone 0x8E becomes "é".
  return is_valid_utf8(text) ? text : decode_mac_roman(text);
}

bool read_common(const RiffReader& read, const IffChunk& chunk, AiffFacts& facts) {
  const std::optional<std::string> body = read_iff_chunk_body(read, chunk, COMMON_COUNTS_BYTES);
  if (!body) return false;
  // A COMM too short for both counts leaves them unset, yet the texts are still read.
  if (body->size() < COMMON_COUNTS_BYTES) return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(body->data());
  facts.channels = static_cast<int16_t>(be16(bytes));
  facts.sample_frames = be32(bytes + 2);
  return true;
}

std::optional<AiffFacts> read_facts(const RiffReader& read, uint64_t size) {
  const std::optional<IffWalk> walk = walk_iff(read, size);
  if (!walk || (walk->form_type != "AIFF" && walk->form_type != "AIFC")) return std::nullopt;
  AiffFacts facts;
  if (const IffChunk* common = walk->find("COMM"); common && !read_common(read, *common, facts))
    return std::nullopt;
  uint64_t text_bytes = 0;
  for (const IffChunk& chunk : walk->chunks) {
    // A text that would pass the total is skipped before it is read, and the walk goes on: with 10
    // bytes left, a 12-byte chunk is passed over and a later 8-byte one kept.
    if (!is_text_chunk(chunk.id) || text_bytes + chunk.size > MAX_AIFF_TEXT_BYTES) continue;
    const std::optional<std::string> body = read_iff_chunk_body(read, chunk, chunk.size);
    if (!body) return std::nullopt;
    text_bytes += chunk.size;
    facts.texts.push_back({chunk.id, chunk_text(*body)});
  }
  return facts;
}

}  // namespace

std::optional<AiffFacts> read_aiff(const std::string& path) {
  std::optional<AiffFacts> facts;
  with_file_reader(path,
                   [&](const RiffReader& read, uint64_t size) { facts = read_facts(read, size); });
  return facts;
}

std::optional<AiffFacts> read_aiff_bytes(std::string_view bytes) {
  return read_facts(bytes_reader(bytes), bytes.size());
}

}  // namespace tessalind
