// The captures of an agent's pages in a real headless Chromium, through the
// daemon's own browser code in this process: the gallery of a shop's orders
// page in its four states with its card, the width and theme grid, and the
// visual audit of a turn that makes two buttons overlap. The budgets' clock
// stands still here, so a loaded machine never runs them out.
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/browser/matrix/capture.h"
#include "cli/daemon/browser/states/card.h"
#include "cli/daemon/browser/states/gallery.h"
#include "cli/daemon/browser/states/probes.h"
#include "core/cdp/connection.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/tools/tabs.h"
#include "cli/daemon/visual/audit.h"
#include "cli/daemon/visual/probe.h"
#include "cli/daemon/visual/worker.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/paths.h"
#include "core/show/store.h"
#include "tests/support/http_server.h"

namespace gallery_live_test {

using test_support::HttpServer;

// The orders page shows nothing until its API answers; on an error it logs
// and spins. Its table needs 600 pixels: a phone scrolls sideways, and so
// does a desktop once the full state has lengthened its unwrapped notes.
const char* const kOrders = R"(<!doctype html><meta name=viewport content="width=device-width">
<link rel=icon href=data:,><title>Orders</title>
<style>body{margin:0;font:16px sans-serif}table{min-width:600px}td{white-space:nowrap}</style><div id=root></div>
<script>
fetch('/api/orders').then(r => { if (!r.ok) throw new Error('HTTP ' + r.status); return r.json(); })
  .then(rows => {
    const root = document.getElementById('root');
    root.innerHTML = rows.length ? '<h1>Orders</h1><table id=orders>' +
        rows.map(o => '<tr><td>' + o.id + '</td><td>' + o.name + '</td><td>' + o.note + '</td></tr>').join('') +
        '</table>'
      : '<h1>Orders</h1><p>No orders yet</p>';
  })
  .catch(e => { console.error('orders failed: ' + e.message);
                document.getElementById('root').innerHTML = '<div class=spinner>Loading...</div>'; });
</script>)";

// The app page whose style sheet the agent's turn edits.
const char* const kApp = R"(<!doctype html><meta name=viewport content="width=device-width">
<link rel=icon href=data:,><title>App</title>
<link rel=stylesheet href=/App.css><h1>Checkout</h1>
<div class=bar><button id=pay>Pay</button><button id=cancel>Cancel</button></div>)";

// Pay covers 20 to 140 pixels from the left and Cancel 200 to 320, so they stand 60 pixels apart
// and both fit a phone 375 pixels wide. The audit test searches this text for Cancel's rule, so a
// change here must keep that rule as it is written there.
const char* const kCssBefore =
    "body{margin:0;font:16px sans-serif;background:#fff}\n.bar{position:relative;height:60px}\n"
    "button{position:absolute;top:10px;width:120px;height:40px}\n#pay{left:20px}\n#cancel{left:200px}\n";

// Pages for the probes, by name.
const std::map<std::string, std::string>& probe_pages() {
  // The lambda runs once, on the first call, because the page with many rows is put together in a
  // loop and cannot stand in the initializer list.
  static const std::map<std::string, std::string> pages = [] {
    std::map<std::string, std::string> p = {
        {"over1", "<div style='width:calc(100vw + 1px);height:10px'></div>"},
        {"over-div", "<div style='width:1300px;height:10px'></div>"},
        {"loading", "<main><section><p>Loading...</p></section></main>"},
        {"image", "<img src='data:image/gif;base64,R0lGODlhAQABAAAAACw=' width=40 height=40>"},
        {"hidden-spinner", "<p>Ready</p><div class='Big-SPINNER' style='display:none'>x</div>"},
        {"errors", "<p>Ready</p><script src='/src/Orders.js'></script>"},
        {"rows", "<button>Save</button><button>Save</button><a href='#'>Save</a><img src='/assets/logo.png' "
                 "width=10 height=10><a href='#'><svg width=10 height=10></svg>Home</a>"
                 "<p style='font:bold 20px sans-serif'>Big</p><p style='font:bold 18px sans-serif'>Small</p>"},
    };
    std::string many;
    // One paragraph more than the 400 elements that the layout probe returns, so that its cut is
    // reached with the smallest page.
    for (int i = 0; i < 401; ++i) many += "<p>row " + std::to_string(i) + "</p>";
    p["many"] = many;
    return p;
  }();
  return pages;
}

