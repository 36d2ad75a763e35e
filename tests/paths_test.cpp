// Path texts and the choice of a free output name, on real folders.
#include "paths.h"

#ifdef _WIN32
#include <windows.h>

#include "paths-win32.h"
#include "text-win32.h"
#else
#include <unistd.h>
#endif

#include <algorithm>

#include <gtest/gtest.h>

#include "test_support.h"
#include "text.h"

namespace {

using namespace tessalind;

// The claimed name, or empty when the claim failed; its mark let go, as a finished job's is.
std::string claimed(const std::string& path, const std::string& extension, std::string* error) {
  std::string output;
  MadeFile made;
  const bool claimed = claim_output_path(path, extension, &output, &made, error);
  // The mark is let go on both outcomes, so let_go must also accept a MadeFile that a failed claim
  // left as it was constructed.
  let_go(&made);
  // A failed claim becomes "", whatever the claim may have put into output, so tests can compare
  // one string for both outcomes.
  return claimed ? output : "";
}

// What a path written with "/" is in this system's own separators.
std::string native(std::string path) {
  // The path is taken by value, so it can be changed in place without touching the caller's text.
  // Where the separator is "/" already, the loop changes nothing.
  for (char& c : path) {
    if (c == '/') c = PATH_SEPARATOR;
  }
  return path;
}

#ifndef _WIN32
TEST(NormalPath, DropsRepeatedSeparatorsAndDotsButKeepsDotDot) {
  // Each pair is the input and its normal form. "music/./../x.wav" loses only the ".": with a
  // symbolic link at "music", "music/../x.wav" and "x.wav" can be different files, so ".." cannot
  // be folded as text. A lone "." must not shrink to an empty path.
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
  // What the root means must survive. "C:a/./b.wav" gets no separator after the colon, since "C:a"
  // starts from the drive's current folder and "C:\a" from its root. Two leading separators mark a
  // share and stay two, while the doubled one inside "share//x.wav" becomes one. The drive letter
  // keeps its case.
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
  // The colon ends the root even with no separator after it, so the name is what follows it and
  // not "C:x.wav".
  EXPECT_EQ(last_component("C:x.wav"), "x.wav");
  EXPECT_EQ(last_component("C:\\Music\\x.wav"), "x.wav");
  EXPECT_EQ(last_component("C:/Music/x.wav"), "x.wav");
  EXPECT_EQ(last_component("\\\\server\\share"), "share");
  // A separator added here would give "C:\x.wav", the drive's root instead of its current folder.
  EXPECT_EQ(join_path("C:", "x.wav"), "C:x.wav");
  EXPECT_EQ(join_path("C:\\", "x.wav"), "C:\\x.wav");
  // Joining adds this system's separator but leaves those already in the folder's text alone, so
  // the result may mix both kinds.
  EXPECT_EQ(join_path("C:/Music", "x.wav"), "C:/Music\\x.wav");
  // The length counts the root's own characters: four for the verbatim prefix without the drive
  // behind it, two for a share's leading separators, so the server counts as a component. "C:\x"
  // gives 3 because the separator belongs to the root there, and "C:x" gives 2.
  EXPECT_EQ(root_length("\\\\?\\C:\\x"), 4u);
  EXPECT_EQ(root_length("\\\\server\\share"), 2u);
  EXPECT_EQ(root_length("C:x"), 2u);
  EXPECT_EQ(root_length("C:\\x"), 3u);
  EXPECT_EQ(root_length("\\x"), 1u);
  EXPECT_EQ(root_length("x"), 0u);
}

// One row: path resolved from the folder current must give verbatim. With the folder passed in,
// the rows depend neither on the process's own folder nor on which drives the machine has.
struct VerbatimCase {
  std::string path;
  std::string current;
  std::string verbatim;
};

// Every path becomes one whole "\\?\" path, built as text: Win32's own resolution would make
// "aux.wav" the serial port and "album." the folder "album".
TEST(VerbatimPath, EveryFormBecomesOneWholePathThatNamesTheFile) {
  // Two traces: "sub/./x/../a.wav" from "C:\Music" drops the ".", lets ".." take "x" away and
  // leaves "sub\a.wav". "..\..\..\a.wav" from "C:\Music\Pop" is at "C:\" after two steps, and the
  // third has nowhere to go, so it is ignored. The last row keeps an empty path empty instead of
  // turning it into the current folder.
  const VerbatimCase cases[] = {
      // Relative, "." and "..", forward slashes
      {"a.wav", "C:\\Music", "\\\\?\\C:\\Music\\a.wav"},
      {"sub/./x/../a.wav", "C:\\Music", "\\\\?\\C:\\Music\\sub\\a.wav"},
      {"..\\..\\..\\a.wav", "C:\\Music\\Pop", "\\\\?\\C:\\a.wav"},
      {".", "C:\\Music", "\\\\?\\C:\\Music"},
      {"..", "C:\\", "\\\\?\\C:\\"},
      {"a.wav", "C:\\", "\\\\?\\C:\\a.wav"},
      {"a//b\\\\c.wav", "c:\\x", "\\\\?\\c:\\x\\a\\b\\c.wav"},
      // Device names, trailing dots and spaces stay the files' names
      {"aux.wav", "C:\\Music", "\\\\?\\C:\\Music\\aux.wav"},
      {"CON", "C:\\Music", "\\\\?\\C:\\Music\\CON"},
      {"sub\\nul.wav", "C:\\Music", "\\\\?\\C:\\Music\\sub\\nul.wav"},
      {"C:\\Music\\LPT1.wav", "D:\\", "\\\\?\\C:\\Music\\LPT1.wav"},
      {"PRN.m4a.wav", "C:\\", "\\\\?\\C:\\PRN.m4a.wav"},
      {"album.\\a.wav", "C:\\Music", "\\\\?\\C:\\Music\\album.\\a.wav"},
      {"take .wav", "C:\\", "\\\\?\\C:\\take .wav"},
      // From a drive's root; a separator at the end stays
      {"C:\\Music\\..\\x.wav", "D:\\y", "\\\\?\\C:\\x.wav"},
      {"C:/Music/./a.wav", "D:\\y", "\\\\?\\C:\\Music\\a.wav"},
      {"C:\\", "D:\\y", "\\\\?\\C:\\"},
      {"C:/", "D:\\y", "\\\\?\\C:\\"},
      {"C:\\Music\\", "D:\\y", "\\\\?\\C:\\Music\\"},
      {"music/", "C:\\", "\\\\?\\C:\\music\\"},
      // Drive-relative: from the current folder on that drive, else from the drive's root
      {"C:a.wav", "C:\\Music", "\\\\?\\C:\\Music\\a.wav"},
      {"c:..\\a.wav", "C:\\Music\\Pop", "\\\\?\\C:\\Music\\a.wav"},
      {"C:", "C:\\Music", "\\\\?\\C:\\Music"},
      {"D:a.wav", "C:\\Music", "\\\\?\\D:\\a.wav"},
      {"D:", "C:\\Music", "\\\\?\\D:\\"},
      // Root-relative: from the root of the current folder's drive or share
      {"\\a.wav", "C:\\Music\\Pop", "\\\\?\\C:\\a.wav"},
      {"/x/../a.wav", "C:\\Music", "\\\\?\\C:\\a.wav"},
      {"\\a.wav", "\\\\server\\share\\Music", "\\\\?\\UNC\\server\\share\\a.wav"},
      // Shares: ".." never climbs past the share
      {"\\\\server\\share\\a.wav", "C:\\", "\\\\?\\UNC\\server\\share\\a.wav"},
      {"//server/share/x/../../a.wav", "C:\\", "\\\\?\\UNC\\server\\share\\a.wav"},
      {"\\\\server\\share", "C:\\", "\\\\?\\UNC\\server\\share\\"},
      {"a.wav", "\\\\server\\share\\Music", "\\\\?\\UNC\\server\\share\\Music\\a.wav"},
      {"..\\..\\a.wav", "\\\\server\\share\\Music", "\\\\?\\UNC\\server\\share\\a.wav"},
      // Already verbatim: as it is, even "." and "/", which the file system then sees
      {"\\\\?\\C:\\Music\\aux.wav", "D:\\", "\\\\?\\C:\\Music\\aux.wav"},
      {"\\\\?\\C:\\a\\..\\b", "D:\\", "\\\\?\\C:\\a\\..\\b"},
      {"\\\\?\\UNC\\server\\share\\a.wav", "D:\\", "\\\\?\\UNC\\server\\share\\a.wav"},
      // A verbatim current folder: its volume stays
      {"a.wav", "\\\\?\\C:\\Music", "\\\\?\\C:\\Music\\a.wav"},
      {"..\\..\\..\\a.wav", "\\\\?\\C:\\Music", "\\\\?\\C:\\a.wav"},
      {"\\a.wav", "\\\\?\\C:\\Music", "\\\\?\\C:\\a.wav"},
      {"C:a.wav", "\\\\?\\C:\\Music", "\\\\?\\C:\\Music\\a.wav"},
      {"..\\a.wav", "\\\\?\\UNC\\server\\share\\Music", "\\\\?\\UNC\\server\\share\\a.wav"},
      {"\\a.wav", "\\\\?\\UNC\\server\\share\\Music", "\\\\?\\UNC\\server\\share\\a.wav"},
      // The device namespace's form of a path: resolved, and made verbatim
      {"\\\\.\\C:\\Music\\.\\a.wav", "D:\\", "\\\\?\\C:\\Music\\a.wav"},
      {"//?/C:/Music/a.wav", "D:\\", "\\\\?\\C:\\Music\\a.wav"},
      // Names as they are, whatever the script
      {"日本語\\Café.wav", "C:\\Müsik", "\\\\?\\C:\\Müsik\\日本語\\Café.wav"},
      {"", "C:\\", ""},
  };
  for (const VerbatimCase& c : cases)
    EXPECT_EQ(verbatim_path(c.path, c.current), c.verbatim) << c.path << " from " << c.current;
}

// Without a current folder given: this process's, or the drive's own for "D:x".
TEST(VerbatimPath, RelativePathsStartFromTheCurrentFolder) {
  ScratchDir dir;
  fs::create_directory(dir / "music");
  // Declared after the scratch folder, so it is destroyed before it. The order matters because
  // Windows does not remove a folder that is a process's current one.
  CwdGuard cwd(dir / "music");
  // The expected prefix is built from the scratch folder's own text, which must begin with a drive
  // letter for the lines that pick it apart below.
  const std::string here = "\\\\?\\" + (dir / "music").string();
  EXPECT_EQ(verbatim_path("aux.wav"), here + "\\aux.wav");
  EXPECT_EQ(verbatim_path("../music/./CON.wav"), here + "\\CON.wav");
  EXPECT_EQ(windows_path("x.wav"), to_utf16(here + "\\x.wav"));
  EXPECT_EQ(file_system_path("x.wav").wstring(), to_utf16(here + "\\x.wav"));
  // The prefix "\\?\" fills indexes 0 to 3, so index 4 is the drive letter and the two characters
  // from there are the drive, such as "C:".
  const char drive = here[4];
  EXPECT_EQ(verbatim_path(std::string(1, drive) + ":nul.wav"), here + "\\nul.wav");
  EXPECT_EQ(verbatim_path("\\a.wav"), "\\\\?\\" + here.substr(4, 2) + "\\a.wav");
  // Another drive's current folder is the one Windows keeps for it in "=D:".
  const char other = drive == 'Q' ? 'P' : 'Q';
  // The other drive has to differ from the scratch folder's, or the current folder would answer
  // for it. For a scratch folder on C: the variable is "=Q:".
  const std::string variable = std::string("=") + other + ":";
  const std::string elsewhere = std::string(1, other) + ":\\elsewhere";
  // The test creates no such folder, so the expected answer can come only from the variable's
  // text.
  ASSERT_TRUE(SetEnvironmentVariableW(to_utf16(variable).c_str(), to_utf16(elsewhere).c_str()));
  EXPECT_EQ(verbatim_path(std::string(1, other) + ":a.wav"),
            std::string("\\\\?\\") + other + ":\\elsewhere\\a.wav");
  // A null value deletes the variable. That leaves the process's environment clear for later tests
  // and lets the next check see the fallback to the drive's root.
  SetEnvironmentVariableW(to_utf16(variable).c_str(), nullptr);
  EXPECT_EQ(verbatim_path(std::string(1, other) + ":a.wav"),
            std::string("\\\\?\\") + other + ":\\a.wav");
}

// The files a device's name would have taken over are read, created, listed and removed as
// files, and a name with a trailing dot keeps it.
TEST(VerbatimPath, FilesNamedLikeDevicesAreFiles) {
  ScratchDir dir;
  CwdGuard cwd(dir.path);
  // The folder is made through windows_path because Win32 strips the trailing dot from an ordinary
  // path and would create "album" instead. It must exist before the loop, whose last name lies
  // inside it.
  ASSERT_TRUE(CreateDirectoryW(windows_path("album.").c_str(), nullptr)) << GetLastError();
  const std::string names[] = {"aux.wav",  "com1.wav",    "CON.wav",           "nul.wav",
                               "LPT1.wav", "PRN.m4a.wav", "album.\\conin$.wav"};
  for (const std::string& name : names) {
    std::string error;
    MadeFile made;
    EXPECT_EQ(create_new_file(name, &made, &error), Creation::Created) << name << ": " << error;
    let_go(&made);
    // The first creation was let go but its file stays, so the same name must now be reported as
    // taken.
    EXPECT_EQ(create_new_file(name, &made, &error), Creation::Exists) << name;
    // After Exists the caller holds no open file, so it has nothing to let go for a file it did
    // not make.
    EXPECT_EQ(made.file, NO_FILE) << name;
    EXPECT_TRUE(is_regular_file(name)) << name;
    std::string why;
    EXPECT_TRUE(is_reachable(name, &why)) << name << ": " << why;
    EXPECT_TRUE(file_identity(name)) << name;
  }
  EXPECT_TRUE(is_directory("album."));
  // This tells whether the dot was really kept: had it been stripped on creation, "album" would be
  // the folder that exists.
  EXPECT_FALSE(is_directory("album"));
  std::vector<std::string> listed;
  std::string error;
  ASSERT_TRUE(folder_entries(".", &listed, &error)) << error;
  // A listing's order is not promised, so it is sorted before comparing. Sorting by bytes puts
  // capitals first, hence "PRN.m4a.wav" before "album.". The file inside "album." is not expected,
  // as only the folder's direct entries are listed.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"CON.wav", "LPT1.wav", "PRN.m4a.wav", "album.",
                                              "aux.wav", "com1.wav", "nul.wav"}));
  // The names include the file inside "album.", which has to go first: RemoveDirectoryW below
  // refuses a folder that is not empty.
  for (const std::string& name : names) EXPECT_TRUE(remove_file(name, &error)) << error;
  EXPECT_FALSE(is_regular_file("aux.wav"));
  // The scratch folder's removal reaches no "album." (it would look for "album").
  EXPECT_TRUE(RemoveDirectoryW(windows_path("album.").c_str())) << GetLastError();
}

