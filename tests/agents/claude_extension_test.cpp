// Extensions following a real Claude Code session: the counter fixture
// counts finished turns and the asked fixture counts the times an agent
// waited for the user. Their tools answer through `voro mcp-call`, and the
// counter's inspector panel reaches the main app while it shows the session.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/client.h"
#include "core/mcp/servers.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/agents/real_agents.h"

namespace {

using real_agents::Cli;
using real_agents::kPatience;
using real_agents::RealAgent;
using test_support::ModelStep;
namespace fs = std::filesystem;

constexpr const char* kName = "claude-tally";

class ClaudeExtensions : public ::testing::Test {
 protected:
  // `manual`: Claude Code asks before each tool call.
  explicit ClaudeExtensions(bool manual) {
    if (manual) agent.user_home.write(".claude/settings.json", R"({"permissions":{"defaultMode":"default"}})");
  }
  void SetUp() override {
    std::string why;
    if (!agent.start(why)) FAIL() << why;
    ASSERT_NO_FATAL_FAILURE(install("counter", "Counter"));
    ASSERT_NO_FATAL_FAILURE(install("asked", "Asked"));
  }
  void TearDown() override {
    std::string odd;
    for (const std::string& r : agent.model.unexpected()) odd += r + "\n";
    EXPECT_EQ("", odd) << "requests the CLI was not expected to make";
  }

  void install(const std::string& id, const std::string& name) {
    const fs::path built = fs::path(VORO_BINARY).parent_path() / "plugin-fixtures" / id;
    const fs::path copy = agent.home.path() / "extensions-src" / id;
    fs::create_directories(copy);
    for (const char* file : {"plugin.wasm", "voro-plugin.toml"}) fs::copy_file(built / file, copy / file);
    voro_run::OnTerminal add({"plugin", "add", copy.string()});
    ASSERT_TRUE(add.shows("Install? [y/N] ")) << add.screen();
    add.type("y\r");
    ASSERT_TRUE(add.shows(name + " 0.1.0 installed.")) << add.screen();
  }
  // Turns the extension on for `folders` alone.
  void turn_on_only(const std::string& id, std::vector<fs::path> folders) {
    Result<client::Connection> c = client::Connection::open(proto::ClientKind::Cli);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE(c->send(proto::ClientMsg::EnablePlugin{id, true, std::move(folders)}));
    ASSERT_TRUE(c->request_until(proto::ClientMsg::Ping{},
                                 [](proto::ServerMsg& m) { return m.is<proto::ServerMsg::Pong>(); }));
  }
  // What the extension's tool `turns` answers an agent of the project.
  std::string turns(const std::string& id) {
    const std::string call = real_agents::Json{{"name", mcp::tool_name(id, "turns")}, {"arguments", real_agents::Json::object()}}.dump();
    const voro_run::Ran called = voro_run::run_with_input({"mcp-call"}, call, agent.project);
    const real_agents::Json answer = real_agents::Json::parse(called.out, nullptr, false);
    if (!answer.is_object() || !answer.contains("content")) return called.out + called.err;
    return answer["content"][0].value("text", "");
  }
  bool turns_reach(const std::string& id, const std::string& wanted) {
    return test_support::wait_until([&] { return turns(id) == wanted; }, kPatience);
  }
  proto::SessionId session_id() {
    const real_agents::Json one = RealAgent::listed(kName);
    auto id = proto::SessionId::parse(one.is_object() ? one.value("id", "") : "");
    return id ? *id : proto::SessionId{};
  }
  void turn_ended(const std::string& word, std::uint64_t turns) {
    ASSERT_TRUE(RealAgent::record_shows(kName, [&](const real_agents::Json& one) {
      return one.value("turns", 0u) >= turns && one.value("status", "") != "Working" &&
             one.value("last_message", real_agents::Json("")).dump().find(word) != std::string::npos;
    })) << agent.report(kName);
  }

