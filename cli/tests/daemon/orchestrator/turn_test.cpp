// An Orchestrator turn: its command line and settings, how its end is read,
// and whole turns of stand-in engines run in this process: a failure on
// standard error, an error result line, a grandchild that keeps the output
// open, and the time limit.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/orchestrator/turn.h"
#include "cli/daemon/runtime/state.h"
#include "core/paths.h"
#include "core/proto/session_parts.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace orchestrator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::AgentKind;
using Args = std::vector<std::string>;

// The first three tests give fixed inputs to the functions that read settings, build command lines
// and turn a child's end into an error text. The others use TurnRig to run a shell script as the
// engine: it marks the project as thinking in the store, calls turn_thread on the test's own
// thread and returns the state left behind. The store and the turn limit outlive a single test, so
// the rig clears the one and puts back the other.
TEST(OrchestratorTurn, Settings) {
  // Text that does not parse reads like an empty object. The limit is held between 1 and 16, so 0
  // becomes 1 and 100 becomes 16. Agent names are matched by case: "codex" falls back to Claude,
  // "Codex" does not.
  struct Case {
    const char* text;
    AgentKind agent;
    std::uint32_t limit;
  } cases[] = {
      {"{}", AgentKind::Claude, 4},
      {"not json", AgentKind::Claude, 4},
      {R"({"orchestrator_max_sessions": 0})", AgentKind::Claude, 1},
      {R"({"orchestrator_max_sessions": 100})", AgentKind::Claude, 16},
      {R"({"orchestrator_agent": "codex"})", AgentKind::Claude, 4},
      {R"({"orchestrator_agent": "Codex", "orchestrator_max_sessions": 7})", AgentKind::Codex, 7},
  };
  for (const Case& c : cases) {
    OrchestratorSettings s = settings_from(c.text);
    EXPECT_EQ(c.agent, s.agent) << c.text;
    EXPECT_EQ(c.limit, s.max_sessions) << c.text;
  }
}

TEST(OrchestratorTurn, CommandLines) {
  OrchestratorSettings defaults;
  OrchestratorSettings blank_effort;
  // An effort of blanks counts as none, so the Codex line below has no model_reasoning_effort.
  blank_effort.effort = "  ";
  // The quote in the path shows that it is escaped inside the quoted Codex setting.
  const fs::path program = "/h/bin/vo\"ro";
  // The empty argument after --tools has to stay; if it were dropped, --tools would take
  // --mcp-config as its value.
  EXPECT_EQ((Args{"-p", "--output-format", "stream-json", "--verbose", "--model", "sonnet", "--effort", "medium",
                  "--tools", "", "--mcp-config", "/h/mcp.json", "--strict-mcp-config", "--allowedTools",
                  "mcp__voro__*", "--no-session-persistence", "--append-system-prompt", "SYS"}),
            turn_command(AgentKind::Claude, defaults, program, "/h/mcp.json", "SYS"));
  // Neither SYS nor the mcp.json path appears: the server is described by -c settings, and the
  // final "-" makes Codex read its prompt from standard input. There is no -m either, so the
  // "sonnet" of the Claude line is not passed to Codex.
  EXPECT_EQ((Args{"exec", "-s", "read-only", "--skip-git-repo-check", "--ephemeral", "-c",
                  R"(mcp_servers.voro.command="/h/bin/vo\"ro")", "-c", R"(mcp_servers.voro.args=["mcp"])", "-c",
                  "mcp_servers.voro.tool_timeout_sec=180", "-"}),
            turn_command(AgentKind::Codex, blank_effort, program, "/h/mcp.json", "SYS"));
  OrchestratorSettings codex_model;
  codex_model.model = "gpt-5";
  Args codex = turn_command(AgentKind::Codex, codex_model, program, "/h/mcp.json", "SYS");
  EXPECT_EQ((Args{"exec", "-m", "gpt-5", "-c", "model_reasoning_effort=medium", "-s"}), Args(codex.begin(), codex.begin() + 6));
}

