// An agent's replay of recorded flows on a real headless Chromium, through
// the tool call entry as an agent makes it: the flows offered in the tool,
// a run with its parameters, a button the page renamed (and the file
// rewritten), a page answering 404, a parameter the flow lacks, a sign-in
// page of another company, and a password field on an outside site that is
// never typed into (a site the project allows may take one).
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/browser/mcp/tool_call.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/cdp/connection.h"
#include "core/flow/catalogue.h"
#include "tests/support/http_server.h"
#include "tests/support/wait.h"

namespace browser_flows_replay_test {

namespace fs = std::filesystem;
using test_support::HttpServer;
using Json = nlohmann::ordered_json;

// Gives each test a browser, a small shop served from this process and a project folder in the
// temporary home. A test writes flow files, opens a page for the agent and calls run(), which goes
// through the tool entry; it then judges the answer text, the page's own state and the server's
// counter. The server's handler and the test body share pay_label_ and carts_, so both take mu_ to
// touch them.
class browser_flows_replay : public browser_test::InProcessBrowser {
 protected:
  void SetUp() override {
    ::setenv("VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1, MAP accounts.google.com 127.0.0.1", 1);
    // The variable is set first so that it is already in the environment for whatever the base
    // class starts. Its rules send the outside names to this machine, where the test's own server
    // can answer them.
    InProcessBrowser::SetUp();
  }
  void TearDown() override {
    // The base goes down while the variable is still set; removing it afterwards keeps it from
    // reaching later tests in the same process.
    InProcessBrowser::TearDown();
    ::unsetenv("VORO_CHROME_ARGS");
  }

  HttpServer::Response serve(const HttpServer::Request& request) {
    HttpServer::Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // The query is cut off so that a submitted form, such as /paid?n=Grace, still matches its
    // path.
    const std::string path = request.target.substr(0, request.target.find('?'));
    std::string body;
    if (path == "/cart") {
      std::lock_guard<std::mutex> lock(mu_);
      // Counting the loads of the cart lets a test prove that a refused flow never opened its
      // first page.
      ++carts_;
      body = "<title>Cart</title><form action=/paid><label>Name on card <input name=n></label><button>" + pay_label_ +
             "</button></form>";
    } else if (path == "/paid") {
      // The form has no method, so the browser sends the field in the query; everything after "n="
      // is shown back, and "Thanks, Grace" proves which value was typed.
      const std::size_t at = request.target.find("n=");
      body = "<title>Paid</title><p>Thanks, " + (at == std::string::npos ? "" : request.target.substr(at + 2)) +
             "</p><a href=/cart>Back to cart</a>";
    } else if (path == "/login") {
      // The listener runs in the capture phase, so it counts a key press before the field itself
      // sees it; page_value reads the count.
      body = "<title>Sign in</title><script>window.keys = 0; addEventListener('keydown', () => window.keys++, true);"
             "</script><form action=/account><label>Password <input type=password name=pw></label>"
             "<button>Sign in</button></form>";
    } else {
      r.status = 404;
      body = "<title>Missing</title><p>No such page</p>";
    }
    // The empty inline icon keeps the browser from asking the server for a favicon.
    r.body = "<!doctype html><link rel=icon href='data:,'>" + body;
    return r;
  }

  void write_flow(const std::string& stem, const std::string& text) {
    fs::create_directories(home_.path() / ".voro/flows");
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before a flow is read. The stem becomes the flow's name.
    std::ofstream(home_.path() / ".voro/flows" / (stem + ".json")) << text;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Same server and port as origin(), but another host name, which makes it an outside site to the
  // browser tools.
  std::string shop() const { return "http://shop.test:" + std::to_string(server_.port()); }

  // The tool's text and whether it is an error.
  std::pair<std::string, bool> run(const std::string& arguments) {
    const Json result = browser::browser_tool_call(state_, 7, caller::Caller::agent(agent_), "voro_flow_run",
                                                   Json::parse(arguments));
    const Json& content = result["content"];
    EXPECT_EQ(content.size(), 1u) << result.dump();
    // An empty content gives an empty text instead of reading an element that is not there, and a
    // missing isError counts as success.
    return {content.empty() ? "" : content[0].value("text", ""), result.value("isError", false)};
  }

  // Evaluates in the agent's active page. With no page, a failed request or a result without a
  // value it returns null, which equals neither 0 nor "", so the checks built on it fail rather
  // than pass by accident.
  Json page_value(const std::string& expression) {
    const std::optional<browser::AgentPage> page = browser::active_page_locked(agent_);
    if (!page) return Json();
    Result<Json> got = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                                        Json{{"expression", expression}, {"returnByValue", true}},
                                        std::chrono::seconds(30));
    if (!got) return Json();
    return got->value("result", Json::object()).value("value", Json());
  }

