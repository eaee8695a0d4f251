// The agent tools against a real daemon: shells started, typed into, read,
// waited for, listed and stopped through mcp_tool_call, as a `voro mcp-call`
// child does it.
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/mcp/tools.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test_support::wait_until;

// Shells start through the user's login profile, which a busy machine can
// make slow; every wait still ends as soon as it holds.
using test_support::kPatience;

constexpr const char* kSpawned =
    R"re(Agent ([0-9a-f]{8}) started in (.*)\. Use voro_wait with session="([0-9a-f]{8})" to wait for the result\.)re";

class AgentTools : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  // Shells still running in this home's holders end with the test.
  void TearDown() override { holder::end_orphans(); }

  // The result text, or "error: " and the error's full text.
  std::string call(std::string_view name, const ordered_json& arguments) {
    Result<std::string> got = mcp::mcp_tool_call(VORO_BINARY, name, arguments);
    return got ? *got : "error: " + got.error().text();
  }

  // Starts a shell that runs `command` first, through the tool; its short id.
  std::string spawn_shell(const std::string& command) {
    const std::string text =
        call("voro_spawn_agent", {{"prompt", command}, {"agent", "shell"}, {"cwd", project_.path().string()}});
    std::smatch m;
    if (!std::regex_match(text, m, std::regex(kSpawned))) {
      throw std::runtime_error("unexpected spawn answer: " + text);
    }
    EXPECT_EQ(m[1], m[3]);
    EXPECT_EQ(paths::tildify(std::filesystem::canonical(project_.path())), m[2].str());
    return m[1];
  }

  std::optional<proto::SessionInfo> info(const std::string& short_id) {
    for (proto::SessionInfo& s : daemon_.list()) {
      if (s.id.short_id() == short_id) return std::move(s);
    }
    return std::nullopt;
  }

  bool status_becomes(const std::string& short_id, proto::Status status) {
    return wait_until(
        [&] {
          auto i = info(short_id);
          return i && i->status == status;
        },
        kPatience);
  }

  // Whether a whole line of the screen, as voro_read_screen gives it, is `line` now.
  bool line_on_screen(const std::string& short_id, const std::string& line) {
    const std::string screen = call("voro_read_screen", {{"session", short_id}});
    return ("\n" + screen + "\n").find("\n" + line + "\n") != std::string::npos;
  }
  bool screen_has_line(const std::string& short_id, const std::string& line) {
    return wait_until([&] { return line_on_screen(short_id, line); }, kPatience);
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_orchestrator_{"VORO_ORCHESTRATOR", std::nullopt};
  test_support::LiveDaemon daemon_{VORO_BINARY};
};

