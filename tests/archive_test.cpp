// An archive through the whole program with real ffmpeg: outputs in a tree of their own
// (TESSALIND_OUTPUT), re-runs that pass over what is proven done (TESSALIND_EXISTING=skip), and a
// check that writes nothing (TESSALIND_CHECK=1). What was written is read with ffmpeg and
// coreutils, never by the program's own readers alone.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tag_editor.h"
#include "test_support.h"

#if TESSALIND_WITH_TAGLIB
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "chunk_store.h"
#endif

namespace {

// Where in the file the bytes after the first `tag` lie: a box's or a chunk's body.
size_t body_of(const std::string& bytes, const std::string& tag) {
  const size_t at = bytes.find(tag);
  EXPECT_NE(at, std::string::npos) << tag;
  return at == std::string::npos ? 0 : at + tag.size() + (tag == "mdat" ? 0 : 4);
}

// One bit of the file's samples flipped, halfway through its `mdat` box, `data` chunk or, for a
// FLAC, its frames: what years on a disk can do.
void flip_a_sample_bit(const fs::path& path, const std::string& tag) {
  std::string bytes = read_bytes(path);
  const size_t body = body_of(bytes, tag);
  const size_t at = body + (bytes.size() - body) / 2;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  write_bytes(path, bytes);
}

// A copy of the WAV with an "MD5 " chunk after its samples holding the MD5 of its data chunk's
// payload, as a broadcast WAV editor writes it; the MD5 is md5sum's.
void add_md5_chunk(const fs::path& wav, const fs::path& payload_file) {
  std::string bytes = read_bytes(wav);
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  const uint32_t size = static_cast<uint8_t>(bytes[data + 4]) |
                        static_cast<uint8_t>(bytes[data + 5]) << 8 |
                        static_cast<uint8_t>(bytes[data + 6]) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(bytes[data + 7])) << 24;
  ASSERT_EQ(data + 8 + size, bytes.size()) << "the samples come last";
  write_bytes(payload_file, bytes.substr(data + 8, size));
  const CommandRun md5 = run_command({"md5sum", payload_file.string()});
  ASSERT_EQ(md5.exit_status, 0) << md5.err;
  std::string digest;
  for (size_t i = 0; i < 32; i += 2)
    digest += static_cast<char>(std::stoi(md5.out.substr(i, 2), nullptr, 16));
  fs::remove(payload_file);
  bytes += std::string("MD5 \x10\x00\x00\x00", 8) + digest;
  const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(riff >> (8 * i));
  write_bytes(wav, bytes);
}

// Whether the run printed the line, whole.
bool printed(const CommandRun& r, const std::string& line) {
  for (const std::string& shown : split_lines(r.out))
    if (shown == line) return true;
  return false;
}

// The lines of the run that begin with `lead`.
int lines_beginning(const CommandRun& r, const std::string& lead) {
  int count = 0;
  for (const std::string& shown : split_lines(r.out)) count += shown.rfind(lead, 0) == 0 ? 1 : 0;
  return count;
}

class Archive : public testing::Test {
 protected:
  CommandRun run(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& env) {
    CommandOptions options;
    options.cwd = dir.path.string();
    options.env = env;
    return run_tessalind(arguments, options);
  }

  // A small tree of sources in every format we convert, two folders deep.
  void make_music() {
    fs::create_directories(dir / "music/Album A/CD1");
    fs::create_directories(dir / "music/Album B");
    make_audio(dir / "music/Album A/CD1/one.wav", 44100, "pcm_s16le", 2, 0.4);
    make_audio(dir / "music/Album A/two.wav", 48000, "pcm_s24le", 2, 0.4);
    make_audio(dir / "music/Album B/three.flac", 48000, "flac", 2, 0.4, {"-sample_fmt", "s32"});
    make_audio(dir / "music/Album B/four.aiff", 44100, "pcm_s16be", 1, 0.4, {"-f", "aiff"});
  }

