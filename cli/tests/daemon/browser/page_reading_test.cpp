// What an agent reads of its page's console and requests, from DevTools
// events played through the daemon's own event handling into a tab of the
// registry: repeats folded, navigations told apart, long logs cut to their
// last lines, sealed sites withheld, and the request lines.
#include "cli/daemon/browser/tools/page_reading.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/browser/registry_tab.h"

namespace page_reading_test {

using Json = nlohmann::ordered_json;

// Plays DevTools events into a tab of the registry and compares the texts that the console,
// network and error reports make of them. Tab's helpers build the events as JSON, and event() of
// its base class passes them on. Order matters: a navigation of the main frame starts a new page,
// and unless a console read asks for everything, the reports cover what came after it. Request
// numbers go on counting across pages.
constexpr const char* kSession = "S-reading";
constexpr const char* kFrame = "F-reading";

// An agent with one tab, and the events its page sends.
class Tab : public browser_test::RegistryTab {
 public:
  Tab() : RegistryTab(kSession, kFrame) {}
  // The event carries the main frame's id and no parentId, which makes it the page's own
  // navigation. PageFrames sends the same event with a parentId, and that brings in a child frame
  // instead.
  void navigate(const std::string& url) { event("Page.frameNavigated", {{"frame", {{"id", kFrame}, {"url", url}}}}); }
  // DevTools counts lines from zero, so lineNumber 9 is reported as app.js:10. Every call names
  // the same place, so entries differ only in type and text.
  void log(const std::string& type, const std::string& text) {
    event("Runtime.consoleAPICalled",
          {{"type", type}, {"args", Json::array({{{"type", "string"}, {"value", text}}})},
           {"stackTrace", {{"callFrames", Json::array({{{"url", "http://127.0.0.1:8000/app.js"}, {"lineNumber", 9},
                                                        {"columnNumber", 2}, {"functionName", "go"}}})}}}});
  }
  // Plays one request up to its outcome. A status gives a response and a finish, an error without
  // a status gives a failure, and with neither the request stays open; if both are given, the
  // status wins. Times are in seconds: a start at 10.0 with a finish at 10.020 is listed as 20 ms,
  // and a failure at 10.005 as 5 ms.
  void request(const std::string& id, const std::string& url, double at, std::optional<int> status,
               std::optional<std::string> error = std::nullopt) {
    event("Network.requestWillBeSent",
          {{"requestId", id}, {"type", "Fetch"}, {"timestamp", at}, {"request", {{"method", "GET"}, {"url", url}}}});
    if (status) {
      // The response comes 12 ms after the start, but the lists say 20 ms: the time runs to the
      // finish.
      event("Network.responseReceived",
            {{"requestId", id}, {"timestamp", at + 0.012}, {"response", {{"status", *status}, {"mimeType", "text/plain"}}}});
      event("Network.loadingFinished", {{"requestId", id}, {"timestamp", at + 0.020}});
    } else if (error) {
      event("Network.loadingFailed", {{"requestId", id}, {"timestamp", at + 0.005}, {"errorText", *error}});
    }
  }
  void seal(const std::string& origin) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.agents.at(id()).sealed.push_back(origin);
  }
};

// With the default empty hidden list nothing is withheld, as in the user's peek. A test that wants
// the agent's view passes the sealed origins.
std::string console_of(Tab& tab, bool all = false, bool errors_only = false, std::optional<std::string> filter = {},
                       std::vector<std::string> hidden = {}) {
  return tools::read_console(tab.handle(), all, errors_only, filter, hidden);
}

