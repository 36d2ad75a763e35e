// Every channel of every layout goes through the program unmixed: WAV -> ALAC keeps the
// count and each channel's samples under ALAC's layout of that count, and ALAC -> WAV keeps
// the count, the layout and the samples. ffmpeg left to itself remixes a layout its ALAC
// encoder does not take into one it does, so the table holds layouts of both kinds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>

#include "test_support.h"

namespace {

struct Layout {
  std::string name;
  int channels;
  int bits;
  int rate;
  uint32_t mask;       // WAVEFORMATEXTENSIBLE channel mask; 0 writes a plain PCM header
  std::string probed;  // ffprobe's name for the source's layout; empty when it names none
  bool relabelled;     // whether the program must say it gives the channels ALAC's layout
};

// In batch order: the files sort by their number, and the one ALAC cannot hold sits in the
// middle so that the files after it show the batch going on.
const std::vector<Layout>& layouts() {
  static const std::vector<Layout> table = {
      {"01_mono_front_left", 1, 24, 48000, 0x1, "1 channels (FL)", true},
      {"02_mono_plain", 1, 16, 44100, 0, "", false},
      {"03_stereo_plain", 2, 16, 48000, 0, "", false},
      {"04_three_plain", 3, 24, 48000, 0, "", true},
      {"05_three_2.1", 3, 16, 44100, 0xB, "2.1", true},
      {"06_three_3.0", 3, 24, 48000, 0x7, "3.0", false},
      {"07_quad", 4, 24, 48000, 0x33, "quad", true},
      {"08_ten_plain", 10, 16, 48000, 0, "", false},
      {"09_four_4.0", 4, 16, 44100, 0x107, "4.0", false},
      {"10_five_5.0_side", 5, 24, 48000, 0x607, "5.0(side)", true},
      {"11_six_5.1", 6, 16, 48000, 0x3F, "5.1", false},
      {"12_six_5.1_side", 6, 24, 44100, 0x60F, "5.1(side)", true},
      {"13_seven_plain", 7, 16, 48000, 0, "", true},
      {"14_eight_7.1", 8, 24, 48000, 0x63F, "7.1", true},
      {"15_eight_plain", 8, 16, 44100, 0, "", true},
  };
  return table;
}

// The layouts ffmpeg's ALAC encoder takes, one per count, as `ffmpeg -h encoder=alac` lists
// them; empty past eight channels.
std::string alac_layout(int channels) {
  static const std::map<int, std::string> by_count = {{1, "mono"},      {2, "stereo"},   {3, "3.0"},
                                                      {4, "4.0"},       {5, "5.0"},      {6, "5.1"},
                                                      {7, "6.1(back)"}, {8, "7.1(wide)"}};
  auto found = by_count.find(channels);
  return found == by_count.end() ? "" : found->second;
}

bool fits_alac(const Layout& layout) { return !alac_layout(layout.channels).empty(); }

std::string little_endian(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Interleaved PCM with a tone of its own frequency and level on each channel, so that a
// channel moved, mixed or dropped changes the samples.
std::string distinct_channels(const Layout& layout) {
  std::ostringstream graph;
  graph << "aevalsrc=";
  for (int c = 0; c < layout.channels; ++c)
    graph << (c ? "|" : "") << "sin(2*PI*" << 300 + 97 * c << "*t)*" << 0.9 - 0.07 * c;
  graph << ":s=" << layout.rate << ":d=0.2";
  std::string raw_format = layout.bits == 16 ? "s16le" : "s24le";
  CommandRun run = run_command(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", graph.str(), "-f", raw_format, "-"});
  if (run.exit_status != 0) throw std::runtime_error("ffmpeg made no samples: " + run.err);
  return run.out;
}

// The WAV header is written here rather than by ffmpeg, which gives every file of more than
// two channels a mask and so could not make the unmasked rows.
void write_wav(const fs::path& path, const Layout& layout) {
  const uint32_t block = layout.channels * layout.bits / 8;
  std::string format = little_endian(layout.channels, 2) + little_endian(layout.rate, 4) +
                       little_endian(layout.rate * block, 4) + little_endian(block, 2) +
                       little_endian(layout.bits, 2);
  if (layout.mask == 0) {
    format = little_endian(1, 2) + format;
  } else {
    static const char pcm_subformat[] =
        "\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71";
    format = little_endian(0xFFFE, 2) + format + little_endian(22, 2) +
             little_endian(layout.bits, 2) + little_endian(layout.mask, 4) +
             std::string(pcm_subformat, 16);
  }
  std::string samples = distinct_channels(layout);
  std::string body = "WAVEfmt " + little_endian(format.size(), 4) + format + "data" +
                     little_endian(samples.size(), 4) + samples;
  write_bytes(path, "RIFF" + little_endian(body.size(), 4) + body);
}

// The console lines each file's job printed, by the file's name.
std::map<std::string, std::vector<std::string>> lines_by_file(const std::string& console) {
  std::map<std::string, std::vector<std::string>> jobs;
  const std::string opening = "Converting: ";
  std::string current;
  for (const std::string& line : split_lines(console)) {
    bool next_job =
        line.size() > 1 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1]));
    if (line.rfind(opening, 0) == 0) current = line.substr(opening.size());
    else if (next_job || line.rfind("====", 0) == 0) current.clear();
    else if (!current.empty()) jobs[current].push_back(line);
  }
  return jobs;
}

