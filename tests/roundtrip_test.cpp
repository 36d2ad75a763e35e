// WAV -> ALAC -> WAV through the program must give back every sample, at the same
// depth, rate and channel count.
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace {

struct Source {
  std::string codec;  // as ffmpeg names the WAV's sample format
  int bits;
  int rate;
  int channels;

  std::string name() const {
    std::ostringstream out;
    out << codec << "_" << rate << "_" << channels << "ch";
    return out.str();
  }
};

// Every rate and channel count at one depth.
std::vector<Source> fidelity_matrix(int bits) {
  std::vector<Source> sources;
  std::string codec = bits == 16 ? "pcm_s16le" : "pcm_s24le";
  for (int rate : {8000, 44100, 48000, 96000, 192000})
    for (int channels : {1, 2, 6}) sources.push_back({codec, bits, rate, channels});
  return sources;
}

// Converts every WAV in `folder` to ALAC and back, in two runs as a user would.
void round_trip(const fs::path& folder) {
  CommandRun to_alac = run_tessalind({folder.string()});
  ASSERT_EQ(to_alac.exit_status, 0) << to_alac.out;
  ASSERT_NE(to_alac.out.find("Failed: 0 files"), std::string::npos) << to_alac.out;
  fs::create_directory(folder / "back");
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".m4a")
      fs::rename(entry.path(), folder / "back" / entry.path().filename());
  CommandRun to_wav = run_tessalind({(folder / "back").string()});
  ASSERT_EQ(to_wav.exit_status, 0) << to_wav.out;
  ASSERT_NE(to_wav.out.find("Failed: 0 files"), std::string::npos) << to_wav.out;
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, EverySampleComesBackAtItsDepthRateAndChannelCount) {
  ScratchDir dir;
  std::vector<Source> sources = fidelity_matrix(GetParam());
  for (const Source& s : sources)
    make_audio(dir / (s.name() + ".wav"), s.rate, s.codec, s.channels, 0.1);
  round_trip(dir.path);
  for (const Source& s : sources) {
    fs::path source = dir / (s.name() + ".wav");
    fs::path alac = dir / "back" / (s.name() + ".m4a");
    fs::path back = dir / "back" / (s.name() + ".wav");
    EXPECT_EQ(audio_md5(alac), audio_md5(source)) << s.name();
    EXPECT_EQ(audio_md5(back), audio_md5(source)) << s.name();
    nlohmann::json stream = audio_stream(back);
    EXPECT_EQ(stream.value("codec_name", ""), s.codec) << s.name();
    EXPECT_EQ(stream.value("bits_per_sample", 0), s.bits) << s.name();
    EXPECT_EQ(stream.value("sample_rate", ""), std::to_string(s.rate)) << s.name();
    EXPECT_EQ(stream.value("channels", 0), s.channels) << s.name();
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, RoundTrip, ::testing::Values(16, 24),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

TEST(RoundTripNarrowOrWide, FormatsAlacCannotHoldComeBackAsTheEncoderStoresThem) {
  // ALAC holds 16 to 32-bit integers, but the encoder takes 16 or 24 bits: 8-bit samples
  // widen to 16 bits exactly; float and 32-bit samples are cut to 24-bit integers (the
  // tone here has no more than 16 bits of content, so its samples survive the cut).
  struct Case {
    Source source;
    std::string back_codec;
    int back_bits;
  };
  const Case cases[] = {
      {{"pcm_u8", 8, 44100, 2}, "pcm_s16le", 16},
      {{"pcm_f32le", 32, 48000, 2}, "pcm_s24le", 24},
      {{"pcm_s32le", 32, 48000, 2}, "pcm_s24le", 24},
  };
  ScratchDir dir;
  for (const Case& c : cases)
    make_audio(dir / (c.source.name() + ".wav"), c.source.rate, c.source.codec, 2, 0.1);
  round_trip(dir.path);
  for (const Case& c : cases) {
    fs::path source = dir / (c.source.name() + ".wav");
    fs::path back = dir / "back" / (c.source.name() + ".wav");
    nlohmann::json stream = audio_stream(back);
    EXPECT_EQ(stream.value("codec_name", ""), c.back_codec) << c.source.name();
    EXPECT_EQ(stream.value("bits_per_sample", 0), c.back_bits) << c.source.name();
    EXPECT_EQ(stream.value("sample_rate", ""), std::to_string(c.source.rate)) << c.source.name();
    EXPECT_EQ(audio_md5(back), audio_md5(source)) << c.source.name();
  }
}

}  // namespace
