// The one walker of an IFF (AIFF, AIFF-C) file's chunks over small files written byte by byte,
// each odd-file rule once, as the RIFF walker states them; and the AIFF facts read over it.
#include "iff.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiff.h"

namespace {

using namespace tessalind;
using namespace std::string_literals;

std::string be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A chunk whose size is written as given, whatever its body holds.
std::string sized(const std::string& id, uint32_t size, const std::string& body) {
  return id + be(size, 4) + body;
}

// A chunk with its true size and the pad byte an odd one takes.
std::string chunk(const std::string& id, const std::string& body) {
  return sized(id, static_cast<uint32_t>(body.size()), body) + (body.size() % 2 ? "\0"s : "");
}

std::string form(const std::string& type, const std::string& body) {
  return "FORM" + be(body.size() + 4, 4) + type + body;
}

// Two channels, 1000 frames, 16 bits, and the 80-bit rate.
const std::string COMM =
    chunk("COMM", be(2, 2) + be(1000, 4) + be(16, 2) + "\x40\x0E\xAC\x44"s + std::string(6, '\0'));

// The walk in a line: each chunk as id@offset:bytes held, p for a pad byte, c for cut short;
// then the trailing bytes.
std::string describe(const IffWalk& walk) {
  std::string text = walk.form_type + " ";
  for (const IffChunk& c : walk.chunks) {
    text += c.id + "@" + std::to_string(c.at) + ":" + std::to_string(c.size);
    if (c.pad) text += "p";
    if (c.cut_short) text += "c";
    text += " ";
  }
  return text + "+" + std::to_string(walk.trailing);
}

TEST(IffWalk, EveryOddFileRuleOnce) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string walk;  // empty: no walk at all
  };
  const Case cases[] = {
      {"a plain AIFF", form("AIFF", COMM + chunk("SSND", std::string(12, '\0'))),
       "AIFF COMM@12:18 SSND@38:12 +0"},
      {"an odd-sized chunk and its pad byte", form("AIFC", chunk("APPL", "odd") + COMM),
       "AIFC APPL@12:3p COMM@24:18 +0"},
      {"a pad byte the end leaves out", form("AIFF", COMM + sized("NAME", 3, "abc")),
       "AIFF COMM@12:18 NAME@38:3 +0"},
      {"a size past the end", form("AIFF", COMM + sized("SSND", 1000, "short")),
       "AIFF COMM@12:18 SSND@38:5c +0"},
      {"a size never set", form("AIFF", sized("SSND", 0xFFFFFFFF, "abcd")), "AIFF SSND@12:4c +0"},
      {"trailing bytes", form("AIFF", COMM) + "TAG", "AIFF COMM@12:18 +3"},
      {"a FORM size that says less than the file holds", "FORM" + be(4, 4) + "AIFF" + COMM,
       "AIFF COMM@12:18 +0"},
      {"another form type, for the reader to judge", form("8SVX", COMM), "8SVX COMM@12:18 +0"},
      {"a RIFF file", "RIFF" + std::string(4, '\0') + "WAVE" + COMM, ""},
      {"too short for a header", "FORM\0\0"s, ""},
  };
  for (const Case& c : cases) {
    const std::optional<IffWalk> walk = walk_iff_bytes(c.bytes);
    EXPECT_EQ(walk ? describe(*walk) : "", c.walk) << c.what;
  }
}

TEST(IffWalk, StopsAtTheChunkLimit) {
  std::string body;
  for (size_t i = 0; i <= MAX_IFF_CHUNKS; ++i) body += sized("JUNK", 0, "");
  const std::optional<IffWalk> walk = walk_iff_bytes(form("AIFF", body));
  ASSERT_TRUE(walk);
  EXPECT_TRUE(walk->too_many_chunks);
  EXPECT_EQ(walk->chunks.size(), MAX_IFF_CHUNKS);
}

TEST(AiffFacts, TheCommonChunkAndTheTextChunksTheTagTableNames) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<int> channels;
    std::optional<uint32_t> frames;
    std::vector<std::string> texts;  // "ID=text"
  };
  const Case cases[] = {
      {"every text chunk in file order, a comment chunk passed over",
       form("AIFF", chunk("NAME", "Title") + COMM + chunk("COMT", be(0, 2)) +
                        chunk("AUTH", "Artist") + chunk("(c) ", "2024") + chunk("ANNO", "One") +
                        chunk("ANNO", "Two")),
       2,
       1000,
       {"NAME=Title", "AUTH=Artist", "(c) =2024", "ANNO=One", "ANNO=Two"}},
      {"a text ended by a NUL, and Mac OS Roman where it is no UTF-8",
       form("AIFC", COMM + chunk("NAME", "Caf\x8E\0"s) + chunk("AUTH", "Caf\xC3\xA9")),
       2,
       1000,
       {"NAME=Caf\xC3\xA9", "AUTH=Caf\xC3\xA9"}},
      {"no COMM chunk", form("AIFF", chunk("NAME", "x")), std::nullopt, std::nullopt, {"NAME=x"}},
      {"a COMM chunk too short for its counts",
       form("AIFF", chunk("COMM", "\0\2"s)),
       std::nullopt,
       std::nullopt,
       {}},
      {"a text chunk cut short holds what is there",
       form("AIFF", sized("NAME", 100, "Cut")),
       std::nullopt,
       std::nullopt,
       {"NAME=Cut"}},
  };
  for (const Case& c : cases) {
    const std::optional<AiffFacts> facts = read_aiff_bytes(c.bytes);
    ASSERT_TRUE(facts) << c.what;
    EXPECT_EQ(facts->channels, c.channels) << c.what;
    EXPECT_EQ(facts->sample_frames, c.frames) << c.what;
    std::vector<std::string> texts;
    for (const AiffText& text : facts->texts) texts.push_back(text.id + "=" + text.text);
    EXPECT_EQ(texts, c.texts) << c.what;
  }
  EXPECT_FALSE(read_aiff_bytes(form("8SVX", COMM)));
  EXPECT_FALSE(read_aiff_bytes("not an AIFF at all"));
}

}  // namespace
