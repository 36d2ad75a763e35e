// The probe on real files made with ffmpeg, and on canned reports from a stand-in
// ffprobe for the failures a real one does not show.
#include "probe.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tessalind;

/// The facts a test expects of a stream: the texts shown, and the numbers decided on.
struct Facts {
  std::string sample_rate_text;
  std::string bit_depth_text;
  // Kept apart from the text because the two can differ: a null rate is shown as "null" but leaves
  // this empty, meaning there is no rate to ask for.
  std::optional<std::string> sample_rate;
  // Zero means the report gave no depth that could be decided on, whatever text is shown beside
  // it.
  int bit_depth;
  int channels;
  std::string sample_fmt;
};

// Compares the six facts one by one, with `what` naming the case in each failure message. An
// ASSERT in a helper returns from the helper and not from the test, so a caller that goes on to
// dereference the audio info has to assert it again itself.
void expect_audio(const std::optional<AudioInfo>& info, const Facts& facts,
                  const std::string& what) {
  // Has to be fatal: the lines below dereference the optional.
  ASSERT_TRUE(info) << what;
  EXPECT_EQ(info->sample_rate_text, facts.sample_rate_text) << what;
  EXPECT_EQ(info->bit_depth_text, facts.bit_depth_text) << what;
  EXPECT_EQ(info->sample_rate, facts.sample_rate) << what;
  EXPECT_EQ(info->bit_depth, facts.bit_depth) << what;
  EXPECT_EQ(info->channels, facts.channels) << what;
  EXPECT_EQ(info->sample_fmt, facts.sample_fmt) << what;
}

/// What a real file of this rate, depth and channel count reports.
Facts real(int sample_rate, int bit_depth, int channels, const std::string& sample_fmt) {
  const std::string rate = std::to_string(sample_rate);
  // Filled by position, in the field order of Facts. The depth and the channel count are both
  // ints, so swapping them would still compile. The rate appears twice, once as shown and once as
  // the rate to ask for, since the two agree for a real file.
  return {rate, std::to_string(bit_depth), rate, bit_depth, channels, sample_fmt};
}

// ---------------------------------------------------------------- real files

struct RealCase {
  const char* name;
  int sample_rate;
  const char* codec;
  int channels;
  // Further ffmpeg arguments for make_audio, such as the sample format an ALAC file is encoded
  // from.
  std::vector<std::string> extra;
  int bit_depth;
  const char* sample_fmt;
  const char* channel_layout;
};

TEST(ProbeRealFiles, ReadsTheFirstAudioStream) {
  ScratchDir dir;
  // The depth and the sample format are listed separately because neither follows from the other:
  // 24-bit audio is held in 32-bit samples, so "s32" goes with a depth of 24. The trailing "p" of
  // the ALAC rows marks planar samples.
  const std::vector<RealCase> cases = {
      // A plain 16-bit WAV has no channel mask, so no layout is reported.
      {"cd.wav", 44100, "pcm_s16le", 2, {}, 16, "s16", ""},
      {"hires.wav", 96000, "pcm_s24le", 2, {}, 24, "s32", "stereo"},
      {"mono.wav", 48000, "pcm_s16le", 1, {}, 16, "s16", ""},
      {"six.wav", 48000, "pcm_s24le", 6, {}, 24, "s32", "5.1"},
      // ALAC reports bits_per_sample 0; the depth comes from bits_per_raw_sample.
      {"cd.m4a", 44100, "alac", 2, {"-sample_fmt", "s16p"}, 16, "s16p", "stereo"},
      {"hires.m4a", 96000, "alac", 2, {"-sample_fmt", "s32p"}, 24, "s32p", "stereo"},
      {"mono.m4a", 48000, "alac", 1, {"-sample_fmt", "s32p"}, 24, "s32p", "mono"},
  };
  for (const RealCase& c : cases) {
    make_audio(dir / c.name, c.sample_rate, c.codec, c.channels, 0.2, c.extra);
    ProbeResult probe = get_audio_info((dir / c.name).string());
    expect_audio(probe.audio_info, real(c.sample_rate, c.bit_depth, c.channels, c.sample_fmt),
                 c.name);
    // Repeated although expect_audio asserts the same, because that assertion ends only the helper
    // and the lines below dereference the info.
    ASSERT_TRUE(probe.audio_info) << c.name;
    EXPECT_EQ(probe.audio_info->channel_layout, c.channel_layout) << c.name;
    // 0.2 s, counted by ffmpeg's own decoder rather than read from the same report.
    EXPECT_EQ(probe.audio_info->sample_frames, c.sample_rate / 5) << c.name;
  }
}