  const std::map<std::string, std::string> tree = {{"TESSALIND_OUTPUT", "out"},
                                                   {"TESSALIND_SUBFOLDERS", "1"}};
  std::map<std::string, std::string> tree_skipping() const {
    std::map<std::string, std::string> env = tree;
    env["TESSALIND_EXISTING"] = "skip";
    return env;
  }
  const std::map<std::string, std::string> check = {{"TESSALIND_CHECK", "1"}};

  ScratchDir dir;
};

// Each new file lies under the output folder at its source's place below the folder named; a
// file named itself goes into the output folder; nothing is written beside the sources; two
// sources that would meet at one name keep the free-name rule.
TEST_F(Archive, OutputsMirrorTheTreeBelowTheFolderNamed) {
  make_music();
  make_audio(dir / "single.wav", 44100, "pcm_s16le", 2, 0.3);
  make_audio(dir / "music/Album B/four.flac", 44100, "flac", 1, 0.3);
  const auto sources = snapshot(dir / "music");
  const CommandRun r = run({"music", "single.wav"}, tree);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(snapshot(dir / "music"), sources) << "nothing is written beside the sources";
  const std::map<std::string, std::string> made = {
      {"Album A/CD1/one.m4a", "music/Album A/CD1/one.wav"},
      {"Album A/two.m4a", "music/Album A/two.wav"},
      {"Album B/three.m4a", "music/Album B/three.flac"},
      // four.aiff sorts first and takes the name.
      {"Album B/four.m4a", "music/Album B/four.aiff"},
      {"Album B/four_2.m4a", "music/Album B/four.flac"},
      {"single.m4a", "single.wav"},
  };
  std::vector<std::string> written;
  for (const auto& [name, bytes] : snapshot(dir / "out"))
    written.push_back(fs::relative(name, dir / "out").string());
  std::vector<std::string> expected;
  for (const auto& [output, source] : made) {
    expected.push_back(output);
    EXPECT_EQ(audio_md5(dir / "out" / output), audio_md5(dir / source)) << output;
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, expected);
  EXPECT_EQ(lines_beginning(r, "  ✓ Verified:"), 6);

  // A re-run finds each output under the name the free-name rule gave it.
  const auto outputs = snapshot(dir / "out");
  std::map<std::string, std::string> env = tree;
  env["TESSALIND_EXISTING"] = "skip";
  const CommandRun again = run({"music", "single.wav"}, env);
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(lines_beginning(again, "  Skipped: "), 6) << again.out;
  EXPECT_TRUE(printed(again, "  Skipped: four.flac (four_2.m4a already holds its samples)"))
      << again.out;
  EXPECT_EQ(snapshot(dir / "out"), outputs);
}

// An output folder inside the tree converted is no source: a second run over the tree converts
// the sources again (to free names), never the outputs of the first back into WAVs.
TEST_F(Archive, AnOutputFolderInsideTheTreeIsNotTakenForSources) {
  make_music();
  const std::map<std::string, std::string> inside = {{"TESSALIND_OUTPUT", "music/converted"},
                                                     {"TESSALIND_SUBFOLDERS", "1"}};
  ASSERT_EQ(run({"music"}, inside).exit_status, 0);
  const CommandRun again = run({"music"}, inside);
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_TRUE(printed(again, "Processing 4 files:")) << again.out;
  for (const std::string& line : split_lines(again.out))
    EXPECT_FALSE(line.rfind("Scanning folder:", 0) == 0 && line.find("converted") != line.npos)
        << line;
  EXPECT_TRUE(fs::exists(dir / "music/converted/Album A/CD1/one_2.m4a"));
  EXPECT_FALSE(fs::exists(dir / "music/converted/converted"));
}

