// A batch of everything an archive may hold that is not a clean WAV or M4A, run as a
// user would: the program must go through all of it, say the right thing about each
// file, and leave every file it found exactly as it was.
#include <unistd.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "id3_fixture.h"
#include "output_lock.h"
#include "test_support.h"
#include "transcript.h"

namespace {

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

void make_wav(const fs::path& path) { make_audio(path, 44100, "pcm_s16le", 2, 0.2, {"-f", "wav"}); }

// A whole ID3v2.3 tag with one text frame that claims more bytes than the tag holds.
std::string tag_with_oversized_frame() {
  std::string frame = std::string("TIT2") + std::string("\x00\x00\x13\x88", 4) +
                      std::string(2, '\0') + std::string("\x00Title", 6);
  return std::string("ID3\x03\x00\x00", 6) + std::string("\x00\x00\x00", 3) +
         static_cast<char>(frame.size()) + frame;
}

// Gives everyone the rights the program needs, as files in a user's folder have them.
void open_up(const fs::path& folder) {
  fs::permissions(folder, fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), entry.is_directory()
                                      ? fs::perms::all
                                      : fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  }
}

// Root may read and write anything; the batch runs as nobody, as a user would run it.
CommandOptions as_a_user(const fs::path& cwd) {
  CommandOptions options;
  options.cwd = cwd.string();
  if (geteuid() == 0 && !windows_build_under_test())
    options.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  return options;
}

struct Entry {
  std::string name;  // inside drop/
  Lines job;         // the lines after the progress mark, source format included when probed
};

