// WAV and M4A files in the codecs found in the wild besides PCM and ALAC: telephone and
// ADPCM WAVs, MPEG, Dolby and DTS audio in a WAV (as S/PDIF bursts too), M4As of FLAC,
// Opus, AC-3, AAC and QuickTime's own formats. Each converts through the whole program, or
// fails, as its codec allows. With the Windows build named (TESSALIND_WINDOWS_EXE), the
// Windows program, running the ffmpeg.exe shipped beside it, treats every file exactly as
// the Linux one does: the same outcome and the same decoded samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <numbers>

#include "test_support.h"

namespace {

enum class Outcome {
  Exact,     // converts, and the output holds the samples the source decodes to
  Converts,  // converts; a lossy codec decodes to more bits than the output keeps
  Fails,     // no decoder anywhere can read it
};

// Half a second of a sine tone from lavfi, written by Linux's ffmpeg as `made_by` says; or,
// with no arguments, written by hand.
struct Case {
  const char* name;
  int rate;
  int channels;
  std::vector<std::string> made_by;  // ffmpeg's output arguments
  Outcome outcome;
  // false: the decoder works out its windows, tables and gains with the C library's sin(),
  // cos() and exp2(), whose last bits differ between glibc and the MinGW-w64 runtime, so a
  // float sample may round to the next 24-bit step on the other system.
  bool bit_exact_everywhere = true;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // WAVs as telephones, Windows' sound recorder and old games wrote them.
      {"wav_mulaw.wav", 8000, 1, {"-c:a", "pcm_mulaw"}, Outcome::Exact},
      {"wav_alaw.wav", 8000, 1, {"-c:a", "pcm_alaw"}, Outcome::Exact},
      {"wav_gsm_ms.wav", 8000, 1, {"-c:a", "libgsm_ms"}, Outcome::Exact},
      {"wav_adpcm_ms.wav", 22050, 2, {"-c:a", "adpcm_ms"}, Outcome::Exact},
      {"wav_adpcm_ima_wav.wav", 22050, 2, {"-c:a", "adpcm_ima_wav"}, Outcome::Exact},
      {"wav_adpcm_yamaha.wav", 22050, 1, {"-c:a", "adpcm_yamaha"}, Outcome::Exact},
      {"wav_g726.wav", 8000, 1, {"-c:a", "g726"}, Outcome::Exact},
      {"wav_g722.wav", 16000, 1, {"-c:a", "g722"}, Outcome::Exact},
      {"wav_g723_1.wav", 8000, 1, {"-c:a", "g723_1", "-b:a", "6300"}, Outcome::Exact},
      // Wider than ALAC: the tone's 16 bits of content survive the cut to 24.
      {"wav_s64.wav", 48000, 2, {"-c:a", "pcm_s64le"}, Outcome::Exact},
      {"wav_f64.wav", 48000, 2, {"-c:a", "pcm_f64le"}, Outcome::Exact},
      // 24 bits in 4-byte frames, which ffmpeg calls pcm_f24le, and 24-bit IEEE float,
      // which nothing decodes: written by hand, as no encoder writes them.
      {"wav_f24_in_4_bytes.wav", 48000, 2, {}, Outcome::Converts},
      {"wav_float24.wav", 48000, 2, {}, Outcome::Fails},
      {"wav_flac.wav", 48000, 2, {"-c:a", "flac"}, Outcome::Exact},
      {"wav_mp2.wav", 44100, 2, {"-c:a", "mp2"}, Outcome::Converts},
      {"wav_mp3.wav", 44100, 2, {"-c:a", "libmp3lame"}, Outcome::Converts},
      // AAC as ffmpeg's WAV writer stores it: raw frames with nothing to tell where each
      // ends, which no decoder reads whole.
      {"wav_aac.wav", 44100, 2, {"-c:a", "aac"}, Outcome::Fails},
      {"wav_ac3.wav", 48000, 2, {"-c:a", "ac3"}, Outcome::Converts},
      {"wav_eac3.wav", 48000, 2, {"-c:a", "eac3"}, Outcome::Converts},
      {"wav_dts.wav", 48000, 2, {"-c:a", "dca", "-strict", "-2"}, Outcome::Converts},
      {"wav_wmav2.wav", 44100, 2, {"-c:a", "wmav2"}, Outcome::Converts, false},
      // AC-3 as a DVD player sends it over S/PDIF, recorded into a 16-bit stereo WAV.
      {"wav_spdif_ac3.wav", 48000, 2, {"-c:a", "ac3", "-f", "spdif"}, Outcome::Converts},
      // MP4s: ffmpeg writes FLAC, Opus and DTS into them only when told it may.
      {"mp4_flac.m4a", 48000, 2, {"-c:a", "flac", "-strict", "-2", "-f", "mp4"}, Outcome::Exact},
      {"mp4_flac24.m4a",
       96000,
       2,
       {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24", "-strict", "-2", "-f",
        "mp4"},
       Outcome::Exact},
      {"mp4_alac.m4a", 44100, 2, {"-c:a", "alac"}, Outcome::Exact},
      {"mp4_opus.m4a", 48000, 2, {"-c:a", "libopus", "-f", "mp4"}, Outcome::Converts},
      {"mp4_ac3.m4a", 48000, 2, {"-c:a", "ac3"}, Outcome::Converts},
      {"mp4_eac3.m4a", 48000, 2, {"-c:a", "eac3", "-f", "mp4"}, Outcome::Converts},
      {"mp4_aac.m4a", 44100, 2, {"-c:a", "aac"}, Outcome::Converts},
      {"mp4_mp3.m4a", 44100, 2, {"-c:a", "libmp3lame", "-f", "mp4"}, Outcome::Converts},
      {"mp4_vorbis.m4a",
       44100,
       2,
       {"-c:a", "libvorbis", "-strict", "-2", "-f", "mp4"},
       Outcome::Converts},
      {"mp4_dts.m4a", 48000, 2, {"-c:a", "dca", "-strict", "-2", "-f", "mp4"}, Outcome::Converts},
      {"mp4_truehd.m4a",
       48000,
       2,
       {"-c:a", "truehd", "-strict", "-2", "-f", "mp4"},
       Outcome::Exact},
      // QuickTime's own entries, as an .m4a renamed from a .mov carries them.
      {"mov_sowt.m4a", 44100, 2, {"-c:a", "pcm_s16le", "-f", "mov"}, Outcome::Exact},
      {"mov_in24.m4a", 48000, 2, {"-c:a", "pcm_s24be", "-f", "mov"}, Outcome::Exact},
      {"mov_fl32.m4a", 48000, 2, {"-c:a", "pcm_f32be", "-f", "mov"}, Outcome::Exact},
      {"mov_ulaw.m4a", 8000, 1, {"-c:a", "pcm_mulaw", "-f", "mov"}, Outcome::Exact},
      {"mov_ima4.m4a", 22050, 2, {"-c:a", "adpcm_ima_qt", "-f", "mov"}, Outcome::Exact},
      {"mov_agsm.m4a", 8000, 1, {"-c:a", "libgsm", "-f", "mov"}, Outcome::Exact},
  };
  return all;
}

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// A WAV with a plain 16-byte fmt chunk, as the header says, holding a tone in whatever the
// sample width is: the top `width` bytes of a 32-bit sample.
void write_hand_made_wav(const fs::path& path, uint16_t tag, int rate, int channels,
                         int bits_per_sample, int width) {
  std::string data;
  for (int frame = 0; frame < rate / 2; ++frame) {
    const double value = std::sin(2 * std::numbers::pi * 440 * frame / rate) * 0.5;
    const auto sample = static_cast<uint32_t>(static_cast<int32_t>(value * 2147483647.0));
    for (int c = 0; c < channels; ++c) put_le(data, sample >> (8 * (4 - width)), width);
  }
  std::string wav = "RIFF";
  put_le(wav, 4 + 24 + 8 + data.size(), 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);
  put_le(wav, tag, 2);
  put_le(wav, channels, 2);
  put_le(wav, rate, 4);
  put_le(wav, static_cast<uint64_t>(rate) * channels * width, 4);
  put_le(wav, channels * width, 2);
  put_le(wav, bits_per_sample, 2);
  wav += "data";
  put_le(wav, data.size(), 4);
  wav += data;
  write_bytes(path, wav);
}

