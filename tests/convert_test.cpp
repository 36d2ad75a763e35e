// The two jobs through a stand-in ffmpeg that records its arguments and fails on demand.
#include "convert.h"

#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tessalind;

// A stand-in ffmpeg that records each run's arguments and acts as FAKE_PLAN says, run by run.
const char* const FAKE_FFMPEG = R"(
n=0; while [ -e "$FAKE_LOG.$n" ]; do n=$((n+1)); done
for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE_LOG.$n"
set -- "$@"; eval "out=\${$(($# - 1))}"
action=$(echo $FAKE_PLAN | cut -d, -f$((n+1)))
case "$action" in
  ok) echo data > "$out"; exit 0 ;;
  ok-nothing) exit 0 ;;
  fail-two-lines) printf 'first problem\r\nsecond problem\n' >&2; exit 1 ;;
  fail-blank) printf '  \n\t\n' >&2; exit 1 ;;
  fail-quiet) exit 1 ;;
esac
exit 9
)";

class FakeFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    write_script(dir / "bin", "ffmpeg", FAKE_FFMPEG);
    setenv("FAKE_LOG", (dir / "run").c_str(), 1);
    source_ = (dir / "x.wav").string();
  }

  // Runs one job with the plan and gives the lines it printed.
  std::vector<std::string> run_job(bool to_alac, const std::string& plan, const Metadata& metadata,
                                   const std::optional<AudioInfo>& audio_info,
                                   ConversionResult* result = nullptr) {
    setenv("FAKE_PLAN", plan.c_str(), 1);
    // Each job starts from an empty folder, so every job writes x.m4a or x.wav.
    fs::remove(dir / "x.wav");
    fs::remove(dir / "x.m4a");
    std::string source = to_alac ? source_ : (dir / "x.m4a").string();
    std::ostringstream out;
    ConversionResult r = to_alac ? wav_to_alac(source, metadata, audio_info, out)
                                 : alac_to_wav(source, metadata, audio_info, out);
    if (result) *result = r;
    return split_lines(out.str());
  }

  std::vector<std::string> arguments_of_run(int n) {
    return split_lines(read_bytes(dir.path / ("run." + std::to_string(n))));
  }

  std::string out(const std::string& name) { return (dir / name).string(); }

  ScratchDir dir;
  PathGuard path_{path_with(dir / "bin")};
  std::string source_;
};

AudioInfo info(std::optional<std::string> sample_rate, int bit_depth) {
  AudioInfo info;
  info.sample_rate_text = sample_rate.value_or("");
  info.bit_depth_text = std::to_string(bit_depth);
  info.sample_rate = std::move(sample_rate);
  info.bit_depth = bit_depth;
  info.channels = 2;
  return info;
}

TEST_F(FakeFfmpeg, WavToAlacVectorCarriesRateCoverAndTagsInTableOrder) {
  Metadata metadata = {{"title", ""},    {"album_artist", "B"}, {"albumartist", "A"},
                       {"disc", "1/2"},  {"track", "7"},        {"comment", "not passed"},
                       {"artist", "x=y"}};
  ConversionResult result;
  std::vector<std::string> lines = run_job(true, "ok", metadata, info("48000", 24), &result);
  std::vector<std::string> expected_args = {"-i",
                                            source_,
                                            "-c:a",
                                            "alac",
                                            "-compression_level",
                                            "12",
                                            "-ar",
                                            "48000",
                                            "-c:v",
                                            "copy",
                                            "-movflags",
                                            "+faststart",
                                            "-map_metadata",
                                            "0",
                                            "-metadata",
                                            "title=",
                                            "-metadata",
                                            "artist=x=y",
                                            "-metadata",
                                            "album_artist=A",
                                            "-metadata",
                                            "album_artist=B",
                                            "-metadata",
                                            "track=7",
                                            "-metadata",
                                            "disc=1/2",
                                            out("x.m4a"),
                                            "-y"};
  EXPECT_EQ(arguments_of_run(0), expected_args);
  std::vector<std::string> expected_lines = {"Converting: x.wav",
                                             "  Title: ",
                                             "  Album Artist: A",
                                             "  Output: x.m4a",
                                             "  Executing ALAC conversion...",
                                             "  ✅ ALAC conversion successful!"};
  lines.resize(std::min(lines.size(), expected_lines.size()));
  EXPECT_EQ(lines, expected_lines);
  EXPECT_EQ(result, out("x.m4a"));
}

