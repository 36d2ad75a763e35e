// The probe on real files made with ffmpeg, and on canned reports from a stand-in
// ffprobe for the failures a real one does not show.
#include "probe.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_tools.h"
#include "test_support.h"

namespace {

/// Sets PATH for the life of the guard.
struct PathGuard {
  explicit PathGuard(const std::string& value) {
    const char* old = std::getenv("PATH");
    if (old) saved = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() {
    if (saved) setenv("PATH", saved->c_str(), 1);
    else unsetenv("PATH");
  }
  std::optional<std::string> saved;
};

/// Makes a folder the working directory for the life of the guard.
struct CwdGuard {
  explicit CwdGuard(const fs::path& folder) : saved(fs::current_path()) { fs::current_path(folder); }
  ~CwdGuard() { fs::current_path(saved); }
  fs::path saved;
};

void expect_audio(const std::optional<AudioInfo>& info, const Value& sample_rate, const Value& bit_depth,
                  const Value& channels, const Value& sample_fmt, const std::string& what) {
  ASSERT_TRUE(info) << what;
  // Value's == treats 24 and "24" as different, so the JSON type is checked too.
  EXPECT_EQ(info->sample_rate, sample_rate) << what;
  EXPECT_EQ(info->bit_depth, bit_depth) << what;
  EXPECT_EQ(info->channels, channels) << what;
  EXPECT_EQ(info->sample_fmt, sample_fmt) << what;
}

// ---------------------------------------------------------------- real files

struct RealCase {
  const char* name;
  int sample_rate;
  const char* codec;
  int channels;
  std::vector<std::string> extra;
  Value bit_depth;
  Value sample_fmt;
};

TEST(ProbeRealFiles, ReadsTheFirstAudioStream) {
  ScratchDir dir;
  const std::vector<RealCase> cases = {
      {"cd.wav", 44100, "pcm_s16le", 2, {}, 16, "s16"},
      {"hires.wav", 96000, "pcm_s24le", 2, {}, 24, "s32"},
      {"mono.wav", 48000, "pcm_s16le", 1, {}, 16, "s16"},
      // ALAC reports bits_per_sample 0; the depth comes from bits_per_raw_sample.
      {"cd.m4a", 44100, "alac", 2, {"-sample_fmt", "s16p"}, 16, "s16p"},
      {"hires.m4a", 96000, "alac", 2, {"-sample_fmt", "s32p"}, 24, "s32p"},
      {"mono.m4a", 48000, "alac", 1, {"-sample_fmt", "s32p"}, 24, "s32p"},
  };
  for (const RealCase& c : cases) {
    make_audio(dir / c.name, c.sample_rate, c.codec, c.channels, 0.2, c.extra);
    auto [tags, info] = get_audio_info((dir / c.name).string());
    expect_audio(info, std::to_string(c.sample_rate), c.bit_depth, c.channels, c.sample_fmt, c.name);
  }
}

TEST(ProbeRealFiles, FindsAudioBehindAPictureTrack) {
  ScratchDir dir;
  const fs::path path = dir / "picture-first.m4a";
  CommandRun made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=64x64:d=0.2",
                                 "-f", "lavfi", "-i", "sine=sample_rate=96000:duration=0.2", "-map", "0",
                                 "-map", "1", "-c:v", "mjpeg", "-c:a", "alac", "-sample_fmt", "s32p",
                                 "-f", "mp4", path.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  ASSERT_EQ(probe_report(path)["streams"][0]["codec_type"], "video");
  auto [tags, info] = get_audio_info(path.string());
  expect_audio(info, "96000", 24, 1, "s32p", "picture first");
}

TEST(ProbeRealFiles, ReadsContainerTagsOnly) {
  ScratchDir dir;
  const fs::path cover = dir / "cover.png";
  ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=blue:s=32x32", "-frames:v", "1",
                         cover.string()}).exit_status, 0);
  // Japanese text once read as ISO-8859-1: the marker's bytes, then テスト in Shift_JIS.
  const std::string garbled = "\u00C3\u00AF\u00C2\u00BD\u0083e\u0083X\u0083g";
  make_audio(dir / "tagged.wav", 44100, "pcm_s16le", 2, 0.2, {"-metadata", "title=Morning \u65E5\u672C"});
  make_audio(dir / "tagged.m4a", 44100, "alac", 2, 0.2,
             {"-metadata", "title=" + garbled, "-metadata", "artist=Someone"});
  make_audio(dir / "untagged.wav", 44100, "pcm_s16le", 2, 0.2, {"-fflags", "+bitexact"});
  const fs::path with_cover = dir / "cover.m4a";
  CommandRun made = run_command({"ffmpeg", "-v", "error", "-i", cover.string(), "-i",
                                 (dir / "tagged.m4a").string(), "-map", "1:a", "-map", "0",
                                 "-map_metadata", "1", "-c:a", "copy", "-c:v", "png", "-disposition:v",
                                 "attached_pic", "-metadata", "album=With cover", with_cover.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  struct TagCase {
    const char* name;
    Metadata expected;  // these entries at least
    std::vector<std::string> absent;  // tags of the audio stream only
  };
  const std::vector<TagCase> cases = {
      {"tagged.wav", {{"title", "Morning \u65E5\u672C"}}, {}},
      {"tagged.m4a",
       {{"title", "\uFF83\uFF6F\uFF82\uFF7D\u30C6\u30B9\u30C8"}, {"artist", "Someone"}},
       {"handler_name", "language", "vendor_id"}},
      {"cover.m4a", {{"album", "With cover"}, {"artist", "Someone"}}, {"handler_name"}},
  };
  for (const TagCase& c : cases) {
    auto [tags, info] = get_audio_info((dir / c.name).string());
    EXPECT_TRUE(info) << c.name;
    for (const auto& [key, value] : c.expected) {
      ASSERT_TRUE(tags.count(key)) << c.name << " " << key;
      EXPECT_EQ(tags.at(key), value) << c.name << " " << key;
    }
    for (const std::string& key : c.absent) EXPECT_FALSE(tags.count(key)) << c.name << " " << key;
  }
  auto [tags, info] = get_audio_info((dir / "untagged.wav").string());
  EXPECT_TRUE(tags.empty());
  expect_audio(info, "44100", 16, 2, "s16", "untagged");
}

TEST(ProbeRealFiles, GivesNothingForWhatFfprobeCannotRead) {
  ScratchDir dir;
  write_bytes(dir / "text.wav", "this is not audio\n");
  for (const fs::path& path : {dir / "missing.wav", dir / "text.wav"}) {
    auto [tags, info] = get_audio_info(path.string());
    EXPECT_TRUE(tags.empty()) << path;
    EXPECT_FALSE(info) << path;
  }
}

TEST(ProbeRealFiles, ReadsNamesThatLookLikeOptionsOrProtocols) {
  ScratchDir dir;
  const std::vector<std::string> names = {"-x.wav", "pipe:1.wav", "concat:a.wav"};
  for (const std::string& name : names) {
    make_audio(dir / name, 22050, "pcm_s16le", 1, 0.2, {"-metadata", "title=" + name});
  }
  for (const std::string& name : names) {
    auto [tags, info] = get_audio_info((dir / name).string());
    expect_audio(info, "22050", 16, 1, "s16", "absolute " + name);
  }
  CwdGuard cwd(dir.path);
  for (const std::string& name : names) {
    auto [tags, info] = get_audio_info(name);
    expect_audio(info, "22050", 16, 1, "s16", "relative " + name);
    ASSERT_TRUE(tags.count("title")) << name;
    EXPECT_EQ(tags.at("title"), name);
  }
}

// ------------------------------------------------------------ canned reports

/// A stand-in ffprobe first on PATH that prints `report`, writes noise to standard
/// error, records its arguments and exits with `status`.
struct FakeProbe {
  explicit FakeProbe(const std::string& report, int status = 0) : path(path_with(dir / "bin")) {
    write_bytes(dir / "report", report);
    write_script(dir / "bin", "ffprobe",
                 "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n"
                 "printf 'noise \\377\\r\\n' >&2\n"
                 "cat '" + (dir / "report").string() + "'\n"
                 "exit " + std::to_string(status) + "\n");
  }
  std::vector<std::string> arguments() const { return split_lines(read_bytes(dir / "args")); }
  ScratchDir dir;
  PathGuard path;
};

const std::string AUDIO = R"({"codec_type": "audio", "sample_rate": "48000", "bits_per_sample": 24,
                               "channels": 2, "sample_fmt": "s32"})";
