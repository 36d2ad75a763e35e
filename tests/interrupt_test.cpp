// An interrupt, a hang-up or a reader gone while ffmpeg converts must take ffmpeg down with the
// program and leave no output that the console did not tell of.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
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

// Whether the child still runs two seconds after the program ended. Our cleanup reaps its
// children before it exits; under Wine a terminated process's Linux side may take a moment
// more to go, on a busy machine. A child left running runs for minutes.
bool outlives_the_program(pid_t pid) {
  for (int i = 0; i < 40 && is_running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return is_running(pid);
}

// The pids of the ffmpegs converting in the folder once there are `count` of them; fewer when
// they do not come within two minutes, which only a program that never starts them takes.
std::vector<pid_t> wait_for_ffmpegs(const fs::path& folder, size_t count) {
  std::vector<std::string> found;
  for (auto deadline = Clock::now() + std::chrono::seconds(120);
       (found = tools_working_in(folder, {"ffmpeg"})).size() < count && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<pid_t> pids;
  for (const std::string& pid : found) pids.push_back(std::stoi(pid));
  return pids;
}

// Whether ffmpeg has written into its output within two minutes. The program claims the name
// with an empty file before ffmpeg starts; ffmpeg's first bytes come once it runs, when it is
// recorded for the cleanup and, on Windows, in the job that dies with the program.
bool wait_for_output_bytes(const fs::path& output) {
  std::error_code ec;
  for (auto deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;) {
    if (fs::file_size(output, ec) > 0 && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Pink noise, 96 kHz 24-bit stereo, which ffmpeg's ALAC encoder takes about a second for every
// 45 seconds of.
void make_noise(const fs::path& path, int seconds) {
  CommandRun made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                 std::string("anoisesrc=sample_rate=96000:color=pink:duration=")
                                     .append(std::to_string(seconds)),
                                 "-ac", "2", "-c:a", "pcm_s24le", path.string()});
  if (made.exit_status != 0) throw std::runtime_error(made.err);
}

struct Launch {
  std::string workers;          // TESSALIND_JOBS, when not empty
  bool ignore_hangups = false;  // as nohup starts a program
  std::string output = {};      // TESSALIND_OUTPUT, from the source's folder, when not empty
};

// Starts the program on `source` with `out` as its standard output and no input. It gets the
// signals as a shell gives them to a command, whatever the test runner was given.
pid_t start_tessalind(const fs::path& source, int out, const Launch& launch = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
    if (launch.ignore_hangups) signal(SIGHUP, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!launch.workers.empty()) setenv("TESSALIND_JOBS", launch.workers.c_str(), 1);
    if (!launch.output.empty()) {
      setenv("TESSALIND_OUTPUT", launch.output.c_str(), 1);
      if (chdir(source.parent_path().c_str()) != 0) _exit(126);
    }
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

// Starts the program with its standard output written to the file `transcript`.
pid_t start_tessalind(const fs::path& source, const fs::path& transcript,
                      const Launch& launch = {}) {
  int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = start_tessalind(source, out, launch);
  close(out);
  return pid;
}

// What became of the program.
struct Ending {
  bool ended = false;  // within the time given; killed after that
  int status = 0;      // as waitpid gives it
  long milliseconds = 0;
};

Ending wait_for_end(pid_t program, std::chrono::seconds limit) {
  Ending ending;
  const auto start = Clock::now();
  pid_t ended = 0;
  while ((ended = waitpid(program, &ending.status, WNOHANG)) == 0 && Clock::now() - start < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ending.milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ending.ended = ended == program;
  if (ended == 0) {
    kill(program, SIGKILL);
    waitpid(program, &ending.status, 0);
  }
  return ending;
}

// A signal to the program's pid alone, and its end. A program that takes a minute has hung:
// ignoring the signal, it would have finished its conversion in seconds.
Ending interrupt_and_wait(pid_t program, int signal_number) {
  kill(program, signal_number);
  return wait_for_end(program, std::chrono::seconds(60));
}

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, StopsFfmpegAndEndsWithoutSummaryOrPause) {
  const int signal_number = GetParam();
  if (windows_build_under_test() && signal_number != SIGINT)
    GTEST_SKIP() << "Wine turns only SIGINT into a console event; the Windows build's others "
                    "(Ctrl+Break, the console closed) cannot be sent from here";
  ScratchDir dir;
  fs::path source = dir / "long.wav";
  // Three minutes of noise keep the ALAC encoder busy for a while.
  make_noise(source, 180);
  const std::string source_bytes = read_bytes(source);

  FileShownOnFailure shown("the program's output", dir / "transcript.txt");
  pid_t program = start_tessalind(source, dir / "transcript.txt");
  const std::vector<pid_t> ffmpeg = wait_for_ffmpegs(dir.path, 1);
  ASSERT_FALSE(ffmpeg.empty()) << "waited two minutes for ffmpeg to start";
  ASSERT_TRUE(wait_for_output_bytes(dir / "long.m4a"))
      << "waited two minutes for ffmpeg to write into long.m4a";

  const Ending ending = interrupt_and_wait(program, signal_number);
  const long took = ending.milliseconds;
  ASSERT_TRUE(ending.ended) << "still running " << took << " ms after the signal";
  RecordProperty("milliseconds_to_end", static_cast<int>(took));
  std::cout << "ended " << took << " ms after the signal\n";

  EXPECT_TRUE(WIFEXITED(ending.status)) << "ended by signal " << WTERMSIG(ending.status);
  EXPECT_EQ(WEXITSTATUS(ending.status), 128 + signal_number);
  std::string transcript = read_bytes(dir / "transcript.txt");
  EXPECT_NE(transcript.find("  Executing ALAC conversion..."), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("Conversion Complete"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("Press Enter"), std::string::npos) << transcript;
  EXPECT_FALSE(outlives_the_program(ffmpeg.front()))
      << "ffmpeg " << ffmpeg.front() << " outlived the program";
  EXPECT_EQ(tools_working_in(dir.path), std::vector<std::string>{});
  EXPECT_TRUE(read_bytes(source) == source_bytes) << "the source changed";
  // The half-written output is no data: it goes, and nothing else in the folder is touched.
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"long.wav", "transcript.txt"}));
}

// The keyboard's interrupt, kill's default, the terminal's hang-up and a closed pipe's signal.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const auto& info) {
                           return std::string("SIG").append(sigabbrev_np(info.param));
                         });