TEST(PageConsole, FoldsRepeatsAndTellsNavigationsApart) {
  Tab tab;
  EXPECT_EQ(console_of(tab), "nothing in the console since the last navigation");
  EXPECT_EQ(console_of(tab, true), "nothing in the console");
  tab.navigate("http://127.0.0.1:8000/a");
  for (int i = 0; i < 5; ++i) tab.log("error", "boom");
  tab.log("warning", "slow");
  tab.log("log", "hello");
  // Errors and warnings carry their type in front, a plain log entry does not. The count of a
  // folded entry stands after its place.
  EXPECT_EQ(console_of(tab),
            "error: boom (http://127.0.0.1:8000/app.js:10) (\u00d75)\n"
            "warning: slow (http://127.0.0.1:8000/app.js:10)\n"
            "hello (http://127.0.0.1:8000/app.js:10)");
  EXPECT_EQ(console_of(tab, false, true), "error: boom (http://127.0.0.1:8000/app.js:10) (\u00d75)");
  // The console filter ignores case, so SLOW finds slow; the network filter does not.
  EXPECT_EQ(console_of(tab, false, false, std::string("SLOW")), "warning: slow (http://127.0.0.1:8000/app.js:10)");

  tab.navigate("http://127.0.0.1:8000/b");
  // The same error as on the page before. It is listed without a count, so repeats are folded
  // within one page and not across a navigation.
  tab.log("error", "boom");
  EXPECT_EQ(console_of(tab), "error: boom (http://127.0.0.1:8000/app.js:10)");
  const std::string all = console_of(tab, true);
  EXPECT_NE(all.find("hello (http://127.0.0.1:8000/app.js:10)\n\u2014 new page \u2014\nerror: boom"), std::string::npos)
      << all;

  // A sealed site's entries are withheld from the agent, not from the peek.
  tab.navigate("https://shop.example/pay");
  tab.log("log", "card 4111");
  // The hidden list holds an origin while the page was at /pay, so entries are withheld by origin
  // and not by full address.
  EXPECT_EQ(console_of(tab, false, false, {}, {"https://shop.example"}),
            "nothing in the console since the last navigation");
  EXPECT_NE(console_of(tab).find("card 4111"), std::string::npos);
}

TEST(PageConsole, ALongLogShowsItsLastThirtyLines) {
  Tab tab;
  tab.navigate("http://127.0.0.1:8000/a");
  for (int i = 1; i <= 100; ++i) tab.log("log", "line " + std::to_string(i));
  tab.log("log", std::string(700, 'x'));
  const std::string text = console_of(tab);
  EXPECT_EQ(text.substr(0, text.find('\n')), "(+71 earlier)");
  EXPECT_NE(text.find("\nline 72 ("), std::string::npos) << text;
  EXPECT_EQ(text.find("\nline 71 ("), std::string::npos) << text;
  // The entry of 700 characters is cut to 600 and an ellipsis, and its place still follows the cut
  // text.
  EXPECT_NE(text.find(std::string(600, 'x') + "\u2026 ("), std::string::npos);
}

TEST(PageNetwork, ListsRequestsAndTheFailedOnes) {
  Tab tab;
  tab.navigate("http://127.0.0.1:8000/a");
  tab.request("1", "http://127.0.0.1:8000/api/items", 10.0, 404);
  tab.request("2", "http://127.0.0.1:8000/api/ok?x=1", 10.1, 200);
  tab.request("3", "https://cdn.example/lib.js", 10.2, std::nullopt, std::string("net::ERR_NAME_NOT_RESOLVED"));
  // With neither status nor error this request stays open: it is listed with a dash and no time,
  // and the list of failed requests leaves it out.
  tab.request("4", "http://127.0.0.1:8000/api/slow", 10.3, std::nullopt);
  auto list = [&](bool failed, std::optional<std::string> filter = {}) {
    Result<std::string> text = tools::read_network(tab.handle(), filter, failed, false, std::nullopt, {});
    return text ? *text : text.error().text();
  };
  // Addresses on the page's own origin are shortened to path and query, while the one on
  // cdn.example stays whole.
  EXPECT_EQ(list(false),
            "#1 GET 404 /api/items 20 ms\n"
            "#2 GET 200 /api/ok?x=1 20 ms\n"
            "#3 GET \u2014 https://cdn.example/lib.js 5 ms net::ERR_NAME_NOT_RESOLVED\n"
            "#4 GET \u2014 /api/slow");
  // A 404 counts as failed although its response arrived in full. The entries keep their numbers
  // from the full list, so #3 follows #1.
  EXPECT_EQ(list(true), "#1 GET 404 /api/items 20 ms\n#3 GET \u2014 https://cdn.example/lib.js 5 ms net::ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(list(false, std::string("API/")), "no requests");  // the filter keeps case
  Result<std::string> missing = tools::read_network(tab.handle(), std::nullopt, false, false, 999u, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "there is no request #999");

  tab.navigate("http://127.0.0.1:8000/b");
  EXPECT_EQ(list(true), "no request failed");
  for (int i = 0; i < 45; ++i) tab.request("n" + std::to_string(i), "http://127.0.0.1:8000/r" + std::to_string(i), 20, 200);
  const std::string many = list(false);
  // Of 45 requests the last 30 are shown, so 15 are earlier. The first page used #1 to #4, which
  // makes /r0 number 5 and /r15, the first one shown, number 20.
  EXPECT_EQ(many.substr(0, many.find('\n')), "(+15 earlier)");
  EXPECT_NE(many.find("\n#20 GET 200 /r15 20 ms\n"), std::string::npos) << many;
}

TEST(PageErrorsReport, GroupsTheErrorsAndGivesTheAllClearOnACleanPage) {
  Tab tab;
  tab.navigate("http://127.0.0.1:8000/clean.html");
  Result<std::string> clean = tools::page_errors(tab.handle());
  ASSERT_TRUE(clean) << clean.error().text();
  EXPECT_EQ(*clean, "nothing went wrong since /clean.html (clean console, no request failed, quiet server)");

  for (int i = 0; i < 7; ++i) {
    tab.event("Runtime.exceptionThrown",
              {{"exceptionDetails", {{"text", "Uncaught"}, {"url", "http://127.0.0.1:8000/app.js"}, {"lineNumber", 4},
                                     {"exception", {{"description", "TypeError: x is undefined\n    at go"}}}}}});
  }
  // This arrives as a console error like any other, but its text moves it to the hydration group,
  // and it is not repeated under console.
  tab.log("error", "Hydration failed because the initial UI does not match");
  tab.log("warning", "not an error");
  tab.request("1", "http://127.0.0.1:8000/api/items", 10.0, 500);
  tab.request("2", "http://127.0.0.1:8000/logo.png", 10.0, std::nullopt, std::string("net::ERR_FAILED"));
  // This failure differs from that of logo.png in its type, Image, and in having no timestamp on
  // the failure. The expected report has no line for it.
  tab.event("Network.requestWillBeSent", {{"requestId", "3"}, {"type", "Image"}, {"timestamp", 11.0},
                                          {"request", {{"method", "GET"}, {"url", "http://127.0.0.1:8000/a.png"}}}});
  tab.event("Network.loadingFailed", {{"requestId", "3"}, {"errorText", "net::ERR_FAILED"}});
  Result<std::string> report = tools::page_errors(tab.handle());
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->starts_with("since /clean.html (")) << *report;
  const std::string lines = report->substr(report->find('\n') + 1);
  // Lines are ordered by group and not by arrival: the hydration error came before both requests
  // but stands last. The net:: in front of a network error is dropped here, while the network list
  // keeps it.
  EXPECT_EQ(lines,
            "console \u00b7 7\u00d7 TypeError: x is undefined \u2014 http://127.0.0.1:8000/app.js:5\n"
            "network \u00b7 GET /api/items 500 in 20 ms #1\n"
            "network \u00b7 GET /logo.png ERR_FAILED in 5 ms #2\n"
            "hydration \u00b7 Hydration failed because the initial UI does not match \u2014 "
            "http://127.0.0.1:8000/app.js:10");
}

