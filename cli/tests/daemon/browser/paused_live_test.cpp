// The page's requests as the agents' real browser pauses them: a state the
// agent forces on a page of one port that calls the API of another, the page's
// own failed calls in the live view, and the page's load progress. A real
// daemon in a private home drives Debian's chromium; both servers listen on
// 127.0.0.1.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/daemon/browser/live_fixture.h"
#include "core/times.h"

namespace {

using browser_live::json;
using browser_live::page;
using test_support::HttpServer;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// The app: it asks its API (on another port when "api" is given) and puts
// what came back in its title; an answer that is not ok shows its banner.
const char* const kApp = R"(<!doctype html><html><head><title>waiting</title><link rel=icon href='data:,'></head>
<body><div id=banner hidden>Something went wrong</div><script>
(async () => {
  const api = new URLSearchParams(location.search).get('api') || '';
  try {
    const r = await fetch(api + '/api/items?t=' + Date.now(), {credentials: api ? 'include' : 'same-origin'});
    if (!r.ok) {
      document.getElementById('banner').hidden = false;
      document.title = 'banner ' + r.status + ' ' + r.headers.get('content-type') + ' ' + r.headers.get('cache-control');
      return;
    }
    const j = await r.json();
    window.got = j;
    document.title = 'items ' + j.items.length + ' total ' + j.total;
  } catch (e) {
    document.title = 'rejected';
  }
})();
</script></body></html>)";

class browser_paused_live : public browser_live::LiveBrowsers {
 protected:
  browser_paused_live() : LiveBrowsers("voro-paused") {}

  void SetUp() override {
    start_daemon();
    s_ = shell("S");
  }

