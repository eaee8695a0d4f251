// The voice key watch on a real X server (Xvfb) driven by XTest.
#include "menubar/tap/listener.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace menubar_test {
class XClient;
}  // namespace menubar_test

// Xlib once the project's headers and code have begun: its macros (Status,
// None, Bool) would rename their names, and this source compiles alone.
#include "menubar/tests/hotkeys/x_client.h"

namespace tap {
namespace {

using hotkey::VoiceKey;
using menubar_test::XClient;

class TapListener : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(desktop.failure(), "");
    ASSERT_TRUE(user.open());
    ASSERT_TRUE(listener.may_listen());
    listener.start(VoiceKey::RightOption);
  }

  // The edges heard until `count` came.
  std::vector<Edge> edges(std::size_t count) {
    std::vector<Edge> got;
    test_support::wait_until([&] {
      listener.pump(got);
      return got.size() >= count;
    }, test_support::kPatience);
    return got;
  }

  test_support::XDesktop desktop;
  test_support::ScopedEnv display{"DISPLAY", desktop.display()};
  XClient user{desktop.display()};
  Listener listener{[] {}};
};

TEST_F(TapListener, RightAltDownAndUp) {
  user.key(XK_Alt_R, true);
  user.key(XK_Alt_R, false);
  EXPECT_EQ(edges(2), (std::vector<Edge>{Edge::Down, Edge::Up}));
}

TEST_F(TapListener, ALetterTypedDuringTheHoldCancelsIt) {
  user.key(XK_Alt_R, true);
  user.chord({XK_a});
  user.key(XK_Alt_R, false);
  // The release after a cancel gives nothing: the next plain press is next.
  user.chord({XK_Alt_R});
  EXPECT_EQ(edges(4), (std::vector<Edge>{Edge::Down, Edge::Cancel, Edge::Down, Edge::Up}));
}

TEST_F(TapListener, RightAltUnderShiftIsNoHold) {
  user.key(XK_Shift_L, true);
  user.chord({XK_Alt_R});
  user.key(XK_Shift_L, false);
  user.chord({XK_Alt_L});  // the left one is another key
  user.chord({XK_Alt_R});
  EXPECT_EQ(edges(2), (std::vector<Edge>{Edge::Down, Edge::Up}));
}

TEST_F(TapListener, AStoppedWatchHearsNothingAndStopsTwiceHarmlessly) {
  listener.stop();
  listener.stop();
  EXPECT_FALSE(listener.watching(VoiceKey::RightOption));
  user.chord({XK_Alt_R});
  listener.start(VoiceKey::RightOption);
  user.chord({XK_Alt_R});
  EXPECT_EQ(edges(2), (std::vector<Edge>{Edge::Down, Edge::Up}));
}

TEST_F(TapListener, AKeyHeldWhenTheWatchStartsCounts) {
  // ⇧ is down before the watch begins: right ⌥ under it is still no hold.
  listener.stop();
  user.key(XK_Shift_L, true);
  XSync(user.dpy(), False);
  listener.start(VoiceKey::RightOption);
  user.chord({XK_Alt_R});
  user.key(XK_Shift_L, false);
  user.chord({XK_Alt_R});
  EXPECT_EQ(edges(2), (std::vector<Edge>{Edge::Down, Edge::Up}));
}

TEST(TapKeymap, TheTestServerHasNoFnKey) {
  test_support::XDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  test_support::ScopedEnv display("DISPLAY", desktop.display());
  Listener listener([] {});
  EXPECT_TRUE(listener.may_listen());
  EXPECT_FALSE(listener.has_fn_key());
  // A map that gains an XF86Fn key has one.
  XClient user(desktop.display());
  int low = 0, high = 0;
  XDisplayKeycodes(user.dpy(), &low, &high);
  KeySym fn = 0x100811D0;
  XChangeKeyboardMapping(user.dpy(), high, 1, &fn, 1);
  XSync(user.dpy(), False);
  EXPECT_TRUE(test_support::wait_until([&] { return Listener([] {}).has_fn_key(); }, test_support::kPatience));
}

TEST(TapNoDisplay, NothingMayBeListenedTo) {
  test_support::ScopedEnv display("DISPLAY", std::nullopt);
  Listener listener([] {});
  EXPECT_FALSE(listener.may_listen());
  listener.start(VoiceKey::Fn);
  EXPECT_FALSE(listener.watching(VoiceKey::Fn));
  std::vector<Edge> none;
  listener.pump(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tap