// Serves its pages from a local server whose handler is a method of the fixture, so script and
// style files can come from the temporary home. A test can thus rewrite a file and have the next
// load show it.
class browser_gallery : public browser_test::InProcessBrowser {
 protected:
  void SetUp() override {
    InProcessBrowser::SetUp();
    // A skip in the base class returns from the base method alone, so it has to be asked for here
    // before going on.
    if (IsSkipped()) return;
    css_ = home_.write("App.css", kCssBefore);
    // Returns the same instant at each call, so the time that a budget measures as used is zero.
    states::set_budget_clock([] { return std::chrono::steady_clock::time_point{}; });
  }
  void TearDown() override {
    // The clock is set for the process, not for this object, and would otherwise stay frozen for
    // later tests. GoogleTest runs TearDown after a skipped SetUp too, where the reset does no
    // harm.
    states::set_budget_clock({});
    InProcessBrowser::TearDown();
  }
  // Pages are sent as no-store, so that a reload fetches them again instead of using a copy. A
  // branch that assigns the headers replaces the whole list, not just the content type.
  HttpServer::Response serve(const HttpServer::Request& request) {
    HttpServer::Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    if (request.target == "/orders") {
      r.body = kOrders;
    } else if (request.target == "/api/orders") {
      r.headers = {{"Content-Type", "application/json"}};
      // The real answer of the API: two orders, one with a long note that does not wrap. The
      // gallery's states are made from simulated answers instead.
      r.body = R"([{"id":1,"name":"Green tea","note":"Loose leaves from the hills, picked in spring"},)"
               R"({"id":2,"name":"Cake","note":"Baked today"}])";
    } else if (request.target.rfind("/src/", 0) == 0) {
      r.headers = {{"Content-Type", "text/javascript"}};
      // Dropping the leading slash turns "/src/Orders.js" into a path below the home, the same
      // relative path that the console summary is expected to name. A missing file gives an empty
      // body with status 200.
      std::ifstream in(home_.path() / request.target.substr(1));
      std::stringstream text;
      text << in.rdbuf();
      r.body = text.str();
    } else if (request.target.rfind("/probe/", 0) == 0) {
      // Skips the seven characters of "/probe/" to get the page's name. The lookup throws on a
      // name that is not in the map.
      r.body = "<!doctype html><link rel=icon href=data:,><title>Probe</title><style>body{margin:0}</style>" +
               probe_pages().at(request.target.substr(7));
    } else if (request.target == "/app") {
      r.body = kApp;
    } else if (request.target == "/App.css") {
      // no-store is repeated because this assignment drops the headers set above. The audit test
      // changes the file between two loads, and a kept copy would hide the change.
      r.headers = {{"Content-Type", "text/css"}, {"Cache-Control", "no-store"}};
      // Read anew for each request, so an edit shows without restarting the server.
      std::ifstream in(css_);
      std::stringstream text;
      text << in.rdbuf();
      r.body = text.str();
    } else {
      r.status = 404;
    }
    return r;
  }
  Result<proto::BrowserOutput> call(proto::BrowserCall c) { return browser::run_browser_actions(state_, agent_, c); }
  // Copies the addresses while holding the registry's lock, so the result stays valid afterwards.
  // The caller must not hold that lock already, as the mutex is not recursive. An agent unknown to
  // the registry gives an empty list.
  std::vector<std::string> tab_urls() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    std::vector<std::string> urls;
    if (auto it = reg.agents.find(agent_); it != reg.agents.end()) {
      for (const browser::TabRecord& t : it->second.tabs) urls.push_back(t.url);
    }
    return urls;
  }

  std::filesystem::path css_;
  // Declared after css_, so the server is destroyed first and its handler cannot read a path that
  // is already gone.
  HttpServer server_{[this](const HttpServer::Request& r) { return serve(r); }};
};

