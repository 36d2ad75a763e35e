#include "aiff.h"

#include "byte_order.h"
#include "tag_table.h"
#include "text.h"

namespace tessalind {
namespace {

bool is_aiff_form_type(std::string_view form_type) {
  return form_type == "AIFF" || form_type == "AIFC";
}

// A COMM chunk's channels, frames, sample size and 80-bit rate; AIFF-C's compression type after.
constexpr size_t COMMON_BYTES = 18, COMPRESSION_BYTES = 4;
// An SSND chunk's offset and block size, before its samples.
constexpr uint64_t SOUND_HEADER_BYTES = 8;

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

// The 80-bit extended rate as a whole number of Hz, rounded as ffmpeg rounds it; 0 for a rate
// out of any range.
int64_t extended_rate(const uint8_t* p) {
  const int exponent = (be16(p) & 0x7FFF) - 16383 - 63;
  const uint64_t mantissa = be64(p + 2);
  if (exponent < -63 || exponent > 0 || (p[0] & 0x80)) return 0;
  if (exponent == 0) return mantissa > INT64_MAX ? 0 : static_cast<int64_t>(mantissa);
  const uint64_t rate = (mantissa >> -exponent) + (mantissa >> (-exponent - 1) & 1);
  return static_cast<int64_t>(rate);
}

bool read_common(const RiffReader& read, const RiffChunk& chunk, bool aifc, AiffFacts& facts) {
  const std::optional<std::string> body =
      read_chunk_body(read, chunk, COMMON_BYTES + COMPRESSION_BYTES);
  if (!body) return false;
  if (body->size() < 6) return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(body->data());
  facts.channels = be16(bytes);  // unsigned, as ffmpeg reads it
  facts.sample_frames = be32(bytes + 2);
  if (body->size() < COMMON_BYTES) return true;
  facts.sample_size = be16(bytes + 6);
  facts.sample_rate = extended_rate(bytes + 8);
  // An AIFF-C COMM that stops before its compression type is read as AIFF's, as ffmpeg reads it.
  if (aifc && body->size() >= COMMON_BYTES + COMPRESSION_BYTES)
    facts.compression = body->substr(COMMON_BYTES, COMPRESSION_BYTES);
  return true;
}

// The samples after the SSND chunk's offset and block size, and the offset's bytes.
bool read_sound(const RiffReader& read, const RiffChunk& chunk, AiffFacts& facts) {
  const std::optional<std::string> head = read_chunk_body(read, chunk, SOUND_HEADER_BYTES);
  if (!head) return false;
  if (head->size() < SOUND_HEADER_BYTES) return true;
  const uint64_t skip = SOUND_HEADER_BYTES + be32(reinterpret_cast<const uint8_t*>(head->data()));
  facts.sound =
      AiffSound{chunk.body() + std::min(skip, chunk.size), chunk.size - std::min(skip, chunk.size)};
  return true;
}

std::optional<AiffFacts> read_facts(const RiffReader& read, uint64_t size) {
  const std::optional<RiffWalk> walk = walk_riff(read, size, ByteOrder::Big);
  if (!walk || !is_aiff_form_type(walk->form_type)) return std::nullopt;
  AiffFacts facts;
  facts.form_type = walk->form_type;
  if (const RiffChunk* common = walk->find("COMM");
      common && !read_common(read, *common, walk->form_type == "AIFC", facts))
    return std::nullopt;
  if (const RiffChunk* sound = walk->samples(); sound && !read_sound(read, *sound, facts))
    return std::nullopt;
  uint64_t text_bytes = 0;
  for (const RiffChunk& chunk : walk->chunks) {
    if (!is_text_chunk(chunk.id) || text_bytes + chunk.size > MAX_AIFF_TEXT_BYTES) continue;
    const std::optional<std::string> body = read_chunk_body(read, chunk, chunk.size);
    if (!body) return std::nullopt;
    text_bytes += chunk.size;
    facts.texts.push_back({chunk.id, chunk_text(*body)});
  }
  return facts;
}

}  // namespace

std::optional<AiffFacts> read_aiff(const RiffReader& read, uint64_t size) {
  return read_facts(read, size);
}

std::optional<AiffFacts> read_aiff_bytes(std::string_view bytes) {
  return read_facts(bytes_reader(bytes), bytes.size());
}

}  // namespace tessalind