TEST(IsUsableName, NamesTheCharacterWindowsAllowsInNoName) {
  // An empty reason marks a usable name. Device names and a trailing dot count as usable, in line
  // with the verbatim paths that can open them.
  const std::pair<std::string, std::string> cases[] = {
      {"a.wav", ""},
      {"aux.wav", ""},
      {"album.", ""},
      {"日本語.wav", ""},
      {"a?b.wav", "Windows does not allow the character ? in a name"},
      {"a|b.wav", "Windows does not allow the character | in a name"},
      {"a*b.wav", "Windows does not allow the character * in a name"},
      {"a\"b.wav", "Windows does not allow the character \" in a name"},
      {"a<b.wav", "Windows does not allow the character < in a name"},
      {"a>b.wav", "Windows does not allow the character > in a name"},
      {"a:b.wav", "Windows does not allow the character : in a name"},
      {"a\\b.wav", "Windows does not allow the character \\ in a name"},
      {"a\tb.wav", "Windows does not allow control characters in a name"},
  };
  for (const auto& [name, reason] : cases) {
    // A fresh, empty text for each name, so the comparison below also shows that a usable name
    // leaves it empty.
    std::string why;
    EXPECT_EQ(is_usable_name(name, &why), reason.empty()) << name;
    EXPECT_EQ(why, reason) << name;
  }
}

