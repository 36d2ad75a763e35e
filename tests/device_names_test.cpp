// Files from the wild whose names Windows reads as something else: a device's name ("aux.wav",
// "CON.wav"), a trailing dot, a character it allows in no name, a drive's root. On Windows
// each one is converted as the file it is, or skipped with the reason, and no run hangs; on
// Linux they are ordinary names and convert as any other.
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

#include "test_support.h"
#include "transcript.h"

namespace {

// Long enough for every batch here under Wine; a run still going then is a hang.
constexpr int TIME_LIMIT_SECONDS = 300;
// What `timeout` ends with when the limit passed.
constexpr int TIMED_OUT = 124;

class DeviceNames : public ::testing::Test {
 protected:
  CommandRun run(const std::vector<std::string>& arguments, const fs::path& cwd) {
    CommandOptions options;
    options.cwd = cwd.string();
    options.prefix = {"timeout", "--kill-after=10", std::to_string(TIME_LIMIT_SECONDS)};
    CommandRun r = run_tessalind(arguments, options);
    EXPECT_NE(r.exit_status, TIMED_OUT) << "no end within the time limit:\n" << r.out;
    return r;
  }

  void expect_transcript(const CommandRun& r, const Lines& expected) {
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(transcript(r.out), expected);
  }

  // A real WAV or M4A, by its extension, whatever its name says.
  static void wav(const fs::path& path) {
    make_audio(path, 44100, "pcm_s16le", 2, 0.2, {"-f", "wav"});
  }
  static void m4a(const fs::path& path) { make_audio(path, 44100, "alac", 2, 0.2, {"-f", "ipod"}); }

  // Every new file holds its source's audio, and no source changed.
  static void expect_converted(const fs::path& folder,
                               const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [source, output] : pairs)
      EXPECT_EQ(audio_md5(folder / output), audio_md5(folder / source)) << source;
  }

  ScratchDir dir;
};

const std::vector<std::pair<std::string, std::string>> DEVICE_NAMED = {
    {"CON.wav", "CON.m4a"},       {"LPT1.wav", "LPT1.m4a"}, {"PRN.m4a.wav", "PRN.m4a.m4a"},
    {"aux.wav", "aux.m4a"},       {"com1.wav", "com1.m4a"}, {"com2.m4a", "com2.wav"},
    {"normal.wav", "normal.m4a"}, {"nul.wav", "nul.m4a"},
};

bool is_wav(const std::string& name) { return name.size() > 4 && name.ends_with(".wav"); }

// The jobs for these sources, numbered from 1 in this order.
Lines jobs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Lines lines;
  const int total = static_cast<int>(pairs.size());
  for (int i = 0; i < total; ++i) {
    const auto& [source, output] = pairs[i];
    lines = lines +
            mark(i + 1, total, is_wav(source) ? wav_job(source, output) : m4a_job(source, output));
  }
  return lines;
}

Lines counts(int wavs, int m4as) {
  Lines lines = {"Processing " + std::to_string(wavs + m4as) + " files:"};
  if (wavs > 0) lines.push_back("  WAV → ALAC: " + std::to_string(wavs) + " files");
  if (m4as > 0) lines.push_back("  ALAC → WAV: " + std::to_string(m4as) + " files");
  lines.push_back("");
  return lines;
}

// "aux.wav" opened as Win32 reads it is the serial port, where ffprobe waits for good; "CON.wav"
// is the console, "nul.wav" reads as empty.
TEST_F(DeviceNames, FilesNamedLikeDevicesInADroppedFolderAreConvertedAsFiles) {
  const fs::path drop = dir / "drop";
  fs::create_directory(drop);
  for (const auto& [source, output] : DEVICE_NAMED)
    is_wav(source) ? wav(drop / source) : m4a(drop / source);
  const auto before = snapshot(drop);
  expect_transcript(run({"drop"}, dir.path), banner() + Lines{"Scanning folder: drop"} +
                                                 counts(7, 1) + jobs(DEVICE_NAMED) + summary(8, 0));
  expect_converted(drop, DEVICE_NAMED);
  for (const auto& [path, bytes] : before) EXPECT_EQ(read_bytes(path), bytes) << path;
}

TEST_F(DeviceNames, FilesNamedLikeDevicesOnTheCommandLineAreConvertedAsFiles) {
  fs::create_directory(dir / "sub");
  wav(dir / "aux.wav");
  wav(dir / "CON.wav");
  wav(dir / "sub" / "nul.wav");
  m4a(dir / "com1.m4a");
  expect_transcript(run({"aux.wav", "./CON.wav", "com1.m4a", "sub/nul.wav"}, dir.path),
                    banner() + counts(3, 1) + mark(1, 4, wav_job("CON.wav", "CON.m4a")) +
                        mark(2, 4, wav_job("aux.wav", "aux.m4a")) +
                        mark(3, 4, m4a_job("com1.m4a", "com1.wav")) +
                        mark(4, 4, wav_job("nul.wav", "nul.m4a")) + summary(4, 0));
  expect_converted(dir.path,
                   {{"CON.wav", "CON.m4a"}, {"aux.wav", "aux.m4a"}, {"com1.m4a", "com1.wav"}});
  expect_converted(dir / "sub", {{"nul.wav", "nul.m4a"}});
}

