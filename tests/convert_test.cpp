// The two jobs through a stand-in ffmpeg that records its arguments and fails on demand.
#include "convert.h"
#include "attempts.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"
#include "transcript.h"
#include "way_back.h"

namespace {

using namespace tessalind;

// The output path after success, none after failure.
using ConversionResult = std::optional<std::string>;

// A stand-in ffmpeg that records each run's arguments and acts as FAKE_PLAN says, run by run.
// "ok" writes a real file of the asked rate, made beforehand by the real ffmpeg, so the job's
// proof of the output passes; "ok-garbage" exits 0 after writing bytes that are no audio,
// "ok-swapped" after writing whole audio of the other format, and "ok-rf64" after writing a
// whole WAV as RF64, as ffmpeg's "-rf64 auto" does past 4 GiB.
const char* const FAKE_FFMPEG = R"(
n=0; while [ -e "$FAKE_LOG.$n" ]; do n=$((n+1)); done
for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE_LOG.$n"
rate=44100; previous=
for a in "$@"; do [ "$previous" = -ar ] && rate=$a; previous=$a; done
[ -e "$FAKE_GOOD/$rate.wav" ] || rate=44100
set -- "$@"; eval "out=\${$(($# - 1))}"
action=$(echo $FAKE_PLAN | cut -d, -f$((n+1)))
case "$action" in
  ok) cat "$FAKE_GOOD/$rate.${out##*.}" > "$out"; exit 0 ;;
  ok-garbage) echo data > "$out"; exit 0 ;;
  ok-rf64) cat "$FAKE_GOOD/rf64.wav" > "$out"; exit 0 ;;
  ok-swapped) other=wav; [ "${out##*.}" = wav ] && other=m4a
    cat "$FAKE_GOOD/$rate.$other" > "$out"; exit 0 ;;
  ok-nothing) exit 0 ;;
  ok-garbage-banner) printf 'ffmpeg version 5.1\n  built with gcc 12\nInput #0, wav, from x:\n  Duration: 00:00:01.00\n' >&2
    echo data > "$out"; exit 0 ;;
  fail-after-audio) printf 'size=     100kB time=00:00:00.05 bitrate=1411.2kbits/s speed= 10x\nwrite failed\n' >&2
    exit 1 ;;
  killed) printf 'a warning\n' >&2; kill -KILL $$ ;;
  fail-two-lines) printf 'first problem\r\nsecond problem\n' >&2; exit 1 ;;
  fail-blank) printf '  \n\t\n' >&2; exit 1 ;;
  fail-quiet) exit 1 ;;
esac
exit 9
)";

// Runs convert() against the scripted ffmpeg. The good audio is made once for the suite; each test
// then has its own folder, PATH and run logs. run_job sets the plan and the probe's facts and
// returns the printed lines, and arguments_of_run reads back what the script was given. The logs
// stay until a test removes them, so run numbers go on counting from one job to the next within a
// test.
class FakeFfmpeg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    good_ = new ScratchDir;
    for (int rate : {44100, 48000, 96000}) {
      // The script finds these files as rate plus the output's extension, such as 48000.m4a, so
      // the names must keep that form. A rate with no file here, or a run without "-ar", gets the
      // 44100 files.
      make_audio(*good_ / (std::to_string(rate) + ".m4a"), rate, "alac", 2, 0.1);
      make_audio(*good_ / (std::to_string(rate) + ".wav"), rate, "pcm_s16le", 2, 0.1);
    }
    // "always" forces the RF64 form on a file of a tenth of a second; with "auto" ffmpeg would
    // write plain RIFF at this size.
    make_audio(*good_ / "rf64.wav", 44100, "pcm_s16le", 2, 0.1, {"-rf64", "always"});
  }
  static void TearDownTestSuite() { delete good_; }

  // The members are already built here, so dir exists and PATH is changed before the script is
  // written into dir/bin.
  void SetUp() override {
    write_script(dir / "bin", "ffmpeg", FAKE_FFMPEG);
    // A prefix, not a file: the script logs to run.0, run.1 and so on, taking the first free
    // number n, and acts on word n+1 of FAKE_PLAN. With "fail-quiet,ok" run.0 fails and run.1
    // succeeds. Removing the logs therefore also starts the plan again.
    setenv("FAKE_LOG", (dir / "run").c_str(), 1);
    setenv("FAKE_GOOD", good_->path.c_str(), 1);
    // Tests may point this at another name before run_job; run_job then creates no source file for
    // it.
    source_ = (dir / "x.wav").string();
  }

  // Runs one job with the plan and gives the lines it printed.
  std::vector<std::string> run_job(bool to_alac, const std::string& plan, const Metadata& metadata,
                                   const std::optional<AudioInfo>& audio_info,
                                   ConversionResult* result = nullptr, bool has_picture = true) {
    // A plan of one word holds for any number of runs, because cut prints a line without a comma
    // whole whatever field is asked for. A plan with commas that has run out yields an empty word,
    // and the script exits 9.
    setenv("FAKE_PLAN", plan.c_str(), 1);
    // Each job starts from an empty folder, so every job writes x.m4a or x.wav.
    fs::remove(dir / "x.wav");
    fs::remove(dir / "x.m4a");
    // Only the way to ALAC honours source_; the way to WAV reads x.m4a in any case.
    std::string source = to_alac ? source_ : (dir / "x.m4a").string();
    // The tag steps read the source; a real one without a tag has nothing to copy.
    if (to_alac && source_ == (dir / "x.wav").string())
      fs::copy_file(good_->path / "44100.wav", dir / "x.wav");
    // A real ALAC file of 44.1 kHz and 2 channels, whatever rate and channels the case then claims
    // through audio_info.
    if (!to_alac) fs::copy_file(good_->path / "44100.m4a", dir / "x.m4a");
    TextReport report;
    Job job = job_for(source, 0);
    // The source's own facts as a job reads them; the probe's as the case gives them.
    job.source_facts = read_source_facts(source, job.format->container, FactsDepth::Job);
    // Set by hand in place of a probe, so a case can claim channels, rates or lengths that the
    // file on disk doesn't have.
    job.facts = ProbeResult{metadata, audio_info, has_picture};
    // The stand-in hashes nothing; verification has its own tests with the real ffmpeg.
    job.verify = false;
    // convert() tells its outcome twice, as return value and in job.succeeded. The check below
    // holds the two together for each job run through here.
    const bool succeeded = convert(job, run_child, report);
    EXPECT_EQ(succeeded, job.succeeded);
    // job.output counts only after success, so a failure gives nullopt even if a name had been
    // set.
    if (result) *result = succeeded ? ConversionResult(job.output) : std::nullopt;
    return split_lines(report.text);
  }

  // Run n counts from 0 over the whole test, not per job. The script writes one argument per line,
  // so an argument holding a line break would come back as two.
  std::vector<std::string> arguments_of_run(int n) {
    return split_lines(read_bytes(dir.path / ("run." + std::to_string(n))));
  }

  std::string out(const std::string& name) { return (dir / name).string(); }

  // Shared by the suite's tests, which must only read from it: a changed file here would alter the
  // outcome of the tests that follow.
  static ScratchDir* good_;
  ScratchDir dir;
  // Must stand after dir: members are built in the order they are declared, and this one uses
  // dir's path. Destruction runs the other way, so PATH is restored before dir goes.
  PathGuard path_{path_with(dir / "bin")};
  std::string source_;
};

