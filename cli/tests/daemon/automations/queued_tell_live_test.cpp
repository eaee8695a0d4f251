// A rule's Tell that finds its agent busy, in a real daemon: a stand-in for
// Claude Code (a script named `claude` on the PATH) reports each line it
// reads as a turn through `voro hook claude`. The rule fires at the end of
// each of the user's turns; its text waits in the queue while the agent
// works, is typed once that turn is over, and the turn it starts is the
// rule's own, on which the rule does not fire again.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/launch/launch_inject.h"
#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/voro_run.h"
#include "core/check/trust.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

// Asks first, so that the test says when the Tell goes: while the agent works.
const char* kRules =
    "[[rule]]\nname = \"nudge\"\nwhen = \"turn_done\"\nask_first = true\ncooldown = 0\n"
    "then = [{ do = \"tell\", text = \"Run the tests\" }]\n";

// Each line the stand-in reads is a turn: its prompt, then its end. The turn
// of the line "hold" goes on until the file "go" appears.
std::string talker(const fs::path& control) {
  return "#!/bin/sh\n"
         "voro=" + launch::shell_quote(VORO_BINARY) + "\n"
         "ctl=" + launch::shell_quote(control.string()) + "\n"
         "hook() { printf '%s' \"$1\" | \"$voro\" hook claude; }\n"
         "printf 'fake claude ready\\n'\n"
         "while IFS= read -r line; do\n"
         "  printf '%s\\n' \"$line\" >> \"$ctl/heard\"\n"
         "  hook '{\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"'\"$line\"'\"}'\n"
         "  if [ \"$line\" = hold ]; then while [ ! -e \"$ctl/go\" ]; do sleep 0.05; done; fi\n"
         "  hook '{\"hook_event_name\":\"Stop\",\"last_assistant_message\":\"Did it.\"}'\n"
         "done\n";
}

std::vector<automation::Firing> firings(test_support::LiveDaemon& daemon, const fs::path& project) {
  auto got = daemon.connection().request<std::vector<automation::ProjectRules>>(
      proto::ClientMsg::ListAutomations{project},
      [](proto::ServerMsg& reply) -> std::optional<std::vector<automation::ProjectRules>> {
        if (auto* a = reply.get_if<proto::ServerMsg::Automations>()) return std::move(a->projects);
        return std::nullopt;
      });
  std::vector<automation::Firing> out;
  if (!got) return out;
  for (const automation::ProjectRules& p : *got) {
    for (const automation::RuleState& r : p.rules) out.insert(out.end(), r.firings.begin(), r.firings.end());
  }
  return out;
}

// The agents' holders outlive the daemon: they are ended when the test
// ends, also when an assertion ends it early. Made after the home and
// before the daemon, it runs after the daemon is gone and before the home is.
struct EndAgents {
  ~EndAgents() { holder::end_orphans(); }
};

TEST(QueuedTellLive, ATellThatWaitsInTheQueueFiresOncePerUserTurnAndItsTurnIsItsOwn) {
  test_support::become_terminal_user();
  test_support::TempHome home;
  EndAgents end_agents;  // after the daemon, in its home
  test_support::TempDir user_home("voro-user");
  test_support::ScopedEnv home_variable("HOME", user_home.path().string());
  test_support::TempDir control("voro-agent");
  test_support::GitRepo repo;
  repo.write(".voro/automations.toml", kRules);
  home.write("settings.json",
             "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(repo.path()), kRules) + "\"]}");
  test_daemon::install_agent(user_home, "claude", talker(control.path()));
  {
    test_support::LiveDaemon daemon(VORO_BINARY, kPatience, 20s);
    Result<proto::SessionId> created = daemon.create(test_daemon::agent_request(proto::AgentKind::Claude, repo.path()));
    ASSERT_TRUE(created) << created.error().text();
    const proto::SessionId id = *created;
    ASSERT_TRUE(daemon.screen_shows(id, "fake claude ready", kPatience)) << daemon.capture(id);
    ASSERT_TRUE(test_support::wait_until([&] { return test_daemon::agent_runs(id); }, kPatience));

    // The user's first turn: the rule asks whether to tell.
    daemon.type(id, "first");
    ASSERT_TRUE(test_support::wait_until([&] { return firings(daemon, repo.path()).size() == 1; }, kPatience))
        << daemon.launcher().log();
    const std::string asked = firings(daemon, repo.path())[0].id;

    // The user's second turn is under way when the answer comes: the text
    // waits in the queue.
    daemon.type(id, "hold");
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          std::optional<proto::SessionInfo> info = daemon.info(id);
          return info && info->status == proto::Status::Working && info->prompt == "hold";
        },
        kPatience));
    ASSERT_TRUE(daemon.connection().send(proto::ClientMsg::AnswerAutomation{asked, true}));
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          std::optional<proto::SessionInfo> info = daemon.info(id);
          return info && info->queue == std::vector<std::string>{"Run the tests"};
        },
        kPatience))
        << voro_run::run({"log", id.text()}).out;
    EXPECT_EQ("first\nhold\n", control.read("heard"));

    // The second turn ends: the rule asks again, and the text is typed. Its
    // turn taken for the user's would fire the rule a third time.
    control.write("go", "");
    auto from_itself = [&] { return daemon.launcher().log().find("came from itself") != std::string::npos; };
    ASSERT_TRUE(test_support::wait_until(
        [&] { return from_itself() || firings(daemon, repo.path()).size() > 2; }, kPatience))
        << daemon.launcher().log();
    EXPECT_TRUE(from_itself()) << daemon.launcher().log();
    EXPECT_EQ("first\nhold\nRun the tests\n", control.read("heard"));
    std::optional<proto::SessionInfo> info = daemon.info(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(3u, info->turns);
    EXPECT_TRUE(info->queue.empty());
    // One firing for each of the user's turns, none for the rule's own.
    EXPECT_EQ(2u, firings(daemon, repo.path()).size());
    const std::string log = voro_run::run({"log", id.text()}).out;
    EXPECT_NE(std::string::npos, log.find("Automation “nudge”: left a request in the queue")) << log;
  }
}

}  // namespace
