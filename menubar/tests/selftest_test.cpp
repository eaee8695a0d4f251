// The usage-limits diagnostic of VORO_LIMITS_SELFTEST, run as the program:
// without a daemon it says so, still draws the states image and succeeds.
#include <gtest/gtest.h>

#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

TEST(LimitsSelfTest, WithoutADaemonItSaysSoAndDrawsTheStates) {
  test_support::TempHome home;
  test_support::TempDir out("voro-limits");
  // A copy of the app holding the lock does not keep the diagnostic from running.
  home.write("menubar.lock", "");
  runner::Command c;
  c.program = VORO_MENUBAR;
  runner::Env env;
  for (char** e = environ; *e; ++e) {
    std::string pair(*e);
    if (!pair.starts_with("VORO_MENUBAR_")) env.emplace_back(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
  }
  env.emplace_back("VORO_LIMITS_SELFTEST", (out.path() / "lim").string());
  c.env = env;
  c.timeout = std::chrono::seconds(60);
  Result<runner::Finished> ran = runner::run(c);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->code, 0) << ran->err;
  EXPECT_TRUE(ran->err.starts_with("[limits] no readings from the daemon: the daemon is not running")) << ran->err;
  EXPECT_TRUE(ran->err.ends_with("[limits] snapshot: " + (out.path() / "lim-states.png").string() + "\n")) << ran->err;
  EXPECT_TRUE(std::filesystem::exists(out.path() / "lim-states.png"));
  EXPECT_FALSE(std::filesystem::exists(out.path() / "lim-live.png"));
}

}  // namespace