// Win32 drops a name's trailing dots and spaces: "album." would be looked for as "album".
TEST_F(DeviceNames, FoldersWhoseNamesEndInADotOrASpaceAreScannedAndConverted) {
  fs::create_directory(dir / "album.");
  fs::create_directory(dir / "live ");
  wav(dir / "album." / "a.wav");
  wav(dir / "album." / "nul.wav");
  m4a(dir / "live " / "b.m4a");
  expect_transcript(run({"album.", "live /", "album./a.wav"}, dir.path),
                    banner() + Lines{"Scanning folder: album.", "Scanning folder: live "} +
                        counts(2, 1) + mark(1, 3, wav_job("a.wav", "a.m4a")) +
                        mark(2, 3, wav_job("nul.wav", "nul.m4a")) +
                        mark(3, 3, m4a_job("b.m4a", "b.wav")) + summary(3, 0));
  expect_converted(dir / "album.", {{"a.wav", "a.m4a"}, {"nul.wav", "nul.m4a"}});
  expect_converted(dir / "live ", {{"b.m4a", "b.wav"}});
}

// Another system wrote names Windows allows in no file: the listing gives them, but no path
// reaches them ("a:b.wav" would even be the stream "b.wav" of a file "a"). Each is named with
// the reason; on Linux they are ordinary names.
TEST_F(DeviceNames, NamesWindowsCannotHoldAreSkippedWithTheReason) {
  const fs::path drop = dir / "drop";
  fs::create_directory(drop);
  const std::vector<std::string> names = {"a\"b.wav", "a*b.wav", "a:b.wav", "a<b.wav",
                                          "a?b.wav",  "a|b.m4a", "n.wav"};
  for (const std::string& name : names) is_wav(name) ? wav(drop / name) : m4a(drop / name);
  CommandRun r = run({"drop"}, dir.path);
  if (windows_build_under_test()) {
    Lines skipped = {"Scanning folder: drop"};
    for (const std::string& name : names) {
      if (name == "n.wav") continue;
      skipped.push_back("  Skipped: " + name + " (Windows does not allow the character " + name[1] +
                        " in a name)");
    }
    expect_transcript(r, banner() + skipped + counts(1, 0) + mark(1, 1, wav_job("n.wav", "n.m4a")) +
                             summary(1, 0));
    // Only n.wav's new file was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(drop), fs::directory_iterator()), 8);
    EXPECT_EQ(audio_md5(drop / "n.m4a"), audio_md5(drop / "n.wav"));
  } else {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& name : names)
      pairs.push_back({name, name.substr(0, name.size() - 4) + (is_wav(name) ? ".m4a" : ".wav")});
    expect_transcript(
        r, banner() + Lines{"Scanning folder: drop"} + counts(6, 1) + jobs(pairs) + summary(7, 0));
    expect_converted(drop, pairs);
  }
}

// A folder given with a separator at its end is shown by its name; a drive's root, which has
// none, as itself.
TEST_F(DeviceNames, AFolderIsShownByItsNameAndARootAsItself) {
  fs::create_directory(dir / "music");
  wav(dir / "music" / "a.wav");
  expect_transcript(run({"music/"}, dir.path),
                    banner() + Lines{"Scanning folder: music"} + counts(1, 0) +
                        mark(1, 1, wav_job("a.wav", "a.m4a")) + summary(1, 0));
  if (!windows_build_under_test()) return;

  // Under Wine a drive is a link in the prefix's dosdevices folder: one to the scratch folder,
  // at the first letter no other run has taken.
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  const fs::path devices = prefix ? fs::path(prefix) / "dosdevices"
                                  : fs::path(home ? home : "/root") / ".wine" / "dosdevices";
  fs::create_directory(dir / "root");
  wav(dir / "root" / "CON.wav");
  std::string drive;
  for (char letter = 'r'; letter <= 'y' && drive.empty(); ++letter) {
    std::error_code taken;
    fs::create_directory_symlink(dir / "root", devices / (std::string(1, letter) + ":"), taken);
    if (!taken) drive = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
  }
  ASSERT_FALSE(drive.empty()) << "no free drive letter in " << devices;
  struct Unlink {
    fs::path link;
    ~Unlink() { fs::remove(link); }
  } unlink{devices / (std::string(1, static_cast<char>(drive[0] - 'A' + 'a')) + ":")};
  expect_transcript(run({drive + "\\"}, dir.path),
                    banner() + Lines{"Scanning folder: " + drive + "\\"} + counts(1, 0) +
                        mark(1, 1, wav_job("CON.wav", "CON.m4a")) + summary(1, 0));
  expect_converted(dir / "root", {{"CON.wav", "CON.m4a"}});
}

}  // namespace
