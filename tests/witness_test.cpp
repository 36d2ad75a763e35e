// The source side of every check is the source's own: its bytes, libFLAC's decode of a FLAC, or
// the hash an M4A of ours keeps. Files damaged by hand, files whose counts lie, a source changed
// while it is read and an ffprobe that is killed, each through the whole program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "source_fixture.h"
#include "test_support.h"
#include "transcript.h"

namespace {

void run_ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const CommandRun run = run_command(argv);
  ASSERT_EQ(run.exit_status, 0) << run.err;
}

// Whether a line of the output ends with this text (a block's first line follows its mark).
bool has_line(const CommandRun& run, const std::string& line) {
  for (const std::string& printed : split_lines(run.out))
    if (printed.size() >= line.size() &&
        printed.compare(printed.size() - line.size(), line.size(), line) == 0)
      return true;
  return false;
}

// Whether a line of the output begins with this text, after any progress mark.
bool has_line_starting(const CommandRun& run, const std::string& start) {
  for (std::string printed : split_lines(run.out)) {
    if (!printed.empty() && printed[0] == '[') printed.erase(0, printed.find(']') + 2);
    if (printed.rfind(start, 0) == 0) return true;
  }
  return false;
}

// Whether two decodes are the same, shown by their lengths, not their bytes, when they are not.
#define EXPECT_SAME_SAMPLES(a, b)                                                       \
  do {                                                                                  \
    const std::string first = (a), second = (b);                                        \
    EXPECT_TRUE(first == second) << first.size() << " bytes against " << second.size(); \
  } while (false)

// The samples of a file's first audio stream decoded as 32-bit PCM, every byte.
std::string decoded(const fs::path& path, const std::vector<std::string>& filter = {}) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a:0"};
  argv.insert(argv.end(), filter.begin(), filter.end());
  argv.insert(argv.end(), {"-c:a", "pcm_s32le", "-f", "s32le", "-"});
  const CommandRun run = run_command(argv);
  return run.exit_status == 0 ? run.out : "decode failed: " + run.err;
}

std::string be32(uint32_t value) {
  std::string out;
  for (int i = 3; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
  return out;
}

std::string le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A failed job: its lines say why, no "✅" is printed, and nothing of it is left.
void expect_failed(const CommandRun& run, const fs::path& output, const std::string& line) {
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_TRUE(has_line_starting(run, line)) << line << "\n" << run.out;
  EXPECT_EQ(run.out.find("✅"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(output)) << output;
}

// Each damage libFLAC finds fails the job with a line that says what and where, and leaves the
// FLAC as it was. ffmpeg's own FLAC decoder checks no CRC of its own accord and resyncs past a
// damaged header, so on its own it converted every one of these.
TEST(FlacWitness, ADamagedFlacFailsAndSaysWhereItIsDamaged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string line;  // how the job's failure line begins
  };
  const std::string damaged = "  ❌ The FLAC file is damaged: ";
  const Case cases[] = {
      {"flipped.flac",
       [](const fs::path& flac) {
         run_ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=2:a=0.3:r=44100", "-ac", "2", "-c:a", "flac",
                     "-sample_fmt", "s32", flac.string()});
         // Three bytes inside one frame's samples, its CRC left as it was.
         std::string bytes = read_bytes(flac);
         for (size_t i = 0; i < 3; ++i) bytes[bytes.size() / 2 + 7 * i] ^= 0x5A;
         write_bytes(flac, bytes);
       },
       damaged},
      {"header.flac",
       [](const fs::path& flac) {
         const std::vector<size_t> frames = write_verbatim_flac(flac, 44100, 16, {{2, 40960}});
         // The fifth frame says it holds fewer samples than it does; its header's CRC-8 no
         // longer matches.
         std::string bytes = read_bytes(flac);
         bytes[frames[4] + 5] = 0x08;
         write_bytes(flac, bytes);
       },
       damaged},
      {"cut.flac",
       [](const fs::path& flac) {
         // Of unknown length, cut inside its last frame.
         const std::vector<size_t> frames =
             write_verbatim_flac(flac, 44100, 16, {{2, 20480}}, false);
         write_bytes(flac, read_bytes(flac).substr(0, frames.back() + 100));
       },
       damaged},
      {"md5.flac",
       [](const fs::path& flac) {
         run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1:r=48000", "-c:a", "flac", flac.string()});
         // STREAMINFO's MD5, its last 16 bytes, is that of other samples.
         std::string bytes = read_bytes(flac);
         bytes.replace(8 + 18, 16, std::string(16, '\x55'));
         write_bytes(flac, bytes);
       },
       damaged + "its samples do not match the MD5 its STREAMINFO gives"},
      {"channels.flac",
       [](const fs::path& flac) {
         write_verbatim_flac(flac, 44100, 16, {{1, 12288}, {2, 12288}});
       },
       "  ❌ The FLAC file changes its format mid-stream, which one ALAC stream cannot hold: its "
       "channels go from 1 to 2 at sample frame 12,288"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path flac = dir / c.name;
    c.make(flac);
    const std::string before = read_bytes(flac);
    const CommandRun run = run_tessalind({flac.string()});
    expect_failed(run, fs::path(flac).replace_extension(".m4a"), c.line);
    EXPECT_EQ(read_bytes(flac), before);
  }
}

