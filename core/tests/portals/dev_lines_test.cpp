// The developer services' readers of a project folder: the lines of its
// process list and whether its package has a "dev" script; and the projects
// the home's browser folder names as having saved logins.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/logins/projects.h"
#include "core/logins/records.h"
#include "core/portals/dev_lines.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Parsed = std::optional<std::pair<std::string, std::string>>;

TEST(browser_shared_portals, ProcessLines) {
  const std::pair<const char*, Parsed> cases[] = {
      {"web: npm run dev", std::make_pair("web", "npm run dev")},
      {"  api_2 :  cargo run  ", std::make_pair("api_2", "cargo run")},
      {"a:b:c", std::make_pair("a", "b:c")},
      {"w-1:\u00a0x\u3000", std::make_pair("w-1", "x")},
      {"web:", std::nullopt},
      {"web:   ", std::nullopt},
      {": npm start", std::nullopt},
      {"web app: x", std::nullopt},
      {"w\u00e9b: x", std::nullopt},
      {"no colon here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(portals::parse_process_line(line), expected) << line;
}

TEST(browser_shared_portals, ADevScript) {
  test_support::TempDir dir;
  const std::pair<const char*, bool> cases[] = {
      {R"({"scripts": {"dev": "vite", "build": "vite build"}})", true},
      {R"({"scripts": {"Dev": "vite", "develop": "x", "dev:web": "y"}})", false},
      {R"({"scripts": ["dev"]})", false},
      {R"({"name": "x"})", false},
      {"not json", false},
  };
  int n = 0;
  for (const auto& [package, expected] : cases) {
    const fs::path folder = dir.path() / std::to_string(n++);
    fs::create_directories(folder);
    std::ofstream(folder / "package.json") << package;
    EXPECT_EQ(portals::has_dev_script(folder), expected) << package;
  }
  EXPECT_FALSE(portals::has_dev_script(dir.path() / "missing"));
}

TEST(browser_shared_portals, ProjectsWithLogins) {
  test_support::TempDir dir;
  auto write = [&](const std::string& folder, const std::string& text) {
    fs::create_directories(dir.path() / folder);
    std::ofstream(dir.path() / folder / "logins.json") << text;
  };
  logins::Meta with;
  with.project = "/work/elsewhere";  // the file's project, not the folder's name
  with.logins.push_back(logins::Entry{"id1", "Work", {"shop.test"}, 1, true});
  logins::Meta empty;
  empty.project = "/work/empty";
  write("a", *logins::encode_meta(with));
  write("b", *logins::encode_meta(empty));
  write("c", "not json");
  fs::create_directories(dir.path() / "d");
  EXPECT_EQ(logins::projects_with_logins(dir.path()), std::vector<fs::path>{"/work/elsewhere"});
  EXPECT_TRUE(logins::projects_with_logins(dir.path() / "none").empty());
}

}  // namespace