TEST(ProbeRealFiles, FindsAudioBehindAPictureTrack) {
  ScratchDir dir;
  const fs::path path = dir / "picture-first.m4a";
  // Two generated inputs, a red picture and a sine tone. The order of the -map options sets the
  // order of the output streams, so input 0, the picture, has to be mapped first to become stream
  // 0.
  CommandRun made = run_command({"ffmpeg",
                                 "-v",
                                 "error",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "color=red:s=64x64:d=0.2",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=sample_rate=96000:duration=0.2",
                                 "-map",
                                 "0",
                                 "-map",
                                 "1",
                                 "-c:v",
                                 "mjpeg",
                                 "-c:a",
                                 "alac",
                                 "-sample_fmt",
                                 "s32p",
                                 "-f",
                                 "mp4",
                                 path.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  // Checks the premise of the test. If the muxer had put the audio first, the expectations below
  // would hold without a single stream having been skipped.
  ASSERT_EQ(probe_report(path)["streams"][0]["codec_type"], "video");
  ProbeResult probe = get_audio_info(path.string());
  // The sine source makes one channel, and ALAC encoded from s32p reports 24 bits.
  expect_audio(probe.audio_info, real(96000, 24, 1, "s32p"), "picture first");
  // The picture here is an ordinary video stream without the attached_pic mark, and it still has
  // to count.
  EXPECT_TRUE(probe.has_picture);
}

TEST(ProbeRealFiles, ReadsContainerTagsOnly) {
  ScratchDir dir;
  const fs::path cover = dir / "cover.png";
  // One frame is enough for a still picture, which becomes the cover of cover.m4a below.
  ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=blue:s=32x32",
                         "-frames:v", "1", cover.string()})
                .exit_status,
            0);
  // Japanese text once read as ISO-8859-1: the marker's bytes, then テスト in Shift_JIS.
  const std::string garbled = "\u00C3\u00AF\u00C2\u00BD\u0083e\u0083X\u0083g";
  make_audio(dir / "tagged.wav", 44100, "pcm_s16le", 2, 0.2,
             {"-metadata", "title=Morning \u65E5\u672C"});
  make_audio(dir / "tagged.m4a", 44100, "alac", 2, 0.2,
             {"-metadata", "title=" + garbled, "-metadata", "artist=Someone"});
  // The bitexact flag keeps the muxer from writing its own encoder tag. Without it the file would
  // carry a tag nobody asked for, and the check for empty tags at the end would fail.
  make_audio(dir / "untagged.wav", 44100, "pcm_s16le", 2, 0.2, {"-fflags", "+bitexact"});
  const fs::path with_cover = dir / "cover.m4a";
  // Input 0 is the cover and input 1 the tagged file. The audio is mapped first and copied, the
  // picture follows as an attached picture, and -map_metadata 1 takes the container tags from the
  // audio file. That is how "artist" reaches cover.m4a while "album" is added on the command line.
  CommandRun made = run_command({"ffmpeg",
                                 "-v",
                                 "error",
                                 "-i",
                                 cover.string(),
                                 "-i",
                                 (dir / "tagged.m4a").string(),
                                 "-map",
                                 "1:a",
                                 "-map",
                                 "0",
                                 "-map_metadata",
                                 "1",
                                 "-c:a",
                                 "copy",
                                 "-c:v",
                                 "png",
                                 "-disposition:v",
                                 "attached_pic",
                                 "-metadata",
                                 "album=With cover",
                                 with_cover.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  struct TagCase {
    const char* name;
    Metadata expected;                // these entries at least
    std::vector<std::string> absent;  // tags of the audio stream only
  };
  // The garbled title has to come back repaired. Its first four characters stand for the bytes C3
  // AF C2 BD, each a half-width katakana letter in Shift_JIS (U+FF83, U+FF6F, U+FF82, U+FF7D). The
  // byte pairs 83 65, 83 58 and 83 67 then give テスト. The plain Japanese title of tagged.wav has to
  // pass through unchanged.
  const std::vector<TagCase> cases = {
      {"tagged.wav", {{"title", "Morning \u65E5\u672C"}}, {}},
      {"tagged.m4a",
       {{"title", "\uFF83\uFF6F\uFF82\uFF7D\u30C6\u30B9\u30C8"}, {"artist", "Someone"}},
       {"handler_name", "language", "vendor_id"}},
      {"cover.m4a", {{"album", "With cover"}, {"artist", "Someone"}}, {"handler_name"}},
  };
  for (const TagCase& c : cases) {
    // The binding takes the parts of ProbeResult by position and must name all of them. A member
    // added to or moved within that struct means changing each binding in these tests.
    auto [tags, info, picture, pictures, tracks, no_report] =
        get_audio_info((dir / c.name).string());
    EXPECT_TRUE(info) << c.name;
    for (const auto& [key, value] : c.expected) {
      // Fatal, so that a missing tag is reported by name before at() is asked for it.
      ASSERT_TRUE(tags.count(key)) << c.name << " " << key;
      EXPECT_EQ(tags.at(key), value) << c.name << " " << key;
    }
    for (const std::string& key : c.absent) EXPECT_FALSE(tags.count(key)) << c.name << " " << key;
  }
  auto [tags, info, picture, pictures, tracks, no_report] =
      get_audio_info((dir / "untagged.wav").string());
  EXPECT_TRUE(tags.empty());
  // The audio facts must still be there when the container has no tags at all.
  expect_audio(info, real(44100, 16, 2, "s16"), "untagged");
}

TEST(ProbeRealFiles, GivesNothingForWhatFfprobeCannotRead) {
  ScratchDir dir;
  write_bytes(dir / "text.wav", "this is not audio\n");
  // Two kinds of failure, a file that does not exist and one that exists but holds no audio, must
  // look the same to the caller.
  for (const fs::path& path : {dir / "missing.wav", dir / "text.wav"}) {
    auto [tags, info, picture, pictures, tracks, no_report] = get_audio_info(path.string());
    EXPECT_TRUE(tags.empty()) << path;
    EXPECT_FALSE(info) << path;
  }
}

TEST(ProbeRealFiles, ReadsNamesThatLookLikeOptionsOrProtocols) {
  ScratchDir dir;
  // Given bare to ffprobe, the first would be read as an option, and the other two as URLs of the
  // pipe and concat protocols.
  const std::vector<std::string> names = {"-x.wav", "pipe:1.wav", "concat:a.wav"};
  for (const std::string& name : names) {
    // Each file carries its own name as its title, so the relative pass can show that the right
    // file was opened.
    make_audio(dir / name, 22050, "pcm_s16le", 1, 0.2, {"-metadata", "title=" + name});
  }
  // An absolute path starts with a slash, so none of these names can be mistaken here. This pass
  // is the easy half.
  for (const std::string& name : names) {
    auto [tags, info, picture, pictures, tracks, no_report] = get_audio_info((dir / name).string());
    expect_audio(info, real(22050, 16, 1, "s16"), "absolute " + name);
  }
  // From here on the bare names resolve inside the scratch directory. The guard is declared after
  // `dir` and so is destroyed before it, while the directory object still exists.
  CwdGuard cwd(dir.path);
  for (const std::string& name : names) {
    auto [tags, info, picture, pictures, tracks, no_report] = get_audio_info(name);
    expect_audio(info, real(22050, 16, 1, "s16"), "relative " + name);
    ASSERT_TRUE(tags.count("title")) << name;
    EXPECT_EQ(tags.at("title"), name);
  }
}

// ------------------------------------------------------------ canned reports

/// A stand-in ffprobe first on PATH that prints `report`, writes noise to standard
/// error, records its arguments and how many times it ran, and exits with `status`.
struct FakeProbe {
  // The PATH is set from `dir / "bin"` before the script is written there. That is fine, as the
  // lookup happens only when a test runs the command.
  explicit FakeProbe(const std::string& report, int status = 0) : path(path_with(dir / "bin")) {
    // The report goes into a file that the script prints with cat. Quotes, backslashes and invalid
    // bytes in it therefore reach the output untouched by the shell.
    write_bytes(dir / "report", report);
    // The arguments file is overwritten on each run and so holds those of the latest one, while
    // the runs file is appended to and counts them all. The noise on standard error contains the
    // byte 377 octal, which is never valid UTF-8, so a probe that mixed the two outputs would fail
    // to read the report.
    write_script(dir / "bin", "ffprobe",
                 "printf '%s\\n' \"$@\" > '" + (dir / "args").string() +
                     "'\n"
                     "echo ran >> '" +
                     (dir / "runs").string() +
                     "'\n"
                     "printf 'noise \\377\\r\\n' >&2\n"
                     "cat '" +
                     (dir / "report").string() +
                     "'\n"
                     "exit " +
                     std::to_string(status) + "\n");
  }
  // One argument per line, so an argument with a space stays whole but one with a line break would
  // come out as two.
  std::vector<std::string> arguments() const { return split_lines(read_bytes(dir / "args")); }
  // Each run adds one line. Every FakeProbe has its own directory, so the count starts afresh with
  // each object.
  size_t runs() const { return split_lines(read_bytes(dir / "runs")).size(); }
  // Must stay declared before `path`: members are built in this order, and `path` is initialised
  // from this directory. In destruction the order is reversed, so the PATH guard goes first.
  ScratchDir dir;
  PathGuard path;
};

// Mixes numbers given as text with plain numbers, so both forms are read in every test that uses
// it.
const std::string AUDIO = R"({"codec_type": "audio", "sample_rate": "48000", "bits_per_sample": 24,
                               "channels": 2, "sample_fmt": "s32"})";