TEST(HostileBatch, EveryFileIsReportedCountedAndLeftUnchanged) {
  ScratchDir dir;
  fs::path drop = dir / "drop";
  fs::create_directories(drop / "x.m4a");
  // Wine shows a Windows program no name that Windows could not hold.
  const bool windows_names = windows_build_under_test() != nullptr;
  for (const char* name : {"-dash.wav", ".wav", "café.wav", "日本語.wav", "pipe:x.wav", "full.wav"})
    make_wav(drop / name);
  if (!windows_names) {
    make_wav(drop / "with space 'q\".wav");
    make_wav(drop / "new\nline.wav");
  }
  write_bytes(drop / "empty.wav", "");
  write_bytes(drop / "random.wav", random_bytes(3000, 1));
  write_bytes(drop / "random.m4a", random_bytes(3000, 2));
  std::string full = read_bytes(drop / "full.wav");
  fs::remove(drop / "full.wav");
  write_bytes(drop / "cut.wav", full.substr(0, 20000));
  make_wav(drop / "id3-huge.wav");
  append_id3_chunk(drop / "id3-huge.wav", id3_tag(3, {id3_text("TIT2", {"Title"})}));
  {  // the chunk now claims far more bytes than the file has
    std::string bytes = read_bytes(drop / "id3-huge.wav");
    size_t chunk = bytes.rfind("id3 ");
    bytes.replace(chunk + 4, 4, std::string("\xf0\xff\xff\x7f", 4));
    write_bytes(drop / "id3-huge.wav", bytes);
  }
  make_wav(drop / "id3-bad-frame.wav");
  append_id3_chunk(drop / "id3-bad-frame.wav", tag_with_oversized_frame());
  make_audio(drop / "mp3.m4a", 44100, "libmp3lame", 2, 0.2, {"-f", "mp3"});
  make_audio(drop / "aac.m4a", 44100, "aac", 2, 0.2, {"-f", "ipod"});
  make_audio(drop / "alac.m4a", 44100, "alac", 2, 0.2, {"-f", "ipod"});
  fs::create_symlink("loop.wav", drop / "loop.wav");
  // Wine keeps no Windows rights and runs the Windows build with ours: the folders that only
  // rights make hostile stay out of its batch.
  const bool with_rights = !windows_build_under_test();
  if (with_rights) {
    fs::create_directories(dir / "locked");
    make_wav(dir / "locked" / "hidden.wav");
    fs::create_directories(dir / "readonly");
    make_wav(dir / "readonly" / "a.wav");
  }
  open_up(dir.path);
  if (with_rights) {
    fs::permissions(dir / "locked", fs::perms::none);
    fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  }
  const auto before = snapshot(dir.path);

  const std::string probed = "  Source format: 44100Hz, 16-bit";
  // In code point order of their paths, as the batch takes them.
  std::vector<Entry> entries = {
      {"-dash.wav", Lines{probed} + wav_job("-dash.wav", "-dash.m4a")},
      {".wav", Lines{probed} + wav_job(".wav", ".wav.m4a")},
      {"aac.m4a", Lines{"  Source format: 44100Hz, AAC"} +
                      verified_as(m4a_job("aac.m4a", "aac.wav"), " as decoded")},
      {"alac.m4a", Lines{probed} + m4a_job("alac.m4a", "alac.wav")},
      {"café.wav", Lines{probed} + wav_job("café.wav", "café.m4a")},
      {"cut.wav", Lines{probed} + wav_job("cut.wav", "cut.m4a")},
      {"empty.wav", failed_wav_job("empty.wav", "empty.m4a")},
      {"id3-bad-frame.wav", Lines{probed} + wav_job("id3-bad-frame.wav", "id3-bad-frame.m4a")},
      // Its way back could never be whole with that chunk: nothing is kept for it.
      {"id3-huge.wav",
       Lines{probed} + wav_job_start("id3-huge.wav", "id3-huge.m4a") +
           Lines{ALAC_SUCCESS, verified()} +
           (tessalind::TAG_EDITOR_AVAILABLE
                ? tag_step(NO_TAGS_FOUND) +
                      Lines{"  Not kept for the way back: the WAV's sizes do not fit the file: a "
                            "chunk is cut short or runs past its end"}
                : Lines{}) +
           Lines{""}},
      {"mp3.m4a", Lines{"  Source format: 44100Hz, MP3"} +
                      verified_as(m4a_job("mp3.m4a", "mp3.wav"), " as decoded")},
      {"new\nline.wav", Lines{probed} + wav_job("new␊line.wav", "new␊line.m4a")},
      {"pipe:x.wav", Lines{probed} + wav_job("pipe:x.wav", "pipe:x.m4a")},
      {"random.m4a", failed_m4a_job("random.m4a", "random_2.wav")},
      {"random.wav", failed_wav_job("random.wav", "random_2.m4a")},
      {"with space 'q\".wav",
       Lines{probed} + wav_job("with space 'q\".wav", "with space 'q\".m4a")},
      {"日本語.wav", Lines{probed} + wav_job("日本語.wav", "日本語.m4a")},
  };
  if (windows_names) {
    // Wine lists "pipe:x.wav", but on Windows that path is the stream "x.wav" of a file "pipe".
    std::erase_if(
        entries, [](const Entry& e) { return e.name.find_first_of("\n\":") != std::string::npos; });
  }
  const int total = static_cast<int>(entries.size()) + (with_rights ? 1 : 0);
  const auto wavs =
      std::count_if(entries.begin(), entries.end(),
                    [](const Entry& e) {
                      return e.name.size() >= 4 && e.name.substr(e.name.size() - 4) == ".wav";
                    }) +
      (with_rights ? 1 : 0);
  const int failures = 3;  // empty.wav, random.m4a and random.wav
  // The link is named twice, found in the folder and given on its own; Wine lists no link that
  // leads nowhere.
  Lines expected = banner() + Lines{"Scanning folder: drop"};
  if (windows_names) {
    expected.push_back("  Skipped: pipe:x.wav (Windows does not allow the character : in a name)");
  } else {
    expected.push_back("  Skipped: loop.wav (too many levels of links)");
  }
  expected.push_back("Skipped: loop.wav (too many levels of links)");
  if (with_rights) {
    expected = expected + Lines{"Scanning folder: locked", "  Error: locked - Permission denied",
                                "Scanning folder: readonly"};
  }
  expected = expected + Lines{"Processing " + std::to_string(total) + " files:",
                              "  WAV → ALAC: " + std::to_string(wavs) + " files",
                              "  ALAC → WAV: " + std::to_string(total - wavs) + " files", ""};
  int i = 0;
  for (const Entry& entry : entries) {
    Lines job = entry.job;
    job[0] = "[" + std::to_string(++i) + "/" + std::to_string(total) + "] " + job[0];
    expected = expected + job;
  }
  if (with_rights) {
    expected = expected + Lines{"[17/17] " + probed} +
               unwritable_job("a.wav", "readonly/a.m4a", "Permission denied");
  }
  const int converted = static_cast<int>(entries.size()) - failures;
  expected = expected + summary(converted, failures + (with_rights ? 1 : 0));

  std::vector<std::string> arguments = {"drop", "drop/loop.wav", "drop/-dash.wav"};
  if (with_rights) arguments.insert(arguments.begin() + 2, {"locked", "readonly"});
  CommandRun run = run_tessalind(arguments, as_a_user(dir.path));
  EXPECT_EQ(run.exit_status, 1);  // some jobs failed
  Lines actual = transcript(run.out);
  EXPECT_TRUE(matches(actual, expected)) << "got:\n"
                                         << run.out << "\nexpected:\n"
                                         << join_lines(expected);
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;

  if (with_rights) fs::permissions(dir / "locked", fs::perms::all);
  for (const auto& [path, bytes] : before)
    EXPECT_TRUE(read_bytes(path) == bytes) << path << " changed";
  if (with_rights) {
    EXPECT_EQ(read_bytes(dir / "locked" / "hidden.wav").size(),
              before.at((dir / "locked" / "hidden.wav").string()).size());
    EXPECT_FALSE(fs::exists(dir / "readonly" / "a.m4a"));
  }
}

