// The quick-task panel under GTK on a real X server (Xvfb) beside a real
// daemon: Alt+Space pressed through XTest opens the panel's window at 68 %
// of the screen, the keys typed into its field reach the panel, Escape
// hides it, and the shortcut pressed again toggles it.
#include <signal.h>
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/hotkey/hotkey.h"
#include "core/runner.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace menubar_test {
class XClient;
}  // namespace menubar_test

// Xlib after the project's headers: its macros (Status, None, Bool) would
// rename their names.
#include "menubar/tests/hotkeys/x_client.h"

namespace menubar_test {
namespace {

using test_support::kPatience;
using test_support::wait_until;
using Json = nlohmann::json;

// The panel as the app last showed it; null before it ever did.
Json last_panel(const std::filesystem::path& dump) {
  std::ifstream in(dump / "quick.jsonl");
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last.empty() ? Json() : Json::parse(last, nullptr, false);
}

TEST(QuickGtk, AltSpaceTogglesThePanelAndItsFieldTakesTheKeys) {
  test_support::TempHome home;
  // The shortcut opens the panel on its press: it is not the voice key too.
  home.write("settings.json", R"({"voice_key": "off"})");
  test_support::TempDir dump("voro-quick-dump");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/voro-test-bus", 1);
  test_support::XDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  for (const auto& [name, value] : desktop.env()) ::setenv(name.c_str(), value.c_str(), 1);
  test_support::LiveDaemon daemon(VORO_BINARY, kPatience, std::chrono::seconds(20));
  XClient user(desktop.display());
  ASSERT_TRUE(user.open());

  runner::Command command{.program = VORO_MENUBAR, .env = desktop.full_env()};
  command.env->emplace_back("NO_AT_BRIDGE", "1");
  command.env->emplace_back("VORO_MENUBAR_PLATFORM", "");
  command.env->emplace_back("VORO_MENUBAR_DUMP", dump.path().string());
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

  auto registered = [] {
    hotkey::Registered slots = hotkey::read_registered();
    return slots.count("quick") && slots.at("quick").ok;
  };
  ASSERT_TRUE(wait_until(registered, kPatience)) << home.read("hotkeys.json");
  auto shows = [&](bool visible) {
    return wait_until([&] {
      const Json panel = last_panel(dump.path());
      return panel.is_object() && panel["visible"] == visible;
    }, kPatience);
  };

  user.chord({XK_Alt_L, XK_space});
  ASSERT_TRUE(shows(true)) << last_panel(dump.path());
  // Centred on the 1280 × 800 screen, its bottom edge at 68 % of its height.
  EXPECT_EQ(last_panel(dump.path())["frame"], Json::array({300, 164, 680, 92}));

  // The window on the screen holds the keyboard; what is typed then
  // reaches the panel through its field.
  auto panel_has_keyboard = [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(user.dpy(), &focus, &revert);
    XWindowAttributes a{};
    return focus > PointerRoot && XGetWindowAttributes(user.dpy(), focus, &a) && a.map_state == IsViewable &&
           a.width == 680 && a.height == 92;
  };
  ASSERT_TRUE(wait_until(panel_has_keyboard, kPatience));
  user.chord({XK_h});
  user.chord({XK_i});
  EXPECT_TRUE(wait_until([&] { return last_panel(dump.path())["text"] == "hi"; }, kPatience))
      << last_panel(dump.path());
  user.chord({XK_Escape});
  EXPECT_TRUE(shows(false));

  user.chord({XK_Alt_L, XK_space});
  EXPECT_TRUE(shows(true));
  EXPECT_EQ(last_panel(dump.path())["text"], "");
  user.chord({XK_Alt_L, XK_space});
  EXPECT_TRUE(shows(false));
}

}  // namespace
}  // namespace menubar_test