  RealAgent agent{Cli::Claude};
};

class ClaudeExtensionsAuto : public ClaudeExtensions {
 protected:
  ClaudeExtensionsAuto() : ClaudeExtensions(false) {}
};

class ClaudeExtensionsManual : public ClaudeExtensions {
 protected:
  ClaudeExtensionsManual() : ClaudeExtensions(true) {}
};

// Each finished turn reaches the counter, whose tool then tells an agent so,
// and whose panel the app showing the session receives drawn again.
TEST_F(ClaudeExtensionsAuto, AFinishedTurnIsCountedAndItsPanelReachesTheApp) {
  agent.model.on("say hello", {ModelStep{.text = "Hello from a pelican."}});
  agent.model.on("say goodbye", {ModelStep{.text = "Goodbye from a heron."}});
  const voro_run::Ran made = agent.start_session(kName, "say hello");
  ASSERT_EQ(0, made.code) << made.out << made.err;
  const proto::SessionId id = session_id();
  Result<client::Connection> app = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(app) << app.error().text();
  ASSERT_TRUE(app->send(proto::ClientMsg::SetOnScreen{id}));

  ASSERT_NO_FATAL_FAILURE(turn_ended("pelican", 1));
  EXPECT_TRUE(turns_reach("counter", "1 turn finished.")) << turns("counter") << "\n" << agent.report(kName);
  EXPECT_EQ(turns("asked"), "0 turns finished.") << "a plain turn asks the user nothing";

  // The second turn surely ends while the app shows the session.
  ASSERT_TRUE(RealAgent::reaches(kName, "Idle")) << agent.report(kName);
  const voro_run::Ran sent = voro_run::run({"send", kName, "say goodbye"});
  ASSERT_EQ(0, sent.code) << sent.out << sent.err;
  std::optional<proto::ServerMsg::PluginPanel> card;
  const Status read = app->request_until(proto::ClientMsg::Ping{}, [&](proto::ServerMsg& m) {
    auto* panel = m.get_if<proto::ServerMsg::PluginPanel>();
    if (panel == nullptr || panel->plugin != "counter" || !panel->result.ok()) return false;
    const auto* drawn = panel->result.value().get_if<plugin::View::Card>();
    if (drawn == nullptr || drawn->card.title != "2 turns") return false;
    card = *panel;
    return true;
  });
  ASSERT_TRUE(read) << read.error().text() << "\n" << agent.report(kName);
  EXPECT_EQ(card->req, 0u);
  EXPECT_EQ(card->panel, "summary");
  EXPECT_EQ(card->agent, id);
  EXPECT_EQ(card->result.value().get_if<plugin::View::Card>()->card.subtitle, std::string("Seen in ") + kName);
  EXPECT_EQ(turns("counter"), "2 turns finished.");
}

// Claude Code waiting on a permission question reaches the extension that
// asked for needs_input; the counter, on only for a folder inside the
// project, gets nothing of the project's turn.
TEST_F(ClaudeExtensionsManual, AWaitReachesWhoAskedAndAFolderInsideGetsNothing) {
  ASSERT_NO_FATAL_FAILURE(turn_on_only("counter", {agent.project / "app"}));
  constexpr const char* kTool = "mcp__voro__voro_list_agents";
  agent.model.on("list the agents", {ModelStep{.tool = kTool}, ModelStep{.text = "Listed them: one albatross."}});
  const voro_run::Ran made = agent.start_session(kName, "list the agents");
  ASSERT_EQ(0, made.code) << made.out << made.err;

  ASSERT_TRUE(RealAgent::reaches(kName, "NeedsInput")) << agent.report(kName);
  // Counted once per wait (the tool's text says "turn"): a redraw of the
  // same question may count again, so any count will do.
  EXPECT_TRUE(test_support::wait_until([&] { return turns("asked").find(" finished.") != std::string::npos &&
                                                    turns("asked") != "0 turns finished."; },
                                       kPatience))
      << turns("asked") << "\n" << agent.report(kName);
  ASSERT_TRUE(agent.screen_shows(kName, "Do you want to proceed?")) << agent.report(kName);
  const voro_run::Ran answered = voro_run::run({"answer", kName});
  ASSERT_EQ(0, answered.code) << answered.out << answered.err << "\n" << agent.report(kName);
  ASSERT_NO_FATAL_FAILURE(turn_ended("albatross", 1));
  // Its tool is not offered in the project either: what it counted is in
  // its store, which only an event it was given would have written.
  std::ifstream store(agent.home.path() / "plugins" / "counter" / "data.json");
  const std::string counted((std::istreambuf_iterator<char>(store)), std::istreambuf_iterator<char>());
  EXPECT_EQ(counted.find("turns"), std::string::npos) << counted << "\n" << agent.report(kName);
}

}  // namespace