// The frames are the ones the file's own header counts and the file holds, whatever ffprobe
// reckons from a fact chunk, a gap in an M4A's timing or the duration of its last packet.
TEST(Counts, TheFramesAreWhatTheFileHoldsAsItsOwnHeaderCountsThem) {
  ScratchDir dir;
  // An AIFF whose SSND holds 9 frames more than its COMM counts: the samples are COMM's.
  run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1:r=44100", "-ac", "2", "-c:a", "pcm_s16be", "-f",
              "aiff", (dir / "long.aiff").string()});
  std::string aiff = read_bytes(dir / "long.aiff");
  const size_t comm = aiff.find("COMM") + 8;
  const uint32_t frames = static_cast<uint32_t>(static_cast<unsigned char>(aiff[comm + 2])) << 24 |
                          static_cast<unsigned char>(aiff[comm + 3]) << 16 |
                          static_cast<unsigned char>(aiff[comm + 4]) << 8 |
                          static_cast<unsigned char>(aiff[comm + 5]);
  aiff.replace(comm + 2, 4, be32(frames - 9));
  write_bytes(dir / "long.aiff", aiff);
  // A WAV whose fact chunk and data size claim ten times the frames the file holds.
  std::string samples = decoded(dir / "long.aiff").substr(0, 8000 * 8);
  std::string s16;
  for (size_t i = 0; i + 4 <= samples.size(); i += 4) s16 += samples.substr(i + 2, 2);
  const std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(44100) +
                          le32(44100 * 4) + std::string("\x04\x00\x10\x00", 4);
  const std::string body =
      "WAVE" + fmt + "fact" + le32(4) + le32(80000) + "data" + le32(320000) + s16;
  write_bytes(dir / "claims.wav", "RIFF" + le32(static_cast<uint32_t>(body.size())) + body);
  // An AAC M4A with a gap in its timing: its packets decode to their frames alone.
  run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1:r=48000", "-ac", "2", "-c:a", "aac",
              (dir / "plain_aac.m4a").string()});
  run_ffmpeg({"-i", (dir / "plain_aac.m4a").string(), "-c", "copy", "-bsf:a",
              "setts=ts=if(gte(N\\,20)\\,TS+4096\\,TS)", (dir / "gap.m4a").string()});
  // An ALAC M4A whose edit list presents 1.9 of its 3 seconds.
  run_ffmpeg({"-f", "lavfi", "-i", "sine=d=3:r=44100", "-ac", "2", "-c:a", "alac",
              (dir / "edited.m4a").string()});
  std::string m4a = read_bytes(dir / "edited.m4a");
  const size_t elst = m4a.find("elst");
  ASSERT_NE(elst, std::string::npos);
  m4a.replace(elst + 12, 4, be32(1900));  // the movie's timescale is 1,000
  write_bytes(dir / "edited.m4a", m4a);

  const CommandRun run = run_tessalind({(dir / "long.aiff").string(), (dir / "claims.wav").string(),
                                        (dir / "gap.m4a").string(), (dir / "edited.m4a").string()});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(has_line(run,
                       "  Note: the AIFF's sound data holds 36 bytes past the 44,091 sample "
                       "frames its COMM chunk counts; they are left out"))
      << run.out;
  EXPECT_EQ(audio_stream(dir / "long.m4a").value("duration_ts", 0), frames - 9);
  EXPECT_SAME_SAMPLES(decoded(dir / "long.m4a"),
                      decoded(dir / "long.aiff").substr(0, (frames - 9) * 8));
  EXPECT_EQ(audio_stream(dir / "claims.m4a").value("duration_ts", 0), 8000);
  EXPECT_SAME_SAMPLES(decoded(dir / "claims.m4a"), samples);
  // A lossy M4A comes back as 16-bit PCM.
  EXPECT_SAME_SAMPLES(decoded(dir / "gap.wav"), decoded(dir / "gap.m4a", {"-af", "aformat=s16"}));
  // 1.9 s at 44.1 kHz, where ffmpeg's own decode keeps the whole last packet.
  EXPECT_EQ(decoded(dir / "edited.wav").size(), 83790u * 8);
  EXPECT_SAME_SAMPLES(decoded(dir / "edited.wav"),
                      decoded(dir / "edited.m4a").substr(0, 83790 * 8));
}