  std::string call(const std::string& action, const std::string& arg = "") {
    std::vector<std::string> args = {"browser-call", s_.text(), action};
    if (!arg.empty()) args.push_back(arg);
    std::string out = voro_run::dev(args).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string mock(const std::string& state) {
    return call("mock", json{{"state", state}, {"match", nullptr}, {"url", nullptr}}.dump());
  }

  std::string title() { return call("eval", json{{"js", "document.title"}}.dump()); }

  // Reloads the page and waits until its title holds `piece`; the last title.
  std::string reloaded_until(const std::string& piece) {
    (void)call("reload");
    std::string last;
    const bool seen = test_support::wait_until(
        [&] {
          last = title();
          return has(last, piece);
        },
        test_support::kPatience);
    EXPECT_TRUE(seen) << "waited for " << piece << ", the title: " << last;
    return last;
  }

  HttpServer::Response api(const HttpServer::Request& request) {
    HttpServer::Response r;
    const std::string origin = request.header("Origin").value_or("*");
    r.headers = {{"Content-Type", "application/json"},
                 {"Access-Control-Allow-Origin", origin},
                 {"Access-Control-Allow-Credentials", "true"}};
    if (path_of(request.target) != "/api/items") {
      r.status = 404;
      return r;
    }
    // When the page asked ("t", its clock) and when the call came here.
    const std::size_t t = request.target.find("t=");
    if (t != std::string::npos) {
      const std::uint64_t asked = std::stoull(request.target.substr(t + 2));
      std::lock_guard<std::mutex> lock(mu_);
      delays_.push_back(static_cast<std::int64_t>(times::now_ms()) - static_cast<std::int64_t>(asked));
    }
    r.body = R"({"items":[1,2],"total":2})";
    return r;
  }

  std::vector<std::int64_t> delays() {
    std::lock_guard<std::mutex> lock(mu_);
    return delays_;
  }

  std::mutex mu_;
  std::vector<std::int64_t> delays_;  // guarded by mu_
  HttpServer api_{[this](const HttpServer::Request& r) { return api(r); }};
  HttpServer app_{[](const HttpServer::Request& r) {
    if (path_of(r.target) == "/app.html") return page(kApp);
    if (path_of(r.target) == "/other.html") {
      return page("<!doctype html><title>Other</title><link rel=icon href='data:,'><p>another page");
    }
    HttpServer::Response missing;
    missing.status = 404;
    return missing;
  }};
  proto::SessionId s_;
};

TEST_F(browser_paused_live, ForcedStatesOnAnotherPortsApi) {
  const std::string api = "http://127.0.0.1:" + std::to_string(api_.port());
  const std::string app = "http://127.0.0.1:" + std::to_string(app_.port()) + "/app.html?api=" + api;
  ASSERT_TRUE(has(call("open", app), "opened")) << "the app did not open";
  EXPECT_TRUE(has(reloaded_until("items"), "items 2 total 2"));

  // A 500 the page of port A may read across origins, credentials and all:
  // its banner shows.
  const std::string forced = mock("Error");
  EXPECT_TRUE(has(forced, "answer 500")) << forced;
  const std::size_t served_before = api_.requests().size();
  EXPECT_TRUE(has(reloaded_until("banner"), "\"banner 500 application/json no-store\""));
  EXPECT_TRUE(has(call("eval", json{{"js", "document.getElementById('banner').hidden"}}.dump()), "false"));
  EXPECT_EQ(api_.requests().size(), served_before) << "the forced error reached the server";

  // The server's answer, emptied and then filled.
  ASSERT_TRUE(has(mock("Empty"), "empty lists"));
  EXPECT_TRUE(has(reloaded_until("items"), "items 0 total 0"));
  ASSERT_TRUE(has(mock("Huge"), "long lists"));
  EXPECT_TRUE(has(reloaded_until("items"), "items 120 total 2"));
  EXPECT_TRUE(has(call("eval", json{{"js", "window.got.items.length + ':' + window.got.items[119]"}}.dump()), "\"120:2\""));

  ASSERT_TRUE(has(mock("Offline"), "offline"));
  EXPECT_TRUE(has(reloaded_until("rejected"), "\"rejected\""));

  // Late by 3 s at the server, after the page asked.
  ASSERT_TRUE(has(mock("Slow"), "3 s later"));
  const std::size_t seen = delays().size();
  EXPECT_TRUE(has(reloaded_until("items"), "items 2 total 2"));
  const std::vector<std::int64_t> after = delays();
  ASSERT_GT(after.size(), seen);
  EXPECT_GE(after.back(), 3000);

  // Leaving the page takes the state with it, and the agent hears of it.
  ASSERT_TRUE(has(mock("Error"), "answer 500"));
  const std::string left = call("open", "http://127.0.0.1:" + std::to_string(app_.port()) + "/other.html");
  const std::string next = has(left, "left with") ? left : call("snapshot");
  EXPECT_TRUE(has(next, "the forced state (error) left with the previous page")) << left << "\n" << next;
}

// A page whose own API call fails: its failure line, and the live view's
// count of the page's failed requests; the load progress moved up to idle.
class browser_events_live : public browser_live::LiveBrowsers {
 protected:
  browser_events_live() : LiveBrowsers("voro-events") {}
  HttpServer app_{[](const HttpServer::Request& r) {
    if (path_of(r.target) == "/list.html") {
      return page("<!doctype html><title>List</title><link rel=icon href='data:,'><p>the list"
                  "<script>fetch('/api/items')</script>");
    }
    HttpServer::Response missing;
    missing.status = 404;
    return missing;
  }};
};

TEST_F(browser_events_live, AFailedApiCallInTheLineAndTheLiveView) {
  start_daemon();
  watch();
  const proto::SessionId s = shell("S");
  const std::string url = "http://127.0.0.1:" + std::to_string(app_.port()) + "/list.html";
  const voro_run::Ran opened = voro_run::dev({"browser-call", s.text(), "open", url});
  ASSERT_TRUE(has(opened.out, "opened")) << opened.out;
  std::optional<json> state = state_when(s, [](const json& st) { return st["failed"] == 1; });
  ASSERT_TRUE(state);
  // The browser's own console line for the 404 is the request, not an error of the page.
  EXPECT_EQ((*state)["errors"], 0);
  std::string errors;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        errors = voro_run::dev({"browser-call", s.text(), "errors"}).out;
        return has(errors, "GET /api/items 404");
      },
      test_support::kPatience))
      << errors;

  // The load went 30, 70, 90 and back to 0 once the network was idle.
  state_when(s, [](const json& st) { return st["progress"] == 0 && st["failed"] == 1; });
  std::vector<int> progress;
  for (const json& st : states(s)) {
    const int p = st["progress"].get<int>();
    if (progress.empty() || progress.back() != p) progress.push_back(p);
  }
  // The page's own load is the last one that started at 30.
  std::vector<int> load;
  for (int p : progress) {
    if (p == 30) load.clear();
    load.push_back(p);
  }
  EXPECT_EQ(load, (std::vector<int>{30, 70, 90, 0})) << ::testing::PrintToString(progress);
}

}  // namespace

