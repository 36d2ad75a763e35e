// The MP4 box walker on small hand-made boxes: each case walked as the top of a file read at
// offsets and as a payload in memory, which must agree.
#include "mp4_box.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace tessalind;

std::string be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

/// A box with a 32-bit size that counts its header.
std::string box(const std::string& type, const std::string& payload = "") {
  return be(8 + payload.size(), 4) + type + payload;
}

/// A box with a 64-bit size.
std::string box64(const std::string& type, const std::string& payload = "") {
  return be(1, 4) + type + be(16 + payload.size(), 8) + payload;
}

/// A box whose size field says `size` whatever it holds.
std::string sized(uint32_t size, const std::string& type, const std::string& payload = "") {
  return be(size, 4) + type + payload;
}

BoxBytes bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

/// What a walk found: each box as "type@offset+header+payload", then the step that ended it.
struct Walk {
  std::vector<std::string> boxes;
  BoxStep end = BoxStep::Found;
};

Walk walk(BoxLevel level) {
  Walk found;
  Box box;
  while ((found.end = next_box(&level, &box)) == BoxStep::Found) {
    found.boxes.push_back(box.type + "@" + std::to_string(box.offset) + "+" +
                          std::to_string(box.header_size) + "+" +
                          std::to_string(box.payload_size()));
  }
  return found;
}

/// The level read through a read function, as a file's top level is.
BoxLevel as_file(const std::string& bytes) {
  return file_level(
      [&bytes](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, count);
        return true;
      },
      bytes.size());
}

struct WalkCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> boxes;
  BoxStep end;
};

TEST(Mp4Box, WalksOneLevelTheSameFromAFileAndFromMemory) {
  std::string many_empty;
  std::vector<std::string> many_found;
  for (int i = 0; i < MAX_BOXES_PER_LEVEL; ++i) {
    many_empty += box("free");
    many_found.push_back("free@" + std::to_string(8 * i) + "+8+0");
  }
  const std::vector<WalkCase> cases = {
      {"nothing", "", {}, BoxStep::End},
      {"two boxes",
       box("ftyp", "M4A ") + box("moov", box("trak")),
       {"ftyp@0+8+4", "moov@12+8+8"},
       BoxStep::End},
      {"an empty box", box("free") + box("mdat", "x"), {"free@0+8+0", "mdat@8+8+1"}, BoxStep::End},
      {"a 64-bit size",
       box64("mdat", "abc") + box("free"),
       {"mdat@0+16+3", "free@19+8+0"},
       BoxStep::End},
      // Size 0: the last box runs to the end of what holds it.
      {"a size of 0",
       box("ftyp") + sized(0, "mdat", "audio"),
       {"ftyp@0+8+0", "mdat@8+8+5"},
       BoxStep::End},
      {"a 64-bit size of 0", be(1, 4) + "mdat" + be(0, 8), {}, BoxStep::ImpossibleSize},
      {"a size below the header",
       box("ftyp") + sized(7, "free", "......"),
       {"ftyp@0+8+0"},
       BoxStep::ImpossibleSize},
      {"a 64-bit size below its header",
       be(1, 4) + "mdat" + be(15, 8) + "pad",
       {},
       BoxStep::ImpossibleSize},
      {"a box past the end",
       box("ftyp") + sized(100, "mdat", "short"),
       {"ftyp@0+8+0"},
       BoxStep::PastTheEnd},
      {"a 64-bit size past the end",
       be(1, 4) + "mdat" + be(UINT64_MAX, 8),
       {},
       BoxStep::PastTheEnd},
      {"a header cut short",
       box("ftyp") + std::string(3, '\0'),
       {"ftyp@0+8+0"},
       BoxStep::CutHeader},
      {"a 64-bit header cut short", be(1, 4) + "mdat" + be(0, 4), {}, BoxStep::CutHeader},
      {"as many boxes as a level may hold", many_empty, many_found, BoxStep::End},
      {"one box too many", many_empty + box("moov"), many_found, BoxStep::TooMany},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool from_file : {true, false}) {
      SCOPED_TRACE(from_file ? "from a file" : "from memory");
      const Walk found = walk(from_file ? as_file(c.bytes) : memory_level(bytes_of(c.bytes)));
      EXPECT_EQ(found.end, c.end);
      EXPECT_EQ(found.boxes, c.boxes);
    }
  }
}