// A WAV whose data ends in a part of a frame (24-bit stereo, one byte past its last whole
// frame) comes back byte for byte: the part is kept with its chunks.
TEST(Counts, APartialLastFrameComesBackWithTheOriginal) {
  ScratchDir dir;
  run_ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=0.2:a=0.3:r=48000", "-ac", "2", "-c:a", "pcm_s24le",
              "-f", "s24le", (dir / "raw").string()});
  const std::string samples = read_bytes(dir / "raw") + "\x7F";
  const std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(48000) +
                          le32(48000 * 6) + std::string("\x06\x00\x18\x00", 4);
  const std::string body = "WAVE" + fmt + "data" + le32(static_cast<uint32_t>(samples.size())) +
                           samples + '\0' + "LIST" + le32(4) + "INFO";
  write_bytes(dir / "padded.wav", "RIFF" + le32(static_cast<uint32_t>(body.size())) + body);
  ASSERT_EQ(run_tessalind({(dir / "padded.wav").string()}).exit_status, 0);
  fs::rename(dir / "padded.wav", dir / "original.wav");
  const CommandRun back = run_tessalind({(dir / "padded.m4a").string()});
  EXPECT_EQ(back.exit_status, 0) << back.out;
  EXPECT_TRUE(has_line_starting(back, "  ✓ Identical to the original WAV")) << back.out;
  EXPECT_SAME_SAMPLES(read_bytes(dir / "padded.wav"), read_bytes(dir / "original.wav"));
}

