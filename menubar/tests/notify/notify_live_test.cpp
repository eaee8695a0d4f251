// Questions reach the desktop as notifications and come back answered, with
// a real daemon and the app headless on a private session bus: python3-
// dbusmock's notification server (its call log, its signals) or the real
// dunst under Xvfb. The agent asks through `voro mcp` as its session runs it.
#include <gtest/gtest.h>

#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "core/check/trust.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "menubar/tests/app_fixture.h"
#include "menubar/tests/notify/notify_bus.h"
#include "tests/support/fake_agent.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

namespace {

using namespace std::chrono_literals;
using mcp_test::McpPipe;
using menubar_test::App;
using menubar_test::Json;
using notify_test::NotifyBus;
using test_support::kPatience;
using test_support::wait_until;

// The address points the app at the test's private bus, and the manual clock leaves the app's time
// to the `advance` lines a test sends.
std::string fixture(const std::string& address) {
  return Json{{"clock", "manual"}, {"notifications", address}}.dump();
}

// Member order matters here: the home and the two environment guards come before the bus and the
// daemon, so they are in place when those start and are undone only after those have gone. The
// daemon is optional because it must not start before SetUp has prepared the user and checked the
// bus.
class NotifyLive : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but still runs TearDown. The bus constructor can only
  // record its failure, so this is where it stops a test.
  void SetUp() override {
    test_support::become_terminal_user();
    ASSERT_EQ(bus.failure(), "");
    daemon.emplace(VORO_BINARY, kPatience, 20s);
    auto id = daemon->create(test_support::shell_request("asker", project.path()));
    ASSERT_TRUE(id) << id.error().text();
    session = *id;
  }
  void TearDown() override {
    // The daemon stops its agents; a holder it left behind is ended.
    daemon.reset();
    (void)voro_run::run({"stop", "--force"});
  }

  // The app, once it follows the daemon.
  std::unique_ptr<App> start_app(const std::string& address) {
    // The wait ends when the menu has entries and the first is not the "service stopped" title. It
    // is an EXPECT because gtest's ASSERT cannot be used in a function that returns a value, so a
    // failure is recorded and the test goes on with this app.
    auto app = std::make_unique<App>(std::vector<std::pair<std::string, std::string>>{}, fixture(address));
    EXPECT_TRUE(app->menu_shows([](const Json& m) {
      return !m.empty() && m[0].value("title", "") != "Voro · service stopped";
    })) << app->err();
    return app;
  }
  // `voro mcp` as the session's agent runs it, asking `question`.
  std::unique_ptr<McpPipe> ask(const Json& arguments) {
    // The marker lasts until this function returns, so a process started here inherits the
    // session's id, while commands the test runs later, such as `voro questions`, do not.
    test_support::ScopedEnv marker("VORO_SESSION_ID", session.text());
    auto pipe = std::make_unique<McpPipe>();
    // MCP wants the handshake first: the initialize request, then the initialized notification,
    // and only then a tool call.
    pipe->request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    pipe->post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    // The call is posted without waiting for its result, which comes only once the question is
    // answered. The test has to give that answer itself and then reads the result with `message`.
    pipe->post({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                {"params", {{"name", "voro_ask"}, {"arguments", arguments}}}});
    return pipe;
  }
  // A message without a result, such as a JSON-RPC error, becomes readable text, so the caller's
  // EXPECT_EQ fails with the whole message in its output.
  static std::string result_text(const Json& message) {
    if (!message.is_object() || !message.contains("result")) return "no result: " + message.dump();
    return message["result"]["content"][0]["text"].get<std::string>();
  }
  // Looks for the literal text, so it serves only tests that ask "Ship it?".
  bool question_open() {
    return voro_run::run({"questions"}).out.find("Ship it?") != std::string::npos;
  }

  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  // These two clear variables that the shell running the tests may have set, since child processes
  // would inherit them.
  test_support::ScopedEnv no_session{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv notify_on{"VORO_NO_NOTIFY", std::nullopt};
  NotifyBus bus;
  std::optional<test_support::LiveDaemon> daemon;
  proto::SessionId session;
};

TEST_F(NotifyLive, AQuestionIsAnsweredByItsButtonAndWithdrawn) {
  // The server must own its name before the app starts, or the app would find no notifications to
  // use.
  ASSERT_EQ(bus.start_mock(), "");
  std::unique_ptr<App> app = start_app(bus.address());
  ASSERT_TRUE(wait_until([&] { return app->err().find("notifications authorized") != std::string::npos; }))
      << app->err();
  auto agent = ask({{"question", "Ship it?"}, {"options", {"Yes", "No"}}});
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 1; }, kPatience)) << app->err();
  const notify_test::Notified shown = bus.notified()[0];
  EXPECT_EQ(shown.summary, "asker");
  EXPECT_EQ(shown.keys(), (std::vector<std::string>{"default", "opt:0", "opt:1", "inline-reply"}));
  // Actions are a flat list of key and title pairs: "default" is at 0, "opt:0" at 2 with its title
  // at 3, and "opt:1" at 4 with its title at 5.
  EXPECT_EQ(shown.actions[3], "Yes");
  EXPECT_EQ(shown.actions[5], "No");
  EXPECT_EQ(shown.hints["sound-name"], "message-new-instant");
  EXPECT_FALSE(shown.hints.contains("suppress-sound"));

  // The first notification has id 1. Options count from zero, so "opt:1" is the second one, "No".
  ASSERT_TRUE(bus.emit("ActionInvoked", 1, "opt:1"));
  EXPECT_EQ(result_text(agent->message(kPatience)), "The user chose: No");
  ASSERT_TRUE(wait_until([&] { return bus.closed() == std::vector<std::uint32_t>{1}; }, kPatience))
      << bus.closed().size();
  // Still one Notify call: the notification was withdrawn by closing it, not by posting a
  // replacement.
  EXPECT_EQ(bus.notified().size(), 1u);
}

