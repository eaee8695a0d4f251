// What stands in a file's place never stops the daemon. An agent's project
// whose web/package.json is a folder (an agent ran `mkdir -p` on it) goes
// through turns and a browser settings request; then a folder, a named pipe
// and a link to nothing stand in turn at each file the daemon reads at
// start, and the daemon starts, answers requests, and says what it found.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/daemon/raw_client.h"
#include "core/paths.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::kPatience;

// Each round ("go" in the control folder): a prompt and a turn end through
// `voro hook claude`, then "round <n> done".
std::string claude_script(const fs::path& control) {
  return test_daemon::go_rounds(control,
                                "  n=$((${n:-0}+1))\n"
                                "  \"$voro\" hook claude < \"$ctl/prompt.json\"\n"
                                "  \"$voro\" hook claude < \"$ctl/stop.json\"\n"
                                "  printf 'round %s done\\n' \"$n\"\n");
}

// The daemon's answer to `request` on a connection of the user's: the first
// message that is neither a push nor a broadcast of another feature.
template <class Reply>
std::optional<ServerMsg> ask(test_daemon::RawClient& client, const ClientMsg& request) {
  client.send(request);
  for (int n = 0; n < 200; ++n) {
    std::optional<ServerMsg> got = client.read();
    if (!got) return std::nullopt;
    if (got->is<Reply>() || got->is<ServerMsg::Error>()) return got;
  }
  return std::nullopt;
}

class AgentProject : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  AgentProject() : FakeClaude(claude_script, kPatience) {}
};

TEST_F(AgentProject, AFolderForItsPackageJsonLeavesTheDaemonRunningThroughTurnsAndBrowserSettings) {
  fs::create_directories(repo.path() / "web" / "package.json");
  ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
  control.write("prompt.json", Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "make the page"}}.dump());
  control.write("stop.json", Json{{"hook_event_name", "Stop"}, {"last_assistant_message", "Done."}}.dump());
  for (int round = 1; round <= 5; ++round) {
    control.write("go", "");
    ASSERT_TRUE(daemon->screen_shows(id, "round " + std::to_string(round) + " done", kPatience))
        << daemon->capture(id);
  }
  ASSERT_TRUE(test_support::wait_until([&] { return listed().value("turns", 0) == 5; }, kPatience)) << listed();

  test_daemon::RawClient client(paths::socket_path());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.greet());
  std::optional<ServerMsg> settings =
      ask<ServerMsg::BrowserSettings>(client, ClientMsg(ClientMsg::BrowserSettings{repo.path(), std::nullopt}));
  ASSERT_TRUE(settings && settings->is<ServerMsg::BrowserSettings>());
  std::optional<ServerMsg> pong = ask<ServerMsg::Pong>(client, ClientMsg(ClientMsg::Ping{}));
  ASSERT_TRUE(pong && pong->is<ServerMsg::Pong>());
  EXPECT_TRUE(::kill(daemon->launcher().pid(), 0) == 0);
  const std::string said = "could not read " + (repo.path() / "web" / "package.json").string() + ": it is a folder";
  const std::string log = daemon->launcher().log();
  const std::size_t first = log.find(said);
  EXPECT_NE(std::string::npos, first) << log;
  EXPECT_EQ(std::string::npos, log.find(said, first + 1)) << "said once: " << log;
}

// What can stand where a file is read, made at `at`.
enum class Standing { Folder, Pipe, DanglingLink };

void stand(Standing kind, const fs::path& at) {
  fs::create_directories(at.parent_path());
  switch (kind) {
    case Standing::Folder: fs::create_directories(at / "inside"); break;
    case Standing::Pipe: ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600)) << at; break;
    case Standing::DanglingLink: fs::create_symlink(at.parent_path() / ("gone-" + at.filename().string()), at); break;
  }
}

// The files of the home the daemon reads as it starts.
constexpr const char* kReadAtStart[] = {
    "settings.json",    "state.json",   "vault.json",          "signals.json",  "questions.json",
    "operations.json",  "mcp/tools.json", "mcp/servers.json",  "windows.json",  "pilot.json",
    "tasks.json",       "automations.json", "central/ignored.json", "schedules.json", "pipelines.json",
};

TEST(UnreadableFiles, AFolderAPipeOrADanglingLinkAtEachFileReadIsSaidAndTheDaemonServes) {
  // Browser settings are the user's.
  test_support::become_terminal_user();
  for (Standing kind : {Standing::Folder, Standing::Pipe, Standing::DanglingLink}) {
    SCOPED_TRACE(static_cast<int>(kind));
    test_support::TempHome home;
    std::vector<fs::path> bad;
    for (const char* name : kReadAtStart) bad.push_back(home.path() / name);
    for (const fs::path& at : bad) stand(kind, at);

    Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(VORO_BINARY, kPatience);
    ASSERT_TRUE(daemon) << daemon.error().text();
    test_daemon::RawClient client(daemon->socket());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.greet());
    const ClientMsg requests[] = {
        ClientMsg(ClientMsg::ListSessions{}),
        ClientMsg(ClientMsg::ListTasks{}),
        ClientMsg(ClientMsg::ListOperations{}),
        ClientMsg(ClientMsg::GetPilot{}),
        ClientMsg(ClientMsg::BrowserSettings{home.path(), std::nullopt}),
    };
    for (const ClientMsg& request : requests) {
      client.send(request);
      ASSERT_TRUE(client.read()) << "no answer to request " << request.index() << "\n" << daemon->log();
    }
    std::optional<ServerMsg> pong = ask<ServerMsg::Pong>(client, ClientMsg(ClientMsg::Ping{}));
    ASSERT_TRUE(pong && pong->is<ServerMsg::Pong>()) << daemon->log();
    const std::string log = daemon->log();
    for (const fs::path& at : bad) EXPECT_NE(std::string::npos, log.find(at.string())) << at << " unsaid:\n" << log;
    Result<int> stopped = daemon->stop();
    ASSERT_TRUE(stopped) << stopped.error().text();
  }
}

}  // namespace