// A final newline adds no empty line, so the last element is the last line of text. Empty lines in
// between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a script in the page and returns its value as JSON. The reply holds it under "result" and
// then "value"; if either is missing, or the request fails, null comes back, and a failure is also
// recorded in the test. A script that returns a promise needs `await`, or the promise itself would
// be the result.
nlohmann::ordered_json evaluate(const browser::AgentPage& page, const std::string& script, bool await) {
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  params["expression"] = script;
  params["returnByValue"] = true;
  if (await) params["awaitPromise"] = true;
  Result<nlohmann::ordered_json> reply =
      cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params, std::chrono::seconds(30));
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().text());
  return reply ? reply->value("result", nlohmann::ordered_json::object()).value("value", nlohmann::ordered_json())
               : nlohmann::ordered_json();
}

TEST_F(browser_gallery, PageProbes) {
  struct Case {
    const char* page;
    std::optional<std::string> overflow;
    bool blank, busy;
  } cases[] = {
      {"over1", std::nullopt, true, false},  // an overflow of exactly 1 pixel is none
      {"over-div", "scrolls horizontally (width 1300): div", true, false},
      {"loading", std::nullopt, false, true},
      {"image", std::nullopt, false, false},
      {"hidden-spinner", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::optional<browser::AgentPage> page = open_page(server_.url(std::string("/probe/") + c.page), "Probe", false);
    ASSERT_TRUE(page);
    EXPECT_EQ(states::overflow_probe(*page), c.overflow);
    EXPECT_EQ(states::blank_busy_probe(*page), std::make_pair(c.blank, c.busy));
  }
}

TEST_F(browser_gallery, TheConsoleSummaryNamesTheProjectFileOfTheFirstError) {
  home_.write("src/Orders.js",
              "const rows = [];\nconsole.error('orders failed: ' + rows.length);\nconsole.error('again');\n");
  std::optional<browser::AgentPage> page = open_page(server_.url("/probe/errors"), "Probe");
  ASSERT_TRUE(page);
  std::optional<std::string> summary;
  // Console messages reach the daemon's code some time after the load. Waiting for the count of 2
  // avoids comparing a summary that has seen just the first error.
  EXPECT_TRUE(test_support::wait_until([&] {
    summary = states::console_summary(*page);
    return summary && summary->rfind("2 ", 0) == 0;
  })) << summary.value_or("(none)");
  EXPECT_EQ(summary, "2 console errors: orders failed: 0 — src/Orders.js:2");
}

TEST_F(browser_gallery, TheLayoutProbesRows) {
  using vorod::visual::ElementKind;
  std::optional<browser::AgentPage> page = open_page(server_.url("/probe/rows"), "Probe");
  ASSERT_TRUE(page);
  std::optional<vorod::visual::Screen> screen =
      vorod::visual::screen_of_answer(evaluate(*page, vorod::visual::layout_probe_script(), true));
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->complete);
  // Looks an element up by kind, name and its number among equals: the two Save buttons are 0 and
  // 1, while the Save link starts again at 0. The pointer leads into screen->elements, so it must
  // not be used once `screen` is assigned anew below.
  auto find = [&](ElementKind kind, const std::string& name, std::uint32_t dup) -> const vorod::visual::Element* {
    for (const auto& e : screen->elements) {
      if (e.kind == kind && e.name == name && e.dup == dup) return &e;
    }
    return nullptr;
  };
  EXPECT_TRUE(find(ElementKind::Button, "Save", 0));
  EXPECT_TRUE(find(ElementKind::Button, "Save", 1));
  EXPECT_TRUE(find(ElementKind::Link, "Save", 0));
  // The picture has no alt text, so the last part of its address serves as the name.
  EXPECT_TRUE(find(ElementKind::Image, "logo.png", 0));
  EXPECT_TRUE(find(ElementKind::Link, "Home", 0));
  // The drawing inside the Home link must not turn up as an image of its own without a name; the
  // link already stands for it.
  for (const auto& e : screen->elements) EXPECT_NE(e.kind == ElementKind::Image && e.name.empty(), true);  // the svg in the link
  // Both are bold and differ by two pixels: 20 counts as large and 18 does not, so the limit for
  // bold text lies between them.
  const vorod::visual::Element* big = find(ElementKind::Text, "Big", 0);
  const vorod::visual::Element* small = find(ElementKind::Text, "Small", 0);
  ASSERT_TRUE(big && small);
  EXPECT_TRUE(big->large);
  EXPECT_FALSE(small->large);
  // The highest contrast there is: (1 + 0.05) / (0 + 0.05) = 21 for relative luminances 1 and 0.
  EXPECT_FLOAT_EQ(big->contrast, 21.0f);  // black on white

  page = open_page(server_.url("/probe/many"), "Probe", false);
  ASSERT_TRUE(page);
  screen = vorod::visual::screen_of_answer(evaluate(*page, vorod::visual::layout_probe_script(), true));
  ASSERT_TRUE(screen);
  // Of the 401 paragraphs 400 are returned, and the cut is reported by `complete` being false.
  EXPECT_EQ(screen->elements.size(), 400u);
  EXPECT_FALSE(screen->complete);
}