// Started as nohup starts it, the program and its ffmpeg go on through a hang-up and finish.
TEST(Hangup, IgnoredFromTheStartTheRunGoesOn) {
  if (windows_build_under_test()) GTEST_SKIP() << "nohup is for the POSIX build";
  ScratchDir dir;
  make_noise(dir / "long.wav", 60);
  FileShownOnFailure shown("the program's output", dir / "transcript.txt");
  pid_t program = start_tessalind(dir / "long.wav", dir / "transcript.txt",
                                  {.workers = "", .ignore_hangups = true});
  const std::vector<pid_t> ffmpeg = wait_for_ffmpegs(dir.path, 1);
  EXPECT_FALSE(ffmpeg.empty()) << "waited two minutes for ffmpeg to start";
  // A terminal's hang-up reaches the program and its ffmpeg alike.
  kill(program, SIGHUP);
  for (pid_t child : ffmpeg) kill(child, SIGHUP);

  const Ending ending = wait_for_end(program, std::chrono::seconds(RUN_LIMIT_SECONDS));
  ASSERT_TRUE(ending.ended) << "waited " << RUN_LIMIT_SECONDS << " s for the program to end";
  ASSERT_TRUE(WIFEXITED(ending.status)) << "ended by signal " << WTERMSIG(ending.status);
  EXPECT_EQ(WEXITSTATUS(ending.status), 0);
  const std::string transcript = read_bytes(dir / "transcript.txt");
  EXPECT_NE(transcript.find("\nSuccessful: 1 files\n"), std::string::npos) << transcript;
  EXPECT_EQ(names_in(dir.path),
            (std::vector<std::string>{"long.m4a", "long.wav", "transcript.txt"}));
}

