// The voice presence against a real daemon, the app headless: the island's
// views in island.jsonl of the dump folder.
#include <gtest/gtest.h>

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

// The fixture: the real clock and a screen with a camera housing.
const char* kFixture = R"({"desktop": {"screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 0, 1512, 958],
  "top_inset": 32, "aux_left": 660, "aux_right": 660, "scale": 2}]}})";

class PresenceLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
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

  std::vector<Json> island(const App& app) const { return menubar_test::json_lines(app.dump() / "island.jsonl"); }

  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  test_support::ScopedEnv no_session{"VORO_SESSION_ID", std::nullopt};
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(PresenceLive, TwoWorkingSessionsShowTwoDotsBesideTheHousing) {
  App app({}, kFixture);
  ASSERT_TRUE(app.started());
  auto two_dots = [&] {
    // The record's present lines carry the view and its layout.
    for (const Json& l : island(app))
      if (l.contains("view") && l["view"].is_object() && l["view"].value("view", "") == "Dots" &&
          l["view"]["dots"].size() == 2 && l.contains("layout") && !l["layout"].is_null())
        return true;
    return false;
  };
  ASSERT_TRUE(wait_until(two_dots, kPatience)) << (island(app).empty() ? app.err() : island(app).back().dump());

}

}  // namespace
