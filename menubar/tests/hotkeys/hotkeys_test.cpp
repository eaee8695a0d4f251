// The shortcuts' grabs on a real X server (Xvfb), driven by XTest.
#include "menubar/hotkeys/hotkeys.h"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace menubar_test {
class XClient;
}  // namespace menubar_test

// Xlib once the project's headers and code have begun: its macros (Status,
// None, Bool) would rename their names, and this source compiles alone.
#include "menubar/tests/hotkeys/x_client.h"

namespace hotkeys {
namespace {

using Json = nlohmann::ordered_json;
using menubar_test::XClient;
using test_support::kPatience;
using test_support::wait_until;

// The member order carries the set-up: the X server comes up first, DISPLAY then names it, and
// only then does the test's own client connect. Destruction runs the other way, so the client
// closes before the server goes. A Hotkeys made in a test body lives inside that span.
class HotkeysX : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(desktop.failure(), "");
    ASSERT_TRUE(user.open());
  }

  // The events that reach `keys` until `count` came (or the patience ran out).
  std::vector<Key> events(Hotkeys& keys, std::size_t count) {
    // One vector is passed to each pump, so a press and a release that come in different rounds
    // still count together. On a timeout the short list is returned, and the caller's comparison
    // shows what did arrive.
    std::vector<Key> got;
    wait_until([&] {
      keys.pump(got);
      return got.size() >= count;
    }, kPatience);
    return got;
  }

  test_support::XDesktop desktop;
  test_support::ScopedEnv display{"DISPLAY", desktop.display()};
  XClient user{desktop.display()};
};

TEST_F(HotkeysX, APressAndItsReleaseArriveInEveryLockState) {
  // Atomic, so that the callback may count from a thread other than the test's.
  std::atomic<int> wakes{0};
  Hotkeys keys([&] { ++wakes; });
  // Key code 19 is the 2 key and kCommand answers to Super here, as the chord below shows; 5 is
  // the id that comes back in each Key.
  ASSERT_EQ(keys.register_key(5, 19, hotkey::kCommand | hotkey::kShift), 0);
  user.chord({XK_Shift_L, XK_Super_L, XK_2});
  EXPECT_TRUE(wait_until([&] { return wakes > 0; }, kPatience)) << "the loop was never woken";
  EXPECT_EQ(events(keys, 2), (std::vector<Key>{{5, true}, {5, false}}));

  // Caps Lock on: the same shortcut still reaches us.
  user.chord({XK_Caps_Lock});
  // X matches the modifiers of a grab exactly, and Caps Lock adds LockMask to them, so a grab of
  // plain ⇧⌘2 alone would miss this press.
  user.chord({XK_Shift_L, XK_Super_L, XK_2});
  EXPECT_EQ(events(keys, 2), (std::vector<Key>{{5, true}, {5, false}}));
  // A second tap turns the lock off again for the presses that follow.
  user.chord({XK_Caps_Lock});

  // Without ⌘ it is another combination: the key goes to the apps.
  user.chord({XK_Shift_L, XK_2});
  user.chord({XK_Shift_L, XK_Super_L, XK_2});
  EXPECT_EQ(events(keys, 2), (std::vector<Key>{{5, true}, {5, false}}));
}

TEST_F(HotkeysX, AKeyAnotherClientHoldsIsRefusedAndNothingOfItStaysHeld) {
  ASSERT_EQ(user.grab(XK_space, Mod1Mask), 0);
  Hotkeys keys([] {});
  EXPECT_EQ(keys.register_key(1, 49, hotkey::kOption), BadAccess);
  EXPECT_FALSE(keys.registered(1));
  // The lock states granted before the refusal were let go again.
  XClient other(desktop.display());
  // keys is still alive, so no closing connection has freed this combination: a grab left over
  // from the failed register_key would give BadAccess here.
  EXPECT_EQ(other.grab(XK_space, Mod1Mask | LockMask), 0);
}

TEST_F(HotkeysX, ANewCombinationForAnIdLetsTheOldOneGo) {
  Hotkeys keys([] {});
  ASSERT_EQ(keys.register_key(1, 49, hotkey::kOption), 0);
  // user is a separate connection, so BadAccess means that keys holds the combination, and a grab
  // granted to user means that it does not.
  EXPECT_EQ(user.grab(XK_space, Mod1Mask), BadAccess);
  ASSERT_EQ(keys.register_key(1, 49, hotkey::kControl | hotkey::kOption), 0);
  EXPECT_EQ(keys.register_key(1, 49, hotkey::kControl | hotkey::kOption), 0);  // the same again: kept
  // The id moved to ⌃⌥Space, so ⌥Space has to be free although unregister was not called for it.
  EXPECT_EQ(user.grab(XK_space, Mod1Mask), 0);
  EXPECT_EQ(user.grab(XK_space, ControlMask | Mod1Mask), BadAccess);
  keys.unregister(1);
  EXPECT_FALSE(keys.registered(1));
  EXPECT_EQ(user.grab(XK_space, ControlMask | Mod1Mask), 0);
}

