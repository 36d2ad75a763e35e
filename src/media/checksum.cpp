#include "checksum.h"

#include <array>

namespace tessalind {
namespace {

constexpr uint32_t POLYNOMIAL = 0x04C11DB7;

// The remainder of each byte value placed in the top eight bits; no library we build with has
// this variant (zlib's CRC-32 runs least significant bit first, from all ones, inverted).
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t remainder = byte << 24;
    for (int bit = 0; bit < 8; ++bit)
      remainder = (remainder & 0x80000000u) ? (remainder << 1) ^ POLYNOMIAL : remainder << 1;
    table[byte] = remainder;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();

}  // namespace

uint32_t ogg_crc32(std::string_view bytes) {
  uint32_t sum = 0;
  for (char c : bytes) sum = (sum << 8) ^ CRC_TABLE[(sum >> 24) ^ static_cast<unsigned char>(c)];
  return sum;
}

std::string checksum_bytes(const M4aTags& tags) {
  std::string bytes;
  for (const M4aAtom& atom : tags.atoms) {
    bytes.append(atom.name).push_back('\0');
    bytes.append(atom.text).push_back('\0');
  }
  // The cover goes into the WAV as well, so a new one is an edit too. Nothing is added without
  // one, so a file without a cover sums its texts alone.
  if (tags.cover) {
    bytes.append("covr").push_back('\0');
    bytes.push_back(static_cast<char>(tags.cover->type ? static_cast<int>(*tags.cover->type) : -1));
    bytes.append(tags.cover->image);
  }
  return bytes;
}

}  // namespace tessalind
