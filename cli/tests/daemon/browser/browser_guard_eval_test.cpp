// The agent's script in its page: the value it answers, where it may run,
// and a page network narrowed so that neither the script nor a timer it
// left reaches a host the run could not. With a real headless Chromium
// (outside hosts resolve to 127.0.0.1) and a scripted DevTools peer for a
// browser that does not narrow.
#include "cli/daemon/browser/tools/eval.h"

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/cdp/connection.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/http_server.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::HttpServer;

// Needs no browser: each row is a ready Runtime.evaluate reply. A value is written as JSON, so a
// string keeps its quotes; without a value the description is used, and with neither the text is
// null. An exception gives the first line of its description, else its text, else the word error.
TEST(browser_guard_eval, ValueTexts) {
  struct Case {
    const char* reply;
    const char* text;  // or the error
    bool error;
  } cases[] = {
      {R"({"result": {"type": "number", "value": 2, "description": "2"}})", "2", false},
      {R"({"result": {"type": "string", "value": "abc"}})", "\"abc\"", false},
      {R"({"result": {"type": "undefined"}})", "undefined", false},
      {R"({"result": {"type": "object", "subtype": "node", "description": "div#a"}})", "div#a", false},
      {R"({"result": {"type": "object"}})", "null", false},
      {R"({"result": {"type": "object", "value": {"a": [1, "x"]}}})", R"({"a":[1,"x"]})", false},
      {R"({"exceptionDetails": {"text": "Uncaught", "exception": {"description": "Error: boom\r\n    at <anonymous>:1:7"}}})",
       "script error: Error: boom", true},
      {R"({"exceptionDetails": {"text": "Uncaught SyntaxError"}})", "script error: Uncaught SyntaxError", true},
      {R"({"exceptionDetails": {}})", "script error: error", true},
  };
  for (const Case& c : cases) {
    Result<std::string> got = tools::eval_text(Json::parse(c.reply));
    ASSERT_EQ(!got.ok(), c.error) << c.reply;
    EXPECT_EQ(got.ok() ? *got : got.error().text(), c.text) << c.reply;
  }
  // 5000 letters and two quotes make 5002 bytes, well over the limit of 4096.
  Json long_value = Json::object();
  long_value["result"] = Json{{"type", "string"}, {"value", std::string(5000, 'a')}};
  const std::string cut = *tools::eval_text(long_value);
  // The mark comes on top of the limit: 4096 bytes of the value plus the 3 bytes of "…" in UTF-8,
  // 4099 in all.
  EXPECT_EQ(cut.size(), 4096 + std::string("…").size());
  EXPECT_TRUE(cut.ends_with("…"));
}

// A browser that accepts urlPatterns but lets the probe through turns eval
// off, once per browser; one that blocks it keeps eval on.
TEST(browser_guard_eval, AProbeFindsABrowserThatDoesNotNarrow) {
  // The word serves twice: as what the probe's script answers and as the result expected of
  // narrows_network.
  for (const char* outcome : {"reached", "blocked"}) {
    // Only Runtime.evaluate gets a value; the other commands are acknowledged with an empty
    // result, so the peer accepts the blocking rule in both rounds and only the probe tells them
    // apart.
    test_support::FakeDevtools devtools([outcome](const test_support::FakeDevtools::Command& c) {
      if (c.method == "Runtime.evaluate") {
        return test_support::FakeDevtools::result(std::string(R"({"result":{"type":"string","value":")") + outcome +
                                                  "\"}}");
      }
      return test_support::FakeDevtools::result();
    });
    Result<UniqueFd> socket = holder::connect_unix(devtools.socket_path());
    ASSERT_TRUE(socket);
    std::shared_ptr<cdp::Connection> connection = *cdp::cdp_wrap_socket(std::move(*socket));
    // Replies are read on a thread of their own while this one waits inside narrows_network. The
    // lambda holds its own shared_ptr, so the connection outlives the reader's use of it.
    std::thread reader([connection] { cdp::cdp_reader(connection, [](std::string_view, std::string_view, const Json&) {}); });
    Result<bool> narrows = tools::narrows_network(connection, "S1", "http://127.0.0.1:4000");
    ASSERT_TRUE(narrows) << narrows.error().text();
    EXPECT_EQ(*narrows, std::string(outcome) == "blocked");
    const std::vector<test_support::FakeDevtools::Command> sent = devtools.commands();
    // Exactly three commands: the rule that blocks the probe, the script that tries it, and a
    // second setBlockedURLs after it.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method, "Network.setBlockedURLs");
    // The rule names a single path under the origin that was passed in, so the probe blocks
    // nothing else there.
    EXPECT_NE(sent[0].text.find(R"("urlPatterns":[{"urlPattern":"http://127.0.0.1:4000/.voro-narrowing-probe","block":true}])"),
              std::string::npos)
        << sent[0].text;
    EXPECT_EQ(sent[2].method, "Network.setBlockedURLs");
    // Asked once per browser.
    EXPECT_EQ(tools::narrows_network(connection, "S1", "http://127.0.0.1:4000").value(), *narrows);
    // Still three: the second question was answered without sending the browser anything.
    EXPECT_EQ(devtools.commands().size(), 3u);
    // The connection is shut down first, so that the reader's loop ends and join can return.
    cdp::cdp_shutdown(*connection);
    reader.join();
  }
}

TEST(browser_guard_eval, NarrowingPatterns) {
  // Four hosts give only two allowing patterns, since both spellings of the IPv6 address are left
  // out. The pattern that blocks everything comes last, after the hosts it must not cover.
  const Json params = guard::narrowing_params({"127.0.0.1", "[::1]", "::1", "app.test"});
  EXPECT_EQ(params.dump(), R"({"urlPatterns":[{"urlPattern":"*://127.0.0.1:*/*","block":false},)"
                           R"({"urlPattern":"*://app.test:*/*","block":false},)"
                           R"({"urlPattern":"*://*:*/*","block":true}]})");
}

// Answers for every host name, as they all resolve here. No response carries a CORS header, so a
// page's fetch from another origin fails in the script even when the request arrived; only the
// server's own list shows what was reached.
HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  if (request.target == "/app.html") {
    r.body = "<!doctype html><title>App</title><p>app</p>";
  } else if (request.target == "/shop.html") {
    r.body = "<!doctype html><title>Shop</title><p>shop</p>";
  } else {
    r.status = 404;
  }
  return r;
}

class EvalLive : public browser_test::InProcessBrowser {
 protected:
  // The resolver rule must be in the environment before the base class sets up its browser, and
  // stays there until that has been torn down.
  void SetUp() override {
    ::setenv("VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1", 1);
    InProcessBrowser::SetUp();
  }
  void TearDown() override {
    InProcessBrowser::TearDown();
    ::unsetenv("VORO_CHROME_ARGS");
  }
  // Runs one script through the same entry as the agent's other actions and folds a failure into
  // the text, so a test can compare one string for both outcomes.
  std::string eval(const std::string& js) {
    Result<proto::BrowserOutput> out =
        browser::run_browser_actions(state_, agent_, proto::BrowserCall{proto::BrowserCall::Eval{js}});
    if (!out) return "error: " + out.error().text();
    return out->get_if<proto::BrowserOutput::Text>()->text;
  }
  // Every name leads to the same server, so the Host header is what tells them apart. It carries
  // the port too, hence starts_with.
  bool reached_other() const {
    for (const HttpServer::Request& r : server_.requests()) {
      if (r.header("Host").value_or("").starts_with("other.test")) return true;
    }
    return false;
  }
  HttpServer server_{serve};
};

TEST_F(EvalLive, RunsOnThisComputerWithItsNetworkNarrowed) {
  ASSERT_TRUE(open_page(server_.url("/app.html"), "App"));
  // Only the end is compared, as the answer may have other text before the value.
  const std::string two = eval("1+1");
  EXPECT_TRUE(two.ends_with("2")) << two;
  const std::string other = "http://other.test:" + std::to_string(server_.port()) + "/x";
  const std::string fetched = eval("fetch('" + other + "').then(() => 'reached', () => 'failed')");
  EXPECT_TRUE(fetched.ends_with("\"failed\"")) << fetched;
  EXPECT_FALSE(reached_other()) << "by the script";
  // Another run narrows the network anew; the count must still be zero once it is over.
  eval("1");
  EXPECT_FALSE(reached_other()) << "after another run";

  // A timer the script leaves runs after the run, still narrowed.
  eval("setTimeout(() => fetch('" + other + "').then(() => window.late = 'reached', () => window.late = 'failed'), "
       "3000); 0");
  std::string late;
  // window.late stays undefined until the timer has fired, 3000 ms later, and its fetch has
  // settled. Each poll is itself an eval, so the timer's fetch is also tried between and during
  // other runs.
  ASSERT_TRUE(test_support::wait_until([&] {
    late = eval("window.late");
    return !late.ends_with("undefined");
  }, test_support::kPatience));
  EXPECT_TRUE(late.ends_with("\"failed\"")) << late;
  EXPECT_FALSE(reached_other());
}

TEST_F(EvalLive, RefusesAnOutsidePage) {
  ASSERT_TRUE(open_page("http://shop.test:" + std::to_string(server_.port()) + "/shop.html", "Shop"));
  EXPECT_EQ(eval("1+1"), "error: eval only runs on pages on this computer; to read shop.test use snapshot with find.");
}

}  // namespace
