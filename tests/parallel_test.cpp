// The whole program with several workers and several instances: two instances on one folder,
// the files one passes over while another writes them, and the worker count from the
// environment.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "transcript.h"

namespace {

// A conversion a run's transcript tells of.
struct Conversion {
  std::string source;  // the name converted
  std::string output;  // the name it wrote
};

// What a run's transcript tells of its files.
struct Told {
  std::vector<Conversion> conversions;
  std::vector<std::string> passed_over;  // the names of its Skipped lines for a marked file
  std::string out;                       // the whole of it
};

const std::string BEING_WRITTEN = " (another conversion is writing it)";

Told told_by(const CommandRun& run) {
  Told told;
  told.out = run.out;
  for (const std::string& line : split_lines(run.out)) {
    if (line.rfind("Converting: ", 0) == 0) {
      told.conversions.push_back({line.substr(12), ""});
    } else if (line.rfind("  Output: ", 0) == 0 && !told.conversions.empty()) {
      told.conversions.back().output = line.substr(10);
    } else if (line.rfind("  Skipped: ", 0) == 0 && line.size() > BEING_WRITTEN.size() &&
               line.compare(line.size() - BEING_WRITTEN.size(), BEING_WRITTEN.size(),
                            BEING_WRITTEN) == 0) {
      told.passed_over.push_back(line.substr(11, line.size() - 11 - BEING_WRITTEN.size()));
    }
  }
  return told;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> outputs_of(const Told& told) {
  std::vector<std::string> outputs;
  for (const Conversion& conversion : told.conversions) outputs.push_back(conversion.output);
  return outputs;
}

// What must hold of two runs on one folder of WAVs whatever the order they listed it and wrote
// in: neither fails; each converts every WAV that was there before both; no output is both
// runs'; a run takes as a source only those WAVs and finished outputs of the other, and passes
// over with its line only outputs of the other; every output holds its original WAV's every
// sample, so none is made from a file the other was still writing; the folder holds nothing
// else. Each failure shows both runs' whole output.
void expect_runs_kept_apart(const fs::path& folder, const std::vector<std::string>& wavs,
                            const CommandRun& first_run, const CommandRun& second_run) {
  const Told runs[2] = {told_by(first_run), told_by(second_run)};
  const std::string both = "first run:\n" + first_run.out + first_run.err + "\nsecond run:\n" +
                           second_run.out + second_run.err;
  std::map<std::string, std::string> source_of;  // every output's source, of both runs
  for (int r = 0; r < 2; ++r) {
    const Told& run = runs[r];
    const Told& other = runs[1 - r];
    const std::vector<std::string> others_outputs = outputs_of(other);
    const CommandRun& command = r == 0 ? first_run : second_run;
    EXPECT_EQ(command.exit_status, 0) << both;
    EXPECT_EQ(run.out.find("❌"), std::string::npos) << both;
    EXPECT_NE(run.out.find("\nSuccessful: " + std::to_string(run.conversions.size()) +
                           " files\nFailed: 0 files\n"),
              std::string::npos)
        << both;
    std::vector<std::string> sources;
    for (const Conversion& conversion : run.conversions) {
      sources.push_back(conversion.source);
      EXPECT_TRUE(contains(wavs, conversion.source) || contains(others_outputs, conversion.source))
          << conversion.source << " is neither a WAV of before nor the other run's output\n"
          << both;
      EXPECT_TRUE(source_of.emplace(conversion.output, conversion.source).second)
          << conversion.output << " is the output of two conversions\n"
          << both;
    }
    for (const std::string& wav : wavs)
      EXPECT_TRUE(contains(sources, wav)) << wav << " was not converted\n" << both;
    for (const std::string& name : run.passed_over) {
      EXPECT_TRUE(contains(others_outputs, name))
          << name << " was passed over but is no output of the other run\n"
          << both;
      EXPECT_FALSE(contains(sources, name)) << both;
    }
  }
  // Each output against the WAV it comes from, through any output of the other run between.
  std::map<std::string, std::string> wav_md5;
  for (const std::string& wav : wavs) wav_md5[wav] = audio_md5(folder / wav);
  for (const auto& [output, source] : source_of) {
    std::string original = source;
    for (int steps = 0; !wav_md5.count(original) && source_of.count(original) && steps < 8; ++steps)
      original = source_of.at(original);
    ASSERT_TRUE(wav_md5.count(original)) << output << " comes from no WAV of before\n" << both;
    EXPECT_EQ(audio_md5(folder / output), wav_md5.at(original))
        << output << " (from " << source << ") does not hold every sample of " << original << "\n"
        << both;
  }
  std::set<std::string> expected(wavs.begin(), wavs.end()), found;
  for (const auto& [output, source] : source_of) expected.insert(output);
  for (const auto& entry : fs::directory_iterator(folder))
    found.insert(entry.path().filename().string());
  EXPECT_EQ(found, expected) << both;
}

// Two windows from one drop, each with two workers: every output its own, every one whole,
// whichever lists the folder first and however far the other has got by then.
TEST(Parallel, TwoInstancesOnOneFolderNeverShareAnOutput) {
  ScratchDir dir;
  std::vector<std::string> wavs;
  for (int i = 1; i <= 6; ++i) {
    wavs.push_back("t" + std::to_string(i) + ".wav");
    make_audio(dir / wavs.back(), 44100, "pcm_s16le", 2, 1.0);
  }
  CommandOptions two_workers;
  two_workers.env["TESSALIND_JOBS"] = "2";
  CommandRun first, second;
  std::thread other([&] { first = run_tessalind({dir.path.string()}, two_workers); });
  second = run_tessalind({dir.path.string()}, two_workers);
  other.join();
  expect_runs_kept_apart(dir.path, wavs, first, second);
}

// Pink noise, 96 kHz 24-bit stereo, whose conversion and check take a few seconds a minute.
void make_noise(const fs::path& path, int seconds) {
  CommandRun made =
      run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                   "anoisesrc=sample_rate=96000:color=pink:duration=" + std::to_string(seconds),
                   "-ac", "2", "-c:a", "pcm_s24le", path.string()});
  if (made.exit_status != 0) throw std::runtime_error(made.err);
}