// The whole "format" object and not just its tags: it is placed directly after the "format" key.
const std::string TAGS = R"({"tags": {"title": "T"}})";

TEST(ProbeCanned, PassesTheExactArgumentsWithASafePath) {
  FakeProbe probe(R"({"format": )" + TAGS + R"(, "streams": [)" + AUDIO + "]}");
  // The space in the first path must arrive as part of one argument. An absolute path is passed as
  // it is, while the relative ones gain "./", so that they start neither with a dash nor with a
  // protocol name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/music/a b.wav", "/music/a b.wav"},
      {"-x.wav", "./-x.wav"},
      {"pipe:1.wav", "./pipe:1.wav"},
  };
  for (const auto& [path, argument] : cases) {
    auto [tags, info, picture, pictures, tracks, no_report] = get_audio_info(path);
    EXPECT_TRUE(info) << path;
    const std::vector<std::string> expected = {
        "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", argument};
    EXPECT_EQ(probe.arguments(), expected) << path;
  }
}

struct FailureCase {
  const char* what;
  std::string report;
  // Most rows leave this at 0, so that the report alone causes the failure.
  int status = 0;
  bool no_report = false;  // no JSON report at all: run again, and told
};

TEST(ProbeCanned, EveryFailureGivesTwoEmptyResults) {
  // A second run is expected when the program exits 0 but its output does not parse or is not an
  // object. A failing exit status, invalid UTF-8, or an object with members of the wrong type
  // gives nothing after one run and leaves no_report empty. The E9 byte sits in an ordinary
  // literal between the raw ones, since raw strings do not process escapes.
  const std::vector<FailureCase> cases = {
      {"exit status 1", R"({"format": )" + TAGS + R"(, "streams": [)" + AUDIO + "]}", 1},
      {"exit status 1 and no output", "", 1},
      {"invalid UTF-8", R"({"format": {"tags": {"title": "caf)"
                        "\xE9"
                        R"("}}, "streams": [)" +
                            AUDIO + "]}"},
      {"not JSON", R"({"format": )" + TAGS + R"(, "streams": [)" + AUDIO, 0, true},
      {"empty output", "", 0, true},
      {"lone surrogate escape",
       R"({"format": {"tags": {"title": "\ud800"}}, "streams": [)" + AUDIO + "]}", 0, true},
      {"not an object", "[" + AUDIO + "]", 0, true},
      {"format is text", R"({"format": "x", "streams": [)" + AUDIO + "]}"},
      {"format is null", R"({"format": null, "streams": [)" + AUDIO + "]}"},
      {"tags is an array", R"({"format": {"tags": ["title"]}, "streams": [)" + AUDIO + "]}"},
      {"streams is an object", R"({"format": )" + TAGS + R"(, "streams": {"0": )" + AUDIO + "}}"},
      {"streams is null", R"({"format": )" + TAGS + R"(, "streams": null})"},
      {"number before the audio stream",
       R"({"format": )" + TAGS + R"(, "streams": [1, )" + AUDIO + "]}"},
      {"null before the audio stream",
       R"({"format": )" + TAGS + R"(, "streams": [{"codec_type": "video"}, null, )" + AUDIO + "]}"},
  };
  for (const FailureCase& c : cases) {
    FakeProbe probe(c.report, c.status);
    auto [tags, info, picture, pictures, tracks, no_report] = get_audio_info("/music/a.wav");
    EXPECT_TRUE(tags.empty()) << c.what;
    EXPECT_FALSE(info) << c.what;
    // A healthy ffprobe never exits 0 without its report: that is met once more, then told.
    EXPECT_EQ(no_report, c.no_report ? "it exited without one" : "") << c.what;
    EXPECT_EQ(probe.runs(), c.no_report ? 2u : 1u) << c.what;
  }
}

