// The built voro-menubar, headless on a real X server (Xvfb): its shortcuts'
// report in hotkeys.json, a press through XTest, and the keys other
// programs hold.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/hotkey/hotkey.h"
#include "menubar/tests/app_fixture.h"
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

class HotkeysLive : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(desktop.failure(), "");
    ASSERT_TRUE(user.open());
  }

  // The app on the test's desktop with `settings`; its fixture adds `fixture`.
  std::unique_ptr<App> start(const std::string& settings, const std::string& fixture = R"({"clock":"manual"})") {
    home.write("settings.json", settings);
    auto app = std::make_unique<App>(std::vector<std::pair<std::string, std::string>>{{"DISPLAY", desktop.display()}},
                                     fixture);
    EXPECT_TRUE(app->started());
    // The first control line is answered after start-up has applied the settings.
    EXPECT_EQ(app->send("menu close"), "ok");
    return app;
  }
  // Whether no client holds any of the quick-task keys (tried by grabbing
  // each, and letting it go again).
  bool quick_keys_free() {
    for (unsigned mods : {unsigned(Mod1Mask), unsigned(ControlMask | Mod1Mask), unsigned(ShiftMask | Mod4Mask)}) {
      if (user.grab(XK_space, mods) != 0) return false;
      user.ungrab(XK_space, mods);
    }
    return true;
  }
  // The file's inode: a new one each time the file is replaced.
  std::uintmax_t file_id() {
    struct stat st {};
    return ::stat(hotkey::registered_path().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  hotkey::Slot slot(const std::string& name) {
    hotkey::Registered slots = hotkey::read_registered();
    auto it = slots.find(name);
    return it == slots.end() ? hotkey::Slot{"(none)"} : it->second;
  }

  test_support::TempHome home;
  test_support::XDesktop desktop;
  XClient user{desktop.display()};
};

TEST_F(HotkeysLive, ACaptureShortcutIsReportedThenSeenWhenPressed) {
  std::unique_ptr<App> app = start(R"({"capture": true})");
  EXPECT_NE(home.read("hotkeys.json").find(R"("capture": {
    "label": "⇧⌘2",
    "ok": true,
    "seen": false
  })"), std::string::npos) << home.read("hotkeys.json");
  user.chord({XK_Shift_L, XK_Super_L, XK_2});
  EXPECT_TRUE(wait_until([&] { return slot("capture").seen; }, kPatience)) << home.read("hotkeys.json");
  EXPECT_FALSE(slot("quick").seen);
}

TEST_F(HotkeysLive, EachSettingsReadAppliesThemAndWritesOnlyAChange) {
  std::unique_ptr<App> app = start("{}");
  const auto written = file_id();
  ASSERT_NE(written, 0u);
  EXPECT_EQ(app->send("advance 3000"), "ok");  // a settings read, nothing changed
  EXPECT_EQ(file_id(), written) << "hotkeys.json was written again";
  home.write("settings.json", R"({"capture": true})");
  EXPECT_EQ(app->send("advance 3000"), "ok");
  EXPECT_EQ(slot("capture"), (hotkey::Slot{"⇧⌘2", true, std::nullopt, false}));
  home.write("settings.json", R"({"quick_task": false})");
  EXPECT_EQ(app->send("advance 3000"), "ok");
  EXPECT_EQ(slot("quick").label, "(none)");
  EXPECT_TRUE(wait_until([&] { return quick_keys_free(); }, kPatience)) << "⌥Space is still grabbed";
}

TEST_F(HotkeysLive, AltSpaceHeldByAnotherClientIsNotOkAndGivesNoReason) {
  ASSERT_EQ(user.grab(XK_space, Mod1Mask), 0);
  std::unique_ptr<App> app = start("{}");
  const hotkey::Slot quick = slot("quick");
  EXPECT_EQ(quick.label, "⌥Space");
  EXPECT_FALSE(quick.ok);
  EXPECT_EQ(quick.why, std::nullopt);
  EXPECT_EQ(home.read("hotkeys.json").find("why"), std::string::npos);
}

TEST_F(HotkeysLive, TheStoresOfTheFixtureNameTheOwners) {
  struct Case {
    const char* name;
    const char* stores;
    const char* settings;
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {"Raycast running, its setting unreadable", R"({"running": ["com.raycast.macos"]})", "{}",
       "Raycast already uses ⌥Space: pick another"},
      {"Raycast not running", R"({"raycast_hotkey": "Option-49"})", "{}", std::nullopt},
      {"Alfred on ⌃⌥Space", R"({"running": ["com.runningwithcrayons.Alfred"], "alfred_hotkey": {"key": 49, "mod": 786432}})",
       R"({"quick_task_key": "control-option-space"})", "Alfred already uses ⌃⌥Space: pick another"},
      {"Spotlight on ⌘Space, the key ⇧⌘Space",
       R"({"symbolic_hotkeys": {"64": {"enabled": true, "value": {"parameters": [32, 49, 1048576]}}}})",
       R"({"quick_task_key": "command-shift-space"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<App> app =
        start(c.settings, std::string(R"({"clock": "manual", "shortcut_stores": )") + c.stores + "}");
    const hotkey::Slot quick = slot("quick");
    EXPECT_EQ(quick.why, c.why);
    EXPECT_EQ(quick.ok, !c.why);
    app.reset();
    // Its grabs go once the server has seen its connection close.
    ASSERT_TRUE(wait_until([&] { return quick_keys_free(); }, kPatience));
  }
  // An owner's key is left to its owner.
  std::unique_ptr<App> app = start("{}", R"({"clock": "manual", "shortcut_stores": {"running": ["com.raycast.macos"]}})");
  EXPECT_EQ(user.grab(XK_space, Mod1Mask), 0);
}

TEST_F(HotkeysLive, ControlLinesStandForPressesAndOnlyPressesMark) {
  std::unique_ptr<App> app = start(R"({"look": true, "capture": "true"})");
  EXPECT_EQ(slot("capture").label, "(none)") << "a text is no flag";
  EXPECT_EQ(app->send("hotkey 6 up"), "ok");
  EXPECT_FALSE(slot("look").seen);
  EXPECT_EQ(app->send("hotkey 1 down"), "ok");
  EXPECT_TRUE(slot("quick").seen);
  EXPECT_FALSE(slot("look").seen);
  EXPECT_EQ(app->send("hotkey 6 down"), "ok");
  EXPECT_TRUE(slot("look").seen);
  for (const char* bad : {"hotkey 1", "hotkey x down", "hotkey 1 pressed", "hotkey -1 down"})
    EXPECT_EQ(app->send(bad), std::string("error: unknown line: ") + bad);
}

TEST_F(HotkeysLive, TheVoiceKeySlotOnThisKeyboard) {
  std::unique_ptr<App> app = start(R"({"voice_key": "fn"})");
  const hotkey::Slot fn = slot("voice");
  EXPECT_EQ(fn.label, "Fn");
  EXPECT_FALSE(fn.ok);
  EXPECT_EQ(fn.why, "This keyboard sends no 🌐 key; choose the right ⌥ key");
  app.reset();
  app = start(R"({"voice_key": "right-option", "language": "es"})");
  EXPECT_EQ(slot("voice"), (hotkey::Slot{"⌥ derecha", true, std::nullopt, false}));
}

}  // namespace
}  // namespace menubar_test