namespace {

// The guard on what a page does: a form it posts by itself to another site,
// and a download the agent's click starts, which the user refuses. Every
// name resolves to the fixture on 127.0.0.1; other.test counts as outside.
class browser_paused_guard : public browser_live::LiveBrowsers {
 protected:
  browser_paused_guard() : LiveBrowsers("voro-paused-guard") {}

  void SetUp() override {
    start_daemon({{"VORO_CHROME_ARGS", "--host-resolver-rules=MAP * 127.0.0.1"}});
    s_ = shell("S");
  }

  std::string call(const std::string& action, const std::string& arg = "") {
    std::vector<std::string> args = {"browser-call", s_.text(), action};
    if (!arg.empty()) args.push_back(arg);
    std::string out = voro_run::dev(args).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Runs `action` while the user is asked; answers with `args` once the
  // session asks the user's permission with a sentence holding `question`.
  std::string answered(const std::string& action, const std::string& arg, const std::string& question,
                       const std::vector<std::string>& args) {
    std::string out;
    std::thread asking([&] { out = call(action, arg); });
    std::string listed;
    const bool asked = test_support::wait_until(
        [&] {
          const std::optional<proto::SessionInfo> info = daemon_->info(s_);
          listed = info && info->permission ? info->permission->sentence : "";
          return has(listed, question);
        },
        test_support::kPatience);
    std::vector<std::string> answer = {"answer", s_.text()};
    answer.insert(answer.end(), args.begin(), args.end());
    const bool sent =
        test_support::wait_until([&] { return voro_run::run(answer).code == 0; }, test_support::kPatience);
    asking.join();
    EXPECT_TRUE(asked) << "asked: " << listed;
    EXPECT_TRUE(sent);
    return out;
  }

  bool served(const std::string& path) const {
    for (const HttpServer::Request& r : server_.requests()) {
      if (path_of(r.target) == path) return true;
    }
    return false;
  }

  std::string port() const { return std::to_string(server_.port()); }

  HttpServer server_{[](const HttpServer::Request& r) {
    const std::string path = path_of(r.target);
    if (path == "/form.html") {
      // The page sends its form by itself, a while after it opened.
      // The page sends its form by itself, a while after it opened, and
      // says so to this server 300 ms later (it is still there: the post
      // got nothing to show).
      return page("<!doctype html><title>Form</title><link rel=icon href='data:,'><form method=post>"
                  "<input name=a value=1></form><script>const f = document.forms[0];"
                  "f.action = 'http://other.test:' + location.port + '/collect';"
                  "setTimeout(() => { f.submit(); setTimeout(() => fetch('/after-send'), 300); }, 1000);</script>");
    }
    if (path == "/files.html") {
      return page("<!doctype html><title>Files</title><link rel=icon href='data:,'>"
                  "<a href='/report.zip'>the report</a>");
    }
    if (path == "/report.zip") {
      HttpServer::Response zip;
      zip.headers = {{"Content-Type", "application/zip"}};
      zip.body = "PK-not-really";
      return zip;
    }
    HttpServer::Response r404;
    r404.status = r.method == "POST" ? 200 : 404;
    return r404;
  }};
  proto::SessionId s_;
};

TEST_F(browser_paused_guard, APageSendsNothingByItselfAndADownloadWaitsForTheUser) {
  ASSERT_TRUE(has(call("open", "http://127.0.0.1:" + port() + "/form.html"), "opened"));
  // No agent action runs meanwhile: the page did it on its own.
  ASSERT_TRUE(test_support::wait_until([&] { return served("/after-send"); }, test_support::kPatience));
  const std::string next = call("snapshot");
  EXPECT_TRUE(has(next, "the page tried to send data to other.test on its own and was blocked")) << next;
  EXPECT_FALSE(served("/collect"));
  EXPECT_TRUE(has(call("eval", R"({"js":"document.title"})"), "Form")) << "the 204 kept the page";

  const std::string files = "http://other.test:" + port() + "/files.html";
  ASSERT_TRUE(has(answered("open", files, "other.test", {}), "the user allowed other.test"));
  const std::string snapshot = call("snapshot");
  const std::size_t ref = snapshot.find("@e");
  ASSERT_NE(ref, std::string::npos) << snapshot;
  const std::string target = snapshot.substr(ref, snapshot.find_first_not_of("@e0123456789", ref) - ref);
  const std::string clicked =
      answered("click", json{{"target", target}, {"double", false}}.dump(), "Will download report.zip", {"--deny"});
  EXPECT_TRUE(has(clicked, "the user did not allow it; nothing was downloaded")) << clicked;
}

}  // namespace
