// What a turn of an agent left broken in its browser (console errors and
// failed requests counted from the page's own events, compared with the turn's
// marks), and which page errors reach the culprit finder as files of the
// session's folder.
#include "cli/daemon/browser/issues.h"

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/tests/daemon/browser/registry_tab.h"
#include "tests/support/temp_home.h"

namespace browser_issues_test {

using browser::TurnIssues;
using Json = nlohmann::ordered_json;

// Plays the browser's side of one tab. The helpers only send protocol events, and end_turn() then
// reads what the registry made of them, so a test's expected counts follow from the events alone.
// Events that share a request id describe one request, and request() has to come before failed()
// for that id, because only the first event carries the URL.
class TabWithErrors : public browser_test::RegistryTab {
 public:
  TabWithErrors() : RegistryTab("S-issues", "F-issues", "http://127.0.0.1:3000/app.html") {}

  void console_error(const std::string& text) const {
    event("Runtime.consoleAPICalled", {{"type", "error"}, {"args", Json::array({{{"type", "string"}, {"value", text}}})}});
  }
  // A status of 0 leaves the request open, without a response, so that failed() can end it. A
  // positive status also sends the response and the end of loading.
  void request(const std::string& id, const std::string& url, int status) const {
    event("Network.requestWillBeSent", {{"requestId", id}, {"type", "Fetch"}, {"request", {{"url", url}, {"method", "GET"}}}});
    if (status > 0) {
      event("Network.responseReceived", {{"requestId", id}, {"response", {{"status", status}, {"mimeType", "text/html"}}}});
      event("Network.loadingFinished", {{"requestId", id}});
    }
  }
  void failed(const std::string& id, const std::string& error, bool canceled = false) const {
    event("Network.loadingFailed", {{"requestId", id}, {"errorText", error}, {"canceled", canceled}});
  }
  // The registry's lock is held for the whole call, since the agent's entry is read and its marks
  // move. A second call straight after finds nothing new.
  std::optional<TurnIssues> end_turn() const {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    return browser::take_turn_issues(reg.agents.at(id()));
  }
};

TEST(BrowserTurnIssues, ANewProblemOfTheTurnIsReportedOnceAndTheNextTurnStartsFromIt) {
  TabWithErrors tab;
  browser::turn_started(tab.id());
  for (int i = 0; i < 5; ++i) tab.console_error("boom " + std::to_string(i));
  tab.request("r1", "http://127.0.0.1:3000/api/items", 404);
  tab.request("r2", "http://127.0.0.1:3000/api/cart", 200);
  // No response ever comes for r3, so its report has to name the network error where the others
  // name a status.
  tab.request("r3", "http://127.0.0.1:3000/api/user", 0);
  tab.failed("r3", "net::ERR_CONNECTION_REFUSED");
  tab.request("r4", "http://127.0.0.1:3000/big.js", 0);
  tab.failed("r4", "net::ERR_ABORTED", true);  // the page moved on: no failure
  tab.request("r5", "http://127.0.0.1:3000/api/gone", 500);
  tab.failed("r5", "net::ERR_FAILED");  // its body broke off: counted once, with its response

  std::optional<TurnIssues> first = tab.end_turn();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->console, 5u);
  // Three of the five requests count, in the order they were made: r2 was answered with 200 and r4
  // was canceled. The address is given without its scheme.
  EXPECT_EQ(first->failed, (std::vector<std::string>{"404 127.0.0.1:3000/api/items",
                                                     "net::ERR_CONNECTION_REFUSED 127.0.0.1:3000/api/user",
                                                     "500 127.0.0.1:3000/api/gone"}));
  EXPECT_FALSE(tab.end_turn()) << "a turn without new problems reports nothing";