TEST_F(browser_gallery, TheCaptureTabStaysOutOfTheTabListAndTheLiveView) {
  const std::string url = server_.url("/orders");
  ASSERT_TRUE(open_page(url, "Orders"));
  browser::Registry& reg = browser::registry();
  std::uint32_t own = 0;
  {
    // The lock is held just for this copy; the watching thread and open_hidden_tab come later.
    std::lock_guard<std::mutex> lock(reg.mu);
    own = reg.agents.at(agent_).active;
  }
  // Every state of the registry the live view could be built from while
  // capture tabs open and close: never a second tab, never another active
  // tab than the agent's.
  struct Watch {
    // A reference to the shared registry, so its lock must be held for each look at the agents.
    // `agent` is a reference too and must outlive the thread.
    browser::Registry& reg;
    const proto::SessionId& agent;
    std::uint32_t own;
    std::size_t most = 0;
    bool wrong_active = false, stop = false;
    // Must stay the last member: members are initialized in the order of declaration, and the
    // thread starts reading the others at once.
    std::thread thread{[this] {
      std::unique_lock<std::mutex> lock(reg.mu);
      while (!stop) {
        if (auto it = reg.agents.find(agent); it != reg.agents.end()) {
          const proto::LiveState view = browser::agent_view(it->second);
          most = std::max({most, view.tabs.size(), tools::tab_lines(it->second).size()});
          wrong_active = wrong_active || view.active != own;
        }
        // Gives the lock up while it waits and has it again on waking, so each look above happens
        // under the lock. A wake without a change merely repeats the check.
        reg.changed.wait(lock);
      }
    }};
    // An ASSERT that fails in the loop below leaves the test early. The thread must be joined even
    // then, because destroying a joinable std::thread ends the process.
    ~Watch() { end(); }
    void end() {
      // Called explicitly and again by the destructor; the second call finds the thread joined and
      // returns.
      if (!thread.joinable()) return;
      {
        // Setting `stop` under the lock keeps the notification from falling between the thread's
        // check and its wait, where it would be lost. The join comes after the block, since the
        // thread needs the same lock to wake up.
        std::lock_guard<std::mutex> lock(reg.mu);
        stop = true;
        reg.changed.notify_all();
      }
      thread.join();
    }
  } watch{reg, agent_, own};
  for (int i = 0; i < 3; ++i) {
    // Lives for one pass of the loop, so three capture tabs are opened one after the other. The
    // lock taken further down is declared later and therefore released before the capture is
    // destroyed.
    Result<browser::CaptureTab> capture = browser::open_hidden_tab(agent_);
    ASSERT_TRUE(capture) << capture.error().text();
    // The capture tab goes by a fixed number. The registry can find its record by that number
    // while the views built by the watcher must not show it.
    EXPECT_EQ(capture->page().tab, browser::kCaptureTab);
    std::lock_guard<std::mutex> lock(reg.mu);
    const browser::TabRecord* record = browser::find_tab(reg.agents.at(agent_), browser::kCaptureTab);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->target, capture->target());
  }
  // Joining first makes it safe to read the results without the lock. A maximum of exactly 1 also
  // proves that the watcher saw the agent's own tab at least once.
  watch.end();
  EXPECT_EQ(watch.most, 1u);
  EXPECT_FALSE(watch.wrong_active);
  EXPECT_EQ(tab_urls(), std::vector<std::string>{url});
  // The captures took no tab number: the agent's next tab is the one after its own.
  ASSERT_TRUE(open_page(server_.url("/probe/image"), "Probe"));
  std::lock_guard<std::mutex> lock(reg.mu);
  EXPECT_EQ(reg.agents.at(agent_).active, own + 1);
}

