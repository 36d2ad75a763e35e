// The whole program, run as a user runs it, with real ffmpeg on files made here.
#include <gtest/gtest.h>

#include "test_support.h"
#include "transcript.h"

namespace {

class Cli : public ::testing::Test {
 protected:
  CommandRun run(const std::vector<std::string>& arguments, CommandOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir.path.string();
    return run_tessalind(arguments, options);
  }

  void expect_transcript(const CommandRun& r, const Lines& expected) {
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(split_lines(r.out), expected);
    // The pause prints no line end.
    EXPECT_TRUE(r.out.size() >= PAUSE.size() &&
                r.out.compare(r.out.size() - PAUSE.size(), PAUSE.size(), PAUSE) == 0);
  }

  void wav(const std::string& name) {
    make_audio(dir / name, 44100, "pcm_s16le", 2, 0.2, {"-f", "wav"});
  }
  void m4a(const std::string& name) {
    make_audio(dir / name, 44100, "alac", 2, 0.2, {"-f", "ipod"});
  }

  ScratchDir dir;
};

TEST_F(Cli, WithoutArgumentsPrintsTheBannerAndUsage) {
  expect_transcript(
      run({}),
      banner() + Lines{"Usage: Drag and drop WAV files, ALAC files, or folders onto this EXE file.",
                       "- WAV files (.wav) → Convert to ALAC (.m4a) with maximum quality",
                       "- ALAC files (.m4a) → Convert to WAV (.wav) with preserved bit depth",
                       "- Supports 16-bit and 24-bit audio",
                       "- Preserves all metadata and cover art (where supported)", PAUSE});
}

TEST_F(Cli, MissingToolsPrintTheHelpBlockAndNothingElse) {
  write_script(dir / "only-ffmpeg", "ffmpeg", "exit 0\n");
  fs::create_directory(dir / "empty");
  struct Case {
    std::string path;
    Lines missing;
  };
  const Case cases[] = {
      {(dir / "empty").string(), {"Missing: ffmpeg.exe", "Missing: ffprobe.exe"}},
      {(dir / "only-ffmpeg").string(), {"Missing: ffprobe.exe"}},
  };
  wav("a.wav");
  for (const Case& c : cases) {
    CommandOptions options;
    options.env["PATH"] = c.path;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"a.wav"}}) {
      expect_transcript(run(arguments, options), missing_tools(c.missing));
    }
  }
  EXPECT_FALSE(fs::exists(dir / "a.m4a"));
}

TEST_F(Cli, NothingOnTheCommandLineIsAnOption) {
  write_bytes(dir / "song.mp3", "ID3");
  expect_transcript(run({"song.mp3", "nope/missing.wav", "--help", "-y"}),
                    banner() + Lines{"Skipped: missing.wav", "Skipped: --help", "Skipped: -y",
                                     "Error: No valid WAV or ALAC files found", PAUSE});
}

TEST_F(Cli, AFolderGivesItsWavAndM4aFilesOneLevelDeepInCodePointOrder) {
  fs::create_directories(dir / "album" / "x.wav");
  fs::create_directories(dir / "album" / "deeper");
  wav("album/a.wav");
  wav("album/B.WAV");
  wav("album/.hidden.wav");
  wav("album/deeper/inner.wav");
  m4a("album/c.M4a");
  write_bytes(dir / "album" / "notes.txt", "x");
  auto before = snapshot(dir.path);
  expect_transcript(
      run({"album"}),
      banner() +
          Lines{"Scanning folder: album", "Processing 4 files:", "  WAV → ALAC: 3 files",
                "  ALAC → WAV: 1 files", ""} +
          mark(1, 4, wav_job(".hidden.wav", ".hidden.m4a")) +
          mark(2, 4, wav_job("B.WAV", "B.m4a")) + mark(3, 4, wav_job("a.wav", "a.m4a")) +
          mark(4, 4, m4a_job("c.M4a", "c.wav")) + summary(4, 0));
  for (const auto& [path, bytes] : before) EXPECT_EQ(read_bytes(path), bytes) << path;
  EXPECT_FALSE(fs::exists(dir / "album" / "deeper" / "inner.m4a"));
}

TEST_F(Cli, ASourceDeeperThanAlacHoldsIsToldAndStillConverted) {
  make_audio(dir / "float.wav", 48000, "pcm_f32le", 2, 0.2);
  make_audio(dir / "int.wav", 48000, "pcm_s32le", 2, 0.2);
  auto deep = [](const std::string& name, const std::string& kind) {
    Lines job = wav_job(name + ".wav", name + ".m4a");
    job.insert(job.begin() + 2, "  Note: ALAC holds at most 24 bits; this 32-bit" + kind +
                                    " source is stored as 24-bit");
    return job;
  };
  expect_transcript(run({"float.wav", "int.wav"}),
                    banner() + Lines{"Processing 2 files:", "  WAV → ALAC: 2 files", ""} +
                        mark(1, 2, deep("float", " float"), "48000Hz, 32-bit") +
                        mark(2, 2, deep("int", ""), "48000Hz, 32-bit") + summary(2, 0));
}