TEST(ProbeCanned, FfprobeThatCannotBeStartedGivesTwoEmptyResultsAndSaysWhy) {
  ScratchDir empty;
  write_bytes(empty / "ffprobe", "#!/bin/sh\necho '{}'\n");  // not executable
  // The PATH is this one directory, so no real ffprobe elsewhere on the system can be picked up
  // instead.
  PathGuard path(empty.path.string());
  auto [tags, info, picture, pictures, tracks, no_report] = get_audio_info("/music/a.wav");
  EXPECT_TRUE(tags.empty());
  EXPECT_FALSE(info);
  // Had the script run, its "{}" would have been a valid report and this text would be empty. The
  // system's reason is passed on along with the command's name.
  EXPECT_EQ(no_report, "it could not be started: ffprobe: Permission denied");
}

struct TagCase {
  const char* what;
  std::string tags_json;
  Metadata expected;
};

TEST(ProbeCanned, TagNamesAndValues) {
  // Names are lower-cased and the last one met wins. With "title": "b" before "TITLE": "a" the
  // answer is "a"; a parser that sorted the names would put "TITLE" first and give "b".
  // Lower-casing follows full Unicode rules: a sigma at the end of a word becomes ς, and İ becomes
  // i plus U+0307. In the repair row the name is merely lower-cased, Ã to ã and Â to â, while the
  // same text as a value turns into katakana. Text nested inside a value's JSON form is left
  // alone.
  const std::vector<TagCase> cases = {
      {"later of two names that lower-case alike wins",
       R"({"TITLE": "a", "Title": "b", "album": "c"})",
       {{"title", "b"}, {"album", "c"}}},
      {"in report order, not sorted", R"({"title": "b", "TITLE": "a"})", {{"title", "a"}}},
      {"final sigma and dotted I in names",
       R"({"ΣΑΣ": "x", "İ": "y"})",
       {{"\u03C3\u03B1\u03C2", "x"}, {"i\u0307", "y"}}},
      {"empty value kept", R"({"comment": ""})", {{"comment", ""}}},
      {"values that are not text kept in their JSON form",
       R"({"track": 3, "gapless": true, "none": null, "list": [1, "a"], "odd": {"t": "Ã¯Â½"}})",
       {{"track", "3"},
        {"gapless", "true"},
        {"none", "null"},
        {"list", R"([1,"a"])"},
        {"odd", R"({"t":"Ã¯Â½"})"}}},
      {"values repaired, names never",
       R"({"Ã¯Â½": "Ã¯Â½"})",
       {{"\u00E3\u00AF\u00E2\u00BD", "\uFF83\uFF6F\uFF82\uFF7D"}}},
      {"no tags", "{}", {}},
  };
  for (const TagCase& c : cases) {
    FakeProbe probe(R"({"format": {"tags": )" + c.tags_json + R"(}, "streams": [)" + AUDIO + "]}");
    auto [tags, info, picture, pictures, tracks, no_report] = get_audio_info("/music/a.wav");
    EXPECT_EQ(tags, c.expected) << c.what;
    // Whatever the tags hold, the audio stream of the same report must still be found.
    EXPECT_TRUE(info) << c.what;
  }
}