TEST_F(NotifyLive, AWrittenReplyAnswersAndAClickOpensTheAppOnTheSession) {
  // Written before the app starts. With sounds off the hints swap: no "sound-name", and
  // "suppress-sound" is true.
  home.write("settings.json", R"({"sounds": false})");
  ASSERT_EQ(bus.start_mock(), "");
  std::unique_ptr<App> app = start_app(bus.address());
  auto first = ask({{"question", "Ship it?"}, {"options", {"Yes", "No"}}});
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 1; }, kPatience)) << app->err();
  EXPECT_FALSE(bus.notified()[0].hints.contains("sound-name"));
  EXPECT_EQ(bus.notified()[0].hints["suppress-sound"], true);
  ASSERT_TRUE(bus.emit("NotificationReplied", 1, "later"));
  EXPECT_EQ(result_text(first->message(kPatience)), "The user answered: later");
  ASSERT_TRUE(wait_until([&] { return bus.closed() == std::vector<std::uint32_t>{1}; }, kPatience));

  auto second = ask({{"question", "Ship it?"}, {"options", {"Yes", "No"}}});
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 2; }, kPatience)) << app->err();
  // A malformed choice is a click: the app opens on the question's session,
  // and the question stays open.
  ASSERT_TRUE(bus.emit("ActionInvoked", 2, "opt:-1"));
  // Reads the whole file again on each call. While the file does not exist yet the list is empty,
  // so the wait below just goes on.
  auto launches = [&] {
    std::vector<std::string> lines;
    std::ifstream in(app->dump() / "launched.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  ASSERT_TRUE(wait_until([&] { return !launches().empty(); }, kPatience)) << app->err();
  const std::string line = launches()[0];
  const Json launched = Json::parse(line, nullptr, false);
  ASSERT_TRUE(launched.is_object()) << line;
  EXPECT_TRUE(launched["what"] == "app" || launched["what"] == "terminal") << line;
  // Only a terminal launch has to name the session; a launch of the app is accepted without it.
  if (launched["what"] == "terminal") EXPECT_NE(line.find(session.text()), std::string::npos) << line;
  EXPECT_TRUE(question_open());
  EXPECT_EQ(bus.closed(), std::vector<std::uint32_t>{1});  // the second stays shown
}

// A rule over its hourly bound is held and asks whether to go on anyway:
// its notification carries "Do it" and "Not now", and "Not now" declines it.
TEST_F(NotifyLive, AFiringThatAsksIsAnsweredFromItsNotification) {
  test_support::GitRepo shop;
  // With no cooldown and one firing allowed per hour, the first "ping" runs and the second goes
  // over the bound.
  const std::string rules = "[[rule]]\nname = \"ping\"\nwhen = \"emit\"\nevent = \"ping\"\ncooldown = 0\nper_hour = 1\n"
                            "then = \"notify\"\n";
  shop.write(".voro/automations.toml", rules);
  // The trust key is made from the repository and the rules text, so the same string must go into
  // the file and into the key.
  home.write("settings.json",
             Json{{"trusted_scripts", {check::trust_key(check::main_repo(shop.path()), rules)}}}.dump());
  ASSERT_EQ(bus.start_mock(), "");
  std::unique_ptr<App> app = start_app(bus.address());
  // Gives the latest outcome of the first rule that has fired. An empty string means that nothing
  // has fired or that the request failed.
  auto outcome = [&]() -> std::string {
    auto got = daemon->connection().request<std::string>(
        proto::ClientMsg::ListAutomations{shop.path()}, [](proto::ServerMsg& reply) -> std::optional<std::string> {
          auto* a = reply.get_if<proto::ServerMsg::Automations>();
          if (!a) return std::nullopt;
          for (const auto& p : a->projects)
            for (const auto& r : p.rules)
              if (!r.firings.empty()) {
                const automation::Outcome& o = r.firings.back().outcome;
                return o.is<automation::Outcome::Held>()       ? "Held"
                       : o.is<automation::Outcome::Declined>() ? "Declined"
                                                               : "other";
              }
          return std::string();
        });
    return got ? *got : "";
  };
  ASSERT_TRUE(daemon->connection().send(proto::ClientMsg::Emit{shop.path(), "ping", std::nullopt}));
  // Waiting for the first notification before sending the second event fixes their order, so index
  // 0 is the plain notice and index 1 the question.
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 1; }, kPatience)) << app->err();
  ASSERT_TRUE(daemon->connection().send(proto::ClientMsg::Emit{shop.path(), "ping", std::nullopt}));
  ASSERT_TRUE(wait_until([&] { return bus.notified().size() == 2; }, kPatience)) << app->err();

  const notify_test::Notified told = bus.notified()[0], asks = bus.notified()[1];
  EXPECT_EQ(told.summary, "Automation “ping”");
  EXPECT_EQ(told.keys(), std::vector<std::string>{"default"});
  EXPECT_EQ(asks.summary, "Paused “ping”");
  EXPECT_EQ(asks.keys(), (std::vector<std::string>{"default", "do", "skip"}));
  EXPECT_EQ(asks.actions[3], "Do it");
  EXPECT_EQ(asks.actions[5], "Not now");
  EXPECT_NE(outcome().find("Held"), std::string::npos) << outcome();

  ASSERT_TRUE(bus.emit("ActionInvoked", 2, "skip"));
  // The daemon records the answer some time after the signal is sent, so the outcome is polled.
  EXPECT_TRUE(wait_until([&] { return outcome().find("Declined") != std::string::npos; }, kPatience)) << outcome();
}

