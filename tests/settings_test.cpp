// The settings the environment gives the batch: what each takes, and the warning for anything
// else.
#include "settings.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace tessalind;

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

}  // namespace
