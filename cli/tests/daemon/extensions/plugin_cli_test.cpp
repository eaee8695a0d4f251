// `voro plugin add` and `voro plugin remove` against a running daemon and the
// real plug-in host's compile mode, with a copy of the hello fixture that
// reaches one host and needs one secret.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/tests/voro_run.h"
#include "core/mcp/servers.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// The plug-in hosts `daemon` started that still run (not yet reaped).
std::vector<pid_t> hosts_of(pid_t daemon) {
  std::vector<pid_t> hosts;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid …: the name may hold spaces, so read after its ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != daemon) continue;
    std::error_code unreadable;
    if (fs::read_symlink(entry.path() / "exe", unreadable).filename() == "voro-plugin-host") {
      hosts.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return hosts;
}

class PluginCli : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    const fs::path fixture = fs::path(VORO_BINARY).parent_path() / "plugin-fixtures" / "hello";
    fs::create_directories(folder);
    fs::copy_file(fixture / "plugin.wasm", folder / "plugin.wasm");
    write_manifest("0.1.0", "\"api.example.com\"");
  }
  void write_manifest(const std::string& version, const std::string& network) {
    home.write("src/hello/voro-plugin.toml",
               "id = \"hello\"\nname = \"Hello\"\nversion = \"" + version +
                   "\"\npublisher = \"voro-tests\"\napi = \"0.1\"\n\n[permissions]\nnetwork = [" + network +
                   "]\nsecrets = [{ name = \"TOKEN\", label = \"Token\", hosts = [\"api.example.com\"] }]\n\n"
                   "[[tools]]\nname = \"greet\"\ndescription = \"Says hello\"\n");
  }
  // The Plugins lists `app` got up to the answer of a Ping sent now.
  static std::vector<std::vector<plugin::PluginView>> lists_until_pong(client::Connection& app) {
    std::vector<std::vector<plugin::PluginView>> lists;
    EXPECT_TRUE(app.request_until(proto::ClientMsg::Ping{}, [&](proto::ServerMsg& m) {
      if (auto* p = m.get_if<proto::ServerMsg::Plugins>()) lists.push_back(p->plugins);
      return m.is<proto::ServerMsg::Pong>();
    }));
    return lists;
  }

  test_support::TempHome home;
  fs::path folder = home.path() / "src" / "hello";
};

TEST_F(PluginCli, AddsAfterTheReviewAndRemovesWithItsKeys) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  const std::string dir = fs::canonical(folder).string();

  // Without a terminal nothing is asked and nothing installed.
  voro_run::Ran piped = voro_run::run_with_input({"plugin", "add", dir}, "y\n");
  EXPECT_EQ(piped.code, 1);
  EXPECT_EQ(piped.err, "voro: answer in a terminal: Install?\n");

  {
    voro_run::OnTerminal declined({"plugin", "add", dir});
    ASSERT_TRUE(declined.shows("Install? [y/N] ")) << declined.screen() << daemon.launcher().log();
    declined.type("nope\r");
    EXPECT_TRUE(declined.shows("Nothing installed."));
    EXPECT_EQ(declined.exit_code(), 0);
  }
  EXPECT_FALSE(fs::exists(home.path() / "plugins" / "plugins.json"));

  voro_run::OnTerminal add({"plugin", "add", dir});
  ASSERT_TRUE(add.shows("Install? [y/N] ")) << add.screen() << daemon.launcher().log();
  const std::string& shown = add.screen();
  EXPECT_NE(shown.find("Install Hello 0.1.0?"), std::string::npos) << shown;
  const std::size_t publisher = shown.find("voro-tests · sha256:");
  ASSERT_NE(publisher, std::string::npos) << shown;
  const std::size_t digest = publisher + std::string("voro-tests · ").size();
  EXPECT_EQ(shown.find_first_of("\r\n", digest) - digest, 19u) << shown;  // 19 characters of the digest
  EXPECT_NE(shown.find("What Hello will be able to:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("It cannot read your files, run commands or reach other sites."), std::string::npos) << shown;
  add.type("y\r");
  ASSERT_TRUE(add.shows("Token: ")) << add.screen();
  add.type("tok-secret-1\r");
  ASSERT_TRUE(add.shows("Hello 0.1.0 installed.")) << add.screen();
  EXPECT_EQ(add.exit_code(), 0);
  EXPECT_EQ(add.screen().find("tok-secret-1"), std::string::npos) << "the secret was echoed";

  const nlohmann::ordered_json file = nlohmann::ordered_json::parse(home.read("plugins/plugins.json"));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["id"], "hello");
  EXPECT_EQ(nlohmann::json::parse(home.read("secrets/plugin.hello")), (nlohmann::json{{"TOKEN", "tok-secret-1"}}));

  // An app learns the list when it connects, and each change after.
  Result<client::Connection> app = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(app);
  auto lists = lists_until_pong(*app);
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].version, "0.1.0");
  EXPECT_FALSE(lists[0][0].pending);

  // A newer version asking for one more host: only that host is shown, the
  // update is marked pending once, and declining installs nothing.
  write_manifest("0.2.0", "\"api.example.com\", \"data.example.com\"");
  for (int round = 0; round < 2; ++round) {
    voro_run::OnTerminal update({"plugin", "add", dir});
    ASSERT_TRUE(update.shows("Update? [y/N] ")) << update.screen();
    EXPECT_NE(update.screen().find("Update Hello to 0.2.0?"), std::string::npos) << update.screen();
    EXPECT_NE(update.screen().find("Now Hello will be able to:"), std::string::npos) << update.screen();
    EXPECT_NE(update.screen().find("data.example.com"), std::string::npos) << update.screen();
    EXPECT_EQ(update.screen().find("api.example.com"), std::string::npos) << update.screen();
    update.type("\r");
    EXPECT_TRUE(update.shows("Nothing installed."));
    EXPECT_EQ(update.exit_code(), 0);
    lists = lists_until_pong(*app);
    ASSERT_EQ(lists.size(), round == 0 ? 1u : 0u) << round;
    if (round == 0) EXPECT_EQ(lists[0][0].pending, "0.2.0");
  }

  voro_run::Ran removed = voro_run::run({"plugin", "remove", "hello", "--yes"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "«hello» removed.\n");
  EXPECT_FALSE(fs::exists(home.path() / "plugins" / "hello"));
  EXPECT_FALSE(fs::exists(home.path() / "secrets" / "plugin.hello"));
  lists = lists_until_pong(*app);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].empty());
  voro_run::Ran again = voro_run::run({"plugin", "remove", "hello", "--yes"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "voro: That extension is not installed.\n");
}