TEST(OrchestratorTurn, HowItsEndReads) {
  // The first line with text is taken, so the leading newline and "more" are dropped.
  EXPECT_EQ("Invalid API key", result_error(R"({"type":"result","is_error":true,"result":"\nInvalid API key\nmore"})"));
  // A result that is not a string still fails the turn, with a general text.
  EXPECT_EQ("the turn failed", result_error(R"({"type":"result","is_error":true,"result":3})"));
  EXPECT_FALSE(result_error(R"({"type":"result","is_error":false,"result":"fine"})"));
  EXPECT_FALSE(result_error("not json"));

  // The cases also fix which source wins. Exit 0 ignores "warning" on standard error but not an
  // error result, and the time limit hides the "x". For exit 1 the blank lines at the end are
  // skipped and "  two  " is trimmed to "two".
  struct Case {
    const char* what;
    ChildEnd end;
    std::optional<std::string> error;
  } cases[] = {
      {"exit 0", {false, 0, std::nullopt, "warning\n"}, std::nullopt},
      {"exit 0 with an error result", {false, 0, "bad key", ""}, "bad key"},
      {"exit 1: the last line of stderr", {false, 1, std::nullopt, "one\n  two  \n\n  \n"}, "two"},
      {"killed without a word", {false, std::nullopt, std::nullopt, ""}, "no details"},
      {"the limit", {true, std::nullopt, std::nullopt, "x"}, timeout_text()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, end_error(c.end)) << c.what;
}

// A daemon state with no clients and the test's PATH as the login one, and a
// stand-in engine script.
struct TurnRig {
  test_support::TempHome home;
  fs::path project = home.path() / "app";
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();
  std::optional<test_support::ScopedEnv> engine;

  TurnRig() {
    forget_all();
    fs::create_directories(project);
    daemon->socket = home.path() / "voro.sock";
    // The scripts call programs such as sleep and setsid by name, so they need a PATH that finds
    // them.
    if (const char* path = std::getenv("PATH")) daemon->login_env["PATH"] = path;
  }
  ~TurnRig() {
    forget_all();
    // The limit is shared by the whole process; left at the 1.5 s one test sets, it would cut
    // later turns short.
    set_turn_limit(180s);
  }

  void script(const std::string& body) {
    // The script first reads its input to the end, so the turn is not left writing to a pipe whose
    // reader has already exited.
    const fs::path path = home.write("engine", "#!/bin/sh\ncat >/dev/null\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    engine.emplace("VORO_IT_ENGINE", path.string());
  }

  // One whole turn, as the loop starts it.
  proto::OrchestratorState turn() {
    TurnStart start{project, {}, 0};
    // Sets the mark before the turn, so a test that finds it empty afterwards knows the turn
    // cleared it.
    update(nullptr, project, [](proto::OrchestratorState& s) { s.thinking_since = 1; });
    turn_thread(daemon, start);
    EXPECT_TRUE(running_turns().empty());
    return state_of(project);
  }
};

TEST(OrchestratorTurn, AFailingEngineLeavesItsLastErrorLine) {
  TurnRig rig;
  rig.script("echo boom >&2\nexit 1\n");
  proto::OrchestratorState after = rig.turn();
  EXPECT_EQ("boom", after.last_error);
  EXPECT_FALSE(after.thinking_since);
}

TEST(OrchestratorTurn, AnErrorResultFailsARunThatExitedWell) {
  TurnRig rig;
  // The raw literal leaves \n for printf to expand, while the one after it holds real newlines for
  // the script.
  rig.script(R"(printf '%s\n' '{"type":"result","is_error":true,"result":"Invalid API key"}')" "\nexit 0\n");
  EXPECT_EQ("Invalid API key", rig.turn().last_error);
}

// A grandchild in a session of its own escapes the group kill and keeps the
// output pipe open; the turn still ends.
TEST(OrchestratorTurn, AGrandchildHoldingTheOutputDoesNotHoldTheTurn) {
  TurnRig rig;
  const fs::path pid_file = rig.home.path() / "grandchild.pid";
  // The engine waits until the pid file has content. By then the grandchild is in its own session,
  // out of reach of a kill aimed at the engine's group.
  rig.script("setsid sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec sleep 120' &\n"
             "while [ ! -s \"" + pid_file.string() + "\" ]; do sleep 0.05; done\nexit 0\n");
  proto::OrchestratorState after = rig.turn();
  EXPECT_FALSE(after.last_error) << *after.last_error;
  EXPECT_FALSE(after.thinking_since);
  std::ifstream in(pid_file);
  int pid = 0;
  in >> pid;
  // An unread file leaves pid at 0, and kill with 0 would signal the test's own process group.
  ASSERT_GT(pid, 1);
  // Success also shows that the grandchild was still alive, so the turn ended without waiting for
  // its 120 s sleep.
  EXPECT_EQ(0, ::kill(pid, SIGKILL));
}

TEST(OrchestratorTurn, TheTimeLimitKillsTheGroupAndTellsTheChat) {
  TurnRig rig;
  const fs::path pid_file = rig.home.path() / "child.pid";
  // wait keeps the engine running beside its child, so that only the limit can end the turn early.
  rig.script("sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec sleep 120' &\nwait\n");
  set_turn_limit(1500ms);
  proto::OrchestratorState after = rig.turn();
  EXPECT_EQ(timeout_text(), after.last_error);
  ASSERT_FALSE(after.messages.empty());
  EXPECT_EQ(timeout_text(), after.messages.back().text);
  EXPECT_EQ(proto::Speaker::Orchestrator, after.messages.back().from);
  std::ifstream in(pid_file);
  int pid = 0;
  in >> pid;
  ASSERT_GT(pid, 1);
  // The engine's own child went with the group.
  EXPECT_TRUE(test_support::wait_until([&] { return ::kill(pid, 0) != 0; }, 5s));
}

// The engine gets the system prompt among its arguments and the project's
// snapshot on its input.
TEST(OrchestratorTurn, TheEngineReadsTheSystemPromptAndTheSnapshot) {
  TurnRig rig;
  const fs::path args = rig.home.path() / "args.txt";
  const fs::path input = rig.home.path() / "input.txt";
  // Called for the variable it sets; the file it writes is replaced next under the same path.
  rig.script("");
  const fs::path engine = rig.home.write(
      "engine", "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + args.string() + "'\ncat >'" + input.string() + "'\n");
  fs::permissions(engine, fs::perms::owner_all);
  EXPECT_FALSE(rig.turn().last_error);
  auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_NE(std::string::npos, read(args).find("You are the Orchestrator of this project in Voro."));
  const std::string snapshot = read(input);
  EXPECT_TRUE(snapshot.starts_with("# Voro snapshot of " + rig.project.string() + " at ")) << snapshot;
  // 4 is the default limit, and the rig's daemon state has no sessions, which gives the 0.
  EXPECT_TRUE(snapshot.ends_with("## Your limits\nAt most 4 of your sessions working at once; 0 working now.\n"))
      << snapshot;
}

}  // namespace
}  // namespace orchestrator
