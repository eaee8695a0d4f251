// The common wrapper of the agents' browser tools on a real headless
// Chromium: one table of its cases (how the tool runs × a page sealed before
// the step × an open dialog × the user's takeover × the step failing × a site
// sealed while the step runs), each checked for whether the step ran, whether
// the answer is an error, what it says, and that the action left nothing
// held: `acting` and `waiting` false, the agent's action lock free.
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::HttpServer;

// One page and a 404 for the rest. The icon is an empty data address, so the browser has no icon
// to ask the server for and no failed request of that kind ends up in the agent's answers.
HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  if (request.target == "/page.html") {
    r.body = "<!doctype html><link rel=icon href=data:,><title>Page</title><p>a page</p>";
  } else {
    r.status = 404;
  }
  return r;
}

enum class Failure { None, Fails, Interrupted };

// The table below fills this by position, so a field added or moved here shifts the values of each
// row. The first group sets the scene, the second says what must come out.
struct Case {
  const char* name;
  tools::ActionOptions options;
  bool external = false;      // on shop.test, else on 127.0.0.1
  bool sealed_start = false;  // the page's site sealed before the call
  bool dialog = false;        // an alert open on the page
  bool takeover = false;      // the user holds the browser when the call comes
  Failure failure = Failure::None;
  bool seal_during = false;   // another site sealed while the step runs
  // What comes out.
  bool ran = true;
  bool error = false;
  // Pieces the answer must contain and pieces it must not. The second list is what shows that a
  // sealed page's text or the step's own words were held back.
  std::vector<std::string> has;
  std::vector<std::string> lacks;
};

// These two differ only in the last value, the seal policy: 1 treats the step as an action, 3
// leaves its answer as it is.
constexpr tools::ActionOptions kAct{true, false, false, true, false, 1};
constexpr tools::ActionOptions kNone{true, false, false, true, false, 3};
// The step's words, and below them its error, are easy to find in an answer: if they are there,
// the wrapper let the step's result through.
constexpr const char* kStepText = "the step's own text";
constexpr const char* kBoom = "boom from the step";
// Stops after the host, because the tag that follows differs from one answer to the next.
constexpr const char* kFence = "⟦external shop.test";

class browser_dispatch_wrapper : public browser_test::InProcessBrowser {
 protected:
  // The variable has to be set before the base class sets up its browser. The rule sends each name
  // under .test to this machine, so shop.test is served locally and yet counts as an outside site.
  void SetUp() override {
    ::setenv("VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1", 1);
    InProcessBrowser::SetUp();
  }
  void TearDown() override {
    InProcessBrowser::TearDown();
    ::unsetenv("VORO_CHROME_ARGS");
  }

  std::string local() const { return server_.url("/page.html"); }
  std::string external() const { return "http://shop.test:" + std::to_string(server_.port()) + "/page.html"; }