// Writes the case's file; false when Linux's ffmpeg has no encoder for it.
bool make(const fs::path& folder, const Case& c) {
  const fs::path path = folder / c.name;
  const std::string name = c.name;
  if (name == "wav_f24_in_4_bytes.wav") {
    write_hand_made_wav(path, 1, c.rate, c.channels, 24, 4);
    return true;
  }
  if (name == "wav_float24.wav") {
    write_hand_made_wav(path, 3, c.rate, c.channels, 24, 3);
    return true;
  }
  const std::string tone = "sine=frequency=440:duration=0.5:sample_rate=" + std::to_string(c.rate);
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", tone};
  // The tone's copy in the second channel, not a -3 dB mix of it, so the samples keep their
  // 16 bits however wide the codec's.
  if (c.channels == 2) argv.insert(argv.end(), {"-af", "pan=stereo|c0=c0|c1=c0"});
  argv.insert(argv.end(), c.made_by.begin(), c.made_by.end());
  // The S/PDIF bursts go into a PCM WAV as the samples of a 16-bit stereo recording.
  const bool spdif = name.find("_spdif_") != std::string::npos;
  const fs::path made = spdif ? folder / "bursts.spdif" : path;
  argv.push_back(made.string());
  if (run_command(argv).exit_status != 0) return false;
  if (!spdif) return true;
  const bool wrapped =
      run_command({"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", std::to_string(c.rate),
                   "-ac", "2", "-i", made.string(), "-c:a", "pcm_s16le", path.string()})
          .exit_status == 0;
  fs::remove(made);
  return wrapped;
}