TEST_F(AgentTools, SpawnSendReadListLogAndStopAShell) {
  const std::string id = spawn_shell("echo spawned-1");
  ASSERT_TRUE(screen_has_line(id, "spawned-1")) << call("voro_read_screen", {{"session", id}});

  const std::string sent = call("voro_send", {{"session", id}, {"text", "echo hello-42"}});
  EXPECT_TRUE(sent.starts_with("Sent to ")) << sent;
  ASSERT_TRUE(screen_has_line(id, "hello-42")) << call("voro_read_screen", {{"session", id}});
  const std::string last_two = call("voro_read_screen", {{"session", id}, {"max_lines", 2}});
  EXPECT_EQ(1, std::count(last_two.begin(), last_two.end(), '\n')) << last_two;
  EXPECT_EQ("", call("voro_read_screen", {{"session", id}, {"max_lines", 0}}));

  // Typed without Enter, the text waits on the command line.
  EXPECT_TRUE(call("voro_send", {{"session", id}, {"text", "echo typed-3"}, {"enter", false}}).starts_with("Sent"));
  ASSERT_TRUE(wait_until([&] { return call("voro_read_screen", {{"session", id}}).find("echo typed-3") != std::string::npos; },
                         kPatience));
  EXPECT_FALSE(line_on_screen(id, "typed-3"));

  ordered_json list = ordered_json::parse(call("voro_list_agents", ordered_json::object()));
  ASSERT_EQ(1u, list.size()) << list.dump(2);
  const ordered_json& entry = list[0];
  std::vector<std::string> keys;
  for (const auto& item : entry.items()) keys.push_back(item.key());
  EXPECT_EQ((std::vector<std::string>{"id", "name", "agent", "task", "status", "since", "project", "cwd", "branch",
                                      "own_worktree", "queue", "check", "needs", "last_message", "parent",
                                      "panel_terminal"}),
            keys);
  EXPECT_EQ(id, entry["id"]);
  EXPECT_EQ("Terminal", entry["agent"]);
  EXPECT_EQ("echo spawned-1", entry["task"]);
  EXPECT_EQ(0, entry["queue"]);
  EXPECT_EQ(false, entry["own_worktree"]);
  EXPECT_TRUE(entry["parent"].is_null());
  EXPECT_EQ(false, entry["panel_terminal"]);

  ordered_json log = ordered_json::parse(call("voro_agent_log", {{"session", id}}));
  ASSERT_TRUE(log.is_array());
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0]["at"].is_number());
  EXPECT_TRUE(log[0]["kind"].contains("Started")) << log.dump(2);

  const std::string name = info(id)->display_name();
  EXPECT_EQ(name + " stopped.", call("voro_stop_agent", {{"session", id}}));
  ASSERT_TRUE(status_becomes(id, proto::Status::Exited));
  voro_run::Ran ls = voro_run::run({"ls"});
  EXPECT_EQ(0, ls.code) << ls.err;
  EXPECT_NE(std::string::npos, ls.out.find("Ended")) << ls.out;
}

TEST_F(AgentTools, TheCallerBecomesTheParentAndIsNotListed) {
  const std::string caller = spawn_shell("echo caller-1");
  test_support::ScopedEnv inside("VORO_SESSION_ID", info(caller)->id.text());
  const std::string child = spawn_shell("echo child-1");

  ordered_json list = ordered_json::parse(call("voro_list_agents", ordered_json::object()));
  ASSERT_EQ(1u, list.size()) << list.dump(2);
  EXPECT_EQ(child, list[0]["id"]);
  EXPECT_EQ(caller, list[0]["parent"]);
  EXPECT_EQ(true, list[0]["panel_terminal"]);

  // The same shell seen by no agent is nobody's panel terminal.
  test_support::ScopedEnv outside("VORO_SESSION_ID", std::nullopt);
  list = ordered_json::parse(call("voro_list_agents", {{"all", true}}));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(false, list[1]["panel_terminal"]);
}

TEST_F(AgentTools, WaitEndsWhenTheTurnEndsOrTimesOut) {
  const std::string id = spawn_shell("echo ready-1");
  // The shell has read what was typed once it answers it.
  ASSERT_TRUE(screen_has_line(id, "ready-1"));
  ASSERT_TRUE(status_becomes(id, proto::Status::Idle));
  // Already idle: nothing to wait for.
  EXPECT_TRUE(call("voro_wait", {{"session", id}}).ends_with(" is idle.")) << call("voro_wait", {{"session", id}});

  call("voro_send", {{"session", id}, {"text", "sleep 3; echo woke-9"}});
  ASSERT_TRUE(status_becomes(id, proto::Status::Working)) << call("voro_read_screen", {{"session", id}});
  const std::string waited = call("voro_wait", {{"session", id}, {"timeout_seconds", 30.0}});
  EXPECT_TRUE(waited.ends_with(" is idle.")) << waited;
  EXPECT_TRUE(screen_has_line(id, "woke-9"));

  call("voro_send", {{"session", id}, {"text", "sleep 30"}});
  ASSERT_TRUE(status_becomes(id, proto::Status::Working)) << call("voro_read_screen", {{"session", id}});
  EXPECT_EQ("error: timed out waiting for " + id, call("voro_wait", {{"session", id}, {"timeout_seconds", 1}}));
}

