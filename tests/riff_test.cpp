// The one walker of a WAV's chunks over small files written byte by byte, each odd-file rule
// once; and the one reader of a "fmt " chunk over the formats WAV files hold.
#include "riff.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "fmt_chunk.h"
#include "test_support.h"

namespace {

using namespace tessalind;
using namespace std::string_literals;

// The low `bytes` bytes of the value come first to last, so le(16000, 4) gives 80 3E 00 00. Higher
// bytes are dropped, and `bytes` may be at most 8, or the shift would reach the width of the
// value.
std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A chunk whose size is written as given, whatever its body holds.
std::string sized(const std::string& id, uint32_t size, const std::string& body) {
  // Nothing here checks the size against the body or adds a pad byte, which lets a case claim size
  // 0, 0xFFFFFFFF or 1000 over a few bytes.
  return id + le(size, 4) + body;
}

// A chunk with its true size and the pad byte an odd one takes.
std::string chunk(const std::string& id, const std::string& body) {
  // The s suffix keeps the pad byte: as a plain literal "\0" would become an empty string. The pad
  // is not counted in the size, so "odd" is written with size 3 and takes 12 bytes in all.
  return sized(id, static_cast<uint32_t>(body.size()), body) + (body.size() % 2 ? "\0"s : "");
}

// Mono, 8000 Hz, 16 bits: 2 bytes a frame, hence 16000 a second. With its 8-byte header the chunk
// is 24 bytes long, so whatever follows it in a plain file starts at 12 + 24 = 36, the offset many
// expected strings below rely on.
const std::string FMT =
    chunk("fmt ", le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2));

std::string riff(const std::string& body) {
  // The size counts "WAVE" and the body but not the 8 bytes before them, so an empty body is
  // written as 4.
  return "RIFF" + le(body.size() + 4, 4) + "WAVE" + body;
}

// The 32-bit size is filled with ones because the real sizes stand in the ds64 chunk, which the
// body has to bring itself.
std::string rf64(const std::string& body) { return "RF64" + le(0xFFFFFFFF, 4) + "WAVE" + body; }

std::string ds64(uint64_t riff_size, uint64_t data_size) {
  // The body is 8 + 8 + 8 + 4 = 28 bytes, 36 with the header, which moves a following FMT to 48
  // and the chunk after that to 72.
  return chunk("ds64", le(riff_size, 8) + le(data_size, 8) + le(0, 8) + le(0, 4));
}

// The walk in a line: each chunk as id@offset:bytes held, with * for the samples, p for a pad
// byte, c for cut short, u for a size never set; then the trailing bytes.
std::string describe(const RiffWalk& walk) {
  std::string text;
  for (const RiffChunk& c : walk.chunks) {
    // The offset is that of the chunk's header, not of its body, and the size is what the file
    // really holds, which can differ from the size written in the header.
    text += c.id + "@" + std::to_string(c.at) + ":" + std::to_string(c.size);
    if (c.samples) text += "*";
    if (c.pad) text += "p";
    if (c.cut_short) text += "c";
    if (c.unset) text += "u";
    text += " ";
  }
  if (walk.trailing) text += "trailing " + std::to_string(walk.trailing);
  // Each chunk leaves a space behind it. It is dropped when no trailing count follows, and a walk
  // without chunks gives an empty string.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct WalkCase {
  const char* name;
  std::string file;
  std::string chunks;  ///< as describe() writes them
};

