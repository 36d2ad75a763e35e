// An interrupt while ffmpeg converts must take ffmpeg down with the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whether the process runs: a zombie has ended and only waits to be reaped, which under Wine,
// whose processes hang from init, may take a while.
bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string number, comm, state;
  if (!(stat >> number >> comm >> state)) return false;
  return state != "Z";
}

// The pid of the ffmpeg converting in the folder, or 0.
pid_t ffmpeg_working_in(const fs::path& folder) {
  std::vector<std::string> found = tools_working_in(folder, {"ffmpeg"});
  return found.empty() ? 0 : std::stoi(found.front());
}

pid_t start_tessalind(const fs::path& source, const fs::path& transcript,
                      const std::string& workers = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (!workers.empty()) setenv("TESSALIND_JOBS", workers.c_str(), 1);
    int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    if (const char* exe = windows_build_under_test()) {
      // Wine turns SIGINT into the console's Ctrl+C event.
      const char* wine = std::getenv("TESSALIND_WINE");
      execlp(wine, wine, exe, source.c_str(), static_cast<char*>(nullptr));
    }
    execl(TESSALIND_BINARY, TESSALIND_BINARY, source.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// What became of the program after a signal to its pid alone.
struct Ending {
  bool ended = false;  // within 5 seconds; killed after that
  int status = 0;      // as waitpid gives it
  long milliseconds = 0;
};

Ending interrupt_and_wait(pid_t program, int signal_number) {
  Ending ending;
  const auto sent = Clock::now();
  kill(program, signal_number);
  pid_t ended = 0;
  while ((ended = waitpid(program, &ending.status, WNOHANG)) == 0 &&
         Clock::now() - sent < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ending.milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
  ending.ended = ended == program;
  if (ended == 0) {
    kill(program, SIGKILL);
    waitpid(program, &ending.status, 0);
  }
  return ending;
}

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, StopsFfmpegAndEndsWithoutSummaryOrPause) {
  const int signal_number = GetParam();
  if (windows_build_under_test() && signal_number == SIGTERM)
    GTEST_SKIP() << "Wine ends a process on SIGTERM as TerminateProcess does, with no event";
  ScratchDir dir;
  fs::path source = dir / "long.wav";
  // Three minutes of noise keep the ALAC encoder busy for a while.
  CommandRun made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                 "anoisesrc=sample_rate=96000:duration=180:color=pink", "-ac", "2",
                                 "-c:a", "pcm_s24le", source.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string source_bytes = read_bytes(source);

  pid_t program = start_tessalind(source, dir / "transcript.txt");
  pid_t ffmpeg = 0;
  for (auto deadline = Clock::now() + std::chrono::seconds(30); !ffmpeg && Clock::now() < deadline;)
    if (!(ffmpeg = ffmpeg_working_in(dir.path)))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(ffmpeg, 0) << "ffmpeg never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const Ending ending = interrupt_and_wait(program, signal_number);
  const long took = ending.milliseconds;
  ASSERT_TRUE(ending.ended) << "still running " << took << " ms after the signal";
  RecordProperty("milliseconds_to_end", static_cast<int>(took));
  std::cout << "ended " << took << " ms after the signal\n";

  ASSERT_TRUE(WIFEXITED(ending.status));
  EXPECT_EQ(WEXITSTATUS(ending.status), 128 + signal_number);
  std::string transcript = read_bytes(dir / "transcript.txt");
  EXPECT_NE(transcript.find("  Executing ALAC conversion..."), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("Conversion Complete"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("Press Enter"), std::string::npos) << transcript;
  EXPECT_FALSE(is_running(ffmpeg)) << "ffmpeg " << ffmpeg << " outlived the program";
  EXPECT_EQ(tools_working_in(dir.path), std::vector<std::string>{});
  EXPECT_TRUE(read_bytes(source) == source_bytes) << "the source changed";
  // The half-written output is no data: it goes, and nothing else in the folder is touched.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"long.wav", "transcript.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// The outputs whose whole block, with its success, was printed: "Output: name" in a block that
// holds a "✅" and ends with its empty line.
std::vector<std::string> outputs_told_done(const std::string& transcript) {
  std::vector<std::string> told;
  size_t start = 0;
  for (size_t end; (end = transcript.find("\n\n", start)) != std::string::npos; start = end + 2) {
    const std::string block = transcript.substr(start, end - start);
    const size_t output = block.find("  Output: ");
    if (output == std::string::npos || block.find("✅") == std::string::npos) continue;
    const size_t name = output + std::string("  Output: ").size();
    told.push_back(block.substr(name, block.find('\n', name) - name));
  }
  std::sort(told.begin(), told.end());
  return told;
}

// With several workers, an interrupt stops every ffmpeg and ffprobe and removes every output
// whose success the console has not shown yet, finished or not.
TEST(Interrupt, SeveralChildrenStopAndOnlyOutputsToldDoneRemain) {
  ScratchDir dir;
  // The first two jobs take long (several seconds even for the Windows build's ffmpeg, which
  // is the faster); the short ones behind them finish and wait to be shown. Noise, so that a
  // finished short output is far larger than its header.
  auto noise = [&](const std::string& name, const std::string& seconds) {
    CommandRun made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                   "anoisesrc=sample_rate=96000:color=pink:duration=" + seconds,
                                   "-ac", "2", "-c:a", "pcm_s24le", (dir / name).string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
  };
  noise("a long.wav", "400");
  noise("b long.wav", "400");
  for (int i = 1; i <= 4; ++i) noise("c" + std::to_string(i) + ".wav", "0.5");
  const auto sources = snapshot(dir.path);

  pid_t program = start_tessalind(
      dir.path, dir.path.parent_path() / (dir.path.filename().string() + ".txt"), "3");
  // Two long conversions at once, and short outputs finished behind the first.
  auto finished_short = [&] {
    int finished = 0;
    for (int i = 1; i <= 4; ++i) {
      std::error_code ec;
      if (fs::file_size(dir / ("c" + std::to_string(i) + ".m4a"), ec) > 1000 && !ec) ++finished;
    }
    return finished;
  };
  size_t running = 0;
  int finished = 0;
  for (auto deadline = Clock::now() + std::chrono::seconds(60);
       (running < 2 || finished < 4) && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = tools_working_in(dir.path, {"ffmpeg"}).size();
    finished = finished_short();
  }
  ASSERT_GE(running, 2u) << "never two ffmpegs at once; " << finished << " short files finished";
  ASSERT_EQ(finished, 4) << "the short files never finished";

  const Ending ending = interrupt_and_wait(program, SIGINT);
  ASSERT_TRUE(ending.ended) << "still running " << ending.milliseconds << " ms after the signal";
  ASSERT_TRUE(WIFEXITED(ending.status));
  EXPECT_EQ(WEXITSTATUS(ending.status), 130);
  const fs::path transcript_path = dir.path.parent_path() / (dir.path.filename().string() + ".txt");
  const std::string transcript = read_bytes(transcript_path);
  fs::remove(transcript_path);
  EXPECT_EQ(tools_working_in(dir.path), std::vector<std::string>{});
  std::vector<std::string> made;
  for (const auto& [path, bytes] : snapshot(dir.path)) {
    if (sources.count(path)) EXPECT_TRUE(bytes == sources.at(path)) << path << " changed";
    else made.push_back(fs::path(path).filename().string());
  }
  // The long first job never ended, so no block after it was shown: nothing may remain.
  EXPECT_EQ(made, outputs_told_done(transcript)) << transcript;
  EXPECT_EQ(made, std::vector<std::string>{}) << transcript;
  EXPECT_EQ(transcript.find("Conversion Complete"), std::string::npos) << transcript;
}

// Keys waiting on our standard input belong to the closing pause. ffmpeg reads keys from
// whatever standard input it is given and stops early at a "q", writing a short file and
// still exiting 0, so a child that shared ours would turn a typed line into lost audio.
TEST(ConsoleInput, TypedLinesDoNotStopFfmpegAndAreLeftForThePause) {
  ScratchDir dir;
  fs::path source = dir / "long.wav";
  fs::path output = dir / "long.m4a";
  // A minute of audio: ffmpeg looks at the keyboard at least once before it is done.
  make_audio(source, 44100, "pcm_s16le", 2, 60.0);

  CommandOptions typed;
  typed.input = "q\nq\nq\nq\n";
  CommandRun run = run_tessalind({source.string()}, typed);

  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\n  ✅ ALAC conversion successful!\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nSuccessful: 1 files\nFailed: 0 files\n"), std::string::npos) << run.out;
  std::vector<std::string> lines = split_lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Press Enter to exit...") << run.out;

  ASSERT_TRUE(fs::exists(output)) << run.out;
  nlohmann::json wav = audio_stream(source);
  nlohmann::json alac = audio_stream(output);
  EXPECT_EQ(alac.value("codec_name", ""), "alac");
  EXPECT_EQ(alac.value("sample_rate", ""), "44100");
  EXPECT_EQ(alac.value("channels", 0), 2);
  EXPECT_EQ(wav.value("duration_ts", 0), 2646000);
  EXPECT_EQ(alac.value("time_base", ""), "1/44100");
  EXPECT_EQ(alac.value("duration_ts", 0), wav.value("duration_ts", 0))
      << "the file holds " << alac.value("duration", "no") << " seconds of the 60";
  EXPECT_EQ(audio_md5(output), audio_md5(source));
}

}  // namespace