int count_containing(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos;
  return count;
}

// A WAV with a plain PCM header carries no mask: one or two channels are then mono or stereo
// to every reader, though ffprobe names no layout for them.
std::string wav_layout(const nlohmann::json& stream) {
  std::string named = stream.value("channel_layout", "");
  int channels = stream.value("channels", 0);
  if (named.empty() && channels <= 2) return alac_layout(channels);
  return named;
}

// The table's WAVs, converted to ALAC by one run of the program.
class Channels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<ScratchDir>();
    for (const Layout& layout : layouts()) {
      write_wav(wav(layout), layout);
      sources[layout.name] = read_bytes(wav(layout));
    }
    std::vector<std::string> arguments;
    for (const Layout& layout : layouts()) arguments.push_back(wav(layout).string());
    to_alac = run_tessalind(arguments);
  }
  static void TearDownTestSuite() { dir.reset(); }

  // Read by ffprobe rather than by the code that wrote it.
  static void expect_source_as_the_row_says(const Layout& layout) {
    nlohmann::json source = audio_stream(wav(layout));
    EXPECT_EQ(source.value("channels", 0), layout.channels);
    EXPECT_EQ(source.value("channel_layout", ""), layout.probed);
    EXPECT_EQ(source.value("bits_per_sample", 0), layout.bits);
    EXPECT_EQ(source.value("sample_rate", ""), std::to_string(layout.rate));
  }

  static fs::path wav(const Layout& layout) { return *dir / (layout.name + ".wav"); }
  static fs::path m4a(const Layout& layout) { return *dir / (layout.name + ".m4a"); }

  static inline std::unique_ptr<ScratchDir> dir;
  static inline std::map<std::string, std::string> sources;
  static inline CommandRun to_alac;
};

TEST_F(Channels, WavToAlacKeepsEveryChannelsSamplesUnderAlacsLayout) {
  // The layouts of more channels than ALAC holds fail.
  ASSERT_EQ(to_alac.exit_status, 1) << to_alac.err;
  std::map<std::string, std::vector<std::string>> jobs = lines_by_file(to_alac.out);
  for (const Layout& layout : layouts()) {
    if (!fits_alac(layout)) continue;
    SCOPED_TRACE(layout.name);
    expect_source_as_the_row_says(layout);
    nlohmann::json alac = audio_stream(m4a(layout));
    EXPECT_EQ(alac.value("codec_name", ""), "alac");
    EXPECT_EQ(alac.value("channels", 0), layout.channels);
    EXPECT_EQ(alac.value("sample_rate", ""), std::to_string(layout.rate));
    EXPECT_EQ(alac.value("channel_layout", ""), alac_layout(layout.channels));
    EXPECT_EQ(audio_md5(m4a(layout)), audio_md5(wav(layout)));

    const std::vector<std::string>& lines = jobs[layout.name + ".wav"];
    std::string given = layout.probed.empty() ? "no layout given" : "layout " + layout.probed;
    std::string note = "  Note: the " + std::to_string(layout.channels) + " channels (" + given +
                       ") are stored under ALAC's layout " + alac_layout(layout.channels) +
                       ", every sample unchanged";
    EXPECT_EQ(count_containing(lines, "ALAC's layout"), layout.relabelled ? 1 : 0);
    EXPECT_EQ(count_containing(lines, note), layout.relabelled ? 1 : 0)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(count_containing(lines, "✅ ALAC conversion successful!"), 1);
  }
}