TEST_F(FakeFfmpeg, SampleRatePairOnlyWhenTheProbeGaveARate) {
  struct Case {
    std::optional<AudioInfo> audio_info;
    std::vector<std::string> rate_args;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {info(std::nullopt, 16), {}},
      {info("0", 16), {"-ar", "0"}},
      {info("44100", 16), {"-ar", "44100"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    run_job(false, "ok", {}, c.audio_info);
    std::vector<std::string> args = arguments_of_run(run++);
    std::vector<std::string> expected = {"-i", out("x.m4a"), "-map", "0:a", "-c:a", "pcm_s16le"};
    expected.insert(expected.end(), c.rate_args.begin(), c.rate_args.end());
    expected.insert(expected.end(), {"-map_metadata", "0", out("x.wav"), "-y"});
    EXPECT_EQ(args, expected) << run;
  }
}

TEST_F(FakeFfmpeg, WavSampleFormatKeepsEveryBitOfTheSource) {
  struct Case {
    std::optional<AudioInfo> audio_info;
    std::string codec;
    std::string line;
  };
  const Case cases[] = {
      {info("44100", 16), "pcm_s16le", "  Using 16-bit PCM format"},
      {info("44100", 17), "pcm_s24le", "  Using 24-bit PCM format"},
      {info("44100", 20), "pcm_s24le", "  Using 24-bit PCM format"},
      {info("44100", 24), "pcm_s24le", "  Using 24-bit PCM format"},
      {info("44100", 25), "pcm_s32le", "  Using 32-bit PCM format"},
      {info("44100", 32), "pcm_s32le", "  Using 32-bit PCM format"},
      {info("44100", 33), "pcm_s16le", "  Using 16-bit PCM format"},
      {info("44100", 8), "pcm_s16le", "  Using 16-bit PCM format"},
      {info("44100", 0), "pcm_s16le", "  Using 16-bit PCM format"},
      {std::nullopt, "pcm_s16le", "  Using 16-bit PCM format"},
  };
  int run = 0;
  for (const Case& c : cases) {
    std::vector<std::string> lines = run_job(false, "ok", {}, c.audio_info);
    EXPECT_EQ(arguments_of_run(run++)[5], c.codec) << run;
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], c.line) << run;
  }
}

TEST_F(FakeFfmpeg, AlacToWavPassesTagsWithoutDiscAndFallsBackToAudioOnly) {
  Metadata metadata = {{"title", "T"}, {"disc", "1"}, {"genre", "G"}};
  ConversionResult result;
  std::vector<std::string> lines =
      run_job(false, "fail-two-lines,ok", metadata, info("96000", 24), &result);
  EXPECT_EQ(arguments_of_run(0),
            (std::vector<std::string>{"-i", out("x.m4a"), "-map", "0:a", "-c:a", "pcm_s24le", "-ar",
                                      "96000", "-map_metadata", "0", "-metadata", "title=T",
                                      "-metadata", "genre=G", out("x.wav"), "-y"}));
  EXPECT_EQ(arguments_of_run(1), (std::vector<std::string>{"-i", out("x.m4a"), "-c:a", "pcm_s24le",
                                                           "-ar", "96000", out("x.wav"), "-y"}));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Converting: x.m4a", "  Title: T", "  Output: x.wav",
                "  Note: WAV format does not support embedded cover art",
                "  Using 24-bit PCM format", "  Executing high-quality conversion with metadata...",
                "  ❌ Metadata-preserving conversion failed", "  Error details: first problem",
                "second problem", "  Falling back to basic conversion...",
                "  ✅ WAV conversion successful! (audio only)"}));
  EXPECT_EQ(result, out("x.wav"));
}

struct OutcomeCase {
  bool to_alac;
  std::string plan;
  std::vector<std::string> tail;  // the lines after the job's announcement
  bool succeeds;
};