struct ReportCase {
  const char* what;
  std::string report;
  Metadata tags;
  // Empty when the report has no audio stream, in which case the tags are still expected.
  std::optional<Facts> facts;
};

TEST(ProbeCanned, ReportShapes) {
  const Metadata title = {{"title", "T"}};
  const Facts audio = {"48000", "24", "48000", 24, 2, "s32"};
  // What an audio stream is taken to be when its members are missing: 44100 Hz, 16 bits, two
  // channels, s16.
  const Facts defaults = {"44100", "16", "44100", 16, 2, "s16"};
  // An absent member takes its default, but a null one does not: it is shown as "null", its number
  // is 0, and a null bits_per_sample also keeps bits_per_raw_sample "24" from being used. Position
  // matters too. A stream object with an odd codec_type is passed over, and entries after the
  // first audio stream may be anything, whereas a non-object before it makes the whole report fail
  // in the test above.
  const std::vector<ReportCase> cases = {
      {"tags without streams", R"({"format": )" + TAGS + "}", title, std::nullopt},
      {"streams without audio",
       R"({"format": )" + TAGS + R"(, "streams": [{"codec_type": "video"}, {}]})", title,
       std::nullopt},
      {"empty object", "{}", {}, std::nullopt},
      {"format without tags",
       R"({"format": {"duration": "1.0"}, "streams": [)" + AUDIO + "]}",
       {},
       audio},
      {"no format", R"({"streams": [)" + AUDIO + "]}", {}, audio},
      {"stream tags are not container tags",
       R"({"streams": [{"codec_type": "audio", "tags": {"title": "S"}}]})",
       {},
       defaults},
      {"anything may follow the first audio stream",
       R"({"streams": [{"codec_type": 5}, )" + AUDIO +
           R"(, 7, null, {"codec_type": "audio", "channels": 6}]})",
       {},
       audio},
      {"missing members take the defaults",
       R"({"streams": [{"codec_type": "audio"}]})",
       {},
       defaults},
      {"null is shown as it is and decides nothing",
       R"({"streams": [{"codec_type": "audio", "sample_rate": null, "bits_per_sample": null,
                        "channels": null, "sample_fmt": null, "bits_per_raw_sample": "24"}]})",
       {},
       Facts{"null", "null", std::nullopt, 0, 0, "null"}},
      {"numbers given as text and texts given as numbers",
       R"({"streams": [{"codec_type": "audio", "sample_rate": 44100, "bits_per_sample": "24",
                        "channels": "1", "sample_fmt": 3}]})",
       {},
       Facts{"44100", "24", "44100", 24, 1, "3"}},
  };
  for (const ReportCase& c : cases) {
    FakeProbe probe(c.report);
    auto [tags, info, picture, pictures, tracks, no_report] = get_audio_info("/music/a.wav");
    EXPECT_EQ(tags, c.tags) << c.what;
    if (!c.facts) {
      EXPECT_FALSE(info) << c.what;
      // Without audio there are no facts to compare, and c.facts must not be dereferenced.
      continue;
    }
    expect_audio(info, *c.facts, c.what);
  }
}