// The frames under the page: attached and navigated ones come in, detached
// ones go, a frame swapped into another process stays, and the main frame is
// never one of them.
TEST(PageFrames, FollowTheFramesAttachedUnderTheMainFrame) {
  Tab tab;
  // Copies the ids while the lock is held, so that the comparisons need no access to the registry.
  // The set is ordered, so the expected ids are written in sorted order.
  const auto frames = [&] {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const std::set<std::string>& ids = reg.agents.at(tab.id()).tabs.front().child_frames;
    return std::vector<std::string>(ids.begin(), ids.end());
  };
  using Ids = std::vector<std::string>;
  tab.event("Page.frameAttached", {{"frameId", "C1"}, {"parentFrameId", kFrame}});
  tab.event("Page.frameAttached", {{"frameId", kFrame}});
  // C2 was never announced as attached; a navigation that names a parent is enough to bring it in.
  tab.event("Page.frameNavigated", {{"frame", {{"id", "C2"}, {"parentId", "C1"}, {"url", "http://b.test/"}}}});
  EXPECT_EQ(frames(), (Ids{"C1", "C2"}));
  tab.event("Page.frameDetached", {{"frameId", "C1"}, {"reason", "swap"}});
  EXPECT_EQ(frames(), (Ids{"C1", "C2"}));
  tab.event("Page.frameDetached", {{"frameId", "C1"}, {"reason", "remove"}});
  tab.event("Page.frameDetached", {{"frameId", "C9"}});
  // Removing C1 takes out that id alone: C2 stays although C1 was its parent. The detaching of C9,
  // which was never added, changes nothing.
  EXPECT_EQ(frames(), (Ids{"C2"}));
  // A frame's navigation is not the page's.
  tab.navigate("http://127.0.0.1:8000/");
  tab.event("Page.frameNavigated", {{"frame", {{"id", "C3"}, {"parentId", kFrame}, {"url", "http://c.test/"}}}});
  // The page's own navigation added no id and did not clear the set, so C2 is still there beside
  // C3.
  EXPECT_EQ(frames(), (Ids{"C2", "C3"}));
}

}  // namespace page_reading_test