const std::string TAGS = R"({"tags": {"title": "T"}})";

TEST(ProbeCanned, PassesTheExactArgumentsWithASafePath) {
  FakeProbe probe(R"({"format": )" + TAGS + R"(, "streams": [)" + AUDIO + "]}");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/music/a b.wav", "/music/a b.wav"},
      {"-x.wav", "./-x.wav"},
      {"pipe:1.wav", "./pipe:1.wav"},
  };
  for (const auto& [path, argument] : cases) {
    auto [tags, info] = get_audio_info(path);
    EXPECT_TRUE(info) << path;
    const std::vector<std::string> expected = {"-v", "quiet", "-print_format", "json", "-show_format",
                                               "-show_streams", argument};
    EXPECT_EQ(probe.arguments(), expected) << path;
  }
}

struct FailureCase {
  const char* what;
  std::string report;
  int status = 0;
};

TEST(ProbeCanned, EveryFailureGivesTwoEmptyResults) {
  const std::vector<FailureCase> cases = {
      {"exit status 1", R"({"format": )" + TAGS + R"(, "streams": [)" + AUDIO + "]}", 1},
      {"invalid UTF-8", R"({"format": {"tags": {"title": "caf)" "\xE9" R"("}}, "streams": [)" + AUDIO + "]}"},
      {"not JSON", R"({"format": )" + TAGS + R"(, "streams": [)" + AUDIO},
      {"empty output", ""},
      {"lone surrogate escape", R"({"format": {"tags": {"title": "\ud800"}}, "streams": [)" + AUDIO + "]}"},
      {"not an object", "[" + AUDIO + "]"},
      {"format is text", R"({"format": "x", "streams": [)" + AUDIO + "]}"},
      {"format is null", R"({"format": null, "streams": [)" + AUDIO + "]}"},
      {"tags is an array", R"({"format": {"tags": ["title"]}, "streams": [)" + AUDIO + "]}"},
      {"streams is an object", R"({"format": )" + TAGS + R"(, "streams": {"0": )" + AUDIO + "}}"},
      {"streams is null", R"({"format": )" + TAGS + R"(, "streams": null})"},
      {"number before the audio stream", R"({"format": )" + TAGS + R"(, "streams": [1, )" + AUDIO + "]}"},
      {"null before the audio stream",
       R"({"format": )" + TAGS + R"(, "streams": [{"codec_type": "video"}, null, )" + AUDIO + "]}"},
  };
  for (const FailureCase& c : cases) {
    FakeProbe probe(c.report, c.status);
    auto [tags, info] = get_audio_info("/music/a.wav");
    EXPECT_TRUE(tags.empty()) << c.what;
    EXPECT_FALSE(info) << c.what;
  }
}