/// The first audio stream of a report whose stream holds these members.
std::optional<AudioInfo> stream_with(const std::string& members) {
  FakeProbe probe(R"({"streams": [{"codec_type": "audio", )" + members + "}]}");
  return get_audio_info("/music/a.m4a").audio_info;
}

TEST(ProbeCanned, SampleRateToAskForOnlyWhenTheReportGivesOne) {
  // A text counts unless it is empty, so "0" is still asked for, while the number 0 or 0.0 counts
  // as no rate. A missing member falls back to 44100 and is asked for, unlike null. The shown text
  // keeps the form in the report, so 0.0 stays "0.0".
  const std::vector<std::tuple<const char*, const char*, std::optional<std::string>>> cases = {
      // member, text shown, rate asked for
      {R"("x": 0)", "44100", "44100"},
      {R"("sample_rate": "48000")", "48000", "48000"},
      {R"("sample_rate": 96000)", "96000", "96000"},
      {R"("sample_rate": "0")", "0", "0"},
      {R"("sample_rate": "")", "", std::nullopt},
      {R"("sample_rate": 0)", "0", std::nullopt},
      {R"("sample_rate": 0.0)", "0.0", std::nullopt},
      {R"("sample_rate": null)", "null", std::nullopt},
  };
  for (const auto& [member, shown, asked] : cases) {
    std::optional<AudioInfo> info = stream_with(member);
    ASSERT_TRUE(info) << member;
    EXPECT_EQ(info->sample_rate_text, shown) << member;
    EXPECT_EQ(info->sample_rate, asked) << member;
  }
}

