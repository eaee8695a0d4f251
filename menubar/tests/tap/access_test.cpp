#include "menubar/tap/access.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "menubar/platform/headless.h"
#include "tests/support/temp_home.h"

namespace privacy {
namespace {

// No system settings app opens a privacy pane here: the headless platform
// records the launch it was asked for and starts nothing.
TEST(PrivacyPanes, APaneWithNothingToOpenItIsRecordedNotStarted) {
  test_support::TempDir dir;
  const auto fixture = dir.write("fixture.json", R"({"clock": "manual"})");
  test_support::ScopedEnv dump("VORO_MENUBAR_DUMP", (dir.path() / "dump").string());
  test_support::ScopedEnv ctl("VORO_MENUBAR_CTL", std::nullopt);
  Result<std::unique_ptr<platform::Platform>> headless = platform::open_headless(fixture.string());
  ASSERT_TRUE(headless) << headless.error().text();
  open_settings(**headless, Permission::InputMonitoring);
  const nlohmann::json line = nlohmann::json::parse(dir.read("dump/launched.jsonl"));
  EXPECT_EQ(line["what"], "settings");
  EXPECT_EQ(line["argv"], (nlohmann::json{"/usr/bin/open",
                                          "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"}));
  EXPECT_EQ(line["started"], false);
}

}  // namespace
}  // namespace privacy
