// The Windows build as Windows users run it, under Wine: where it finds ffmpeg.exe, the path
// forms it takes, and names in any script. Skipped unless TESSALIND_WINDOWS_EXE names the
// build; the outputs are read with this system's own ffmpeg.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "transcript.h"

namespace {

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows_build_under_test()) GTEST_SKIP() << "TESSALIND_WINDOWS_EXE is not set";
    exe_folder = fs::path(windows_build_under_test()).parent_path();
  }

  // Runs a copy of tessalind.exe from `program_folder`, with WINEPATH as Windows' PATH.
  CommandRun run_copy(const fs::path& program_folder, const std::vector<std::string>& arguments,
                      const std::string& wine_path, const fs::path& cwd) {
    fs::create_directories(program_folder);
    fs::copy_file(windows_build_under_test(), program_folder / "tessalind.exe",
                  fs::copy_options::overwrite_existing);
    const char* wine = std::getenv("TESSALIND_WINE");
    std::vector<std::string> argv = {wine ? wine : "wine",
                                     (program_folder / "tessalind.exe").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandOptions options;
    options.cwd = cwd.string();
    options.env["WINEPATH"] = wine_path;
    CommandRun run = run_command(argv, options);
    show_on_failure("tessalind.exe from " + program_folder.string(), whole_output(run));
    return run;
  }

  // The tools, copied into `folder`.
  void place_tools(const fs::path& folder, const std::vector<std::string>& names) {
    fs::create_directories(folder);
    for (const std::string& name : names)
      fs::copy_file(exe_folder / name, folder / name, fs::copy_options::overwrite_existing);
  }

  void wav(const fs::path& path) { make_audio(path, 44100, "pcm_s24le", 2, 0.2, {"-f", "wav"}); }

  fs::path exe_folder;
  ScratchDir dir;
};

