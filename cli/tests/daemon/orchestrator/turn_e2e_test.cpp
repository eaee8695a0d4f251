// Whole Orchestrator turns through a real daemon. A stand-in engine
// (VORO_IT_ENGINE) pipes JSON-RPC into `voro mcp`: it replies "hi", publishes
// a plan of two steps and starts an agent (a stand-in `claude`). The user's
// message starts the turn; the agent's finished turn comes back through the
// inbox and, 15 s later, starts the next turn. A daemon killed in the middle
// of a turn starts again not thinking; a real `claude` without an account
// ends its turn with an authentication error.
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/raw_client.h"
#include "core/client.h"
#include "core/paths.h"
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
using Json = nlohmann::json;
using proto::ClientMsg;
using proto::ServerMsg;

using test_support::kPatience;

// SetUp and the tests write shell scripts into temporary directories and set environment variables
// that name them. They then start a daemon, send it one message over its socket and poll the
// project's state until the turn has settled. Scripts and tests talk through files in the control
// directory: the scripts leave turn counts, prompts and process ids there, and a file named go
// releases the agent. The environment must be set before start_daemon, because a process takes its
// environment when it starts.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The engine: counts its turns and keeps each prompt; the first turn talks to
// `voro mcp` one request at a time, waiting for each answer.
std::string engine_script(const fs::path& ctl) {
  // Quoting the directory alone is enough: '/tmp/x y'/turns is one word to the shell, spaces
  // included.
  const std::string c = quoted(ctl);
  // Builds one line of shell, such as send 2 '{...,"id":2,...}'. The id stands there twice, once
  // for send to look for in the answers and once in the request itself. The JSON sits in single
  // quotes, so args must hold none.
  auto call = [](int id, const std::string& tool, const std::string& args) {
    return "send " + std::to_string(id) + " '{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
           ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool + "\",\"arguments\":" + args + "}}'\n";
  };
  // The order around the pipe matters. Opening a fifo blocks until its other end is open, so `voro
  // mcp` goes to the background before exec opens descriptor 3. That descriptor stays open between
  // requests; otherwise the server would read an end of input after the first one. send waits
  // until its id shows up in the output, and the notification has no id, so nothing waits for it.
  // Closing descriptor 3 ends the server's input, and wait lets it finish before the engine exits.
  return "#!/bin/sh\n"
         "n=$(cat " + c + "/turns 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + c + "/turns\n"
         "cat > " + c + "/prompt$n.txt\n"
         "[ $n -gt 1 ] && exit 0\n"
         "rm -f " + c + "/rpc; mkfifo " + c + "/rpc\n"
         "\"$VORO_BIN\" mcp < " + c + "/rpc > " + c + "/out 2> " + c + "/mcp.err &\n"
         "exec 3> " + c + "/rpc\n"
         "send() { printf '%s\\n' \"$2\" >&3; "
         "while ! grep -Eq \"\\\"id\\\": ?$1[,}]\" " + c + "/out; do sleep 0.05; done; }\n"
         "send 1 '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
         "\"capabilities\":{},\"clientInfo\":{\"name\":\"engine\",\"version\":\"1\"}}}'\n"
         "printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}' >&3\n" +
         call(2, "voro_reply", R"({"text":"hi"})") +
         call(3, "voro_plan_set", R"({"steps":[{"title":"Write the code","state":"doing"},{"title":"Review it","state":"todo"}]})") +
         call(4, "voro_spawn_agent", R"({"agent":"claude","prompt":"write the code","name":"coder"})") +
         "exec 3>&-\nwait\n";
}

// The agent: once "go" appears, reports a prompt and the end of its turn.
std::string claude_script(const fs::path& ctl) {
  const std::string c = quoted(ctl);
  const std::string voro = quoted(VORO_BINARY);
  // The closing loop keeps the process alive after the Stop event, so what the daemon hears of is
  // the end of a turn and not the end of the agent.
  return "#!/bin/sh\n"
         "printf 'fake claude ready\\n'\n"
         "while [ ! -e " + c + "/go ]; do sleep 0.05; done\n"
         "printf '%s' '{\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"write the code\"}' | " + voro + " hook claude\n"
         "printf '%s' '{\"hook_event_name\":\"Stop\",\"last_assistant_message\":\"Wrote the code.\"}' | " + voro + " hook claude\n"
         "while :; do sleep 1; done\n";
}