// Past 260 characters the system takes a path only in its long form; the claim and the
// removal still work, and a taken name still counts.
TEST(ClaimOutputPath, PathsPastTheOldLimitWork) {
  ScratchDir dir;
  std::string folder = dir.path.string();
  for (int i = 0; i < 3; ++i) {
    // Each level adds a separator, 100 letters and an "é" of two UTF-8 bytes: 103 bytes, so 309
    // for the three. In UTF-16, which Windows counts, it is 102 a level and 306 in all, still past
    // 260. Each single name stays well under the 255 a component may have.
    folder += "\\" + std::string(100, static_cast<char>('a' + i)) + "\u00E9";
    // One level at a time, since CreateDirectoryW makes only the last folder of a path and needs
    // its parent to exist.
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
  // Checked before the comparison below, which a missing identity would also satisfy.
  EXPECT_TRUE(file_identity(first));
  EXPECT_NE(file_identity(first), file_identity(folder));
  EXPECT_TRUE(remove_file(first, &error)) << error;
  EXPECT_FALSE(is_regular_file(first));
}
#endif

TEST(PathParts, TheShownNameIsTheLastNameOrTheRoot) {
  // Unlike last_component, which gives "" for "music/", the shown name passes over separators at
  // the end, so a folder typed with a slash still has a name to print.
  EXPECT_EQ(shown_name("music/x.wav"), "x.wav");
  EXPECT_EQ(shown_name("music/"), "music");
  EXPECT_EQ(shown_name("music//"), "music");
  EXPECT_EQ(shown_name("album."), "album.");
  EXPECT_EQ(shown_name("."), ".");
  EXPECT_EQ(shown_name(""), "");
#ifdef _WIN32
  EXPECT_EQ(shown_name("R:\\"), "R:\\");
  // With nothing but a root there is no last name, so the root itself is shown, with its separator
  // in the system's form.
  EXPECT_EQ(shown_name("R:/"), "R:\\");
  EXPECT_EQ(shown_name("R:"), "R:");
  EXPECT_EQ(shown_name("R:\\Music\\"), "Music");
  EXPECT_EQ(shown_name("\\\\server\\share\\"), "share");
  EXPECT_EQ(shown_name("\\"), "\\");
#else
  EXPECT_EQ(shown_name("/"), "/");
  EXPECT_EQ(shown_name("//"), "/");
  EXPECT_EQ(shown_name("/music/"), "music");
  // Here a backslash is an ordinary character of a name, so nothing is split at it.
  EXPECT_EQ(shown_name("a\\b.wav"), "a\\b.wav");
#endif
}

#ifndef _WIN32
TEST(IsUsableName, AnyNameAListingGivesOpensHere) {
  for (const std::string name : {"a?b.wav", "a:b.wav", "a\\b.wav", "aux.wav", "a\tb.wav"}) {
    std::string why;
    EXPECT_TRUE(is_usable_name(name, &why)) << name;
  }
}
#endif

TEST(PathParts, LastComponentJoinStemAndExtension) {
  EXPECT_EQ(last_component("music/x.wav"), "x.wav");
  EXPECT_EQ(last_component("music/"), "");
  EXPECT_EQ(last_component("x.wav"), "x.wav");
  // A folder that ends in a separator gets no second one, and an empty folder gets none at all:
  // "/x.wav" would lie in the root instead of the current folder.
  EXPECT_EQ(join_path("music/", "x.wav"), "music/x.wav");
  EXPECT_EQ(join_path("music", "x.wav"), native("music/x.wav"));
  EXPECT_EQ(join_path("", "x.wav"), "x.wav");
  // A name with nothing but dots before its last dot has no extension to cut, so its stem is the
  // whole name and cannot come out empty or as dots alone. Otherwise only the last extension goes:
  // "a.b.wav" gives "a.b".
  EXPECT_EQ(stem_of(".wav"), ".wav");
  EXPECT_EQ(stem_of("..wav"), "..wav");
  EXPECT_EQ(stem_of("a.b.wav"), "a.b");
  EXPECT_EQ(stem_of("noext"), "noext");
  // Letter case does not count, but the dot does and the match must be at the end: "wav" and
  // "a.wav.mp3" both fail for ".wav".
  EXPECT_TRUE(has_extension("A.WAV", ".wav"));
  EXPECT_TRUE(has_extension("\u00C9.M4a", ".m4a"));
  EXPECT_FALSE(has_extension("a.wav.mp3", ".wav"));
  EXPECT_FALSE(has_extension("wav", ".wav"));
}

// One row: with the existing entries in a fresh folder, a claim for source and extension must
// create expected. The source itself is mostly not created, as the claim needs only its path.
struct NamingCase {
  std::vector<std::string> existing;  // a trailing "/" makes a folder
  std::string source;
  std::string extension;
  std::string expected;
};

TEST(ClaimOutputPath, CreatesTheFirstNameAtWhichNothingExists) {
  // Numbers start at 2 and the first gap is used: with "song.m4a" and "song_3.m4a" taken, the
  // claim gets "song_2.m4a", not "song_4.m4a". A folder takes a name just as a file does. The
  // source ".wav" is all stem, so it becomes ".wav.m4a".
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
    // Taken before the claim, so it holds just the entries set up above and can show afterwards
    // that their bytes are unchanged.
    const auto before = snapshot(dir.path);
    // Starts with old text so that the check below proves a successful claim clears it.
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
  // Letting the mark go leaves the empty file in place, and that file is what makes the second
  // claim move on to "_2".
  EXPECT_EQ(claimed(source, ".m4a", &error), (dir / "song.m4a").string());
  EXPECT_EQ(claimed(source, ".m4a", &error), (dir / "song_2.m4a").string());
}

#ifndef _WIN32
TEST(ClaimOutputPath, ALinkCountsAsTakenEvenWhenItLeadsNowhere) {
  // ffmpeg would otherwise write through the link to a file somewhere else.
  ScratchDir dir;
  // The link's target is not created. A check that follows links, as fs::exists does, would call
  // "song.m4a" free.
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
  // The absolute path confirms that the relative name was created under the current folder set
  // above.
  EXPECT_TRUE(fs::exists(dir / "music" / "x.m4a"));
}

#ifndef _WIN32
TEST(ClaimOutputPath, ANameThatCannotBeCreatedIsAnErrorNotAName) {
  ScratchDir dir;
  // With the longest name a folder takes already taken, "_2" makes a name too long.
  const std::string stem(251, 'x');
  write_bytes(dir / (stem + ".m4a"), "taken");
  fs::create_directory(dir / "locked");
  // Without write permission the folder can be entered and listed, but nothing can be created in
  // it.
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
    // Finding the text at position 0 means the message begins with it. The system's own reason is
    // looked for separately, anywhere in the message.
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
  // A hard link is a second name for the same file, so it must share the identity, while "b.wav"
  // with equal bytes must not.
  fs::create_hard_link(dir / "music" / "a.wav", dir / "music" / "link.wav");
  CwdGuard cwd(dir / "music");
  const std::optional<FileIdentity> a = file_identity("a.wav");
  // Stops the test if there is no identity, since two missing ones would compare equal below.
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

TEST(IsReachable, AFileOrAFolderIsAndAnythingElseSaysWhy) {
  ScratchDir dir;
  write_bytes(dir / "a.wav", "x");
  CwdGuard cwd(dir.path);
  // An empty reason means reachable. "a.wav/x.wav" goes through a file as if it were a folder,
  // which POSIX reports with a different error than a missing name, yet the reason expected is the
  // same.
  const std::pair<std::string, std::string> cases[] = {
      {"a.wav", ""},
      {".", ""},
      {"missing.wav", "not found"},
      {native("a.wav/x.wav"), "not found"},
  };
  for (const auto& [path, reason] : cases) {
    std::string why;
    EXPECT_EQ(is_reachable(path, &why), reason.empty()) << path;
    EXPECT_EQ(why, reason) << path;
  }
}

TEST(RemoveFile, RemovesOrSaysWhy) {
  ScratchDir dir;
  write_bytes(dir / "x.m4a", "");
  std::string error;
  EXPECT_TRUE(remove_file((dir / "x.m4a").string(), &error));
  EXPECT_FALSE(fs::exists(dir / "x.m4a"));
  // Removing a file that is already gone counts as a failure with a message, not as success.
  EXPECT_FALSE(remove_file((dir / "x.m4a").string(), &error));
  EXPECT_EQ(error.rfind("cannot remove ", 0), 0u) << error;
#ifndef _WIN32
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
#endif
}

}  // namespace