TEST(Mp4Box, TellsTheBrokenBoxWhereItStopped) {
  // The proof names the box that breaks the file, and where it starts.
  const std::string bytes = box("ftyp", "M4A ") + sized(1000, "mdat", "cut");
  BoxLevel level = memory_level(bytes_of(bytes));
  Box box;
  ASSERT_EQ(next_box(&level, &box), BoxStep::Found);
  ASSERT_EQ(next_box(&level, &box), BoxStep::PastTheEnd);
  EXPECT_EQ(box.type, "mdat");
  EXPECT_EQ(box.offset, 12u);
  EXPECT_EQ(box.size, 1000u);
  // The level stays at the broken box.
  EXPECT_EQ(next_box(&level, &box), BoxStep::PastTheEnd);
}

TEST(Mp4Box, ShowsGarbageTypesAsQuestionMarks) {
  const std::string bytes = box(std::string("\xA9n\0m", 4));
  BoxLevel level = memory_level(bytes_of(bytes));
  Box box;
  ASSERT_EQ(next_box(&level, &box), BoxStep::Found);
  EXPECT_EQ(box.type, "?n?m");
}

struct FindCase {
  const char* name;
  std::string parent;  ///< the payload whose children are searched
  const char* type;
  BoxStep step;
  std::string payload;  ///< of the box found
};

TEST(Mp4Box, FindsAChildOnlyInsideItsParent) {
  const std::string stbl = box("stsd", "d") + box("stts", "t") + box("stsz", "z");
  const std::vector<FindCase> cases = {
      {"the first", stbl, "stsd", BoxStep::Found, "d"},
      {"the last", stbl, "stsz", BoxStep::Found, "z"},
      {"the first of two", box("trak", "1") + box("trak", "2"), "trak", BoxStep::Found, "1"},
      {"none", stbl, "stco", BoxStep::End, ""},
      {"an empty parent", "", "stco", BoxStep::End, ""},
      // A grandchild is not a child.
      {"not below a child", box("minf", box("stbl")), "stbl", BoxStep::End, ""},
      // Size 0 inside a parent runs to the parent's end, not to the file's.
      {"a size of 0 inside", box("stsd", "d") + sized(0, "stco", "offsets"), "stco", BoxStep::Found,
       "offsets"},
      {"found before the garbage", box("stsd", "d") + sized(99, "stco"), "stsd", BoxStep::Found,
       "d"},
      {"a child running past its parent", box("stsd", "d") + sized(99, "stts", "t") + box("stco"),
       "stco", BoxStep::PastTheEnd, ""},
      {"a child cut in its header", box("stsd", "d") + std::string(2, '\0'), "stco",
       BoxStep::CutHeader, ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    BoxBytes payload;
    EXPECT_EQ(find_box(bytes_of(c.parent), c.type, &payload), c.step);
    if (c.step == BoxStep::Found) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data), payload.size), c.payload);
    }
  }
}

TEST(Mp4Box, AChildOfSizeZeroStopsAtItsParentsEnd) {
  // A parent followed by more boxes: the child's size 0 must not reach into them.
  const std::string file =
      box("moov", box("mvhd", "h") + sized(0, "udta", "tags")) + box("mdat", "audio");
  BoxBytes moov;
  ASSERT_EQ(find_box(bytes_of(file), "moov", &moov), BoxStep::Found);
  BoxBytes udta;
  ASSERT_EQ(find_box(moov, "udta", &udta), BoxStep::Found);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(udta.data), udta.size), "tags");
}

TEST(Mp4Box, ReadsAFullBoxsVersionAndFlags) {
  const std::string payload = std::string("\x01\x02\x03\x04", 4) + "body";
  const std::optional<FullBox> full = full_box(bytes_of(payload));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->version, 1);
  EXPECT_EQ(full->flags, 0x020304u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(full->body.data), full->body.size), "body");
  EXPECT_TRUE(full_box(bytes_of(std::string(4, '\0'))));
  EXPECT_FALSE(full_box(bytes_of(std::string(3, '\0'))));
  EXPECT_FALSE(full_box(BoxBytes{}));
}

}  // namespace
