// The voice key watch follows the voice key setting: on a real X server
// (Xvfb) it watches Fn or right ⌥ and nothing else; without a server the
// Input Monitoring card is due once per change of key.
#include <gtest/gtest.h>

#include <set>

#include "menubar/presence/voice.h"
#include "menubar/tap/listener.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_desktop.h"

namespace {

using hotkey::VoiceKey;
using privacy::Permission;

TEST(SyncTap, WatchesOnlyTheFnAndRightOptionKeys) {
  test_support::XDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  test_support::ScopedEnv display{"DISPLAY", desktop.display()};
  tap::Listener listener([] {});
  std::set<Permission> prompted;
  EXPECT_FALSE(presence::sync_tap(listener, VoiceKey::RightOption, prompted));
  EXPECT_TRUE(listener.watching(VoiceKey::RightOption));
  EXPECT_FALSE(presence::sync_tap(listener, VoiceKey::RightOption, prompted));
  EXPECT_TRUE(listener.watching(VoiceKey::RightOption));
  EXPECT_FALSE(presence::sync_tap(listener, VoiceKey::Fn, prompted));
  EXPECT_TRUE(listener.watching(VoiceKey::Fn));
  EXPECT_FALSE(listener.watching(VoiceKey::RightOption));
  for (VoiceKey other : {VoiceKey::QuickKey, VoiceKey::Off}) {
    EXPECT_FALSE(presence::sync_tap(listener, VoiceKey::Fn, prompted));
    EXPECT_FALSE(presence::sync_tap(listener, other, prompted));
    EXPECT_FALSE(listener.watching(VoiceKey::Fn));
  }
  EXPECT_TRUE(prompted.empty());
}

TEST(SyncTap, WithoutListeningTheCardIsDueOncePerKeyChange) {
  test_support::ScopedEnv display("DISPLAY", std::nullopt);
  tap::Listener listener([] {});
  std::set<Permission> prompted;
  EXPECT_TRUE(presence::sync_tap(listener, VoiceKey::Fn, prompted));
  EXPECT_EQ(prompted, std::set<Permission>{Permission::InputMonitoring});
  EXPECT_FALSE(presence::sync_tap(listener, VoiceKey::Fn, prompted));
  EXPECT_FALSE(presence::sync_tap(listener, VoiceKey::QuickKey, prompted));
  // A change of voice key forgets the prompt.
  prompted.erase(Permission::InputMonitoring);
  EXPECT_TRUE(presence::sync_tap(listener, VoiceKey::RightOption, prompted));
  EXPECT_FALSE(listener.watching(VoiceKey::RightOption));
}

}  // namespace
