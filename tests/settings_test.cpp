// The settings the environment gives the batch: what each takes, and the warning for anything
// else.
#include "settings.h"

#include "paths.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace tessalind;

// The match is on exact text, neither trimmed nor parsed as a number: " 1" and "01" warn and leave
// subfolders off just as "yes" does. An unset variable and "0" are both off without a word, while
// an empty string warns.
TEST(SubfolderSetting, OneAloneAsksForSubfoldersAndAnythingButZeroWarns) {
  struct Case {
    std::optional<std::string> setting;
    bool on;
    bool warned;
  };
  const Case cases[] = {{std::nullopt, false, false}, {"0", false, false}, {"1", true, false},
                        {"yes", false, true},         {"", false, true},   {" 1", false, true},
                        {"01", false, true},          {"2", false, true}};
  for (const Case& c : cases) {
    // The quoted form labels failures and is also the very text the warning must contain. The bare
    // word unset only labels, as no row without a value warns.
    const std::string shown = c.setting ? "\"" + *c.setting + "\"" : "unset";
    EXPECT_EQ(subfolders_on(c.setting), c.on) << shown;
    std::string warning;
    EXPECT_EQ(check_subfolder_setting(c.setting, &warning), !c.warned) << shown;
    EXPECT_EQ(warning, c.warned ? "Warning: TESSALIND_SUBFOLDERS=" + shown +
                                      " is neither 0 nor 1 - folders are scanned without their "
                                      "subfolders"
                                : "")
        << shown;
  }
}

// TESSALIND_CHECK and TESSALIND_EXISTING take one word each; anything else is the default, with
// one warning line naming what was given.
TEST(ArchiveSettings, EachTakesItsWordAloneAndAnythingElseWarns) {
  // One value is fed to both settings, so each row holds four separate outcomes. "1" turns
  // checking on without a warning there, yet as a value for existing files it is unknown and
  // warns.
  struct Case {
    std::optional<std::string> setting;
    bool check_on, skip_on, check_warned, existing_warned;
  };
  const Case cases[] = {
      {std::nullopt, false, false, false, false},
      {"0", false, false, false, true},
      {"1", true, false, false, true},
      {"skip", false, true, true, false},
      {"Skip", false, false, true, true},
      {"", false, false, true, true},
      {" 1", false, false, true, true},
      {"skip ", false, false, true, true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.setting ? "\"" + *c.setting + "\"" : "unset";
    EXPECT_EQ(check_mode_on(c.setting), c.check_on) << shown;
    EXPECT_EQ(skip_existing_on(c.setting), c.skip_on) << shown;
    std::string warning;
    EXPECT_EQ(check_check_setting(c.setting, &warning), !c.check_warned) << shown;
    EXPECT_EQ(warning, c.check_warned ? "Warning: TESSALIND_CHECK=" + shown +
                                            " is neither 0 nor 1 - the files are converted, not "
                                            "checked"
                                      : "")
        << shown;
    // Both checks share the string. For "skip" the first leaves its warning in it and the second
    // must give none, so without the clear the old text could fail the comparison below.
    warning.clear();
    EXPECT_EQ(check_existing_setting(c.setting, &warning), !c.existing_warned) << shown;
    EXPECT_EQ(warning, c.existing_warned ? "Warning: TESSALIND_EXISTING=" + shown +
                                               " is not skip - a new file takes a free name "
                                               "beside an existing one"
                                         : "")
        << shown;
  }
}

// TESSALIND_OUTPUT names a folder as given, in its normal form; an empty one is a warning and
// outputs beside their sources.
TEST(ArchiveSettings, AnEmptyOutputFolderWarnsAndKeepsOutputsBesideTheirSources) {
  std::string warning;
  EXPECT_TRUE(check_output_setting(std::nullopt, &warning));
  EXPECT_TRUE(check_output_setting("out", &warning));
  EXPECT_EQ(warning, "");
  EXPECT_FALSE(check_output_setting("", &warning));
  EXPECT_EQ(warning, "Warning: TESSALIND_OUTPUT is empty - each new file goes beside its source");
  // Unset and empty both come out as no folder; the warning above is what tells them apart.
  EXPECT_EQ(output_folder_of(std::nullopt), std::nullopt);
  EXPECT_EQ(output_folder_of(""), std::nullopt);
  // Comparing through normal_path pins that both spellings name one folder without fixing what the
  // normal form looks like on a given system.
  EXPECT_EQ(output_folder_of("out//./a"), normal_path("out/a"));
}

}  // namespace