TEST_F(browser_gallery, TheFourStatesOfTheOrdersPageWithTheirCard) {
  const std::string url = server_.url("/orders");
  ASSERT_TRUE(open_page(url, "Orders"));
  // Takes address, both directions and generation as copies under the lock, so two moments can be
  // compared as a whole. It relies on the agent having an active tab.
  auto history = [&] {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const browser::AgentEntry& agent = reg.agents.at(agent_);
    const browser::TabRecord* tab = browser::find_tab(agent, agent.active);
    return std::make_tuple(tab->url, tab->can_back, tab->can_forward, tab->generation);
  };
  // The tab's history is read after its load: the first page after the
  // blank one can go back.
  ASSERT_TRUE(test_support::wait_until([&] { return std::get<1>(history()); }));
  // Taken after the wait above; an earlier copy could differ from the later one just because the
  // history had not been read yet.
  const auto before = history();
  // No address is given, so the agent's current page is the one captured.
  Result<proto::BrowserOutput> out = call(proto::BrowserCall{proto::BrowserCall::Mock{}});
  ASSERT_TRUE(out) << out.error().text();
  const auto* text = out->get_if<proto::BrowserOutput::Text>();
  ASSERT_TRUE(text);
  const std::vector<std::string> lines = lines_of(text->text);
  ASSERT_GE(lines.size(), 7u) << text->text;
  // The wrapper may put page notes before the report: find its first line.
  std::size_t at = 0;
  while (at < lines.size() && lines[at].rfind("states of ", 0) != 0) ++at;
  // The report needs its first line, the simulated request, four states and the card line: indexes
  // at to at + 6.
  ASSERT_LT(at + 6, lines.size()) << text->text;
  // Port and duration differ from run to run, so they are matched by pattern, while the lines
  // after it are compared exactly.
  EXPECT_TRUE(std::regex_match(lines[at], std::regex(R"(states of 127\.0\.0\.1:\d+/orders \(\d+\.\d s\))"))) << lines[at];
  EXPECT_EQ(lines[at + 1], "simulated GET /api/orders");
  // With the request unanswered the page's root stays empty, which is reported as a blank screen.
  EXPECT_EQ(lines[at + 2], "loading · blank screen while loading");
  EXPECT_EQ(lines[at + 3], "empty · ok");
  // The simulated error makes the page throw "HTTP 500"; its handler logs one line and shows a
  // spinner that nothing removes, hence two findings in one state.
  EXPECT_EQ(lines[at + 4], "error · loading forever · 1 console error: orders failed: HTTP 500");
  // The width depends on the fonts of the machine, so any number will do; the table must be named
  // as the cause by its id.
  const std::regex full("full · scrolls horizontally \\(width \\d+\\): table “orders”");
  EXPECT_TRUE(std::regex_match(lines[at + 5], full)) << lines[at + 5];
  std::smatch card;
  // The twelve hexadecimal digits are the card's id, and the names of its two files in the
  // session's folder are made from it.
  ASSERT_TRUE(std::regex_match(lines.back(), card, std::regex("card ([0-9a-f]{12}) in the conversation"))) << lines.back();
  const std::filesystem::path shows = paths::session_dir(agent_.text()) / "shows";
  EXPECT_TRUE(std::filesystem::exists(shows / (card[1].str() + ".json")));
  EXPECT_GT(std::filesystem::file_size(shows / (card[1].str() + ".jpg")), 1000u);
  std::optional<show::Show> saved = show::load_card(agent_.text(), card[1].str());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "States of /orders");
  // The card's caption is the report without its first line and the card line.
  std::string caption;
  for (std::size_t i = at + 1; i + 1 < lines.size(); ++i) caption += (caption.empty() ? "" : "\n") + lines[i];
  EXPECT_EQ(saved->caption, caption);
  // The agent's tab is where it was, and the capture tab is gone.
  EXPECT_EQ(tab_urls(), std::vector<std::string>{url});
  EXPECT_EQ(history(), before);

  // A page of another host: refused before any tab opens.
  proto::BrowserCall::Mock outside;
  outside.url = "https://example.com/shop";
  Result<proto::BrowserOutput> refused = call(proto::BrowserCall{outside});
  // The refusal may come as an error or as the text of a good answer; the test accepts either and
  // checks the words.
  const std::string said = refused ? refused->get_if<proto::BrowserOutput::Text>()->text : refused.error().text();
  EXPECT_NE(said.find("the state gallery only applies to pages on this computer; example.com/shop is outside"),
            std::string::npos)
      << said;
  EXPECT_EQ(tab_urls(), std::vector<std::string>{url});
}

