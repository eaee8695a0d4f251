#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/central/items.h"
#include "core/central/projects.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using central::Roots;

struct Machine {
  test_support::TempDir dir;
  Roots roots;
  Machine() {
    roots.home = dir.path() / "home";
    roots.voro_home = dir.path() / "voro";
    fs::create_directories(roots.home);
    fs::create_directories(roots.voro_home);
  }
  fs::path folder(const std::string& name) const {
    fs::create_directories(dir.path() / name);
    return dir.path() / name;
  }
  void write(const fs::path& relative, const std::string& text) const { dir.write(relative, text); }
};

TEST(central_projects, FourSourcesInOrderEachFolderOnce) {
  Machine m;
  const fs::path a = m.folder("a"), b = m.folder("b"), c = m.folder("c"), d = m.folder("d"), e = m.folder("e");
  m.write("voro/settings.json",
          "{\"recent_projects\": [\"" + b.string() + "\", 7, \"" + m.roots.home.string() + "\"]}");
  m.write("home/.claude.json", "{\"projects\": {\"" + a.string() + "\": {}, \"" + b.string() + "/\": {}}}");
  m.write("home/.codex/config.toml", "[projects.\"" + e.string() + "\"]\ntrust_level = \"trusted\"\n\n[projects.\"" +
                                         c.string() + "\"]\ntrust_level = \"trusted\"\n");
  m.write("home/.gemini/antigravity-cli/settings.json",
          "{\"trustedWorkspaces\": [\"" + d.string() + "\", \"" + a.string() + "\", null]}");
  EXPECT_EQ((std::vector<fs::path>{b, a, e, c, d}), central::known_projects(m.roots));
}

TEST(central_projects, OnlyExistingAbsoluteFoldersWithoutDotDotCount) {
  Machine m;
  const fs::path app = m.folder("app");
  m.write("file", "");
  const std::string cases[] = {
      "relative/app",                          // relative
      app.string() + "/../app",                // climbs
      (m.dir.path() / "deleted").string(),     // gone
      (m.dir.path() / "file").string(),        // not a folder
      m.roots.home.string() + "/",             // the home folder
      "",                                      // empty
  };
  std::vector<fs::path> list;
  for (const std::string& candidate : cases) central::add_project(m.roots.home, list, candidate);
  EXPECT_TRUE(list.empty());
  central::add_project(m.roots.home, list, m.dir.path().string() + "/./app//");
  central::add_project(m.roots.home, list, app.string());
  EXPECT_EQ((std::vector<fs::path>{app}), list);
}

TEST(central_projects, MissingOrBrokenSourcesLeaveTheOthers) {
  Machine m;
  const fs::path a = m.folder("a"), b = m.folder("b");
  m.write("voro/settings.json", "{\"language\": \"es\"}");
  m.write("home/.claude.json", "{\"projects\": [\"" + a.string() + "\"]}");  // not an object
  m.write("home/.codex/config.toml", "projects = { \"" + b.string() + "\" = { trust_level = \"trusted\" }, \"" +
                                         a.string() + "\" = {} }\n");
  m.write("home/.gemini/antigravity-cli/settings.json", "{broken");
  EXPECT_EQ((std::vector<fs::path>{b, a}), central::known_projects(m.roots));
  m.write("home/.codex/config.toml", "projects = [");
  EXPECT_TRUE(central::known_projects(m.roots).empty());
}

TEST(central_projects, TomlTableKeysInDocumentOrder) {
  EXPECT_EQ((std::vector<std::string>{"zeta", "alpha", "mid"}),
            central::toml_table_keys("[p.zeta]\n[p.alpha]\nx = 1\n[p.mid]\n", "p"));
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), central::toml_table_keys("p = { b = 1, a = 2 }\n", "p"));
  EXPECT_FALSE(central::toml_table_keys("p = 3\n", "p"));
  EXPECT_FALSE(central::toml_table_keys("q = {}\n", "p"));
  EXPECT_FALSE(central::toml_table_keys("p = {", "p"));
}

}  // namespace