// A wait made while the shell still starts, or right after a send, ends
// with the typed command's end: the state from before it does not answer.
TEST_F(AgentTools, AWaitAnswersTheStartAndEachSendItFollows) {
  const std::string id = spawn_shell("echo ready-5");
  const std::string started = call("voro_wait", {{"session", id}, {"timeout_seconds", 60}});
  EXPECT_TRUE(started.ends_with(" is idle.")) << started;
  EXPECT_TRUE(line_on_screen(id, "ready-5")) << call("voro_read_screen", {{"session", id}});

  for (const std::string command : {"sleep 1; echo done-marker", "echo quick-marker"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(call("voro_send", {{"session", id}, {"text", command}}).starts_with("Sent to "));
    const std::string waited = call("voro_wait", {{"session", id}, {"timeout_seconds", 60}});
    EXPECT_TRUE(waited.ends_with(" is idle.")) << waited;
    const std::string marker = command.substr(command.rfind(' ') + 1);
    EXPECT_TRUE(line_on_screen(id, marker)) << call("voro_read_screen", {{"session", id}});
  }
}

TEST_F(AgentTools, CancellingARunningWaitStopsItsChildAndTheServerGoesOn) {
  const std::string id = spawn_shell("echo ready-2");
  ASSERT_TRUE(screen_has_line(id, "ready-2"));
  call("voro_send", {{"session", id}, {"text", "sleep 600"}});
  ASSERT_TRUE(status_becomes(id, proto::Status::Working)) << call("voro_read_screen", {{"session", id}});

  mcp_test::McpPipe server;
  using mcp_test::Json;
  server.post(Json{{"jsonrpc", "2.0"},
                   {"id", 7},
                   {"method", "tools/call"},
                   {"params", {{"name", "voro_wait"}, {"arguments", {{"session", id}}}}}});
  ASSERT_TRUE(wait_until([&] { return mcp_test::children_of(server.pid()).size() == 1; }, kPatience));
  const pid_t child = mcp_test::children_of(server.pid()).front();

  server.post(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 7}}}});
  EXPECT_TRUE(wait_until([&] { return ::kill(child, 0) != 0 || mcp_test::children_of(server.pid()).empty(); }, kPatience));
  // No reply for the cancelled call: the next line answers the ping.
  server.post(Json{{"jsonrpc", "2.0"}, {"id", 8}, {"method", "ping"}});
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":8,"result":{}})", server.line().value_or(""));
  EXPECT_FALSE(server.line(std::chrono::milliseconds(300)).has_value());
  // The agent it waited for is untouched.
  EXPECT_EQ(proto::Status::Working, info(id)->status);
}

TEST_F(AgentTools, ToolsWhoseDaemonSideIsMissingAnswerErrors) {
  test_support::ScopedEnv orchestrator("VORO_ORCHESTRATOR", project_.path().string());
  EXPECT_EQ(
      "This project has no stations on other machines. The user creates stations in the app (Machines) or with "
      "`voro stations add`.",
      call("voro_machines", ordered_json::object()));
  EXPECT_EQ("error: there is no station db in this project (there are: )",
            call("voro_run", {{"posto", "db"}, {"command", "df"}}));
  EXPECT_EQ("No operations.", call("voro_operation_status", ordered_json::object()));
  // Merging nothing is refused by the daemon, not by the tool.
  EXPECT_EQ("error: No part is in a worktree; there is nothing to merge",
            call("voro_merge_agents", {{"sessions", ordered_json::array()}}));
  // Outside an orchestrator's turn the daemon refuses these; its refusal is
  // the call's error, never a success.
  EXPECT_TRUE(call("voro_plan_set", {{"steps", ordered_json::array()}}).starts_with("error: "));
  EXPECT_TRUE(call("voro_reply", {{"text", "hello"}}).starts_with("error: "));
  // A reference that matches nothing here is looked for at the stations,
  // which cannot be listed yet; the local lookup's error stands.
  EXPECT_EQ("error: no session matches \"ghost\"", call("voro_stop_agent", {{"session", "ghost"}}));
}

}  // namespace
