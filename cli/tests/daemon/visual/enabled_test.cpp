// Which turns and projects the visual checks look at: the UI file rule and
// its threshold, the user's switch in visual.json, and web project detection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/daemon/visual/enabled.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace vorod::visual {
namespace {

namespace fs = std::filesystem;

TEST(visual_settings, UiFiles) {
  struct Case {
    const char* path;
    bool ui;
  } cases[] = {
      {"src/App.css", true},         {"STYLE.CSS", true},
      {"src/Button.tsx", true},      {"pages/index.astro", true},
      {"src/util.ts", false},        {"src/main.js", false},
      {"README.md", false},          {"Makefile", false},
      {"Button.test.tsx", false},    {"Card.stories.tsx", false},
      {"hero.story.vue", false},     {"src/__tests__/App.tsx", false},
      {"a.spec.scss", false},        {"src/test/Button.tsx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ui_file(c.path), c.ui) << c.path;
}

TEST(visual_settings, Threshold) {
  struct Case {
    const char* what;
    std::vector<FileChange> changes;
    bool audited;
  } cases[] = {
      {"README and a server file", {{"README.md", 300, 0}, {"server.ts", 80, 2}}, false},
      {"one component, 12 lines", {{"src/Button.tsx", 10, 2}}, false},
      {"one component, 25 lines", {{"src/Button.tsx", 20, 5}}, true},
      {"two files, 20 lines together", {{"a.css", 10, 0}, {"b.css", 0, 10}}, true},
      {"three css files of one line", {{"a.css", 1, 0}, {"b.css", 1, 0}, {"c.css", 0, 1}}, true},
      {"lines of other files do not count", {{"a.css", 5, 0}, {"server.ts", 90, 0}}, false},
      {"App.css by 30 lines", {{"src/App.css", 15, 15}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(passes_threshold(c.changes), c.audited) << c.what;
}

TEST(visual_settings, WebProjectDetection) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;
    bool web;
  } cases[] = {
      {"a vite app in apps/dashboard", {{"apps/dashboard/package.json", R"({"devDependencies":{"vite":"^5"}})"}}, true},
      {"react-native alone", {{"package.json", R"({"dependencies":{"react-native":"0.74"}})"}}, false},
      {"react as a script's text", {{"package.json", R"({"scripts":{"start":"react"}})"}}, true},
      {"a frontend folder with vue", {{"frontend/package.json", R"({"dependencies":{"vue":"3"}})"}}, true},
      {"only public/index.html", {{"public/index.html", "<html></html>"}}, true},
      {"a Go service", {{"go.mod", "module x"}, {"main.go", "package main"}}, false},
      {"a package of another folder", {{"tools/package.json", R"({"dependencies":{"react":"18"}})"}}, false},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    for (auto [path, text] : c.files) dir.write(path, text);
    EXPECT_EQ(looks_like_web_project(dir.path()), c.web) << c.what;
  }
  test_support::TempDir folder_named_like_a_page;
  fs::create_directories(folder_named_like_a_page.path() / "index.html");
  EXPECT_FALSE(looks_like_web_project(folder_named_like_a_page.path()));
}

TEST(visual_settings, TheSwitchOverridesDetectionAndSwitchingOffDropsTheProjectsTurns) {
  test_support::TempHome home;
  test_support::TempDir react, plain;
  react.write("package.json", R"({"dependencies":{"react":"18"}})");
  const fs::path setting = paths::project_browser_dir(react.path()) / "visual.json";

  EXPECT_TRUE(enabled(react.path()));
  EXPECT_FALSE(enabled(plain.path()));

  // A damaged file is no setting: detection decides, and it is set aside
  // whole rather than written over.
  fs::create_directories(setting.parent_path());
  { std::ofstream(setting) << "{on:"; }
  EXPECT_TRUE(enabled(react.path()));
  EXPECT_FALSE(fs::exists(setting));
  std::size_t aside = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(setting.parent_path())) {
    if (!e.path().filename().string().starts_with("visual.json.bad-")) continue;
    std::ifstream kept(e.path());
    aside += std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()) == "{on:";
  }
  EXPECT_EQ(aside, 1u);

  const proto::SessionId inside = proto::SessionId::random(), below = proto::SessionId::random(),
                         neighbour = proto::SessionId::random();
  {
    std::lock_guard<std::mutex> lock(turns_mu());
    turns()[inside].folder = react.path().string();
    turns()[below].folder = (react.path() / "apps" / "web").string();
    turns()[neighbour].folder = react.path().string() + "-b";
  }
  ASSERT_TRUE(set_enabled(nullptr, react.path(), false));
  EXPECT_EQ(fs::status(setting.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(enabled(react.path()));
  {
    std::lock_guard<std::mutex> lock(turns_mu());
    EXPECT_FALSE(turns().contains(inside));
    EXPECT_FALSE(turns().contains(below));
    EXPECT_TRUE(turns().contains(neighbour));
    turns().clear();
  }
  ASSERT_TRUE(set_enabled(nullptr, plain.path(), true));
  EXPECT_TRUE(enabled(plain.path()));
  std::ifstream in(paths::project_browser_dir(plain.path()) / "visual.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"on":true})");
}

}  // namespace
}  // namespace vorod::visual