TEST_F(browser_gallery, TheAppsRequestReportsOnTheTaskLine) {
  ASSERT_TRUE(open_page(server_.url("/orders"), "Orders"));
  // Copies the text under the lock; no task gives an empty string, so the waits below can simply
  // ask again.
  auto task = [&]() -> std::string {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const auto& t = reg.agents.at(agent_).task;
    return t ? t->text : "";
  };
  // Holding the project's capture lock keeps the run at its start.
  std::shared_ptr<std::mutex> capture = browser::capture_lock(home_.path().string());
  // Declared after the shared pointer, so it is released before the mutex it refers to can be
  // freed.
  std::unique_lock<std::mutex> held(*capture);
  proto::LiveInput input{proto::LiveInput::CaptureStates{}};
  // Returns while the run is still going: this thread holds the capture lock, so a call that
  // waited for the run would never come back.
  browser::handle_client_browser_request(state_, {}, agent_, input, false);
  // The line must show before the capture lock is free, so a user sees the run announced even
  // while another capture holds it up.
  EXPECT_TRUE(test_support::wait_until([&] { return task() == "Capturing loading, empty, error and full…"; }));
  held.unlock();
  EXPECT_TRUE(test_support::wait_until([&] { return task().rfind("States of this screen: ", 0) == 0; },
                                       test_support::kPatience))
      << task();
  // Blank while loading; a spinner and the page's console error on an error;
  // the full table scrolls sideways.
  EXPECT_EQ(task(), "States of this screen: 4 problems");
  // The run ends by itself; nothing waits for its thread but the registry's
  // agent handle, which it gives back.
  std::shared_ptr<browser::AgentHandle> handle = browser::agent_handle(agent_, home_.path());
  // Taking the action lock waits until the run has let go of it, so the fixture is not torn down
  // underneath it.
  std::lock_guard<std::mutex> done(handle->action_lock);
}

TEST_F(browser_gallery, TheGridOfWidthsAndThemes) {
  ASSERT_TRUE(open_page(server_.url("/orders"), "Orders"));
  Result<proto::BrowserOutput> out = call(proto::BrowserCall{proto::BrowserCall::Matrix{}});
  ASSERT_TRUE(out) << out.error().text();
  const auto* shot = out->get_if<proto::BrowserOutput::Shot>();
  // An answer without a picture is expected to be text, which then explains the failure.
  ASSERT_TRUE(shot) << out->get_if<proto::BrowserOutput::Text>()->text;
  EXPECT_TRUE(std::regex_search(shot->text, std::regex(R"(grid of 127\.0\.0\.1:\d+/orders \(8 screens, \d+\.\d s\))")))
      << shot->text;
  // The table needs 600 pixels, so at a width of 375 it must scroll.
  EXPECT_TRUE(std::regex_search(shot->text, std::regex(R"(\n375 · scrolls horizontally \(width \d+\))"))) << shot->text;
  // The two real orders fit at 1280, unlike the gallery's longer full state. The newline before
  // the number ties the search to the start of a line.
  EXPECT_EQ(shot->text.find("\n1280 · scrolls"), std::string::npos) << shot->text;
  EXPECT_GT(shot->width, 0u);
  EXPECT_GT(shot->jpeg.size(), 1000u);
  const std::filesystem::path file = shot->path;
  // Pictures are kept with the project, in a folder for each agent named by its short id.
  EXPECT_EQ(file.parent_path(), paths::project_browser_dir(home_.path()) / "shots" / agent_.short_id());
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(tab_urls().size(), 1u);
}

