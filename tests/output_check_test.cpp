// The output check on files ffmpeg writes, on the broken files a full disk or a failed tag
// write leaves, and on garbage.
#include "output_check.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tag_editor.h"
#include "test_support.h"

namespace {

using namespace tessalind;

// ---------------------------------------------------------------- byte editing

uint32_t get_be32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

void put_be32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (24 - 8 * i));
}

void put_le32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

/// Where the box of this type begins (its size field), found by its four characters.
size_t box_at(const std::string& bytes, const std::string& type) {
  size_t at = bytes.find(type);
  if (at == std::string::npos || at < 4) throw std::runtime_error("no " + type + " box");
  return at - 4;
}

/// Rewrites every chunk offset of the first "stco" box.
std::string with_chunk_offsets(std::string bytes, const std::function<uint32_t(uint32_t)>& edit) {
  const size_t stco = box_at(bytes, "stco");
  const uint32_t count = get_be32(bytes, stco + 12);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = stco + 16 + 4 * i;
    put_be32(bytes, at, edit(get_be32(bytes, at)));
  }
  return bytes;
}

// ---------------------------------------------------------------- a full disk

/// Runs argv with the file size limited, as a full disk stops a writer part way; SIGXFSZ is
/// ignored so the writer sees its writes fail instead of being killed. Its exit status.
int run_with_file_size_limit(const std::vector<std::string>& argv, rlim_t limit) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    rlimit size_limit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    signal(SIGXFSZ, SIG_IGN);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// ffmpeg writing a tone of this length to the path.
std::vector<std::string> tone_to(const fs::path& path, double seconds,
                                 const std::vector<std::string>& output_args) {
  std::vector<std::string> argv = {"ffmpeg",
                                   "-v",
                                   "quiet",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=sample_rate=44100:duration=" + std::to_string(seconds)};
  argv.insert(argv.end(), output_args.begin(), output_args.end());
  argv.insert(argv.end(), {"-y", path.string()});
  return argv;
}

// ---------------------------------------------------------------- checks

/// The facts, or a failure naming the error.
OutputFacts facts_of(const fs::path& path) {
  std::string error;
  OutputFacts facts;
  if (!read_output_facts(path.string(), &facts, &error)) {
    ADD_FAILURE() << path << ": " << error;
    return OutputFacts{};
  }
  return facts;
}

/// The error for a file that must not pass as whole.
std::string error_of(const fs::path& path) {
  std::string error;
  OutputFacts facts;
  if (read_output_facts(path.string(), &facts, &error)) {
    ADD_FAILURE() << path << " passed as whole with " << facts.sample_frames << " frames";
    return "";
  }
  return error;
}

// ---------------------------------------------------------------- whole files

struct GoodCase {
  const char* name;
  int sample_rate;
  const char* encoder;
  int channels;
  std::vector<std::string> extra;
  const char* codec;
  int bits;
  uint64_t channel_mask;
};

/// A copy of an M4A file with a cover, which ffmpeg adds as a second track.
void add_cover(const fs::path& source, const fs::path& target,
               const std::vector<std::string>& output_args) {
  const fs::path cover = target.parent_path() / "cover.png";
  CommandRun png = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "color=red:size=16x16", "-frames:v", "1", "-y", cover.string()});
  ASSERT_EQ(png.exit_status, 0) << png.err;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", source.string()};
  argv.insert(argv.end(), {"-i", cover.string(), "-map", "0", "-map", "1"});
  argv.insert(argv.end(), {"-c:a", "copy", "-c:v", "png", "-disposition:v", "attached_pic"});
  argv.insert(argv.end(), output_args.begin(), output_args.end());
  argv.insert(argv.end(), {"-y", target.string()});
  CommandRun run = run_command(argv);
  ASSERT_EQ(run.exit_status, 0) << run.err;
}

/// ffprobe's name for a WAV channel mask; a WAV without one has no layout.
std::string layout_named_by(uint64_t channel_mask) {
  const std::map<uint64_t, std::string> names = {
      {0, ""}, {0x3, "stereo"}, {0x4, "mono"}, {0x3F, "5.1"}};
  auto name = names.find(channel_mask);
  return name == names.end() ? "unnamed mask" : name->second;
}

