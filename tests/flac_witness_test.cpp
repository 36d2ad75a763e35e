// libFLAC as the witness of a FLAC: the samples it decodes are ffmpeg's, compared at ALAC's width,
// its MD5 checked where the FLAC carries one, and each damage said with where it is.
#include "flac_witness.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sha256.h"
#include "source_fixture.h"
#include "test_support.h"

namespace {

using namespace tessalind;

std::optional<FlacStreamInfo> info_of(const fs::path& flac) {
  return read_flac_stream_info_bytes(read_bytes(flac));
}

FlacWitness decode(const fs::path& flac, const char* compared = "pcm_s24le") {
  FlacWitness witness;
  std::string error;
  const std::optional<FlacStreamInfo> info = info_of(flac);
  EXPECT_TRUE(info) << flac;
  if (info) {
    EXPECT_TRUE(decode_flac(flac.string(), *info, *pcm_codec(compared), &witness, &error)) << error;
  }
  return witness;
}

// The SHA-256 of ffmpeg's decode of the file as raw PCM of that codec.
std::string ffmpeg_sha256(const fs::path& path, const std::string& codec) {
  const CommandRun run = run_command({"ffmpeg", "-v", "error", "-i", path.string(), "-c:a", codec,
                                      "-f", "hash", "-hash", "sha256", "-"});
  const size_t at = run.out.find("SHA256=");
  return at == std::string::npos ? "no hash: " + run.err : run.out.substr(at + 7, 64);
}

// Two decoders of one FLAC agree, at 16 bits for 16-bit samples and 24 for deeper ones, and the
// FLAC's own MD5 is checked where its encoder gave one.
TEST(DecodeFlac, TheSamplesAreFfmpegsAtAlacsWidthAndItsMd5IsChecked) {
  struct Case {
    const char* name;
    std::vector<std::string> made_with;
    const char* compared;
  };
  const Case cases[] = {
      {"s16.flac", {}, "pcm_s16le"},
      {"s24.flac", {"-sample_fmt", "s32"}, "pcm_s24le"},
      {"mono8k.flac", {"-ac", "1", "-ar", "8000"}, "pcm_s16le"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    make_audio(dir / c.name, 44100, "flac", 2, 0.7, c.made_with);
    const FlacWitness witness = decode(dir / c.name, c.compared);
    EXPECT_EQ(witness.damage, "") << c.name;
    EXPECT_EQ(witness.change, "") << c.name;
    EXPECT_TRUE(witness.md5_matched) << c.name;
    EXPECT_EQ(witness.frames, info_of(dir / c.name)->sample_frames) << c.name;
    EXPECT_EQ(witness.sample_sha256, ffmpeg_sha256(dir / c.name, c.compared)) << c.name;
  }
  // A FLAC without an MD5 decodes whole all the same; it has none to match.
  ScratchDir dir;
  write_verbatim_flac(dir / "verbatim.flac", 44100, 16, {{2, 10000}});
  const FlacWitness verbatim = decode(dir / "verbatim.flac", "pcm_s16le");
  EXPECT_EQ(verbatim.damage, "");
  EXPECT_FALSE(verbatim.md5_matched);
  EXPECT_EQ(verbatim.frames, 10000u);
  EXPECT_EQ(verbatim.sample_sha256, ffmpeg_sha256(dir / "verbatim.flac", "pcm_s16le"));
}

// What is wrong and where, in the words of the failure line.
TEST(DecodeFlac, EachDamageIsSaidWithWhereItIs) {
  struct Case {
    const char* what;
    std::vector<FlacRun> runs;
    bool known_length;
    void (*spoil)(std::string& bytes, const std::vector<size_t>& frames);
    std::string damage;
    std::string change;
  };
  const Case cases[] = {
      {"a flipped byte in the fourth frame's samples",
       {{2, 20480}},
       true,
       [](std::string& bytes, const std::vector<size_t>& frames) {
         bytes[frames[3] + 100] ^= 0x40;
       },
       "a frame fails its CRC check after sample frame 12,288",
       ""},
      {"a fourth frame whose header no longer matches its CRC",
       {{2, 20480}},
       true,
       [](std::string& bytes, const std::vector<size_t>& frames) { bytes[frames[3] + 5] = 0x08; },
       "a frame's header is damaged after sample frame 12,288",
       ""},
      {"cut inside its last frame, of unknown length",
       {{2, 20480}},
       false,
       [](std::string& bytes, const std::vector<size_t>& frames) {
         bytes.resize(frames.back() + 100);
       },
       "it loses its frames' sync after sample frame 16,384",
       ""},
      {"cut after its third frame, of known length",
       {{2, 20480}},
       true,
       [](std::string& bytes, const std::vector<size_t>& frames) { bytes.resize(frames[3]); },
       "it holds 12,288 of the 20,480 sample frames its STREAMINFO counts",
       ""},
      {"two channels after one",
       {{1, 8192}, {2, 8192}},
       true,
       nullptr,
       "",
       "its channels go from 1 to 2 at sample frame 8,192"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path flac = dir / "spoilt.flac";
    const std::vector<size_t> frames = write_verbatim_flac(flac, 44100, 16, c.runs, c.known_length);
    if (c.spoil) {
      std::string bytes = read_bytes(flac);
      c.spoil(bytes, frames);
      write_bytes(flac, bytes);
    }
    const FlacWitness witness = decode(flac, "pcm_s16le");
    EXPECT_EQ(witness.damage, c.damage) << c.what;
    EXPECT_EQ(witness.change, c.change) << c.what;
    EXPECT_EQ(witness.sample_sha256, "") << c.what;
  }
  // An MD5 that is some other samples'.
  ScratchDir dir;
  make_audio(dir / "md5.flac", 44100, "flac", 2, 0.3);
  std::string bytes = read_bytes(dir / "md5.flac");
  bytes.replace(8 + 18, 16, std::string(16, '\x55'));
  write_bytes(dir / "md5.flac", bytes);
  EXPECT_EQ(decode(dir / "md5.flac").damage,
            "its samples do not match the MD5 its STREAMINFO gives");
}

}  // namespace
