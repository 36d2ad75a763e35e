// Path texts and the choice of a free output name, on real folders.
#include "paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tessalind;

// The claimed name, or empty when the claim failed.
std::string claimed(const std::string& path, const std::string& extension, std::string* error) {
  std::string output;
  return claim_output_path(path, extension, &output, error) ? output : "";
}

// What a path written with "/" is in this system's own separators.
std::string native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = PATH_SEPARATOR;
  }
  return path;
}

#ifndef _WIN32
TEST(NormalPath, DropsRepeatedSeparatorsAndDotsButKeepsDotDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"a//b/./c.wav", "a/b/c.wav"}, {"./x.wav", "x.wav"},
      {"../x.wav", "../x.wav"},      {"/a/../b.wav", "/a/../b.wav"},
      {"//x.wav", "/x.wav"},         {"music/./../x.wav", "music/../x.wav"},
      {"-x.wav", "-x.wav"},          {".", "."},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(normal_path(path), normal) << path;
}
#else
TEST(NormalPath, WindowsFormsKeepTheirRootAndTakeBackslashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:/Music//a/./b.wav", "C:\\Music\\a\\b.wav"},
      {"C:a/./b.wav", "C:a\\b.wav"},
      {"c:\\x.wav", "c:\\x.wav"},
      {"C:", "C:"},
      {"C:\\", "C:\\"},
      {"\\\\server\\share\\x.wav", "\\\\server\\share\\x.wav"},
      {"//server/share//x.wav", "\\\\server\\share\\x.wav"},
      {"\\\\?\\C:\\Music\\x.wav", "\\\\?\\C:\\Music\\x.wav"},
      {"/x.wav", "\\x.wav"},
      {"..\\.\\x.wav", "..\\x.wav"},
      {"a/b\\c.wav", "a\\b\\c.wav"},
      {".", "."},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(normal_path(path), normal) << path;
}

TEST(PathParts, WindowsRootsAreNotComponents) {
  EXPECT_EQ(last_component("C:x.wav"), "x.wav");
  EXPECT_EQ(last_component("C:\\Music\\x.wav"), "x.wav");
  EXPECT_EQ(last_component("C:/Music/x.wav"), "x.wav");
  EXPECT_EQ(last_component("\\\\server\\share"), "share");
  EXPECT_EQ(join_path("C:", "x.wav"), "C:x.wav");
  EXPECT_EQ(join_path("C:\\", "x.wav"), "C:\\x.wav");
  EXPECT_EQ(join_path("C:/Music", "x.wav"), "C:/Music\\x.wav");
  EXPECT_EQ(root_length("\\\\?\\C:\\x"), 4u);
  EXPECT_EQ(root_length("\\\\server\\share"), 2u);
  EXPECT_EQ(root_length("C:x"), 2u);
  EXPECT_EQ(root_length("C:\\x"), 3u);
  EXPECT_EQ(root_length("\\x"), 1u);
  EXPECT_EQ(root_length("x"), 0u);
}

// Past 260 characters the system takes a path only in its long form; the claim and the
// removal still work, and a taken name still counts.
TEST(ClaimOutputPath, PathsPastTheOldLimitWork) {
  ScratchDir dir;
  std::string folder = dir.path.string();
  for (int i = 0; i < 3; ++i) {
    folder += "\\" + std::string(100, static_cast<char>('a' + i)) + "\u00E9";
    ASSERT_TRUE(CreateDirectoryW(windows_path(folder).c_str(), nullptr)) << GetLastError();
  }
  const std::string source = folder + "\\song.wav";
  ASSERT_GT(source.size(), 300u);
  std::string error;
  const std::string first = claimed(source, ".m4a", &error);
  EXPECT_EQ(first, folder + "\\song.m4a") << error;
  EXPECT_EQ(claimed(source, ".m4a", &error), folder + "\\song_2.m4a") << error;
  EXPECT_TRUE(is_regular_file(first));
  EXPECT_TRUE(is_directory(folder));
  EXPECT_TRUE(file_identity(first));
  EXPECT_NE(file_identity(first), file_identity(folder));
  EXPECT_TRUE(remove_file(first, &error)) << error;
  EXPECT_FALSE(is_regular_file(first));
}
#endif

TEST(PathParts, LastComponentJoinStemAndExtension) {
  EXPECT_EQ(last_component("music/x.wav"), "x.wav");
  EXPECT_EQ(last_component("music/"), "");
  EXPECT_EQ(last_component("x.wav"), "x.wav");
  EXPECT_EQ(join_path("music/", "x.wav"), "music/x.wav");
  EXPECT_EQ(join_path("music", "x.wav"), native("music/x.wav"));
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

TEST(ClaimOutputPath, CreatesTheFirstNameAtWhichNothingExists) {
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
    const auto before = snapshot(dir.path);
    std::string error = "left from before";
    EXPECT_EQ(claimed((dir / c.source).string(), c.extension, &error), (dir / c.expected).string())
        << c.source;
    EXPECT_EQ(error, "") << c.source;
    // The name is ours now: an empty file, and nothing else touched.
    EXPECT_TRUE(fs::is_regular_file(dir / c.expected)) << c.source;
    EXPECT_EQ(fs::file_size(dir / c.expected), 0u) << c.source;
    for (const auto& [path, bytes] : before) EXPECT_EQ(read_bytes(path), bytes) << path;
  }
}