/// A copy of an M4A file with a cover too big for the room before the audio, written the way
/// the tag step writes one: the audio moves and the chunk offsets follow it.
void add_tags(const fs::path& source, const fs::path& target) {
  fs::copy_file(source, target);
  const fs::path cover = target.parent_path() / "big-cover.png";
  CommandRun png = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "testsrc=size=320x240", "-frames:v", "1", "-y", cover.string()});
  ASSERT_EQ(png.exit_status, 0) << png.err;
  std::string error;
  M4aHandle file;
  ASSERT_TRUE(open_m4a(target.string(), &file, &error)) << error;
  set_m4a_text(*file, "©nam", "Evening");
  set_m4a_cover(*file, read_bytes(cover), CoverType::Png);
  ASSERT_TRUE(save_m4a(*file, &error)) << error;
  ASSERT_GT(box_at(read_bytes(target), "mdat"), box_at(read_bytes(source), "mdat"));
}

TEST(OutputFacts, ReadsWholeFilesAsFfmpegWritesThem) {
  ScratchDir dir;
  const std::vector<std::string> s16 = {"-sample_fmt", "s16p"};
  const std::vector<std::string> s32 = {"-sample_fmt", "s32p"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<GoodCase> cases = {
      {"cd.wav", 44100, "pcm_s16le", 2, {}, "pcm", 16, 0},
      {"mono24.wav", 96000, "pcm_s24le", 1, {}, "pcm", 24, 0x4},
      {"s32.wav", 192000, "pcm_s32le", 2, {}, "pcm", 32, 0x3},
      {"float.wav", 44100, "pcm_f32le", 2, {}, "float", 32, 0x3},
      {"float6.wav", 96000, "pcm_f32le", 6, {}, "float", 32, 0x3F},
      {"six16.wav", 44100, "pcm_s16le", 6, {}, "pcm", 16, 0x3F},
      {"six24.wav", 192000, "pcm_s24le", 6, {}, "pcm", 24, 0x3F},
      {"rf64.wav", 44100, "pcm_s16le", 2, {"-rf64", "always"}, "pcm", 16, 0},
      {"cd.m4a", 44100, "alac", 2, s16, "alac", 16, 0},
      {"hires.m4a", 96000, "alac", 2, s32, "alac", 24, 0},
      // The sample entry's 16-bit rate field cannot hold 192000; the decoder config can.
      {"192k.m4a", 192000, "alac", 2, s32, "alac", 24, 0},
      {"mono.m4a", 44100, "alac", 1, with(s16, {"-f", "mp4"}), "alac", 16, 0},
      {"six.m4a", 96000, "alac", 6, with(s32, {"-f", "mp4"}), "alac", 24, 0},
      {"fast.m4a", 44100, "alac", 2, with(s16, {"-movflags", "+faststart"}), "alac", 16, 0},
      {"fast.mp4", 192000, "alac", 2, with(s32, {"-f", "mp4", "-movflags", "+faststart"}), "alac",
       24, 0},
  };
  for (const GoodCase& c : cases) {
    make_audio(dir / c.name, c.sample_rate, c.encoder, c.channels, 0.5, c.extra);
  }
  // The cover as a second track, in each container, with the moov before and after the audio.
  add_cover(dir / "cd.m4a", dir / "cover-ipod.m4a", {"-f", "ipod"});
  add_cover(dir / "hires.m4a", dir / "cover-mp4.m4a", {"-f", "mp4"});
  add_cover(dir / "cd.m4a", dir / "cover-fast.m4a", {"-f", "ipod", "-movflags", "+faststart"});
  if (TAG_EDITOR_AVAILABLE) add_tags(dir / "fast.m4a", dir / "tagged.m4a");
  std::vector<GoodCase> all = cases;
  all.push_back({"cover-ipod.m4a", 44100, "", 2, {}, "alac", 16, 0});
  all.push_back({"cover-mp4.m4a", 96000, "", 2, {}, "alac", 24, 0});
  all.push_back({"cover-fast.m4a", 44100, "", 2, {}, "alac", 16, 0});
  if (TAG_EDITOR_AVAILABLE) all.push_back({"tagged.m4a", 44100, "", 2, {}, "alac", 16, 0});

  for (const GoodCase& c : all) {
    SCOPED_TRACE(c.name);
    const OutputFacts facts = facts_of(dir / c.name);
    EXPECT_EQ(facts.audio_streams, 1);
    EXPECT_EQ(facts.codec, c.codec);
    EXPECT_EQ(facts.channels, c.channels);
    EXPECT_EQ(facts.sample_rate, c.sample_rate);
    EXPECT_EQ(facts.bits, c.bits);
    EXPECT_EQ(facts.channel_mask, c.channel_mask);
    // Half a second exactly, and what ffprobe counts from the same headers its own way.
    EXPECT_EQ(facts.sample_frames, c.sample_rate / 2);
    const nlohmann::json stream = audio_stream(dir / c.name);
    EXPECT_EQ(stream.value("duration_ts", int64_t{-1}), facts.sample_frames);
    if (fs::path(c.name).extension() == ".wav") {
      EXPECT_EQ(stream.value("channel_layout", ""), layout_named_by(facts.channel_mask));
    }
  }
}

TEST(OutputFacts, AWavWithNoFramesIsWholeAndHoldsNone) {
  // The caller compares frame counts; an empty data chunk is a count, not damage.
  ScratchDir dir;
  make_audio(dir / "tone.wav", 44100, "pcm_s16le", 2);
  std::string bytes = read_bytes(dir / "tone.wav");
  const size_t data = bytes.find("data");
  bytes.resize(data + 8);
  put_le32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
  put_le32(bytes, data + 4, 0);
  write_bytes(dir / "empty.wav", bytes);
  const OutputFacts facts = facts_of(dir / "empty.wav");
  EXPECT_EQ(facts.sample_frames, 0);
  EXPECT_EQ(facts.channels, 2);
}

TEST(OutputFacts, AnMp4WithNoSoundTrackHasNoAudioStream) {
  ScratchDir dir;
  CommandRun run = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "color=red:size=16x16:duration=0.2", "-c:v", "png", "-f", "mp4",
                                "-y", (dir / "picture.mp4").string()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(facts_of(dir / "picture.mp4").audio_streams, 0);
}

// ---------------------------------------------------------------- MP4 layouts

TEST(OutputFacts, ReadsQuickTimeEntriesAndEveryWayOfSizingABox) {
  ScratchDir dir;
  const std::vector<std::string> s16 = {"-sample_fmt", "s16p"};
  // QuickTime's sound descriptions: version 1 up to 65535 Hz, version 2 past it, each with
  // the ALAC config inside a 'wave' box.
  make_audio(dir / "v1.mov", 44100, "alac", 2, 0.5, s16);
  make_audio(dir / "v2.mov", 192000, "alac", 6, 0.5, {"-sample_fmt", "s32p"});
  make_audio(dir / "tone.m4a", 44100, "alac", 2, 0.5, s16);
  const std::string tone = read_bytes(dir / "tone.m4a");
  // ffmpeg leaves an 8-byte 'free' box before the mdat, to turn its header into one with a
  // 64-bit size when the file passes 4 GiB: done here to a small one, the audio unmoved.
  std::string long_size = tone;
  const size_t free = box_at(long_size, "free");
  ASSERT_EQ(free + 8, box_at(long_size, "mdat"));
  const uint64_t mdat_size = get_be32(long_size, free + 8) + 8;
  put_be32(long_size, free, 1);
  long_size.replace(free + 4, 4, "mdat");
  put_be32(long_size, free + 8, static_cast<uint32_t>(mdat_size >> 32));
  put_be32(long_size, free + 12, static_cast<uint32_t>(mdat_size));
  write_bytes(dir / "long-size.m4a", long_size);
  // A last box of size 0 runs to the end of the file.
  std::string to_the_end = tone;
  put_be32(to_the_end, box_at(to_the_end, "moov"), 0);
  write_bytes(dir / "to-the-end.m4a", to_the_end);

  const std::vector<GoodCase> cases = {
      {"v1.mov", 44100, "", 2, {}, "alac", 16, 0},
      {"v2.mov", 192000, "", 6, {}, "alac", 24, 0},
      {"long-size.m4a", 44100, "", 2, {}, "alac", 16, 0},
      {"to-the-end.m4a", 44100, "", 2, {}, "alac", 16, 0},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputFacts facts = facts_of(dir / c.name);
    EXPECT_EQ(facts.audio_streams, 1);
    EXPECT_EQ(facts.codec, c.codec);
    EXPECT_EQ(facts.channels, c.channels);
    EXPECT_EQ(facts.sample_rate, c.sample_rate);
    EXPECT_EQ(facts.bits, c.bits);
    EXPECT_EQ(facts.sample_frames, c.sample_rate / 2);
    EXPECT_EQ(audio_stream(dir / c.name).value("duration_ts", int64_t{-1}), facts.sample_frames);
  }
}

TEST(OutputFacts, NamesTheBoxThatBreaksAnMp4File) {
  ScratchDir dir;
  make_audio(dir / "tone.m4a", 44100, "alac", 2, 0.5, {"-movflags", "+faststart"});
  const std::string tone = read_bytes(dir / "tone.m4a");
  const std::string at_the_end = std::to_string(tone.size());
  struct Case {
    const char* name;
    std::function<std::string(std::string)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cut-in-a-header", [](std::string b) { return b + std::string("\0\0\0\x10", 4); },
       "the file ends inside a box header"},
      {"cut-in-a-long-header", [](std::string b) { return b + std::string("\0\0\0\x01mdat\0", 9); },
       "the file ends inside a box header"},
      {"impossible-size",
       [](std::string b) {
         put_be32(b, 0, 7);  // the ftyp box
         return b;
       },
       "the 'ftyp' box has an impossible size"},
      // Garbage past the last box: named by where it starts, not by its garbled type.
      {"garbage-after", [](std::string b) { return b + std::string("\0\0\x10\0\xFF\x01\x7F ", 8); },
       "the box at byte " + at_the_end + " runs past the end of the file"},
      {"trak-past-moov",
       [](std::string b) {
         const size_t trak = box_at(b, "trak");
         put_be32(b, trak, get_be32(b, trak) + 4096);
         return b;
       },
       "a box inside the 'moov' box runs past its end"},
      {"stsz-past-stbl",
       [](std::string b) {
         const size_t stsz = box_at(b, "stsz");
         put_be32(b, stsz, get_be32(b, stsz) + 4096);
         return b;
       },
       "a box inside the 'stbl' box runs past its end"},
      {"no-stsd", [](std::string b) { return b.replace(box_at(b, "stsd") + 4, 4, "stsx"); },
       "the 'stbl' box has no 'stsd' box"},
      {"no-alac-config",
       [](std::string b) {
         const size_t stsd = box_at(b, "stsd");
         return b.replace(b.find("alac", b.find("alac", stsd) + 4), 4, "alax");
       },
       "the ALAC track has no decoder configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.edit(tone));
    EXPECT_EQ(error_of(dir / c.name), c.error);
  }
}

// ---------------------------------------------------------------- broken files

struct BrokenCase {
  const char* name;
  const char* source;  ///< the whole file it is made from
  std::function<std::string(std::string)> edit;
  std::vector<std::string> words;  ///< each in the error
};

TEST(OutputFacts, RefusesFilesThatAreNotWhole) {
  ScratchDir dir;
  make_audio(dir / "tone.wav", 44100, "pcm_s16le", 2);
  make_audio(dir / "moov-last.m4a", 44100, "alac", 2);
  make_audio(dir / "moov-first.m4a", 44100, "alac", 2, 0.5, {"-movflags", "+faststart"});
  const std::string past_the_end = "past the end of the file";
  const std::vector<BrokenCase> cases = {
      {"cut.wav",
       "tone.wav",
       [](std::string b) { return b.substr(0, b.size() - 1000); },
       {"sample data ends", past_the_end}},
      // What ffmpeg's WAV writer leaves when its last writes fail: the sizes still unset.
      {"unfinished.wav",
       "tone.wav",
       [](std::string b) {
         put_le32(b, 4, 0xFFFFFFFF);
         put_le32(b, b.find("data") + 4, 0xFFFFFFFF);
         return b.substr(0, 4096);
       },
       {"never finished"}},
      {"riff-too-long.wav",
       "tone.wav",
       [](std::string b) {
         put_le32(b, 4, static_cast<uint32_t>(b.size()));
         return b;
       },
       {"RIFF size", past_the_end}},
      {"no-fmt.wav",
       "tone.wav",
       [](std::string b) { return b.replace(b.find("fmt "), 4, "fmx "); },
       {"no 'fmt ' chunk"}},
      {"fmt-too-short.wav",
       "tone.wav",
       [](std::string b) {
         put_le32(b, b.find("fmt ") + 4, 14);
         return b;
       },
       {"the WAV 'fmt ' chunk is too short"}},
      {"a-law.wav",
       "tone.wav",
       [](std::string b) {
         b[b.find("fmt ") + 8] = 6;
         return b;
       },
       {"WAV sample format 0x0006 is not PCM"}},
      // A data size of 0 with samples after it: to every reader they run to the end of the file,
      // and a file of ours that says so was never finished.
      {"data-size-zero.wav",
       "tone.wav",
       [](std::string b) {
         put_le32(b, b.find("data") + 4, 0);
         return b;
       },
       {"never finished"}},
      {"rf64-without-ds64.wav",
       "tone.wav",
       [](std::string b) { return b.replace(0, 4, "RF64"); },
       {"does not begin with a 'ds64' chunk"}},
      {"cut-before-moov.m4a",
       "moov-last.m4a",
       [](std::string b) { return b.substr(0, box_at(b, "moov")); },
       {"no moov atom"}},
      {"cut-in-mdat.m4a",
       "moov-last.m4a",
       [](std::string b) { return b.substr(0, b.size() / 2); },
       {"'mdat' box", past_the_end}},
      {"fast-cut-in-mdat.m4a",
       "moov-first.m4a",
       [](std::string b) { return b.substr(0, b.size() - 100); },
       {"'mdat' box", past_the_end}},
      {"box-too-long.m4a",
       "moov-first.m4a",
       [](std::string b) {
         put_be32(b, 0, static_cast<uint32_t>(b.size() + 1));  // the ftyp box
         return b;
       },
       {"'ftyp' box", past_the_end}},
      {"offsets-past-the-end.m4a",
       "moov-first.m4a",
       [](std::string b) {
         const uint32_t size = static_cast<uint32_t>(b.size());
         return with_chunk_offsets(b, [size](uint32_t offset) { return offset + size; });
       },
       {"sample data ends", past_the_end}},
      // The audio moved to make room for tags while the offsets stayed.
      {"offsets-into-moov.m4a",
       "moov-first.m4a",
       [](std::string b) {
         const uint32_t moov = static_cast<uint32_t>(box_at(b, "moov"));
         return with_chunk_offsets(b, [moov](uint32_t) { return moov; });
       },
       {"outside the 'mdat' box"}},
      {"sizes-disagree.m4a",
       "moov-first.m4a",
       [](std::string b) {
         const size_t stsz = box_at(b, "stsz");
         put_be32(b, stsz + 16, get_be32(b, stsz + 16) - 1);
         return b;
       },
       {"disagree"}},
      {"random.bin",
       "tone.wav",
       [](std::string b) {
         std::mt19937 random(7);
         for (char& c : b) c = static_cast<char>(random());
         return b;
       },
       {"not a WAV or MP4 file"}},
      {"empty.wav", "tone.wav", [](std::string) { return std::string(); }, {"empty"}},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.edit(read_bytes(dir / c.source)));
    const std::string error = error_of(dir / c.name);
    for (const std::string& word : c.words) EXPECT_NE(error.find(word), std::string::npos) << error;
  }
  EXPECT_EQ(error_of(dir / "missing.wav"), "No such file or directory");
}

