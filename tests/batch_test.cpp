// The batch with several workers: the same transcript and the same files as one worker gives,
// whatever order the jobs end in; and a probe that gives no report.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ffmpeg.h"
#include "paths.h"
#include "test_support.h"

namespace {

using namespace tessalind;

// ---------------------------------------------------------------- the transcript

// ffmpeg and ffprobe as they are, but for the failures a test needs: "fail…" sources and the
// first of each name pair fail in ffmpeg; "cover…" sources report a picture stream and fail
// while it is copied, so the retry without it runs. With several workers, the first source's
// ffmpeg waits until another has started, so that the runs overlap and jobs end out of batch
// order. Counts how many ffmpeg runs overlap.
struct StandIn {
  explicit StandIn(bool several) : several(several) {}
  const bool several;
  std::atomic<int> running = 0, most = 0;
  std::mutex lock;
  std::condition_variable started;
  int others_started = 0;  // ffmpeg runs begun for sources but the first

  // The first source's run waits for another to begin: an event, not a pause. A batch that
  // never runs two at once leaves it waiting a minute, and the count shows it.
  void meet_others(const std::string& name) {
    std::unique_lock<std::mutex> held(lock);
    if (name.rfind("s1", 0) != 0) {
      ++others_started;
      started.notify_all();
    } else if (several) {
      started.wait_for(held, std::chrono::seconds(60), [&] { return others_started > 0; });
    }
  }

  bool run(const ChildRequest& request, ChildResult* result, std::string* error) {
    const std::vector<std::string>& argv = request.argv;
    // ffmpeg's source follows "-i"; ffprobe's is its last argument.
    auto input = std::find(argv.begin(), argv.end(), "-i");
    const std::string source = argv[0] == FFPROBE       ? argv.back()
                               : input + 1 < argv.end() ? *(input + 1)
                                                        : "";
    const std::string name = last_component(source);
    if (argv[0] == FFPROBE) return probe(request, name, result, error);
    const bool copies_picture = std::find(argv.begin(), argv.end(), "-c:v") != argv.end();
    if (name.rfind("fail", 0) == 0 || name == "a.WAV" || name == "b.wav" ||
        (name.rfind("cover", 0) == 0 && copies_picture)) {
      *result = ChildResult();
      result->exit_status = 1;
      result->err = "forced failure for " + name + "\n";
      return true;
    }
    const int now = ++running;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    meet_others(name);
    const bool started = run_child(request, result, error);
    --running;
    return started;
  }

  bool probe(const ChildRequest& request, const std::string& name, ChildResult* result,
             std::string* error) {
    if (!run_child(request, result, error)) return false;
    if (name.rfind("cover", 0) != 0 || result->exit_status != 0) return true;
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(result->out);
    report["streams"].push_back({{"index", 1}, {"codec_name", "png"}, {"codec_type", "video"}});
    result->out = report.dump();
    return true;
  }
};

struct BatchRun {
  std::string transcript;
  std::map<std::string, std::string> made;  // new file name to its decoded audio's md5
  int most_at_once = 0;
};

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    tone("s1.wav", 4.0);  // the longest, first in order
    for (const char* name :
         {"s2.wav", "s3.wav", "s4.wav", "cover.wav", "fail.wav", "b.wav", "b_2.wav", "c.wav"})
      tone(name, 0.3);
    tone("m.m4a", 0.5, "alac");
    tone("b.m4a", 0.3, "alac");
#ifndef _WIN32
    // One stem in two cases: Windows' file systems hold only one of them.
    tone("a.WAV", 0.3);
    tone("a.wav", 0.3);
#endif
    write_bytes(dir / "not audio.wav", "this is a text file, not audio\n");
    write_bytes(dir / "broken.m4a", std::string(4096, '\x17'));
    before = snapshot(dir.path);
  }

  void tone(const std::string& name, double seconds, const std::string& codec = "pcm_s16le") {
    Ran made = ran({FFMPEG, "-v", "error", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                    "-ac", "2", "-c:a", codec, ffmpeg_path_arg((dir / name).string()), "-y"},
                   Capture::Discard, Capture::Lossy);
    ASSERT_TRUE(made.started && made.exit_status == 0) << made.error << made.err;
  }

  BatchRun run_with(const std::string& workers) {
    StandIn stand_in(workers != "1");
    BatchOptions options;
    options.workers_setting = workers;
    // The stand-in writes no hash of the samples; the whole-program tests verify.
    options.verify_setting = "0";
    options.processors = 2;
    options.runner = [&](const ChildRequest& request, ChildResult* result, std::string* error) {
      return stand_in.run(request, result, error);
    };
    std::ostringstream out;
    std::istringstream in("");
    // Some jobs fail.
    EXPECT_EQ(run_batch({dir.path.string()}, out, in, options), 1);
    BatchRun result;
    result.transcript = out.str();
    result.most_at_once = stand_in.most;
    for (const auto& [name, bytes] : snapshot(dir.path)) {
      if (before.count(name)) {
        EXPECT_EQ(bytes, before.at(name)) << name << " changed";
        continue;
      }
      result.made[last_component(name)] = audio_md5_of(name);
      fs::remove(name);
    }
    return result;
  }

  // The md5 of the audio decoded at 32 bits, read through the program's runner.
  std::string audio_md5_of(const fs::path& path) {
    Ran md5 = ran({FFMPEG, "-v", "error", "-i", ffmpeg_path_arg(path.string()), "-map", "0:a:0",
                   "-c:a", "pcm_s32le", "-f", "md5", "-"},
                  Capture::Lossy, Capture::Lossy);
    return md5.started && md5.exit_status == 0 ? md5.out : "unreadable: " + md5.err;
  }

  ScratchDir dir;
  std::map<std::string, std::string> before;
};