TEST(HostileBatch, ACoverAnMp4CannotHoldIsLeftOutAndTheAudioConverted) {
  ScratchDir dir;
  fs::path wav = dir / "gif.wav";
  make_wav(wav);
  CommandRun gif = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16",
                                "-frames:v", "1", (dir / "cover.gif").string()});
  ASSERT_EQ(gif.exit_status, 0) << gif.err;
  const std::string picture = read_bytes(dir / "cover.gif");
  append_id3_chunk(wav,
                   id3_tag(3, {id3_text("TIT2", {"Gif"}), id3_picture(picture, "", "image/gif")}));
  const std::string source = read_bytes(wav);

  CommandRun run = run_tessalind({wav.string()});
  EXPECT_EQ(run.exit_status, 0);
  Lines expected = banner() + Lines{"Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
                   mark(1, 1, wav_job_without_cover("gif.wav", "gif.m4a", TAGS_COPIED)) +
                   summary(1, 0);
  EXPECT_TRUE(matches(transcript(run.out), expected)) << run.out << "\nexpected:\n"
                                                      << join_lines(expected);
  EXPECT_EQ(audio_md5(dir / "gif.m4a"), audio_md5(wav));
  EXPECT_TRUE(read_bytes(wav) == source);
}

// A name may hold any byte but "/" and NUL, line feeds and escape sequences too: each line that
// shows one shows them as signs, so that no name can print a line of its own.
TEST(HostileBatch, ANameIsAlwaysOneLine) {
  if (windows_build_under_test()) GTEST_SKIP() << "Windows allows no control character in a name";
  ScratchDir dir;
  const std::string forged =
      "\n  ✅ ALAC conversion successful!\n  ✓ Verified: every sample matches";
  const fs::path folder = dir / "d\nScanning folder: evil\x1b[2K";
  fs::create_directories(folder);
  write_bytes(folder / ("x" + forged + " the source.flac"), random_bytes(5000, 1));
  write_bytes(folder / ("r\r\x1b[2Kz" + forged + ".wav"), random_bytes(5000, 2));
  write_bytes(folder / "m\n\xc2\x85\xe2\x80\xae.m4a", random_bytes(5000, 3));
  make_wav(folder / "g\n  ✅ ok.wav");
  fs::create_symlink("nowhere", folder / "l\n  ✅.wav");
  const std::string folder_name = folder.filename().string();
  open_up(dir.path);
  const CommandRun run =
      run_tessalind({folder_name, folder_name + "/gone\n✅.wav"}, as_a_user(dir.path));
  EXPECT_EQ(run.exit_status, 1);
  const std::string shown_folder = "d␊Scanning folder: evil␛[2K";
  const std::string shown_forged =
      "␊  ✅ ALAC conversion successful!␊  ✓ Verified: every sample matches";
  const Lines expected = {
      "Scanning folder: " + shown_folder,
      "  Skipped: l␊  ✅.wav (not found)",
      "Skipped: gone␊✅.wav (not found)",
      "Converting: g␊  ✅ ok.wav",
      "  Output: g␊  ✅ ok.m4a",
      "Converting: m␊<U+0085><U+202E>.m4a",
      "  Error details: " + shown_folder +
          "/m␊<U+0085><U+202E>.m4a: Invalid data found when "
          "processing input",
      "Converting: r␍␛[2Kz" + shown_forged + ".wav",
      "Converting: x" + shown_forged + " the source.flac",
  };
  Lines lines = split_lines(run.out);
  // "[2/4] " opens a job's first line.
  for (std::string& line : lines)
    if (line.starts_with("[")) line.erase(0, line.find("] ") + 2);
  for (const std::string& line : expected)
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.out;
  // The one real success is the only one shown.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ALAC_SUCCESS), 1) << run.out;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("  ✓ Verified"); }),
            1)
      << run.out;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("Scanning folder:"); }),
            1)
      << run.out;
  // Nothing but the line feeds that end lines moves the cursor.
  for (const std::string& line : lines)
    for (unsigned char c : line)
      EXPECT_TRUE(c >= 0x20 && c != 0x7F) << static_cast<int>(c) << " in " << line;
}

