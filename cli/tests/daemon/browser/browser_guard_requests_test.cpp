// The request guard on the paused requests of an agent's tab, played into
// the daemon's event handling with a scripted DevTools peer that records
// every answer: what goes on, what fails, what gets the blocked-site page,
// what waits for the user, and the notes the agent reads.
#include "cli/daemon/browser/guard/interception.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/blocked_page.h"
#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/tests/daemon/browser/peer_link.h"
#include "core/base64.h"
#include "core/browser_guard/verdict.h"
#include "core/cdp/connection.h"
#include "core/runner.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using guard::AskKind;

// ---- Pure rules ----

TEST(browser_guard_rules, WideTabsAndOutsideAddresses) {
  // Loopback addresses are neither wide nor external, and http or https anywhere else is both. The
  // last five rows are where the two rules part: about:blank, data:, blob:, ws: and file: make a
  // tab wide without being an outside web address. A blob: address stays non-external even though
  // an https origin is written inside it.
  struct Case {
    const char* address;
    bool wide;
    bool external;
  } cases[] = {
      {"http://127.0.0.1:5173/", false, false}, {"http://localhost:3000/a", false, false},
      {"https://app.localhost/", false, false}, {"http://[::1]:8080/", false, false},
      {"https://evil.test/", true, true},       {"http://shop.test:8080/x", true, true},
      {"about:blank", true, false},             {"data:text/html,hi", true, false},
      {"blob:https://evil.test/1", true, false}, {"ws://evil.test/", true, false},
      {"file:///tmp/a.html", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guard::makes_wide(c.address), c.wide) << c.address;
    EXPECT_EQ(guard::is_external_web_url(c.address), c.external) << c.address;
  }
}

TEST(browser_guard_rules, Patterns) {
  // Each port gives one pattern, in the order passed in. Scheme and host are wildcards, so the
  // pattern also matches that port on unrelated hosts, and telling this computer apart from them
  // is left to the decision on the paused request.
  const std::vector<Json> ports = guard::port_patterns({9222, 9333});
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].dump(), R"({"urlPattern":"*://*:9222/*","requestStage":"Request"})");
  // With no flag set only documents pause, so a narrow tab's subresources run without a round trip
  // through the daemon.
  const Json narrow = guard::page_patterns(false, false);
  EXPECT_EQ(narrow.dump(), R"({"patterns":[{"urlPattern":"*","resourceType":"Document","requestStage":"Request"}]})");
  const Json wide = guard::page_patterns(true, false);
  ASSERT_GT(wide["patterns"].size(), 3u);
  EXPECT_EQ(wide["patterns"][1]["resourceType"], "XHR");
  EXPECT_EQ(wide["patterns"][2]["resourceType"], "Fetch");
  // The loopback pattern must carry no resourceType. With a type, an image or script request to
  // 127.x would never pause and so could not be stopped.
  bool loopback_any_type = false;
  for (const Json& p : wide["patterns"]) {
    if (p["urlPattern"] == "*://127.*" && !p.contains("resourceType")) loopback_any_type = true;
  }
  EXPECT_TRUE(loopback_any_type);
  EXPECT_EQ(guard::page_patterns(false, true)["patterns"].size(), 3u);  // a forced state's API calls
  // The third flag replaces the list with a single pattern that has no type, which pauses every
  // request of the page.
  EXPECT_EQ(guard::page_patterns(false, false, true).dump(),
            R"({"patterns":[{"urlPattern":"*","requestStage":"Request"}]})");
}

