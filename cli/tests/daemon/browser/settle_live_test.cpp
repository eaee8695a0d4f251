// Opening addresses for a capture, answering dialogs, the quiet wait and the
// agent's tab calls on a real headless Chromium, through the daemon's own
// browser code in this process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/dialog.h"
#include "cli/daemon/browser/tools/step_target.h"
#include "cli/daemon/browser/tools/tabs.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"

namespace settle_live_test {

using test_support::HttpServer;

// A loopback port that nothing listens on once this returns.
int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port stays 0 and bind lets the system choose a free one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // getsockname is what reveals the chosen port. If socket() failed, fd is -1 and bind fails too,
  // so that case also ends in this branch.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ::close(fd);
    // A fixed fallback for when no port could be reserved; here nothing has checked that it is
    // unused.
    return 9;
  }
  ::close(fd);
  // The port is stored in network byte order and has to be converted before it is put into an
  // address.
  return ntohs(addr.sin_port);
}

// Answers exact targets only. The alert page's script blocks the rest of the document until its
// dialog is answered, the late page adds its button after one second, and the busy page rewrites
// its text every 20 ms so that it never comes to rest.
HttpServer::Response serve(const HttpServer::Request& request) {
  static const std::map<std::string, std::string> pages = {
      {"/plain.html", "<title>Plain</title><p>plain</p>"},
      {"/alert.html", "<title>Alert</title><script>alert('loaded')</script><p>after</p>"},
      {"/one.html", "<title>One</title><button>Sign in</button><p>Sign in</p>"},
      {"/near.html", "<title>Near</title><button>Sign in now</button>"},
      {"/two.html", "<title>Two</title><button>Sign in now</button><button>Sign in later</button>"},
      {"/late.html", "<title>Late</title><script>setTimeout(() => { const b = document.createElement('button');"
                     "b.textContent = 'Sign in'; document.body.appendChild(b); }, 1000)</script>"},
      {"/busy.html", "<title>Busy</title><p id=p>0</p><script>let n = 0; setInterval(() => "
                     "{ document.getElementById('p').textContent = ++n; }, 20);</script>"},
  };
  HttpServer::Response r;
  auto it = pages.find(request.target);
  if (it == pages.end()) {
    r.status = 404;
    return r;
  }
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  // No icon request: its 404 would be a console error an answer reports.
  r.body = "<!doctype html><link rel=icon href=data:,>" + it->second;
  return r;
}

class SettleLiveTest : public browser_test::InProcessBrowser {
 protected:
  // Returns a copy made under the registry's lock, so the caller can use it after the lock is
  // released. The result is empty both when no dialog is open and when the tab is gone; an agent
  // missing from the registry makes at() throw.
  std::optional<proto::LiveDialog> dialog_of(const browser::AgentPage& page) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const browser::TabRecord* tab = browser::find_tab(reg.agents.at(page.agent), page.tab);
    return tab ? tab->dialog : std::nullopt;
  }

  HttpServer server_{serve};
};

TEST_F(SettleLiveTest, OpensForACaptureDecliningADialogAndNamesAnAddressThatDoesNotOpen) {
  std::optional<browser::AgentPage> page = open_page(server_.url("/plain.html"), "Plain");
  ASSERT_TRUE(page);
  // The alert holds up the load, so this can succeed within its limit only if the dialog is
  // answered along the way.
  Status opened = page::navigate_and_settle(*page, server_.url("/alert.html"), std::chrono::seconds(20));
  ASSERT_TRUE(opened) << opened.error().text();
  // Polled rather than checked once, since the registry's record of the dialog may be cleared
  // slightly after the navigation returns.
  EXPECT_TRUE(test_support::wait_until([&] { return !dialog_of(*page); }, test_support::kPatience));

  // A port nobody listens on (the browser refuses to dial port 1 itself).
  const std::string closed = "127.0.0.1:" + std::to_string(unused_port());
  // The expected error names host and port without the scheme, followed by the browser's own
  // network error.
  Status refused = page::navigate_and_settle(*page, "http://" + closed + "/", std::chrono::seconds(20));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), closed + " did not open: net::ERR_CONNECTION_REFUSED");

  // Uses the same tab straight after the refused address, so a failed navigation must not keep the
  // next one from working.
  Status framed = page::wait_frames(*page, server_.url("/plain.html"), std::chrono::seconds(20));
  EXPECT_TRUE(framed) << framed.error().text();
}

