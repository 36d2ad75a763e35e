// The mark on an output being written: held from the claim until the file is reported done or
// removed, seen by any other open of the file, and in the way of no one's reads or writes.
#include "output_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "batch.h"
#include "ffmpeg.h"
#include "paths.h"
#include "test_support.h"

namespace {

using namespace tessalind;

// The claim's own descriptor holds the mark: other opens of the file, for reading or writing
// as ffmpeg, TagLib and our readers open it, and closing them again, leave it where it is; only
// closing the claim's descriptor lets it go.
TEST(OutputLock, AClaimedOutputIsMarkedUntilItsLockIsClosedAndStaysOpenToAll) {
  ScratchDir dir;
  write_bytes(dir / "done.m4a", "finished");
  std::string output, error;
  MadeFile made;
  ASSERT_TRUE(claim_output_path((dir / "song.wav").string(), ".m4a", &output, &made, &error))
      << error;
  ASSERT_TRUE(made.marked) << "this file system keeps locks";
  EXPECT_TRUE(is_being_written(output));
  EXPECT_FALSE(is_being_written((dir / "done.m4a").string()));
  EXPECT_FALSE(is_being_written((dir / "missing.m4a").string()));
  EXPECT_FALSE(is_being_written(dir.path.string()));

  write_bytes(output, "written while marked");
  EXPECT_EQ(read_bytes(output), "written while marked");
  FileHandle file = NO_FILE;
  ASSERT_TRUE(open_file(output, true, &file, &error)) << error;
  EXPECT_TRUE(write_exactly(file, 0, "W", 1, &error)) << error;
  char first = 0;
  EXPECT_TRUE(read_exactly(file, 0, &first, 1, &error)) << error;
  EXPECT_EQ(first, 'W');
  close_file(file);
  EXPECT_TRUE(is_being_written(output)) << "closing another open of the file let the mark go";
  EXPECT_EQ(read_bytes(output), "Written while marked");

  let_go(&made);
  EXPECT_FALSE(is_being_written(output));
  EXPECT_EQ(read_bytes(output), "Written while marked");
}

#ifndef _WIN32
// Seen from another process, as another run sees it: the process that claimed the file opens and
// closes it again, as the proof, TagLib and the way back do, and the mark stays; it goes with
// the process. A classic fcntl lock would be gone at the first close.
TEST(OutputLock, TheMarkOutlivesOtherOpensOfTheFileAndEndsWithItsProcess) {
  ScratchDir dir;
  const std::string output = (dir / "song.m4a").string();
  int told[2], ended[2];
  ASSERT_EQ(pipe(told), 0);
  ASSERT_EQ(pipe(ended), 0);
  const pid_t claimer = fork();
  ASSERT_GE(claimer, 0);
  if (claimer == 0) {
    close(told[0]);
    close(ended[1]);
    std::string claimed, error;
    MadeFile made;
    FileHandle file = NO_FILE;
    if (!claim_output_path((dir / "song.wav").string(), ".m4a", &claimed, &made, &error)) _exit(1);
    if (!open_file(claimed, false, &file, &error)) _exit(1);
    close_file(file);
    if (write(told[1], "x", 1) != 1) _exit(1);
    char c;
    while (read(ended[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(told[1]);
  close(ended[0]);
  char c = 0;
  // The event: the claimer has claimed the file and closed another open of it.
  ASSERT_EQ(read(told[0], &c, 1), 1) << "the claiming process failed";
  EXPECT_TRUE(is_being_written(output));
  close(ended[1]);
  int status = 0;
  waitpid(claimer, &status, 0);
  close(told[0]);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(is_being_written(output));
}
#endif

// Whether this Windows program runs under Wine, which names itself in ntdll.
bool under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// A marked file can be removed, as a failed job removes its output before letting the mark go;
// after its folder was moved, where the folder is now, and only while it is still the file made:
// a file that took its name is left alone.
TEST(OutputLock, AMarkedFileIsRemovedWhereverItsFolderWent) {
  ScratchDir dir;
  fs::create_directories(dir / "before");
  const std::string source = (dir / "before" / "song.wav").string();
  std::string output, error;
  MadeFile made;
  ASSERT_TRUE(claim_output_path(source, ".m4a", &output, &made, &error)) << error;
  EXPECT_TRUE(is_made_file_at(made, output));
  EXPECT_TRUE(remove_made_file(made, output, &error)) << error;
  // Windows before 10's version 1903, and Wine, take the name away as the last handle closes.
  let_go(&made);
  EXPECT_FALSE(fs::exists(output));

  ASSERT_TRUE(claim_output_path(source, ".m4a", &output, &made, &error)) << error;
  write_bytes(output, "part of a conversion");
  fs::rename(dir / "before", dir / "after");
  EXPECT_FALSE(is_made_file_at(made, output));
  EXPECT_TRUE(is_being_written((dir / "after" / "song.m4a").string()));
  if (under_wine()) {
    // Wine reopens a handle by the path it was opened with, which the move made stale; Windows
    // reopens the file itself.
    EXPECT_FALSE(remove_made_file(made, output, &error));
    let_go(&made);
    fs::remove(dir / "after" / "song.m4a");
  } else {
    EXPECT_TRUE(remove_made_file(made, output, &error)) << error;
    let_go(&made);
  }
  EXPECT_FALSE(fs::exists(dir / "after" / "song.m4a"));

#ifndef _WIN32
  // Windows keeps a name removed while a handle that shares its deletion is open, as ours does,
  // until that handle closes: no other file can take it meanwhile.
  fs::rename(dir / "after", dir / "before");
  ASSERT_TRUE(claim_output_path(source, ".m4a", &output, &made, &error)) << error;
  fs::remove(output);
  write_bytes(output, "someone else's");
  EXPECT_FALSE(is_made_file_at(made, output));
  // Ours is gone already; the other stays.
  EXPECT_TRUE(remove_made_file(made, output, &error)) << error;
  EXPECT_EQ(read_bytes(output), "someone else's");
  let_go(&made);
  // Ours moved aside, another in its place: neither is removed.
  ASSERT_TRUE(claim_output_path(source, ".m4a", &output, &made, &error)) << error;
  fs::rename(output, dir / "before" / "aside.m4a");
  write_bytes(output, "someone else's");
  EXPECT_FALSE(remove_made_file(made, output, &error));
  EXPECT_NE(error.find("another file has taken its name"), std::string::npos) << error;
  EXPECT_EQ(read_bytes(output), "someone else's");
  EXPECT_TRUE(fs::exists(dir / "before" / "aside.m4a"));
  let_go(&made);
#endif
}

// ffmpeg and ffprobe as they are, but for "fail.wav", whose conversion fails. At each job's first
// ffmpeg run it asks whether the job's output is marked, and links a second name to the file, so
// that the file's mark can still be asked about once a failed job has removed its name.
struct Watcher {
  fs::path folder;
  std::mutex lock;
  std::map<std::string, bool> marked_while_running;

  bool run(const ChildRequest& request, ChildResult* result, std::string* error) {
    const std::vector<std::string>& argv = request.argv;
    auto input = std::find(argv.begin(), argv.end(), "-i");
    if (argv[0] != FFMPEG || input + 1 >= argv.end()) return run_child(request, result, error);
    const std::string stem = stem_of(last_component(*(input + 1)));
    {
      std::lock_guard<std::mutex> held(lock);
      if (!marked_while_running.count(stem)) {
        const fs::path output = folder / (stem + ".m4a");
        marked_while_running[stem] = is_being_written(output.string());
        fs::create_hard_link(output, folder / (stem + ".link"));
      }
    }
    if (stem != "fail") return run_child(request, result, error);
    *result = ChildResult();
    result->exit_status = 1;
    result->err = "forced failure\n";
    return true;
  }
};

TEST(OutputLock, AJobsOutputIsMarkedWhileItRunsAndLetGoOnceItSucceedsOrFails) {
  ScratchDir dir;
  for (const char* name : {"fail.wav", "good.wav"}) {
    Ran made = ran({FFMPEG, "-v", "error", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=0.3", "-c:a", "pcm_s16le",
                    ffmpeg_path_arg((dir / name).string()), "-y"},
                   Capture::Discard, Capture::Lossy);
    ASSERT_TRUE(made.started && made.exit_status == 0) << made.error << made.err;
  }
  Watcher watcher;
  watcher.folder = dir.path;
  BatchOptions options;
  options.runner = [&](const ChildRequest& request, ChildResult* result, std::string* error) {
    return watcher.run(request, result, error);
  };
  options.processors = 2;
  std::ostringstream out;
  std::istringstream in("");
  EXPECT_EQ(run_batch({dir.path.string()}, out, in, options), 1) << out.str();

  EXPECT_TRUE(watcher.marked_while_running["good"]) << out.str();
  EXPECT_TRUE(watcher.marked_while_running["fail"]) << out.str();
  EXPECT_NE(out.str().find("Successful: 1 files\nFailed: 1 files\n"), std::string::npos)
      << out.str();
  // The successful job's output, printed as done, is free for any run to take.
  EXPECT_TRUE(fs::exists(dir / "good.m4a"));
  EXPECT_FALSE(is_being_written((dir / "good.m4a").string()));
  // The failed job's output is gone, and the file its other name still reaches is unmarked.
  EXPECT_FALSE(fs::exists(dir / "fail.m4a"));
  ASSERT_TRUE(fs::exists(dir / "fail.link"));
  EXPECT_FALSE(is_being_written((dir / "fail.link").string()));
}

}  // namespace
