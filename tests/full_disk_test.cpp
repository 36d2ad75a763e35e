// Writes that fail for real: a full disk or a file size limit while ffmpeg writes the ALAC
// file or while the tag step grows it, and two instances at once on one folder. A job that
// says it succeeded has left a whole file; a job that failed has left nothing of its own.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ffmpeg.h"
#include "id3_fixture.h"
#include "probe.h"
#include "tag_editor.h"
#include "test_support.h"
#include "transcript.h"

namespace {

const std::string NO_SPACE = "No space left on device";
const std::string TOO_LARGE = "File too large";
const std::string TAG_SAVE_FAILURE = "  ❌ Enhanced metadata copy failed: ";
const std::string TAG_DAMAGE = "  ❌ The ALAC file was damaged while its metadata was written";
const std::string DETAILS = "  Error details: ";

// Stereo noise, a different noise on each channel: ALAC finds little to squeeze out of it, so
// the file stays large for its length.
void make_noise(const fs::path& path, int seed, double seconds,
                const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
  for (int channel = 0; channel < 2; ++channel) {
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i",
                 "anoisesrc=sample_rate=44100:color=pink:duration=" + std::to_string(seconds) +
                     ":seed=" + std::to_string(seed * 2 + channel)});
  }
  argv.insert(argv.end(), {"-filter_complex", "amerge=inputs=2", "-c:a", "pcm_s16le"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-y", path.string()});
  CommandRun run = run_command(argv);
  if (run.exit_status != 0)
    throw std::runtime_error("cannot make " + path.string() + ": " + run.err);
}

// A few hundred kilobytes of PNG: noise does not compress.
std::string noise_png(const fs::path& folder) {
  fs::path png = folder / "noise.png";
  CommandRun run = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "nullsrc=s=400x400,geq=lum='random(1)*255':cb=128:cr=128",
                                "-frames:v", "1", "-y", png.string()});
  if (run.exit_status != 0) throw std::runtime_error("cannot make a PNG: " + run.err);
  std::string bytes = read_bytes(png);
  fs::remove(png);
  return bytes;
}

// Writes the ALAC file as the job's first ffmpeg run does, with the program's own vector;
// its size.
int64_t first_run_size(const fs::path& wav, const fs::path& output) {
  tessalind::ProbeResult probe = tessalind::get_audio_info(wav.string());
  std::optional<std::string> rate = probe.audio_info ? probe.audio_info->sample_rate : std::nullopt;
  CommandRun run =
      run_command(tessalind::alac_arguments(wav.string(), output.string(), rate, std::nullopt,
                                            probe.metadata, tessalind::PictureStream::Copy, {}));
  if (run.exit_status != 0) throw std::runtime_error("ffmpeg failed: " + run.err);
  return static_cast<int64_t>(fs::file_size(output));
}

// The size of a top-level atom of the MP4 file; 0 when it has none.
int64_t atom_size(const std::string& mp4, const std::string& type) {
  for (size_t at = 0; at + 8 <= mp4.size();) {
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(mp4[at + i]);
    if (mp4.compare(at + 4, 4, type) == 0) return size;
    if (size < 8) break;
    at += size;
  }
  return 0;
}

// Why this process cannot mount a tmpfs that no one else sees; empty when it can. The first
// call moves the process into a mount namespace of its own, with nothing shared with the
// host's, so a mount made here never shows outside and goes with the process at the latest.
std::string own_mount_namespace() {
  static const std::string error = []() -> std::string {
    if (geteuid() != 0) return "mounting a tmpfs needs root";
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making the mounts private: ") + std::strerror(errno);
    return "";
  }();
  return error;
}

// A small tmpfs on a new folder, unmounted when the guard goes.
struct Tmpfs {
  explicit Tmpfs(const fs::path& folder, const char* size = "8m") : path(folder) {
    fs::create_directory(path);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
      throw std::runtime_error("cannot mount a tmpfs: " + std::string(std::strerror(errno)));
  }
  ~Tmpfs() { umount2(path.c_str(), MNT_DETACH); }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  int64_t block() const { return stats().f_frsize; }
  int64_t free_bytes() const { return static_cast<int64_t>(stats().f_bavail) * block(); }
  // The bytes a file of this size takes on the tmpfs: whole blocks.
  int64_t blocks_for(int64_t bytes) const { return (bytes + block() - 1) / block() * block(); }