// A static member that isn't inline needs this definition outside the class; the pointer is filled
// in SetUpTestSuite.
ScratchDir* FakeFfmpeg::good_ = nullptr;

// Probe facts for a stereo source. Frames, codec, layout and sample format keep their defaults,
// and tests that depend on them set them afterwards.
AudioInfo info(std::optional<std::string> sample_rate, int bit_depth) {
  AudioInfo info;
  // Copied before the move below empties sample_rate; the other way round the text could come out
  // blank. No rate gives an empty text.
  info.sample_rate_text = sample_rate.value_or("");
  info.bit_depth_text = std::to_string(bit_depth);
  info.sample_rate = std::move(sample_rate);
  info.bit_depth = bit_depth;
  info.channels = 2;
  return info;
}

// The metadata is given out of order on purpose: the arguments must follow the job's own tag
// order. Both spellings of the album artist become album_artist, "albumartist" first, so A comes
// before B. An empty title is still passed, a value with "=" stays whole, and the comment is left
// out.
TEST_F(FakeFfmpeg, WavToAlacVectorCarriesRateCoverAndTagsInTableOrder) {
  Metadata metadata = {{"title", ""},    {"album_artist", "B"}, {"albumartist", "A"},
                       {"disc", "1/2"},  {"track", "7"},        {"comment", "not passed"},
                       {"artist", "x=y"}};
  ConversionResult result;
  // has_picture is left at true, which is why "-c:v copy" is expected. 48000 differs from the
  // script's fallback rate, so the output really has the rate asked for.
  std::vector<std::string> lines = run_job(true, "ok", metadata, info("48000", 24), &result);
  // The WAV's PCM samples are read as they are, to the file's end.
  std::vector<std::string> expected_args = {"-reinit_filter",
                                            "0",
                                            "-i",
                                            source_,
                                            "-c:a",
                                            "alac",
                                            "-compression_level",
                                            "12",
                                            "-ar",
                                            "48000",
                                            "-af",
                                            "asettb=1/sr,asetpts=N",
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
  // Lines after the success line come from the tag and way-back steps and differ with the build,
  // so they are cut off. The min keeps resize from padding a short report with empty lines.
  lines.resize(std::min(lines.size(), expected_lines.size()));
  EXPECT_EQ(lines, expected_lines);
  EXPECT_EQ(result, out("x.m4a"));
}

// Absent facts and facts without a rate both leave "-ar" out, while a rate of "0" is passed on as
// it was read: the text isn't judged here.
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
  // The logs are never removed in this test, so the number runs on over the cases. That works as
  // long as each of these jobs starts ffmpeg exactly once.
  int run = 0;
  for (const Case& c : cases) {
    run_job(false, "ok", {}, c.audio_info);
    std::vector<std::string> args = arguments_of_run(run++);
    std::vector<std::string> expected = {
        "-xerror", "-reinit_filter", "0", "-i", out("x.m4a"), "-map", "0:a:0", "-c:a", "pcm_s16le"};
    expected.insert(expected.end(), c.rate_args.begin(), c.rate_args.end());
    // Of unknown length, the WAV may need RF64.
    expected.insert(expected.end(), {"-map_metadata", "0", "-rf64", "auto", out("x.wav"), "-y"});
    EXPECT_EQ(args, expected) << run;
  }
}