// Inside an agent's session the daemon refuses, and the command says who may
// install and how.
TEST_F(PluginCli, AnAgentIsToldToLeaveItToTheUser) {
  test_support::ScopedEnv no_session{"VORO_SESSION_ID", std::nullopt};
  test_support::LiveDaemon daemon(VORO_BINARY);
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Shell;
  request.cwd = home.path();
  request.cols = 400;
  request.rows = 30;
  Result<proto::SessionId> id = daemon.create(request);
  ASSERT_TRUE(id) << id.error().text();
  const std::string dir = fs::canonical(folder).string();
  daemon.type(*id, std::string(VORO_BINARY) + " plugin add " + dir + "; echo exit=$?");
  EXPECT_TRUE(daemon.screen_shows(*id, "voro: only you can install plugins, not an agent. Run it in a terminal: voro "
                                       "plugin add " + dir))
      << daemon.capture(*id);
  EXPECT_TRUE(daemon.screen_shows(*id, "exit=1")) << daemon.capture(*id);
  EXPECT_FALSE(fs::exists(home.path() / "plugins" / "plugins.json"));
}

// The fixture as built, installed by the user, then called by an agent
// through the daemon, which starts the plug-in host for it.
TEST_F(PluginCli, AnAgentCallsTheInstalledTool) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  const fs::path built = fs::path(VORO_BINARY).parent_path() / "plugin-fixtures" / "hello";
  const fs::path copy = home.path() / "src" / "built-hello";
  fs::create_directories(copy);
  for (const char* name : {"plugin.wasm", "voro-plugin.toml"}) fs::copy_file(built / name, copy / name);
  {
    voro_run::OnTerminal add({"plugin", "add", copy.string()});
    ASSERT_TRUE(add.shows("Install? [y/N] ")) << add.screen() << daemon.launcher().log();
    add.type("y\r");
    ASSERT_TRUE(add.shows("Token: ")) << add.screen();
    add.type("t0k\r");
    ASSERT_TRUE(add.shows("Hello 0.1.0 installed.")) << add.screen();
    EXPECT_EQ(add.exit_code(), 0);
  }
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Shell;
  request.cwd = home.path();
  request.cols = 200;
  request.rows = 30;
  Result<proto::SessionId> id = daemon.create(request);
  ASSERT_TRUE(id) << id.error().text();
  const std::string call = nlohmann::json{{"name", mcp::tool_name("hello", "greet")}, {"arguments", {{"q", 1}}}}.dump();
  {
    test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
    voro_run::Ran called = voro_run::run_with_input({"mcp-call"}, call);
    ASSERT_EQ(called.code, 0) << called.err << daemon.launcher().log();
    const nlohmann::json answer = nlohmann::json::parse(called.out, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << called.out;
    EXPECT_EQ(answer["content"][0]["text"], "hello") << called.out;
    EXPECT_FALSE(answer.value("isError", false)) << called.out;
  }

  // Removed by the user, its host ends and the agent's next call finds no tool.
  const std::vector<pid_t> hosts = hosts_of(daemon.launcher().pid());
  ASSERT_EQ(hosts.size(), 1u) << daemon.launcher().log();
  voro_run::Ran removed = voro_run::run_with_input({"plugin", "remove", "hello", "--yes"}, "");
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "«hello» removed.\n");
  EXPECT_TRUE(test_support::wait_until([&] { return !fs::exists("/proc/" + std::to_string(hosts[0])); },
                                       test_support::kPatience))
      << "the host " << hosts[0] << " still runs";
  test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
  voro_run::Ran again = voro_run::run_with_input({"mcp-call"}, call);
  ASSERT_EQ(again.code, 0) << again.err;
  const nlohmann::json gone = nlohmann::json::parse(again.out, nullptr, false);
  ASSERT_FALSE(gone.is_discarded()) << again.out;
  EXPECT_TRUE(gone.value("isError", false)) << again.out;
  EXPECT_NE(again.out.find("no longer exists"), std::string::npos) << again.out;
}

}  // namespace