  // Runs a function on the agent's entry with the registry locked and passes its result on. The
  // function must not call `seal`, `dialog_open` or another helper built on this one: it would
  // wait for a lock its own thread holds.
  template <typename F>
  auto with_agent(F&& f) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    return f(reg, reg.agents.at(agent_));
  }
  // The list says which sites are sealed now and the count says that one was added. The wrapper
  // needs both to tell a page that is sealed from a seal that came during the step.
  void seal(const std::string& origin) {
    with_agent([&](browser::Registry& reg, browser::AgentEntry& agent) {
      agent.sealed.push_back(origin);
      ++agent.seals;
      browser::touch(reg, agent);
      return 0;
    });
  }
  // The count of seals is left as it is. A later case compares it with its own start, so old seals
  // do no harm there, while a site left in the list would.
  void unseal_all() {
    with_agent([](browser::Registry&, browser::AgentEntry& agent) {
      agent.sealed.clear();
      return 0;
    });
  }
  bool dialog_open() {
    return with_agent([](browser::Registry&, browser::AgentEntry& agent) {
      const browser::TabRecord* tab = browser::find_tab(agent, agent.active);
      return tab && tab->dialog.has_value();
    });
  }
  void open_dialog(const browser::AgentPage& page) {
    Json ask = Json::object();
    // The alert is put off with a timer so that the evaluation can return 1 first. Called directly
    // it would hold back the reply until somebody closed the dialog, and the request would run
    // into its limit.
    ask["expression"] = "setTimeout(() => alert('hi'), 0); 1";
    ASSERT_TRUE(cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", ask, std::chrono::seconds(30)));
    // The reply says nothing about the dialog, which is reported by an event of its own. Without
    // this wait the case could start before the registry knows of it.
    ASSERT_TRUE(test_support::wait_until([&] { return dialog_open(); }, test_support::kPatience));
  }
  void close_dialog(const browser::AgentPage& page) {
    // Called after each case, so most of the time there is nothing to close.
    if (!dialog_open()) return;
    (void)cdp::cdp_request(page.connection, page.session, "Page.handleJavaScriptDialog", Json{{"accept", true}},
                           std::chrono::seconds(30));
    ASSERT_TRUE(test_support::wait_until([&] { return !dialog_open(); }, test_support::kPatience));
  }

  // Runs the wrapper for `c` on its page; what the step saw and answered.
  void run_case(const Case& c) {
    // Puts the name of the row on each failure below, including those inside the helpers.
    SCOPED_TRACE(c.name);
    const std::string url = c.external ? external() : local();
    std::optional<browser::AgentPage> page = open_page(url, "Page", false);
    ASSERT_TRUE(page);
    // A first read takes what the opening left for the agent's answers.
    ASSERT_TRUE(tools::run_text_tool(*state_, agent_, tools::kReadOptions,
                                     [](const browser::AgentPage&) -> Result<std::string> { return std::string("x"); }));
    // Seals are kept by origin, so the path is taken off the address first. This comes after the
    // first read, which would otherwise be refused.
    if (c.sealed_start) seal(browser::origin(url));
    if (c.dialog) open_dialog(*page);
    if (c.takeover) control::take_over(state_, agent_, proto::ControlFrom::Mac, false);

    bool ran = false;
    Result<proto::BrowserOutput> out = Error("not run");
    // In a takeover the call waits until the browser is given back, and this thread is the one
    // that gives it back, so the call needs a thread of its own.
    std::thread call([&] {
      out = tools::run_tool(*state_, agent_, c.options, [&](const browser::AgentPage&) -> Result<proto::BrowserOutput> {
        ran = true;
        with_agent([](browser::Registry&, browser::AgentEntry& agent) {
          EXPECT_TRUE(agent.acting);
          agent.waiting = true;  // as an element action that waits for its target
          return 0;
        });
        // The sealed site is not the one on the page. The case is thus about a seal that appears
        // during the step, not about the page becoming sealed.
        if (c.seal_during) seal("https://bank.test");
        if (c.failure == Failure::Fails) return Error(kBoom);
        if (c.failure == Failure::Interrupted) return tools::interrupted({{"a"}, {"b"}});
        return proto::BrowserOutput{proto::BrowserOutput::Text{kStepText}};
      });
    });
    if (c.takeover) {
      // Giving the browser back before the call had begun to wait would end the takeover too
      // early, and the case would not test the waiting at all.
      ASSERT_TRUE(test_support::wait_until(
          [&] { return with_agent([](browser::Registry&, browser::AgentEntry& a) { return a.waiters > 0; }); },
          test_support::kPatience));
      control::give_back(state_, agent_, std::string("the note"));
    }
    // `ran` and `out` are written by the other thread, so they are read only after it has ended.
    call.join();

    EXPECT_EQ(ran, c.ran);
    const std::string text = out ? out->get_if<proto::BrowserOutput::Text>()->text : out.error().text();
    // The text is looked at in both forms, as an answer and as an error, and this line says which
    // of the two it had to be.
    EXPECT_EQ(!out.ok(), c.error) << text;
    for (const std::string& piece : c.has) EXPECT_NE(text.find(piece), std::string::npos) << piece << " in:\n" << text;
    for (const std::string& piece : c.lacks) EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in:\n" << text;
    with_agent([](browser::Registry& reg, browser::AgentEntry& agent) {
      EXPECT_FALSE(agent.acting);
      EXPECT_FALSE(agent.waiting);
      std::shared_ptr<browser::AgentHandle> handle = reg.handles.at(agent.id);
      // A free lock can be taken here at once. It is given back on the next line, for the next
      // case uses the same agent.
      EXPECT_TRUE(handle->action_lock.try_lock());
      handle->action_lock.unlock();
      return 0;
    });
    // The browser and the agent are shared by all rows, so a dialog or a seal left behind would
    // change the outcome of the next one.
    close_dialog(*page);
    unseal_all();
  }

  HttpServer server_{serve};
};

