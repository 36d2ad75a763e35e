// Walking MP4 boxes: the top level of a file read at offsets, and the children held in a box's
// payload in memory, both through the one header reader and the one set of rules.
//
// The rules, for every level alike:
// - a box's 32-bit size counts its header; a size of 1 means a 64-bit size follows the type,
//   and a size of 0 means the box runs to the end of what holds it (its parent, or the file);
// - a box that runs past the end of what holds it is broken: it is never cut to fit, since
//   what follows it in the parent could then be read as the box's bytes;
// - a level holding more than MAX_BOXES_PER_LEVEL boxes is garbage (ours hold a handful), and
//   walking millions of them, a read each, would take seconds.
// A 'uuid' box's extended type stays at the front of its payload: nothing here reads one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tessalind {

/// The most boxes one level may hold.
constexpr int MAX_BOXES_PER_LEVEL = 10000;

/// A run of bytes held in memory: a file's or a box's payload.
struct BoxBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  /// Whether count bytes from offset are inside.
  bool has(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
  /// The bytes from offset on; the caller has checked that offset is inside.
  BoxBytes from(size_t offset) const { return {data + offset, size - offset}; }
};

/// Reads `count` bytes at `offset` into `out`; false when they are not all there.
using BoxReader = std::function<bool(uint64_t offset, size_t count, uint8_t* out)>;

/// One box, where its header places it.
struct Box {
  std::string type;          ///< its four characters, garbage bytes shown as '?'
  uint64_t offset = 0;       ///< of its first byte, from the start of its level
  uint64_t header_size = 0;  ///< 8, or 16 with a 64-bit size
  uint64_t size = 0;         ///< the whole box, its header included
  /// Where the bytes after its header start, from the start of its level.
  uint64_t payload_offset() const { return offset + header_size; }
  /// How many bytes follow its header.
  uint64_t payload_size() const { return size - header_size; }
};

/// What taking the next box of a level found.
enum class BoxStep {
  Found,           ///< a box lying wholly inside the level
  End,             ///< no more boxes: the level ends where the last one did
  CutHeader,       ///< the level ends inside a box header
  ImpossibleSize,  ///< a size smaller than the box's own header
  PastTheEnd,      ///< a box running past the end of the level
  TooMany,         ///< a box past the first MAX_BOXES_PER_LEVEL
};

/// One level of boxes being walked: the top of a file, or a box's payload in memory.
struct BoxLevel {
  BoxBytes memory;    ///< the level's bytes, when it is held in memory
  BoxReader read;     ///< otherwise, reads the level's bytes from its start
  uint64_t size = 0;  ///< how many bytes the level holds
  uint64_t next = 0;  ///< where the next box starts
  int taken = 0;      ///< the boxes found so far
};

/// The top level of a file of `size` bytes read through `read`.
BoxLevel file_level(BoxReader read, uint64_t size);

/// The boxes held in bytes in memory.
BoxLevel memory_level(BoxBytes bytes);

/// Takes the next box of the level; on Found, *box is it and the level moves past it. On
/// ImpossibleSize and PastTheEnd, *box is the broken box as its header tells. No step but Found
/// moves the level.
BoxStep next_box(BoxLevel* level, Box* box);

/// The payload of a box found in a level held in memory.
BoxBytes payload_in(const BoxLevel& level, const Box& box);

/// Looks for the first box of the type among the boxes held in `parent`: Found, with *payload
/// set to its payload, End when there is none, or what broke the walk before it.
BoxStep find_box(BoxBytes parent, const std::string& type, BoxBytes* payload);

/// A full box's version and flags, and the bytes after them.
struct FullBox {
  uint8_t version = 0;
  uint32_t flags = 0;  ///< 24 bits
  BoxBytes body;
};

/// The version, flags and body of a full box's payload; none when it is too short to hold them.
std::optional<FullBox> full_box(BoxBytes payload);

}  // namespace tessalind
