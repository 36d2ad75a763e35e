// The Windows runner against a real child: what its C runtime parses is exactly our argv,
// standard input is the null device, both pipes drain, and programs are found where we
// say and only there.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"
#include "test_support.h"
#include "text.h"

namespace {

using namespace tessalind;

// The echo child sits beside this test program, where the runner looks first.
const char* const ECHO = "echo_args";

std::vector<std::string> echoed_arguments(const std::string& out) {
  std::vector<std::string> arguments;
  size_t start = 0;
  for (size_t end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
    arguments.push_back(out.substr(start, end - start));
  return arguments;
}

struct EnvGuard {
  EnvGuard(const char* name, const std::string& value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old;
    SetEnvironmentVariableA(name, value.c_str());
    _putenv_s(name, value.c_str());
  }
  ~EnvGuard() {
    SetEnvironmentVariableA(name, saved.empty() ? nullptr : saved.c_str());
    _putenv_s(name, saved.c_str());
  }
  const char* name;
  std::string saved;
};

TEST(RunChildWin32, TheChildParsesExactlyOurArguments) {
  const std::vector<std::string> arguments = {
      "plain",
      "two words",
      "",
      "say \"hi\"",
      "C:\\folder\\",
      "C:\\folder with space\\",
      "back\\\\slashes\\\\",
      "a\\\"b",
      "\\\\server\\share\\x.wav",
      "\"",
      "\\",
      "tab\there",
      "-metadata",
      "title=\u65E5\u672C\u8A9E \u00E9\u00E8 \U0001F3B5",
      "100%",
      "^&|<>",
  };
  std::vector<std::string> argv = {ECHO};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Ran run = ran(argv, Capture::Strict, Capture::Strict);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> echoed = echoed_arguments(run.out);
  EXPECT_EQ(echoed, arguments);
  // Nothing ever reaches the child's standard input: it reads the null device.
  EXPECT_EQ(run.out.substr(run.out.rfind('\0') + 1), "stdin:0");
}

TEST(RunChildWin32, BothPipesDrainAndTheExitCodeComesBack) {
  EnvGuard bulk("ECHO_BULK", "2048");  // two megabytes on each stream
  EnvGuard code("ECHO_EXIT", "3");
  std::string watched;
  Ran run = ran({ECHO, "x"}, Capture::Strict, Capture::Lossy,
                [&](std::string_view piece) { watched.append(piece); });
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.err.size(), 2048u * 1024);
  EXPECT_EQ(watched.size(), 2048u * 1024);
  EXPECT_EQ(run.out.size(), 2048u * 1024 + std::string("x").size() + 1 + 7);
}

// A child whose job has failed elsewhere is ended as soon as its stop flag goes up, silent or
// not, rather than run its sixty seconds.
TEST(RunChildWin32, AStopFlagEndsTheChildAtOnce) {
  EnvGuard pause("ECHO_SLEEP_MS", "60000");
  std::atomic<bool> stop = false;
  ChildRequest request{{ECHO, "x"}, Capture::Strict, Capture::Discard};
  request.stop = &stop;
  std::thread raiser([&] {
    Sleep(300);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  ChildResult result;
  std::string error;
  ASSERT_TRUE(run_child(request, &result, &error)) << error;
  raiser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_NE(result.exit_status, 0);
}

// Workers start children at once: every start succeeds, and each child's whole output, past
// what a pipe holds, reaches the thread that started it and no other. Under Wine without its
// preloader, about one start in several thousand fails with "Internal error": Wine's loader
// died before the child ran, and said "failed to map the shared user data".
TEST(RunChildWin32, ChildrenStartedFromSeveralThreadsAtOnceEachReachTheirOwnThread) {
  constexpr int THREADS = 4, RUNS = 50;
  constexpr size_t BULK = 80 * 1024;
  EnvGuard bulk("ECHO_BULK", "80");  // 80 KiB on each stream
  std::vector<std::string> faults[THREADS];
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&faults, t, BULK] {
      for (int i = 0; i < RUNS; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        Ran run = ran({ECHO, tag}, Capture::Strict, Capture::Lossy);
        if (!run.started) {
          faults[t].push_back(tag + " not started: " + run.error);
        } else if (run.exit_status != 0 || run.err.size() != BULK || run.out.size() < BULK ||
                   echoed_arguments(run.out.substr(BULK)) != std::vector<std::string>{tag}) {
          faults[t].push_back(
              tag + ": status " + std::to_string(run.exit_status) + ", " +
              std::to_string(run.out.size()) + " bytes out, " + std::to_string(run.err.size()) +
              " bytes err, ending " +
              run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 20)));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(faults[t], std::vector<std::string>{}) << t;
}

TEST(RunChildWin32, DiscardedStreamsAndAMissingProgram) {
  Ran run = ran({ECHO, "x"}, Capture::Discard, Capture::Discard);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.out, "");
  Ran missing = ran({"no-such-program-here"}, Capture::Strict, Capture::Strict);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error.find("no-such-program-here"), std::string::npos) << missing.error;
}

TEST(FindProgramWin32, BesideUsThenPathButNeverTheCurrentFolder) {
  ScratchDir dir;
  const std::string echo_bytes = read_bytes("echo_args.exe");
  write_bytes(dir / "planted.exe", echo_bytes);
  EXPECT_TRUE(find_program(ECHO));  // beside this program
  EXPECT_TRUE(find_program("echo_args.exe"));
  {
    CwdGuard cwd(dir.path);
    // A dropped folder could hold an ffmpeg.exe of anyone's making: it is never looked at.
    EXPECT_FALSE(find_program("planted"));
    Ran run = ran({"planted"}, Capture::Strict, Capture::Strict);
    EXPECT_FALSE(run.started);
  }
  const char* old_path = std::getenv("PATH");
  EnvGuard path("PATH", dir.path.string() + ";" + (old_path ? old_path : ""));
  EXPECT_TRUE(find_program("planted"));
  Ran run = ran({"planted", "found"}, Capture::Strict, Capture::Strict);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(echoed_arguments(run.out), std::vector<std::string>{"found"});
}

}  // namespace