// An ffprobe that is killed gives no report: the file's own facts still decide the depth, the
// decoder and the chunks of the way back, and nothing is checked at a lower depth.
TEST(DeadFfprobe, TheFilesOwnFactsLowerNothing) {
  ScratchDir dir;
  write_script(dir / "bin", "ffprobe", "kill -KILL $$\n");
  CommandOptions options;
  options.env["PATH"] = path_with(dir / "bin");
  // 24 valid bits in 32-bit containers, which ffmpeg would take for 24-bit float.
  run_ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=0.3:a=0.3:r=48000", "-ac", "2", "-c:a", "pcm_s24le",
              "-f", "s24le", (dir / "raw").string()});
  const std::string raw = read_bytes(dir / "raw");
  std::string samples;
  for (size_t i = 0; i + 3 <= raw.size(); i += 3) samples += '\0' + raw.substr(i, 3);
  const std::string fmt =
      "fmt " + le32(40) + std::string("\xFE\xFF\x02\x00", 4) + le32(48000) + le32(48000 * 8) +
      std::string("\x08\x00\x20\x00\x16\x00\x18\x00", 8) + le32(3) +
      std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  const std::string body =
      "WAVE" + fmt + "data" + le32(static_cast<uint32_t>(samples.size())) + samples;
  write_bytes(dir / "ext.wav", "RIFF" + le32(static_cast<uint32_t>(body.size())) + body);
  make_audio(dir / "deep.wav", 96000, "pcm_s24le", 2, 0.3);

  const CommandRun in =
      run_tessalind({(dir / "ext.wav").string(), (dir / "deep.wav").string()}, options);
  EXPECT_EQ(in.exit_status, 0) << in.out;
  EXPECT_TRUE(has_line(in, "Source format: 48000Hz, 24-bit")) << in.out;
  EXPECT_TRUE(has_line(in, "Source format: 96000Hz, 24-bit")) << in.out;
  EXPECT_SAME_SAMPLES(decoded(dir / "ext.m4a"), samples);
  for (const char* name : {"ext.wav", "deep.wav"})
    fs::rename(dir / name, dir / (std::string("original_") + name));
  const CommandRun back =
      run_tessalind({(dir / "ext.m4a").string(), (dir / "deep.m4a").string()}, options);
  EXPECT_EQ(back.exit_status, 0) << back.out;
  EXPECT_FALSE(has_line(back, "  Using 16-bit PCM format")) << back.out;
  for (const char* name : {"ext.wav", "deep.wav"})
    EXPECT_SAME_SAMPLES(read_bytes(dir / name),
                        read_bytes(dir / (std::string("original_") + name)));
}

// A source written to while it is converted (another program saving it, a restore, a copy onto
// it) matches neither its old samples nor its new ones: the job fails and leaves nothing, on the
// way in and on the way back alike.
TEST(HeldStill, ASourceWrittenWhileItIsConvertedFailsTheJob) {
  // The conversion's run, told from the check's decode by the check's "-nostdin", writes four
  // bytes into the middle of its source once it has read it.
  const char* const rewriting = R"(
PATH=$REAL_PATH
case " $* " in *" -nostdin "*) exec ffmpeg "$@" ;; esac
source=; previous=
for a in "$@"; do [ "$previous" = -i ] && source=$a; previous=$a; done
ffmpeg "$@"; status=$?
size=$(stat -c %s "$source")
printf 'XXXX' | dd of="$source" bs=1 seek=$((size / 2)) conv=notrunc status=none
exit $status
)";
  struct Case {
    const char* source;
    const char* output;
  };
  for (const Case& c :
       {Case{"in.wav", "in.m4a"}, Case{"in.flac", "in.m4a"}, Case{"back.m4a", "back.wav"}}) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    const std::string name = c.source;
    make_audio(dir / c.source, 44100,
               name.ends_with(".wav")    ? "pcm_s16le"
               : name.ends_with(".flac") ? "flac"
                                         : "alac",
               2, 1.0);
    write_script(dir / "bin", "ffmpeg", rewriting);
    CommandOptions options;
    options.env = {{"PATH", path_with(dir / "bin")}, {"REAL_PATH", path_with({})}};
    const CommandRun run = run_tessalind({(dir / c.source).string()}, options);
    expect_failed(run, dir / c.output,
                  "  ❌ The source changed while it was converted: it was written to");
  }
}

}  // namespace