// The depth is rounded up to the next PCM size: 17 to 24 bits give pcm_s24le, so 20 bits lose
// nothing, and 25 to 32 give pcm_s32le. Depths outside that span, such as 0, 8 and 33, and an
// unknown depth give 16 bits. The cases sit on both sides of each border.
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
    // Without a picture no cover note can come between "Output:" and "Using", so the PCM line is
    // lines[2] in either build.
    std::vector<std::string> lines = run_job(false, "ok", {}, c.audio_info, nullptr, false);
    // Index 8 is the value after "-c:a": "-xerror", "-reinit_filter", "0", "-i", the source,
    // "-map", "0:a:0" and "-c:a" fill 0 to 7. An argument added before the codec moves it.
    EXPECT_EQ(arguments_of_run(run++)[8], c.codec) << run;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], c.line) << run;
  }
}

// The first run carries the tags and fails; the second drops "-map_metadata" and the "-metadata"
// pairs but keeps codec, rate and "-rf64". The disc tag is missing from the first run already,
// though the way to ALAC passes it.
TEST_F(FakeFfmpeg, AlacToWavPassesTagsWithoutDiscAndFallsBackToAudioOnly) {
  Metadata metadata = {{"title", "T"}, {"disc", "1"}, {"genre", "G"}};
  ConversionResult result;
  std::vector<std::string> lines =
      run_job(false, "fail-two-lines,ok", metadata, info("96000", 24), &result);
  EXPECT_EQ(
      arguments_of_run(0),
      (std::vector<std::string>{"-xerror",   "-reinit_filter", "0",     "-i",        out("x.m4a"),
                                "-map",      "0:a:0",          "-c:a",  "pcm_s24le", "-ar",
                                "96000",     "-map_metadata",  "0",     "-metadata", "title=T",
                                "-metadata", "genre=G",        "-rf64", "auto",      out("x.wav"),
                                "-y"}));
  EXPECT_EQ(arguments_of_run(1),
            (std::vector<std::string>{"-xerror", "-reinit_filter", "0", "-i", out("x.m4a"), "-map",
                                      "0:a:0", "-c:a", "pcm_s24le", "-ar", "96000", "-rf64", "auto",
                                      out("x.wav"), "-y"}));
  // The script ends its first error line with CR LF, and the CR must not reach the report. The
  // cover line depends on the build, so cover_note supplies it.
  const Lines expected = Lines{"Converting: x.m4a", "  Title: T", "  Output: x.wav"} +
                         cover_note(true) +
                         Lines{"  Using 24-bit PCM format",
                               "  Executing high-quality conversion with metadata...",
                               "  ❌ Metadata-preserving conversion failed",
                               "  Error details: first problem",
                               "second problem",
                               "  Falling back to basic conversion...",
                               "  ✅ WAV conversion successful! (audio only)"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(result, out("x.wav"));
}

// A line of an expected tail that ends in "…" matches any line that begins with the rest.
bool line_matches(const std::string& actual, const std::string& expected) {
  // Held as a string, since "…" takes several bytes in UTF-8 and doesn't fit in a char.
  const std::string ellipsis = "…";
  // The size test comes first: for a shorter line the subtraction in the compare would wrap round
  // to a huge position.
  if (expected.size() >= ellipsis.size() &&
      expected.compare(expected.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
    return actual.rfind(expected.substr(0, expected.size() - ellipsis.size()), 0) == 0;
  return actual == expected;
}

// One row of the table below: a job, what its runs do, and how it must end.
struct OutcomeCase {
  bool to_alac;
  // A word for a run that must not happen is often "ok": if the job did run ffmpeg again, it would
  // succeed and the row would fail.
  std::string plan;
  // Decides whether a failed way to ALAC has anything to leave out in a second try.
  bool has_picture;
  std::vector<std::string> tail;  // the lines after the job's announcement
  bool succeeds;
};

// The rows separate failures that lead to a second run from those that end the job. An error
// before any audio was processed is tried again with less; a run that got through audio, was
// killed by a signal, or exited 0 with a bad output is not.
TEST_F(FakeFfmpeg, EveryOutcomeEndsInItsOwnLinesAndAFailureLeavesNothing) {
  // The reason after the colon depends on what was found in the file, so the "…" leaves it open
  // for line_matches.
  const std::string not_whole = "  Error details: the output is not whole: …";
  const OutcomeCase cases[] = {
      {true, "fail-two-lines,ok", true,
       Lines{"  Executing ALAC conversion...", "  ❌ ALAC conversion failed",
             "  Error details: first problem", "second problem",
             "  Retrying without embedded cover art...", "  Executing ALAC conversion...",
             "  ✅ ALAC conversion successful!"} +
           tag_step(NO_TAGS_FOUND) +
           // The source's hash is ours, whatever ffmpeg does.
           (TAG_EDITOR_AVAILABLE ? Lines{"  Kept for the way back: LIST (1 chunk, 34 bytes)"}
                                 : Lines{}),
       true},
      // ffmpeg's exit status 0 proves nothing: the output must be whole. A run that went
      // through the audio would do so again without the picture: no retry.
      {true,
       "ok-nothing,ok",
       true,
       {"  Executing ALAC conversion...", "  ❌ ALAC conversion failed", not_whole},
       false},
      // Our own finding says what is wrong; ffmpeg's banner says nothing.
      {true,
       "ok-garbage-banner,ok",
       true,
       {"  Executing ALAC conversion...", "  ❌ ALAC conversion failed", not_whole},
       false},
      {true,
       "fail-after-audio,ok",
       true,
       {"  Executing ALAC conversion...", "  ❌ ALAC conversion failed",
        "  Error details: write failed"},
       false},
      {false,
       "killed,ok",
       false,
       {"  Executing high-quality conversion with metadata...",
        "  ❌ Metadata-preserving conversion failed",
        "  Error details: ffmpeg was ended by signal 9 (Killed)", "a warning"},
       false},
      {true,
       "fail-blank,fail-two-lines",
       true,
       {"  Executing ALAC conversion...", "  ❌ ALAC conversion failed", "  Error details: ",
        "  Retrying without embedded cover art...", "  Executing ALAC conversion...",
        "  ❌ ALAC conversion failed", "  Error details: first problem", "second problem"},
       false},
      // No picture stream in the source: nothing to retry without.
      {true,
       "fail-two-lines,ok",
       false,
       {"  Executing ALAC conversion...", "  ❌ ALAC conversion failed",
        "  Error details: first problem", "second problem"},
       false},
      {false,
       "ok",
       false,
       {"  Executing high-quality conversion with metadata...",
        "  ✅ WAV conversion successful! (with metadata, no cover art)"},
       true},
      {false,
       "ok-nothing,ok",
       false,
       {"  Executing high-quality conversion with metadata...",
        "  ❌ Metadata-preserving conversion failed", not_whole},
       false},
      {false,
       "fail-blank,ok-garbage",
       false,
       {"  Executing high-quality conversion with metadata...",
        "  ❌ Metadata-preserving conversion failed", "  Error details: ",
        "  Falling back to basic conversion...", "  ❌ Basic conversion also failed", not_whole},
       false},
  };
  for (const OutcomeCase& c : cases) {
    ConversionResult result;
    std::vector<std::string> lines =
        run_job(c.to_alac, c.plan, {}, std::nullopt, &result, c.has_picture);
    // "Converting:", "Output:" and, for an M4A, the PCM chosen.
    size_t announced = c.to_alac ? 2 : 3;
    // An assert, not an expect: with fewer lines the iterator below would point past the end.
    ASSERT_GE(lines.size(), announced) << c.plan;
    std::vector<std::string> tail(lines.begin() + announced, lines.end());
    // The sizes are compared first because std::equal with three iterators trusts the second range
    // to be as long as the first.
    bool same = tail.size() == c.tail.size() &&
                std::equal(tail.begin(), tail.end(), c.tail.begin(), line_matches);
    EXPECT_TRUE(same) << c.plan << ":\n" << testing::PrintToString(tail);
    EXPECT_EQ(result.has_value(), c.succeeds) << c.plan;
    const fs::path output = dir / (c.to_alac ? "x.m4a" : "x.wav");
    // Checks the disk as well as the result: a failed job must also take away the partial file or
    // the name it had claimed.
    EXPECT_EQ(fs::exists(output), c.succeeds) << c.plan;
    // The next row's plan must start at its first word again. The logs are numbered without gaps,
    // so the first missing number ends the loop.
    for (int n = 0; fs::exists(dir / ("run." + std::to_string(n))); ++n)
      fs::remove(dir / ("run." + std::to_string(n)));
  }
}

// A cover the M4A holds goes into the WAV's ID3 chunk, which the build without TagLib does not
// write and TagLib writes into no RF64 file: only there does the note say it stays out, before
// the runs or after the run that made the RF64 file. Of unknown length, the WAV may become RF64.
TEST_F(FakeFfmpeg, TheCoverNoteOnlyWhereTheCoverCannotGoIn) {
  struct Case {
    // The build the row belongs to; rows of the other build are skipped, so one build runs only
    // half of the table.
    bool taglib;
    bool has_picture;
    const char* plan;
    Lines before_runs;  // between "Output:" and "Using"
    Lines after_run;    // after the success line
  };
  // With TagLib the note can come only after the run, once the output is known to be RF64. Without
  // it the cover is lost in any case, so the note comes before the run and isn't repeated after an
  // RF64 output.
  const Case cases[] = {
      {true, true, "ok", {}, {}},
      {true, true, "ok-rf64", {}, {COVER_LEFT_OUT}},
      {true, false, "ok-rf64", {}, {}},
      {false, true, "ok", {COVER_LEFT_OUT}, {}},
      {false, true, "ok-rf64", {COVER_LEFT_OUT}, {}},
      {false, false, "ok", {}, {}},
  };
  for (const Case& c : cases) {
    if (c.taglib != TAG_EDITOR_AVAILABLE) continue;
    const std::string what = std::string(c.plan) + (c.has_picture ? ", with a cover" : "");
    ConversionResult result;
    const Lines lines = run_job(false, c.plan, {}, std::nullopt, &result, c.has_picture);
    const Lines expected =
        Lines{"Converting: x.m4a", "  Output: x.wav"} + c.before_runs +
        Lines{"  Using 16-bit PCM format", "  Executing high-quality conversion with metadata...",
              "  ✅ WAV conversion successful! (with metadata, no cover art)"} +
        c.after_run;
    EXPECT_EQ(lines, expected) << what;
    EXPECT_EQ(result, out("x.wav")) << what;
  }
}

// ffmpeg exits 0 and writes whole audio in each row; what fails is the comparison with the
// source's facts: channels, sample frames and codec. The rows come in pairs that mark the limit,
// the last count accepted and the first one refused.
TEST_F(FakeFfmpeg, AnOutputThatIsNotTheSourceIsAFailure) {
  struct Case {
    const char* what;
    bool to_alac;
    AudioInfo audio_info;
    // Empty means the job must succeed; otherwise a line the report must hold.
    std::string details;
    const char* plan = nullptr;  // "ok" for each run when not given
  };
  AudioInfo mono = info("44100", 16);
  mono.channels = 1;
  AudioInfo longer = info("44100", 16);
  longer.sample_frames = 2646000;
  longer.codec = "pcm_s16le";
  AudioInfo lossy = info("44100", 16);
  lossy.codec = "aac";
  // 4,410 + 2,304 = 6,714 frames, the largest claim that 4,410 frames still meet for a lossy
  // codec. too_lossy asks for 6,715 and is refused.
  lossy.sample_frames = 4410 + 2 * 1152;
  AudioInfo too_lossy = lossy;
  too_lossy.sample_frames = 4410 + 2 * 1152 + 1;
  AudioInfo cut_in_a_frame = longer;
  // One frame more than the output has: accepted for PCM, refused for the same count under the
  // codec "alac" further down.
  cut_in_a_frame.sample_frames = 4411;
  AudioInfo one_more = longer;
  one_more.sample_frames = 4412;
  AudioInfo alac = longer;
  alac.codec = "alac";
  alac.sample_frames = 4411;
  // The stand-in writes 0.1 s of stereo audio at the asked rate: 4,410 frames at 44.1 kHz.
  const Case cases[] = {
      {"a channel mixed in", true, mono, "  Error details: the output holds 2 of 1 channels"},
      {"cut short", true, longer,
       "  Error details: the output holds 4,410 of 2,646,000 sample frames"},
      {"cut short, the other way", false, longer,
       "  Error details: the output holds 4,410 of 2,646,000 sample frames"},
      {"a lossy source decodes within two codec frames", false, lossy, ""},
      {"but no further", false, too_lossy,
       "  Error details: the output holds 4,410 of 6,715 sample frames"},
      {"a PCM file cut inside its last frame counts one frame more", true, cut_in_a_frame, ""},
      {"but only one", true, one_more,
       "  Error details: the output holds 4,410 of 4,412 sample frames"},
      {"ALAC counts exactly", false, alac,
       "  Error details: the output holds 4,410 of 4,411 sample frames"},
      {"whole audio, but a WAV in the .m4a", true, info("44100", 16),
       "  Error details: the output holds pcm audio, not alac", "ok-swapped"},
      {"whole audio, but ALAC in the .wav", false, info("44100", 16),
       "  Error details: the output holds alac audio, not pcm", "ok-swapped,ok-swapped"},
  };
  for (const Case& c : cases) {
    ConversionResult result;
    // Without a picture a failed way to ALAC has no second try, so the details stem from a single
    // conversion. The way to WAV may fall back, hence two words in its plan.
    std::vector<std::string> lines = run_job(c.to_alac,
                                             c.plan      ? c.plan
                                             : c.to_alac ? "ok"
                                                         : "ok,ok",
                                             {}, c.audio_info, &result, false);
    if (c.details.empty()) {
      EXPECT_TRUE(result) << c.what;
      continue;
    }
    EXPECT_FALSE(result) << c.what;
    // Looked for anywhere in the report, since the lines around it differ between the two ways.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.details), lines.end())
        << c.what << "\n"
        << testing::PrintToString(lines);
    for (int n = 0; fs::exists(dir / ("run." + std::to_string(n))); ++n)
      fs::remove(dir / ("run." + std::to_string(n)));
  }
}

// Where the source's layout isn't one ALAC stores, channelmap gives the channels another layout
// name ahead of the timing filters. Stereo, with or without a stated layout, and 5.1 need no
// relabel; 3 channels without a layout do, and become 3.0. The note names the old and new layout
// so the change isn't silent.
TEST_F(FakeFfmpeg, ChannelsAlacCannotLayOutAreRelabelledNeverMixed) {
  struct Case {
    int channels;
    std::string layout;
    std::vector<std::string> filter;  // the arguments after the rate: the relabel, then the timing
    std::string note;                 // the line before "Executing", or none
  };
  const Case cases[] = {
      {2, "", {"-af", "asettb=1/sr,asetpts=N"}, ""},
      {2, "stereo", {"-af", "asettb=1/sr,asetpts=N"}, ""},
      {1,
       "FL",
       {"-af", "channelmap=channel_layout=mono,asettb=1/sr,asetpts=N"},
       "  Note: the 1 channels (layout FL) are stored under ALAC's layout mono, every sample "
       "unchanged"},
      {3,
       "",
       {"-af", "channelmap=channel_layout=3.0,asettb=1/sr,asetpts=N"},
       "  Note: the 3 channels (no layout given) are stored under ALAC's layout 3.0, every sample "
       "unchanged"},
      {6,
       "5.1(side)",
       {"-af", "channelmap=channel_layout=5.1,asettb=1/sr,asetpts=N"},
       "  Note: the 6 channels (layout 5.1(side)) are stored under ALAC's layout 5.1, every "
       "sample unchanged"},
      {6, "5.1", {"-af", "asettb=1/sr,asetpts=N"}, ""},
      {8,
       "7.1",
       {"-af", "channelmap=channel_layout=7.1(wide),asettb=1/sr,asetpts=N"},
       "  Note: the 8 channels (layout 7.1) are stored under ALAC's layout 7.1(wide), every "
       "sample unchanged"},
  };
  for (const Case& c : cases) {
    AudioInfo audio_info = info("44100", 16);
    audio_info.channels = c.channels;
    audio_info.channel_layout = c.layout;
    // The job's conversion is its first run; the hash of the source's bytes for the way back
    // follows it.
    int run = 0;
    while (fs::exists(dir / ("run." + std::to_string(run)))) ++run;
    // Whatever the stand-in writes holds 2 channels; only the vector and the lines count here.
    std::vector<std::string> lines = run_job(true, "ok", {}, audio_info, nullptr, false);
    std::vector<std::string> args = arguments_of_run(run);
    // The filter starts at index 10: the input and codec options fill 0 to 7, and "-ar" with its
    // value 8 and 9. Taking as many arguments as the row expects compares "-af" and its whole
    // chain.
    std::vector<std::string> after_rate(args.begin() + 10, args.begin() + 10 + c.filter.size());
    EXPECT_EQ(after_rate, c.filter) << c.channels << " " << c.layout;
    ASSERT_GE(lines.size(), 3u);
    // "Converting:" and "Output:" come first, as there are no tags to announce, so lines[2] is the
    // note or, without one, the start of the run.
    EXPECT_EQ(lines[2], c.note.empty() ? "  Executing ALAC conversion..." : c.note) << c.layout;
  }
}

// The refusal comes after the output name has been announced, so the test also checks that no
// x.m4a is left behind. The count comes from the facts alone; the file on disk is stereo.
TEST_F(FakeFfmpeg, MoreChannelsThanAlacHoldsEndTheJobBeforeFfmpeg) {
  AudioInfo ten = info("44100", 16);
  ten.channels = 10;
  ConversionResult result;
  std::vector<std::string> lines = run_job(true, "ok", {}, ten, &result);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Converting: x.wav", "  Output: x.m4a",
                                      "  ❌ ALAC holds at most 8 channels; this file has 10"}));
  EXPECT_FALSE(result);
  EXPECT_FALSE(fs::exists(dir / "run.0"));
  EXPECT_FALSE(fs::exists(dir / "x.m4a"));
}

