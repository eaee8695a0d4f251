// An agent's browser actions end to end: a real daemon in a private home, a
// shell session, each action sent as the test client's `browser-call` and
// its printed answer compared. Every name the browser looks up reaches the
// fixture on 127.0.0.1; names such as shop.test still count as outside sites.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/tests/daemon/browser/live_fixture.h"

namespace {

using browser_live::json;
using browser_live::page;
using test_support::HttpServer;

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

HttpServer::Response fixture(const HttpServer::Request& request) {
  const std::string path = path_of(request.target);
  if (path == "/list.html") {
    // More than the snapshot's 2400 bytes, all of it in view.
    std::string items;
    for (int i = 0; i < 24; ++i) {
      items += "<li><button>Item " + std::to_string(i) +
               " of the weekly shopping list, bought fresh at the farmers' market early on Saturday</button></li>";
    }
    items = "<ul>" + items + "</ul>";
    return page("<!doctype html><html><head><title>Shopping list</title><link rel=icon href='data:,'></head>"
                "<body style='font-size:10px'><h1>Shopping list</h1><p>Café au lait</p>" + items +
                "<a href='/file.bin'>the file</a>"
                "<script>console.error('the list broke'); fetch('/api/items');</script></body></html>");
  }
  if (path == "/shop.html" || path == "/") {
    return page("<!doctype html><html><head><title>Shop</title><link rel=icon href='data:,'></head><body>"
                "<p>Welcome to the shop</p><input id=p type=password autofocus>"
                "<script>let p=document.getElementById('p');p.focus();"
                "p.addEventListener('input',()=>{document.title='typed '+p.value.length;});</script></body></html>");
  }
  if (path == "/console.html") {
    return page("<!doctype html><html><head><title>Console</title><link rel=icon href='data:,'></head><body>"
                "<script>console.log('a %s b %d', 'x', 3); console.error('%o', {k: 1});"
                "console.warn('%c styled', 'color: red', [1, 2]);</script></body></html>");
  }
  if (path == "/short.html") {
    return page("<!doctype html><html><head><title>Short</title><link rel=icon href='data:,'></head><body>"
                "<p>A short page</p></body></html>");
  }
  if (path == "/alert.html") {
    return page("<!doctype html><html><head><title>Alerting</title><link rel=icon href='data:,'></head><body>"
                "<script>alert('loaded!')</script></body></html>");
  }
  if (path == "/file.bin") {
    HttpServer::Response r;
    r.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment; filename=file.bin"}};
    r.body = "binary";
    return r;
  }
  HttpServer::Response missing;
  missing.status = 404;
  return missing;
}

class browser_dispatch_done : public browser_live::LiveBrowsers {
 protected:
  browser_dispatch_done() : LiveBrowsers("voro-dispatch") {}

  void SetUp() override {
    start_daemon({{"VORO_CHROME_ARGS", "--host-resolver-rules=MAP * 127.0.0.1"}});
    s_ = shell("S");
  }

