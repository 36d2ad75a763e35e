// The STREAMINFO of FLAC files ffmpeg made, and of bytes that are none, with ID3v2 tags before
// the stream as some taggers write them.
#include "flac_stream.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "id3_fixture.h"
#include "source_fixture.h"
#include "test_support.h"

namespace {

using namespace tessalind;
using namespace std::string_literals;

TEST(FlacStream, TheStreamInfoOfWhatFfmpegAndWeWrite) {
  ScratchDir dir;
  make_audio(dir / "a.flac", 48000, "flac", 2, 0.5, {"-sample_fmt", "s32"});
  write_flac_32(dir / "b.flac", 44100, 1, 10000);
  struct Case {
    std::string name;
    int rate, channels, bits;
    uint64_t frames;
    bool md5;  // ffmpeg's encoder gives the MD5 of the samples; our verbatim writer gives none
  };
  for (const Case& c :
       {Case{"a.flac", 48000, 2, 24, 24000, true}, Case{"b.flac", 44100, 1, 32, 10000, false}}) {
    const std::optional<FlacStreamInfo> info =
        read_flac_stream_info_bytes(read_bytes(dir / c.name));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->sample_rate, c.rate) << c.name;
    EXPECT_EQ(info->channels, c.channels) << c.name;
    EXPECT_EQ(info->bits, c.bits) << c.name;
    EXPECT_EQ(info->sample_frames, c.frames) << c.name;
    EXPECT_EQ(info->has_md5(), c.md5) << c.name;
  }
  const std::string flac = read_bytes(dir / "a.flac");
  const std::string tag = id3_tag(3, {id3_text("TIT2", {"Before the stream"})});
  std::string footed = tag;
  footed[5] = '\x10';  // a footer of 10 bytes follows the frames
  footed += "3DI" + footed.substr(3, 7);
  struct Odd {
    const char* what;
    std::string bytes;
    bool read;
  };
  // A tag of 128 bytes or more has its size in more than one syncsafe byte of seven bits.
  const std::string large =
      id3_tag(3, {id3_text("TIT2", {std::string(300, 'x')}), id3_picture(std::string(20000, 'p'))});
  ASSERT_GT(large.size(), 16384u);
  const Odd odd[] = {
      {"an ID3v2 tag before the stream", tag + flac, true},
      {"a large tag before the stream", large + flac, true},
      {"two tags, the first with a footer", footed + tag + flac, true},
      {"a tag that runs past the end", tag.substr(0, 10), false},
      {"no FLAC after the tag", tag + "RIFF....WAVE", false},
      {"garbage", "not a FLAC file at all\n", false},
      {"a first block that is no STREAMINFO", "fLaC\x04\0\0\x22"s + std::string(34, '\0'), false},
      {"STREAMINFO cut short", flac.substr(0, 30), false},
  };
  for (const Odd& c : odd)
    EXPECT_EQ(read_flac_stream_info_bytes(c.bytes).has_value(), c.read) << c.what;
  std::string many;
  for (int i = 0; i <= MAX_ID3_PREFIXES; ++i) many += tag;
  EXPECT_FALSE(read_flac_stream_info_bytes(many + flac)) << "more tags than any file holds";
}

}  // namespace
