// Picking the agent CLI for a prompt, and the pilot's switch and state, on a
// real daemon whose user has stand-in `claude` and `codex` programs.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using proto::ClientMsg;
using proto::ServerMsg;

// The daemon is started by each test rather than by SetUp, so a test can first put files into its
// home or restart it on the same one.
class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    const fs::path bin = user_home_.path() / ".local" / "bin";
    fs::create_directories(bin);
    // The programs only have to exist and be executable; their script exits at once with success.
    // The permissions are set by hand so that the owner can run them.
    for (const char* name : {"claude", "codex"}) {
      user_home_.write(fs::path(".local/bin") / name, "#!/bin/sh\nexit 0\n");
      fs::permissions(bin / name, fs::perms::owner_all);
    }
  }

  // A call while a daemon is running destroys that one before the new one is built.
  void start() { daemon_.emplace(VORO_BINARY); }
  void stop() { daemon_.reset(); }

  // An empty result means that the daemon answered without a pick, or that the request failed, in
  // which case the test is already marked as failed. The number 7 is arbitrary; it must come back
  // in the reply, which ties the answer to this request. The error text is read only when the
  // check before it fails.
  std::optional<router::Pick> route(const std::string& prompt) {
    auto routed = daemon_->connection().request<ServerMsg::Routed>(
        ClientMsg{ClientMsg::RoutePrompt{7, prompt}},
        [](ServerMsg& m) -> std::optional<ServerMsg::Routed> {
          if (auto* r = m.get_if<ServerMsg::Routed>()) return *r;
          return std::nullopt;
        });
    EXPECT_TRUE(routed) << routed.error().text();
    if (!routed) return std::nullopt;
    EXPECT_EQ(7u, routed->req);
    return routed->pick;
  }

  // If the request fails, the test is marked as failed and a default state is returned, so callers
  // can read its fields without a check of their own.
  proto::PilotState pilot() {
    auto got = daemon_->connection().request<proto::PilotState>(
        ClientMsg{ClientMsg::GetPilot{}}, [](ServerMsg& m) -> std::optional<proto::PilotState> {
          if (auto* p = m.get_if<ServerMsg::Pilot>()) return p->state;
          return std::nullopt;
        });
    EXPECT_TRUE(got) << got.error().text();
    return got ? *got : proto::PilotState{};
  }

  // The daemon is declared last so that it is destroyed first, while its home, the user's folder
  // and HOME are still in place.
  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-user"};
  test_support::ScopedEnv home_variable_{"HOME", user_home_.path().string()};
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(Router, PicksFromTheRecordOnceTheSwitchIsOnAndKeepsTheSwitch) {
  start();
  EXPECT_FALSE(route("Fix the login bug")) << "the switch starts off";
  // Sending does not wait for the switch to take effect, so the state is polled until it shows.
  // Asking for a route at once could still meet the old setting.
  ASSERT_TRUE(daemon_->connection().send(ClientMsg{ClientMsg::TogglePickCli{true}}));
  EXPECT_TRUE(test_support::wait_until([&] { return pilot().router; }));
  std::optional<router::Pick> pick = route("Fix the login bug");
  ASSERT_TRUE(pick);
  EXPECT_EQ(proto::AgentKind::Claude, pick->agent);
  EXPECT_EQ("Claude Code, your default: no history of fix tasks yet to compare.", pick->reason);
  stop();

  // Three fixes Codex got right; the switch comes back from pilot.json.
  std::string records;
  // The session ids differ only in the last digit, 0 to 2, which makes them three separate
  // outcomes.
  for (int i = 0; i < 3; ++i) {
    if (i) records += ",";
    records += R"({"session":"67e55044-10b1-426f-9247-bb680e5fe0c)" + std::to_string(i) +
               R"(","agent":"Codex","kind":"Fix","at":1,"turns":2,"check":true,"review":null,"kept":null})";
  }
  // The record is written while no daemon runs, so the next one finds it at start and nothing in
  // memory can compete with it.
  home_.write("router.json", R"({"outcomes":[)" + records + R"(],"version":1})");
  start();
  // The prompt is Portuguese and is still counted as a fix task, as the reason shows. With three
  // good outcomes the record now outweighs the default, Claude.
  pick = route("Corrigir o erro do login");
  ASSERT_TRUE(pick);
  EXPECT_EQ(proto::AgentKind::Codex, pick->agent);
  EXPECT_EQ("Codex got 3 of 3 fix tasks right so far.", pick->reason);
}

TEST_F(Router, APilotFileWithoutTheSwitchIsSetAsideAndEverythingStartsOff) {
  // This is well-formed JSON that merely lacks the switch. The daemon rejects the whole file
  // instead of filling in the gap.
  home_.write("pilot.json", R"({"projects": [], "version": 1})");
  start();
  const proto::PilotState state = pilot();
  EXPECT_FALSE(state.router);
  EXPECT_TRUE(state.projects.empty());
  // The end of the new name is not fixed, so the folder is searched by prefix. Together with the
  // check that the old name is gone, this shows a rename and not a copy.
  bool aside = false;
  for (const auto& entry : fs::directory_iterator(home_.path())) {
    aside = aside || entry.path().filename().string().starts_with("pilot.json.bad-");
  }
  EXPECT_TRUE(aside);
  EXPECT_FALSE(fs::exists(home_.path() / "pilot.json"));
  EXPECT_NE(std::string::npos, home_.read(paths::log_path().filename()).find("; pilot and fleet router off\n"));
}

TEST_F(Router, ThePilotStaysOffOutsideARepositoryAndWithoutAnApprovedCheck) {
  start();
  test_support::TempDir plain;
  // The handler accepts any message as success, so the request can fail only through an error,
  // whose text is then compared.
  auto refused = daemon_->connection().request<bool>(
      ClientMsg{ClientMsg::ToggleAutopilot{plain.path(), true}}, [](ServerMsg&) { return std::optional<bool>(true); });
  ASSERT_FALSE(refused);
  EXPECT_EQ("The pilot works in worktrees: the folder must be a git repository.", refused.error().text());
  // An empty .git folder is enough to pass the repository check, which brings the request to the
  // next condition, the approved check.
  fs::create_directories(plain.path() / ".git");
  refused = daemon_->connection().request<bool>(ClientMsg{ClientMsg::ToggleAutopilot{plain.path(), true}},
                                                [](ServerMsg&) { return std::optional<bool>(true); });
  ASSERT_FALSE(refused);
  EXPECT_EQ("To deliver with proof, the pilot needs the project check (.voro/check) created and approved.",
            refused.error().text());
  // Neither refusal may leave a trace: the folder must not be listed as a piloted project.
  EXPECT_TRUE(pilot().projects.empty());
}

}  // namespace