  // Fills the tmpfs until `room` bytes (whole blocks) are left.
  void leave_room(int64_t room) const {
    const int64_t filler = free_bytes() - room;
    if (filler <= 0)
      throw std::runtime_error("the tmpfs has only " + std::to_string(room + filler) +
                               " bytes free");
    int fd = open((path / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    int error = fd < 0 ? errno : posix_fallocate(fd, 0, filler);
    if (fd >= 0) close(fd);
    if (error)
      throw std::runtime_error("cannot fill the tmpfs: " + std::string(std::strerror(error)));
  }

  struct statvfs stats() const {
    struct statvfs s {};
    if (statvfs(path.c_str(), &s) != 0) throw std::runtime_error("statvfs failed");
    return s;
  }

  fs::path path;
};

// The names in the folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The lines of a job after `first`, up to its blank last line, as one text.
std::string lines_after(const Lines& lines, const std::string& first) {
  std::string text;
  auto line = std::find(lines.begin(), lines.end(), first);
  if (line != lines.end())
    for (++line; line != lines.end() && !line->empty(); ++line) text += *line + "\n";
  return text;
}

CommandOptions in_folder(const fs::path& folder) {
  CommandOptions options;
  options.cwd = folder.string();
  return options;
}

// The one-file batch's lines around its job.
Lines one_job(const Lines& job) {
  return banner() + Lines{"Processing 1 files:", "  WAV → ALAC: 1 files", ""} + mark(1, 1, job) +
         summary(0, 1);
}

// Where the ALAC file's writes stop: in a full tmpfs, or at a file size limit.
enum class Limit { FullDisk, FileSize };

struct WriteFault {
  const char* name;
  Limit limit;
  // Room for everything but the moov atom, so the audio is all written and ffmpeg's second
  // pass, which moves the audio up to put the moov atom first, runs out; else room for half
  // the file.
  bool in_second_pass;
};

void PrintTo(const WriteFault& fault, std::ostream* out) { *out << fault.name; }

class FfmpegWrite : public ::testing::TestWithParam<WriteFault> {};

// When a write of the audio fails ffmpeg 5.1 exits 1, but when its second pass runs out it
// exits 0 and says so only in its log: the job must find out from the file.
TEST_P(FfmpegWrite, FailsTheJobWithTheReasonAndLeavesNothing) {
  const WriteFault& fault = GetParam();
  if (fault.limit == Limit::FullDisk && !own_mount_namespace().empty())
    GTEST_SKIP() << own_mount_namespace();
  ScratchDir dir;
  // A long comment, which ffmpeg copies into the moov atom, makes the atom span whole tmpfs
  // blocks, so some free space holds all of the file but that atom.
  const fs::path wav = dir / "noise.wav";
  make_noise(wav, 1, 3, {"-metadata", "comment=" + std::string(12000, 'c')});
  const int64_t size = first_run_size(wav, dir / "measured.m4a");
  const int64_t moov = atom_size(read_bytes(dir / "measured.m4a"), "moov");
  ASSERT_GT(moov, 0) << "the measured file has no moov atom";
  fs::remove(dir / "measured.m4a");

  fs::path folder = dir / "folder";
  std::optional<Tmpfs> disk;
  CommandOptions options;
  std::string reason;
  if (fault.limit == Limit::FullDisk) {
    disk.emplace(dir / "disk");
    folder = disk->path;
    fs::copy_file(wav, folder / "noise.wav");
    const int64_t room = disk->blocks_for(fault.in_second_pass ? size - moov : size / 2);
    ASSERT_LT(room, disk->blocks_for(size))
        << "no whole block between " << size - moov << " and " << size << " bytes";
    disk->leave_room(room);
    ASSERT_EQ(disk->free_bytes(), room);
    reason = NO_SPACE;
  } else {
    fs::create_directory(folder);
    fs::copy_file(wav, folder / "noise.wav");
    const int64_t limit = fault.in_second_pass ? size - moov / 2 : size / 2;
    // SIGXFSZ ignored, as the shell leaves it across exec, turns the limit into failed writes.
    options.prefix = {"prlimit", "--fsize=" + std::to_string(limit), "--", "sh",
                      "-c",      "trap '' XFSZ; exec \"$@\"",        "sh"};
    reason = TOO_LARGE;
  }
  const std::set<std::string> before = names_in(folder);
  const std::string source = read_bytes(wav);

  options.cwd = folder.string();
  CommandRun run = run_tessalind({"noise.wav"}, options);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  const Lines lines = transcript(run.out);
  const Lines expected =
      one_job(wav_job_start("noise.wav", "noise.m4a") + Lines{ALAC_FAILURE, ANY_LINES, ""});
  EXPECT_TRUE(matches(lines, expected)) << "got:\n"
                                        << run.out << "\nexpected:\n"
                                        << join_lines(expected);
  // The source has no picture stream to leave out: one run, no retry.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ALAC_RUN), 1) << run.out;
  const std::string details = lines_after(lines, ALAC_FAILURE);
  EXPECT_EQ(details.rfind(DETAILS, 0), 0u) << run.out;
  EXPECT_NE(details.find(reason), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("✅"), std::string::npos) << run.out;
  EXPECT_EQ(names_in(folder), before) << run.out;
  EXPECT_TRUE(read_bytes(folder / "noise.wav") == source);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FfmpegWrite,
    ::testing::Values(WriteFault{"FullDiskInTheAudio", Limit::FullDisk, false},
                      WriteFault{"FullDiskInTheSecondPass", Limit::FullDisk, true},
                      WriteFault{"FileSizeLimitInTheAudio", Limit::FileSize, false},
                      WriteFault{"FileSizeLimitInTheSecondPass", Limit::FileSize, true}),
    [](const ::testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.name); });

TEST(TagStepWrite, ADiskThatFillsFailsTheJobAndLeavesNothing) {
  if (!tessalind::TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built without the tag step";
  if (!own_mount_namespace().empty()) GTEST_SKIP() << own_mount_namespace();
  ScratchDir dir;
  // ffmpeg takes no picture of a type it does not know, so the cover reaches the ALAC file in
  // the tag step alone, which grows the file by the picture's size.
  const fs::path wav = dir / "cover.wav";
  make_noise(wav, 2, 3);
  append_id3_chunk(wav, id3_tag(3, {id3_text("TIT2", {"Cover"}),
                                    id3_picture(noise_png(dir.path), "", "image/x-png")}));
  const int64_t after_ffmpeg = first_run_size(wav, dir / "measured.m4a");
  fs::create_directory(dir / "outside");
  fs::copy_file(wav, dir / "outside" / "cover.wav");
  CommandRun outside = run_tessalind({"cover.wav"}, in_folder(dir / "outside"));
  ASSERT_NE(outside.out.find("Successful: 1 files"), std::string::npos) << outside.out;
  const int64_t after_tags = static_cast<int64_t>(fs::file_size(dir / "outside" / "cover.m4a"));

  Tmpfs disk(dir / "disk");
  fs::copy_file(wav, disk.path / "cover.wav");
  // Room for ffmpeg's file, and half of what the tag step adds.
  const int64_t room = disk.blocks_for(after_ffmpeg + (after_tags - after_ffmpeg) / 2);
  ASSERT_LT(room, disk.blocks_for(after_tags))
      << "the tag step grew the file from " << after_ffmpeg << " to only " << after_tags;
  disk.leave_room(room);
  ASSERT_EQ(disk.free_bytes(), room);
  const std::set<std::string> before = names_in(disk.path);
  const std::string source = read_bytes(wav);

  CommandRun run = run_tessalind({"cover.wav"}, in_folder(disk.path));
  EXPECT_EQ(run.exit_status, 1) << run.err;
  const Lines lines = transcript(run.out);
  const Lines expected = one_job(Lines{"Converting: cover.wav", "  Output: cover.m4a", ALAC_RUN,
                                       ALAC_SUCCESS, verified(), TAG_STEP_START, ANY_LINES, ""});
  EXPECT_TRUE(matches(lines, expected)) << "got:\n"
                                        << run.out << "\nexpected:\n"
                                        << join_lines(expected);
  // The save reports the full disk, or the check after it finds the file damaged.
  const std::string failure = lines_after(lines, TAG_STEP_START);
  const bool save_failed =
      failure.rfind(TAG_SAVE_FAILURE, 0) == 0 && failure.find(NO_SPACE) != std::string::npos;
  const bool damage_found = failure.rfind(TAG_DAMAGE + "\n" + DETAILS, 0) == 0;
  EXPECT_TRUE(save_failed || damage_found) << run.out;
  EXPECT_EQ(names_in(disk.path), before) << run.out;
  EXPECT_TRUE(read_bytes(disk.path / "cover.wav") == source);
}

// The way back writes the samples ffmpeg hands over into the restored WAV itself: when the disk
// fills, that write's own reason is the news, ffmpeg is stopped, and nothing is left.
TEST(RestoreWrite, ADiskThatFillsWhileTheSamplesComeBackFailsTheJobAndLeavesNothing) {
  if (!tessalind::TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built without the chunks kept";
  if (!own_mount_namespace().empty()) GTEST_SKIP() << own_mount_namespace();
  ScratchDir dir;
  fs::create_directory(dir / "in");
  make_noise(dir / "in" / "take.wav", 3, 3);
  CommandRun way_in = run_tessalind({"take.wav"}, in_folder(dir / "in"));
  ASSERT_NE(way_in.out.find("  Kept for the way back: "), std::string::npos) << way_in.out;
  const int64_t wav_size = static_cast<int64_t>(fs::file_size(dir / "in" / "take.wav"));

  Tmpfs disk(dir / "disk");
  fs::copy_file(dir / "in" / "take.m4a", disk.path / "take.m4a");
  const int64_t room = disk.blocks_for(wav_size / 2);
  disk.leave_room(room);
  ASSERT_EQ(disk.free_bytes(), room);
  const std::set<std::string> before = names_in(disk.path);

  CommandRun run = run_tessalind({"take.m4a"}, in_folder(disk.path));
  EXPECT_EQ(run.exit_status, 1) << run.out;
  const Lines lines = transcript(run.out);
  const std::string failure = "  ❌ Metadata-preserving conversion failed";
  const std::string details = lines_after(lines, failure);
  EXPECT_EQ(details.rfind(DETAILS + "cannot write ", 0), 0u) << run.out;
  EXPECT_NE(details.find(NO_SPACE), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("✅"), std::string::npos) << run.out;
  EXPECT_EQ(names_in(disk.path), before) << run.out;
  EXPECT_EQ(tools_working_in(dir.path), std::vector<std::string>{}) << run.out;
}

// A long file alone is coded in pieces, each its own file of ours beside the output: when they
// fill the disk, the piece that meets it fails the job with its reason, the others are stopped,
// and no piece, list or output is left.
TEST(PiecesWrite, ADiskThatFillsWhileThePiecesAreCodedFailsTheJobAndLeavesNothing) {
  if (!own_mount_namespace().empty()) GTEST_SKIP() << own_mount_namespace();
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no pieces";
  ScratchDir dir;
  Tmpfs disk(dir / "disk", "32m");
  // Two pieces' worth of samples: 4.4 million.
  make_noise(disk.path / "set.wav", 5, 50);
  const int64_t wav_size = static_cast<int64_t>(fs::file_size(disk.path / "set.wav"));
  disk.leave_room(disk.blocks_for(wav_size / 3));
  const std::set<std::string> before = names_in(disk.path);
  const std::string source = read_bytes(disk.path / "set.wav");

  CommandRun run = run_tessalind({"set.wav"}, in_folder(disk.path));
  EXPECT_EQ(run.exit_status, 1) << run.out;
  const Lines lines = transcript(run.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ALAC_RUN), 1) << run.out;
  const std::string details = lines_after(lines, ALAC_FAILURE);
  EXPECT_NE(details.find(NO_SPACE), std::string::npos) << run.out;
  // Our pieces' name is no fault of the user's file.
  EXPECT_EQ(details.find("extension"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("✅"), std::string::npos) << run.out;
  EXPECT_EQ(names_in(disk.path), before) << run.out;
  EXPECT_TRUE(read_bytes(disk.path / "set.wav") == source);
  EXPECT_EQ(tools_working_in(dir.path), std::vector<std::string>{}) << run.out;
}

// Starts the program on the arguments in the folder, its standard output to the file.
pid_t start_tessalind(const fs::path& folder, const std::vector<std::string>& arguments,
                      const fs::path& transcript) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(folder.c_str()) != 0)
      _exit(126);
    std::vector<char*> argv = {const_cast<char*>(TESSALIND_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each source's output as the transcript names it.
std::map<std::string, std::string> outputs_named(const Lines& lines) {
  std::map<std::string, std::string> outputs;
  const std::string converting = "Converting: ", output = "  Output: ";
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    size_t at = lines[i].find(converting);
    if (at != std::string::npos && lines[i + 1].rfind(output, 0) == 0)
      outputs[lines[i].substr(at + converting.size())] = lines[i + 1].substr(output.size());
  }
  return outputs;
}

TEST(TwoInstances, OnOneFolderEachWritesItsOwnWholeFiles) {
  const std::vector<std::string> sources = {"w1.wav", "w2.wav", "w3.wav"};
  ScratchDir dir;
  std::map<std::string, std::string> source_md5;
  for (size_t i = 0; i < sources.size(); ++i) {
    make_noise(dir / sources[i], static_cast<int>(i) + 3, 0.5);
    source_md5[sources[i]] = audio_md5(dir / sources[i]);
  }
  // A race shows only sometimes: give it a few chances.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path folder = dir / ("round" + std::to_string(round));
    fs::create_directory(folder);
    for (const std::string& source : sources) fs::copy_file(dir / source, folder / source);

    FileShownOnFailure first_shown("the first instance's output, round " + std::to_string(round),
                                   dir / "first.txt");
    FileShownOnFailure second_shown("the second instance's output, round " + std::to_string(round),
                                    dir / "second.txt");
    const pid_t first = start_tessalind(folder, sources, dir / "first.txt");
    const pid_t second = start_tessalind(folder, sources, dir / "second.txt");
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);

    std::set<std::string> named;
    for (const fs::path& transcript : {dir / "first.txt", dir / "second.txt"}) {
      const std::string text = read_bytes(transcript);
      const Lines lines = ::transcript(text);
      std::map<std::string, std::string> outputs = outputs_named(lines);
      Lines expected = banner() + Lines{"Processing 3 files:", "  WAV → ALAC: 3 files", ""};
      for (size_t i = 0; i < sources.size(); ++i) {
        const std::string& output = outputs[sources[i]];
        expected = expected + mark(static_cast<int>(i) + 1, 3, wav_job(sources[i], output));
        EXPECT_TRUE(named.insert(output).second) << output << " named twice:\n" << text;
        EXPECT_EQ(audio_md5(folder / output), source_md5[sources[i]]) << output << "\n" << text;
      }
      expected = expected + summary(3, 0);
      EXPECT_TRUE(matches(lines, expected)) << "got:\n"
                                            << text << "\nexpected:\n"
                                            << join_lines(expected);
    }
    std::set<std::string> written;
    for (const std::string& name : names_in(folder))
      if (fs::path(name).extension() == ".m4a") written.insert(name);
    EXPECT_EQ(written, (std::set<std::string>{"w1.m4a", "w1_2.m4a", "w2.m4a", "w2_2.m4a", "w3.m4a",
                                              "w3_2.m4a"}));
    EXPECT_EQ(named, written);
  }
}

}  // namespace