TEST_F(browser_gallery, ATurnThatMakesTwoButtonsOverlapIsAudited) {
  const std::string url = server_.url("/app");
  ASSERT_TRUE(open_page(url, "App"));
  vorod::visual::reset_inputs();
  // The pages are captured within this call, as the next line already expects the picture of the
  // state before.
  vorod::visual::handle(*state_, vorod::visual::TurnStarted{"t0", agent_});
  ASSERT_TRUE(vorod::visual::has_before(agent_));
  {
    // The map of turns is shared, so it is read under its lock. The block ends the lock before the
    // next event is handled.
    std::lock_guard<std::mutex> lock(vorod::visual::turns_mu());
    const vorod::visual::Snapshot& before = *vorod::visual::turns().at(agent_).before;
    // One screen for each width, the desktop first and the phone second; the check of the buttons
    // below relies on that order.
    ASSERT_EQ(before.screens.size(), 2u);
    EXPECT_EQ(before.screens[0].width, 1280);
    EXPECT_EQ(before.screens[1].width, 375);
    int buttons = 0;
    for (const vorod::visual::Element& e : before.screens[0].elements) buttons += e.kind == vorod::visual::ElementKind::Button;
    EXPECT_EQ(buttons, 2);
  }
  // A turn that only touched the README: no audit, no card.
  vorod::visual::handle(*state_, vorod::visual::TurnEnded{"t1", {{"README.md", 40, 0}}, agent_});
  // This turn ended with a change to README.md alone, which has no effect on how the page looks.
  EXPECT_TRUE(show::list_cards(agent_.text()).empty());

  // Has to come before the style sheet is rewritten, so that the state before the turn still has
  // the buttons apart.
  vorod::visual::handle(*state_, vorod::visual::TurnStarted{"t2", agent_});
  std::string css = kCssBefore;
  // The 19 is the length of the rule being replaced. With left at 80, Cancel covers 80 to 200 and
  // cuts 60 pixels into Pay, which ends at 140.
  css.replace(css.find("#cancel{left:200px}"), 19, "#cancel{left:80px}");
  home_.write("App.css", css);
  // The audit reports on standard error and finishes within the call, so catching the output
  // around this one call is enough.
  testing::internal::CaptureStderr();
  vorod::visual::handle(*state_, vorod::visual::TurnEnded{"t3", {{"App.css", 15, 15}}, agent_});
  const std::string log = testing::internal::GetCapturedStderr();
  // The positions are in fixed pixels, so the buttons overlap at both widths: two screens changed,
  // yet the overlap counts as one problem. The duration is left open.
  EXPECT_TRUE(std::regex_search(log, std::regex("visual audit of " + agent_.short_id() +
                                                R"(: 2 screen\(s\) changed, 1 problem\(s\), \d+ ms)")))
      << log;
  std::vector<show::Show> cards = show::list_cards(agent_.text());
  // Exactly one card also shows that the README turn added none later. Its two pictures are named
  // by the card's id with the endings 0a and 0b.
  ASSERT_EQ(cards.size(), 1u);
  const std::filesystem::path shows = paths::session_dir(agent_.text()) / "shows";
  EXPECT_TRUE(std::filesystem::exists(shows / (cards[0].id + "0a.jpg")));
  EXPECT_TRUE(std::filesystem::exists(shows / (cards[0].id + "0b.jpg")));
  bool entry = false;
  // The audit must also appear in the session's activity; other entries may stand beside it.
  for (const proto::ActivityEntry& a : vorod::session(*state_, agent_)->activity()) {
    entry = entry || a.kind.is<proto::ActivityKind::VisualAudit>();
  }
  EXPECT_TRUE(entry);
  // The note is what the agent gets to read. It names the buttons by their visible text, not by
  // their ids in the page.
  std::optional<std::string> note = vorod::visual::take_note(agent_);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->rfind("Voro visual audit at the end of your last turn (before and after your pages on desktop and phone): ", 0),
            0u);
  EXPECT_NE(note->find("the button “Pay” and the button “Cancel” overlap"), std::string::npos) << *note;
  EXPECT_EQ(tab_urls(), std::vector<std::string>{url});
  vorod::visual::set_inputs({});
  std::lock_guard<std::mutex> lock(vorod::visual::turns_mu());
  // The map outlives the test, so it is emptied, under its lock, to leave no snapshot of this
  // agent to later tests in the process.
  vorod::visual::turns().clear();
}

}  // namespace gallery_live_test