  // The same address fails again under a new request id and counts again. No turn_started() comes
  // before it: the marks left by the last end_turn() are enough.
  tab.request("r6", "http://127.0.0.1:3000/api/items", 404);
  std::optional<TurnIssues> only_failed = tab.end_turn();
  ASSERT_TRUE(only_failed);
  EXPECT_EQ(only_failed->console, 0u);
  EXPECT_EQ(only_failed->failed, std::vector<std::string>{"404 127.0.0.1:3000/api/items"});

  // What came before a turn began belongs to no turn.
  tab.console_error("between turns");
  // Starting a turn moves the marks past the console error above, so the turn ends with nothing to
  // report.
  browser::turn_started(tab.id());
  EXPECT_FALSE(tab.end_turn());
}

TEST(BrowserTurnIssues, OnlyPlacesInTheSessionsFolderReachTheCulpritFinder) {
  test_support::TempDir folder("voro-issues");
  folder.write("src/app.js", "throw new TypeError('x')\n");
  folder.write("node_modules/lib/index.js", "\n");
  test_support::TempDir outside("voro-issues-outside");
  outside.write("secret.js", "\n");
  std::error_code ec;
  // The link makes a file outside the folder reachable by a path that looks as if it were inside,
  // so comparing path text alone would let it through.
  std::filesystem::create_directory_symlink(outside.path(), folder.path() / "linked", ec);
  ASSERT_FALSE(ec);

  const proto::SessionId agent = proto::SessionId::random();
  const std::string page = "http://127.0.0.1:5173/";
  browser::PageErrors errors{agent, "Uncaught TypeError: x is not a function", page, 0, {}};
  // Lines count from 0 here and from 1 in the frames, so 11 becomes 12 and 2 becomes 3. In the
  // escaped addresses %61 is "a", which gives src/app.js again, and %2e%2e is "..", which climbs
  // out of the folder.
  errors.items = {
      {"http://127.0.0.1:5173/node_modules/lib/index.js", "call", 9, 1},
      {"https://cdn.example/src/app.js", std::nullopt, 2, 0},
      {"http://127.0.0.1:5173/src/app.js?t=17", std::string("render"), 11, 4},
      {"http://localhost:5173/src/%61pp.js", std::nullopt, 11, 9},  // the same file and line
      {"http://127.0.0.1:5173/src/app.js", std::nullopt, 2, 0},
      {"http://127.0.0.1:5173/src/missing.js", std::nullopt, 1, 0},
      {"http://127.0.0.1:5173/%2e%2e/secret.js", std::nullopt, 1, 0},
      {"http://127.0.0.1:5173/linked/secret.js", std::nullopt, 1, 0},
      {"http://127.0.0.1:5173/", std::nullopt, 1, 0},
  };
  std::optional<vorod::culprit::CulpritEvent> event = browser::page_error_event(errors, folder.path(), 1000);
  ASSERT_TRUE(event);
  ASSERT_EQ(event->frames.size(), 2u);
  EXPECT_EQ(event->frames[0].file, "src/app.js");
  EXPECT_EQ(event->frames[0].line, 12u);
  EXPECT_EQ(event->frames[0].function, std::optional<std::string>("render"));
  // Both sides must be canonical, as the temporary folder may itself lie behind a symbolic link.
  EXPECT_EQ(std::filesystem::path(event->frames[0].path), std::filesystem::canonical(folder.path() / "src/app.js"));
  EXPECT_EQ(event->frames[1].line, 3u);
  EXPECT_EQ(event->text, errors.text);
  EXPECT_EQ(event->origin, (vorod::culprit::ErrorOrigin{vorod::culprit::PageOrigin{false, agent, page}}));

  // Both paths exist in the folder, yet neither counts as the session's own code. With no frame
  // left there is no event at all, not one with an empty list.
  errors.items = {{"http://127.0.0.1:5173/node_modules/lib/index.js", std::nullopt, 1, 0},
                  {"https://cdn.example/src/app.js", std::nullopt, 2, 0}};
  EXPECT_FALSE(browser::page_error_event(errors, folder.path(), 1000));
}

}  // namespace browser_issues_test
