// The voice presence against a real daemon, the app headless: the island's
// views in island.jsonl, its sounds in sounds.jsonl of the dump folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <fstream>

#include "cli/tests/voro_run.h"
#include "menubar/tests/app_fixture.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using menubar_test::App;
using menubar_test::Json;
using test_support::kPatience;
using test_support::wait_until;

std::vector<Json> lines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (Json j = Json::parse(line, nullptr, false); !j.is_discarded()) out.push_back(std::move(j));
  return out;
}

// The fixture: the real clock and a screen with a camera housing.
const char* kFixture = R"({"desktop": {"screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 0, 1512, 958],
  "top_inset": 32, "aux_left": 660, "aux_right": 660, "scale": 2}]}})";

class PresenceLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    home.write("settings.json", R"({"ambient": true})");
    daemon.emplace(VORO_BINARY, kPatience, 20s);
    for (const char* name : {"one", "two"}) {
      auto id = daemon->create(test_support::shell_request(name, project.path()));
      ASSERT_TRUE(id) << id.error().text();
      // A command that runs keeps the session working.
      daemon->type(*id, "while :; do echo tick; sleep 0.1; done");
    }
  }
  void TearDown() override {
    daemon.reset();
    (void)voro_run::run({"stop", "--force"});
  }

  std::vector<Json> island(const App& app) const { return lines(app.dump() / "island.jsonl"); }
  std::vector<Json> sounds(const App& app) const { return lines(app.dump() / "sounds.jsonl"); }

  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  test_support::ScopedEnv no_session{"VORO_SESSION_ID", std::nullopt};
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(PresenceLive, TwoWorkingSessionsShowTwoDotsAndTheSeaThenTheDaemonsEndEmptiesTheIsland) {
  App app({}, kFixture);
  ASSERT_TRUE(app.started());
  auto two_dots = [&] {
    for (const Json& l : island(app))
      if (l["view"].value("view", "") == "Dots" && l["view"]["dots"].size() == 2 && !l["layout"].is_null()) return true;
    return false;
  };
  ASSERT_TRUE(wait_until(two_dots, kPatience)) << (island(app).empty() ? app.err() : island(app).back().dump());

  // The sea loops at the gain of two working sessions.
  const double gain = std::pow(10.0, -5.0 / 20);
  auto sea_at = [&](double want) {
    for (const Json& s : sounds(app))
      if (s.value("loop", false) && s.contains("volume") && std::abs(s["volume"].get<double>() - want) < 1e-3)
        return true;
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return sea_at(gain); }, kPatience))
      << (sounds(app).empty() ? "no sounds" : sounds(app).back().dump());

  // The daemon dies: the island empties and the sea fades out.
  const std::size_t before = island(app).size();
  ASSERT_EQ(::kill(daemon->launcher().pid(), SIGKILL), 0);
  auto emptied = [&] {
    std::vector<Json> all = island(app);
    for (std::size_t i = before; i < all.size(); ++i)
      if (all[i]["view"].value("view", "") != "Dots") return true;
    return false;
  };
  EXPECT_TRUE(wait_until(emptied, kPatience)) << island(app).back().dump();
  EXPECT_TRUE(wait_until([&] {
    const std::vector<Json> all = sounds(app);
    return !all.empty() && (all.back().value("event", "") == "stop" || all.back().value("volume", 1.0) == 0.0);
  }, kPatience)) << (sounds(app).empty() ? "no sounds" : sounds(app).back().dump());
}

}  // namespace