TEST(WalkRiff, ReadsEveryOddFileOneWay) {
  const std::string samples6 = "abcdef";
  // Offsets add up by hand: "zzzz" at 36 takes 8 + 3 + 1 bytes, so "data" follows at 48. Only the
  // first data chunk holds the samples; in a second one size 0 means empty, so its "cd" is left
  // over as 2 trailing bytes. A ds64 of 8 bytes is too short to give a data size, so those samples
  // run to the end as if it were absent, while a full ds64 makes a data size of 0 mean just that.
  const std::vector<WalkCase> cases = {
      {"plain", riff(FMT + chunk("data", "abcd")), "fmt @12:16 data@36:4*"},
      {"an odd chunk and its pad byte", riff(FMT + chunk("zzzz", "odd") + chunk("data", "ab")),
       "fmt @12:16 zzzz@36:3p data@48:2*"},
      {"an odd chunk last without its pad byte",
       riff(FMT + chunk("data", "ab") + "zzzz" + le(3, 4) + "odd"),
       "fmt @12:16 data@36:2* zzzz@46:3"},
      {"odd samples last with their pad byte", riff(FMT + chunk("data", "abc")),
       "fmt @12:16 data@36:3*p"},
      {"odd samples last without it", riff(FMT + sized("data", 3, "abc")), "fmt @12:16 data@36:3*"},
      {"samples of size 0 to the end", riff(FMT + sized("data", 0, samples6)),
       "fmt @12:16 data@36:6*u"},
      {"samples of size 0 at the end", riff(FMT + sized("data", 0, "")), "fmt @12:16 data@36:0*u"},
      {"samples of size 0xFFFFFFFF", riff(FMT + sized("data", 0xFFFFFFFF, samples6)),
       "fmt @12:16 data@36:6*u"},
      {"samples past the end", riff(FMT + sized("data", 1000, samples6)), "fmt @12:16 data@36:6*c"},
      {"a chunk past the end", riff(FMT + chunk("data", "ab") + sized("LIST", 100, "INFO")),
       "fmt @12:16 data@36:2* LIST@46:4c"},
      {"a chunk of size 0", riff(chunk("zzzz", "") + FMT + chunk("data", "ab")),
       "zzzz@12:0 fmt @20:16 data@44:2*"},
      {"RF64 sized by its ds64", rf64(ds64(100, 4) + FMT + sized("data", 0xFFFFFFFF, samples6)),
       "ds64@12:28 fmt @48:16 data@72:4* trailing 2"},
      {"RF64 without a ds64", rf64(FMT + sized("data", 0xFFFFFFFF, samples6)),
       "fmt @12:16 data@36:6*u"},
      {"RF64 with a ds64 too short",
       rf64(chunk("ds64", le(100, 8)) + FMT + sized("data", 0xFFFFFFFF, samples6)),
       "ds64@12:8 fmt @28:16 data@52:6*u"},
      {"RF64 samples of size 0", rf64(ds64(100, 4) + FMT + sized("data", 0, "")),
       "ds64@12:28 fmt @48:16 data@72:0*"},
      {"samples first", riff(chunk("data", "abcd") + FMT), "data@12:4* fmt @24:16"},
      {"a second data chunk", riff(FMT + chunk("data", "ab") + sized("data", 0, "cd")),
       "fmt @12:16 data@36:2* data@46:0 trailing 2"},
      {"trailing bytes", riff(FMT + chunk("data", "ab") + "xyz"),
       "fmt @12:16 data@36:2* trailing 3"},
      {"no chunks", riff(""), ""},
  };
  for (const WalkCase& c : cases) {
    const std::optional<RiffWalk> walk = walk_riff_bytes(c.file);
    ASSERT_TRUE(walk) << c.name;
    EXPECT_EQ(describe(*walk), c.chunks) << c.name;
    EXPECT_FALSE(walk->too_many_chunks) << c.name;
    // Every byte belongs to the header, a chunk or the trailing bytes.
    const uint64_t end = walk->chunks.empty() ? RIFF_HEADER_BYTES : walk->chunks.back().end();
    // For "trailing bytes" the data chunk ends at 36 + 8 + 2 = 46, and 3 more make the 49 bytes of
    // the file. The end of a chunk must include its pad byte and stop at the end of the file when
    // the chunk is cut short.
    EXPECT_EQ(end + walk->trailing, c.file.size()) << c.name;
  }
}

TEST(WalkRiff, ReadsTheHeaderAndTheDs64Sizes) {
  const std::optional<RiffWalk> plain = walk_riff_bytes(riff(FMT));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->rf64);
  // 4 for "WAVE" and 24 for FMT: the field as the header has it.
  EXPECT_EQ(plain->riff_size, 4 + FMT.size());
  EXPECT_FALSE(plain->ds64);
  const std::optional<RiffWalk> wide =
      walk_riff_bytes(rf64(ds64(1234, 4) + ds64(99, 99) + FMT + sized("data", 0xFFFFFFFF, "ab")));
  ASSERT_TRUE(wide);
  EXPECT_TRUE(wide->rf64);
  // The header's own field is kept as read; the ds64 size is reported beside it and does not
  // replace it.
  EXPECT_EQ(wide->riff_size, 0xFFFFFFFFu);
  ASSERT_TRUE(wide->ds64);
  // The first ds64 counts.
  EXPECT_EQ(wide->ds64->riff_size, 1234u);
  EXPECT_EQ(wide->ds64->data_size, 4u);
  // The declared size is the 4 of the ds64, not the 0xFFFFFFFF in the chunk header. Only "ab"
  // follows, 2 bytes of those 4, so the samples count as cut short.
  EXPECT_EQ(wide->samples()->declared_size, 4u);
  EXPECT_TRUE(wide->samples()->cut_short);
}

