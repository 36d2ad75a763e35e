#include "flac_stream.h"

#include <algorithm>

#include "byte_order.h"

namespace tessalind {
namespace {

constexpr uint64_t ID3_HEADER_BYTES = 10;
constexpr int ID3_FOOTER_FLAG = 0x10;
constexpr std::string_view ID3_MARK = "ID3", FLAC_MARK = "fLaC";
// "fLaC", the first block's header, and STREAMINFO's 34 bytes.
constexpr uint64_t MARK_BYTES = 4, BLOCK_HEADER_BYTES = 4, STREAM_INFO_BYTES = 34;

// Where the bytes after an ID3v2 tag at `at` begin; none when no tag is there. Its size is
// written seven bits to a byte.
std::optional<uint64_t> after_id3(const RiffReader& read, uint64_t file_size, uint64_t at) {
  char header[ID3_HEADER_BYTES];
  if (file_size - at < sizeof header || !read(at, sizeof header, header)) return std::nullopt;
  if (std::string_view(header, ID3_MARK.size()) != ID3_MARK) return std::nullopt;
  uint64_t size = 0;
  for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<uint8_t>(header[i]) & 0x7F);
  const uint64_t footer = static_cast<uint8_t>(header[5]) & ID3_FOOTER_FLAG ? ID3_HEADER_BYTES : 0;
  return at + ID3_HEADER_BYTES + size + footer;
}

FlacStreamInfo parse_stream_info(const uint8_t* p) {
  // The block sizes (4 bytes) and frame sizes (6 bytes), then 20 bits of rate, 3 of channels
  // less one, 5 of bits less one, 36 of sample frames; then the MD5.
  const uint64_t packed = be64(p + 10);
  FlacStreamInfo info;
  info.min_block = be16(p);
  info.max_block = be16(p + 2);
  info.sample_rate = static_cast<int>(packed >> 44);
  info.channels = static_cast<int>((packed >> 41) & 0x7) + 1;
  info.bits = static_cast<int>((packed >> 36) & 0x1F) + 1;
  info.sample_frames = packed & 0xFFFFFFFFFULL;
  std::copy(p + 18, p + 34, info.md5.begin());
  return info;
}

}  // namespace

bool FlacStreamInfo::has_md5() const {
  return std::any_of(md5.begin(), md5.end(), [](uint8_t byte) { return byte != 0; });
}

std::optional<FlacStreamInfo> read_flac_stream_info(const RiffReader& read, uint64_t file_size) {
  uint64_t at = 0;
  for (int tags = 0; const std::optional<uint64_t> next = after_id3(read, file_size, at); ++tags) {
    if (tags == MAX_ID3_PREFIXES || *next > file_size) return std::nullopt;
    at = *next;
  }
  constexpr uint64_t wanted = MARK_BYTES + BLOCK_HEADER_BYTES + STREAM_INFO_BYTES;
  char bytes[wanted];
  if (file_size - at < wanted || !read(at, wanted, bytes)) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  // The first block must be STREAMINFO (type 0, the last-block bit aside) of its 34 bytes.
  if (std::string_view(bytes, MARK_BYTES) != FLAC_MARK || (p[4] & 0x7F) != 0 ||
      (be32(p + 4) & 0xFFFFFF) != STREAM_INFO_BYTES)
    return std::nullopt;
  return parse_stream_info(p + MARK_BYTES + BLOCK_HEADER_BYTES);
}

std::optional<FlacStreamInfo> read_flac_stream_info_bytes(std::string_view bytes) {
  return read_flac_stream_info(bytes_reader(bytes), bytes.size());
}

}  // namespace tessalind
