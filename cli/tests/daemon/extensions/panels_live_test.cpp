// Extension panels and commands through a running daemon and the real
// plug-in host, asked with voro-dev as the apps ask them: a copy of the
// hello fixture whose panel `status` shows in the fleet view, and the counter
// fixture beside it.
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/voro_run.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class PanelsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    const fs::path fixture = fs::path(VORO_BINARY).parent_path() / "plugin-fixtures" / "hello";
    fs::create_directories(folder);
    fs::copy_file(fixture / "plugin.wasm", folder / "plugin.wasm");
    home.write("src/hello/voro-plugin.toml",
               "id = \"hello\"\nname = \"Hello\"\nversion = \"0.1.0\"\npublisher = \"voro-tests\"\napi = \"0.1\"\n\n"
               "[[tools]]\nname = \"greet\"\ndescription = \"Says hello\"\n\n"
               "[[commands]]\nid = \"ping\"\ntitle = \"Ping\"\n\n"
               "[[panels]]\nid = \"status\"\ntitle = \"Status\"\nplace = \"fleet\"\n");
    fs::create_directories(project);
  }
  void install() {
    voro_run::OnTerminal add({"plugin", "add", fs::canonical(folder).string()});
    ASSERT_TRUE(add.shows("Install? [y/N] ")) << add.screen();
    add.type("y\r");
    ASSERT_TRUE(add.shows("Hello 0.1.0 installed.")) << add.screen();
    EXPECT_EQ(add.exit_code(), 0);
  }
  // voro-dev's answer line: its name and its JSON.
  static std::pair<std::string, Json> answer_of(const voro_run::Ran& ran) {
    const std::size_t space = ran.out.find(' ');
    if (space == std::string::npos) return {ran.out, Json()};
    return {ran.out.substr(0, space), Json::parse(ran.out.substr(space + 1), nullptr, false)};
  }

  test_support::TempHome home;
  fs::path folder = home.path() / "src" / "hello";
  fs::path project = home.path() / "work" / "app";
};

TEST_F(PanelsLive, TheAppAsksByRequestNumber) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  install();
  const std::string p = project.string();

  auto [name, panel] = answer_of(voro_run::dev({"plugin", "panel", "7", "hello", "status", "--project", p}));
  ASSERT_EQ(name, "PluginPanel") << panel << daemon.launcher().log();
  EXPECT_EQ(panel["req"], 7);
  EXPECT_EQ(panel["plugin"], "hello");
  EXPECT_EQ(panel["panel"], "status");
  EXPECT_EQ(panel["project"], p);
  ASSERT_TRUE(panel["result"].contains("Ok")) << panel;
  EXPECT_NE(panel["result"]["Ok"].dump().find("Hello"), std::string::npos) << panel;

  auto [none, missing] = answer_of(voro_run::dev({"plugin", "panel", "3", "hello", "nope", "--project", p}));
  EXPECT_EQ(missing["result"], (Json{{"Err", "Hello has no panel nope."}})) << missing;

  // An app on its event connection sees the fleet panel drawn again after
  // the command, with req 0.
  Result<client::Connection> app = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(app);
  auto [outcome_name, outcome] = answer_of(voro_run::dev({"plugin", "command", "8", "hello", "ping", "--project", p}));
  ASSERT_EQ(outcome_name, "PluginOutcome") << outcome;
  EXPECT_EQ(outcome["req"], 8);
  EXPECT_EQ(outcome["result"], (Json{{"Ok", {{"Toast", "pong"}}}})) << outcome;
  std::optional<proto::ServerMsg::PluginPanel> pushed;
  ASSERT_TRUE(app->request_until(proto::ClientMsg::Ping{}, [&](proto::ServerMsg& m) {
    if (auto* got = m.get_if<proto::ServerMsg::PluginPanel>()) pushed = *got;
    return pushed.has_value();
  }));
  EXPECT_EQ(pushed->req, 0u);
  EXPECT_EQ(pushed->panel, "status");
  EXPECT_EQ(pushed->project, project);
  EXPECT_TRUE(pushed->result.ok()) << pushed->result.error();

  voro_run::Ran enabled = voro_run::dev({"plugin", "enable", "hello", "on", "/elsewhere"});
  ASSERT_EQ(enabled.out, "Enabled\n") << enabled.err;
  auto [off_name, off] = answer_of(voro_run::dev({"plugin", "panel", "9", "hello", "status", "--project", p}));
  EXPECT_EQ(off["result"], (Json{{"Err", "Hello is not turned on in this project."}})) << off;
  EXPECT_EQ(off["req"], 9);
}

}  // namespace

