// Reading and writing the fixed-width integers of RIFF (little-endian), IFF and MP4 (big-endian)
// headers, shared by every reader of them.
#pragma once

#include <cstdint>
#include <string>

namespace tessalind {

/// The order of a number's bytes in a file: RIFF's least significant first, IFF's and MP4's most.
enum class ByteOrder { Little, Big };

/// The little-endian 16-bit number at p.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
/// The little-endian 32-bit number at p.
inline uint32_t le32(const uint8_t* p) {
  return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16;
}
/// The little-endian 64-bit number at p.
inline uint64_t le64(const uint8_t* p) {
  return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}
/// The little-endian 16-bit number at p, in a text's bytes.
inline uint16_t le16(const char* p) { return le16(reinterpret_cast<const uint8_t*>(p)); }
/// The little-endian 32-bit number at p, in a text's bytes.
inline uint32_t le32(const char* p) { return le32(reinterpret_cast<const uint8_t*>(p)); }
/// The little-endian 64-bit number at p, in a text's bytes.
inline uint64_t le64(const char* p) { return le64(reinterpret_cast<const uint8_t*>(p)); }
/// The big-endian 16-bit number at p.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
/// The big-endian 32-bit number at p.
inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2);
}
/// The big-endian 64-bit number at p.
inline uint64_t be64(const uint8_t* p) {
  return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4);
}

/// The 32-bit number at p in that byte order.
inline uint32_t u32_in(ByteOrder order, const uint8_t* p) {
  return order == ByteOrder::Little ? le32(p) : be32(p);
}

/// Four characters as a text fit for a message; garbage bytes show as '?'.
inline std::string printable_fourcc(const uint8_t* p) {
  std::string text(reinterpret_cast<const char*>(p), 4);
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return text;
}

/// Writes the low `bytes` bytes of the number at p, least significant first.
inline void put_le(char* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>(value >> (8 * i) & 0xFF);
}
/// Appends the low `bytes` bytes of the number, least significant first.
inline void append_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace tessalind