TEST_F(browser_dispatch_wrapper, EveryCaseAnswersAndLeavesNothingHeld) {
  const std::string sealed = tools::kSealedPageText;
  // After the options come outside page, sealed before, dialog, takeover, failure, sealed during,
  // then ran and error. "a takeover answers first" is the row to compare with "after a takeover":
  // the opening tells of the takeover and does not run its step, while the read runs and puts the
  // note in front. "a sealed site's dialog" shows that even a policy that lets the step through
  // holds back the dialog's words.
  const std::vector<Case> cases = {
      {"a read", tools::kReadOptions, false, false, false, false, Failure::None, false, true, false, {kStepText}, {}},
      {"a read on an outside page", tools::kReadOptions, true, false, false, false, Failure::None, false, true, false,
       {kFence, kStepText}, {}},
      {"a read of a sealed page", tools::kReadOptions, true, true, false, false, Failure::None, false, false, true,
       {sealed}, {kStepText}},
      {"an action on a sealed page", kAct, true, true, false, false, Failure::None, false, true, false,
       {"done; sealed site"}, {kStepText}},
      {"an opening on a sealed page", tools::kOpenOptions, true, true, false, false, Failure::None, false, true, false,
       {"opened shop.test", sealed}, {kStepText}},
      {"no seal policy on a sealed page", kNone, true, true, false, false, Failure::None, false, true, false,
       {kStepText}, {}},
      {"a read with a dialog open", tools::kReadOptions, false, false, true, false, Failure::None, false, false, true,
       {"dialog open: "}, {kStepText, kFence}},
      {"a dialog on an outside page", tools::kReadOptions, true, false, true, false, Failure::None, false, false, true,
       {kFence, "dialog open: "}, {}},
      {"a log read with a dialog open", tools::kLogOptions, false, false, true, false, Failure::None, false, true, false,
       {kStepText}, {}},
      {"a sealed site's dialog", kNone, true, true, true, false, Failure::None, false, false, true,
       {tools::sealed_dialog_note()}, {"dialog open: ", kStepText}},
      {"after a takeover", tools::kReadOptions, false, false, false, true, Failure::None, false, true, false,
       {"the user took over the browser", "Note: “the note”.", kStepText}, {}},
      {"a takeover answers first", tools::kOpenOptions, false, false, false, true, Failure::None, false, false, false,
       {"the user took over the browser", "Note: “the note”."}, {kStepText}},
      {"a failing step", tools::kReadOptions, false, false, false, false, Failure::Fails, false, true, true, {kBoom},
       {kFence}},
      {"a failing step on an outside page", tools::kReadOptions, true, false, false, false, Failure::Fails, false, true,
       true, {kFence, kBoom}, {}},
      {"a failing step after a takeover", tools::kReadOptions, false, false, false, true, Failure::Fails, false, true,
       true, {"Note: “the note”.", kBoom}, {}},
      {"a failing read while a site is sealed", tools::kReadOptions, false, false, false, false, Failure::Fails, true,
       true, true, {sealed}, {kBoom}},
      {"a failing action while a site is sealed", kAct, false, false, false, false, Failure::Fails, true, true, true,
       {"failed; sealed site (you cannot read this page)"}, {kBoom}},
      {"a failing step without seal policy", kNone, false, false, false, false, Failure::Fails, true, true, true,
       {kBoom}, {}},
      {"a read while a site is sealed", tools::kReadOptions, false, false, false, false, Failure::None, true, true, true,
       {"a site was sealed during the read: read again"}, {kStepText}},
      {"an action while a site is sealed", kAct, false, false, false, false, Failure::None, true, true, false,
       {"done; a site was sealed during the action: take a snapshot"}, {kStepText}},
      {"an opening while a site is sealed", tools::kOpenOptions, false, false, false, false, Failure::None, true, true,
       false, {"opened; a site was sealed on the way: take a snapshot"}, {kStepText}},
      {"a step the user stopped", tools::kReadOptions, false, false, false, false, Failure::Interrupted, false, true,
       false, {"done: a; not done: b"}, {}},
  };
  ASSERT_TRUE(open_page(local(), "Page"));
  for (const Case& c : cases) {
    run_case(c);
    // A fatal check inside `run_case` or its helpers only leaves that function. Without this line
    // the loop would go on with a browser in an unknown state and bury the first failure under
    // others.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
