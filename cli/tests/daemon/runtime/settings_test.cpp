/*
 * Reads on/off settings from settings.json in a temporary home, each with a default given by the
 * caller. The default stands unless the file parses to an object holding a real boolean under that
 * name.
 */
#include "cli/daemon/runtime/settings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

TEST(SettingsFlag, MissingFileGivesTheDefaults) {
  test_support::TempHome home;
  EXPECT_TRUE(settings::flag("memory", true));
  EXPECT_FALSE(settings::flag("local_ai", false));
}

TEST(SettingsFlag, OnlyABooleanOverridesTheDefault) {
  struct Case {
    const char* file;
    bool fallback;
    bool expected;
  };
  // The string "false", null and 0 do not count as off. In the last row the byte 0xff is not valid
  // UTF-8, so the whole file is refused although its first key reads false.
  const Case cases[] = {
      {R"({"notifications": false})", true, false},
      {R"({"notifications": true})", false, true},
      {R"({"notifications": "false"})", true, true},
      {R"({"notifications": null})", true, true},
      {R"({"notifications": 0})", true, true},
      {R"({"other": false})", true, true},
      {R"([false])", true, true},
      {R"({"notifications": fal)", true, true},
      {"", false, false},
      {"{\"notifications\": false, \"x\": \"\xff\"}", true, true},
  };
  test_support::TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    home.write("settings.json", c.file);
    EXPECT_EQ(c.expected, settings::flag("notifications", c.fallback));
  }
}

TEST(SettingsFlag, AChangeCountsAtTheNextCall) {
  test_support::TempHome home;
  home.write("settings.json", R"({"memory": true})");
  EXPECT_TRUE(settings::flag("memory", true));
  home.write("settings.json", R"({"memory": false})");
  EXPECT_FALSE(settings::flag("memory", true));
}

}  // namespace
