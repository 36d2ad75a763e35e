// A long file coded in pieces at once: where it is cut, the file the pieces join into (the very
// file one pass writes, which a cut off a packet boundary or a piece timed otherwise than in
// samples would change, and the proof tells), the check in the same pieces, and a failed
// piece that takes the others down with it.
#include "pieces.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "attempts.h"
#include "ffmpeg.h"
#include "source_facts.h"
#include "source_pass.h"
#include "test_support.h"
#include "verify.h"

namespace {

using namespace tessalind;

TEST(PlanPieces, EveryCutIsOnAPacketBoundaryAndOnlyPiecesThatPayAreMade) {
  struct Case {
    uint64_t frames;
    int channels;
    int workers;
    std::size_t pieces;  // 0: one pass
  };
  const uint64_t minute = 60 * 96000;  // a minute at 96 kHz
  const Case cases[] = {
      {10 * minute, 2, 15, 15},  // the long file alone on a large machine: every worker
      {10 * minute, 2, 4, 4},
      {10 * minute, 2, 1, 0},         // no worker idle
      {MIN_PIECE_SAMPLES, 1, 15, 0},  // a piece's worth: one pass
      {MIN_PIECE_SAMPLES, 2, 15, 2},  // two pieces' worth
      {5 * MIN_PIECE_SAMPLES + 1, 1, 15, 5},
      {0, 2, 15, 0},
      {10 * minute, 0, 15, 0},
  };
  for (const Case& c : cases) {
    const std::vector<SampleSpan> spans = plan_pieces(c.frames, c.channels, c.workers);
    ASSERT_EQ(spans.size(), c.pieces) << c.frames << " frames, " << c.workers << " workers";
    if (spans.empty()) continue;
    EXPECT_EQ(spans.front().first, 0u);
    EXPECT_EQ(spans.back().end, c.frames);
    for (std::size_t k = 0; k < spans.size(); ++k) {
      EXPECT_LT(spans[k].first, spans[k].end) << k;
      if (k + 1 < spans.size()) {
        EXPECT_EQ(spans[k].end, spans[k + 1].first);
        EXPECT_EQ(spans[k].end % ALAC_PACKET_FRAMES, 0u) << k;
      }
    }
    EXPECT_EQ(piece_starts(spans).size(), spans.size() - 1);
  }
}

// ---------------------------------------------------------------- the join

struct Source {
  const char* name;
  int rate;
  const char* codec;
  int channels;
  bool cover;
};

// ffprobe's table of the audio packets (timestamp, duration, size) and the stream's duration:
// what the sample table says, read by another reader than ours.
std::string packet_table(const fs::path& m4a) {
  CommandRun run = run_command({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "packet=pts,dts,duration,size:stream=duration_ts", "-of", "csv=p=0",
                                m4a.string()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return run.out;
}

void run_ffmpeg(const std::vector<std::string>& argv) {
  CommandRun run = run_command(argv);
  ASSERT_EQ(run.exit_status, 0) << run.err;
}

// The FLAC `plain` with a small PNG cover added as an attached picture, and a title.
void add_cover(const fs::path& plain, const fs::path& with_cover) {
  run_ffmpeg({"ffmpeg",
              "-v",
              "error",
              "-i",
              plain.string(),
              "-f",
              "lavfi",
              "-i",
              "color=c=blue:s=32x32:d=1",
              "-frames:v",
              "1",
              "-map",
              "0",
              "-map",
              "1",
              "-c:a",
              "copy",
              "-c:v",
              "png",
              "-disposition:v",
              "attached_pic",
              "-metadata",
              "title=Live",
              with_cover.string()});
}

// Codes the source in the spans and joins the pieces into `output`; `tamper` may change each
// piece's vector first.
void code_and_join(const fs::path& source, const fs::path& output, int rate,
                   const std::vector<SampleSpan>& spans, bool cover,
                   void (*tamper)(std::vector<std::string>&) = nullptr) {
  std::vector<std::string> names;
  SourceReading reading;
  reading.pcm = source.extension() == ".wav";
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const std::string name = "piece" + std::to_string(k) + ".part";
    std::vector<std::string> argv =
        alac_piece_arguments(source.string(), (output.parent_path() / name).string(),
                             std::to_string(rate), std::nullopt, reading, spans[k], rate);
    if (tamper) tamper(argv);
    run_ffmpeg(argv);
    names.push_back(name);
  }
  write_bytes(output.parent_path() / "list.txt", piece_list(names));
  run_ffmpeg(join_arguments((output.parent_path() / "list.txt").string(), source.string(),
                            output.string(), {{"title", "T"}, {"artist", "A"}},
                            cover ? PictureStream::Copy : PictureStream::Leave));
}

// Spans of about a third of the frames each, on packet boundaries unless `off` moves the cuts.
std::vector<SampleSpan> thirds(uint64_t frames, uint64_t off = 0) {
  const uint64_t cut = frames / 3 / ALAC_PACKET_FRAMES * ALAC_PACKET_FRAMES;
  return {{0, cut + off}, {cut + off, 2 * cut + off}, {2 * cut + off, frames}};
}

void drop_timescale(std::vector<std::string>& argv) {
  auto at = std::find(argv.begin(), argv.end(), "-movie_timescale");
  ASSERT_NE(at, argv.end());
  argv.erase(at, at + 2);
}

TEST(Join, ThePiecesJoinIntoTheOnePassFileAndAMovedCutOrADroppedTimescaleShows) {
  const Source sources[] = {
      {"hires.wav", 96000, "pcm_s24le", 2, false},
      {"cd.wav", 44100, "pcm_s16le", 1, false},
      {"cover.flac", 48000, "flac", 2, true},
  };
  for (const Source& s : sources) {
    ScratchDir dir;
    const fs::path source = dir / s.name;
    const uint64_t frames = static_cast<uint64_t>(s.rate) * 3 + 1234;
    make_audio(source, s.rate, s.codec, s.channels,
               static_cast<double>(frames) / static_cast<double>(s.rate));
    if (s.cover) {
      const fs::path plain = dir / "plain.flac";
      fs::rename(source, plain);
      add_cover(plain, source);
    }
    const fs::path one = dir / "one.m4a";
    SourceReading reading;
    reading.pcm = s.codec != std::string("flac");
    run_ffmpeg(alac_arguments(source.string(), one.string(), std::to_string(s.rate), std::nullopt,
                              {{"title", "T"}, {"artist", "A"}},
                              s.cover ? PictureStream::Copy : PictureStream::Leave, reading));
    Expectation expected;
    expected.codec = "alac";
    expected.channels = s.channels;
    expected.sample_rate = s.rate;
    expected.sample_frames = static_cast<int64_t>(frames);
    std::string why;
    ASSERT_TRUE(output_is_whole(one.string(), expected, &why)) << why;

    // Joined as the program joins them: the same bytes, so the same packets, sample table,
    // tags and cover.
    fs::create_directory(dir / "joined");
    const fs::path joined = dir / "joined" / "out.m4a";
    code_and_join(source, joined, s.rate, thirds(frames), s.cover);
    EXPECT_EQ(packet_table(joined), packet_table(one)) << s.name;
    EXPECT_TRUE(read_bytes(joined) == read_bytes(one)) << s.name;
    EXPECT_TRUE(output_is_whole(joined.string(), expected, &why)) << s.name << ": " << why;

    // A cut 100 frames off a packet boundary makes a short packet mid-stream; pieces timed in
    // another timescale than the rate join with rounded lengths. The samples may still decode
    // alike, but neither is the one-pass file, and the proof refuses both.
    fs::create_directory(dir / "moved");
    const fs::path moved = dir / "moved" / "out.m4a";
    code_and_join(source, moved, s.rate, thirds(frames, 100), s.cover);
    EXPECT_NE(packet_table(moved), packet_table(one)) << s.name;
    EXPECT_FALSE(output_is_whole(moved.string(), expected, &why)) << s.name;

    fs::create_directory(dir / "timescale");
    const fs::path rounded = dir / "timescale" / "out.m4a";
    code_and_join(source, rounded, s.rate, thirds(frames), s.cover, drop_timescale);
    EXPECT_NE(packet_table(rounded), packet_table(one)) << s.name;
    EXPECT_FALSE(output_is_whole(rounded.string(), expected, &why)) << s.name;
  }
}

// ---------------------------------------------------------------- the check in pieces

// The written file's spans decoded at once, each compared with the witness's hash of the same
// frames of the source's own bytes: a file whose middle span differs fails, naming it.
TEST(CheckInPieces, EachSpanIsComparedWithTheSourcesOwnHashOfIt) {
  ScratchDir dir;
  const int rate = 48000;
  const uint64_t frames = 3 * 48000 + 555;
  make_audio(dir / "a.wav", rate, "pcm_s24le", 2,
             static_cast<double>(frames) / static_cast<double>(rate));
  const std::vector<SampleSpan> spans = thirds(frames);
  const std::optional<SourceFacts> facts =
      read_source_facts((dir / "a.wav").string(), Container::Riff, FactsDepth::Job);
  ASSERT_TRUE(facts && facts->pcm);
  const PcmSamples pcm = *facts->pcm;
  ASSERT_EQ(pcm.frames, frames);
  // The same but for one sample in the middle span.
  std::string bytes = read_bytes(dir / "a.wav");
  bytes[pcm.at + pcm.frame_bytes() * (spans[1].first + 100)] ^= 0x40;
  write_bytes(dir / "b.wav", bytes);
  for (const char* name : {"a", "b"})
    run_ffmpeg(alac_arguments((dir / (std::string(name) + ".wav")).string(),
                              (dir / (std::string(name) + ".m4a")).string(), std::nullopt,
                              std::nullopt, {}, PictureStream::Leave, {}));

  // The witness: a's own bytes, whole and span by span.
  SourcePass pass;
  std::string error;
  ASSERT_TRUE(read_source_pass((dir / "a.wav").string(),
                               {false, &pcm, pcm_codec("pcm_s24le"), piece_starts(spans)}, &pass,
                               &error))
      << error;
  ASSERT_EQ(pass.piece_sha256.size(), 3u);
  SampleDigest source{pass.sample_sha256, pass.frames, "", pass.piece_sha256};

  SampleCheck check;
  check.codec = "pcm_s24le";
  check.witness = WitnessKind::OwnBytes;
  check.pieces = spans;
  check.rate_hz = rate;
  check.frames = frames;
  TextReport report;
  std::string verified;
  EXPECT_TRUE(verify_output((dir / "a.m4a").string(), check, source, run_child, &verified, report))
      << report.text;
  // The whole stream's hash, as ffmpeg's own hash muxer gives it for the written file.
  CommandRun hashed = run_command({"ffmpeg", "-v", "error", "-i", (dir / "a.m4a").string(), "-c:a",
                                   "pcm_s24le", "-f", "hash", "-hash", "sha256", "-"});
  EXPECT_EQ(hashed.out, "SHA256=" + pass.sample_sha256 + "\n");
  EXPECT_NE(verified.find(pass.sample_sha256.substr(0, 16)), std::string::npos) << verified;

  TextReport differs;
  EXPECT_FALSE(
      verify_output((dir / "b.m4a").string(), check, source, run_child, &verified, differs));
  EXPECT_NE(differs.text.find("❌ Verification failed: the written audio differs from the source"),
            std::string::npos)
      << differs.text;
  EXPECT_NE(differs.text.find("source SHA-256 " + pass.piece_sha256[1] + " (sample frames "),
            std::string::npos)
      << differs.text;
}

// ---------------------------------------------------------------- the whole program

// ffmpeg as it is, each run's arguments logged beside it.
const char* const LOGGING_FFMPEG = R"(
PATH=$REAL_PATH
printf '%s\n' "$*" >> "$FFMPEG_LOG"
exec ffmpeg "$@"
)";

// The options that run the program with LOGGING_FFMPEG, which logs into FOLDER/ffmpeg.log.
CommandOptions logging_ffmpeg(const fs::path& folder) {
  write_script(folder / "bin", "ffmpeg", LOGGING_FFMPEG);
  CommandOptions options;
  options.env = {{"PATH", path_with(folder / "bin")},
                 {"REAL_PATH", path_with({})},
                 {"FFMPEG_LOG", (folder / "ffmpeg.log").string()}};
  return options;
}

// What the program printed on the folders, and its ffmpeg runs' log (empty under Wine).
struct BothWays {
  std::string out;
  std::string log;
};

// The program on `one` with one worker, and on `every` with every core, its ffmpeg runs logged
// (but under Wine, where no shell script stands in for ffmpeg.exe): both succeed and print the
// same lines.
BothWays convert_both_ways(const fs::path& dir, const fs::path& one, const fs::path& every) {
  CommandOptions alone;
  alone.env = {{"TESSALIND_JOBS", "1"}};
  CommandRun by_one = run_tessalind({one.string()}, alone);
  const bool logged = !windows_build_under_test();
  CommandRun by_all =
      run_tessalind({every.string()}, logged ? logging_ffmpeg(dir) : CommandOptions{});
  EXPECT_EQ(by_one.exit_status, 0) << by_one.out;
  EXPECT_EQ(by_all.exit_status, 0) << by_all.out;
  EXPECT_EQ(by_all.out, by_one.out);
  return {by_all.out, logged ? read_bytes(dir / "ffmpeg.log") : ""};
}

// A long WAV and a long FLAC with a cover, each converted alone: with every core they are coded
// in pieces and joined; with one worker in one pass. The transcripts are the same, and so are
// the files, byte for byte, and nothing else is left in the folder.
TEST(Pieces, ALongFileIsCodedInPiecesIntoTheFileOneWorkerWrites) {
  ScratchDir dir;
  // A folder whose name holds what would break a list of the pieces' paths: a quote, and on
  // Linux a line feed.
  const std::string folder = windows_build_under_test() ? "it's live" : "it's\nlive";
  const fs::path one = dir / "one" / folder, every = dir / "every" / folder;
  fs::create_directories(one);
  fs::create_directories(every);
  make_audio(one / "long.wav", 44100, "pcm_s24le", 2, 80.0);
  make_audio(dir / "plain.flac", 48000, "flac", 2, 70.0);
  add_cover(dir / "plain.flac", one / "set.flac");
  for (const char* name : {"long.wav", "set.flac"}) fs::copy_file(one / name, every / name);

  const BothWays run = convert_both_ways(dir.path, one, every);
  EXPECT_EQ(names_in(every), names_in(one));
  EXPECT_EQ(names_in(every),
            (std::vector<std::string>{"long.m4a", "long.wav", "set.flac", "set.m4a"}));
  for (const char* name : {"long.m4a", "set.m4a"})
    EXPECT_TRUE(read_bytes(every / name) == read_bytes(one / name)) << name;
  if (!windows_build_under_test() && std::thread::hardware_concurrency() >= 2) {
    size_t joins = 0;
    for (size_t at = 0; (at = run.log.find(" concat ", at)) != std::string::npos; ++at) ++joins;
    EXPECT_EQ(joins, 2u) << run.log;
  }
}

// The way back of a long M4A of ours, decoded in pieces at once, each written at its place in the
// WAV: the original again, byte for byte, and the same transcript as one worker's.
TEST(Pieces, TheWayBackInPiecesGivesTheOriginalWavBack) {
  ScratchDir dir;
  const fs::path one = dir / "one" / "tape", every = dir / "every" / "tape";
  fs::create_directories(one);
  fs::create_directories(every);
  make_audio(dir / "tape.wav", 48000, "pcm_s24le", 2, 75.0, {"-metadata", "title=Side A"});
  ASSERT_EQ(run_tessalind({(dir / "tape.wav").string()}).exit_status, 0);
  const std::string original = read_bytes(dir / "tape.wav");
  for (const fs::path& folder : {one, every}) fs::copy_file(dir / "tape.m4a", folder / "tape.m4a");

  const BothWays run = convert_both_ways(dir.path, one, every);
  if (!windows_build_under_test() && std::thread::hardware_concurrency() >= 2) {
    EXPECT_NE(run.log.find(" -copyts "), std::string::npos) << "no piece after the first:\n"
                                                            << run.log;
  }
  EXPECT_EQ(names_in(every), (std::vector<std::string>{"tape.m4a", "tape.wav"}));
  EXPECT_TRUE(read_bytes(every / "tape.wav") == original);
  EXPECT_TRUE(read_bytes(one / "tape.wav") == original);
  EXPECT_NE(run.out.find("  ✓ Identical to the original WAV"), std::string::npos) << run.out;
}

// One piece's ffmpeg fails while the others, read at the speed of playback, would run for over a
// minute: they are stopped at once, the job fails with the failed piece's words, and nothing of
// ours is left: no piece, no list, no output, no child.
const char* const ONE_PIECE_FAILS = R"(
PATH=$REAL_PATH
case " $* " in
  *" -ss "*" -movie_timescale "*) exec ffmpeg -re "$@" ;;
  *" -movie_timescale "*) sleep 1; echo "piece one went wrong" >&2; exit 1 ;;