  std::string checkout() const {
    // The site is put in at run time because it holds the server's port. The parameter's example,
    // "Ada", is what a run without parameters types, and {{name}} is replaced in the expected text
    // as well as in the field.
    return R"({"site": ")" + origin() + R"(",
  "params": [{"name": "name", "field": "Name on card", "example": "Ada"}],
  "steps": [
    {"open": "/cart"},
    {"fill": {"target": {"role": "textbox", "name": "Name on card"}, "value": "{{name}}"}},
    {"click": {"role": "button", "name": "Pay"}, "expect_url": "/paid", "expect_text": "Thanks, {{name}}"},
    {"click": {"role": "link", "name": "Back to cart"}}
  ]})";
  }

  std::mutex mu_;
  std::string pay_label_ = "Pay";
  int carts_ = 0;
  // Declared last, so it is built after the mutex and the fields its handler uses and destroyed
  // before them.
  HttpServer server_{[this](const HttpServer::Request& r) { return serve(r); }};
};

TEST_F(browser_flows_replay, RunsAFlowWithItsParametersAndFollowsARenamedButton) {
  write_flow("checkout", checkout());
  const std::optional<Json> tool = flows::flow_tool(home_.path(), home_.path());
  ASSERT_TRUE(tool);
  EXPECT_EQ((*tool)["inputSchema"]["properties"]["name"]["enum"], Json::array({"checkout"}));
  ASSERT_TRUE(open_page(origin() + "/paid?n=none", "Paid"));

  // The capital letter is deliberate: "Checkout" has to find the flow stored as "checkout".
  const auto [ran, failed] = run(R"({"name": "Checkout", "params": {"name": "Grace"}})");
  EXPECT_FALSE(failed);
  EXPECT_TRUE(ran.starts_with("Flow \u201ccheckout\u201d ran (4 steps):\n1. opened /cart\n2. filled field \u201cName on "
                              "card\u201d\n3. clicked button \u201cPay\u201d \u2192 /paid \u00b7 saw \u201cThanks, "
                              "Grace\u201d\n4. clicked link \u201cBack to cart\u201d"))
      << ran;
  EXPECT_EQ(ran.find("adjusted"), std::string::npos) << ran;

  // The page renamed the button: the run follows it and the file learns it.
  {
    // The lock ends with this block. Held during the run below, it would block the handler that
    // serves /cart.
    std::lock_guard<std::mutex> lock(mu_);
    pay_label_ = "Pay now";
  }
  const auto [renamed, renamed_failed] = run(R"({"name": "checkout"})");
  EXPECT_FALSE(renamed_failed) << renamed;
  EXPECT_NE(renamed.find("\n3. clicked button \u201cPay\u201d (now button \u201cPay now\u201d) \u2192 /paid \u00b7 saw "
                         "\u201cThanks, Ada\u201d\n"),
            std::string::npos)
      << renamed;
  EXPECT_NE(renamed.find("\nThe page changed and the flow was adjusted (.voro/flows/checkout.json)."), std::string::npos)
      << renamed;
  // Read from disk again, so this checks the stored flow and not only what the answer claims;
  // index 2 is the third step, the click on the button.
  Result<flow::Flow> rewritten = flows::read_flow(home_.path() / ".voro/flows/checkout.json");
  ASSERT_TRUE(rewritten) << rewritten.error().text();
  EXPECT_EQ(rewritten->steps[2].action, (flow::Action{flow::Action::Click{{"button", "Pay now"}}}));
}