namespace {

// The counter fixture (an inspector panel `summary` that follows turn_done,
// a command `reset`) installed beside hello, asked about a shell session.
class CounterLive : public PanelsLive {
 protected:
  void install_counter() {
    const fs::path built = fs::path(VORO_BINARY).parent_path() / "plugin-fixtures" / "counter";
    const fs::path copy = home.path() / "src" / "counter";
    fs::create_directories(copy);
    for (const char* name : {"plugin.wasm", "voro-plugin.toml"}) fs::copy_file(built / name, copy / name);
    voro_run::OnTerminal add({"plugin", "add", fs::canonical(copy).string()});
    ASSERT_TRUE(add.shows("Install? [y/N] ")) << add.screen();
    add.type("y\r");
    ASSERT_TRUE(add.shows("Counter 0.1.0 installed.")) << add.screen();
    EXPECT_EQ(add.exit_code(), 0);
  }
  proto::SessionId shell_session(test_support::LiveDaemon& daemon, const std::string& name) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = project;
    request.name = name;
    request.cols = 80;
    request.rows = 24;
    Result<proto::SessionId> id = daemon.create(request);
    EXPECT_TRUE(id) << id.error().text();
    return id ? *id : proto::SessionId{};
  }
  // The panels pushed to `app` until `last` holds for one of them.
  static std::vector<proto::ServerMsg::PluginPanel> pushed_until(
      client::Connection& app, const std::function<bool(const proto::ServerMsg::PluginPanel&)>& last) {
    std::vector<proto::ServerMsg::PluginPanel> got;
    Status read = app.request_until(proto::ClientMsg::Ping{}, [&](proto::ServerMsg& m) {
      auto* panel = m.get_if<proto::ServerMsg::PluginPanel>();
      if (panel == nullptr) return false;
      got.push_back(*panel);
      return last(*panel);
    });
    EXPECT_TRUE(read) << read.error().text();
    return got;
  }
  static std::string title_of(const proto::ServerMsg::PluginPanel& p) {
    if (!p.result.ok() || !p.result.value().is<plugin::View::Card>()) return "";
    return p.result.value().get_if<plugin::View::Card>()->card.title;
  }
};

// A command run for an agent redraws the extension's inspector panel only
// while the main app shows that agent, and a failed command redraws nothing.
TEST_F(CounterLive, ACommandRedrawsTheShownAgentsPanel) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  install();
  ASSERT_NO_FATAL_FAILURE(install_counter());
  const proto::SessionId shown = shell_session(daemon, "shown");
  const proto::SessionId hidden = shell_session(daemon, "hidden");
  Result<client::Connection> app = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->send(proto::ClientMsg::SetOnScreen{shown}));
  const std::string p = project.string();
  auto is_summary_of = [](const proto::SessionId& id) {
    return [id](const proto::ServerMsg::PluginPanel& panel) { return panel.panel == "summary" && panel.agent == id; };
  };

  // Nobody shows `hidden`: its reset answers and draws no panel. The reset
  // of `shown` then reaches the app with req 0, as the agent's card.
  auto [name, outcome] = answer_of(voro_run::dev({"plugin", "command", "8", "counter", "reset", "--agent", hidden.text()}));
  ASSERT_EQ(name, "PluginOutcome") << outcome << daemon.launcher().log();
  EXPECT_EQ(outcome["req"], 8);
  EXPECT_EQ(outcome["result"], (Json{{"Ok", {{"Toast", "Count reset."}}}})) << outcome;
  auto [again, shown_outcome] =
      answer_of(voro_run::dev({"plugin", "command", "9", "counter", "reset", "--agent", shown.text()}));
  EXPECT_EQ(shown_outcome["req"], 9) << shown_outcome;
  std::vector<proto::ServerMsg::PluginPanel> got = pushed_until(*app, is_summary_of(shown));
  ASSERT_FALSE(got.empty());
  for (const proto::ServerMsg::PluginPanel& panel : got) {
    EXPECT_FALSE(panel.agent == hidden) << "a panel was drawn for the agent nobody shows";
  }
  const proto::ServerMsg::PluginPanel& card = got.back();
  EXPECT_EQ(card.req, 0u);
  EXPECT_EQ(card.plugin, "counter");
  EXPECT_FALSE(card.project);
  EXPECT_EQ(title_of(card), "0 turns");
  EXPECT_EQ(card.result.value().get_if<plugin::View::Card>()->card.subtitle, "Seen in shown");

  // A command the extension does not have fails and draws nothing; hello's
  // ping, run next, draws hello's fleet panel, and nothing of the counter's
  // comes before it.
  auto [missing_name, missing] =
      answer_of(voro_run::dev({"plugin", "command", "10", "counter", "nope", "--agent", shown.text()}));
  EXPECT_EQ(missing["result"], (Json{{"Err", "Counter has no command nope."}})) << missing;
  auto [ping_name, ping] = answer_of(voro_run::dev({"plugin", "command", "11", "hello", "ping", "--project", p}));
  EXPECT_EQ(ping["result"], (Json{{"Ok", {{"Toast", "pong"}}}})) << ping;
  got = pushed_until(*app, [](const proto::ServerMsg::PluginPanel& panel) { return panel.plugin == "hello"; });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.size(), 1u) << "the failed command drew " << got.front().plugin << " " << got.front().panel;
  EXPECT_EQ(got.back().project, project);
}

}  // namespace