// An output folder that cannot be made fails each job with a line that says why, before ffmpeg
// runs; a failed job takes away the folders it made, and nothing of ours is left.
TEST_F(Archive, AnOutputFolderThatCannotBeMadeFailsEachJobAndAFailedJobLeavesNoFolder) {
  make_music();
  write_bytes(dir / "blocked", "a file where the folder would go");
  const CommandRun blocked =
      run({"music"}, {{"TESSALIND_OUTPUT", "blocked/out"}, {"TESSALIND_SUBFOLDERS", "1"}});
  EXPECT_EQ(blocked.exit_status, 1);
  EXPECT_EQ(lines_beginning(blocked,
                            "  ❌ The output folder cannot be made: cannot make the "
                            "folder blocked"),
            4)
      << blocked.out;
  EXPECT_EQ(lines_beginning(blocked, "  Executing"), 0) << "no ffmpeg ran";
  EXPECT_EQ(read_bytes(dir / "blocked"), "a file where the folder would go");

  fs::create_directories(dir / "bad/deep");
  write_bytes(dir / "bad/deep/noise.wav", std::string(4096, 'x'));
  const CommandRun failed =
      run({"bad"}, {{"TESSALIND_OUTPUT", "made"}, {"TESSALIND_SUBFOLDERS", "1"}});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_FALSE(fs::exists(dir / "made/deep")) << failed.out;
}

