/*
 * Steps through the boxes of one level, its bytes either read at offsets or held in memory.
 * next_box checks each header and advances the position kept in the level, so callers repeat it
 * until the step is not Found, then tell a clean End from a broken level. Payloads are views into
 * the level's memory, not copies, so those bytes must outlive them.
 */
#include "mp4_box.h"

#include <cstring>
#include <utility>

#include "byte_order.h"

namespace tessalind {
namespace {

/// Reads `count` bytes at `offset` of the level; false when they are not all there.
bool read_level(const BoxLevel& level, uint64_t offset, size_t count, uint8_t* out) {
  if (level.read) return level.read(offset, count, out);
  // The offset has 64 bits: where size_t is narrower, the cast would drop high bits and could land
  // on a wrong place inside the level.
  if (offset > SIZE_MAX || !level.memory.has(static_cast<size_t>(offset), count)) return false;
  std::memcpy(out, level.memory.data + offset, count);
  return true;
}

}  // namespace

BoxLevel file_level(BoxReader read, uint64_t size) {
  BoxLevel level;
  level.read = std::move(read);
  level.size = size;
  return level;
}

BoxLevel memory_level(BoxBytes bytes) {
  BoxLevel level;
  level.memory = bytes;
  level.size = bytes.size;
  return level;
}

BoxStep next_box(BoxLevel* level, Box* box) {
  // Tested before the count, so a level of exactly MAX_BOXES_PER_LEVEL boxes still ends cleanly.
  if (level->next >= level->size) return BoxStep::End;
  if (level->taken == MAX_BOXES_PER_LEVEL) return BoxStep::TooMany;
  const uint64_t room = level->size - level->next;
  uint8_t header[16];
  if (room < 8 || !read_level(*level, level->next, 8, header)) return BoxStep::CutHeader;
  uint64_t size = be32(header);
  uint64_t header_size = 8;
  if (size == 1) {
    if (room < 16 || !read_level(*level, level->next + 8, 8, header + 8)) return BoxStep::CutHeader;
    size = be64(header + 8);
    header_size = 16;
  } else if (size == 0) {
    size = room;
  }
  // Filled in before the size checks, so the caller can name a broken box.
  box->type = printable_fourcc(header + 4);
  box->offset = level->next;
  box->header_size = header_size;
  box->size = size;
  // A size of 5 would make payload_size() wrap, and a 64-bit size of 0 would never advance the
  // walk.
  if (size < header_size) return BoxStep::ImpossibleSize;
  // Compared with the room left because adding a huge 64-bit size to the position could overflow.
  if (size > room) return BoxStep::PastTheEnd;
  level->next += size;
  ++level->taken;
  return BoxStep::Found;
}

// Needs a memory level and a box that was Found in it; nothing is checked again here.
BoxBytes payload_in(const BoxLevel& level, const Box& box) {
  return {level.memory.data + box.payload_offset(), static_cast<size_t>(box.payload_size())};
}

BoxStep find_box(BoxBytes parent, const std::string& type, BoxBytes* payload) {
  BoxLevel level = memory_level(parent);
  Box box;
  BoxStep step;
  while ((step = next_box(&level, &box)) == BoxStep::Found) {
    if (box.type == type) {
      *payload = payload_in(level, box);
      return BoxStep::Found;
    }
  }
  return step;
}

std::optional<FullBox> full_box(BoxBytes payload) {
  if (!payload.has(0, 4)) return std::nullopt;
  FullBox box;
  box.version = payload.data[0];
  // The version is the word's top byte: 01 00 00 07 gives version 1 and flags 7.
  box.flags = be32(payload.data) & 0xFFFFFF;
  box.body = payload.from(4);
  return box;
}

}  // namespace tessalind
