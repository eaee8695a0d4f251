// The agents' browser tools end to end: a shell session's `voro mcp` (it
// carries the session's marker) calls voro_browser_* against real Chromium
// and a fixture server on 127.0.0.1, whose outside names (*.test) the
// browser resolves to 127.0.0.1. What the pages do on their own is judged by
// the guard: the server must never see what was refused, and the agent's
// next answer says what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/sites.h"
#include "cli/daemon/holder/holder.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "core/browser_binary.h"
#include "tests/support/fake_agent.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using mcp_test::McpPipe;
using test_support::HttpServer;
using test_support::kPatience;
using test_support::wait_until;

// An empty string means that no browser was found; SetUp turns that into a skip.
std::string chromium() {
  std::optional<std::filesystem::path> found = browser::find_browser_binary();
  return found ? found->string() : std::string();
}

// One server plays both this computer and the outside sites, so the pages need its port to write
// absolute URLs to either. The query is cut off before the path is compared, which lets
// /control.html?9222 match /control.html.
HttpServer::Response page(const HttpServer::Request& request, int port) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  const std::string p = std::to_string(port);
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path == "/app.html") {
    r.body = "<!doctype html><title>App</title><p>app</p>";
  } else if (path == "/evil.html") {
    // Reaches for this computer, and posts a form there, while it loads.
    r.body = "<!doctype html><title>Evil</title><form id=f method=post action=\"http://localhost:" + p +
             "/admin\"><input name=a value=1></form><script>fetch('http://127.0.0.1:" + p +
             "/secret').catch(() => {}); document.getElementById('f').submit();</script>";
  } else if (path == "/framed.html") {
    // A frame of another site, which the browser runs in a process of its own.
    r.body = "<!doctype html><title>Framed</title><iframe src=\"http://other.test:" + p + "/inner.html\"></iframe>";
  } else if (path == "/inner.html") {
    // The frame reaches for this computer, then says it tried.
    r.body = "<!doctype html><p>inner</p><script>fetch('http://127.0.0.1:" + p +
             "/frame-secret').catch(() => {}).finally(() => fetch('/frame-done'));</script>";
  } else if (path == "/control.html") {
    // The DevTools port of the browser, given in the query.
    const std::string port_of_browser = request.target.substr(request.target.find('?') + 1);
    // The title records how the fetch ended, and the agent's answers show the title, so the test
    // can read the outcome without a script of its own.
    r.body = "<!doctype html><title>Control</title><script>fetch('http://127.0.0.1:" + port_of_browser +
             "/json/version').then(() => document.title = 'reached', () => document.title = 'refused');</script>";
  } else {
    // Paths such as /secret, /admin and /frame-secret would be answered normally and listed, so a
    // request that slipped through is visible in targets().
    r.body = "ok";
  }
  return r;
}

// Each test gets its own home, project, server and daemon with one shell session, whose id is the
// agent that mcp(true) speaks for.
class browser_guard_mcp : public ::testing::Test {
 protected:
  // Runs after the members are built but before SetUp starts the daemon.
  browser_guard_mcp() { test_support::become_terminal_user(); }
  // A destructor's body runs before the members are destroyed, so the temporary home and the
  // environment are still in place here.
  ~browser_guard_mcp() override { holder::end_orphans(); }

  void SetUp() override {
    if (chromium().empty()) GTEST_SKIP() << "no Chromium-family browser here";
    // evil.test is written down for the project before the session exists, so opening it raises no
    // question. other.test is left out on purpose: opening that one has to ask.
    ASSERT_TRUE(guard::write_sites(project_.path(), {"evil.test"}));
    daemon_.emplace(VORO_BINARY, 60s, 20s,
                    std::vector<std::pair<std::string, std::string>>{
                        {"VORO_CHROME", chromium()},
                        // With a DevTools port of the browser's own choice too.
                        {"VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1 --remote-debugging-port=0"}});
    auto id = daemon_->create(test_support::shell_request("browsing", project_.path()));
    ASSERT_TRUE(id) << id.error().text();
    id_ = *id;
  }

