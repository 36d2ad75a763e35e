// Path texts and the choice of a free output name, on real folders.
#include "paths.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tessalind;

TEST(NormalPath, DropsRepeatedSeparatorsAndDotsButKeepsDotDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"a//b/./c.wav", "a/b/c.wav"}, {"./x.wav", "x.wav"},
      {"../x.wav", "../x.wav"},      {"/a/../b.wav", "/a/../b.wav"},
      {"//x.wav", "/x.wav"},         {"music/./../x.wav", "music/../x.wav"},
      {"-x.wav", "-x.wav"},          {".", "."},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(normal_path(path), normal) << path;
}

TEST(PathParts, LastComponentJoinStemAndExtension) {
  EXPECT_EQ(last_component("music/x.wav"), "x.wav");
  EXPECT_EQ(last_component("music/"), "");
  EXPECT_EQ(last_component("x.wav"), "x.wav");
  EXPECT_EQ(join_path("music/", "x.wav"), "music/x.wav");
  EXPECT_EQ(join_path("music", "x.wav"), "music/x.wav");
  EXPECT_EQ(join_path("", "x.wav"), "x.wav");
  EXPECT_EQ(stem_of(".wav"), ".wav");
  EXPECT_EQ(stem_of("..wav"), "..wav");
  EXPECT_EQ(stem_of("a.b.wav"), "a.b");
  EXPECT_EQ(stem_of("noext"), "noext");
  EXPECT_TRUE(has_extension("A.WAV", ".wav"));
  EXPECT_TRUE(has_extension("\u00C9.M4a", ".m4a"));
  EXPECT_FALSE(has_extension("a.wav.mp3", ".wav"));
  EXPECT_FALSE(has_extension("wav", ".wav"));
}

struct NamingCase {
  std::vector<std::string> existing;  // a trailing "/" makes a folder
  std::string source;
  std::string extension;
  std::string expected;
};

TEST(FreeOutputPath, TakesTheFirstNameAtWhichNothingExists) {
  const NamingCase cases[] = {
      {{}, "song.wav", ".m4a", "song.m4a"},
      {{"song.m4a", "song_2.m4a"}, "song.wav", ".m4a", "song_3.m4a"},
      {{"song.m4a", "song_3.m4a"}, "song.wav", ".m4a", "song_2.m4a"},
      {{"song.m4a/"}, "song.wav", ".m4a", "song_2.m4a"},
      {{}, "SONG.WAV", ".m4a", "SONG.m4a"},
      {{}, ".wav", ".m4a", ".wav.m4a"},
      {{}, "a.b.wav", ".m4a", "a.b.m4a"},
      {{"x.wav"}, "x.m4a", ".wav", "x_2.wav"},
      {{}, "ünï cødé 日本.m4a", ".wav", "ünï cødé 日本.wav"},
  };
  for (const NamingCase& c : cases) {
    ScratchDir dir;
    for (const std::string& name : c.existing) {
      if (name.back() == '/') fs::create_directory(dir / name.substr(0, name.size() - 1));
      else write_bytes(dir / name, "x");
    }
    std::string error = "left from before";
    EXPECT_EQ(free_output_path((dir / c.source).string(), c.extension, &error),
              (dir / c.expected).string())
        << c.source;
    EXPECT_EQ(error, "") << c.source;
  }
}

TEST(FreeOutputPath, ADanglingLinkCountsAsTaken) {
  // ffmpeg would otherwise write through the link to a file somewhere else.
  ScratchDir dir;
  fs::create_symlink(dir / "elsewhere.m4a", dir / "song.m4a");
  std::string error;
  EXPECT_EQ(free_output_path((dir / "song.wav").string(), ".m4a", &error),
            (dir / "song_2.m4a").string());
}

TEST(FreeOutputPath, ARelativeSourceGivesARelativeName) {
  std::string error;
  EXPECT_EQ(free_output_path("tessalind-missing-dir/x.wav", ".m4a", &error),
            "tessalind-missing-dir/x.m4a");
  EXPECT_EQ(free_output_path("tessalind-missing.wav", ".m4a", &error), "tessalind-missing.m4a");
}

TEST(FreeOutputPath, ANameThatCannotBeCheckedIsAnErrorNotAName) {
  // With the longest name a folder takes already taken, "_2" makes a name too long to test.
  ScratchDir dir;
  const std::string stem(251, 'x');
  write_bytes(dir / (stem + ".m4a"), "taken");
  std::string error;
  EXPECT_EQ(free_output_path((dir / (stem + ".wav")).string(), ".m4a", &error), "");
  EXPECT_EQ(error.rfind("cannot check ", 0), 0u) << error;
  EXPECT_NE(error.find("File name too long"), std::string::npos) << error;
}

}  // namespace
