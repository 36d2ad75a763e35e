// Files from the wild that ffmpeg reads otherwise than they are written, or that hold more
// than a WAV can: each through the whole program, its output decoded at full depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "test_support.h"

namespace {

void run_ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandRun run = run_command(argv);
  ASSERT_EQ(run.exit_status, 0) << run.err;
}

// md5 of one audio stream decoded to 32-bit PCM.
std::string stream_md5(const fs::path& path, const std::string& stream) {
  CommandRun run = run_command({"ffmpeg", "-v", "error", "-i", path.string(), "-map", stream,
                                "-c:a", "pcm_s32le", "-f", "md5", "-"});
  return run.exit_status == 0 ? run.out : "decode failed: " + run.err;
}

std::string first_bytes(const fs::path& path, std::size_t count) {
  std::string bytes(count, '\0');
  std::ifstream file(path, std::ios::binary);
  file.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

void expect_converted(const CommandRun& run) {
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find("Successful: 1 files"), std::string::npos) << run.out;
}

// Whether a line of the output ends with this text (a block's first line follows its mark).
bool has_line(const CommandRun& run, const std::string& line) {
  for (const std::string& printed : split_lines(run.out))
    if (printed.size() >= line.size() &&
        printed.compare(printed.size() - line.size(), line.size(), line) == 0)
      return true;
  return false;
}

// An M4A that starts late decodes to its whole duration; its count of frames is that.
TEST(WildFiles, AnM4aThatStartsLateOrHasAnEditListConverts) {
  ScratchDir dir;
  make_audio(dir / "plain.m4a", 44100, "alac", 2, 3.5);
  struct Case {
    const char* name;
    std::vector<std::string> made_by;  // ffmpeg's arguments after "-i plain.m4a"
    bool lossless;
  };
  const Case cases[] = {
      {"offset.m4a", {"-c", "copy", "-output_ts_offset", "1.5"}, true},
      // An edit list that starts inside the first packet, after an empty edit.
      {"edited.m4a", {"-ss", "0.3", "-c", "copy", "-output_ts_offset", "0.5"}, true},
      {"offset_aac.m4a", {"-c:a", "aac", "-output_ts_offset", "1.5"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"-i", (dir / "plain.m4a").string()};
    arguments.insert(arguments.end(), c.made_by.begin(), c.made_by.end());
    arguments.push_back((dir / c.name).string());
    run_ffmpeg(arguments);
    CommandRun run = run_tessalind({(dir / c.name).string()});
    expect_converted(run);
    const fs::path wav = (dir / c.name).replace_extension(".wav");
    if (c.lossless) EXPECT_EQ(audio_md5(wav), audio_md5(dir / c.name)) << c.name;
    else EXPECT_TRUE(fs::exists(wav)) << c.name;
  }
}

// ffmpeg's own pick is the track with the most channels: the second here.
TEST(WildFiles, AnM4aWithTwoAudioTracksGivesItsFirstAndSaysSo) {
  ScratchDir dir;
  make_audio(dir / "first.wav", 44100, "pcm_s16le", 1, 1.0);
  make_audio(dir / "second.wav", 48000, "pcm_s24le", 2, 1.0);
  const fs::path source = dir / "two.m4a";
  run_ffmpeg({"-i", (dir / "first.wav").string(), "-i", (dir / "second.wav").string(), "-map", "0",
              "-map", "1", "-c:a", "alac", source.string()});
  CommandRun run = run_tessalind({source.string()});
  expect_converted(run);
  EXPECT_TRUE(has_line(run, "  Note: this file holds 2 audio tracks; only the first is in the WAV"))
      << run.out;
  // The first run is the one that succeeds: no fallback needed.
  EXPECT_TRUE(has_line(run, "  ✅ WAV conversion successful! (with metadata, no cover art)"))
      << run.out;
  EXPECT_EQ(audio_md5(dir / "two.wav"), stream_md5(source, "0:a:0"));
}

void put_le(std::string& bytes, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

// A WAV of a "fmt " chunk's body and its samples.
std::string wav_of(const std::string& fmt, const std::string& samples) {
  std::string body = "WAVEfmt ";
  put_le(body, fmt.size(), 4);
  body += fmt + "data";
  put_le(body, samples.size(), 4);
  body += samples;
  std::string file = "RIFF";
  put_le(file, body.size(), 4);
  return file + body;
}

// The first 16 bytes of a "fmt " chunk of 32-bit containers: tag, channels, rate, block, bits.
std::string fmt_of_32_bit(int tag, int channels, int rate, int bits) {
  std::string fmt;
  put_le(fmt, tag, 2);
  put_le(fmt, channels, 2);
  put_le(fmt, rate, 4);
  put_le(fmt, rate * channels * 4, 4);
  put_le(fmt, channels * 4, 2);
  put_le(fmt, bits, 2);
  return fmt;
}

// A WAVE_FORMAT_EXTENSIBLE file of PCM samples, `valid` bits of each 32 carrying the signal.
std::string extensible_wav(const std::string& samples, int channels, int rate, int valid) {
  std::string fmt = fmt_of_32_bit(0xFFFE, channels, rate, 32);
  put_le(fmt, 22, 2);
  put_le(fmt, valid, 2);
  put_le(fmt, channels == 2 ? 3 : 4, 4);
  // KSDATAFORMAT_SUBTYPE_PCM
  fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  return wav_of(fmt, samples);
}

// Noise as 32-bit samples with only the top `valid` bits set, as a recorder writes them.
std::string noise_samples(const fs::path& dir, int channels, int rate, int valid) {
  const fs::path raw = dir / "noise.raw";
  run_ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=1:a=0.5:r=" + std::to_string(rate), "-ac",
              std::to_string(channels), "-f", "s32le", "-c:a", "pcm_s32le", raw.string()});
  std::string samples = read_bytes(raw);
  const uint32_t mask = ~uint32_t{0} << (32 - valid);
  for (size_t i = 0; i + 4 <= samples.size(); i += 4) {
    uint32_t sample;
    std::memcpy(&sample, samples.data() + i, 4);
    sample &= mask;
    std::memcpy(samples.data() + i, &sample, 4);
  }
  return samples;
}