TEST(WalkRiff, RefusesWhatIsNoWaveFile) {
  // The second entry is 11 bytes long, one short of a whole header; the others fail on one of the
  // two ids.
  for (const std::string& bytes :
       {std::string(), "RIFF"s + le(4, 4) + "WAV", "RIFF"s + le(4, 4) + "AVI ",
        "RIFX"s + le(4, 4) + "WAVE", "FORM"s + le(4, 4) + "AIFF"}) {
    EXPECT_FALSE(walk_riff_bytes(bytes)) << bytes;
  }
  // A chunk header that cannot be read ends the walk with nothing.
  const std::string file = riff(FMT + chunk("data", "ab"));
  // Reads from offset 36 on fail, which is where the header of the data chunk stands. The "fmt "
  // header at 12 still reads, so this shows that a walk gives up the chunks it already has.
  const RiffReader failing = [&file](uint64_t offset, size_t count, char* out) {
    return offset < 36 && bytes_reader(file)(offset, count, out);
  };
  EXPECT_FALSE(walk_riff(failing, file.size()));
}

TEST(WalkRiff, StopsAtTheCapOnChunks) {
  std::string body;
  // The <= writes one chunk more than the cap. Each is a bare 8-byte header, so cutting 8 bytes
  // off the body later removes exactly one.
  for (size_t i = 0; i <= MAX_RIFF_CHUNKS; ++i) body += chunk("zzzz", "");
  const std::optional<RiffWalk> walk = walk_riff_bytes(riff(body));
  ASSERT_TRUE(walk);
  EXPECT_TRUE(walk->too_many_chunks);
  // The list stops at the cap itself; the chunk beyond it only sets the flag.
  EXPECT_EQ(walk->chunks.size(), MAX_RIFF_CHUNKS);
  // Exactly as many as the cap are a whole walk.
  body.resize(body.size() - 8);
  const std::optional<RiffWalk> full = walk_riff_bytes(riff(body));
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->too_many_chunks);
}

TEST(WalkRiff, ReadsAFileAsItsBytes) {
  ScratchDir dir;
  // The data size of 0 makes the samples run to the end, so they take "abcd" and "xy" together and
  // no trailing bytes remain.
  const std::string bytes = riff(FMT + chunk("zzzz", "odd") + sized("data", 0, "abcd") + "xy");
  write_bytes(dir / "a.wav", bytes);
  FileHandle file = NO_FILE;
  std::string error;
  ASSERT_TRUE(open_file((dir / "a.wav").string(), false, &file, &error)) << error;
  const std::optional<RiffWalk> from_file = walk_riff_file(file);
  ASSERT_TRUE(from_file);
  // The body has to be read while the file is open; the walk itself is still used after the close,
  // since it holds only what was found.
  const std::optional<std::string> body =
      read_chunk_body(file_reader(file), from_file->chunks[0], MAX_FMT_BYTES);
  close_file(file);
  EXPECT_EQ(describe(*from_file), describe(*walk_riff_bytes(bytes)));
  ASSERT_TRUE(body);
  // The body comes without the 8 bytes of id and size.
  EXPECT_EQ(*body, FMT.substr(8));
}

// ------------------------------------------------------------------ the "fmt " chunk

std::string fmt_body(uint16_t tag, int channels, uint32_t rate, int block_align, int bits) {
  // Only the 16-byte body, without a chunk header, as parse_fmt takes it. The bytes per second
  // follow from the rest: 44100 Hz at 4 bytes a frame gives 176400.
  return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(uint64_t{rate} * block_align, 4) +
         le(block_align, 2) + le(bits, 2);
}

std::string extensible(int channels, uint32_t rate, int block_align, int bits, int valid,
                       uint32_t mask, uint16_t sub_format) {
  // The 22 counts what comes after it: 2 for the valid bits, 4 for the mask and 16 for the
  // sub-format, whose first 2 bytes carry the format tag. The body is 40 bytes in all. The s
  // suffix is needed because the literal begins with a NUL.
  return fmt_body(WAV_FORMAT_EXTENSIBLE, channels, rate, block_align, bits) + le(22, 2) +
         le(valid, 2) + le(mask, 4) + le(sub_format, 2) +
         "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71"s;
}