// A re-run passes over every source whose output is proven to hold its samples, both ways, and
// leaves the outputs as they were.
TEST_F(Archive, AReRunSkipsWhatIsProvenDone) {
  if (!tessalind::TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "no store without TagLib";
  make_music();
  ASSERT_EQ(run({"music"}, tree).exit_status, 0);
  const auto outputs = snapshot(dir / "out");
  const CommandRun again = run({"music"}, tree_skipping());
  EXPECT_EQ(again.exit_status, 0);
  for (const char* line :
       {"  Skipped: one.wav (one.m4a already holds its samples)",
        "  Skipped: two.wav (two.m4a already holds its samples)",
        "  Skipped: three.flac (three.m4a already holds its samples)",
        "  Skipped: four.aiff (four.m4a already holds its samples)", "Successful: 4 files"})
    EXPECT_TRUE(printed(again, line)) << line << "\n" << again.out;
  EXPECT_EQ(snapshot(dir / "out"), outputs);

  // The way back: an M4A beside the WAV it came back as.
  ASSERT_EQ(run({"out/Album A/two.m4a"}, {}).exit_status, 0);
  const CommandRun back = run({"out/Album A/two.m4a"}, {{"TESSALIND_EXISTING", "skip"}});
  EXPECT_TRUE(printed(back, "  Skipped: two.m4a (two.wav already holds its samples)")) << back.out;
  EXPECT_FALSE(fs::exists(dir / "out/Album A/two_2.wav"));
}

// An output there that does not prove out is left as it is, and the source is converted again to
// a free name, with a note saying why: a flipped bit, the samples of another source, an M4A of
// another making.
TEST_F(Archive, AnOutputThatDoesNotProveOutIsLeftAndTheSourceConvertedToAFreeName) {
  if (!tessalind::TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "no store without TagLib";
  make_music();
  ASSERT_EQ(run({"music"}, tree).exit_status, 0);
  flip_a_sample_bit(dir / "out/Album A/two.m4a", "mdat");
  // three.m4a made from other samples, under the name three.flac's output would have.
  make_audio(dir / "other.wav", 48000, "pcm_s24le", 2, 0.5);
  ASSERT_EQ(run({"other.wav"}, {}).exit_status, 0);
  fs::copy_file(dir / "other.m4a", dir / "out/Album B/three.m4a",
                fs::copy_options::overwrite_existing);
  make_audio(dir / "out/Album B/four.m4a", 44100, "alac", 1, 0.4);
  const auto left = snapshot(dir / "out");

  const CommandRun again = run({"music"}, tree_skipping());
  EXPECT_EQ(again.exit_status, 0) << again.out;
  EXPECT_TRUE(printed(again, "  Skipped: one.wav (one.m4a already holds its samples)"));
  EXPECT_EQ(lines_beginning(again, "  Note: two.m4a "), 1) << again.out;
  EXPECT_TRUE(printed(again,
                      "  Note: three.m4a differs from the source; it is left as it is, and a new "
                      "file is made"))
      << again.out;
  EXPECT_TRUE(printed(again,
                      "  Note: four.m4a keeps no hash of the samples it was made from; it is left "
                      "as it is, and a new file is made"))
      << again.out;
  for (const auto& [name, bytes] : left) EXPECT_EQ(read_bytes(name), bytes) << name;
  EXPECT_EQ(audio_md5(dir / "out/Album A/two_2.m4a"), audio_md5(dir / "music/Album A/two.wav"));
  EXPECT_EQ(audio_md5(dir / "out/Album B/three_2.m4a"),
            audio_md5(dir / "music/Album B/three.flac"));
  EXPECT_EQ(audio_md5(dir / "out/Album B/four_2.m4a"), audio_md5(dir / "music/Album B/four.aiff"));

  // The next re-run finds the new files past the ones that did not prove out, and makes none.
  const auto now = snapshot(dir / "out");
  const CommandRun third = run({"music"}, tree_skipping());
  EXPECT_EQ(third.exit_status, 0) << third.out;
  for (const char* line : {"  Skipped: one.wav (one.m4a already holds its samples)",
                           "  Skipped: two.wav (two_2.m4a already holds its samples)",
                           "  Skipped: three.flac (three_2.m4a already holds its samples)",
                           "  Skipped: four.aiff (four_2.m4a already holds its samples)"})
    EXPECT_TRUE(printed(third, line)) << line << "\n" << third.out;
  EXPECT_EQ(lines_beginning(third, "  Note: "), 0) << third.out;
  EXPECT_EQ(snapshot(dir / "out"), now);
}

#if TESSALIND_WITH_TAGLIB
// The hash one M4A of ours keeps, set into another of ours: its samples decode whole, and differ
// from the hash it now says it was made from.
void take_store_of(const fs::path& from, const fs::path& into) {
  TagLib::MP4::File source(from.c_str());
  ASSERT_TRUE(source.tag()->contains(tessalind::STORE_ATOM));
  const TagLib::MP4::Item item = source.tag()->item(tessalind::STORE_ATOM);
  TagLib::MP4::File target(into.c_str());
  target.tag()->setItem(tessalind::STORE_ATOM, item);
  ASSERT_TRUE(target.save());
}
#endif

// The check tells every intact file from one with a flipped bit in its audio, writes nothing,
// and counts them: an M4A of ours against the hash it keeps (made from a WAV, a FLAC, an AIFF), a
// FLAC against its STREAMINFO MD5, a WAV against its MD5 chunk; files with no hash are read
// whole and say so.
TEST_F(Archive, TheCheckTellsIntactFilesFromDamagedOnesAndWritesNothing) {
  if (!tessalind::TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "no store without TagLib";
  make_music();
  ASSERT_EQ(run({"music"}, tree).exit_status, 0);
  fs::create_directories(dir / "kept");
  make_audio(dir / "kept/bwf.wav", 48000, "pcm_s24le", 2, 0.4);
  add_md5_chunk(dir / "kept/bwf.wav", dir / "payload.raw");
  make_audio(dir / "kept/plain.m4a", 44100, "alac", 2, 0.3);
  const auto before = snapshot(dir.path);

  const CommandRun intact = run({"out", "music/Album B/three.flac", "kept"},
                                {{"TESSALIND_CHECK", "1"}, {"TESSALIND_SUBFOLDERS", "1"}});
  EXPECT_EQ(intact.exit_status, 0) << intact.out;
  EXPECT_EQ(
      lines_beginning(intact, "  ✓ Intact: every sample matches the hash stored when it was made"),
      4)
      << intact.out;
  for (const char* line :
       {"Checking 7 files, writing nothing:",
        "  ✓ Intact: every sample matches the MD5 its STREAMINFO carries",
        "  ✓ Intact: every sample matches the MD5 its MD5 chunk carries",
        "  ✓ Decoded whole without an error, but it keeps no hash of its samples to compare",
        "Intact: 6 files", "Damaged: 0 files", "Read whole, with no hash to compare: 1 files"})
    EXPECT_TRUE(printed(intact, line)) << line << "\n" << intact.out;
  EXPECT_EQ(snapshot(dir.path), before) << "the check wrote nothing";

  flip_a_sample_bit(dir / "out/Album A/two.m4a", "mdat");
  take_store_of(dir / "out/Album A/two.m4a", dir / "out/Album B/four.m4a");
  flip_a_sample_bit(dir / "music/Album B/three.flac", "fLaC");
  flip_a_sample_bit(dir / "kept/bwf.wav", "data");
  const auto damaged_before = snapshot(dir.path);
  const CommandRun damaged = run({"out", "music/Album B/three.flac", "kept"},
                                 {{"TESSALIND_CHECK", "1"}, {"TESSALIND_SUBFOLDERS", "1"}});
  EXPECT_EQ(damaged.exit_status, 1);
  for (const char* line :
       {"  ❌ Damaged: the decoded samples differ from the hash stored when it was made",
        "  ❌ Damaged: its samples differ from the MD5 its MD5 chunk carries", "Intact: 2 files",
        "Damaged: 4 files"})
    EXPECT_TRUE(printed(damaged, line)) << line << "\n" << damaged.out;
  EXPECT_EQ(lines_beginning(damaged, "  ❌ Damaged: a frame fails its CRC check"), 1) << damaged.out;
  // A flipped bit in ALAC's packets either breaks their decode or changes a sample.
  EXPECT_EQ(lines_beginning(damaged, "  ❌ Damaged: "), 4) << damaged.out;
  EXPECT_EQ(snapshot(dir.path), damaged_before) << "the check wrote nothing";
}

// A WAV or an AIFF whose file ends before its header says its samples do is damaged, though it
// keeps no hash: a copy that stopped early.
TEST_F(Archive, TheCheckFindsAFileCutShortOfItsSamples) {
  make_audio(dir / "cut.wav", 44100, "pcm_s16le", 2, 0.3);
  make_audio(dir / "cut.aiff", 44100, "pcm_s16be", 2, 0.3, {"-f", "aiff"});
  for (const char* name : {"cut.wav", "cut.aiff"}) {
    const std::string bytes = read_bytes(dir / name);
    write_bytes(dir / name, bytes.substr(0, bytes.size() - 1000));
  }
  const CommandRun r = run({"cut.wav", "cut.aiff"}, check);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(lines_beginning(r, "  ❌ Damaged: the file ends before its samples do: it holds "), 2)
      << r.out;
  EXPECT_TRUE(printed(r, "Damaged: 2 files")) << r.out;
}

// A file the check cannot open is not checked, said so, counted apart, and fails the run; the
// others are checked as ever.
TEST_F(Archive, AFileTheCheckCannotReadIsCountedAsNotChecked) {
  if (geteuid() != 0 || windows_build_under_test()) GTEST_SKIP() << "runs the check as nobody";
  make_audio(dir / "a.flac", 44100, "flac", 2, 0.3);
  make_audio(dir / "b.wav", 44100, "pcm_s16le", 2, 0.3);
  fs::permissions(dir / "b.wav", fs::perms::none);
  fs::permissions(dir.path, fs::perms::all);
  CommandOptions options;
  options.cwd = dir.path.string();
  options.env = check;
  options.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  const CommandRun r = run_tessalind({"."}, options);
  EXPECT_EQ(r.exit_status, 1);
  for (const char* line : {"  ✓ Intact: every sample matches the MD5 its STREAMINFO carries",
                           "  ❌ The file cannot be read: Permission denied", "Intact: 1 files",
                           "Damaged: 0 files", "Not checked: 1 files"})
    EXPECT_TRUE(printed(r, line)) << line << "\n" << r.out;
}

}  // namespace
