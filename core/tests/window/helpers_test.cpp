// Window helpers: labels, finding a granted window again, the apps never
// granted, reference numbers and the local lookups.
#include "core/window/helpers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

using window::WindowInfo;

WindowInfo win(std::uint32_t id, std::int32_t pid, std::string bundle = "", std::string title = "", std::string app = "Notes") {
  WindowInfo w;
  w.id = id;
  w.pid = pid;
  w.bundle = std::move(bundle);
  w.title = std::move(title);
  w.app = std::move(app);
  return w;
}

TEST(WindowHelpers, LabelIsTheAppAndTheTrimmedTitle) {
  EXPECT_EQ("Notes", window::label(win(1, 1, "", "  ")));
  EXPECT_EQ("Notes \u00b7 Draft", window::label(win(1, 1, "", "  Draft ")));
  EXPECT_EQ("Notes", window::label(win(1, 1, "", "")));
}

TEST(WindowHelpers, FindAgainByNumberThenByNameOnlyWhenTheProcessIsGone) {
  const WindowInfo known = win(7, 100, "com.example.editor", "Main");
  // Same number and process.
  auto same = window::find_again(known, {win(3, 5), win(7, 100, "other", "x")});
  ASSERT_TRUE(same);
  EXPECT_EQ(7u, same->first.id);
  EXPECT_FALSE(same->second);
  // The process still runs without that window.
  EXPECT_FALSE(window::find_again(known, {win(9, 100, "com.example.editor", "Main")}));
  // Restarted app: one window of that bundle and title.
  auto moved = window::find_again(known, {win(2, 200, "com.example.editor", "Main"), win(3, 200, "com.example.editor", "Other")});
  ASSERT_TRUE(moved);
  EXPECT_EQ(2u, moved->first.id);
  EXPECT_TRUE(moved->second);
  // Two such windows: no guess.
  EXPECT_FALSE(window::find_again(known, {win(2, 200, "com.example.editor", "Main"), win(4, 201, "com.example.editor", "Main")}));
  EXPECT_FALSE(window::find_again(known, {win(2, 200, "com.example.editor", "main")}));
  // Without a bundle only the number counts.
  EXPECT_FALSE(window::find_again(win(7, 100, "", "Main"), {win(2, 200, "", "Main")}));
}

TEST(WindowHelpers, AppsThatAreNeverGranted) {
  for (const char* no : {"com.apple.Passwords", "com.apple.Passwords.Helper", "com.voro.app", "com.voro.app.menubar",
                         "com.apple.SecurityAgent", "com.apple.keychainaccess", "com.apple.systempreferences",
                         "com.apple.loginwindow", "gcr-prompter", "polkit-gnome-authentication-agent-1",
                         "org.gnome.seahorse.Application", "org.gnome.Settings", "voro-ai"}) {
    EXPECT_FALSE(window::grantable(no)) << no;
  }
  for (const char* yes : {"com.apple.PasswordsX", "com.apple.passwords", "", "com.apple.Notes", "com.voro.apps", "zenity", "voronoi"}) {
    EXPECT_TRUE(window::grantable(yes)) << yes;
  }
}

TEST(WindowHelpers, ReferenceNumbersStartAtOneAndStayWithTheirKey) {
  auto map = window::RefMap<std::string>::make('w');
  EXPECT_EQ('w', map.prefix);
  EXPECT_EQ(1u, map.intern("button:Save", "first"));
  EXPECT_EQ(2u, map.intern("field:Name", "second"));
  EXPECT_EQ(1u, map.intern("button:Save", "newer"));
  EXPECT_EQ("newer", map.elements.at(1));
  EXPECT_EQ(2u, map.counter);
}

TEST(WindowHelpers, YamlPaths) {
  for (const char* yes : {"/etc/app/config.yml", "hosts.yaml", "a.b.yaml"}) EXPECT_TRUE(is_yaml_path(yes)) << yes;
  for (const char* no : {".yaml", "notes.YAML", "dir/..", "a.yaml.bak", "yaml", "dir/", ""}) EXPECT_FALSE(is_yaml_path(no)) << no;
}

TEST(WindowHelpers, ProcessExecutableOrNothing) {
  auto self = paths::process_exe(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_TRUE(std::filesystem::exists(*self));
  EXPECT_FALSE(paths::process_exe(2147483000));
  EXPECT_FALSE(paths::process_exe(-5));
}

TEST(WindowHelpers, FirstNamedTextSkipsAbsentEmptyAndBadNames) {
  test_support::TempDir dir("voro-named");
  dir.write("empty", "");
  dir.write("token", "  abc \n");
  dir.write("later", "def");
  EXPECT_EQ("abc", first_named_text(dir.path(), {"Bad Name", "missing", "empty", "token", "later"}));
  EXPECT_EQ("def", first_named_text(dir.path(), {"later", "token"}));
  EXPECT_FALSE(first_named_text(dir.path(), {"missing", "empty"}));
}

}  // namespace