TEST(OutputFacts, RefusesWhatFfmpegLeavesWhenTheFileCannotGrow) {
  // ffmpeg 5.1 says success on all of these: the WAV writer seeks back and fills in the sizes
  // of the file it meant to write, and the MP4 writer never gets to write its moov.
  ScratchDir dir;
  struct Case {
    const char* name;
    double seconds;
    std::vector<std::string> output_args;
    rlim_t limit;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"header-only.wav", 1, {"-c:a", "pcm_s16le"}, 78, "sample data ends past the end"},
      {"part.wav", 1, {"-c:a", "pcm_s16le"}, 20000, "sample data ends past the end"},
      {"part.m4a", 5, {"-c:a", "alac"}, 20000, "no moov atom"},
      {"part-fast.m4a", 5, {"-c:a", "alac", "-movflags", "+faststart"}, 20000, "no moov atom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_with_file_size_limit(tone_to(dir / c.name, c.seconds, c.output_args), c.limit);
    ASSERT_EQ(fs::file_size(dir / c.name), c.limit);
    EXPECT_NE(error_of(dir / c.name).find(c.words), std::string::npos);
  }
}

TEST(OutputFacts, RefusesWhatFfmpegLeavesOnAFullDisk) {
  ScratchDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  // A disk of 16 KiB of our own in a mount namespace; skipped where we may not mount one.
  const std::string script = "mount -t tmpfs -o size=16k tmpfs '" + disk.string() +
                             "' || exit 77\n"
                             "cd '" +
                             disk.string() + "'\n" +
                             "ffmpeg -v quiet -f lavfi -i sine=duration=5 -c:a pcm_s16le full.wav\n"
                             "cp full.wav ..; rm full.wav\n"
                             "ffmpeg -v quiet -f lavfi -i sine=duration=5 -c:a alac full.m4a\n"
                             "cp full.m4a ..\n";
  CommandRun run = run_command({"unshare", "-m", "sh", "-c", script});
  if (run.exit_status != 0) GTEST_SKIP() << "no disk of our own to fill: " << run.err;
  EXPECT_NE(error_of(dir / "full.wav").find("never finished"), std::string::npos);
  EXPECT_EQ(error_of(dir / "full.m4a"), "no moov atom");
}