TEST(ProbeCanned, FfprobeThatCannotBeStartedGivesTwoEmptyResults) {
  ScratchDir empty;
  write_bytes(empty / "ffprobe", "#!/bin/sh\necho '{}'\n");  // not executable
  PathGuard path(empty.path.string());
  auto [tags, info] = get_audio_info("/music/a.wav");
  EXPECT_TRUE(tags.empty());
  EXPECT_FALSE(info);
}

struct TagCase {
  const char* what;
  std::string tags_json;
  Metadata expected;
};

TEST(ProbeCanned, TagNamesAndValues) {
  const std::vector<TagCase> cases = {
      {"later of two names that lower-case alike wins", R"({"TITLE": "a", "Title": "b", "album": "c"})",
       {{"title", "b"}, {"album", "c"}}},
      {"in report order, not sorted", R"({"title": "b", "TITLE": "a"})", {{"title", "a"}}},
      {"final sigma and dotted I in names", R"({"ΣΑΣ": "x", "İ": "y"})",
       {{"\u03C3\u03B1\u03C2", "x"}, {"i\u0307", "y"}}},
      {"empty value kept", R"({"comment": ""})", {{"comment", ""}}},
      {"values that are not text kept as they are",
       R"({"track": 3, "gapless": true, "none": null, "list": [1, "a"]})",
       {{"track", 3}, {"gapless", true}, {"none", nullptr}, {"list", Value::array({1, "a"})}}},
      {"values repaired, names never", R"({"Ã¯Â½": "Ã¯Â½"})",
       {{"\u00E3\u00AF\u00E2\u00BD", "\uFF83\uFF6F\uFF82\uFF7D"}}},
      {"no tags", "{}", {}},
  };
  for (const TagCase& c : cases) {
    FakeProbe probe(R"({"format": {"tags": )" + c.tags_json + R"(}, "streams": [)" + AUDIO + "]}");
    auto [tags, info] = get_audio_info("/music/a.wav");
    EXPECT_EQ(tags, c.expected) << c.what;
    EXPECT_TRUE(info) << c.what;
  }
}