// ffmpeg takes 24 valid bits in 32 for 24-bit float and 20 in 32 for packed 24-bit, and
// decodes noise of the wrong length; the header says what the samples are.
TEST(WildFiles, FewerValidBitsInThirtyTwoBitContainersComeThroughBitExact) {
  struct Case {
    int valid;
    const char* probed_as;
  };
  for (const Case& c : {Case{24, "pcm_f24le"}, Case{20, "pcm_s24le"}}) {
    ScratchDir dir;
    const std::string samples = noise_samples(dir.path, 2, 48000, c.valid);
    write_bytes(dir / "rec.wav", extensible_wav(samples, 2, 48000, c.valid));
    // The same samples as plain 32-bit PCM, which every reader reads alike.
    write_bytes(dir / "plain.raw", samples);
    run_ffmpeg({"-f", "s32le", "-ar", "48000", "-ac", "2", "-i", (dir / "plain.raw").string(),
                "-c:a", "pcm_s32le", (dir / "reference.wav").string()});
    CommandRun run = run_tessalind({(dir / "rec.wav").string()});
    expect_converted(run);
    EXPECT_TRUE(has_line(run, "  Note: " + std::to_string(c.valid) +
                                  "-bit integer samples in 32-bit containers, as the WAV header "
                                  "says (ffprobe reads them as " +
                                  c.probed_as + ")"))
        << run.out;
    EXPECT_TRUE(has_line(run, "  Source format: 48000Hz, " + std::to_string(c.valid) + "-bit"))
        << run.out;
    EXPECT_EQ(audio_md5(dir / "rec.m4a"), audio_md5(dir / "reference.wav")) << c.valid;
    EXPECT_EQ(audio_stream(dir / "rec.m4a").value("bits_per_raw_sample", ""), "24") << c.valid;
  }
}

// A plain PCM WAV of 32-bit containers whose header says `bits` bits a sample.
std::string plain_wav(const std::string& samples, int channels, int rate, int bits) {
  return wav_of(fmt_of_32_bit(1, channels, rate, bits), samples);
}

// Stereo values of `bits` bits: a loud tone, then a passage quieter than 2^8, which a reading
// of the top 24 of 32 bits in the wrong place turns into silence.
std::vector<int32_t> tone_values(int bits) {
  std::vector<int32_t> values;
  const double loud = (1 << (bits - 1)) - 1;
  for (int i = 0; i < 9600; ++i) {
    const double amplitude = i < 4800 ? loud : 200;
    const int32_t v = static_cast<int32_t>(std::lround(amplitude * std::sin(i * 0.0573)));
    values.push_back(v);
    values.push_back(-v / 3);
  }
  return values;
}

std::string as_s32le(const std::vector<uint32_t>& containers) {
  std::string bytes;
  for (uint32_t c : containers) put_le(bytes, c, 4);
  return bytes;
}