  // One action through the test client: what it printed (an error too).
  std::string call(const std::string& action, const std::string& arg = "") {
    std::vector<std::string> args = {"browser-call", s_.text(), action};
    if (!arg.empty()) args.push_back(arg);
    const voro_run::Ran ran = voro_run::dev(args);
    failed_ = ran.code != 0;
    std::string out = ran.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string port() const { return std::to_string(server_.port()); }
  std::string local(const std::string& path) const { return "http://127.0.0.1:" + port() + path; }
  std::string shop(const std::string& path) const { return "http://shop.test:" + port() + path; }

  bool served(const std::string& host) const {
    for (const HttpServer::Request& r : server_.requests()) {
      if (r.header("Host").value_or("").starts_with(host)) return true;
    }
    return false;
  }

  // Sends `open` of `url` while the user is asked, answering with `args`.
  std::string open_answered(const std::string& url, const std::vector<std::string>& args) {
    std::string out;
    std::thread asking([&] { out = call("open", url); });
    std::vector<std::string> answer = {"answer", s_.text()};
    answer.insert(answer.end(), args.begin(), args.end());
    const bool answered =
        test_support::wait_until([&] { return voro_run::run(answer).code == 0; }, test_support::kPatience);
    asking.join();
    EXPECT_TRUE(answered) << "no question came";
    return out;
  }

  HttpServer server_{fixture};
  proto::SessionId s_;
  bool failed_ = false;  // the last call's answer was an error
};

bool starts(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST_F(browser_dispatch_done, ALocalPageOpensAndIsRead) {
  const std::string opened = call("open", local("/list.html"));
  // After what the page did meanwhile (its console errors), the page opened;
  // a page this long is not shown with it.
  EXPECT_TRUE(opened.ends_with("\nopened 127.0.0.1:" + port() + "/list.html — Shopping list (200)")) << opened;
  EXPECT_TRUE(has(opened, "in the console: the list broke")) << opened;

  const std::string snap = call("snapshot");
  // What the page did since the open (the console line of its failed fetch
  // may come after the open's answer) stands before the page itself; the
  // page's own text keeps to the budget.
  const std::size_t page_start = snap.find("Shopping list — ");
  ASSERT_NE(page_start, std::string::npos) << snap;
  EXPECT_LE(snap.size() - page_start, 2400u) << snap;
  EXPECT_TRUE(snap.ends_with("\n(cut; use scope=@eN to see a part)")) << snap;
  EXPECT_TRUE(has(snap, "button \"Item 10 of the weekly")) << snap;

  const std::string found = call("find", "cafe");
  EXPECT_TRUE(starts(found, "“cafe” in 1 line:")) << found;
  EXPECT_TRUE(has(found, "Café")) << found;

  EXPECT_TRUE(has(call("console"), "the list broke"));
  const std::string network = call("network");
  EXPECT_TRUE(has(network, "GET 404 /api/items")) << network;
  EXPECT_EQ(call("back"), "there is no previous page");

  // A short page comes with its start.
  EXPECT_EQ(call("open", local("/short.html")), "opened 127.0.0.1:" + port() + "/short.html — Short (200)\nA short page");
  const std::string back = call("back");
  EXPECT_TRUE(has(back, "opened 127.0.0.1:" + port() + "/list.html — Shopping list (200)")) << back;
}

TEST_F(browser_dispatch_done, TheConsoleReadsFormattedAsThePageWroteIt) {
  call("open", local("/console.html"));
  const std::string console = call("console");
  EXPECT_FALSE(failed_) << console;
  EXPECT_TRUE(has(console, "a x b 3 (")) << console;
  EXPECT_TRUE(has(console, "error: {k: 1} (")) << console;
  EXPECT_TRUE(has(console, "warning:  styled [1, 2] (")) << console;
  EXPECT_FALSE(has(console, "%")) << console;
}

TEST_F(browser_dispatch_done, AnOutsideSiteOpensOnlyWhenTheUserAllowsIt) {
  const std::string denied = open_answered(shop("/"), {"--deny"});
  EXPECT_EQ(denied, "the user did not allow shop.test; nothing was opened");
  EXPECT_FALSE(served("shop.test"));

  const std::string allowed = open_answered(shop("/"), {});
  EXPECT_TRUE(starts(allowed, "the user allowed shop.test")) << allowed;
  EXPECT_TRUE(has(allowed, "⟦external shop.test")) << allowed;
  EXPECT_TRUE(has(allowed, "Welcome to the shop")) << allowed;
  EXPECT_TRUE(served("shop.test"));

  // Refused addresses send nothing; a script address on an outside page runs
  // nothing.
  const std::string google = call("open", "https://accounts.google.com/");
  EXPECT_TRUE(has(google, "accounts.google.com is a third-party login")) << google;
  EXPECT_FALSE(served("accounts.google.com"));
  const std::string script = call("open", "JavaScript:alert(1)");
  EXPECT_TRUE(has(script, "eval only runs on pages on this computer")) << script;
  const std::string source = call("open", "view-source:" + shop("/"));
  EXPECT_TRUE(has(source, "body_of")) << source;
  EXPECT_FALSE(has(call("snapshot"), "dialog open"));

  // The user types a password there: the site is sealed for the agent.
  input(s_, "TakeOver");
  input(s_, json{{"Text", {{"text", "hunter2"}}}});
  input(s_, json{{"GiveBack", {{"note", nullptr}, {"login", nullptr}}}});
  std::string sealed;
  ASSERT_TRUE(test_support::wait_until([&] {
    sealed = call("snapshot");
    return has(sealed, "This site is sealed");
  }, test_support::kPatience))
      << sealed;
  EXPECT_TRUE(failed_) << "the sealed-site answer is an error";
}

TEST_F(browser_dispatch_done, ADownloadAndAnAlertingPage) {
  ASSERT_TRUE(has(call("open", local("/list.html")), "opened 127.0.0.1"));
  const std::string download = call("open", local("/file.bin"));
  EXPECT_TRUE(has(download, "/file.bin is a file to download")) << download;

  const std::string alerting = call("open", local("/alert.html"));
  EXPECT_TRUE(alerting.ends_with("\nopening 127.0.0.1:" + port() + "/alert.html")) << alerting;
  const std::string next = call("snapshot");
  EXPECT_TRUE(has(next, "dialog open: alert")) << next;
}

}  // namespace