esac
exec ffmpeg "$@"
)";

// One piece is coded with a gain: each piece is whole and the join too, but its samples are not
// the source's, and the check of that span tells.
const char* const ONE_PIECE_SPOILED = R"(
[ -z "$BASH_VERSION" ] && exec bash "$0" "$@"
PATH=$REAL_PATH
case " $* " in
  *" -ss "*" -movie_timescale "*) args=(); for a in "$@"; do
      args+=("${a/asetpts=N/volume=0.5:precision=fixed,asetpts=N}"); done
    exec ffmpeg "${args[@]}" ;;
esac
exec ffmpeg "$@"
)";

TEST(Pieces, AFailedOrSpoiledPieceFailsTheJobAndLeavesNothing) {
  if (windows_build_under_test()) GTEST_SKIP() << "the failing ffmpegs are shell scripts";
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no pieces";
  struct Case {
    const char* ffmpeg;
    const char* failure;  // the line the block fails with
    const char* details;  // what its details line holds
  };
  const Case cases[] = {
      {ONE_PIECE_FAILS, "  ❌ ALAC conversion failed", "piece one went wrong"},
      {ONE_PIECE_SPOILED, "  ❌ Verification failed: the written audio differs from the source",
       " (sample frames "},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir / "music");
    make_audio(dir / "music" / "long.wav", 44100, "pcm_s16le", 2, 80.0);
    const auto sources = snapshot(dir / "music");
    write_script(dir / "bin", "ffmpeg", c.ffmpeg);
    CommandOptions options;
    options.env = {{"PATH", path_with(dir / "bin")}, {"REAL_PATH", path_with({})}};
    const auto started = std::chrono::steady_clock::now();
    CommandRun run = run_tessalind({(dir / "music").string()}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40)) << run.out;
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const std::vector<std::string> lines = split_lines(run.out);
    const auto failed = std::find(lines.begin(), lines.end(), c.failure);
    ASSERT_NE(failed, lines.end()) << run.out;
    ASSERT_NE(failed + 1, lines.end()) << run.out;
    EXPECT_NE(failed[1].find(c.details), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("✅"), std::string::npos) << run.out;
    EXPECT_EQ(snapshot(dir / "music"), sources) << run.out;
    EXPECT_EQ(tools_working_in(dir.path), std::vector<std::string>{});
  }
}

}  // namespace