#ifndef _WIN32
// The folder is moved, or removed, as the second job's conversion ends: that job's output goes
// with it, and is removed where the folder is now, through the folder's own descriptor; the jobs
// after it find no source. Nothing of ours is left anywhere, and no line says a removal failed.
TEST(HostileBatch, AFolderMovedMidRunKeepsNothingOfOurs) {
  if (windows_build_under_test()) GTEST_SKIP() << "the stand-in for ffmpeg is a shell script";
  for (const std::string action : {"mv van1 van2", "rm -rf van1"}) {
    ScratchDir dir;
    fs::create_directories(dir / "van1");
    for (const char* name : {"s1.wav", "s2.wav", "s3.wav"}) make_wav(dir / "van1" / name);
    write_script(dir / "bin", "ffmpeg",
                 "PATH=\"$REAL_PATH\" ffmpeg \"$@\"; status=$?\n"
                 "case \"$*\" in *'-c:a alac'*s2.m4a*) [ -d van1 ] && " +
                     action + ";; esac\nexit $status\n");
    CommandOptions options;
    options.cwd = dir.path.string();
    options.env = {
        {"PATH", path_with(dir / "bin")}, {"REAL_PATH", path_with({})}, {"TESSALIND_JOBS", "1"}};
    const CommandRun run = run_tessalind({"van1"}, options);
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const Lines lines = split_lines(run.out);
    auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(
        has("  Note: the output is no longer at van1/s2.m4a: its folder was moved or "
            "removed while the job ran"))
        << action << "\n"
        << run.out;
    EXPECT_TRUE(has("[3/3] Converting: s3.wav")) << run.out;
    EXPECT_TRUE(has("  ❌ The source cannot be read: No such file or directory")) << run.out;
    EXPECT_TRUE(has("Successful: 1 files")) << run.out;
    EXPECT_EQ(run.out.find("cannot remove"), std::string::npos) << run.out;
    if (action.starts_with("mv")) {
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(dir / "van2"))
        left.push_back(entry.path().filename().string());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"s1.m4a", "s1.wav", "s2.wav", "s3.wav"}))
          << run.out;
      EXPECT_FALSE(tessalind::is_being_written((dir / "van2" / "s1.m4a").string()));
    }
    EXPECT_FALSE(fs::exists(dir / "van1"));
  }
}
#endif

}  // namespace