// ---------------------------------------------------------------- garbage

/// A copy with a few bytes or words changed, or cut short, or with a piece repeated.
std::string mutate(std::string bytes, std::mt19937& random) {
  auto below = [&random](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
  const int edits = 1 + static_cast<int>(below(4));
  for (int e = 0; e < edits && bytes.size() > 8; ++e) {
    const size_t at = below(bytes.size() - 4);
    switch (below(5)) {
      case 0:
        bytes[at] = static_cast<char>(random());
        break;
      case 1:
        // Sizes and counts turned to the values that break careless readers.
        put_be32(bytes, at, std::vector<uint32_t>{0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 8}[below(5)]);
        break;
      case 2:
        put_le32(bytes, at, static_cast<uint32_t>(random()));
        break;
      case 3:
        bytes.resize(at);
        break;
      default:
        bytes.insert(below(bytes.size()), bytes.substr(at, below(64)));
        break;
    }
  }
  return bytes;
}

TEST(OutputFacts, GarbledFilesNeverCrashTheReader) {
  ScratchDir dir;
  make_audio(dir / "tone.wav", 8000, "pcm_s16le", 2, 0.02);
  make_audio(dir / "tone.m4a", 8000, "alac", 2, 0.2);
  make_audio(dir / "fast.m4a", 8000, "alac", 1, 0.2, {"-movflags", "+faststart"});
  add_cover(dir / "tone.m4a", dir / "cover.m4a", {"-f", "ipod"});
  std::mt19937 random(20240611);
  for (const char* name : {"tone.wav", "tone.m4a", "fast.m4a", "cover.m4a"}) {
    const std::string whole = read_bytes(dir / name);
    for (int i = 0; i < 1500; ++i) {
      write_bytes(dir / "garbled", mutate(whole, random));
      std::string error;
      OutputFacts facts;
      if (read_output_facts((dir / "garbled").string(), &facts, &error)) {
        EXPECT_GE(facts.sample_frames, 0);
      } else {
        EXPECT_FALSE(error.empty());
      }
    }
  }
}

}  // namespace