TEST_F(FakeFfmpeg, EveryOutcomeEndsInItsOwnLines) {
  const OutcomeCase cases[] = {
      {true,
       "fail-two-lines,ok",
       {"  Executing ALAC conversion...", "  ❌ ALAC conversion failed",
        "  Error details: first problem", "second problem",
        "  Retrying without embedded cover art...", "  Executing ALAC conversion...",
        "  ✅ ALAC conversion successful!"},
       true},
      {true,
       "ok-nothing,ok-nothing",
       {"  Executing ALAC conversion...", "  ❌ ALAC conversion failed",
        "  Retrying without embedded cover art...", "  Executing ALAC conversion...",
        "  ❌ ALAC conversion failed"},
       false},
      {true,
       "fail-blank,fail-two-lines",
       {"  Executing ALAC conversion...", "  ❌ ALAC conversion failed", "  Error details: ",
        "  Retrying without embedded cover art...", "  Executing ALAC conversion...",
        "  ❌ ALAC conversion failed", "  Error details: first problem", "second problem"},
       false},
      {false,
       "ok",
       {"  Executing high-quality conversion with metadata...",
        "  ✅ WAV conversion successful! (with metadata, no cover art)"},
       true},
      {false,
       "ok-nothing,fail-quiet",
       {"  Executing high-quality conversion with metadata...",
        "  ❌ Metadata-preserving conversion failed", "  Falling back to basic conversion...",
        "  ❌ Basic conversion also failed"},
       false},
      {false,
       "fail-blank,ok-nothing",
       {"  Executing high-quality conversion with metadata...",
        "  ❌ Metadata-preserving conversion failed", "  Error details: ",
        "  Falling back to basic conversion...", "  ❌ Basic conversion also failed"},
       false},
  };
  for (const OutcomeCase& c : cases) {
    ConversionResult result;
    std::vector<std::string> lines = run_job(c.to_alac, c.plan, {}, std::nullopt, &result);
    size_t announced = c.to_alac ? 2 : 4;
    ASSERT_GE(lines.size(), announced) << c.plan;
    std::vector<std::string> tail(lines.begin() + announced, lines.end());
    tail.resize(std::min(tail.size(), c.tail.size() + (c.succeeds ? 0 : 1)));
    EXPECT_EQ(tail, c.tail) << c.plan;
    EXPECT_EQ(result.has_value(), c.succeeds) << c.plan;
    for (int n = 0; fs::exists(dir / ("run." + std::to_string(n))); ++n)
      fs::remove(dir / ("run." + std::to_string(n)));
  }
}

TEST_F(FakeFfmpeg, TheRetryWithoutCoverDropsOnlyThePictureStream) {
  run_job(true, "fail-quiet,ok", {{"title", "T"}}, info("44100", 16));
  EXPECT_EQ(
      arguments_of_run(1),
      (std::vector<std::string>{"-i", source_, "-c:a", "alac", "-compression_level", "12", "-ar",
                                "44100", "-vn", "-movflags", "+faststart", "-map_metadata", "0",
                                "-metadata", "title=T", out("x.m4a"), "-y"}));
}

TEST_F(FakeFfmpeg, ANameThatCannotBeCheckedEndsTheJobBeforeFfmpeg) {
  // With the longest name a folder takes already converted, "_2" makes a name too long to test.
  const std::string stem(251, 'x');
  write_bytes(dir / (stem + ".m4a"), "keep me");
  source_ = (dir / (stem + ".wav")).string();
  ConversionResult result;
  std::vector<std::string> lines = run_job(true, "ok", {}, std::nullopt, &result);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Converting: " + stem + ".wav");
  EXPECT_EQ(lines[1].rfind("  ❌ Error occurred: cannot check ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("File name too long"), std::string::npos) << lines[1];
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(fs::exists(dir / "run.0"));
  EXPECT_EQ(read_bytes(dir / (stem + ".m4a")), "keep me");
}

TEST_F(FakeFfmpeg, AnFfmpegThatCannotStartEndsTheJobWithoutFallback) {
  PathGuard nowhere((dir / "empty").string());
  for (bool to_alac : {true, false}) {
    ConversionResult result;
    std::vector<std::string> lines = run_job(to_alac, "", {}, std::nullopt, &result);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "  ❌ Error occurred: ffmpeg: No such file or directory");
    EXPECT_EQ(lines[lines.size() - 2],
              to_alac ? "  Executing ALAC conversion..."
                      : "  Executing high-quality conversion with metadata...");
    EXPECT_FALSE(result.has_value());
  }
}

}  // namespace