// The note follows the bit depth, not the sample format: 24-bit audio decoded as s32 gets none,
// while 32 bits in the same s32 do. For flt and dbl the note adds the word "float".
TEST_F(FakeFfmpeg, ASourceDeeperThanAlacIsToldBeforeItsConversion) {
  struct Case {
    int bits;
    std::string sample_fmt;
    std::string note;  // empty: none
  };
  const Case cases[] = {
      {16, "s16", ""},
      {24, "s32", ""},
      {32, "s32", "  Note: ALAC holds at most 24 bits; this 32-bit source is stored as 24-bit"},
      {32, "flt",
       "  Note: ALAC holds at most 24 bits; this 32-bit float source is stored as 24-bit"},
      {64, "dbl",
       "  Note: ALAC holds at most 24 bits; this 64-bit float source is stored as 24-bit"},
  };
  for (const Case& c : cases) {
    AudioInfo audio_info = info("44100", c.bits);
    audio_info.sample_fmt = c.sample_fmt;
    ConversionResult result;
    std::vector<std::string> lines = run_job(true, "ok", {}, audio_info, &result);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], c.note.empty() ? "  Executing ALAC conversion..." : c.note) << c.bits;
    EXPECT_TRUE(result) << c.bits;  // the job still runs
  }
}

// "-vn" takes the place of "-c:v copy" and the rest stays as in the first run, tags included.
// fail-quiet prints nothing, so this also shows that a failure without any message is tried again.
TEST_F(FakeFfmpeg, TheRetryWithoutCoverDropsOnlyThePictureStream) {
  run_job(true, "fail-quiet,ok", {{"title", "T"}}, info("44100", 16));
  EXPECT_EQ(arguments_of_run(1), (std::vector<std::string>{"-reinit_filter",
                                                           "0",
                                                           "-i",
                                                           source_,
                                                           "-c:a",
                                                           "alac",
                                                           "-compression_level",
                                                           "12",
                                                           "-ar",
                                                           "44100",
                                                           "-af",
                                                           "asettb=1/sr,asetpts=N",
                                                           "-vn",
                                                           "-movflags",
                                                           "+faststart",
                                                           "-map_metadata",
                                                           "0",
                                                           "-metadata",
                                                           "title=T",
                                                           out("x.m4a"),
                                                           "-y"}));
}