// Members are built in the order they stand and destroyed in reverse: user_home must come before
// home_variable, which reads its path, and daemon comes last so that it goes before the
// directories and variables it was started with.
class OrchestratorLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    const fs::path bin = user_home.path() / ".local" / "bin";
    fs::create_directories(bin);
    // Without execute permission the script could not be started as a program.
    fs::permissions(user_home.write(".local/bin/claude", claude_script(control.path())), fs::perms::owner_all);
  }
  void TearDown() override {
    daemon.reset();
    holder::end_orphans();
  }

  void use_engine(const std::string& script) {
    const fs::path path = control.write("engine", script);
    fs::permissions(path, fs::perms::owner_all);
    engine.emplace("VORO_IT_ENGINE", path.string());
  }
  void start_daemon() { daemon.emplace(VORO_BINARY, kPatience, 20s); }

  // A fatal assertion in a helper leaves only the helper: after a failed send the test still runs
  // on into its wait.
  void tell(const std::string& text) { ASSERT_TRUE(daemon->connection().send(ClientMsg::TellOrchestrator{repo.path(), text})); }

  // The project's state as a fresh connection asks for it; default when no answer.
  proto::OrchestratorState state() {
    Result<client::Connection> c = client::Connection::open_at(paths::socket_path(), proto::ClientKind::Cli, 5s);
    // A default state is also one that is not thinking. A wait must therefore ask for something a
    // default lacks as well, such as two messages or a last_turn_at other than 0, or it would pass
    // with no daemon answering.
    if (!c) return {};
    Result<proto::OrchestratorState> got = c->request<proto::OrchestratorState>(
        ClientMsg::GetOrchestrator{repo.path()}, [&](ServerMsg& m) -> std::optional<proto::OrchestratorState> {
          if (auto* o = m.get_if<ServerMsg::Orchestrator>(); o && o->project == repo.path()) return o->state;
          return std::nullopt;
        });
    return got ? *got : proto::OrchestratorState{};
  }

  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  test_support::TempDir control{"voro-engine"};
  test_support::GitRepo repo;
  std::optional<test_support::ScopedEnv> engine;
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(OrchestratorLive, ATurnRepliesPlansAndStartsAnAgentWhoseEndWakesTheNextTurn) {
  use_engine(engine_script(control.path()));
  start_daemon();
  // Connected before the message is sent, so that it is there for the changes the turn makes.
  test_daemon::RawClient follower(paths::socket_path());
  ASSERT_TRUE(follower.connected());
  ASSERT_TRUE(follower.greet());
  // Bounds each blocking read below to 30 s.
  timeval patience{30, 0};
  ::setsockopt(follower.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

  tell("hello");
  proto::OrchestratorState s;
  // The plan arrives while the engine is still running, so the wait also needs thinking_since
  // cleared before the results are checked.
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        s = state();
        return s.plan.size() == 2 && s.messages.size() == 2 && !s.thinking_since;
      },
      kPatience))
      << control.read("mcp.err") << control.read("out") << daemon->launcher().log();
  EXPECT_EQ("hello", s.messages[0].text);
  EXPECT_EQ(proto::Speaker::User, s.messages[0].from);
  EXPECT_EQ("hi", s.messages[1].text);
  EXPECT_EQ(proto::Speaker::Orchestrator, s.messages[1].from);
  EXPECT_EQ("Write the code", s.plan[0].title);
  EXPECT_EQ(proto::StepState::Doing, s.plan[0].state);
  // The streamed text is evaluated only on failure, so an empty last_error is not dereferenced.
  EXPECT_FALSE(s.last_error) << *s.last_error;
  EXPECT_NE(std::string::npos, control.read("prompt1.txt").find("hello"));

  // The file holds what the state holds.
  fs::path file;
  // Keeps the last entry seen, which is enough while this one project is the only one with a file
  // in the fresh home.
  for (const auto& e : fs::directory_iterator(paths::orchestrators_dir())) file = e.path();
  Json saved = Json::parse(std::ifstream(file));
  EXPECT_EQ(2u, saved["messages"].size());
  EXPECT_EQ(2u, saved["plan"].size());
  EXPECT_TRUE(saved["thinking_since"].is_null());
  EXPECT_TRUE(saved["last_error"].is_null());

  bool followed = false;
  // Other messages may come first, so up to 500 are read. The follower never asked for this
  // project's state; finding it here shows that the daemon sends it unasked.
  for (int i = 0; i < 500 && !followed; ++i) {
    std::optional<ServerMsg> m = follower.read();
    if (!m) break;
    if (auto* o = m->get_if<ServerMsg::Orchestrator>()) followed = o->project == repo.path();
  }
  EXPECT_TRUE(followed);

  std::optional<proto::SessionInfo> coder;
  for (const proto::SessionInfo& info : daemon->list()) {
    if (info.display_name() == "coder") coder = info;
  }
  ASSERT_TRUE(coder);
  EXPECT_TRUE(coder->orchestrated);
  ASSERT_TRUE(daemon->screen_shows(coder->id, "fake claude ready", kPatience)) << daemon->capture(coder->id);

  control.write("go", "");
  // The last sentence is the last_assistant_message of the agent's Stop event.
  const std::string finished = "\"coder\" (" + coder->id.short_id() + ") finished its turn. Wrote the code.";
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        s = state();
        return !s.inbox.empty();
      },
      kPatience));
  ASSERT_EQ(finished, s.inbox[0].text);
  // Kept now, because s is read again after the second turn.
  const std::uint64_t posted = s.inbox[0].at;
  ASSERT_TRUE(test_support::wait_until(
      [&] { return control.read("prompt2.txt").find(finished) != std::string::npos; }, kPatience))
      << control.read("prompt2.txt");
  s = state();
  EXPECT_GE(s.last_turn_at, posted + 15000);
}

