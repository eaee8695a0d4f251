// The whole way with the real Claude Code on its scripted model service: the
// agent's voro_ask reaches the desktop as one notification named after its
// session, the user's button goes back as the tool's answer and the
// notification is withdrawn; a written reply answers the next question.
#include <gtest/gtest.h>

#include <filesystem>

#ifndef VORO_MENUBAR
// The tray app is built beside voro.
#define VORO_MENUBAR (std::filesystem::path(VORO_BINARY).parent_path() / "voro-menubar").string()
#endif

#include "menubar/tests/app_fixture.h"
#include "menubar/tests/notify/notify_bus.h"
#include "tests/agents/real_agents.h"

namespace {

using menubar_test::App;
using notify_test::NotifyBus;
using real_agents::Cli;
using real_agents::RealAgent;
using test_support::ModelStep;
using test_support::wait_until;

constexpr const char* kName = "claude-ship";
constexpr const char* kAsk = "mcp__voro__voro_ask";

TEST(NotifyClaude, AnAgentsQuestionIsAnsweredFromItsNotification) {
  test_support::ScopedEnv notify_on("VORO_NO_NOTIFY", std::nullopt);
  ASSERT_EQ(::access(std::string(VORO_MENUBAR).c_str(), X_OK), 0) << VORO_MENUBAR << ": build voro-menubar";
  RealAgent agent(Cli::Claude);
  // The user let Claude Code use Voro's tools without asking each time.
  agent.user_home.write(".claude/settings.json", R"({"permissions":{"defaultMode":"default","allow":["mcp__voro"]}})");
  std::string why;
  ASSERT_TRUE(agent.start(why)) << why;
  NotifyBus bus;
  ASSERT_EQ(bus.failure(), "");
  ASSERT_EQ(bus.start_mock(), "");
  App app({}, menubar_test::Json{{"clock", "manual"}, {"notifications", bus.address()}}.dump());
  ASSERT_TRUE(app.menu_shows([](const menubar_test::Json& m) {
    return !m.empty() && m[0].value("title", "") != "Voro · service stopped";
  })) << app.err();

  agent.model.on("ship the release", {
      ModelStep{.tool = kAsk, .arguments = R"({"question":"Ship it?","options":["Yes","No"]})"},
      ModelStep{.tool = kAsk, .arguments = R"({"question":"When should it go out?"})"},
      ModelStep{.text = "Understood: not now, later."},
  });
  const voro_run::Ran made = agent.start_session(kName, "ship the release");
  ASSERT_EQ(0, made.code) << made.out << made.err;

  ASSERT_TRUE(RealAgent::wait_running(kName, [&] { return bus.notified().size() == 1; })) << agent.report(kName)
                                                                                          << app.err();
  const notify_test::Notified first = bus.notified()[0];
  EXPECT_EQ(first.summary, kName);
  EXPECT_EQ(first.keys(), (std::vector<std::string>{"default", "opt:0", "opt:1", "inline-reply"}));
  EXPECT_EQ(first.actions[3], "Yes");
  EXPECT_EQ(first.actions[5], "No");

  ASSERT_TRUE(bus.emit("ActionInvoked", 1, "opt:1"));
  ASSERT_TRUE(RealAgent::wait_running(kName, [&] {
    return agent.model.tool_results().find("The user chose: No") != std::string::npos;
  })) << agent.report(kName);
  EXPECT_TRUE(wait_until([&] { return bus.closed() == std::vector<std::uint32_t>{1}; }, real_agents::kPatience));

  ASSERT_TRUE(RealAgent::wait_running(kName, [&] { return bus.notified().size() == 2; })) << agent.report(kName);
  EXPECT_EQ(bus.notified()[1].keys(), (std::vector<std::string>{"default", "inline-reply"}));
  ASSERT_TRUE(bus.emit("NotificationReplied", 2, "later"));
  ASSERT_TRUE(RealAgent::wait_running(kName, [&] {
    return agent.model.tool_results().find("The user answered: later") != std::string::npos;
  })) << agent.report(kName);
  EXPECT_TRUE(wait_until([&] { return bus.closed().size() == 2; }, real_agents::kPatience));
  // The turn's end is a session notice of its own: posted, silent on the
  // server's side (the app plays the sound itself), with nothing to answer.
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 3; }, real_agents::kPatience));
  const notify_test::Notified done = bus.notified()[2];
  EXPECT_EQ(done.summary, kName);
  EXPECT_EQ(done.body, "Finished\nUnderstood: not now, later.");
  EXPECT_EQ(done.hints.value("suppress-sound", false), true);
  EXPECT_EQ(done.keys(), (std::vector<std::string>{"default"}));
}

}  // namespace