// Reads from `fd` until the first line has come, as `head -1` does; false when none comes
// within 30 seconds.
bool read_first_line(int fd) {
  std::string read_so_far;
  char buffer[4096];
  for (auto deadline = Clock::now() + std::chrono::seconds(30);
       read_so_far.find('\n') == std::string::npos && Clock::now() < deadline;) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    read_so_far.append(buffer, static_cast<size_t>(n));
  }
  return read_so_far.find('\n') != std::string::npos;
}

// The program's standard output is a pipe whose reader takes the first line and leaves while
// `running` ffmpegs convert.
struct ReaderLeaves {
  const char* name;
  std::vector<std::pair<std::string, int>> sources;  // name, seconds of noise
  const char* workers;
  size_t running;
};

void PrintTo(const ReaderLeaves& run, std::ostream* out) { *out << run.name; }

class ReaderGone : public ::testing::TestWithParam<ReaderLeaves> {};

// The program finds the reader gone at its next line, whenever that comes, and stops as an
// interrupt stops it: no output whose success the reader was not shown is left.
TEST_P(ReaderGone, EveryChildStopsAndNoOutputIsLeft) {
  if (windows_build_under_test())
    GTEST_SKIP() << "the Windows build's closed pipe is not checked under Wine yet";
  const ReaderLeaves& run = GetParam();
  ScratchDir dir;
  std::vector<std::string> sources;
  for (const auto& [name, seconds] : run.sources) {
    make_noise(dir / name, seconds);
    sources.push_back(name);
  }
  std::sort(sources.begin(), sources.end());

  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t program = start_tessalind(dir.path, pipe_fds[1], {.workers = run.workers});
  close(pipe_fds[1]);
  EXPECT_TRUE(read_first_line(pipe_fds[0]));
  const std::vector<pid_t> ffmpegs = wait_for_ffmpegs(dir.path, run.running);
  EXPECT_GE(ffmpegs.size(), run.running) << "not as many ffmpegs at once as planned";
  close(pipe_fds[0]);

  const Ending ending = wait_for_end(program, std::chrono::seconds(60));
  ASSERT_TRUE(ending.ended) << "still running a minute after the reader left";
  EXPECT_TRUE(WIFEXITED(ending.status)) << "ended by signal " << WTERMSIG(ending.status);
  EXPECT_EQ(WEXITSTATUS(ending.status), 128 + SIGPIPE);
  for (pid_t ffmpeg : ffmpegs)
    EXPECT_FALSE(outlives_the_program(ffmpeg)) << ffmpeg << " outlived the program";
  EXPECT_EQ(tools_working_in(dir.path), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir.path), sources);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, ReaderGone,
    ::testing::Values(
        // The reader leaves during the one conversion: its end can no longer be told.
        ReaderLeaves{"DuringOneFile", {{"long.wav", 60}}, "1", 1},
        // The first file ends with the reader gone while a long one still converts and short
        // ones finished behind it wait to be shown.
        ReaderLeaves{"InAFolder",
                     {{"a.wav", 60}, {"b long.wav", 180}, {"c1.wav", 1}, {"c2.wav", 1}},
                     "3",
                     2}),
    [](const auto& info) { return std::string(info.param.name); });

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
// Not every run has a console to tell: a program started with its standard output closed
// (as from a shortcut with no console) fails each write, but no reader has gone, so its files
// are converted all the same.
TEST(NoConsole, StandardOutputClosedFromTheStartTheFilesAreConverted) {
  ScratchDir dir;
  make_audio(dir / "a.wav", 44100, "pcm_s16le", 2, 0.5);
  CommandOptions options;
  options.prefix = {"sh", "-c", "exec \"$@\" >&-", "sh"};
  const CommandRun run = run_tessalind({(dir / "a.wav").string()}, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "a.m4a"));
}