// The rate the output is checked against: a whole number, or none; never the digits a text
// starts with, nor a number wrapped round.
TEST(ProbeCanned, SampleRateInHertzOnlyForAWholeNumber) {
  // Zero stands for no rate. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, so it
  // has to be refused both as text and as a number. 2147483647, the largest signed 32-bit value,
  // is still accepted.
  const std::pair<const char*, int64_t> cases[] = {
      {R"("sample_rate": "48000")", 48000},
      {R"("sample_rate": 96000)", 96000},
      {R"("sample_rate": "44100abc")", 0},
      {R"("sample_rate": "-44100")", 0},
      {R"("sample_rate": "4294967297")", 0},
      {R"("sample_rate": 4294967297)", 0},
      {R"("sample_rate": "2147483647")", 2147483647},
      {R"("sample_rate": 44100.5)", 0},
      {R"("sample_rate": null)", 0},
  };
  for (const auto& [member, hz] : cases) {
    std::optional<AudioInfo> info = stream_with(member);
    ASSERT_TRUE(info) << member;
    EXPECT_EQ(info->sample_rate_hz, hz) << member;
  }
}

TEST(ProbeCanned, BitDepthIsAWholeNumberOrNothing) {
  // A JSON number may be written 24.0, as its value is whole, but a text must be plain digits, so
  // "24.0" decides nothing. The shown text survives even when the depth is refused. 1e300 is shown
  // as 1e+300, the form in which the number is written back, and it fits no int. 4096 is whole but
  // too large to be accepted as a depth.
  const std::vector<std::tuple<const char*, const char*, int>> cases = {
      // bits_per_sample member, text shown, depth decided on
      {R"("bits_per_sample": 24)", "24", 24},       {R"("bits_per_sample": "24")", "24", 24},
      {R"("bits_per_sample": 24.0)", "24.0", 24},   {R"("bits_per_sample": "24.0")", "24.0", 0},
      {R"("bits_per_sample": 24.5)", "24.5", 0},    {R"("bits_per_sample": -24)", "-24", 0},
      {R"("bits_per_sample": "-24")", "-24", 0},    {R"("bits_per_sample": "twenty")", "twenty", 0},
      {R"("bits_per_sample": 1e300)", "1e+300", 0}, {R"("bits_per_sample": 4096)", "4096", 0},
      {R"("bits_per_sample": true)", "true", 0},
  };
  for (const auto& [member, shown, depth] : cases) {
    std::optional<AudioInfo> info = stream_with(member);
    ASSERT_TRUE(info) << member;
    EXPECT_EQ(info->bit_depth_text, shown) << member;
    EXPECT_EQ(info->bit_depth, depth) << member;
  }
}

TEST(ProbeCanned, BitDepthFromRawSampleBitsWhenSampleBitsSayNothing) {
  // The raw member is consulted when bits_per_sample is absent or is the number 0; the text "0"
  // and null block it. It must be a positive whole number, and as text only digits: "032" gives
  // 32, but "+24" and " 24" are refused. When it is refused, the outcome depends on the first
  // member: 0 stays "0" with depth 0, while an absent one falls back to the default of 16.
  const std::vector<std::tuple<const char*, const char*, const char*, int>> cases = {
      // bits_per_sample member, bits_per_raw_sample member, text shown, depth decided on
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "24")", "24", 24},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": 24)", "24", 24},
      {R"("bits_per_sample": 0.0)", R"("bits_per_raw_sample": "16")", "16", 16},
      {R"("x": 0)", R"("bits_per_raw_sample": "24")", "24", 24},
      {R"("x": 0)", R"("bits_per_raw_sample": "032")", "32", 32},
      {R"("bits_per_sample": 16)", R"("bits_per_raw_sample": "24")", "16", 16},
      {R"("bits_per_sample": "0")", R"("bits_per_raw_sample": "24")", "0", 0},
      {R"("bits_per_sample": null)", R"("bits_per_raw_sample": "24")", "null", 0},
      {R"("bits_per_sample": 0)", R"("x": 0)", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "0")", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "-24")", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "+24")", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": " 24")", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "24 bits")", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "")", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": -24)", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": 24.5)", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": "99999999999999999999999")", "0", 0},
      {R"("bits_per_sample": 0)", R"("bits_per_raw_sample": null)", "0", 0},
      {R"("x": 0)", R"("bits_per_raw_sample": "N/A")", "16", 16},
      {R"("x": 0)", R"("x": 0)", "16", 16},
  };
  for (const auto& [bits, raw, shown, depth] : cases) {
    // The two members are joined into one list. Where both are the filler "x", the name simply
    // occurs twice, which the parser accepts.
    std::optional<AudioInfo> info = stream_with(std::string(bits) + ", " + raw);
    ASSERT_TRUE(info) << bits << " " << raw;
    EXPECT_EQ(info->bit_depth_text, shown) << bits << " " << raw;
    EXPECT_EQ(info->bit_depth, depth) << bits << " " << raw;
  }
}