TEST_F(FakeFfmpeg, ANameThatCannotBeClaimedEndsTheJobBeforeFfmpeg) {
  // With the longest name a folder takes already converted, "_2" makes a name too long.
  const std::string stem(251, 'x');
  // 251 + 4 characters make 255, the longest name common Linux file systems take. With this name
  // occupied, "_2" would need 257.
  write_bytes(dir / (stem + ".m4a"), "keep me");
  source_ = (dir / (stem + ".wav")).string();
  ConversionResult result;
  std::vector<std::string> lines = run_job(true, "ok", {}, std::nullopt, &result);
  // Just two lines: the job ends before an "Output:" line, because there is no name to announce.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Converting: " + stem + ".wav");
  EXPECT_EQ(lines[1].rfind("  ❌ Error occurred: cannot create ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("File name too long"), std::string::npos) << lines[1];
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(fs::exists(dir / "run.0"));
  // The file that already held the name must come through untouched, not overwritten as a way out.
  EXPECT_EQ(read_bytes(dir / (stem + ".m4a")), "keep me");
}

TEST_F(FakeFfmpeg, AnFfmpegThatCannotStartEndsTheJobWithoutFallback) {
  // PATH now leads only to a folder that doesn't exist, so starting ffmpeg fails with ENOENT. The
  // guard ends with the test, before the fixture's own guard restores PATH.
  PathGuard nowhere((dir / "empty").string());
  for (bool to_alac : {true, false}) {
    ConversionResult result;
    std::vector<std::string> lines = run_job(to_alac, "", {}, std::nullopt, &result);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "  ❌ Error occurred: ffmpeg: No such file or directory");
    // The start line right before the error shows that nothing was tried in between. run_job
    // claims a picture by default, so a second try without the cover would have been open to the
    // way to ALAC.
    EXPECT_EQ(lines[lines.size() - 2],
              to_alac ? "  Executing ALAC conversion..."
                      : "  Executing high-quality conversion with metadata...");
    EXPECT_FALSE(result.has_value());
  }
}

// Calls convert() directly, because run_job would lay out a WAV or M4A source. No facts are set:
// the name alone, with a wrong ending or none, is enough for the refusal.
TEST_F(FakeFfmpeg, AFileOfNoFormatIsToldAndFailsBeforeAnyNameIsClaimed) {
  for (const char* name : {"notes.txt", "x.mp3", "x"}) {
    write_bytes(dir / name, "not audio\n");
    TextReport report;
    Job job = job_for((dir / name).string(), 0);
    EXPECT_FALSE(convert(job, run_child, report)) << name;
    EXPECT_FALSE(job.succeeded) << name;
    EXPECT_EQ(split_lines(report.text),
              (Lines{std::string("Converting: ") + name, "  ❌ Not a WAV, ALAC, FLAC or AIFF file"}))
        << name;
    // An empty output shows that the job was turned away before a name was chosen.
    EXPECT_EQ(job.output, "") << name;
    EXPECT_FALSE(fs::exists(dir / "run.0")) << name;
    fs::remove(dir / name);
    // Nothing of the job's own is left: only the stand-in's folder remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << name;
  }
}

// After the tag step, an output that is there but not whole was damaged by it; one that can no
// longer be opened (its folder moved or removed meanwhile) was not.
TEST(ProvenAfterTags, TellsADamagedFileFromOneNoLongerThere) {
  ScratchDir dir;
  write_bytes(dir / "broken.m4a", "not an MP4 file at all");
  // Neither path gets as far as a comparison with these values: one file can't be parsed and the
  // other can't be opened.
  const Expectation expected{"alac", 2, 44100, 1000};
  struct Case {
    fs::path path;
    std::string first;
    std::string details;
  };
  const Case cases[] = {
      {dir / "broken.m4a", "  ❌ The ALAC file was damaged while its metadata was written",
       "  Error details: the output is not whole"},
      {dir / "gone" / "x.m4a",
       "  ❌ The ALAC file could not be read again after its metadata was written",
       "  Error details: cannot open " + (dir / "gone" / "x.m4a").string() + ": "},
  };
  for (const Case& c : cases) {
    TextReport report;
    EXPECT_FALSE(proven_after_tags(c.path.string(), expected, "ALAC", report));
    const Lines lines = split_lines(report.text);
    ASSERT_EQ(lines.size(), 2u) << report.text;
    EXPECT_EQ(lines[0], c.first);
    // Only the beginning is compared, since what follows is the detail of the finding or the
    // system's error text.
    EXPECT_EQ(lines[1].rfind(c.details, 0), 0u) << lines[1];
  }
}

// Writes value as little-endian bytes, the order RIFF uses: le(44100, 4) gives 44 AC 00 00 in hex.
// The shift binds tighter than the &, so each byte is shifted down first and then masked. bytes
// must not pass 8, or the shift would reach the width of the type.
std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A plan made elsewhere than the way back's own planning may ask for more samples than a RIFF
// header can hold: the job ends with a line before anything is written or run.
TEST_F(FakeFfmpeg, ARestorationPastWhatRiffHoldsFailsWithALine) {
  // A fmt chunk for 16-bit stereo PCM: 8 bytes of header and 16 of body, 24 in all. The fields
  // must agree with each other: 2 channels of 2 bytes make 4 bytes a frame, and 44,100 frames a
  // second make 176,400 bytes.
  const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) +
                          le(4, 2) + le(16, 2);
  ChunkStore store;
  // The pieces describe the original from its first byte to its last. The RIFF size counts what
  // follows it: 4 for "WAVE", 24 for fmt, 8 for the data header and 4 for samples, 40 in all. The
  // Samples piece has a length but no bytes of its own.
  store.pieces = {
      {PieceKind::Header, 12, "RIFF" + le(4 + fmt.size() + 8 + 4, 4) + "WAVE"},
      {PieceKind::Chunk, fmt.size(), fmt},
      {PieceKind::DataHeader, 8, "data" + le(4, 4)},
      {PieceKind::Samples, 4, ""},
  };
  Restoration plan;
  plan.codec = "pcm_s16le";
  // 5,368,709,120 bytes, past the 4,294,967,295 that a 32-bit size field can hold. The uint64_t
  // matters: 5 << 30 doesn't fit in an int.
  plan.expected_bytes = uint64_t{5} << 30;
  fs::copy_file(good_->path / "44100.m4a", dir / "x.m4a");
  Job job = job_for((dir / "x.m4a").string(), 0);
  // Set by hand because convert(), which otherwise picks the output, isn't called here.
  job.output = (dir / "x.wav").string();
  job.verify = false;
  TextReport report;
  EXPECT_EQ(restore_original(job, store, plan, run_child, report), RestoreOutcome::Failed);
  const Lines lines = split_lines(report.text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "  ❌ Error occurred: the WAV passes 4 GiB, which its RIFF header cannot hold")
      << report.text;
  // The size must be refused first: a run or an output file would mean work had begun on a WAV
  // whose header can't be written.
  EXPECT_FALSE(fs::exists(dir / "run.0"));
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

// The probe's count of frames comes from outside: one whose bytes no file holds is no count, and
// the store's own count of the original's samples stands in, where an unchecked product would
// wrap round to a small number.
TEST_F(FakeFfmpeg, AFrameCountPastAnyFileIsNoCountForTheWayBack) {
  const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) +
                          le(4, 2) + le(16, 2);
  ChunkStore store;
  // As in the test before but with 400 bytes of samples, which is 100 frames of 4 bytes. This is
  // the count that has to stand in when the probe's can't be used.
  store.pieces = {
      {PieceKind::Header, 12, "RIFF" + le(4 + fmt.size() + 8 + 400, 4) + "WAVE"},
      {PieceKind::Chunk, fmt.size(), fmt},
      {PieceKind::DataHeader, 8, "data" + le(400, 4)},
      {PieceKind::Samples, 400, ""},
  };
  fs::copy_file(good_->path / "44100.m4a", dir / "x.m4a");
  // 100 is a sound count and gives 400 directly. The other two would wrap in 64 bits: 2^62 frames
  // of 4 bytes come to 2^64, which leaves 0, and one frame more leaves 4.
  for (const int64_t frames : {int64_t{100}, int64_t{1} << 62, (int64_t{1} << 62) + 1}) {
    Job job = job_for((dir / "x.m4a").string(), 0);
    job.facts.audio_info = info("44100", 16);
    job.facts.audio_info->sample_frames = frames;
    TextReport report;
    const std::optional<Restoration> plan = plan_restoration(job, store, report);
    // A count that can't be used must not cost the plan itself, so a plan is required for the huge
    // counts too.
    ASSERT_TRUE(plan) << frames << report.text;
    EXPECT_EQ(plan->expected_bytes, 400u) << frames;
  }
}

}  // namespace
