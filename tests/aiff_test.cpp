// The one chunk walker in IFF's big-endian order over small AIFF and AIFF-C files written byte by
// byte, each odd-file rule once, as for a WAV; and the AIFF facts read over it.
#include "aiff.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "riff.h"

namespace {

using namespace tessalind;
using namespace std::string_literals;

// Gives the low `bytes` bytes of value, most significant first: be(1000, 4) is 00 00 03 E8. Higher
// bits are dropped without notice. Keep the width at 8 or less, as a 64-bit value cannot be
// shifted further.
std::string be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A chunk whose size is written as given, whatever its body holds.
std::string sized(const std::string& id, uint32_t size, const std::string& body) {
  // The id must be four characters long: nothing here pads or cuts it, and the offsets the tests
  // expect count on an eight-byte chunk header.
  return id + be(size, 4) + body;
}

// A chunk with its true size and the pad byte an odd one takes.
std::string chunk(const std::string& id, const std::string& body) {
  // The pad byte is not counted in the size: "odd" is written with size 3 but takes 8 + 3 + 1 = 12
  // bytes, so the chunk after it starts on an even offset.
  return sized(id, static_cast<uint32_t>(body.size()), body) + (body.size() % 2 ? "\0"s : "");
}

// A whole file with a true FORM size, which counts the four bytes of the type but not the eight
// before it. The first chunk therefore lies at offset 12, and one that follows COMM (8 + 18 bytes)
// at 38.
std::string form(const std::string& type, const std::string& body) {
  return "FORM" + be(body.size() + 4, 4) + type + body;
}

// Two channels, 1000 frames, 16 bits, and the 80-bit rate.
const std::string COMM =
    chunk("COMM", be(2, 2) + be(1000, 4) + be(16, 2) + "\x40\x0E\xAC\x44"s + std::string(6, '\0'));

// The walk in a line: each chunk as id@offset:bytes held, p for a pad byte, c for cut short;
// then the trailing bytes.
std::string describe(const RiffWalk& walk) {
  std::string text = walk.form_type + " ";
  for (const RiffChunk& c : walk.chunks) {
    text += c.id + "@" + std::to_string(c.at) + ":" + std::to_string(c.size);
    if (c.pad) text += "p";
    if (c.cut_short) text += "c";
    text += " ";
  }
  return text + "+" + std::to_string(walk.trailing);
}

// Fixes the byte order, so the cases below run the shared walker the big-endian way. An empty
// optional means the bytes were not taken as a FORM file.
std::optional<RiffWalk> walk_iff_bytes(const std::string& bytes) {
  return walk_riff_bytes(bytes, ByteOrder::Big);
}

TEST(IffWalk, EveryOddFileRuleOnce) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string walk;  // empty: no walk at all
  };
  // A size larger than what is left gives a chunk cut short to the bytes held (1000 becomes 5c),
  // while a missing last pad byte merely leaves out the p. A FORM size of 4 does not hide the COMM
  // chunk behind it, yet "TAG" after a true FORM size counts as three trailing bytes.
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
    const std::optional<RiffWalk> walk = walk_iff_bytes(c.bytes);
    // No walk is compared as an empty string, which describe never gives, since it writes at least
    // the form type's space and the trailing count.
    EXPECT_EQ(walk ? describe(*walk) : "", c.walk) << c.what;
  }
}

TEST(IffWalk, StopsAtTheChunkLimit) {
  std::string body;
  // The <= makes one chunk more than the limit, each a bare eight-byte header with no body.
  for (size_t i = 0; i <= MAX_RIFF_CHUNKS; ++i) body += sized("JUNK", 0, "");
  const std::optional<RiffWalk> walk = walk_iff_bytes(form("AIFF", body));
  ASSERT_TRUE(walk);
  EXPECT_TRUE(walk->too_many_chunks);
  EXPECT_EQ(walk->chunks.size(), MAX_RIFF_CHUNKS);
}

