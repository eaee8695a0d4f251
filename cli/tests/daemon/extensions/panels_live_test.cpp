// Extension panels and commands through a running daemon and the real
// plug-in host, asked with voro-dev as the apps ask them: a copy of the
// hello fixture whose panel `status` shows in the fleet view.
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