TEST_F(SettleLiveTest, AnswersAConfirmAndAPromptAndReportsThem) {
  std::optional<browser::AgentPage> page = open_page(server_.url("/plain.html"), "Plain");
  ASSERT_TRUE(page);
  struct Case {
    const char* script;
    bool accept;
    // When empty, an accepted prompt keeps the page's own default, which is why the second case
    // reports "Bo". A given text is cut in the report: 100 characters come out as 80 plus an
    // ellipsis.
    std::optional<std::string> text;
    std::string report;
  };
  // Each script opens its dialog from a timer, so that Runtime.evaluate can return first; a dialog
  // opened directly would hold up the evaluation until it was answered.
  const std::vector<Case> cases = {
      {"setTimeout(() => confirm('Sure?'))", true, std::nullopt, "accepted confirm(\"Sure?\")"},
      {"setTimeout(() => prompt('Name?', 'Bo'))", true, std::nullopt, "accepted prompt(\"Name?\") with \"Bo\""},
      {"setTimeout(() => prompt('Name?', 'Bo'))", false, std::nullopt, "declined prompt(\"Name?\")"},
      {"setTimeout(() => prompt('Name?'))", true, std::string(100, 'a'),
       "accepted prompt(\"Name?\") with \"" + std::string(80, 'a') + "\u2026\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                                 nlohmann::ordered_json{{"expression", c.script}}, std::chrono::seconds(10)));
    // The dialog reaches the registry through an event, so it has to be awaited before the
    // optional is dereferenced below.
    ASSERT_TRUE(test_support::wait_until([&] { return dialog_of(*page).has_value(); }, test_support::kPatience));
    Result<std::string> report = tools::answer_dialog(*page, *dialog_of(*page), c.accept, c.text);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(*report, c.report);
    // Checked without waiting: the record must be gone when answer_dialog returns. A leftover
    // would also satisfy the wait of the next case before its own dialog opened.
    EXPECT_FALSE(dialog_of(*page));
  }
}

TEST_F(SettleLiveTest, APageThatNeverStopsChangingIsLeftAfterItsLimit) {
  std::optional<browser::AgentPage> page = open_page(server_.url("/busy.html"), "Busy");
  ASSERT_TRUE(page);
  const auto start = std::chrono::steady_clock::now();
  // The page changes every 20 ms, so returning well before the limit would mean it was wrongly
  // taken for quiet. The bound below leaves 100 ms of tolerance under 1.5 s.
  page::wait_quiet(*page);
  const auto spent = std::chrono::steady_clock::now() - start;
  // The quiet script gives up at 1.5 s; the network phase has no time left.
  EXPECT_GE(spent, std::chrono::milliseconds(1400));
}

TEST_F(SettleLiveTest, TheAgentSwitchesAndClosesItsTabs) {
  ASSERT_TRUE(open_page(server_.url("/plain.html"), "Plain"));
  // The second open adds a tab and makes it the active one, which the arrow in the list marks.
  ASSERT_TRUE(open_page(server_.url("/busy.html"), "Busy"));
  Result<proto::BrowserOutput> listed =
      browser::run_browser_actions(state_, agent_, proto::BrowserCall{proto::BrowserCall::Tab{}});
  ASSERT_TRUE(listed) << listed.error().text();
  const std::string port = server_.url("/").substr(7, server_.url("/").size() - 8);
  EXPECT_EQ(listed->get_if<proto::BrowserOutput::Text>()->text,
            "  1 · Plain · " + port + "\n→ 2 · Busy · " + port);

  // The first number is the tab to switch to and the second the one to close; the report mentions
  // the closing first.
  Result<proto::BrowserOutput> switched =
      browser::run_browser_actions(state_, agent_, proto::BrowserCall{proto::BrowserCall::Tab{1, 2}});
  ASSERT_TRUE(switched) << switched.error().text();
  EXPECT_EQ(switched->get_if<proto::BrowserOutput::Text>()->text,
            "closed tab 2; switched to tab 1\n→ 1 · Plain · " + port);

  Result<proto::BrowserOutput> missing =
      browser::run_browser_actions(state_, agent_, proto::BrowserCall{proto::BrowserCall::Tab{7, std::nullopt}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "there is no tab 7");
}

TEST_F(SettleLiveTest, FindsARecordedStepsElementAndDoesNotGuess) {
  const flow::Target step{"button", "Sign in"};
  // Enough for pages whose outcome does not depend on something appearing later; the near and late
  // pages get 8 s instead.
  const auto limit = std::chrono::milliseconds(1000);
  ASSERT_TRUE(open_page(server_.url("/one.html"), "One"));
  Result<flows::FoundTarget> exact = flows::find_step_target(*state_, agent_, step, limit);
  ASSERT_TRUE(exact) << exact.error().text();
  // The page also has a paragraph with the same words, so both the role and the name have to match
  // for an exact find.
  EXPECT_FALSE(exact->similar);
  const std::optional<browser::AgentPage> page = browser::active_page_locked(agent_);
  ASSERT_TRUE(page);
  Result<std::string> snap = snapshot::render_text(*page, false, std::nullopt);
  ASSERT_TRUE(snap);
  // Looks the returned ref up in a fresh snapshot, which shows that it belongs to the button and
  // not to the paragraph.
  EXPECT_NE(snap->find("button \"Sign in\" " + exact->ref), std::string::npos) << *snap;

  ASSERT_TRUE(open_page(server_.url("/near.html"), "Near", false));
  const auto start = std::chrono::steady_clock::now();
  Result<flows::FoundTarget> near = flows::find_step_target(*state_, agent_, step, std::chrono::milliseconds(8000));
  ASSERT_TRUE(near) << near.error().text();
  // A merely similar element is not accepted at once; the search goes on for at least 1.5 s in
  // case the exact one still appears.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  ASSERT_TRUE(near->similar);
  EXPECT_EQ(near->similar->name, "Sign in now");

  ASSERT_TRUE(open_page(server_.url("/two.html"), "Two", false));
  // Both names resemble the step's and neither equals it, so the search fails instead of choosing
  // one.
  Result<flows::FoundTarget> two = flows::find_step_target(*state_, agent_, step, limit);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text(),
            "there are 2 elements similar to button \u201cSign in\u201d and none identical; the flow does not guess");

  // The two-button page is still open, but neither button is similar to "Pay", so this gives the
  // plain not-found error with the page's address, less its scheme.
  Result<flows::FoundTarget> missing = flows::find_step_target(*state_, agent_, {"button", "Pay"}, limit);
  ASSERT_FALSE(missing);
  const std::string two_url = server_.url("/two.html");
  EXPECT_EQ(missing.error().text(), "could not find button \u201cPay\u201d at " + two_url.substr(7));

  ASSERT_TRUE(open_page(server_.url("/late.html"), "Late", false));
  // The button appears about one second after the load, so the 1 s limit could expire before it is
  // there.
  Result<flows::FoundTarget> late = flows::find_step_target(*state_, agent_, step, std::chrono::milliseconds(8000));
  ASSERT_TRUE(late) << late.error().text();
  EXPECT_FALSE(late->similar);

  // Comes last because the browser stays with the user from here on. The wanted button is still on
  // the page, so the refusal below stems from who has control and not from a missing element.
  control::take_over(nullptr, agent_, proto::ControlFrom::Mac, false);
  Result<flows::FoundTarget> held = flows::find_step_target(*state_, agent_, step, limit);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text(), "the user has the browser");
}

}  // namespace settle_live_test