TEST_F(HotkeysX, ApplyingTheSettingsGrabsReportsAndLetsGo) {
  test_support::TempHome home;
  Hotkeys keys([] {});
  // Starts as the opposite of the expected result, so the check below proves that apply_settings
  // wrote it.
  bool quick = false;
  const auto no_voice = [] { return VoiceAccess{}; };
  apply_settings(keys, Json::parse(R"({"capture": true})"), {}, no_voice, quick);
  EXPECT_TRUE(quick);
  // The whole text is compared, so key order and indentation count too. The settings name only
  // capture: quick is on by default with ⌥Space, and without a voice key there is no voice slot.
  EXPECT_EQ(home.read("hotkeys.json"), R"({
  "capture": {
    "label": "⇧⌘2",
    "ok": true,
    "seen": false
  },
  "quick": {
    "label": "⌥Space",
    "ok": true,
    "seen": false
  }
})");
  // A press seen stays seen while the label does not change.
  hotkey::mark_seen("capture");
  apply_settings(keys, Json::parse(R"({"capture": true})"), {}, no_voice, quick);
  EXPECT_TRUE(hotkey::read_registered().at("capture").seen);
  // ⌃⇧⌘2 gives a new label, and a press seen under the old one says nothing about the new
  // combination.
  apply_settings(keys, Json::parse(R"({"capture": true, "capture_key": "control-command-shift-2"})"), {}, no_voice,
                 quick);
  EXPECT_FALSE(hotkey::read_registered().at("capture").seen);

  // A text where a flag belongs is no flag: no slot, nothing held.
  apply_settings(keys, Json::parse(R"({"capture": "true", "quick_task": false})"), {}, no_voice, quick);
  EXPECT_FALSE(quick);
  EXPECT_TRUE(hotkey::read_registered().empty());
  // This is the capture combination of the previous settings, so the grant shows that dropping a
  // slot also releases its grab.
  EXPECT_EQ(user.grab(XK_2, ControlMask | ShiftMask | Mod4Mask), 0);
  EXPECT_EQ(user.grab(XK_space, Mod1Mask), 0);
}

TEST_F(HotkeysX, AShortcutAnOwnerHoldsIsNotGrabbedAndSaysWho) {
  test_support::TempHome home;
  Hotkeys keys([] {});
  bool quick = true;
  // Both entries are on Space (49) and differ only in their modifiers, so a match has to compare
  // the key and the modifiers together.
  const std::vector<hotkey::Owner> owners = {{"Spotlight", 49, hotkey::kCommand}, {"Raycast", 49, hotkey::kOption}};
  apply_settings(keys, Json::object(), owners, [] { return VoiceAccess{}; }, quick);
  EXPECT_FALSE(quick);
  const hotkey::Slot slot = hotkey::read_registered().at("quick");
  EXPECT_FALSE(slot.ok);
  EXPECT_EQ(slot.why, "Raycast already uses ⌥Space: pick another");
  EXPECT_EQ(user.grab(XK_space, Mod1Mask), 0) << "the app grabbed a key its owner holds";

  // ⌘Space is Spotlight's, ⇧⌘Space is not.
  apply_settings(keys, Json::parse(R"({"quick_task_key": "command-shift-space"})"), owners,
                 [] { return VoiceAccess{}; }, quick);
  EXPECT_TRUE(quick);
}

TEST(HotkeysVoice, TheVoiceSlotSaysWhyTheKeyCannotWork) {
  test_support::TempHome home;
  test_support::ScopedEnv no_display("DISPLAY", std::nullopt);
  Hotkeys keys([] {});
  struct Case {
    const char* voice_key;
    VoiceAccess access;
    std::optional<hotkey::Slot> want;
  };
  const VoiceAccess good{0, true, true};
  // When several things are missing, one reason is given: {0, false, false} lacks both the
  // permission and the key, and the permission is named. The third value does not matter to
  // right-option, which is ok with {0, true, false}. The setting is matched with its case, so "Fn"
  // gets no slot.
  const Case cases[] = {
      {"fn", good, hotkey::Slot{"Fn", true, std::nullopt, false}},
      {"fn", {2, true, true}, hotkey::Slot{"Fn", false, "On release, the 🌐 key also opens emoji or dictation: in System Settings › Keyboard, choose \"Do Nothing\"", false}},
      {"fn", {0, false, false}, hotkey::Slot{"Fn", false, "Input Monitoring still needs to be allowed for Voro in System Settings", false}},
      {"fn", {0, true, false}, hotkey::Slot{"Fn", false, "This keyboard sends no 🌐 key; choose the right ⌥ key", false}},
      {"right-option", {0, true, false}, hotkey::Slot{"Right ⌥", true, std::nullopt, false}},
      {"right-option", {0, false, true}, hotkey::Slot{"Right ⌥", false, "Input Monitoring still needs to be allowed for Voro in System Settings", false}},
      {"Fn", good, std::nullopt},
      {"off", good, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice_key);
    bool quick = true;
    int asked = 0;
    apply_settings(keys, Json{{"voice_key", c.voice_key}}, {}, [&] { ++asked; return c.access; }, quick);
    EXPECT_FALSE(quick);  // no display: nothing can be grabbed
    hotkey::Registered slots = hotkey::read_registered();
    // Having no display leaves the slot in the report, without a reason; at() would throw if the
    // slot were gone.
    EXPECT_EQ(slots.at("quick").why, std::nullopt);
    auto voice = slots.find("voice");
    EXPECT_EQ(voice == slots.end() ? std::nullopt : std::optional(voice->second), c.want);
    EXPECT_EQ(asked, c.want ? 1 : 0) << "the key watch is asked only for a voice key it watches";
  }
}

}  // namespace
}  // namespace hotkeys