TEST(ProbeCanned, ChannelsLayoutAndLength) {
  struct Case {
    const char* members;
    int channels;
    std::string layout;
    // Empty when no length can be worked out: an unreadable time base, a zero denominator, a zero
    // rate or a negative duration.
    std::optional<int64_t> frames;
  };
  // Frames are duration_ts times the time base times the rate: 500 / 1000 * 44100 = 22050. With a
  // base of 1/14112000 one frame is 14112000 / 44100 = 320 ticks, so 3317760 / 320 = 10368, and
  // the start of 353600 ticks is not subtracted. A channel count of 2.5 or 99999 becomes 0. The
  // first row needs the "json" delimiter because the text (side)" would end a plain raw string.
  const std::vector<Case> cases = {
      {R"json("channels": 6, "channel_layout": "5.1(side)", "sample_rate": "48000",
          "time_base": "1/48000", "duration_ts": 96000)json",
       6, "5.1(side)", 96000},
      {R"("channels": "3", "sample_rate": "44100", "time_base": "1/44100", "duration_ts": "7")", 3,
       "", 7},
      // Another time base is turned into frames; a late start leaves the duration as it is.
      {R"("channels": 2, "sample_rate": "44100", "time_base": "1/1000", "duration_ts": 500)", 2, "",
       22050},
      {R"("sample_rate": "44100", "time_base": "1/14112000", "duration_ts": 3317760,
          "start_pts": 353600)",
       2, "", 10368},
      {R"("sample_rate": "44100", "time_base": "x", "duration_ts": 500)", 2, "", std::nullopt},
      {R"("sample_rate": "44100", "time_base": "1/0", "duration_ts": 500)", 2, "", std::nullopt},
      {R"("sample_rate": "0", "time_base": "1/44100", "duration_ts": 500)", 2, "", std::nullopt},
      {R"("channels": 2.5, "channel_layout": 3, "sample_rate": "44100", "time_base": "1/44100",
          "duration_ts": -1)",
       0, "", std::nullopt},
      {R"("channels": 99999)", 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<AudioInfo> info = stream_with(c.members);
    ASSERT_TRUE(info) << c.members;
    EXPECT_EQ(info->channels, c.channels) << c.members;
    EXPECT_EQ(info->channel_layout, c.layout) << c.members;
    EXPECT_EQ(info->sample_frames, c.frames) << c.members;
  }
}

TEST(ProbeCanned, CodecAndPictureStreams) {
  struct Case {
    const char* what;
    std::string streams;
    std::string codec;
    bool has_picture;
  };
  // The codec must come from the audio stream even when a picture stands first: with "png" on the
  // picture and no codec_name on the audio, the answer is empty. The cover after the audio shows
  // that the search for pictures goes on past the audio stream, where entries that are not objects
  // are tolerated.
  const std::vector<Case> cases = {
      {"audio alone", R"([{"codec_type": "audio", "codec_name": "pcm_s16le"}])", "pcm_s16le",
       false},
      {"a cover after the audio",
       R"([{"codec_type": "audio", "codec_name": "alac"}, {"codec_type": "video"}])", "alac", true},
      {"a cover before the audio",
       R"([{"codec_type": "video", "codec_name": "png"}, {"codec_type": "audio"}])", "", true},
      {"junk after the audio is no picture", R"([{"codec_type": "audio"}, 7, null])", "", false},
  };
  for (const Case& c : cases) {
    FakeProbe probe(R"({"streams": )" + c.streams + "}");
    ProbeResult result = get_audio_info("/music/a.wav");
    // Fatal, because the codec is read through the optional on the next line.
    ASSERT_TRUE(result.audio_info) << c.what;
    EXPECT_EQ(result.audio_info->codec, c.codec) << c.what;
    EXPECT_EQ(result.has_picture, c.has_picture) << c.what;
  }
}

}  // namespace