// A second run started on a folder while the first writes into it, as a second drop onto the
// program does: it passes over the outputs the first has not finished, with a line, and takes
// as sources only what is whole.
TEST(Parallel, ASecondRunPassesOverWhatTheFirstIsStillWriting) {
  ScratchDir dir;
  const std::vector<std::string> wavs = {"t1.wav", "t2.wav", "t3.wav"};
  for (const std::string& wav : wavs) make_noise(dir / wav, 60);
  CommandOptions one_worker;
  one_worker.env["TESSALIND_JOBS"] = "1";
  CommandRun first;
  std::atomic<bool> first_ended = false;
  std::thread other([&] {
    first = run_tessalind({dir.path.string()}, one_worker);
    first_ended = true;
  });
  // The event waited for: the first run has claimed its first output.
  while (!fs::exists(dir / "t1.m4a") && !first_ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool claimed_first = fs::exists(dir / "t1.m4a");
  const CommandRun second = run_tessalind({dir.path.string()});
  other.join();
  ASSERT_TRUE(claimed_first) << "the first run ended without creating t1.m4a, which the second "
                                "run was to wait for:\n"
                             << first.out << first.err;
  expect_runs_kept_apart(dir.path, wavs, first, second);
  // t1.m4a was there before the second run began: passed over, or taken once it was whole.
  const Told told = told_by(second);
  bool taken = false;
  for (const Conversion& conversion : told.conversions) taken |= conversion.source == "t1.m4a";
  EXPECT_TRUE(taken || contains(told.passed_over, "t1.m4a")) << second.out;
}

// A file another run marks as being written is passed over in a folder and by name, left as it
// is, and converted by the first run after the mark is gone.
TEST(Parallel, AFileAnotherRunIsWritingIsPassedOverUntilItIsDone) {
  ScratchDir dir;
  const fs::path m4a = dir / "t1.m4a";
  make_audio(m4a, 44100, "alac", 2, 0.5);
  const std::string bytes = read_bytes(m4a);
  const fs::file_time_type time = fs::last_write_time(m4a);
  HeldMark mark(m4a);
  ASSERT_TRUE(mark.holding) << "the lock helper never said it holds the mark on t1.m4a; it said: "
                            << mark.said;
  const CommandRun in_folder = run_tessalind({dir.path.string()});
  const CommandRun by_name = run_tessalind({m4a.string()});
  EXPECT_EQ(mark.release(), 0);
  const Lines not_found = {"Error: No valid WAV or ALAC files found", PAUSE};
  const Lines folder_lines = {"Scanning folder: " + dir.path.filename().string(),
                              "  Skipped: t1.m4a (another conversion is writing it)"};
  EXPECT_EQ(split_lines(in_folder.out), banner() + folder_lines + not_found)
      << in_folder.out << in_folder.err;
  EXPECT_EQ(in_folder.exit_status, 1);
  const Lines name_lines = {"Skipped: t1.m4a (another conversion is writing it)"};
  EXPECT_EQ(split_lines(by_name.out), banner() + name_lines + not_found)
      << by_name.out << by_name.err;
  EXPECT_EQ(by_name.exit_status, 1);
  EXPECT_TRUE(read_bytes(m4a) == bytes) << "t1.m4a was changed";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"t1.m4a"}) << in_folder.out << by_name.out;
  EXPECT_EQ(fs::last_write_time(m4a), time);

  const CommandRun after = run_tessalind({m4a.string()});
  EXPECT_EQ(after.exit_status, 0) << after.out << after.err;
  EXPECT_NE(after.out.find("Converting: t1.m4a\n"), std::string::npos) << after.out;
  EXPECT_EQ(audio_md5(dir / "t1.wav"), audio_md5(m4a)) << after.out;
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