struct ReportCase {
  const char* what;
  std::string report;
  Metadata tags;
  std::optional<std::vector<Value>> info;  // sample_rate, bit_depth, channels, sample_fmt
};

TEST(ProbeCanned, ReportShapes) {
  const Metadata title = {{"title", "T"}};
  const std::vector<Value> audio = {"48000", 24, 2, "s32"};
  const std::vector<ReportCase> cases = {
      {"tags without streams", R"({"format": )" + TAGS + "}", title, std::nullopt},
      {"streams without audio",
       R"({"format": )" + TAGS + R"(, "streams": [{"codec_type": "video"}, {}]})", title, std::nullopt},
      {"empty object", "{}", {}, std::nullopt},
      {"format without tags", R"({"format": {"duration": "1.0"}, "streams": [)" + AUDIO + "]}", {}, audio},
      {"no format", R"({"streams": [)" + AUDIO + "]}", {}, audio},
      {"stream tags are not container tags",
       R"({"streams": [{"codec_type": "audio", "tags": {"title": "S"}}]})", {},
       std::vector<Value>{"44100", "16", "2", "s16"}},
      {"anything may follow the first audio stream",
       R"({"streams": [{"codec_type": 5}, )" + AUDIO +
           R"(, 7, null, {"codec_type": "audio", "channels": 6}]})",
       {}, audio},
      {"missing members take text defaults", R"({"streams": [{"codec_type": "audio"}]})", {},
       std::vector<Value>{"44100", "16", "2", "s16"}},
      {"null is kept",
       R"({"streams": [{"codec_type": "audio", "sample_rate": null, "bits_per_sample": null,
                        "channels": null, "sample_fmt": null, "bits_per_raw_sample": "24"}]})",
       {}, std::vector<Value>{nullptr, nullptr, nullptr, nullptr}},
      {"types are kept",
       R"({"streams": [{"codec_type": "audio", "sample_rate": 44100, "bits_per_sample": "24",
                        "channels": "1", "sample_fmt": 3}]})",
       {}, std::vector<Value>{44100, "24", "1", 3}},
  };
  for (const ReportCase& c : cases) {
    FakeProbe probe(c.report);
    auto [tags, info] = get_audio_info("/music/a.wav");
    EXPECT_EQ(tags, c.tags) << c.what;
    if (!c.info) {
      EXPECT_FALSE(info) << c.what;
      continue;
    }
    const std::vector<Value>& want = *c.info;
    expect_audio(info, want[0], want[1], want[2], want[3], c.what);
  }
}

TEST(ProbeCanned, BitDepthFromRawSampleBitsWhenSampleBitsSayNothing) {
  const std::vector<std::tuple<const char*, const char*, Value>> cases = {
      // bits_per_sample member, bits_per_raw_sample member, bit_depth
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "24")", 24},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": 24)", 24},
      {R"("bits_per_sample": 0.0)", R"("bits_per_raw_sample": "16")", 16},
      {R"("x": 0)", R"("bits_per_raw_sample": "24")", 24},
      {R"("x": 0)", R"("bits_per_raw_sample": "032")", 32},
      {R"("bits_per_sample": 16)", R"("bits_per_raw_sample": "24")", 16},
      {R"("bits_per_sample": "0")", R"("bits_per_raw_sample": "24")", "0"},
      {R"("bits_per_sample": null)", R"("bits_per_raw_sample": "24")", nullptr},
      {R"("bits_per_sample": 0)", R"("x": 0)", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "0")", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "-24")", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "+24")", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": " 24")", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "24 bits")", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "")", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": -24)", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": 24.5)", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "99999999999999999999999")", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": null)", 0},
      {R"("x": 0)", R"("bits_per_raw_sample": "N/A")", "16"},
      {R"("x": 0)", R"("x": 0)", "16"},
  };
  for (const auto& [bits, raw, expected] : cases) {
    FakeProbe probe(std::string(R"({"streams": [{"codec_type": "audio", )") + bits + ", " + raw + "}]}");
    auto [tags, info] = get_audio_info("/music/a.m4a");
    ASSERT_TRUE(info) << bits << " " << raw;
    EXPECT_EQ(info->bit_depth, expected) << bits << " " << raw;
  }
}

}  // namespace
