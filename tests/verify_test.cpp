// Every output decoded and compared with its source: the Verified line and its hash, a
// written sample that differs, and the switch that turns the check off.
#include <algorithm>

#include <gtest/gtest.h>

#include "test_support.h"
#include "verify.h"

namespace {

// The SHA-256 ffmpeg gives the file's first audio stream decoded as `codec`.
std::string sample_hash(const fs::path& path, const std::string& codec) {
  CommandRun run = run_command({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a:0",
                                "-c:a", codec, "-f", "hash", "-hash", "sha256", "-"});
  const size_t at = run.out.find("SHA256=");
  return at == std::string::npos ? "no hash: " + run.err : run.out.substr(at + 7, 64);
}

// The lines of the block that converts `name`, from its "Converting:" line to the blank one.
std::vector<std::string> block_of(const std::string& out, const std::string& name) {
  std::vector<std::string> block;
  bool in = false;
  for (const std::string& line : split_lines(out)) {
    if (line.find("Converting: " + name) != std::string::npos) in = true;
    else if (in && line.empty()) break;
    if (in) block.push_back(line);
  }
  return block;
}

std::string verified_line(const std::string& how, const std::string& hash) {
  return "  ✓ Verified: every sample matches the source" + how + " (SHA-256 " + hash.substr(0, 16) +
         "…)";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct Source {
  const char* name;
  const char* codec;
  int channels;
  const char* hashed_as;  // the ALAC's depth
  const char* how;
};

TEST(Verify, EveryRoundTripShowsTheHashFfmpegGivesForWhatWasWritten) {
  const Source sources[] = {
      {"s16_mono.wav", "pcm_s16le", 1, "pcm_s16le", ""},
      {"u8_stereo.wav", "pcm_u8", 2, "pcm_s16le", ""},
      {"s24_6ch.wav", "pcm_s24le", 6, "pcm_s24le", ""},
      {"s32_stereo.wav", "pcm_s32le", 2, "pcm_s24le", " at 24 bits"},
      {"f32_8ch.wav", "pcm_f32le", 8, "pcm_s24le",
       " at 24 bits, as ffmpeg decodes its 32-bit float samples"},
  };
  ScratchDir dir;
  for (const Source& s : sources) make_audio(dir / s.name, 48000, s.codec, s.channels, 0.5);
  CommandRun to_alac = run_tessalind({dir.path.string()});
  ASSERT_EQ(to_alac.exit_status, 0) << to_alac.out;
  fs::create_directory(dir / "back");
  for (const Source& s : sources) {
    const fs::path wav = dir / s.name;
    const fs::path alac = fs::path(wav).replace_extension(".m4a");
    EXPECT_TRUE(contains(block_of(to_alac.out, s.name),
                         verified_line(s.how, sample_hash(alac, s.hashed_as))))
        << s.name << "\n"
        << to_alac.out;
    // The source hashes the same at that depth: the ALAC holds its samples.
    EXPECT_EQ(sample_hash(wav, s.hashed_as), sample_hash(alac, s.hashed_as)) << s.name;
    fs::rename(alac, dir / "back" / alac.filename());
  }
  make_audio(dir / "back" / "lossy.m4a", 44100, "aac", 2, 0.5);
  CommandRun to_wav = run_tessalind({(dir / "back").string()});
  ASSERT_EQ(to_wav.exit_status, 0) << to_wav.out;
  for (const auto& entry : fs::directory_iterator(dir / "back")) {
    if (entry.path().extension() != ".wav") continue;
    const std::string name = fs::path(entry.path()).replace_extension(".m4a").filename().string();
    const std::string codec = audio_stream(entry.path()).value("codec_name", "");
    const std::string how = name == "lossy.m4a" ? " as decoded" : "";
    EXPECT_TRUE(
        contains(block_of(to_wav.out, name), verified_line(how, sample_hash(entry.path(), codec))))
        << name << "\n"
        << to_wav.out;
  }
}

// Stand-ins for ffmpeg that run the real one. The conversion's own run is told from the
// check's decode by "-nostdin", which only the check passes.
// Sets `out` to ffmpeg's arguments with a gain on every output, by its filters: an output with
// filters gets the gain first among them, one without gets it as its filter. The check's decode,
// told by its "-nostdin", is left alone. Bash, for its arrays.
const char* const GAIN_WRAPPER = R"(
[ -z "$BASH_VERSION" ] && exec bash "$0" "$@"
PATH=$REAL_PATH
case " $* " in *" -nostdin "*) exec ffmpeg "$@" ;; esac
gain_every_output() {  # the gain, then ffmpeg's arguments
  local gain=$1 input=0 i a
  shift
  local args=("$@")
  out=(); seg=()
  for ((i = 0; i < ${#args[@]}; i++)); do [ "${args[i]}" = -i ] && input=$((i + 1)); done
  for ((i = 0; i < ${#args[@]}; i++)); do
    a=${args[i]}
    if ((i <= input)); then out+=("$a"); continue; fi
    seg+=("$a")
    case "$a" in pipe:1|*.m4a|*.wav) flush_output "$gain" ;; esac
  done
  out+=("${seg[@]}")
}
flush_output() {  # one output's options, its name last
  local filtered=no j
  for ((j = 0; j < ${#seg[@]}; j++)); do [ "${seg[j]}" = -af ] && filtered=yes; done
  for ((j = 0; j < ${#seg[@]}; j++)); do
    if [ $filtered = yes ] && ((j > 0)) && [ "${seg[j - 1]}" = -af ]; then
      out+=("$1,${seg[j]}")
    elif [ $filtered = no ] && [ "${seg[j]}" = -c:a ]; then
      out+=(-af "$1" -c:a)
    else
      out+=("${seg[j]}")
    fi
  done
  seg=()
}
)";

// This one spoils what was written, the header left whole: one sample byte of a WAV flipped,
// or the ALAC's samples made one step quieter.
const std::string SPOILING_FFMPEG = std::string(GAIN_WRAPPER) + R"(
case " $* " in
  *" -c:a alac "*) gain_every_output volume=0.9 "$@"; exec ffmpeg "${out[@]}" ;;
esac
ffmpeg "$@" || exit
for a in "$@"; do case "$a" in *.wav) out=$a ;; esac; done
size=$(stat -c %s "$out")
printf '\x55' | dd of="$out" bs=1 seek=$((size / 2)) conv=notrunc status=none
)";

// This one puts a gain on every output of each run that reads a source: the converted file and
// any samples the run hands over alike, so that only a witness of our own can tell.
const std::string GAIN_ON_EVERY_OUTPUT = std::string(GAIN_WRAPPER) + R"(
gain_every_output volume=0.5 "$@"
exec ffmpeg "${out[@]}"
)";

// The check's decode is killed.
const char* const DYING_CHECK = R"(
PATH=$REAL_PATH
case " $* " in *" -nostdin "*) kill -KILL $$ ;; esac
exec ffmpeg "$@"
)";

// The conversion's hash of the source is lost on its way.
const char* const LOST_SOURCE_HASH = R"(
PATH=$REAL_PATH
case " $* " in *" -nostdin "*) exec ffmpeg "$@" ;; esac
exec ffmpeg "$@" >/dev/null
)";

// Whatever goes wrong in the check, the job fails with the reason and leaves nothing: a check
// that cannot be made is never a pass.
TEST(Verify, AWrittenSampleThatDiffersOrACheckThatCannotBeMadeFailsTheJobAndLeavesNothing) {
  struct Case {
    const char* source;
    const char* codec;
    const char* output;
    std::string ffmpeg;
    const char* why;
    const char* details;  // how the details line starts; empty for none
  };
  const Case cases[] = {
      {"a.wav", "pcm_s16le", "a.m4a", SPOILING_FFMPEG, "the written audio differs from the source",
       "  Error details: source SHA-256 "},
      {"b.m4a", "alac", "b.wav", SPOILING_FFMPEG, "the written audio differs from the source",
       "  Error details: source SHA-256 "},
      {"c.wav", "pcm_s24le", "c.m4a", DYING_CHECK, "the written file could not be decoded",
       "  Error details: ffmpeg was ended by signal 9"},
      // Only samples no witness of ours reads are handed over by the conversion.
      {"e.wav", "pcm_f32le", "e.m4a", LOST_SOURCE_HASH,
       "the conversion gave no hash of the source's samples", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    make_audio(dir / c.source, 44100, c.codec, 2, 1.0);
    write_script(dir / "bin", "ffmpeg", c.ffmpeg);
    CommandOptions options;
    options.env = {{"PATH", path_with(dir / "bin")}, {"REAL_PATH", path_with({})}};
    CommandRun run = run_tessalind({(dir / c.source).string()}, options);
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const std::vector<std::string> block = block_of(run.out, c.source);
    const auto failed =
        std::find(block.begin(), block.end(), std::string("  ❌ Verification failed: ") + c.why);
    ASSERT_NE(failed, block.end()) << c.source << "\n" << run.out;
    const std::string next = failed + 1 == block.end() ? "" : failed[1];
    if (*c.details) {
      EXPECT_EQ(next.rfind(c.details, 0), 0u) << c.source << "\n" << run.out;
    } else {
      EXPECT_EQ(next.rfind("  Error details:", 0), std::string::npos) << run.out;
    }
    if (std::string(c.why).find("differs") != std::string::npos) {
      EXPECT_NE(next.find(", written SHA-256 "), std::string::npos) << run.out;
    }
    for (const std::string& line : block) EXPECT_EQ(line.find("✅"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(dir / c.output)) << c.source;
  }
}

// A gain on every output of the run that converts a source, the samples it would hand over too:
// the witness of integer PCM is the file's own bytes, of a FLAC libFLAC's decode, and of an M4A
// of ours the hash of the samples it was made from, so each tells. Today's each then fails with
// nothing left behind.
TEST(Verify, AnFfmpegThatChangesEveryOutputOfItsRunIsCaughtByTheWitness) {
  struct Case {
    const char* source;
    const char* codec;
    std::vector<std::string> made_with;  // after the codec
    const char* output;
    const char* why;
  };
  const Case cases[] = {
      {"w24.wav", "pcm_s24le", {}, "w24.m4a", "the written audio differs from the source"},
      {"a24.aiff",
       "pcm_s24be",
       {"-f", "aiff"},
       "a24.m4a",
       "the written audio differs from the source"},
      {"f24.flac",
       "flac",
       {"-sample_fmt", "s32"},
       "f24.m4a",
       "the written audio differs from the source"},
      {"ours.m4a",
       "",
       {},
       "ours.wav",
       "the decoded samples differ from those this file was made from"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (*c.codec) {
      make_audio(dir / c.source, 48000, c.codec, 2, 1.0, c.made_with);
    } else {
      // One of ours, with the hash of its WAV's samples kept, made by the honest ffmpeg.
      make_audio(dir / "ours.wav", 48000, "pcm_s24le", 2, 1.0);
      ASSERT_EQ(run_tessalind({(dir / "ours.wav").string()}).exit_status, 0);
      fs::rename(dir / "ours.wav", dir / "original.wav");
    }
    write_script(dir / "bin", "ffmpeg", GAIN_ON_EVERY_OUTPUT);
    CommandOptions options;
    options.env = {{"PATH", path_with(dir / "bin")}, {"REAL_PATH", path_with({})}};
    CommandRun run = run_tessalind({(dir / c.source).string()}, options);
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const std::vector<std::string> block = block_of(run.out, c.source);
    EXPECT_TRUE(contains(block, std::string("  ❌ Verification failed: ") + c.why))
        << c.source << "\n"
        << run.out;
    for (const std::string& line : block) EXPECT_EQ(line.find("✅"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(dir / c.output)) << c.source;
  }
}

// Two hashes of nothing are equal and prove nothing: a written file with no sample fails its
// check, whichever side says what the source's samples are.
TEST(Verify, NoSampleOnEitherSideIsNoProof) {
  ScratchDir dir;
  // A 16-bit stereo WAV whose data chunk is empty.
  using namespace std::string_literals;
  write_bytes(dir / "empty.wav",
              "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0"
              "\x10\xB1\x02\0\x04\0\x10\0data\0\0\0\0"s);
  const std::string nothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  for (const tessalind::WitnessKind witness :
       {tessalind::WitnessKind::OwnBytes, tessalind::WitnessKind::StoredHash}) {
    tessalind::SampleCheck check;
    check.codec = "pcm_s16le";
    check.pcm_wav = true;
    check.witness = witness;
    check.stored_sha256 = nothing;
    tessalind::TextReport report;
    std::string verified;
    EXPECT_FALSE(tessalind::verify_output((dir / "empty.wav").string(), check,
                                          tessalind::SampleDigest{nothing, 0, "", {}},
                                          tessalind::run_child, &verified, report));
    EXPECT_EQ(verified, "");
    EXPECT_EQ(split_lines(report.text),
              std::vector<std::string>{
                  "  ❌ Verification failed: the written file holds no sample to compare"});
  }
}

TEST(Verify, TheSwitchTurnsTheCheckOffAndABadValueLeavesItOn) {
  struct Case {
    const char* setting;
    bool verified;
    bool warned;
  };
  const Case cases[] = {{"0", false, false},
                        {"1", true, false},
                        {"yes", true, true},
                        {"", true, true},
                        {"00", true, true}};
  for (const Case& c : cases) {
    ScratchDir dir;
    make_audio(dir / "a.wav", 44100, "pcm_s16le", 2, 0.3);
    CommandOptions options;
    options.env = {{"TESSALIND_VERIFY", c.setting}};
    CommandRun run = run_tessalind({(dir / "a.wav").string()}, options);
    EXPECT_EQ(run.exit_status, 0) << c.setting << "\n" << run.out;
    EXPECT_EQ(run.out.find("  ✓ Verified: ") != std::string::npos, c.verified) << c.setting;
    const std::string warning = std::string("Warning: TESSALIND_VERIFY=\"") + c.setting +
                                "\" is neither 0 nor 1 - every output is verified\n";
    EXPECT_EQ(run.out.find(warning) != std::string::npos, c.warned) << c.setting << run.out;
  }
}

}  // namespace