TEST_F(Batch, SeveralWorkersPrintWhatOneWorkerPrintsAndWriteTheSameFiles) {
  const BatchRun one = run_with("1");
  EXPECT_EQ(one.most_at_once, 1) << "one worker runs one ffmpeg at a time";
  // What the batch holds, so that the identity below means something.
  for (const char* expected :
       {"  ✅ ALAC conversion successful!", "  Retrying without embedded cover art...",
        "  ❌ ALAC conversion failed", "  Error details: forced failure for fail.wav",
        "  ❌ Basic conversion also failed", "Converting: not audio.wav",
        "  ✅ WAV conversion successful! (with metadata, no cover art)"})
    EXPECT_NE(one.transcript.find(expected), std::string::npos) << expected << "\n"
                                                                << one.transcript;
  // b.wav fails and frees b_2.m4a (b.m4a is a source) for b_2.wav, as one after the other.
  EXPECT_EQ(one.made.count("b_2.m4a"), 1u) << one.transcript;
  EXPECT_EQ(one.made.count("b_2_2.m4a"), 0u) << one.transcript;
#ifndef _WIN32
  // a.WAV fails first and frees a.m4a for a.wav.
  EXPECT_EQ(one.made.count("a.m4a"), 1u) << one.transcript;
  EXPECT_EQ(one.made.count("a_2.m4a"), 0u) << one.transcript;
#endif
  for (const std::string workers : {"2", "4"}) {
    const BatchRun many = run_with(workers);
    EXPECT_EQ(many.transcript, one.transcript) << workers << " workers";
    EXPECT_EQ(many.made, one.made) << workers << " workers";
    EXPECT_GE(many.most_at_once, 2) << workers << " workers never ran two ffmpegs at once";
  }
}

// ---------------------------------------------------------------- a probe without a report

// ffprobe's runs for one source, as a stand-in plays them in turn: 'r' the real ffprobe, 's'
// one that cannot be started, 'e' one that exits 0 with nothing, 'g' one that exits 0 with
// text that is no JSON report, 'f' one that refuses the file with status 1.
bool play_probe(char run, const ChildRequest& request, ChildResult* result, std::string* error) {
  if (run == 'r') return run_child(request, result, error);
  if (run == 's') {
    *error = "ffprobe: forced start failure";
    return false;
  }
  *result = ChildResult();
  result->exit_status = run == 'f' ? 1 : 0;
  result->out = run == 'g' ? "Segmentation fault\n" : "";
  return true;
}

TEST(ProbeWithoutReport, IsRunOnceMoreThenToldAndTheFileIsStillConverted) {
  const std::string note = "  Note: ffprobe gave no report of this file in two runs (";
  const std::string known =
      "); its format is the one its own header gives, and no tag is passed on";
  const std::string started = note + "it could not be started: ffprobe: forced start failure";
  const std::string empty = note + "it exited without one";
  struct Case {
    std::string runs;  // ffprobe's runs in turn
    std::string note;  // the line after the source format; empty for none
  };
  // The WAV's own header gives its format whatever ffprobe does.
  const Case cases[] = {
      {"r", ""},
      // A run that gives nothing is met once more.
      {"er", ""},
      {"gr", ""},
      {"sr", ""},
      // Two such runs are told, as the last one ended.
      {"ee", empty + known},
      {"eg", empty + known},
      {"se", empty + known},
      {"ss", started + known},
      {"es", started + known},
      // ffprobe's refusal of a file says all there is to say: as before, nothing is told.
      {"f", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Ran made = ran({FFMPEG, "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "2",
                    "-c:a", "pcm_s16le", ffmpeg_path_arg((dir / "a.wav").string())},
                   Capture::Discard, Capture::Lossy);
    ASSERT_TRUE(made.started && made.exit_status == 0) << made.error << made.err;
    std::atomic<size_t> probes = 0;
    BatchOptions options;
    options.verify_setting = "0";
    options.runner = [&](const ChildRequest& request, ChildResult* result, std::string* error) {
      if (request.argv[0] != FFPROBE) return run_child(request, result, error);
      const size_t run = probes++;
      return play_probe(run < c.runs.size() ? c.runs[run] : 'x', request, result, error);
    };
    std::ostringstream out;
    std::istringstream in("");
    EXPECT_EQ(run_batch({(dir / "a.wav").string()}, out, in, options), 0) << out.str();
    const std::vector<std::string> lines = split_lines(out.str());
    const auto block = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("[1/1] ", 0) == 0;
    });
    ASSERT_NE(block, lines.end()) << c.runs << "\n" << out.str();
    EXPECT_EQ(*block, "[1/1]   Source format: 44100Hz, 16-bit") << c.runs << "\n" << out.str();
    ASSERT_NE(block + 1, lines.end()) << c.runs << "\n" << out.str();
    EXPECT_EQ(block[1], c.note.empty() ? "Converting: a.wav" : c.note) << c.runs << "\n"
                                                                       << out.str();
    EXPECT_EQ(probes, c.runs.size()) << c.runs;
    EXPECT_TRUE(fs::exists(dir / "a.m4a")) << c.runs << "\n" << out.str();
  }
}

}  // namespace
