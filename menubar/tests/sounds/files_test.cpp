/*
 * Checks that asking for a notification sound leaves a readable WAV on disk. Each test has its own
 * temporary home and passes the time as a plain number, so the name of a set-aside file is known
 * beforehand. A damaged file is renamed and written anew, while a name that is refused gives no
 * path and makes no folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "menubar/sounds/files.h"
#include "menubar/sounds/wav.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(NotificationSounds, WrittenWhenMissingAndADamagedOneSetAsideAndWrittenAgain) {
  test_support::TempDir home{"voro-menubar-sounds"};
  std::optional<fs::path> made = sounds::notification_sound(home.path(), "voro-precisa-sino-c", 1000);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, home.path() / "sounds" / "voro-precisa-sino-c.wav");
  EXPECT_TRUE(sounds::decode_wav(home.read("sounds/voro-precisa-sino-c.wav")));

  home.write("sounds/voro-precisa-sino-c.wav", "RIFF not really");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sounds::notification_sound(home.path(), "voro-precisa-sino-c", 2000));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("set aside as voro-precisa-sino-c.wav.bad-2000"), std::string::npos) << said;
  // Exactly one line is reported for one damaged file. Its old bytes stay under a name that ends
  // in the 2000 passed as the time.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  EXPECT_EQ(home.read("sounds/voro-precisa-sino-c.wav.bad-2000"), "RIFF not really");
  EXPECT_TRUE(sounds::decode_wav(home.read("sounds/voro-precisa-sino-c.wav")));

  // A good file is left as it is.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sounds::notification_sound(home.path(), "voro-precisa-sino-c", 3000));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(home.path() / "sounds" / "voro-precisa-sino-c.wav.bad-3000"));
}

TEST(NotificationSounds, OnlyTheAppsOwnNamesBecomeFiles) {
  test_support::TempDir home{"voro-menubar-sounds"};
  // Joined as it stands, "../escape" would climb out of the sounds folder, and "/tmp/x" would
  // replace the whole path, as an absolute right side does in a path join.
  for (const char* name : {"../escape", "voro-precisa-sino-x", "", "/tmp/x"})
    EXPECT_FALSE(sounds::notification_sound(home.path(), name, 1)) << name;
  EXPECT_FALSE(fs::exists(home.path() / "sounds"));
  EXPECT_FALSE(fs::exists(home.path().parent_path() / "escape.wav"));
}

}  // namespace