TEST_F(Cli, AFileNamedTwiceOrAgainThroughItsFolderIsConvertedOnce) {
  fs::create_directory(dir / "album");
  wav("album/a.wav");
  expect_transcript(
      run({"album/a.wav", "album/a.wav", "album/"}),
      banner() + Lines{"Scanning folder: ", "Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
          mark(1, 1, wav_job("a.wav", "a.m4a")) + summary(1, 0));
  EXPECT_TRUE(fs::exists(dir / "album" / "a.m4a"));
  EXPECT_FALSE(fs::exists(dir / "album" / "a_2.m4a"));
}

TEST_F(Cli, OutputNamesNeverReplaceAnything) {
  wav("x.wav");
  m4a("x.m4a");
  wav("song.wav");
  write_bytes(dir / "song.m4a", "keep me");
  write_bytes(dir / "song_3.m4a", "keep me too");
  auto before = snapshot(dir.path);
  // x.m4a sorts first: its WAV takes x_2.wav since x.wav exists, then x.wav's ALAC takes x_2.m4a.
  expect_transcript(
      run({"x.wav", "song.wav", "x.m4a"}),
      banner() +
          Lines{"Processing 3 files:", "  WAV → ALAC: 2 files", "  ALAC → WAV: 1 files", ""} +
          mark(1, 3, wav_job("song.wav", "song_2.m4a")) + mark(2, 3, m4a_job("x.m4a", "x_2.wav")) +
          mark(3, 3, wav_job("x.wav", "x_2.m4a")) + summary(3, 0));
  for (const auto& [path, bytes] : before) EXPECT_EQ(read_bytes(path), bytes) << path;
  EXPECT_EQ(audio_stream(dir / "x_2.m4a").value("codec_name", ""), "alac");
}

TEST_F(Cli, AFileWhoseProbeFailsIsStillConverted) {
  write_script(dir / "bin", "ffprobe", "exit 1\n");
  wav("a.wav");
  CommandOptions options;
  options.env["PATH"] = path_with(dir / "bin");
  expect_transcript(run({"a.wav"}, options),
                    banner() + Lines{"Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
                        mark(1, 1, wav_job("a.wav", "a.m4a"), "") + summary(1, 0));
  EXPECT_EQ(audio_stream(dir / "a.m4a").value("sample_rate", ""), "44100");
}

TEST_F(Cli, NamesFfmpegCouldMisreadAreConvertedAsFiles) {
  wav("-x.wav");
  wav("pipe:1.wav");
  m4a("concat:a.m4a");
  expect_transcript(
      run({"-x.wav", "pipe:1.wav", "concat:a.m4a"}),
      banner() +
          Lines{"Processing 3 files:", "  WAV → ALAC: 2 files", "  ALAC → WAV: 1 files", ""} +
          mark(1, 3, wav_job("-x.wav", "-x.m4a")) +
          mark(2, 3, m4a_job("concat:a.m4a", "concat:a.wav")) +
          mark(3, 3, wav_job("pipe:1.wav", "pipe:1.m4a")) + summary(3, 0));
  for (const char* name : {"-x.m4a", "pipe:1.m4a", "concat:a.wav"})
    EXPECT_EQ(audio_md5(dir / name), audio_md5(dir / "-x.wav")) << name;
}

// However a file's path is written, and whether it is named or found in a named folder, it is
// converted once: a second run on it would only make a_2.m4a.
TEST_F(Cli, AFileNamedSeveralWaysIsConvertedOnce) {
  fs::create_directory(dir / "music");
  wav("music/a.wav");
  expect_transcript(
      run({"music/a.wav", "./music//a.wav", "music", "music/./a.wav"}),
      banner() +
          Lines{"Scanning folder: music", "Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
          mark(1, 1, wav_job("a.wav", "a.m4a")) + summary(1, 0));
  EXPECT_FALSE(fs::exists(dir / "music" / "a_2.m4a"));
}

TEST_F(Cli, AFolderThatCannotBeListedIsReportedAndTheBatchGoesOn) {
  fs::create_directory(dir / "locked");
  wav("locked/a.wav");
  wav("b.wav");
  fs::permissions(dir / "locked", fs::perms::none);
  fs::permissions(dir.path, fs::perms::all);
  CommandOptions options;
  if (geteuid() == 0)
    options.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  expect_transcript(run({"locked", "b.wav"}, options),
                    banner() +
                        Lines{"Scanning folder: locked", "  Error: locked - Permission denied",
                              "Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
                        mark(1, 1, wav_job("b.wav", "b.m4a")) + summary(1, 0));
}

}  // namespace