TEST_F(OrchestratorLive, ADaemonKilledMidTurnStartsAgainNotThinking) {
  const fs::path pid_file = control.path() / "engine.pid";
  // exec keeps the process id, so the number in the file is that of the sleeping engine.
  use_engine("#!/bin/sh\necho $$ > " + quoted(pid_file) + "\nexec sleep 120\n");
  start_daemon();
  tell("hello");
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(pid_file) && state().thinking_since; }, kPatience));
  // SIGKILL gives the daemon no chance to clear the mark or stop its engine, which is why the test
  // kills the engine's group itself.
  daemon->launcher().signal(SIGKILL);
  (void)daemon->launcher().wait_exit();
  const int engine_pid = std::stoi(control.read("engine.pid"));
  ::killpg(engine_pid, SIGKILL);
  daemon.reset();
  start_daemon();
  proto::OrchestratorState s = state();
  EXPECT_FALSE(s.thinking_since);
  EXPECT_TRUE(s.last_error);
  // The user's message outlived the kill, and the error was not added to the chat.
  ASSERT_EQ(1u, s.messages.size());
}

// The real Claude Code, signed in to nothing: the turn must reach Claude Code
// with a command line it accepts and fail on the account alone.
TEST_F(OrchestratorLive, ARealClaudeWithoutAnAccountFailsOnAuthentication) {
  std::optional<fs::path> claude;
  if (const char* path = std::getenv("PATH")) claude = paths::find_executable("claude", path);
  if (!claude) GTEST_SKIP() << "claude is not installed";
  fs::remove(user_home.path() / ".local" / "bin" / "claude");
  engine.emplace("VORO_IT_ENGINE", std::nullopt);
  // A key in the environment would count as an account.
  test_support::ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  start_daemon();
  tell("hello");
  proto::OrchestratorState s;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        s = state();
        // last_turn_at tells a finished turn from one that has not begun, as neither is thinking.
        return s.last_turn_at != 0 && !s.thinking_since;
      },
      200s));
  ASSERT_TRUE(s.last_error);
  std::string error = *s.last_error;
  // Taken as unsigned char because tolower is undefined for negative values.
  std::transform(error.begin(), error.end(), error.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // A complaint about an option would mean that the command line itself was refused.
  EXPECT_EQ(std::string::npos, error.find("option")) << *s.last_error;
  EXPECT_TRUE(error.find("auth") != std::string::npos || error.find("log in") != std::string::npos ||
              error.find("login") != std::string::npos || error.find("api key") != std::string::npos)
      << *s.last_error;
}

}  // namespace