TEST_F(Channels, MoreChannelsThanAlacHoldsFailCleanlyAndTheBatchGoesOn) {
  std::map<std::string, std::vector<std::string>> jobs = lines_by_file(to_alac.out);
  int refused = 0;
  for (const Layout& layout : layouts()) {
    if (fits_alac(layout)) continue;
    SCOPED_TRACE(layout.name);
    ++refused;
    expect_source_as_the_row_says(layout);
    const std::vector<std::string>& lines = jobs[layout.name + ".wav"];
    std::string line =
        "  ❌ ALAC holds at most 8 channels; this file has " + std::to_string(layout.channels);
    EXPECT_EQ(count_containing(lines, line), 1) << ::testing::PrintToString(lines);
    // Nothing of the job is left beside the source, which is as it was.
    std::vector<fs::path> of_this_row;
    for (const auto& entry : fs::directory_iterator(dir->path))
      if (entry.path().filename().string().rfind(layout.name, 0) == 0)
        of_this_row.push_back(entry.path());
    EXPECT_EQ(of_this_row, std::vector<fs::path>{wav(layout)});
    EXPECT_EQ(read_bytes(wav(layout)), sources[layout.name]);
  }
  ASSERT_GT(refused, 0);
  const std::vector<std::string> lines = split_lines(to_alac.out);
  const int converted = static_cast<int>(layouts().size()) - refused;
  EXPECT_EQ(count_containing(lines, "Successful: " + std::to_string(converted) + " files"), 1);
  EXPECT_EQ(count_containing(lines, "Failed: " + std::to_string(refused) + " files"), 1);
}

TEST_F(Channels, AlacToWavKeepsTheCountTheLayoutAndEverySample) {
  // Beside the WAVs they came from, the outputs would take new names; in a folder of their
  // own each comes back as <name>.wav.
  fs::path back = *dir / "back";
  fs::create_directories(back);
  std::vector<std::string> arguments;
  for (const Layout& layout : layouts()) {
    if (!fits_alac(layout)) continue;
    ASSERT_TRUE(fs::exists(m4a(layout))) << layout.name;
    fs::copy_file(m4a(layout), back / m4a(layout).filename(), fs::copy_options::overwrite_existing);
    // The ALAC file's own layout, as an M4A of another making gives it; with the kept chunks
    // the original's comes back whole.
    forget_kept_chunks(back / m4a(layout).filename());
    arguments.push_back((back / m4a(layout).filename()).string());
  }
  CommandRun to_wav = run_tessalind(arguments);
  ASSERT_EQ(to_wav.exit_status, 0) << to_wav.err;
  EXPECT_NE(to_wav.out.find("Failed: 0 files"), std::string::npos) << to_wav.out;
  for (const Layout& layout : layouts()) {
    if (!fits_alac(layout)) continue;
    SCOPED_TRACE(layout.name);
    fs::path alac = back / (layout.name + ".m4a");
    fs::path wav_back = back / (layout.name + ".wav");
    nlohmann::json from = audio_stream(alac);
    nlohmann::json to = audio_stream(wav_back);
    EXPECT_EQ(to.value("channels", 0), from.value("channels", -1));
    EXPECT_EQ(to.value("sample_rate", ""), from.value("sample_rate", "-"));
    EXPECT_EQ(wav_layout(to), from.value("channel_layout", "-"));
    EXPECT_EQ(to.value("bits_per_sample", 0), layout.bits);
    EXPECT_EQ(audio_md5(wav_back), audio_md5(alac));
  }
}

}  // namespace