TEST_F(browser_flows_replay, StopsWhereThePageDoesNotLetItThrough) {
  write_flow("checkout", checkout());
  // The first step succeeds and the second meets a 404, so the answer must name both the step that
  // stopped and the one done before it.
  write_flow("broken", R"({"site": ")" + origin() + R"(", "steps": [{"open": "/cart"}, {"open": "/gone"}]})");
  write_flow("google", R"({"steps": [{"open": "https://accounts.google.com/signin"}]})");
  ASSERT_TRUE(open_page(origin() + "/paid?n=none", "Paid"));

  const auto [stopped, failed] = run(R"({"name": "broken"})");
  EXPECT_TRUE(failed);
  EXPECT_EQ(stopped,
            "Flow \u201cbroken\u201d stopped at step 2 of 2: /gone answered 404\nDone: 1. opened /cart\nThe page would "
            "not let it continue: carry on by hand from here (take a snapshot) or ask the user to record the flow again.");

  // A parameter the flow lacks: nothing runs.
  const int carts = [&] {
    // The count is taken now and compared later, not expected to be zero: the broken flow above
    // has already loaded the cart. The lambda releases the lock before the next run starts.
    std::lock_guard<std::mutex> lock(mu_);
    return carts_;
  }();
  const auto [unknown, unknown_failed] = run(R"({"name": "checkout", "params": {"nope": "x"}})");
  EXPECT_TRUE(unknown_failed);
  EXPECT_EQ(unknown, "the flow has no parameter nope; its parameters: name");
  {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_EQ(carts_, carts);
  }
  const auto [missing, missing_failed] = run(R"({"name": "pay"})");
  EXPECT_TRUE(missing_failed);
  // The names come back in alphabetical order, not in the order the files were written.
  EXPECT_EQ(missing, "there is no flow \u201cpay\u201d; the recorded ones: broken, checkout, google");

  const auto [google, google_failed] = run(R"({"name": "google"})");
  EXPECT_TRUE(google_failed);
  EXPECT_TRUE(google.starts_with("Flow \u201cgoogle\u201d stopped at step 1 of 1: ")) << google;
  EXPECT_NE(google.find("is a third-party login: agents do not sign in to accounts."), std::string::npos) << google;
}

TEST_F(browser_flows_replay, APasswordOnAnOutsideSiteIsNeverTyped) {
  // The flow has no open step: it acts on the page that is already showing.
  write_flow("shop", R"({"site": ")" + shop() + R"(",
  "params": [{"name": "password", "field": "Password", "secret": true}],
  "steps": [{"fill": {"target": {"role": "textbox", "name": "Password"}, "value": "{{password}}"}}]})");
  // The user opened the outside site; the flow fills its sign-in form.
  ASSERT_TRUE(open_page(shop() + "/login", "Sign in"));

  const auto [given, given_failed] = run(R"({"name": "shop", "params": {"password": "hunter2"}})");
  EXPECT_TRUE(given_failed);
  EXPECT_TRUE(given.starts_with("Flow \u201cshop\u201d stopped at step 1 of 1: password field on an external site: "
                                "agents do not type passwords outside this computer."))
      << given;
  // The refusal must not repeat the password it was given.
  EXPECT_EQ(given.find("hunter2"), std::string::npos) << given;
  EXPECT_EQ(page_value("window.keys"), Json(0));
  // Both checks are needed: the counter shows that no key was pressed, the empty field that no
  // script set the value either.
  EXPECT_EQ(page_value("document.querySelector('[name=pw]').value"), Json(""));

  // Without a value the browser is handed to the user; the flow never types
  // it itself. The user cannot now: the flow stops there.
  std::pair<std::string, bool> answer;
  // The run does not return until its question is answered, so it gets a thread of its own while
  // this one looks for the question. The answer is written there and may be read only after the
  // join.
  std::thread flow([&] { answer = run(R"({"name": "shop"})"); });
  std::optional<ask::Question> handed;
  test_support::wait_until([&] {
    for (const ask::Question& q : asks::open_questions()) {
      // Only a question that concerns the browser counts as the handover.
      if (q.browser) handed = q;
    }
    return handed.has_value();
  }, test_support::kPatience);
  if (handed) {
    asks::answer_question(*state_, handed->id, ask::Reply{1, std::nullopt});
  } else {
    // Never asked: end the run anyway, so the test fails instead of hanging.
    for (const ask::Question& q : asks::open_questions()) {
      asks::deliver_answer(*state_, q.id, ask::Outcome{ask::Outcome::Withdrawn{}});
    }
  }
  // The join comes before any ASSERT: a failed one returns from the test, and destroying a thread
  // not yet joined ends the whole process.
  flow.join();
  ASSERT_TRUE(handed);
  const auto& [asked, asked_failed] = answer;
  EXPECT_TRUE(asked_failed);
  EXPECT_TRUE(asked.starts_with("Flow \u201cshop\u201d stopped at step 1 of 1: ")) << asked;
  // The same two checks after the handover: the flow still typed nothing itself.
  EXPECT_EQ(page_value("window.keys"), Json(0));
  EXPECT_EQ(page_value("document.querySelector('[name=pw]').value"), Json(""));
}

}  // namespace browser_flows_replay_test