struct FmtCase {
  const char* name;
  std::string body;
  bool reads;  ///< parse_fmt gives a format
  // For an extensible body this is the tag from its sub-format, not the extensible tag itself.
  uint16_t sample_format;
  int channels;
  // Comes from the frame, not from the bits field: 6 bytes over 2 channels is 24 bits, even where
  // the field says 20. It is 0 when there are no channels or they do not divide the frame.
  int container_bits;
  int valid_bits;
  uint32_t channel_mask;
  std::string decoder;  ///< the PCM that reads the samples as they are; "-" for none
};

TEST(ParseFmt, ReadsEveryFormatWavFilesHold) {
  // Reading and decoding are separate answers: zero channels or 24 valid bits in a 16-bit
  // container still parse but get no decoder. The short extensible body is cut at 24 bytes, just
  // before its sub-format.
  const std::vector<FmtCase> cases = {
      {"PCM 16", fmt_body(1, 2, 44100, 4, 16), true, 1, 2, 16, 16, 0, "pcm_s16le"},
      {"PCM 24", fmt_body(1, 1, 96000, 3, 24), true, 1, 1, 24, 24, 0, "pcm_s24le"},
      {"20 in 24", fmt_body(1, 2, 48000, 6, 20), true, 1, 2, 24, 20, 0, "pcm_s24le"},
      {"24 in 32 extensible", extensible(2, 48000, 8, 32, 24, 3, 1), true, 1, 2, 32, 24, 3,
       "pcm_s32le"},
      {"float 32", fmt_body(3, 2, 44100, 8, 32), true, 3, 2, 32, 32, 0, "pcm_f32le"},
      {"float 64", fmt_body(3, 1, 44100, 8, 64), true, 3, 1, 64, 64, 0, "pcm_f64le"},
      {"A-law", fmt_body(6, 1, 8000, 1, 8), true, 6, 1, 8, 8, 0, "-"},
      {"µ-law", fmt_body(7, 1, 8000, 1, 8), true, 7, 1, 8, 8, 0, "-"},
      {"extensible float", extensible(6, 48000, 24, 32, 32, 0x3F, 3), true, 3, 6, 32, 32, 0x3F,
       "pcm_f32le"},
      // An extensible format that leaves its valid bits at 0 means all of them.
      {"extensible with valid bits unset", extensible(2, 48000, 6, 24, 0, 3, 1), true, 1, 2, 24, 24,
       3, "pcm_s24le"},
      {"more valid bits than the container", fmt_body(1, 2, 48000, 4, 24), true, 1, 2, 16, 24, 0,
       "-"},
      {"zero channels", fmt_body(1, 0, 44100, 4, 16), true, 1, 0, 0, 16, 0, "-"},
      {"a frame the channels do not split", fmt_body(1, 2, 44100, 3, 8), true, 1, 2, 0, 8, 0, "-"},
      {"too short", fmt_body(1, 2, 44100, 4, 16).substr(0, 14), false, 0, 0, 0, 0, 0, "-"},
      {"extensible too short", extensible(2, 48000, 8, 32, 24, 3, 1).substr(0, 24), false, 0, 0, 0,
       0, 0, "-"},
  };
  for (const FmtCase& c : cases) {
    const std::optional<FmtChunk> fmt = parse_fmt(c.body);
    // A wrong answer here ends the whole test, so later cases are not run; the EXPECT checks below
    // let the loop go on.
    ASSERT_EQ(fmt.has_value(), c.reads) << c.name;
    if (fmt) {
      EXPECT_EQ(fmt->sample_format, c.sample_format) << c.name;
      EXPECT_EQ(fmt->channels, c.channels) << c.name;
      EXPECT_EQ(fmt->container_bits, c.container_bits) << c.name;
      EXPECT_EQ(fmt->valid_bits, c.valid_bits) << c.name;
      EXPECT_EQ(fmt->channel_mask, c.channel_mask) << c.name;
      // The rate and the frame size are not in the table: they are compared with the raw body, at
      // offsets 4 and 12.
      EXPECT_EQ(fmt->sample_rate, le32(c.body.data() + 4)) << c.name;
      EXPECT_EQ(fmt->block_align, le16(c.body.data() + 12)) << c.name;
    }
    // A body that does not parse and a format without a PCM decoder both end up as null, and so as
    // "-".
    const PcmCodec* codec = fmt ? fmt->pcm() : nullptr;
    EXPECT_EQ(codec ? codec->name : "-", c.decoder) << c.name;
  }
}

}  // namespace