// The first audio stream decoded to 32-bit PCM, as raw bytes; a WAV of 32-bit containers read
// as the integers they are, which ffmpeg may take for 24-bit float.
std::string decoded_s32(const fs::path& path) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
  if (path.extension() == ".wav") argv.insert(argv.end(), {"-c:a", "pcm_s32le"});
  argv.insert(argv.end(),
              {"-i", path.string(), "-map", "0:a:0", "-c:a", "pcm_s32le", "-f", "s32le", "-"});
  CommandRun run = run_command(argv);
  return run.exit_status == 0 ? run.out : "decode failed: " + run.err;
}

// Where two runs of 32-bit samples first differ, in a few words; empty when they are the same.
std::string first_difference(const std::string& got, const std::string& expected) {
  if (got.rfind("decode failed: ", 0) == 0) return got;
  for (size_t at = 0; at + 4 <= std::min(got.size(), expected.size()); at += 4) {
    if (got.compare(at, 4, expected, at, 4) == 0) continue;
    uint32_t a, b;
    std::memcpy(&a, got.data() + at, 4);
    std::memcpy(&b, expected.data() + at, 4);
    char text[96];
    std::snprintf(text, sizeof text, "sample %zu is 0x%08X, not 0x%08X", at / 4, a, b);
    return text;
  }
  if (got.size() != expected.size())
    return std::to_string(got.size() / 4) + " samples, not " + std::to_string(expected.size() / 4);
  return "";
}

// The first 16 hex digits of the SHA-256 ffmpeg gives for the decoded samples in `codec`.
std::string shown_hash(const fs::path& path, const std::string& codec) {
  CommandRun run = run_command({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a:0",
                                "-c:a", codec, "-f", "hash", "-hash", "sha256", "-"});
  const size_t at = run.out.find("SHA256=");
  return at == std::string::npos ? "no hash: " + run.err : run.out.substr(at + 7, 16);
}

// How a writer filled 32-bit containers whose header gives fewer valid bits.
enum class Fill { Top, BottomZeroTop, BottomSignTop, AllBits };

