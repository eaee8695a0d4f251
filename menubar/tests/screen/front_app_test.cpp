// The front app's context read through the real desktop helper: a zenity
// window in front on a private X desktop (Xvfb and a session bus of the
// test's own, stopped with it).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "menubar/screen/screen.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace {

namespace fs = std::filesystem;

// Gives the keyboard focus to a shown window of `pid`, as a click would (the
// desktop has no window manager to do it); false while it shows none.
bool focus(const test_support::XDesktop& desktop, pid_t pid) {
  runner::Command find{.program = "xdotool", .args = {"search", "--onlyvisible", "--pid", std::to_string(pid)}};
  find.env = desktop.full_env();
  find.timeout = std::chrono::seconds(20);
  Result<runner::Finished> found = runner::run(find);
  if (!found || found->out.empty()) return false;
  runner::Command give{.program = "xdotool", .args = {"windowfocus", found->out.substr(0, found->out.find('\n'))}};
  give.env = desktop.full_env();
  give.timeout = std::chrono::seconds(20);
  Result<runner::Finished> given = runner::run(give);
  return given && given->code == 0;
}

TEST(FrontApp, VoroAiNamesZenityInFront) {
  const fs::path ai = fs::path(VORO_MENUBAR).parent_path() / "voro-ai";
  ASSERT_TRUE(fs::exists(ai)) << ai << " is built beside voro-menubar";
  // The home outlives the desktop, so what the desktop started ends first.
  test_support::TempHome home;
  test_support::XDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env;
  env.push_back(std::make_unique<test_support::ScopedEnv>("HOME", home.path().string()));
  for (const auto& [name, value] : desktop.env())
    env.push_back(std::make_unique<test_support::ScopedEnv>(name.c_str(), value));
  Result<runner::Child*> zenity = desktop.start("zenity", {"--entry", "--text=Nome"});
  ASSERT_TRUE(zenity) << zenity.error().text();
  const pid_t pid = (*zenity)->pid();
  ASSERT_TRUE(test_support::wait_until([&] { return focus(desktop, pid); }, test_support::kPatience));

  std::optional<context::AppContext> read;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        read = screen::read_context(ai, false);
        return read && read->app == "Zenity";
      },
      test_support::kPatience))
      << (read ? read->app : "no context");
  EXPECT_EQ(read->bundle, "zenity");
  EXPECT_FALSE(read->shot);

  // With the screenshot flag the helper picks the file itself and saves a PNG.
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        read = screen::read_context(ai, true);
        return read && read->shot;
      },
      test_support::kPatience));
  EXPECT_EQ(read->app, "Zenity");
  std::ifstream in(*read->shot, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head.substr(1, 3), "PNG") << *read->shot;
  EXPECT_NE(read->hint(), std::nullopt);
}

}  // namespace
