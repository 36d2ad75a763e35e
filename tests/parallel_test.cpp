// The whole program with several workers: two instances on one folder, and the worker count
// from the environment.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "transcript.h"

namespace {

// Two windows from one drop, each with two workers: every output its own, every one whole.
TEST(Parallel, TwoInstancesOnOneFolderNeverShareAnOutput) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (int i = 1; i <= 6; ++i) {
    names.push_back("t" + std::to_string(i));
    make_audio(dir / (names.back() + ".wav"), 44100, "pcm_s16le", 2, 1.0);
  }
  CommandOptions two_workers;
  two_workers.env["TESSALIND_JOBS"] = "2";
  CommandRun first, second;
  std::thread other([&] { first = run_tessalind({dir.path.string()}, two_workers); });
  second = run_tessalind({dir.path.string()}, two_workers);
  other.join();
  for (const CommandRun* run : {&first, &second}) {
    EXPECT_EQ(run->exit_status, 0) << run->err;
    EXPECT_NE(run->out.find("\nSuccessful: 6 files\nFailed: 0 files\n"), std::string::npos)
        << run->out;
  }
  // Each source twice, under its two first names, each holding the source's every sample.
  for (const std::string& name : names) {
    const std::string source_md5 = audio_md5(dir / (name + ".wav"));
    for (const std::string& output : {name + ".m4a", name + "_2.m4a"})
      EXPECT_EQ(audio_md5(dir / output), source_md5) << output;
  }
  EXPECT_EQ(snapshot(dir.path).size(), 18u);
}

// A bad worker count is named once, and the batch runs as it does by default.
TEST(Parallel, ABadWorkerCountIsNamedAndTheDefaultUsed) {
  ScratchDir dir;
  make_audio(dir / "x.wav", 44100, "pcm_s16le", 2, 0.2);
  CommandOptions bad, one;
  bad.env["TESSALIND_JOBS"] = "lots";
  one.env["TESSALIND_JOBS"] = "1";
  const CommandRun warned = run_tessalind({(dir / "x.wav").string()}, bad);
  fs::remove(dir / "x.m4a");
  const CommandRun plain = run_tessalind({(dir / "x.wav").string()}, one);
  const Lines warned_lines = split_lines(warned.out), plain_lines = split_lines(plain.out);
  const Lines expected_warning = {
      "Warning: TESSALIND_JOBS=\"lots\" is not a whole number from 1 up - using one worker per "
      "processor"};
  EXPECT_EQ(warned_lines, start_up() + expected_warning +
                              Lines(plain_lines.begin() + start_up().size(), plain_lines.end()));
  EXPECT_NE(warned.out.find("Successful: 1 files"), std::string::npos) << warned.out;
}

}  // namespace