// Each layout a header of fewer valid bits than 32 can hide, written by hand: the ALAC holds
// the signal, the Verified line says at which depth it compared, and its hash is the one ffmpeg
// gives for the ALAC file at that depth.
TEST(WildFiles, WhereTheValidBitsSitDecidesWhatTheAlacHolds) {
  struct Case {
    const char* name;
    Fill fill;
    int valid;
    bool extensible;
    const char* source_bits;  // the Source format line's depth
    std::string note;
    std::string how;    // on the Verified line
    const char* codec;  // the depth that line compares at
  };
  const std::string right24 =
      "  Note: the 24-bit samples sit in the low bits of their 32-bit containers "
      "(right-justified); they are stored as the 24-bit values they are";
  const Case cases[] = {
      {"at the top, plain header", Fill::Top, 24, false, "24",
       "  Note: 24-bit integer samples in 32-bit containers, as the WAV header says (ffprobe "
       "reads them as pcm_f24le)",
       "", "pcm_s32le"},
      {"at the bottom, top byte zero", Fill::BottomZeroTop, 24, false, "24", right24,
       " as right-justified 24-bit values", "pcm_s32le"},
      {"at the bottom, top byte the sign", Fill::BottomSignTop, 24, false, "24", right24,
       " as right-justified 24-bit values", "pcm_s32le"},
      {"20 bits at the bottom, extensible", Fill::BottomSignTop, 20, true, "20",
       "  Note: the 20-bit samples sit in the low bits of their 32-bit containers "
       "(right-justified); they are stored as the 20-bit values they are",
       " as right-justified 20-bit values", "pcm_s32le"},
      {"a header that understates", Fill::AllBits, 24, true, "32",
       "  Note: the WAV header gives 24 valid bits of 32, but the samples use 32; ALAC holds 24 "
       "bits, so the low 8 bits of each sample are dropped",
       " at 24 bits", "pcm_s24le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::vector<int32_t> values = tone_values(c.valid);
    const int unused = 32 - c.valid;
    std::vector<uint32_t> containers, expected;
    uint32_t noise = 12345;
    for (int32_t v : values) {
      const uint32_t top = static_cast<uint32_t>(v) << unused;
      noise = noise * 1103515245 + 12345;
      switch (c.fill) {
        case Fill::Top:
          containers.push_back(top);
          break;
        case Fill::BottomZeroTop:
          containers.push_back(static_cast<uint32_t>(v) & ((uint32_t{1} << c.valid) - 1));
          break;
        case Fill::BottomSignTop:
          containers.push_back(static_cast<uint32_t>(v));
          break;
        case Fill::AllBits:
          containers.push_back(top | (noise >> 24));
          break;
      }
      // ALAC keeps the top 24 bits of the value at the top.
      expected.push_back(top & 0xFFFFFF00u);
    }
    const std::string samples = as_s32le(containers);
    write_bytes(dir / "rec.wav", c.extensible ? extensible_wav(samples, 2, 48000, c.valid)
                                              : plain_wav(samples, 2, 48000, c.valid));
    CommandRun run = run_tessalind({(dir / "rec.wav").string()});
    expect_converted(run);
    EXPECT_TRUE(has_line(run, std::string("  Source format: 48000Hz, ") + c.source_bits + "-bit"))
        << run.out;
    EXPECT_TRUE(has_line(run, c.note)) << run.out;
    EXPECT_TRUE(has_line(run, "  ✓ Verified: every sample matches the source" + c.how +
                                  " (SHA-256 " + shown_hash(dir / "rec.m4a", c.codec) + "…)"))
        << run.out;
    EXPECT_EQ(first_difference(decoded_s32(dir / "rec.m4a"), as_s32le(expected)), "");
    EXPECT_EQ(audio_stream(dir / "rec.m4a").value("bits_per_raw_sample", ""), "24");
    // The way back gives the values the ALAC holds, at the top of the original's containers.
    CommandRun back = run_tessalind({(dir / "rec.m4a").string()});
    expect_converted(back);
    EXPECT_EQ(first_difference(decoded_s32(dir / "rec_2.wav"), as_s32le(expected)), "") << back.out;
  }
}

// A recorder that never finished its header leaves its sizes at 0 or 0xFFFFFFFF; the samples
// run to the end of the file, as ffmpeg reads them, whatever the header says they are.
TEST(WildFiles, AnUnfinishedTwentyFourInThirtyTwoWavConvertsWhole) {
  for (const uint32_t unset : {uint32_t{0}, uint32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(unset);
    ScratchDir dir;
    const std::string samples = noise_samples(dir.path, 2, 48000, 24);
    std::string wav = extensible_wav(samples, 2, 48000, 24);
    std::string size;
    put_le(size, unset, 4);
    wav.replace(4, 4, size);
    wav.replace(wav.find("data") + 4, 4, size);
    write_bytes(dir / "rec.wav", wav);
    write_bytes(dir / "plain.raw", samples);
    run_ffmpeg({"-f", "s32le", "-ar", "48000", "-ac", "2", "-i", (dir / "plain.raw").string(),
                "-c:a", "pcm_s32le", (dir / "reference.wav").string()});
    CommandRun run = run_tessalind({(dir / "rec.wav").string()});
    expect_converted(run);
    bool verified = false;
    for (const std::string& line : split_lines(run.out))
      verified = verified || line.rfind("  ✓ Verified: every sample matches the source", 0) == 0;
    EXPECT_TRUE(verified) << run.out;
    EXPECT_EQ(audio_md5(dir / "rec.m4a"), audio_md5(dir / "reference.wav"));
  }
}

// Past 4 GiB only RF64 holds a WAV: 27 minutes of 7 channels at 192 kHz. Silence keeps the
// ALAC source small and quick to make; the WAV is 4.35 GB.
TEST(WildFiles, AnM4aThatDecodesPastFourGibibytesBecomesAnRf64Wav) {
  ScratchDir dir;
  const fs::path source = dir / "long.m4a";
  run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=192000:cl=6.1", "-t", "1620", "-c:a", "alac",
              "-sample_fmt", "s16p", source.string()});
  CommandRun run = run_tessalind({source.string()});
  expect_converted(run);
  EXPECT_TRUE(has_line(run, "  ✅ WAV conversion successful! (with metadata, no cover art)"))
      << run.out;
  const fs::path wav = dir / "long.wav";
  const std::string head = first_bytes(wav, 36);
  ASSERT_EQ(head.substr(0, 4), "RF64");
  ASSERT_EQ(head.substr(12, 4), "ds64");
  uint64_t data_size = 0;
  std::memcpy(&data_size, head.data() + 28, 8);
  EXPECT_EQ(data_size, uint64_t{1620} * 192000 * 7 * 2);
  // Decoding 4 GB twice to compare would take minutes; ffprobe's reading of the sizes is
  // another reader's word that every frame is there.
  EXPECT_EQ(audio_stream(wav).value("duration_ts", int64_t{0}), int64_t{1620} * 192000);
}

}  // namespace
