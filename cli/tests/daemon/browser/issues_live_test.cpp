// A turn of a Claude session whose browser page breaks: the console errors
// and the failed requests the page made during the turn reach the session's
// activity as one line when the turn ends; a turn without new problems adds
// none.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/browser/live_fixture.h"
#include "cli/tests/daemon/fake_claude.h"

namespace browser_issues_live {

using browser_live::json;
using test_support::HttpServer;

HttpServer::Response fixture(const HttpServer::Request& request) {
  if (request.target == "/broken.html") {
    return browser_live::page(
        "<html><head><title>-</title><script>"
        "for (let i = 0; i < 5; i++) console.error('boom ' + i);"
        "fetch('/api/a').then(() => fetch('/api/b'));"
        "</script></head><body>broken</body></html>");
  }
  if (request.target == "/clean.html") {
    return browser_live::page("<html><head><title>Clean</title></head><body>clean</body></html>");
  }
  HttpServer::Response missing;
  missing.status = 404;
  return missing;
}

// Each time "go" appears, reports the event files listed in "events".
std::string claude_script(const std::filesystem::path& control) {
  return test_daemon::go_rounds(control,
                                "  while read -r name; do \"$voro\" hook claude < \"$ctl/$name\"; done"
                                " < \"$ctl/events\"\n"
                                "  printf 'round %s done\\n' \"$(cat \"$ctl/round\")\"\n");
}

class BrowserTurnLive : public browser_live::LiveBrowsers {
 protected:
  BrowserTurnLive() : LiveBrowsers("voro-issues-home") {}

  // The stand-in goes on the PATH before the daemon starts, which reads
  // the user's PATH once.
  void install() { test_daemon::install_agent(user_home_, "claude", claude_script(control_.path())); }

  proto::SessionId claude() {
    control_.write("prompt.json", json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "fix the page"}}.dump());
    control_.write("stop.json", json{{"hook_event_name", "Stop"}, {"last_assistant_message", "Done."}}.dump());
    Result<proto::SessionId> id = daemon_->create(test_daemon::agent_request(proto::AgentKind::Claude, project_));
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : proto::SessionId{};
  }

  // Reports `events` (file names) from inside the agent and waits for it.
  void report(const proto::SessionId& id, const std::string& events) {
    ++rounds_;
    control_.write("round", std::to_string(rounds_));
    control_.write("events", events);
    control_.write("go", "");
    ASSERT_TRUE(daemon_->screen_shows(id, "round " + std::to_string(rounds_) + " done", test_support::kPatience))
        << daemon_->capture(id);
  }

  std::string status(const proto::SessionId& id) { return test_daemon::listed(id).value("status", ""); }

  std::string log(const proto::SessionId& id) { return voro_run::run({"log", id.text()}).out; }

  // Waits until the page's requests, as the user's app peeks at them, hold
  // `n` answers 404 for /api/b: the page made its requests and wrote its
  // console by then.
  bool page_broke(const proto::SessionId& id, std::size_t n) {
    return test_support::wait_until([&] { return count(requests(id), "GET 404 /api/b") == n; },
                                    test_support::kPatience);
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // The page's requests and its console, as the user's app peeks at them.
  std::string requests(const proto::SessionId& id) {
    return voro_run::dev({"browser", "call", id.text(),
                          R"({"Network":{"filter":null,"failed":false,"all":true,"body_of":null}})"})
        .out;
  }
  std::string peek(const proto::SessionId& id) {
    return requests(id) + voro_run::dev({"browser", "call", id.text(), R"({"Console":{}})"}).out;
  }

  test_support::TempDir control_{"voro-issues-agent"};
  HttpServer server_{fixture};
  int rounds_ = 0;
};

TEST_F(BrowserTurnLive, TheTurnsNewPageProblemsBecomeOneActivityLine) {
  install();
  start_daemon();
  const proto::SessionId id = claude();
  ASSERT_TRUE(daemon_->screen_shows(id, "fake claude ready", test_support::kPatience)) << daemon_->capture(id);
  watch();

  // A first turn opens the page that goes wrong.
  report(id, "prompt.json\n");
  ASSERT_TRUE(test_support::wait_until([&] { return status(id) == "Working"; }, test_support::kPatience));
  open(id, server_.url("/broken.html"));
  ASSERT_TRUE(page_broke(id, 1)) << peek(id);
  report(id, "stop.json\n");
  ASSERT_TRUE(test_support::wait_until([&] { return status(id) == "Idle"; }, test_support::kPatience));
  const std::string line = "on the page: 5 console errors \xc2\xb7 2 requests 404";
  ASSERT_TRUE(test_support::wait_until([&] { return log(id).find(line) != std::string::npos; },
                                       test_support::kPatience))
      << log(id);

  // The next turn sees only a clean page: it writes nothing. The one after
  // it breaks the page again and writes its own line, so that two lines in
  // all say the clean turn wrote none.
  report(id, "prompt.json\n");
  ASSERT_TRUE(test_support::wait_until([&] { return status(id) == "Working"; }, test_support::kPatience));
  input(id, json{{"Navigate", {{"url", server_.url("/clean.html")}}}});
  ASSERT_TRUE(state_when(id, [](const json& s) { return shows(s, "Live", "Clean"); }));
  report(id, "stop.json\n");
  ASSERT_TRUE(test_support::wait_until([&] { return status(id) == "Idle"; }, test_support::kPatience));

  report(id, "prompt.json\n");
  ASSERT_TRUE(test_support::wait_until([&] { return status(id) == "Working"; }, test_support::kPatience));
  input(id, json{{"Navigate", {{"url", server_.url("/broken.html")}}}});
  ASSERT_TRUE(page_broke(id, 2)) << peek(id);
  report(id, "stop.json\n");
  ASSERT_TRUE(test_support::wait_until([&] { return count(log(id), line) == 2; }, test_support::kPatience))
      << log(id);
  EXPECT_EQ(count(log(id), "on the page"), 2u) << log(id);
}

}  // namespace browser_issues_live