TEST_F(NotifyLive, WithNotificationsOffNothingIsPostedAndTheQuestionStaysOpen) {
  home.write("settings.json", R"({"notifications": false})");
  ASSERT_EQ(bus.start_mock(), "");
  std::unique_ptr<App> app = start_app(bus.address());
  auto agent = ask({{"question", "Ship it?"}, {"options", {"Yes", "No"}}});
  // No notification will mark the question's arrival, so the test waits for the daemon to list it.
  ASSERT_TRUE(wait_until([&] { return question_open(); }, kPatience));
  // One more pass of the app's loop after the question's events.
  ASSERT_EQ(app->send("advance 0"), "ok");
  EXPECT_TRUE(bus.notified().empty());
}

TEST_F(NotifyLive, WithoutAServerTheAppSaysSoOnce) {
  // The private bus runs, but nothing on it serves notifications.
  std::unique_ptr<App> app = start_app(bus.address());
  ASSERT_TRUE(wait_until([&] { return app->err().find("notifications not authorized") != std::string::npos; }))
      << app->err();
  auto agent = ask({{"question", "Ship it?"}, {"options", {"Yes", "No"}}});
  ASSERT_TRUE(wait_until([&] { return question_open(); }, kPatience));
  ASSERT_EQ(app->send("advance 0"), "ok");
  const std::string err = app->err();
  std::size_t lines = 0;
  // Counts each line about notifications by its prefix, stepping one character past a match to
  // find the next. A second line, printed when the question arrives, would make the count 2.
  for (std::size_t at = err.find("voro-menubar: notifications"); at != std::string::npos;
       at = err.find("voro-menubar: notifications", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  // The newline in the search text checks that the message ends there, with no detail after it.
  EXPECT_NE(err.find("voro-menubar: notifications not authorized\n"), std::string::npos) << err;
}

TEST_F(NotifyLive, UnderDunstTheQuestionShows) {
  test_support::XDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  ASSERT_EQ(bus.start_dunst(desktop.display()), "");
  std::unique_ptr<App> app = start_app(bus.address());
  auto agent = ask({{"question", "Ship it?"}, {"options", {"Yes", "No"}}});
  // The real dunst keeps no call log for the test to read, so its own count of displayed
  // notifications is polled over the private bus. A failed command gives "?", which never equals
  // "1\n" and shows up in the failure text.
  auto displayed = [&] {
    Result<runner::Finished> r =
        runner::run({"/usr/bin/dunstctl", {"count", "displayed"}, std::nullopt, bus.env(), std::chrono::seconds(30)});
    return r && r->code == 0 ? r->out : std::string("?");
  };
  ASSERT_TRUE(wait_until([&] { return displayed() == "1\n"; }, kPatience)) << displayed() << app->err();
}

}  // namespace
