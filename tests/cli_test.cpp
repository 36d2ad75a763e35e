// The whole program, run as a user runs it, with real ffmpeg on files made here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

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

  void expect_transcript(const CommandRun& r, const Lines& expected, int exit_status = 0) {
    EXPECT_EQ(r.exit_status, exit_status);
    EXPECT_EQ(transcript(r.out), expected);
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
      banner() +
          Lines{"Usage: Drag and drop WAV files, ALAC files, FLAC files, AIFF files, or folders "
                "onto this EXE file.",
                "- WAV files (.wav) → Convert to ALAC (.m4a) with maximum quality",
                "- ALAC files (.m4a) → Convert to WAV (.wav) with preserved bit depth",
                "- FLAC files (.flac) → Convert to ALAC (.m4a) with maximum quality",
                "- AIFF files (.aif, .aiff, .aifc) → Convert to ALAC (.m4a) with maximum quality",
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
      expect_transcript(run(arguments, options), missing_tools(c.missing), 2);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "a.m4a"));
}

TEST_F(Cli, NothingOnTheCommandLineIsAnOption) {
  write_bytes(dir / "song.mp3", "ID3");
  expect_transcript(
      run({"song.mp3", "nope/missing.wav", "--help", "-y"}),
      banner() + Lines{"Skipped: missing.wav (not found)", "Skipped: --help (not found)",
                       "Skipped: -y (not found)", "Error: No valid WAV or ALAC files found", PAUSE},
      1);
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

// Each kind of source has its counts line when there are any, after the WAV and ALAC lines.
TEST_F(Cli, TheCountsNameEachKindOfSource) {
  fs::create_directory(dir / "mixed");
  wav("mixed/a.wav");
  m4a("mixed/b.m4a");
  make_audio(dir / "mixed" / "c.flac", 44100, "flac", 2, 0.2);
  make_audio(dir / "mixed" / "d.FLAC", 44100, "flac", 2, 0.2);
  make_audio(dir / "mixed" / "e.aifc", 44100, "pcm_s16le", 2, 0.2, {"-f", "aiff"});
  expect_transcript(
      run({"mixed"}),
      banner() +
          Lines{"Scanning folder: mixed", "Processing 5 files:", "  WAV → ALAC: 1 files",
                "  ALAC → WAV: 1 files", "  FLAC → ALAC: 2 files", "  AIFF → ALAC: 1 files", ""} +
          mark(1, 5, wav_job("a.wav", "a.m4a")) + mark(2, 5, m4a_job("b.m4a", "b.wav")) +
          mark(3, 5, flac_job("c.flac", "c.m4a")) + mark(4, 5, flac_job("d.FLAC", "d.m4a")) +
          mark(5, 5, source_job("e.aifc", "e.m4a")) + summary(5, 0));
}

// With TESSALIND_SUBFOLDERS=1 a folder gives the files of every folder below it, each output
// beside its source; a link back up the tree and a second way to one folder are not followed
// again. Each Scanning line shows the path from the named folder, so that the CD1 of one album
// reads apart from the other's. Unset, 0 and a value that is neither keep to one level, the
// last with a warning.
TEST_F(Cli, SubfoldersAreScannedOnRequestAndEachFolderOnce) {
  struct Case {
    std::optional<std::string> setting;
    bool deep;
  };
  const Case cases[] = {{std::nullopt, false}, {"0", false}, {"yes", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("unset"));
    ScratchDir tree;
    const fs::path music = tree / "music";
    for (const char* folder : {"Album A/CD1", "Album A/CD2", "Album B/CD1", "x.wav"})
      fs::create_directories(music / folder);
    make_audio(music / "top.wav", 44100, "pcm_s16le", 2, 0.2);
    make_audio(music / "Album A" / "CD1" / "a.flac", 44100, "flac", 2, 0.2);
    make_audio(music / "Album A" / "CD2" / "b.aiff", 44100, "pcm_s16be", 2, 0.2, {"-f", "aiff"});
    make_audio(music / "Album B" / "CD1" / "c.wav", 44100, "pcm_s16le", 2, 0.2);
    make_audio(music / "x.wav" / "inner.wav", 44100, "pcm_s16le", 2, 0.2);
    fs::create_directory_symlink("..", music / "Album B" / "loop");
    fs::create_directory_symlink("../Album A", music / "Album B" / "again");
    CommandOptions options;
    options.cwd = tree.path.string();
    if (c.setting) options.env["TESSALIND_SUBFOLDERS"] = *c.setting;
    const std::string sep(1, windows_build_under_test() ? '\\' : '/');
    // Warnings of settings come after the TagLib warning, before the banner.
    Lines expected = banner();
    if (c.setting == "yes")
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(start_up().size()),
                      "Warning: TESSALIND_SUBFOLDERS=\"yes\" is neither 0 nor 1 - folders are "
                      "scanned without their subfolders");
    if (!c.deep) {
      expected =
          expected +
          Lines{"Scanning folder: music", "Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
          mark(1, 1, wav_job("top.wav", "top.m4a")) + summary(1, 0);
    } else {
      for (const std::string folder :
           {"", "/Album A", "/Album A/CD1", "/Album A/CD2", "/Album B", "/Album B/CD1", "/x.wav"}) {
        std::string shown = "music" + folder;
        std::replace(shown.begin(), shown.end(), '/', sep[0]);
        expected.push_back("Scanning folder: " + shown);
      }
      expected = expected +
                 Lines{"Processing 5 files:", "  WAV → ALAC: 3 files", "  FLAC → ALAC: 1 files",
                       "  AIFF → ALAC: 1 files", ""} +
                 mark(1, 5, flac_job("a.flac", "a.m4a")) +
                 mark(2, 5, source_job("b.aiff", "b.m4a")) + mark(3, 5, wav_job("c.wav", "c.m4a")) +
                 mark(4, 5, wav_job("top.wav", "top.m4a")) +
                 mark(5, 5, wav_job("inner.wav", "inner.m4a")) + summary(5, 0);
    }
    const CommandRun r = run({"music"}, options);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(transcript(r.out), expected) << r.out << r.err;
    EXPECT_TRUE(fs::exists(music / "top.m4a"));
    for (const char* output :
         {"Album A/CD1/a.m4a", "Album A/CD2/b.m4a", "Album B/CD1/c.m4a", "x.wav/inner.m4a"})
      EXPECT_EQ(fs::exists(music / output), c.deep) << output;
  }
}

TEST_F(Cli, ASourceDeeperThanAlacHoldsIsToldAndStillConverted) {
  make_audio(dir / "float.wav", 48000, "pcm_f32le", 2, 0.2);
  make_audio(dir / "int.wav", 48000, "pcm_s32le", 2, 0.2);
  // Integer samples are read from the file itself; float ones only ffmpeg decodes.
  auto deep = [](const std::string& name, const std::string& kind) {
    const std::string how =
        kind.empty() ? " at 24 bits" : " at 24 bits, as ffmpeg decodes its 32-bit float samples";
    Lines job = verified_as(wav_job(name + ".wav", name + ".m4a"), how);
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
      banner() +
          Lines{"Scanning folder: album", "Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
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
                        mark(1, 1, wav_job("a.wav", "a.m4a")) + summary(1, 0));
  EXPECT_EQ(audio_stream(dir / "a.m4a").value("sample_rate", ""), "44100");
}

// A healthy ffprobe never exits 0 without its report: one that does is run once more, and
// the job tells of the second such run before it converts the file all the same.
TEST_F(Cli, AFileWhoseProbeFailsWithoutAReportIsToldOfAndStillConverted) {
  write_script(dir / "bin", "ffprobe", "echo ran >> '" + (dir / "runs").string() + "'\n");
  wav("a.wav");
  CommandOptions options;
  options.env["PATH"] = path_with(dir / "bin");
  // The file's own header still gives its format.
  const Lines note = {
      "  Note: ffprobe gave no report of this file in two runs (it exited "
      "without one); its format is the one its own header gives, and no tag is passed on"};
  expect_transcript(run({"a.wav"}, options),
                    banner() + Lines{"Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
                        mark(1, 1, note + wav_job("a.wav", "a.m4a")) + summary(1, 0));
  EXPECT_EQ(split_lines(read_bytes(dir / "runs")).size(), 2u);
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

// A file is one file however it is named, a hard link too: it is converted once, under the first
// of its names in sorted order, and its new file is named after that name.
TEST_F(Cli, OneFileUnderSeveralNamesIsConvertedOnceUnderItsFirstNameInOrder) {
  struct Case {
    std::string link;  // a hard link to music/take.wav
    std::string shown;
  };
  const Case cases[] = {
      {"a-link.wav", "a-link"},  // "../music/a-link.wav" sorts before every name of take.wav
      {"z-link.wav", "take"},    // "../music/take.wav" sorts before "../music/z-link.wav"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const fs::path music = dir / c.shown / "music";
    fs::create_directories(music);
    make_audio(music / "take.wav", 44100, "pcm_s16le", 2, 0.2);
    fs::create_hard_link(music / "take.wav", music / c.link);
    const auto before = snapshot(music);
    CommandOptions options;
    options.cwd = music.string();
    // The name shown is the first in sorted order, not the first given.
    expect_transcript(run({"take.wav", "./take.wav", (music / "take.wav").string(),
                           "../music//take.wav", "../music//" + c.link},
                          options),
                      banner() + Lines{"Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
                          mark(1, 1, wav_job(c.shown + ".wav", c.shown + ".m4a")) + summary(1, 0));
    std::vector<std::string> made;
    for (const auto& [path, bytes] : snapshot(music))
      if (!before.count(path)) made.push_back(fs::path(path).filename().string());
    EXPECT_EQ(made, std::vector<std::string>{c.shown + ".m4a"});
  }
}

// 0: every file converted, or the usage shown; 1: a file not converted, or none found; 2: ffmpeg
// or ffprobe missing, so nothing was tried.
TEST_F(Cli, TheExitStatusTellsWhetherEveryFileWasConverted) {
  wav("a.wav");
  wav("b.wav");
  write_bytes(dir / "broken.wav", "RIFF, and no audio after it\n");
  fs::create_directory(dir / "no-tools");
  struct Case {
    std::vector<std::string> arguments;
    bool tools;  // false: PATH finds neither ffmpeg nor ffprobe
    int status;
    std::string line;  // a line that shows the run went the way the case says
  };
  const Case cases[] = {
      {{"a.wav", "b.wav"}, true, 0, "Failed: 0 files"},
      {{}, true, 0, "- Supports 16-bit and 24-bit audio"},
      {{"a.wav", "broken.wav"}, true, 1, "Failed: 1 files"},
      {{"missing.wav", "no-tools"}, true, 1, "Error: No valid WAV or ALAC files found"},
      {{"a.wav"}, false, 2, "Missing: ffmpeg.exe"},
      {{}, false, 2, "Missing: ffmpeg.exe"},
  };
  for (const Case& c : cases) {
    // The Windows build finds the tools beside itself, whatever PATH says.
    if (!c.tools && windows_build_under_test()) continue;
    std::string shown = c.tools ? "with the tools:" : "without the tools:";
    for (const std::string& argument : c.arguments) shown += " " + argument;
    CommandOptions options;
    if (!c.tools) options.env["PATH"] = (dir / "no-tools").string();
    const CommandRun r = run(c.arguments, options);
    EXPECT_EQ(r.exit_status, c.status) << shown << "\n" << r.out;
    const Lines lines = split_lines(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << shown << "\n" << r.out;
  }
}

// An argument that is neither a file nor a folder is skipped with the file system's reason.
TEST_F(Cli, ASkippedPathSaysWhy) {
  fs::create_directory(dir / "music");
  wav("music/a.wav");
  // A real file, by a path longer than the system takes.
  std::string over_4096 = "music";
  while (over_4096.size() <= 4096) over_4096 += "/.";
  over_4096 += "/a.wav";
  const std::string long_name = std::string(300, 'x') + ".wav";
  fs::create_symlink("loop.wav", dir / "loop.wav");
  ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
  fs::create_directory(dir / "locked");
  wav("locked/a.wav");
  fs::permissions(dir / "locked", fs::perms::none);
  fs::permissions(dir.path, fs::perms::all);
  struct Case {
    std::string argument;
    std::string line;
    bool under_wine;  // Wine gives the same answer
  };
  std::vector<Case> cases = {
      {"missing.wav", "Skipped: missing.wav (not found)", true},
      {"music/a.wav/x.wav", "Skipped: x.wav (not found)", true},
      {"loop.wav", "Skipped: loop.wav (too many levels of links)", true},
      // No name holds more than 255 bytes; Wine answers "not found".
      {long_name, "Skipped: " + long_name + " (the path is too long)", false},
      // Wine shortens the path before it looks.
      {over_4096, "Skipped: a.wav (the path is too long)", false},
      // Wine answers "The parameter is incorrect".
      {"fifo.wav", "Skipped: fifo.wav (not a file or folder)", false},
      // Wine keeps no rights; root passes every check.
      {"locked/a.wav", "Skipped: a.wav (permission denied)", false},
  };
  std::erase_if(cases, [](const Case& c) { return windows_build_under_test() && !c.under_wine; });
  std::vector<std::string> arguments;
  Lines expected = banner();
  for (const Case& c : cases) {
    arguments.push_back(c.argument);
    expected.push_back(c.line);
  }
  CommandOptions options;
  if (geteuid() == 0 && !windows_build_under_test())
    options.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  expect_transcript(run(arguments, options),
                    expected + Lines{"Error: No valid WAV or ALAC files found", PAUSE}, 1);
}

// A lossy source has no bit depth: its codec is shown where a lossless one shows its depth.
TEST_F(Cli, ALossySourceShowsItsCodecInPlaceOfABitDepth) {
  make_audio(dir / "aac.m4a", 44100, "aac", 2, 0.2, {"-f", "ipod"});
  m4a("alac.m4a");
  make_audio(dir / "mp3.m4a", 44100, "libmp3lame", 2, 0.2, {"-f", "mp3"});
  // A WAV may hold MP3 too: its decoded samples have no depth to reduce.
  make_audio(dir / "wavmp3.wav", 44100, "libmp3lame", 2, 0.2, {"-f", "wav"});
  expect_transcript(
      run({"aac.m4a", "alac.m4a", "mp3.m4a", "wavmp3.wav"}),
      banner() +
          Lines{"Processing 4 files:", "  WAV → ALAC: 1 files", "  ALAC → WAV: 3 files", ""} +
          mark(1, 4, verified_as(m4a_job("aac.m4a", "aac.wav"), " as decoded"), "44100Hz, AAC") +
          mark(2, 4, m4a_job("alac.m4a", "alac.wav")) +
          mark(3, 4, verified_as(m4a_job("mp3.m4a", "mp3.wav"), " as decoded"), "44100Hz, MP3") +
          mark(4, 4, verified_as(wav_job("wavmp3.wav", "wavmp3.m4a"), " as decoded"),
               "44100Hz, MP3") +
          summary(4, 0));
}

// The WAV takes an M4A's cover into its ID3 chunk, which the build without TagLib does not write:
// only there does a note say the cover stays out; with TagLib the tag step's line says it went
// in. An M4A without a cover gets neither line.
TEST_F(Cli, TheCoverNoteAppearsOnlyWhereTheCoverCannotGoIntoTheWav) {
  struct Case {
    bool taglib;
    bool cover;
    Lines before_runs;  // between "Output:" and "Using"
    Lines tag_step;     // after the Verified line
  };
  const Case cases[] = {
      {true, true, {}, {TAG_STEP_START, WAV_COVER_WRITTEN}},
      {true, false, {}, {}},
      {false, true, {COVER_LEFT_OUT}, {}},
      {false, false, {}, {}},
  };
  const CommandRun made =
      run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v",
                   "1", (dir / "cover.png").string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string image = read_bytes(dir / "cover.png");
  for (const Case& c : cases) {
    if (c.taglib != tessalind::TAG_EDITOR_AVAILABLE) continue;
    const std::string name = c.cover ? "covered" : "plain";
    SCOPED_TRACE(name);
    std::vector<std::string> argv = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=0.2"};
    if (c.cover)
      argv.insert(argv.end(), {"-i", (dir / "cover.png").string(), "-map", "0:a", "-map", "1",
                               "-c:v", "copy", "-disposition:v", "attached_pic"});
    argv.insert(argv.end(), {"-c:a", "alac", "-f", "ipod", (dir / (name + ".m4a")).string()});
    const CommandRun muxed = run_command(argv);
    ASSERT_EQ(muxed.exit_status, 0) << muxed.err;
    const Lines job =
        Lines{"Converting: " + name + ".m4a", "  Output: " + name + ".wav"} + c.before_runs +
        Lines{"  Using 16-bit PCM format", "  Executing high-quality conversion with metadata...",
              "  ✅ WAV conversion successful! (with metadata, no cover art)",
              verified(NO_KEPT_HASH)} +
        c.tag_step + Lines{""};
    expect_transcript(run({name + ".m4a"}),
                      banner() + Lines{"Processing 1 files:", "  ALAC → WAV: 1 files", ""} +
                          mark(1, 1, job) + summary(1, 0));
    // ffmpeg reads the picture of the WAV's ID3 chunk, when there is one.
    const bool cover_in = c.cover && c.taglib;
    EXPECT_TRUE(first_picture_by_ffmpeg(dir / (name + ".wav")) == (cover_in ? image : ""));
  }
}

}  // namespace