// The samples of the first audio stream as 32-bit integers.
std::vector<int32_t> samples_of(const fs::path& path) {
  const CommandRun run = run_command({"ffmpeg", "-v", "error", "-i", "file:" + path.string(),
                                      "-map", "0:a:0", "-c:a", "pcm_s32le", "-f", "s32le", "-"});
  std::vector<int32_t> samples(run.out.size() / 4);
  std::memcpy(samples.data(), run.out.data(), samples.size() * 4);
  return samples;
}

// The largest difference between two files' samples, or -1 when their counts differ.
int64_t largest_difference(const fs::path& a, const fs::path& b) {
  const std::vector<int32_t> first = samples_of(a), second = samples_of(b);
  if (first.size() != second.size() || first.empty()) return -1;
  int64_t largest = 0;
  for (std::size_t i = 0; i < first.size(); ++i)
    largest = std::max(largest, std::abs(int64_t{first[i]} - second[i]));
  return largest;
}

// The file a case becomes: name.wav → name.m4a, name.m4a → name.wav.
fs::path output_of(const fs::path& folder, const Case& c) {
  fs::path path = folder / c.name;
  return path.replace_extension(path.extension() == ".wav" ? ".m4a" : ".wav");
}

// One folder of every case Linux's ffmpeg could make, converted once by the Linux build, on
// first use; the Windows build converts a copy of it.
struct Conversions {
  ScratchDir dir;
  std::vector<Case> made;
  CommandRun linux_run;

  Conversions() {
    fs::create_directory(dir / "sources");
    for (const Case& c : cases()) {
      if (make(dir / "sources", c)) made.push_back(c);
      else std::cout << "Linux's ffmpeg cannot make " << c.name << "; left out\n";
    }
    linux_run = convert({TESSALIND_BINARY}, "linux");
  }

  // Converts a fresh copy of the sources, named `copy`, with the program in `argv`.
  CommandRun convert(std::vector<std::string> argv, const std::string& copy) {
    fs::copy(dir / "sources", dir / copy);
    argv.push_back((dir / copy).string());
    CommandRun run = run_command(argv);
    show_on_failure("the " + copy + " build on its copy of the sources", whole_output(run));
    return run;
  }
};

Conversions& conversions() {
  static Conversions once;
  return once;
}

TEST(WildCodecs, EachConvertsOrFailsAsItsCodecAllows) {
  Conversions& all = conversions();
  bool any_fails = false;
  for (const Case& c : all.made) {
    const fs::path output = output_of(all.dir / "linux", c);
    switch (c.outcome) {
      case Outcome::Exact:
        EXPECT_EQ(audio_md5(output), audio_md5(all.dir / "sources" / c.name)) << c.name;
        break;
      case Outcome::Converts:
        EXPECT_EQ(audio_md5(output).rfind("MD5=", 0), 0u) << c.name;
        break;
      case Outcome::Fails:
        EXPECT_FALSE(fs::exists(output)) << c.name;
        any_fails = true;
        break;
    }
  }
  EXPECT_EQ(all.linux_run.exit_status, any_fails ? 1 : 0) << all.linux_run.out;
}

TEST(WildCodecs, TheWindowsBuildWithItsOwnFfmpegConvertsEachAlike) {
  const char* exe = windows_build_under_test();
  if (!exe) GTEST_SKIP() << "TESSALIND_WINDOWS_EXE is not set";
  const char* wine = std::getenv("TESSALIND_WINE");
  Conversions& all = conversions();
  const CommandRun windows_run = all.convert({wine ? wine : "wine", exe}, "windows");
  EXPECT_EQ(windows_run.exit_status, all.linux_run.exit_status) << windows_run.out;
  for (const Case& c : all.made) {
    const fs::path on_linux = output_of(all.dir / "linux", c);
    const fs::path on_windows = output_of(all.dir / "windows", c);
    EXPECT_EQ(fs::exists(on_windows), fs::exists(on_linux)) << c.name << "\n" << windows_run.out;
    if (!fs::exists(on_linux) || !fs::exists(on_windows)) continue;
    if (c.bit_exact_everywhere) {
      EXPECT_EQ(audio_md5(on_windows), audio_md5(on_linux)) << c.name;
    } else {
      // One step of the 24-bit ALAC file, in the 32-bit samples compared.
      const int64_t difference = largest_difference(on_windows, on_linux);
      EXPECT_GE(difference, 0) << c.name << ": the sample counts differ";
      EXPECT_LE(difference, 256) << c.name;
    }
  }
}

}  // namespace