// Z: is the Linux root under Wine; the Windows form of a path here.
std::string drive_form(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

TEST_F(Windows, TheToolsAreFoundBesideTheProgramAndAlongPathButNotInTheCurrentFolder) {
  wav(dir / "a.wav");
  place_tools(dir / "tools", {"ffmpeg.exe", "ffprobe.exe"});
  place_tools(dir / "half", {"ffmpeg.exe"});
  // A folder the user dropped may hold anyone's ffmpeg.exe; it is never run.
  place_tools(dir / "dropped", {"ffmpeg.exe", "ffprobe.exe"});
  wav(dir / "dropped" / "b.wav");
  struct Case {
    const char* what;
    fs::path program_folder;
    std::string wine_path;
    fs::path cwd;
    Lines missing;  // empty: the conversion runs
  };
  const Case cases[] = {
      {"nowhere", dir / "p1", "", dir.path, {"Missing: ffmpeg.exe", "Missing: ffprobe.exe"}},
      {"only ffmpeg beside", dir / "half", "", dir.path, {"Missing: ffprobe.exe"}},
      {"in the current folder only",
       dir / "p2",
       "",
       dir / "dropped",
       {"Missing: ffmpeg.exe", "Missing: ffprobe.exe"}},
      {"beside the program", dir / "tools", "", dir.path, {}},
      {"along PATH", dir / "p3", drive_form(dir / "tools"), dir.path, {}},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "a.m4a");
    CommandRun run = run_copy(c.program_folder, {"a.wav"}, c.wine_path, c.cwd);
    if (!c.missing.empty()) {
      EXPECT_EQ(transcript(run.out), missing_tools(c.missing)) << c.what;
      EXPECT_FALSE(fs::exists(dir / "a.m4a")) << c.what;
    } else {
      const Lines converted = banner() + Lines{"Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
                              mark(1, 1, wav_job("a.wav", "a.m4a"), "44100Hz, 24-bit") +
                              summary(1, 0);
      EXPECT_EQ(transcript(run.out), converted) << c.what;
      EXPECT_EQ(audio_md5(dir / "a.m4a"), audio_md5(dir / "a.wav")) << c.what;
    }
  }
}

TEST_F(Windows, DrivePathsAndForwardSlashesWorkAndAreShownInTheWindowsForm) {
  fs::create_directories(dir / "music" / "inner");
  wav(dir / "music" / "inner" / "a.wav");
  wav(dir / "music" / "b.wav");
  place_tools(dir / "tools", {"ffmpeg.exe", "ffprobe.exe"});
  // "Z:\...\music" as a folder, "Z:/.../b.wav" with forward slashes.
  const std::string folder = drive_form(dir / "music" / "inner");
  std::string forward = "Z:" + (dir / "music" / "b.wav").string();
  CommandRun run = run_copy(dir / "tools", {folder, forward}, "", dir.path);
  EXPECT_NE(run.out.find("Scanning folder: inner\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Successful: 2 files"), std::string::npos) << run.out;
  EXPECT_EQ(audio_md5(dir / "music" / "inner" / "a.m4a"),
            audio_md5(dir / "music" / "inner" / "a.wav"));
  EXPECT_EQ(audio_md5(dir / "music" / "b.m4a"), audio_md5(dir / "music" / "b.wav"));
}

// ffmpeg is given every path in the "\\?\" form; what it says of one names it as the user did.
TEST_F(Windows, FfmpegsWordsNameThePathAsItWasGiven) {
  fs::create_directories(dir / "brk");
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  write_bytes(dir / "brk" / "broken.wav", bytes);
  place_tools(dir / "tools", {"ffmpeg.exe", "ffprobe.exe"});
  for (const std::string& given :
       {std::string("brk\\broken.wav"), drive_form(dir / "brk" / "broken.wav")}) {
    CommandRun run = run_copy(dir / "tools", {given}, "", dir.path);
    EXPECT_NE(run.out.find("Failed: 1 files"), std::string::npos) << run.out;
    const size_t details = run.out.find("  Error details: ");
    ASSERT_NE(details, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(given + ": ", details), std::string::npos) << given << "\n" << run.out;
    EXPECT_EQ(run.out.find("\\\\?\\"), std::string::npos) << run.out;
  }
}

TEST_F(Windows, FoldersPastTheOldPathLimitAreScannedAndConverted) {
  fs::path folder = dir.path;
  for (char c : {'a', 'b', 'c'}) folder /= std::string(90, c) + "\u00E9";
  fs::create_directories(folder);
  wav(folder / "song.wav");
  ASSERT_GT(drive_form(folder / "song.m4a").size(), 280u);
  place_tools(dir / "tools", {"ffmpeg.exe", "ffprobe.exe"});
  CommandRun run = run_copy(dir / "tools", {drive_form(folder)}, "", dir.path);
  EXPECT_NE(run.out.find("Successful: 1 files"), std::string::npos) << run.out;
  EXPECT_EQ(audio_md5(folder / "song.m4a"), audio_md5(folder / "song.wav"));
}

TEST_F(Windows, NamesInAnyScriptArriveWhole) {
  place_tools(dir / "tools", {"ffmpeg.exe", "ffprobe.exe"});
  const std::string names[] = {"日本語の曲.wav", "Café Müller.wav", "🎵 emoji.wav", "Ελληνικά.wav"};
  std::vector<std::string> arguments;
  for (const std::string& name : names) {
    wav(dir / name);
    arguments.push_back(name);
  }
  CommandRun run = run_copy(dir / "tools", arguments, "", dir.path);
  EXPECT_NE(run.out.find("Successful: 4 files"), std::string::npos) << run.out;
  for (const std::string& name : names) {
    const std::string output = name.substr(0, name.size() - 4) + ".m4a";
    EXPECT_NE(run.out.find("  Output: " + output + "\n"), std::string::npos) << output;
    EXPECT_EQ(audio_md5(dir / output), audio_md5(dir / name)) << output;
  }
}

// Whether an MP4 file has its top-level "moov" box, which ffmpeg writes only as it finishes.
bool has_movie_box(const fs::path& path) {
  const std::string bytes = read_bytes(path);
  auto number = [&](size_t at, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  for (uint64_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = number(at, 4);
    if (bytes.compare(at + 4, 4, "moov") == 0) return true;
    if (size == 1 && at + 16 <= bytes.size()) size = number(at + 8, 8);
    if (size < 8) return false;  // a box to the end of the file, or no box at all
    at += size;
  }
  return false;
}

// Killed outright, the program can clean nothing up; the job its children run in closes
// with it, and the system ends them.
TEST_F(Windows, AKilledProgramTakesItsFfmpegWithIt) {
  const fs::path source = dir / "long.wav";
  CommandRun made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                 "anoisesrc=sample_rate=96000:duration=180:color=pink", "-ac", "2",
                                 "-c:a", "pcm_s24le", source.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const fs::path transcript = dir.path.parent_path() / (dir.path.filename().string() + ".txt");
  FileShownOnFailure shown("the program's output", transcript, true);
  pid_t program = fork();
  if (program == 0) {
    int null = open("/dev/null", O_RDWR);
    int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(out, 1);
    const char* wine = std::getenv("TESSALIND_WINE");
    execlp(wine, wine, windows_build_under_test(), source.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // ffmpeg.exe's first bytes in the output, which the program claimed empty, come once it
  // runs: after it was put in the job, which it is created suspended to join first.
  const fs::path output = dir / "long.m4a";
  std::error_code ec;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(fs::file_size(output, ec) > 0 && !ec)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "waited two minutes for ffmpeg.exe to write into long.m4a";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(program, SIGKILL);
  int status = 0;
  waitpid(program, &status, 0);
  // The system ends the job's processes as it closes. A child left out of it would go on to
  // the end of its conversion, within seconds, and finish the file with its "moov" box.
  bool ended = false;
  for (auto end_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !(ended = tools_working_in(dir.path, {"ffmpeg"}).empty()) &&
       std::chrono::steady_clock::now() < end_deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ended) << "waited two minutes for ffmpeg.exe to end";
  EXPECT_FALSE(has_movie_box(output))
      << "ffmpeg.exe outlived the killed program and finished " << output;
}

}  // namespace