TEST(ClaimOutputPath, ASecondClaimNeverGetsTheSameName) {
  ScratchDir dir;
  std::string error;
  const std::string source = (dir / "song.wav").string();
  EXPECT_EQ(claimed(source, ".m4a", &error), (dir / "song.m4a").string());
  EXPECT_EQ(claimed(source, ".m4a", &error), (dir / "song_2.m4a").string());
}

#ifndef _WIN32
TEST(ClaimOutputPath, ALinkCountsAsTakenEvenWhenItLeadsNowhere) {
  // ffmpeg would otherwise write through the link to a file somewhere else.
  ScratchDir dir;
  fs::create_symlink(dir / "elsewhere.m4a", dir / "song.m4a");
  std::string error;
  EXPECT_EQ(claimed((dir / "song.wav").string(), ".m4a", &error), (dir / "song_2.m4a").string());
  EXPECT_FALSE(fs::exists(dir / "elsewhere.m4a"));
}
#endif

TEST(ClaimOutputPath, ARelativeSourceGivesARelativeName) {
  ScratchDir dir;
  fs::create_directory(dir / "music");
  CwdGuard cwd(dir.path);
  std::string error;
  EXPECT_EQ(claimed("music/x.wav", ".m4a", &error), native("music/x.m4a"));
  EXPECT_EQ(claimed("x.wav", ".m4a", &error), "x.m4a");
  EXPECT_TRUE(fs::exists(dir / "music" / "x.m4a"));
}

#ifndef _WIN32
TEST(ClaimOutputPath, ANameThatCannotBeCreatedIsAnErrorNotAName) {
  ScratchDir dir;
  // With the longest name a folder takes already taken, "_2" makes a name too long.
  const std::string stem(251, 'x');
  write_bytes(dir / (stem + ".m4a"), "taken");
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string source;
    std::string reason;
  };
  std::vector<Case> cases = {
      {(dir / (stem + ".wav")).string(), "File name too long"},
      {(dir / "missing" / "x.wav").string(), "No such file or directory"},
  };
  // Root writes anywhere; the locked folder says no only to an ordinary user.
  if (geteuid() != 0) cases.push_back({(dir / "locked" / "x.wav").string(), "Permission denied"});
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(claimed(c.source, ".m4a", &error), "") << c.source;
    EXPECT_EQ(error.rfind("cannot create ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

#endif

// One file, whatever names reach it; two files are two, even with the same bytes.
TEST(FileIdentity, EveryNameOfAFileGivesItsIdentityAndNoOtherFileDoes) {
  ScratchDir dir;
  fs::create_directory(dir / "music");
  write_bytes(dir / "music" / "a.wav", "same bytes");
  write_bytes(dir / "music" / "b.wav", "same bytes");
  fs::create_hard_link(dir / "music" / "a.wav", dir / "music" / "link.wav");
  CwdGuard cwd(dir / "music");
  const std::optional<FileIdentity> a = file_identity("a.wav");
  ASSERT_TRUE(a);
  for (const std::string& name : {std::string("./a.wav"), (dir / "music" / "a.wav").string(),
                                  native("../music//a.wav"), std::string("link.wav")})
    EXPECT_EQ(file_identity(name), a) << name;
  EXPECT_NE(file_identity("b.wav"), a);
  const std::optional<FileIdentity> folder = file_identity(".");
  EXPECT_TRUE(folder);
  EXPECT_NE(folder, a);
  EXPECT_EQ(file_identity("missing.wav"), std::nullopt);
}

TEST(UnreachableReason, NoneForAFileOrAFolderAndTheReasonOtherwise) {
  ScratchDir dir;
  write_bytes(dir / "a.wav", "x");
  CwdGuard cwd(dir.path);
  const std::pair<std::string, std::string> cases[] = {
      {"a.wav", ""},
      {".", ""},
      {"missing.wav", "not found"},
      {native("a.wav/x.wav"), "not found"},
  };
  for (const auto& [path, reason] : cases) EXPECT_EQ(unreachable_reason(path), reason) << path;
}

TEST(RemoveFile, RemovesOrSaysWhy) {
  ScratchDir dir;
  write_bytes(dir / "x.m4a", "");
  std::string error;
  EXPECT_TRUE(remove_file((dir / "x.m4a").string(), &error));
  EXPECT_FALSE(fs::exists(dir / "x.m4a"));
  EXPECT_FALSE(remove_file((dir / "x.m4a").string(), &error));
  EXPECT_EQ(error.rfind("cannot remove ", 0), 0u) << error;
#ifndef _WIN32
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
#endif
}

}  // namespace