  // The marker is set only while this function runs, which is when the pipe's process starts and
  // takes over the environment. After the return the variable is unset again, so a later
  // mcp(false) speaks for no session. The handshake follows the protocol's order: initialize, its
  // answer, then the initialized notification, and only then tool calls.
  std::unique_ptr<McpPipe> mcp(bool in_session) {
    std::optional<test_support::ScopedEnv> marker;
    if (in_session) marker.emplace("VORO_SESSION_ID", id_.text());
    auto pipe = std::make_unique<McpPipe>();
    pipe->request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    pipe->post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    return pipe;
  }
  // Takes the next message as the answer without comparing ids, so no other request may be
  // outstanding on the pipe. A message without a result, such as a protocol error, is returned
  // whole and shows up in the test's output.
  Json call(McpPipe& pipe, const std::string& tool, const Json& arguments) {
    pipe.post({{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", "tools/call"},
               {"params", {{"name", tool}, {"arguments", arguments}}}});
    Json message = pipe.message(90s);
    return message.is_object() && message.contains("result") ? message["result"] : message;
  }
  // Every text item ends in a newline, which is why an exact comparison needs "\n" at its end.
  static std::string text_of(const Json& result) {
    std::string all;
    if (!result.is_object() || !result["content"].is_array()) return result.dump();
    for (const Json& item : result["content"]) {
      if (item.value("type", "") == "text") all += item.value("text", "") + "\n";
    }
    return all;
  }
  // A missing isError means success; an answer that is no object does not count as failed either.
  static bool failed(const Json& result) { return result.is_object() && result.value("isError", false); }
  // Request targets with their query, in the order of the server's list; the tests count them and
  // compare their positions.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const HttpServer::Request& r : server_.requests()) out.push_back(r.target);
    return out;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  // Removes a marker inherited from the shell that runs the tests; otherwise a pipe meant for the
  // user would pass as an agent.
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  // The lambda asks for the port only when a request comes in, by which time the server is
  // constructed.
  HttpServer server_{[this](const HttpServer::Request& r) { return page(r, server_.port()); }};
  // Declared after the home, the project and the server, so the daemon is destroyed while they
  // still exist.
  std::optional<test_support::LiveDaemon> daemon_;
  proto::SessionId id_;
  // Incremented before use, so the first id is 11, clear of the 2 and 5 that tests write by hand.
  int next_id_ = 10;
};

TEST_F(browser_guard_mcp, AnAgentsCallsReachItsBrowser) {
  auto agent = mcp(true);
  const Json listed = agent->request("tools/list", Json(), 2);
  std::vector<std::string> browser_tools;
  for (const std::string& name : mcp_test::names_of(listed["result"]["tools"])) {
    if (name.starts_with("voro_browser_")) browser_tools.push_back(name);
  }
  // Counts by prefix, so tools named otherwise, such as voro_flow_run, do not change the number.
  // Adding or removing a browser tool does.
  EXPECT_EQ(browser_tools.size(), 16u) << listed.dump();

  const Json opened = call(*agent, "voro_browser_open", {{"url", server_.url("/app.html")}});
  EXPECT_FALSE(failed(opened)) << opened.dump();
  EXPECT_TRUE(text_of(opened).starts_with("opened ")) << opened.dump();
  EXPECT_NE(text_of(opened).find("(200)"), std::string::npos) << opened.dump();

  // Clicks and key presses reach the page.
  const Json click = call(*agent, "voro_browser_click", {{"target", "@e1"}});
  // The page holds nothing but a paragraph, so the click itself need not succeed; what matters is
  // that the tool is a working route.
  EXPECT_EQ(text_of(click).find("is not available yet"), std::string::npos) << click.dump();
  const Json press = call(*agent, "voro_browser_press", {{"keys", "Tab"}});
  EXPECT_FALSE(failed(press)) << press.dump();
  EXPECT_TRUE(text_of(press).starts_with("keys: Tab")) << press.dump();

  // The same call over a pipe without the marker: the refusal depends on the caller alone, as the
  // URL has just been opened by the agent.
  auto user = mcp(false);
  const Json refused = call(*user, "voro_browser_open", {{"url", server_.url("/app.html")}});
  EXPECT_TRUE(failed(refused));
  EXPECT_EQ(text_of(refused), "The Voro browser only works inside a Voro agent.\n");
}

TEST_F(browser_guard_mcp, AnOutsidePageDoesNotReachThisComputer) {
  auto agent = mcp(true);
  const std::string evil = "http://evil.test:" + std::to_string(server_.port()) + "/evil.html";
  // The form goes to this computer while the agent's open runs: the user is asked.
  agent->post({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
               {"params", {{"name", "voro_browser_open"}, {"arguments", {{"url", evil}}}}}});
  // The open was posted and not sent with call(), which would wait here for an answer that cannot
  // come before the question is settled. The session's status shows that the question has been
  // raised.
  ASSERT_TRUE(wait_until([&] {
    const std::optional<proto::SessionInfo> info = daemon_->info(id_);
    return info && info->status == proto::Status::NeedsInput;
  }, kPatience));
  const voro_run::Ran denied = voro_run::run({"answer", id_.text(), "--deny"});
  ASSERT_EQ(denied.code, 0) << denied.err;
  const Json answer = agent->message(90s);
  const std::string seen = text_of(answer.value("result", Json::object()));
  // Two separate outcomes in one answer: the fetch was blocked without asking, while the form was
  // put to the user and denied.
  EXPECT_NE(seen.find("the page tried to reach 127.0.0.1 on this computer and was blocked"), std::string::npos) << seen;
  EXPECT_NE(seen.find("the user did not allow it; nothing was sent"), std::string::npos) << seen;
  const std::vector<std::string> got = targets();
  // The page itself must have been loaded once; without that, the two zeros below would prove
  // nothing.
  EXPECT_EQ(std::count(got.begin(), got.end(), "/evil.html"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "/secret"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "/admin"), 0);
}

TEST_F(browser_guard_mcp, AFrameOfAnotherSiteIsHeldToThePagesRules) {
  auto agent = mcp(true);
  const std::string framed = "http://evil.test:" + std::to_string(server_.port()) + "/framed.html";
  const Json opened = call(*agent, "voro_browser_open", {{"url", framed}});
  EXPECT_FALSE(failed(opened)) << opened.dump();
  // The frame sends /frame-done only after its fetch to this computer has settled. Waiting for it
  // makes the zero below a verdict on a finished attempt and not on one still to come.
  ASSERT_TRUE(wait_until([&] {
    const std::vector<std::string> got = targets();
    return std::count(got.begin(), got.end(), "/frame-done") == 1;
  }, kPatience));
  const std::vector<std::string> got = targets();
  EXPECT_EQ(std::count(got.begin(), got.end(), "/frame-secret"), 0);
  // The open's answer, or the next one, tells the agent.
  const std::string seen = text_of(opened) + text_of(call(*agent, "voro_browser_snapshot", Json::object()));
  // The note may arrive with either answer, as the frame can still be loading when the open
  // returns; hence both texts are searched together.
  EXPECT_NE(seen.find("the page tried to reach 127.0.0.1 on this computer and was blocked"), std::string::npos)
      << seen;
}

TEST_F(browser_guard_mcp, TwoOpensOfOneHostMakeOneQuestionAndBothGoOnInOrder) {
  auto agent = mcp(true);
  const std::string other = "http://other.test:" + std::to_string(server_.port());
  // Both opens are posted before any answer is read, so the second is already waiting when the
  // question for the first is raised.
  for (const char* path : {"/first", "/second"}) {
    agent->post({{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", "tools/call"},
                 {"params", {{"name", "voro_browser_open"}, {"arguments", {{"url", other + path}}}}}});
  }
  ASSERT_TRUE(wait_until([&] {
    const std::optional<proto::SessionInfo> info = daemon_->info(id_);
    return info && info->status == proto::Status::NeedsInput;
  }, kPatience));
  // One answer lets both go on: the second open waits for the first, whose
  // answer covers the host.
  const voro_run::Ran allowed = voro_run::run({"answer", id_.text()});
  ASSERT_EQ(allowed.code, 0) << allowed.err;
  std::vector<std::string> answers;
  // Answers are taken in order of arrival and not matched by id, so the checks below also prove
  // that the first open was answered first.
  for (int i = 0; i < 2; ++i) answers.push_back(text_of(agent->message(90s).value("result", Json::object())));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].find("/first"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("/second"), std::string::npos) << answers[1];
  const std::vector<std::string> got = targets();
  const auto first = std::find(got.begin(), got.end(), "/first");
  const auto second = std::find(got.begin(), got.end(), "/second");
  // Both must be found before the positions are compared: a missing /second would give end(),
  // which lies after any hit and would pass as in order.
  ASSERT_NE(first, got.end());
  ASSERT_NE(second, got.end());
  EXPECT_LT(first, second);
}

TEST_F(browser_guard_mcp, ThePagesNeverReachTheBrowsersControlPort) {
  auto agent = mcp(true);
  // The browser has to be running before its profile can hold the port, so an ordinary page is
  // opened first.
  ASSERT_FALSE(failed(call(*agent, "voro_browser_open", {{"url", server_.url("/app.html")}})));
  // The port the browser chose, as it wrote it in its profile.
  std::string port;
  // Chromium writes the port it chose on the first line of DevToolsActivePort, so one getline is
  // enough. The profile's place below the browser directory is not assumed, hence the recursive
  // search.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path() / "browser")) {
    if (entry.path().filename() != "DevToolsActivePort") continue;
    std::ifstream in(entry.path());
    std::getline(in, port);
  }
  ASSERT_FALSE(port.empty());
  const Json opened = call(*agent, "voro_browser_open", {{"url", server_.url("/control.html?" + port)}});
  ASSERT_FALSE(failed(opened)) << opened.dump();
  const std::string note = "the page tried to reach 127.0.0.1:" + port +
                           ", the control port of a browser on this computer, and was blocked";
  // The page's fetch failed ("refused" becomes its title) and an answer says why.
  std::string seen = text_of(opened);
  // The open may answer before the page's fetch has failed. Each round adds a snapshot's text to
  // what was seen, so the note and the new title may come in different answers. The title is
  // accepted in two forms, before "(200)" or before a dash. The wait's own result is not used,
  // because the checks after it fail with the whole text.
  wait_until([&] {
    if (seen.find(note) != std::string::npos && seen.find("refused (200)") != std::string::npos) return true;
    if (seen.find("refused — ") != std::string::npos && seen.find(note) != std::string::npos) return true;
    seen += text_of(call(*agent, "voro_browser_snapshot", Json::object()));
    return false;
  }, kPatience);
  EXPECT_NE(seen.find(note), std::string::npos) << seen;
  EXPECT_TRUE(seen.find("refused (200)") != std::string::npos || seen.find("refused — ") != std::string::npos) << seen;
  // Nor does the agent open it.
  const Json direct = call(*agent, "voro_browser_open", {{"url", "http://127.0.0.1:" + port + "/json/version"}});
  // A direct open by the agent is a failed call with a reason, not a page with a note.
  EXPECT_TRUE(failed(direct));
  EXPECT_NE(text_of(direct).find("is the control port"), std::string::npos) << direct.dump();
}

}  // namespace