TEST(browser_guard_rules, BlockedPageEscapesWhatItShows) {
  // The single quote is left as it is, so escaped text may only be placed inside double-quoted
  // attributes, as the link of the page does.
  EXPECT_EQ(guard::escape_html(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // The title is checked in both places it is written, the title element and the heading, and the
  // link is checked with quotes, an ampersand and angle brackets in its address, because all of
  // this text can come from a page.
  const std::string html =
      guard::blocked_page_html("x<y> has not been allowed", "m&m", std::make_pair(std::string("https://x/?a=\"1\"&b=<2>"),
                                                                                 std::string("Open x")));
  EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\">")) << html;
  EXPECT_NE(html.find("<title>x&lt;y&gt; has not been allowed</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>x&lt;y&gt; has not been allowed</h1><p>m&amp;m</p>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://x/?a=&quot;1&quot;&amp;b=&lt;2&gt;\">Open x</a></main></body></html>"),
            std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // Without a link pair the page has no anchor at all, which is the form used for third-party
  // logins.
  EXPECT_EQ(guard::blocked_page_html("t", "m", std::nullopt).find("<a "), std::string::npos);
  // The body must be base64, as Fetch.fulfillRequest expects, and the headers are compared as one
  // dump, so their order counts too. The policy bars every load except inline style, and no-store
  // keeps the page from being served later from the cache in place of the real site.
  const Json response = guard::blocked_page_response("r1", "<p>");
  EXPECT_EQ(response["responseCode"], 200);
  EXPECT_EQ(response["responseHeaders"].dump(),
            R"([{"name":"Content-Type","value":"text/html; charset=utf-8"},)"
            R"({"name":"Content-Security-Policy","value":"default-src 'none'; style-src 'unsafe-inline'"},)"
            R"({"name":"Cache-Control","value":"no-store"}])");
  EXPECT_EQ(response["body"], base64::encode(std::string("<p>")));
}

TEST(browser_guard_rules, Downloads) {
  // An empty type, a missing disposition or a null length leaves that header out altogether. The
  // odd capitals in content-DISPOSITION make the rows depend on header names being matched without
  // regard to case. The length is Json so that a row can pass a number where a string is usual.
  const auto headers = [](std::string type, std::optional<std::string> disposition, Json length = nullptr) {
    Json h = Json::array();
    if (!type.empty()) h.push_back(Json{{"name", "Content-Type"}, {"value", type}});
    if (disposition) h.push_back(Json{{"name", "content-DISPOSITION"}, {"value", *disposition}});
    if (!length.is_null()) h.push_back(Json{{"name", "Content-Length"}, {"value", length}});
    return h;
  };
  // The name comes from a plain filename parameter, else from the last path segment without its
  // query: report.zip?x=1 gives report.zip, /d/ gives d, and a bare / gives file. The filename*=
  // form is not read, so that row falls back to setup.exe. A size needs a string that is entirely
  // a number: "+1024" gives 1024, while "12a" and the Json number 5 give none. Headers that are
  // not a list mean no download.
  struct Case {
    const char* url;
    Json headers;
    std::optional<std::string> name;  // none: not a download
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"https://e.test/files/report.zip?x=1", headers("application/zip", std::nullopt), "report.zip", std::nullopt},
      {"https://e.test/x", headers("text/csv", "Attachment; filename=\"a b.csv\""), "a b.csv", std::nullopt},
      {"https://e.test/x", headers("application/json; charset=utf-8", std::nullopt), std::nullopt, std::nullopt},
      {"https://e.test/d/", headers("application/octet-stream", std::nullopt, "+1024"), "d", 1024},
      {"https://e.test/", headers("application/octet-stream", std::nullopt, "12a"), "file", std::nullopt},
      {"https://e.test/p/setup.exe", headers("application/x-msdownload", "attachment; filename*=UTF-8''x.exe", 5),
       "setup.exe", std::nullopt},
      {"https://e.test/page", headers("text/html", std::nullopt), std::nullopt, std::nullopt},
      {"https://e.test/page", Json("not a list"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<guard::Download> got = guard::download_of(c.url, c.headers);
    // This has to be an assertion that stops the test: past it, a present result guarantees that
    // the expected name is present as well, so both can be dereferenced.
    ASSERT_EQ(got.has_value(), c.name.has_value()) << c.url << " " << c.headers.dump();
    if (!got) continue;
    EXPECT_EQ(got->name, *c.name) << c.url;
    EXPECT_EQ(got->size, c.size) << c.url;
  }
  EXPECT_TRUE(browser_guard::is_executable_name("setup.EXE"));
  EXPECT_TRUE(browser_guard::is_executable_name("install.sh"));
  EXPECT_FALSE(browser_guard::is_executable_name("report.zip"));
}

TEST(browser_guard_rules, ControlPortsOfThisComputer) {
  // Stands in for the file system. The first line of DevToolsActivePort is the port and the second
  // a path to ignore; /bad holds port 0, which is no usable port, and any other path reads as
  // absent.
  const auto files = [](const std::string& path) -> std::optional<std::string> {
    if (path == "/p/DevToolsActivePort") return std::string("40123\n/devtools/browser/x\n");
    if (path == "/bad/DevToolsActivePort") return std::string("0\n");
    return std::nullopt;
  };
  // A port given on the command line is used directly; 0 means the browser picks one, so the
  // answer must come from the profile directory's file. Values that do not fit 16 bits, such as
  // 70000, or have trailing letters, such as 92x, give no port instead of a truncated one.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {{"chromium", "--remote-debugging-port=9222"}, 9222},
      {{"chromium", "--remote-debugging-port=0", "--user-data-dir=/p"}, 40123},  // the port it chose
      {{"chromium", "--remote-debugging-port=0", "--user-data-dir=/bad"}, std::nullopt},
      {{"chromium", "--remote-debugging-port=0", "--user-data-dir=/none"}, std::nullopt},
      {{"chromium", "--remote-debugging-port=0"}, std::nullopt},
      {{"chromium", "--remote-debugging-port=70000"}, std::nullopt},
      {{"chromium", "--remote-debugging-port=92x"}, std::nullopt},
      {{"chromium", "--remote-debugging-pipe"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(guard::devtools_port_of(c.args, files), c.port) << c.args.back();

  // Without an explicit port the scheme decides, 443 for https and 80 for http. Only the authority
  // is searched: the colon in /a:9222 belongs to the path, and the colons inside [::1] belong to
  // the host. 99999 is beyond 65535 and gives none.
  struct Address {
    const char* url;
    std::optional<std::uint16_t> port;
  } addresses[] = {
      {"http://127.0.0.1:9222/json/version", 9222}, {"ws://localhost:9222/devtools/browser/x", 9222},
      {"http://user@[::1]:9222/", 9222},           {"https://evil.test/", 443},
      {"http://evil.test/a:9222", 80},             {"http://h:99999/", std::nullopt},
      {"data:text/html,x", std::nullopt},
  };
  for (const Address& a : addresses) EXPECT_EQ(guard::port_of(a.url), a.port) << a.url;

  // The list is given unsorted and with a duplicate, and comes back as 9222, 9333.
  guard::set_control_ports({9333, 9222, 9222});
  EXPECT_EQ(guard::browser_ports(), (std::vector<std::uint16_t>{9222, 9333}));
  EXPECT_TRUE(guard::is_control_port_url("http://127.0.0.1:9222/json/version"));
  EXPECT_TRUE(guard::is_control_port_url("ws://localhost:9333/devtools/page/1"));
  EXPECT_FALSE(guard::is_control_port_url("http://evil.test:9222/"));  // not this computer
  EXPECT_FALSE(guard::is_control_port_url("http://127.0.0.1:9223/"));
  // The port list is shared by the whole process, so it is emptied here to keep 9222 and 9333 from
  // affecting the tests that run after this one.
  guard::set_control_ports({});
}

// A process of this user that listens for DevTools, as the process list shows it.
TEST(browser_guard_rules, FindsTheDevToolsPortsOfThisUsersProcesses) {
  // The shell takes "sh" as its $0 and the flag as a plain argument, so the flag shows in the
  // process list without being interpreted. "read line" blocks on the piped input, which keeps the
  // process alive until the test closes the pipe. Nothing listens on 45678: the port is found from
  // the arguments alone.
  Result<runner::Child> child = runner::spawn({.program = "/bin/sh", .args = {"-c", "read line", "sh", "--remote-debugging-port=45678"}},
                                              {.in = runner::Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().text();
  // Owning the write end here is what controls the child's lifetime; while it is open, the read
  // cannot end.
  UniqueFd in(child->take_stdin());
  const auto listed = [] {
    const std::vector<std::uint16_t> ports = guard::listening_devtools_ports();
    return std::find(ports.begin(), ports.end(), 45678) != ports.end();
  };
  // Polled, because the new program and its arguments may not be in the process list yet when
  // spawn returns.
  EXPECT_TRUE(test_support::wait_until(listed, test_support::kPatience));
  in.reset();  // it reads the end of its input and exits
  (void)child->wait();
  // One look is enough here: the child has been waited for, so its entry is gone from the process
  // list.
  EXPECT_FALSE(listed());
}

// ---- Paused requests of one tab ----

// The user's answers, given by the test: each question waits until the test
// answers it.
struct Answers {
  // Guards asked and answer, which the question threads and the test both touch.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> asked;  // "kind host", in order
  // Empty while the user is still thinking. Once set it is not cleared, so any later question in
  // the same test gets the same answer at once.
  std::optional<std::uint8_t> answer;
};
// The hook is a plain function and cannot carry the fixture along, so it reaches the current
// test's answers through this pointer. SetUp sets it before installing the hook.
Answers* answers = nullptr;

// Called by the guard away from the test's thread, and blocks there until the test calls answer().
// The question is recorded before the wait, so asked_count() can see it while it is still open.
std::uint8_t test_ask(const proto::SessionId&, AskKind kind, const std::string& host) {
  std::unique_lock<std::mutex> lock(answers->mu);
  answers->asked.push_back(std::to_string(static_cast<int>(kind)) + " " + host);
  answers->cv.notify_all();
  // The wait gives up the mutex, without which answer() could never store its value. The condition
  // also covers an answer stored before this question arrived.
  answers->cv.wait(lock, [] { return answers->answer.has_value(); });
  return *answers->answer;
}

// Registers one agent with one tab, F1, and a browser entry whose connection leads to the fake
// DevTools peer. Tests push events in through page_events::route and look at three results: the
// commands the peer received, the questions asked and the agent's notes.
class browser_guard_requests : public ::testing::Test {
 protected:
  // The hook and the connection come before the registry entries, so nothing can be routed to an
  // agent that has no one to ask or no peer to answer.
  void SetUp() override {
    answers = &answers_;
    guard::set_ask_user(&test_ask);
    connection_ = browser_test::peer_connection(devtools_);
    ASSERT_TRUE(connection_);
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = browser::agent_entry(reg, agent_, "/tmp/guard-project");
    // The same number goes into the browser entry below and into the browser-level events of the
    // control port test, so all three refer to one run of the browser.
    agent.generation = 77;
    agent.context = "ctx";
    browser::TabRecord tab;
    tab.id = 1;
    tab.target = "F1";
    tab.session = session_;
    tab.url = "about:blank";
    agent.tabs.push_back(tab);
    agent.active = 1;
    // Page-level events carry only a session id; this entry leads from it to the agent and its
    // tab.
    reg.pages[session_] = browser::PageRef{agent_, 1};
    browser::BrowserEntry entry;
    entry.key = agent.key;
    entry.connection = connection_;
    entry.generation = 77;
    reg.browsers[agent.key] = entry;
  }
  void TearDown() override {
    {
      // A question the test left open would block its thread for good, so it gets an answer now.
      // One the test already gave is kept.
      std::lock_guard<std::mutex> lock(answers_.mu);
      if (!answers_.answer) answers_.answer = 2;
    }
    answers_.cv.notify_all();
    // The question threads end once they applied their answer.
    test_support::wait_until([&] {
      std::lock_guard<std::mutex> lock(browser::registry().mu);
      // Waiting for this comes before the rest of the teardown because the question threads still
      // use answers_, the registry entry and the connection.
      return guard::pending_asks(agent_).empty();
    }, test_support::kPatience);
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      // Copied out first, since the key lives in the agent entry that the next line erases.
      const std::string key = reg.agents[agent_].key;
      reg.agents.erase(agent_);
      reg.pages.erase(session_);
      reg.browsers.erase(key);
      guard::forget_page(session_);
    }
    guard::set_ask_user(nullptr);
    // The pointer is null when SetUp stopped early, as TearDown runs even then.
    if (connection_) cdp::cdp_shutdown(*connection_);
  }

  // Runs the change under the registry mutex, and serves for reading fields as well. The callback
  // must not lock that mutex again or call notes(), which does: std::mutex is not recursive.
  void set(const std::function<void(browser::AgentEntry&)>& change) {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    change(browser::registry().agents[agent_]);
  }
  // Joins both lists, so a test need not know which one a note lands in. The order across the two
  // lists is not the order of events, which is why tests search instead of comparing positions.
  std::vector<std::string> notes() {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    const browser::AgentEntry& agent = browser::registry().agents[agent_];
    std::vector<std::string> all = agent.notes;
    all.insert(all.end(), agent.answer_notes.begin(), agent.answer_notes.end());
    return all;
  }
  // One paused request of the tab.
  void paused(const std::string& id, const std::string& url, const char* type, const char* method = "GET",
              bool main_frame = true) {
    Json params = Json::object();
    params["requestId"] = id;
    params["request"] = Json{{"url", url}, {"method", method}};
    // F1 is the tab's own target id, which marks the main frame; F2 stands for any frame inside
    // it.
    params["frameId"] = main_frame ? "F1" : "F2";
    params["resourceType"] = type;
    params["networkId"] = "N" + id;
    // The key is empty and the generation 0 because a page-level event is found by its session.
    // Browser-level events do the reverse: key and generation set, session empty.
    browser::page_events::route("", 0, "Fetch.requestPaused", session_, params);
  }
  void response(const std::string& id, const std::string& url, const Json& headers) {
    Json params = Json::object();
    params["requestId"] = id;
    params["request"] = Json{{"url", url}, {"method", "GET"}};
    params["frameId"] = "F1";
    params["resourceType"] = "Document";
    // The status code is what tells a pause at the response stage from one at the request stage,
    // since both arrive as Fetch.requestPaused.
    params["responseStatusCode"] = 200;
    params["responseHeaders"] = headers;
    browser::page_events::route("", 0, "Fetch.requestPaused", session_, params);
  }
  // The Fetch answers sent so far (Fetch.enable left out), as
  // "method requestId".
  std::vector<std::string> answered(std::size_t at_least) {
    std::vector<std::string> out;
    test_support::wait_until([&] {
      // The peer returns its whole history on each poll, so the list is rebuilt from nothing, or
      // earlier answers would be counted twice.
      out.clear();
      for (const auto& c : devtools_.commands()) {
        if (!c.method.starts_with("Fetch.") || c.method == "Fetch.enable") continue;
        const Json m = Json::parse(c.text);
        out.push_back(c.method + " " + m["params"].value("requestId", std::string()));
      }
      // Reaching the count ends the wait, but running out of patience also returns what is there,
      // so callers must check the result themselves. With 0 it is a snapshot without waiting.
      return out.size() >= at_least;
    }, test_support::kPatience);
    return out;
  }
  Json sent(const std::string& method, const std::string& id) {
    return browser_test::sent_for_request(devtools_, method, id);
  }
  std::size_t asked_count() {
    std::lock_guard<std::mutex> lock(answers_.mu);
    return answers_.asked.size();
  }
  void answer(std::uint8_t value) {
    {
      std::lock_guard<std::mutex> lock(answers_.mu);
      answers_.answer = value;
    }
    answers_.cv.notify_all();
  }

  Answers answers_;
  test_support::FakeDevtools devtools_;
  std::shared_ptr<cdp::Connection> connection_;
  // A random id keeps each test's entries apart in the registry, which all tests share.
  proto::SessionId agent_ = proto::SessionId::random();
  // Built from agent_, so it has to stay declared after it: members are initialised in declaration
  // order.
  std::string session_ = "S-guard-" + agent_.text();
};

TEST_F(browser_guard_requests, AnOutsidePageDoesNotReachThisComputer) {
  // The agent's own open of a site the user allowed.
  set([](browser::AgentEntry& a) { a.acting = true; a.granted.push_back("evil.test"); });
  paused("2", "https://evil.test/", "Document");
  set([](browser::AgentEntry& a) { a.acting = false; a.last_input_ms = 0; });
  // Neither the agent nor recent input stands behind these, and they come from inside the page.
  // Both spellings of this computer must fail, for a fetch and for an image alike, while the
  // script from a subdomain of the allowed site goes on.
  paused("3", "http://127.0.0.1:4567/secret", "Fetch", "GET", false);
  paused("4", "http://localhost:4567/img.png", "Image", "GET", false);
  paused("5", "https://cdn.evil.test/app.js", "Script", "GET", false);
  const std::vector<std::string> got = answered(4);
  EXPECT_EQ(got, (std::vector<std::string>{"Fetch.continueRequest 2", "Fetch.failRequest 3", "Fetch.failRequest 4",
                                           "Fetch.continueRequest 5"}));
  EXPECT_EQ(sent("Fetch.continueRequest", "2")["interceptResponse"], true);  // for the download check
  const std::vector<std::string> n = notes();
  // The note names the host only; the port and the path /secret are left out.
  EXPECT_NE(std::find(n.begin(), n.end(), "the page tried to reach 127.0.0.1 on this computer and was blocked"), n.end());
  EXPECT_NE(std::find(n.begin(), n.end(), "the page tried to reach localhost on this computer and was blocked"), n.end());
}

TEST_F(browser_guard_requests, APageOnItsOwnGetsTheBlockedSitePage) {
  set([](browser::AgentEntry& a) { a.acting = false; a.last_input_ms = 0; });
  // Three navigations that nobody asked for, each with its own outcome: an ordinary site gets the
  // page with a link, a login host gets the page without one, and a POST gets an empty 204.
  paused("1", "https://other.test/?q=<a>&b=\"c\"", "Document");
  paused("2", "https://accounts.google.com/o/oauth2/auth", "Document");
  paused("3", "https://other.test/post", "Document", "POST");
  const std::vector<std::string> got = answered(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "Fetch.fulfillRequest 1");
  // A body that is not valid base64 becomes an empty string, so the searches below fail with a
  // message instead of the test crashing on an empty optional.
  const std::string page = base64::decode(sent("Fetch.fulfillRequest", "1")["body"].get<std::string>()).value_or(std::string());
  EXPECT_NE(page.find("<h1>other.test has not been allowed</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("href=\"https://other.test/?q=&lt;a&gt;&amp;b=&quot;c&quot;\""), std::string::npos) << page;
  const std::string login = base64::decode(sent("Fetch.fulfillRequest", "2")["body"].get<std::string>()).value_or(std::string());
  EXPECT_NE(login.find("This page stays with you"), std::string::npos);
  EXPECT_EQ(login.find("<a "), std::string::npos);
  // A browser stays on its current document when a navigation is answered with 204, so the page
  // that tried to post is still there.
  EXPECT_EQ(sent("Fetch.fulfillRequest", "3")["responseCode"], 204);
  const std::vector<std::string> n = notes();
  EXPECT_NE(std::find(n.begin(), n.end(),
                      "the page tried to open other.test on its own and was blocked; if you need it, open it with "
                      "voro_browser_open."),
            n.end());
  EXPECT_NE(std::find(n.begin(), n.end(),
                      "the page tried to send data to other.test on its own and was blocked; if you need it, open it "
                      "with voro_browser_open."),
            n.end());
  bool third_party = false;
  for (const std::string& note : n) third_party |= note.starts_with("accounts.google.com is a third-party login");
  EXPECT_TRUE(third_party);
  // A page acting by itself must not be able to put questions in front of the user, however many
  // sites it tries.
  EXPECT_EQ(asked_count(), 0u);
}

TEST_F(browser_guard_requests, TwoNavigationsToOneHostMakeOneQuestion) {
  set([](browser::AgentEntry& a) { a.acting = true; });
  paused("1", "https://shop.test/a", "Document");
  paused("2", "https://shop.test/b", "Document");
  // The question is asked on another thread, so it has to be awaited before the pending state can
  // be compared.
  ASSERT_TRUE(test_support::wait_until([&] { return asked_count() == 1; }, test_support::kPatience));
  {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    const auto asks = guard::pending_asks(agent_);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(std::get<1>(asks[0]), "shop.test");
    // The third value counts the requests held by the question: the second navigation joined the
    // first one's question, giving 2 requests for 1 entry.
    EXPECT_EQ(std::get<2>(asks[0]), 2u);
    EXPECT_EQ(browser::registry().agents[agent_].asking, "shop.test");
  }
  EXPECT_TRUE(answered(0).empty());  // both wait
  // 0 allows. One answer releases both requests, in the order in which they paused.
  answer(0);
  const std::vector<std::string> got = answered(2);
  EXPECT_EQ(got, (std::vector<std::string>{"Fetch.continueRequest 1", "Fetch.continueRequest 2"}));
  const std::vector<std::string> n = notes();
  EXPECT_NE(std::find(n.begin(), n.end(), "the user allowed shop.test"), n.end());
  // Taken only after notes() has returned, because notes() locks the same mutex.
  std::lock_guard<std::mutex> lock(browser::registry().mu);
  const browser::AgentEntry& agent = browser::registry().agents[agent_];
  // Two released requests still add the host to the grants once.
  EXPECT_EQ(std::count(agent.granted.begin(), agent.granted.end(), "shop.test"), 1);
  EXPECT_FALSE(agent.asking.has_value());
}

TEST_F(browser_guard_requests, ARefusedNavigationShowsTheBlockedSitePage) {
  set([](browser::AgentEntry& a) { a.acting = true; });
  paused("1", "https://shop.test/a", "Document");
  ASSERT_TRUE(test_support::wait_until([&] { return asked_count() == 1; }, test_support::kPatience));
  // 1 refuses. The navigation then ends with the page instead of a network error, and the note
  // tells the agent that nothing was opened.
  answer(1);
  EXPECT_EQ(answered(1), std::vector<std::string>{"Fetch.fulfillRequest 1"});
  const std::vector<std::string> n = notes();
  EXPECT_NE(std::find(n.begin(), n.end(), "the user did not allow shop.test; nothing was opened"), n.end());
}

TEST_F(browser_guard_requests, ExecutablesFromOutsideNeverPassSilently) {
  // There is no Content-Disposition here, so application/octet-stream alone makes this a download
  // and the file name comes from the address.
  const Json exe = Json::array({Json{{"name", "Content-Type"}, {"value", "application/octet-stream"}}});
  set([](browser::AgentEntry& a) { a.acting = false; a.last_input_ms = 0; });
  response("1", "https://evil.test/setup.exe", exe);
  response("2", "https://evil.test/index.html",
           Json::array({Json{{"name", "Content-Type"}, {"value", "text/html"}}}));
  response("3", "http://127.0.0.1:4567/setup.exe", exe);  // this computer's own
  set([](browser::AgentEntry& a) { a.acting = true; });
  // The same file as the first response, but now during the agent's own action: instead of being
  // dropped it becomes a question for the user.
  response("4", "https://evil.test/setup.exe", exe);
  const std::vector<std::string> got = answered(3);
  // Exactly three answers for four responses shows that the fourth is held back until the user
  // decides.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "Fetch.fulfillRequest 1");  // an empty answer: no file
  EXPECT_EQ(sent("Fetch.fulfillRequest", "1")["responseCode"], 204);
  EXPECT_EQ(got[1], "Fetch.continueResponse 2");
  EXPECT_EQ(got[2], "Fetch.continueResponse 3");
  ASSERT_TRUE(test_support::wait_until([&] { return asked_count() == 1; }, test_support::kPatience));
  // The leading 2 is the numeric AskKind of a download question, as test_ask writes it.
  EXPECT_EQ(answers_.asked[0], "2 evil.test");
  const std::vector<std::string> n = notes();
  EXPECT_NE(std::find(n.begin(), n.end(), "the page tried to download setup.exe from evil.test on its own and was blocked"),
            n.end());
  // The user allows the one the agent's action started: it goes on, and the
  // agent's allowed downloads keep it beside this computer's own.
  answer(0);
  EXPECT_EQ(answered(4).back(), "Fetch.continueResponse 4");
  std::vector<std::string> allowed;
  set([&](browser::AgentEntry& a) { allowed = a.allowed_downloads; });
  // The file from this computer is listed too, although no question was asked for it, and it comes
  // first because it passed while the other still waited.
  EXPECT_EQ(allowed, (std::vector<std::string>{"http://127.0.0.1:4567/setup.exe", "https://evil.test/setup.exe"}));
}

TEST_F(browser_guard_requests, TheControlPortIsOutOfEveryPagesReach) {
  guard::set_control_ports({9222});
  std::string key;
  set([&](browser::AgentEntry& a) {
    key = a.key;
    // A popup the agent's page opened, with its own session.
    browser::TabRecord popup;
    // No page entry is made for this popup's session, so the guard has to find it by its target
    // id, the frame id of the paused request.
    popup.id = 2;
    popup.target = "F9";
    popup.session = session_ + "-popup";
    popup.opener = "F1";
    a.tabs.push_back(popup);
  });
  // At browser level, as the browser pauses every request to the port.
  const auto browser_paused = [&](const std::string& id, const std::string& url, const char* type, const char* frame) {
    Json params = Json::object();
    params["requestId"] = id;
    params["request"] = Json{{"url", url}, {"method", "GET"}};
    params["frameId"] = frame;
    params["resourceType"] = type;
    // A browser-level event has no session; the key and the generation lead to the browser entry,
    // and the frame id then tells which tab is meant.
    browser::page_events::route(key, 77, "Fetch.requestPaused", "", params);
  };
  browser_paused("1", "http://127.0.0.1:9222/json/version", "Fetch", "F1");
  // The port pattern has a wildcard host, so this unrelated site pauses as well and must be let
  // go.
  browser_paused("2", "http://evil.test:9222/", "Document", "F1");  // the same port elsewhere
  browser_paused("3", "http://localhost:9222/json", "Document", "F9");
  const std::vector<std::string> got = answered(3);
  EXPECT_EQ(got, (std::vector<std::string>{"Fetch.failRequest 1", "Fetch.continueRequest 2", "Fetch.failRequest 3"}));
  bool closed = false;
  for (const auto& c : devtools_.commands()) {
    const Json m = Json::parse(c.text);
    // The close command must name the popup's target and go out without a session, on the
    // browser's own channel. The value is overwritten by each close command, so a later one for
    // another target would turn it false.
    if (c.method == "Target.closeTarget") closed = m["params"]["targetId"] == "F9" && !m.contains("sessionId");
    // The answer has to return on the level where the request paused, since a request id is only
    // known to the session that reported it.
    if (c.method == "Fetch.failRequest") EXPECT_FALSE(m.contains("sessionId")) << c.text;
  }
  EXPECT_TRUE(closed);
  set([](browser::AgentEntry& a) { EXPECT_EQ(a.active, 1u); });
  const std::vector<std::string> n = notes();
  EXPECT_NE(std::find(n.begin(), n.end(),
                      "the page tried to reach 127.0.0.1:9222, the control port of a browser on this computer, and "
                      "was blocked"),
            n.end());
  // A page-level pause of its own main frame there: an empty answer, the page stays.
  paused("4", "http://127.0.0.1:9222/json/version", "Document");
  // The agent's own tab gets a 204 here, where the popup's navigation was failed and the popup
  // closed: a failed main-frame request would replace the page with an error page.
  EXPECT_EQ(answered(4).back(), "Fetch.fulfillRequest 4");
  EXPECT_EQ(sent("Fetch.fulfillRequest", "4")["responseCode"], 204);
  guard::set_control_ports({});
}

TEST_F(browser_guard_requests, ARefusedPopupClosesAndItsOpenerComesBack) {
  set([&](browser::AgentEntry& a) {
    a.acting = false;
    a.last_input_ms = 0;
    // The pair differs only in the opener: F8 names the live tab F1, F9 a target that no longer
    // exists.
    for (const char* target : {"F8", "F9"}) {
      browser::TabRecord popup;
      // target[1] is the digit after the F, so F8 becomes tab 2 and F9 tab 3.
      popup.id = target[1] == '8' ? 2 : 3;
      popup.target = target;
      popup.session = session_ + "-" + target;
      popup.opener = target[1] == '8' ? "F1" : "gone";  // the second one's opener was closed
      a.tabs.push_back(popup);
      // Written directly, because set() already holds the registry mutex while this callback runs.
      browser::registry().pages[popup.session] = browser::PageRef{agent_, popup.id};
    }
    // The popup starts as the active tab, so the check for tab 1 further down proves that the
    // guard switched back.
    a.active = 2;
  });
  const auto popup_paused = [&](const std::string& id, const char* target) {
    Json params = Json::object();
    params["requestId"] = id;
    params["request"] = Json{{"url", "https://other.test/"}, {"method", "GET"}};
    params["frameId"] = target;
    params["resourceType"] = "Document";
    browser::page_events::route("", 0, "Fetch.requestPaused", session_ + "-" + target, params);
  };
  popup_paused("1", "F8");
  popup_paused("2", "F9");
  // With its opener alive the popup is only in the way, so its request fails and it is closed. The
  // popup without an opener has no tab to return to, so it stays open and shows the blocked-site
  // page.
  EXPECT_EQ(answered(2), (std::vector<std::string>{"Fetch.failRequest 1", "Fetch.fulfillRequest 2"}));
  std::vector<std::string> closed;
  for (const auto& c : devtools_.commands()) {
    if (c.method == "Target.closeTarget") closed.push_back(Json::parse(c.text)["params"]["targetId"]);
  }
  EXPECT_EQ(closed, std::vector<std::string>{"F8"});
  set([](browser::AgentEntry& a) { EXPECT_EQ(a.active, 1u); });
  {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    // TearDown only clears the fixture's own session, so the two popup sessions are removed here.
    browser::registry().pages.erase(session_ + "-F8");
    browser::registry().pages.erase(session_ + "-F9");
    guard::forget_page(session_ + "-F8");
    guard::forget_page(session_ + "-F9");
  }
}

// ---- Many agents at once ----

struct Gate {
  // Guards open and asked. The one condition variable serves both directions: a new question wakes
  // the test, and the opened gate wakes the questions.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::size_t asked = 0;
};
Gate* gate = nullptr;

// Holds every question until the gate opens, then allows them all with 0. The count rises before
// the wait, so the test can tell when all questions are pending together.
std::uint8_t gated_ask(const proto::SessionId&, AskKind, const std::string&) {
  std::unique_lock<std::mutex> lock(gate->mu);
  ++gate->asked;
  gate->cv.notify_all();
  gate->cv.wait(lock, [] { return gate->open; });
  return 0;
}

// Twenty agents make ten navigations each, all at once, while the user has
// not answered: every question waits, the events keep flowing, and once the
// user answers every navigation goes on exactly once.
TEST(browser_guard_concurrency, TwentyAgentsNavigateWithQuestionsPending) {
  constexpr int kAgents = 20;
  constexpr int kNavigations = 10;
  Gate g;
  gate = &g;
  guard::set_ask_user(&gated_ask);
  test_support::FakeDevtools devtools;
  Result<UniqueFd> socket = holder::connect_unix(devtools.socket_path());
  ASSERT_TRUE(socket);
  std::shared_ptr<cdp::Connection> connection = *cdp::cdp_wrap_socket(std::move(*socket));
  std::vector<proto::SessionId> agents;
  std::string key;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (int i = 0; i < kAgents; ++i) {
      const proto::SessionId id = proto::SessionId::random();
      // All agents share one project path and are expected to get the same key: only one browser
      // entry is made after the loop, under the key of the last agent.
      browser::AgentEntry& agent = browser::agent_entry(reg, id, "/tmp/guard-many");
      agent.generation = 5;
      agent.acting = true;
      browser::TabRecord tab;
      tab.id = 1;
      // Every tab has the same target, so only the session id keeps the agents' events apart.
      tab.target = "F";
      tab.session = "S-many-" + id.text();
      tab.url = "about:blank";
      agent.tabs.push_back(tab);
      reg.pages[tab.session] = browser::PageRef{id, 1};
      key = agent.key;
      agents.push_back(id);
    }
    browser::BrowserEntry entry;
    entry.key = key;
    entry.connection = connection;
    entry.generation = 5;
    reg.browsers[key] = entry;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kAgents; ++i) {
    // i is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before any of it goes
    // away.
    threads.emplace_back([&, i] {
      for (int n = 0; n < kNavigations; ++n) {
        Json params = Json::object();
        params["requestId"] = std::to_string(i) + "-" + std::to_string(n);
        // Ten navigations fall on three hosts: site0 gets 0, 3, 6 and 9, site1 gets 1, 4 and 7,
        // site2 gets 2, 5 and 8. Each agent therefore raises three questions, not ten.
        params["request"] = Json{{"url", "https://site" + std::to_string(n % 3) + ".test/" + std::to_string(n)},
                                 {"method", "GET"}};
        params["frameId"] = "F";
        params["resourceType"] = "Document";
        browser::page_events::route("", 0, "Fetch.requestPaused", "S-many-" + agents[i].text(), params);
      }
    });
  }
  // The gate is still closed here, so the joins can only finish if routing an event never waits
  // for the user.
  for (std::thread& t : threads) t.join();
  {
    std::unique_lock<std::mutex> lock(g.mu);
    // 20 agents with 3 hosts each make 60 questions, all open at the same time. One agent's
    // question for a host must not stand in for another agent's.
    EXPECT_TRUE(g.cv.wait_for(lock, test_support::kPatience, [&] { return g.asked == kAgents * 3; })) << g.asked;
    // Set under the mutex, so that no question thread can check the gate, find it closed and then
    // miss the wake-up.
    g.open = true;
  }
  g.cv.notify_all();
  const auto continued = [&] {
    std::size_t n = 0;
    for (const auto& c : devtools.commands()) n += c.method == "Fetch.continueRequest";
    return n;
  };
  // Waits for all 200. The count is compared for equality, so a request continued twice would not
  // pass as a success once it is seen.
  EXPECT_TRUE(test_support::wait_until([&] { return continued() == kAgents * kNavigations; }, test_support::kPatience))
      << continued();
  // Each agent's requests went on in the order they paused.
  std::map<std::string, int> last;
  // The order is checked per agent and host, because the three questions of one agent may be
  // released in any order among themselves. For id 7-4 the agent is 7 and 4 % 3 is 1, so the key
  // is 7b and the number before it must be below 4. The strict comparison also catches a request
  // sent twice.
  for (const auto& c : devtools.commands()) {
    if (c.method != "Fetch.continueRequest") continue;
    const std::string id = Json::parse(c.text)["params"]["requestId"].get<std::string>();
    const std::string agent = id.substr(0, id.find('-'));
    const int n = std::stoi(id.substr(id.find('-') + 1));
    if (last.contains(agent + (n % 3 == 0 ? "a" : n % 3 == 1 ? "b" : "c"))) {
      EXPECT_LT(last[agent + (n % 3 == 0 ? "a" : n % 3 == 1 ? "b" : "c")], n) << id;
    }
    last[agent + (n % 3 == 0 ? "a" : n % 3 == 1 ? "b" : "c")] = n;
  }
  // The last command can reach the peer before its question is taken off the list. The question
  // threads use the local gate and the registry entries, so both must outlive them.
  EXPECT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    for (const proto::SessionId& id : agents) {
      if (!guard::pending_asks(id).empty()) return false;
    }
    return true;
  }, test_support::kPatience));
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // This test has no fixture to clean up for it, so every session, page and agent it added to
    // the shared registry is removed by hand.
    for (const proto::SessionId& id : agents) {
      guard::forget_page("S-many-" + id.text());
      reg.pages.erase("S-many-" + id.text());
      reg.agents.erase(id);
    }
    reg.browsers.erase(key);
  }
  // The hook is cleared before the gate goes out of scope, so no later question can reach it
  // through the stored pointer.
  guard::set_ask_user(nullptr);
  cdp::cdp_shutdown(*connection);
}

}  // namespace
