// How a project's app starts, read from fixture folders, and the ten-second
// cache under a stepped clock.
#include "cli/daemon/portals/detect.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::string>;

// One row: the files to write and what detect must find in them. Fields a row leaves off at the
// end are empty, so they are checked as "nothing found", not skipped.
struct Case {
  const char* what;
  // A map, so files are written in name order whatever order the row lists them in; precedence has
  // to come from detect.
  Files files;
  std::vector<std::string> executable;
  std::optional<std::string> command;
  // Procfile lines that did not become the command, as name and command in file order. A second
  // "web" line lands here, because the first one won.
  std::vector<std::pair<std::string, std::string>> extras;
  // Offered when no single command is found. The order counts: apps/api comes before apps/web, and
  // apps/docs is left out for having only a "start" script.
  std::vector<std::string> candidates;
  std::optional<std::string> compose;
};

TEST(DetectTest, StartCommandsFromProjectFiles) {
  // Names no packageManager, so the lock file beside it decides, and npm is expected when there is
  // none.
  const std::string dev = R"({"scripts": {"dev": "vite"}})";
  const Case cases[] = {
      {"own script wins", {{".voro/dev", "#!/bin/sh\n"}, {"Procfile", "web: rails s\n"}}, {".voro/dev"}, ".voro/dev"},
      {"script without execute bit", {{".voro/dev", "x"}, {"Procfile", "web: rails s\n"}}, {}, "rails s"},
      {"procfile web line after a worker",
       {{"Procfile", "# c\n\nworker: sidekiq\nweb:  puma -p $PORT \nweb: other\nbad line\n"}},
       {},
       "puma -p $PORT",
       {{"worker", "sidekiq"}, {"web", "other"}}},
      {"Procfile.dev first", {{"Procfile.dev", "web: a\n"}, {"Procfile", "web: b\n"}}, {}, "a"},
      {"procfile without web, dev script",
       {{"Procfile", "worker: w\n"}, {"package.json", dev}},
       {},
       "npm run dev",
       {{"worker", "w"}}},
      {"pnpm by packageManager", {{"package.json", R"({"packageManager": "pnpm@9.1", "scripts": {"dev": "x"}})"}}, {}, "pnpm dev"},
      {"yarn by packageManager", {{"package.json", R"({"packageManager": "yarn@4", "scripts": {"dev": "x"}})"}}, {}, "yarn dev"},
      {"bun by packageManager", {{"package.json", R"({"packageManager": "bun", "scripts": {"dev": "x"}})"}}, {}, "bun run dev"},
      {"unknown manager falls to lock files",
       {{"package.json", R"({"packageManager": "deno@1", "scripts": {"dev": "x"}})"}, {"yarn.lock", ""}},
       {},
       "yarn dev"},
      {"bun lock before pnpm lock", {{"package.json", dev}, {"bun.lockb", ""}, {"pnpm-lock.yaml", ""}}, {}, "bun run dev"},
      {"start before serve", {{"package.json", R"({"scripts": {"serve": "s", "start": "t"}})"}}, {}, "npm run start"},
      {"scripts not an object falls to justfile", {{"package.json", R"({"scripts": 1})"}, {"justfile", "dev:\n"}}, {}, "just dev"},
      {"just recipe with parameters and @", {{"Justfile", "x := 1\n@dev port=\"3000\":\r\n"}}, {}, "just dev"},
      {"just assignment and longer names", {{"justfile", "dev := 1\ndevtools:\ndev-x:\n  dev:\n"}}, {}, std::nullopt},
      {"monorepo apps",
       {{"apps/web/package.json", dev}, {"apps/api/package.json", dev}, {"apps/docs/package.json", R"({"scripts": {"start": "x"}})"}},
       {},
       std::nullopt,
       {},
       {"cd apps/api && npm run dev", "cd apps/web && npm run dev"}},
      {"compose file order",
       {{"docker-compose.yml", ""}, {"compose.yaml", ""}},
       {},
       std::nullopt,
       {},
       {},
       "compose.yaml"},
      {"not UTF-8 counts as absent", {{"Procfile", "web: \xff\n"}, {"package.json", dev}}, {}, "npm run dev"},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new folder for each row keeps one row's files and its ten-second cached result away from
    // the next.
    test_support::TempDir dir("voro-detect");
    for (const auto& [name, text] : c.files) dir.write(name, text);
    // Must come before detect, whose first answer for the folder is kept; the execute bit alone
    // separates the first two rows' use of .voro/dev.
    for (const std::string& name : c.executable) ::chmod((dir.path() / name).c_str(), 0755);
    const portals::Detection d = portals::detect(dir.path());
    EXPECT_EQ(c.command, d.command) << c.what;
    EXPECT_EQ(c.extras, d.extras) << c.what;
    EXPECT_EQ(c.candidates, d.candidates) << c.what;
    EXPECT_EQ(c.compose ? std::optional<fs::path>(dir.path() / *c.compose) : std::nullopt, d.compose_file) << c.what;
  }
}

// The name must be exactly "dev" at the very start of the line, after an optional "@", with a
// colon that does not begin ":=". The bytes c3 a9 are a UTF-8 letter, which makes the name a
// longer one.
TEST(DetectTest, JustfileRecipeLines) {
  const std::pair<const char*, bool> lines[] = {
      {"dev:", true},        {"@dev:", true},       {"dev arg=\"1\":", true}, {"dev : x", true},
      {"dev:=1", false},     {"dev := 1", false},    {"devtools:", false},     {"dev_x:", false},
      {"dev-x:", false},     {"dev\xc3\xa9:", false}, {" dev:", false},     {"dev", false},
  };
  for (const auto& [line, dev] : lines) EXPECT_EQ(dev, portals::defines_dev_recipe(line)) << line;
}

TEST(DetectTest, ResultsAreKeptTenSeconds) {
  test_support::TempDir dir("voro-detect");
  const Clock::time_point t0 = Clock::now();
  // Finding nothing is a result too, and it is cached like any other.
  EXPECT_FALSE(portals::detect(dir.path(), t0).command);
  dir.write("Procfile", "web: serve\n");
  EXPECT_FALSE(portals::detect(dir.path(), t0 + std::chrono::milliseconds(9999)).command);
  // The limit itself is already too old: 9999 ms gives the kept answer, 10000 ms reads the folder
  // again. It also shows that the lookup at 9999 ms did not renew the entry's age.
  EXPECT_EQ("serve", portals::detect(dir.path(), t0 + std::chrono::seconds(10)).command);
}

}  // namespace
