// The child-process runner, on small shell scripts.
#include "subprocess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "interrupt.h"
#include "test_support.h"

namespace {

using namespace tessalind;

Ran sh(const std::string& script, Capture out, Capture err) {
  return ran({"sh", "-c", script}, out, err);
}

TEST(RunChild, ReadsBothStreamsWhileTheChildWritesMegabytes) {
  // 10 MB on each stream: a runner that read one after the other would stall the child.
  Ran run =
      sh("head -c 10000000 /dev/zero | tr '\\0' e >&2; "
         "head -c 10000000 /dev/zero | tr '\\0' o; exit 3",
         Capture::Lossy, Capture::Lossy);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out.size(), 10000000u);
  EXPECT_EQ(run.err.size(), 10000000u);
  EXPECT_EQ(run.err.find_first_not_of('e'), std::string::npos);
}

TEST(RunChild, TurnsEveryCarriageReturnIntoALineFeed) {
  Ran run = sh("printf 'a\\r\\nb\\rc\\r\\r\\nd'", Capture::Strict, Capture::Discard);
  EXPECT_EQ(run.out, "a\nb\nc\n\nd");
}

TEST(RunChild, StrictCaptureRejectsWhatLossyCaptureDrops) {
  const std::string script = "printf 'caf\\303\\251 \\377ok\\n'";
  Ran strict = sh(script, Capture::Strict, Capture::Discard);
  EXPECT_FALSE(strict.out_valid);
  Ran lossy = sh(script, Capture::Lossy, Capture::Discard);
  EXPECT_EQ(lossy.out, "caf\xc3\xa9 ok\n");
}

TEST(RunChild, DroppedAndDiscardedStreamsReachNobody) {
  // $$ is the shell itself, whose standard output is what the runner set up.
  Ran dropped = sh("echo loud; echo $(readlink /proc/$$/fd/1) >&2", Capture::Drop, Capture::Strict);
  EXPECT_EQ(dropped.out, "");
  EXPECT_EQ(dropped.err.rfind("pipe:", 0), 0u);  // dropped output is still read, so never blocks
  Ran discarded = sh("echo $(readlink /proc/$$/fd/1) >&2", Capture::Discard, Capture::Strict);
  EXPECT_EQ(discarded.err, "/dev/null\n");
}

TEST(RunChild, TheChildReadsNothingOfOurStandardInput) {
  // ffmpeg takes a "q" on its standard input as an order to stop early with status 0.
  Ran run = sh("readlink /proc/$$/fd/0; cat", Capture::Strict, Capture::Strict);
  EXPECT_EQ(run.out, "/dev/null\n");
  EXPECT_EQ(run.err, "");
}

TEST(RunChild, ArgumentsReachTheChildUnchangedWithoutAShell) {
  Ran run = ran({"printf", "%s|", "a b", "$HOME", "'q'", "; rm -rf /", ""}, Capture::Strict,
                Capture::Discard);
  EXPECT_EQ(run.out, "a b|$HOME|'q'|; rm -rf /||");
}

TEST(RunChild, AProgramThatCannotStartIsAFailureValue) {
  Ran run = ran({"tessalind-no-such-program"}, Capture::Strict, Capture::Strict);
  EXPECT_FALSE(run.started);
  EXPECT_NE(run.error.find("tessalind-no-such-program"), std::string::npos);
  EXPECT_NE(run.error.find("No such file"), std::string::npos);
}

TEST(RunChild, ReportsASignalAsOneHundredTwentyEightPlusItsNumber) {
  Ran run = sh("kill -KILL $$", Capture::Discard, Capture::Discard);
  EXPECT_EQ(run.exit_status, 128 + SIGKILL);
}

// A child whose job has failed elsewhere is killed as soon as its stop flag goes up, whether it
// is silent or writing, rather than run its sixty seconds; a flag never raised changes nothing.
TEST(RunChild, AStopFlagKillsTheChildAtOnce) {
  for (const char* script : {"exec sleep 60", "yes", "echo done"}) {
    std::atomic<bool> stop = false;
    const bool raise = std::string(script) != "echo done";
    ChildRequest request{{"sh", "-c", script}, Capture::Drop, Capture::Discard};
    request.stop = &stop;
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (raise) stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    ChildResult result;
    std::string error;
    const bool ran_it = run_child(request, &result, &error);
    raiser.join();
    ASSERT_TRUE(ran_it) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << script;
    if (raise) EXPECT_EQ(result.signal, SIGKILL) << script;
    else EXPECT_EQ(result.exit_status, 0);
  }
}

TEST(FindProgram, LooksAlongPathForExecutableFilesOnly) {
  ScratchDir dir;
  write_script(dir.path / "bin", "tessalind-fake", "exit 0\n");
  write_bytes(dir.path / "bin" / "not-executable", "x");
  fs::create_directory(dir.path / "bin" / "a-folder");
  {
    PathGuard path("/nowhere::" + (dir.path / "bin").string());
    EXPECT_TRUE(find_program("tessalind-fake"));
    EXPECT_FALSE(find_program("not-executable"));
    EXPECT_FALSE(find_program("a-folder"));
    EXPECT_FALSE(find_program("ffmpeg"));
  }
  EXPECT_TRUE(find_program("ffmpeg"));
  EXPECT_TRUE(find_program("ffprobe"));
}

// The cleanup ends the whole process, so it runs in a forked copy of this test. Two children
// run at once, from two threads; `owned` and `finished` are registered for removal,
// `forgotten` registered and then let go, as a printed success is.
void expect_interrupt_stops_children(int signal_number) {
  ScratchDir dir;
  const fs::path owned = dir / "owned.m4a", finished = dir / "finished.m4a",
                 forgotten = dir / "forgotten.m4a";
  write_bytes(owned, "half");
  write_bytes(finished, "whole but not told");
  write_bytes(forgotten, "whole");
  pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    stop_children_on_interrupt();
    for (const fs::path& path : {forgotten, owned, finished})
      remove_on_interrupt(path.string(), MadeFile{});
    forget_on_interrupt(forgotten.string());
    auto sleeper = [&](const std::string& name) {
      const std::string pid_file = (dir / name).string();
      ran({"sh", "-c",
           "echo $$ > '" + pid_file + ".tmp' && mv '" + pid_file + ".tmp' '" + pid_file +
               "' && exec sleep 60"},
          Capture::Drop, Capture::Drop);
    };
    std::thread first(sleeper, "first.pid");
    sleeper("second.pid");
    first.join();
    _exit(0);
  }
  std::vector<pid_t> children;
  for (const char* name : {"first.pid", "second.pid"}) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(dir / name) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(dir / name)) kill(runner, SIGKILL);
    ASSERT_TRUE(fs::exists(dir / name)) << "waited two minutes for the child to write " << name;
    children.push_back(std::stoi(read_bytes(dir / name)));
  }

  kill(runner, signal_number);  // to the runner's pid alone, as a kill command would
  int status = 0;
  waitpid(runner, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
  for (pid_t child : children) {
    EXPECT_EQ(kill(child, 0), -1) << "the sleeping child " << child << " is still there";
    EXPECT_EQ(errno, ESRCH);
  }
  EXPECT_FALSE(fs::exists(owned));
  EXPECT_FALSE(fs::exists(finished));
  EXPECT_EQ(read_bytes(forgotten), "whole");
}

TEST(Interrupt, SigintStopsEveryRunningChildAndEndsWith130) {
  expect_interrupt_stops_children(SIGINT);
}

TEST(Interrupt, SigtermStopsEveryRunningChildToo) { expect_interrupt_stops_children(SIGTERM); }

}  // namespace