TEST(Interrupt, SeveralChildrenStopAndOnlyOutputsToldDoneRemain) {
  ScratchDir dir;
  // The first two jobs take long (several seconds even for the Windows build's ffmpeg, which
  // is the faster); the short ones behind them finish and wait to be shown. Noise, so that a
  // finished short output is far larger than its header.
  make_noise(dir / "a long.wav", 400);
  make_noise(dir / "b long.wav", 400);
  for (int i = 1; i <= 4; ++i) make_noise(dir / ("c" + std::to_string(i) + ".wav"), 1);
  const auto sources = snapshot(dir.path);

  // The transcript lies beside the folder, whose every file the test counts; it goes after it
  // is shown.
  const fs::path transcript_path = dir.path.parent_path() / (dir.path.filename().string() + ".txt");
  FileShownOnFailure shown("the program's output", transcript_path, true);
  pid_t program = start_tessalind(dir.path, transcript_path, {.workers = "3"});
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
  ASSERT_GE(running, 2u) << "waited a minute for two ffmpegs at once; " << finished
                         << " short files finished";
  ASSERT_EQ(finished, 4) << "waited a minute for the short files to finish";

  const Ending ending = interrupt_and_wait(program, SIGINT);
  ASSERT_TRUE(ending.ended) << "still running " << ending.milliseconds << " ms after the signal";
  ASSERT_TRUE(WIFEXITED(ending.status));
  EXPECT_EQ(WEXITSTATUS(ending.status), 130);
  const std::string transcript = read_bytes(transcript_path);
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

// A long file alone on two workers is coded in two pieces at once: an interrupt while both run
// stops each piece's ffmpeg and leaves nothing of ours, no piece, no list of them, no output.
TEST(Interrupt, ALongFileCodedInPiecesLeavesNothing) {
  ScratchDir dir;
  make_noise(dir / "set.wav", 240);
  const fs::path transcript_path = dir.path.parent_path() / (dir.path.filename().string() + ".txt");
  FileShownOnFailure shown("the program's output", transcript_path, true);
  pid_t program = start_tessalind(dir / "set.wav", transcript_path, {.workers = "2"});
  const std::vector<pid_t> pieces = wait_for_ffmpegs(dir.path, 2);
  ASSERT_EQ(pieces.size(), 2u) << "waited two minutes for both pieces' ffmpegs";
  const Ending ending = interrupt_and_wait(program, SIGINT);
  ASSERT_TRUE(ending.ended) << "still running " << ending.milliseconds << " ms after the signal";
  ASSERT_TRUE(WIFEXITED(ending.status));
  EXPECT_EQ(WEXITSTATUS(ending.status), 130);
  for (pid_t piece : pieces) EXPECT_FALSE(outlives_the_program(piece)) << piece;
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"set.wav"});
}

// An output folder made for the file goes with its unfinished output: an interrupt leaves no
// folder of ours behind, empty or not, and the folders that were there stay.
TEST(Interrupt, TheFoldersMadeForAnUnfinishedOutputGoWithIt) {
  ScratchDir dir;
  make_noise(dir / "long.wav", 180);
  fs::create_directories(dir / "archive");
  const fs::path transcript_path = dir.path.parent_path() / (dir.path.filename().string() + ".txt");
  FileShownOnFailure shown("the program's output", transcript_path, true);
  pid_t program = start_tessalind(dir / "long.wav", transcript_path,
                                  {.workers = "1", .output = "archive/new/deep"});
  ASSERT_TRUE(wait_for_output_bytes(dir / "archive/new/deep/long.m4a"))
      << "waited two minutes for ffmpeg to write into archive/new/deep/long.m4a";
  const Ending ending = interrupt_and_wait(program, SIGINT);
  ASSERT_TRUE(ending.ended) << "still running " << ending.milliseconds << " ms after the signal";
  ASSERT_TRUE(WIFEXITED(ending.status));
  EXPECT_EQ(WEXITSTATUS(ending.status), 130);
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"archive", "long.wav"}));
  EXPECT_EQ(names_in(dir / "archive"), std::vector<std::string>{});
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