TEST(AiffFacts, TheCommonChunkAndTheTextChunksTheTagTableNames) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<int> channels;
    std::optional<uint32_t> frames;
    std::vector<std::string> texts;  // "ID=text"
  };
  // Byte 0x8E alone is ill-formed UTF-8 and is é in Mac OS Roman, so it comes out as C3 A9, the
  // same as the name already in UTF-8. The two-byte COMM could fill a channel count of 2, but no
  // count is expected from it.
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
    // These compare optionals, so a missing count must come back as absent; a 0 would fail.
    EXPECT_EQ(facts->channels, c.channels) << c.what;
    EXPECT_EQ(facts->sample_frames, c.frames) << c.what;
    std::vector<std::string> texts;
    for (const AiffText& text : facts->texts) texts.push_back(text.id + "=" + text.text);
    EXPECT_EQ(texts, c.texts) << c.what;
  }
  // The walker accepts 8SVX with the same COMM chunk, so it is the reader that must turn the form
  // type down.
  EXPECT_FALSE(read_aiff_bytes(form("8SVX", COMM)));
  EXPECT_FALSE(read_aiff_bytes("not an AIFF at all"));
}

// An AIFF-C's COMM chunk: the counts, the sample size, the 80-bit rate and the compression type.
std::string aifc_comm(int channels, uint32_t frames, int bits, const std::string& rate,
                      const std::string& type) {
  // With a ten-byte rate and a four-byte type the body is 2 + 4 + 2 + 10 + 4 + 5 = 27 bytes, the
  // last five being a length byte and a name. The pad byte makes it 28, the number used in the
  // expected sample offset below.
  return chunk("COMM", be(channels, 2) + be(frames, 4) + be(bits, 2) + rate + type + "\x04sowt"s);
}

// The rate as 80-bit IEEE extended, as writers put it.
const std::string RATE_48000 = "\x40\x0E\xBB\x80"s + std::string(6, '\0');
// Exponent 0x400E less the bias 0x3FFF is 15, so the first 16 mantissa bits are the whole part,
// 0xAC44 = 44100, and the top bit of the next byte, 0x80, adds the half.
const std::string RATE_44100_5 = "\x40\x0E\xAC\x44\x80"s + std::string(5, '\0');  // 44100.5

TEST(AiffFacts, TheSoundFormatAndWhereItsSamplesLie) {
  struct Case {
    const char* what;
    std::string bytes;
    int sample_size;
    int64_t rate;
    std::string compression;
    uint64_t sound_at, sound_bytes;  // 0, 0: no SSND chunk
  };
  // The body starts with an offset of 4 and a block size of 0, so the samples begin after "skip"
  // and the 12 x bytes are what counts as sound.
  const std::string ssnd = chunk("SSND", be(4, 4) + be(0, 4) + "skip" + std::string(12, 'x'));
  // Sample positions are spelled as sums of what lies before them: 38 + 8 + 8 + 4 = 58 is the SSND
  // start, its chunk header, its two fields and the skipped bytes. An offset of 100 in a ten-byte
  // chunk is held to the chunk's end, 38 + 8 + 10 = 56, with 0 bytes.
  const Case cases[] = {
      {"AIFF: no compression, the samples after SSND's offset", form("AIFF", COMM + ssnd), 16,
       44100, "NONE", 38 + 8 + 8 + 4, 12},
      {"AIFF-C of little-endian samples, a rate of a half rounded up",
       form("AIFC", aifc_comm(2, 3, 24, RATE_44100_5, "sowt") + ssnd), 24, 44101, "sowt",
       12 + 8 + 28 + 8 + 8 + 4, 12},
      {"AIFF-C whose COMM stops before its type is read as AIFF",
       form("AIFC", chunk("COMM", be(1, 2) + be(3, 4) + be(8, 2) + RATE_48000)), 8, 48000, "NONE",
       0, 0},
      {"an SSND offset past its chunk holds no samples",
       form("AIFF", COMM + chunk("SSND", be(100, 4) + be(0, 4) + "ab")), 16, 44100, "NONE",
       38 + 8 + 10, 0},
  };
  for (const Case& c : cases) {
    const std::optional<AiffFacts> facts = read_aiff_bytes(c.bytes);
    ASSERT_TRUE(facts) << c.what;
    EXPECT_EQ(facts->sample_size, c.sample_size) << c.what;
    EXPECT_EQ(facts->sample_rate, c.rate) << c.what;
    EXPECT_EQ(facts->compression, c.compression) << c.what;
    // Offset 0 can stand for no sound because the FORM header lies there. A chunk without samples
    // is a different result: sound is present, with a byte count of 0.
    ASSERT_EQ(facts->sound.has_value(), c.sound_at != 0) << c.what;
    if (!facts->sound) continue;
    EXPECT_EQ(facts->sound->at, c.sound_at) << c.what;
    EXPECT_EQ(facts->sound->bytes, c.sound_bytes) << c.what;
  }
}

}  // namespace
