// The built voro-menubar under GTK on a real X server (Xvfb) beside a real
// daemon: the quick-task shortcut pressed through XTest reaches the app's
// loop, which waits in GTK's main loop.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/hotkey/hotkey.h"
#include "core/runner.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace menubar_test {
class XClient;
}  // namespace menubar_test

// Xlib once the project's headers and code have begun: its macros (Status,
// None, Bool) would rename their names, and this source compiles alone.
#include "menubar/tests/hotkeys/x_client.h"

namespace menubar_test {
namespace {

using test_support::kPatience;
using test_support::wait_until;

TEST(HotkeysTray, AltSpaceReachesTheAppUnderGtk) {
  test_support::TempHome home;
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/voro-test-bus", 1);
  test_support::XDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  for (const auto& [name, value] : desktop.env()) ::setenv(name.c_str(), value.c_str(), 1);
  // With a daemon to follow the app stays for as long as the test needs.
  test_support::LiveDaemon daemon(VORO_BINARY, kPatience, std::chrono::seconds(20));
  XClient user(desktop.display());
  ASSERT_TRUE(user.open());

  runner::Command command{.program = VORO_MENUBAR, .env = desktop.full_env()};
  command.env->emplace_back("NO_AT_BRIDGE", "1");
  command.env->emplace_back("VORO_MENUBAR_PLATFORM", "");
  runner::SpawnOptions options;
  options.err_fd = STDERR_FILENO;
  Result<runner::Child> app = runner::spawn(command, options);
  ASSERT_TRUE(app) << app.error().text();
  struct Stop {
    runner::Child& child;
    ~Stop() {
      child.kill(SIGKILL);
      child.wait();
    }
  } stop{*app};

  auto quick = [] {
    hotkey::Registered slots = hotkey::read_registered();
    return slots.count("quick") ? std::optional(slots.at("quick")) : std::nullopt;
  };
  ASSERT_TRUE(wait_until([&] { return quick() && quick()->ok; }, kPatience)) << home.read("hotkeys.json");
  EXPECT_FALSE(quick()->seen);
  user.chord({XK_Alt_L, XK_space});
  EXPECT_TRUE(wait_until([&] { return quick()->seen; }, kPatience)) << home.read("hotkeys.json");
}

}  // namespace
}  // namespace menubar_test
