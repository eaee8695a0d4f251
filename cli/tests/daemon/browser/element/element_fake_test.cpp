// An agent's clicks and fills against a scripted DevTools server, for what a
// real browser never shows on demand: an input event that gets no answer,
// and the count of remote objects made and released over many actions.
#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/click.h"
#include "cli/daemon/browser/tools/element_changes.h"
#include "cli/daemon/browser/tools/element_target.h"
#include "cli/daemon/browser/tools/fill.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/runtime/state.h"
#include "core/cdp/connection.h"
#include "cli/daemon/holder/holder_socket.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/wait.h"

namespace browser_element_fake_test {

using Json = nlohmann::ordered_json;
using test_support::FakeDevtools;

// A page of one text field (backend node 5, "@e1") that answers as a
// browser would, handing out and taking back remote objects.
class FakePage {
 public:
  // The handler runs on the fake's thread and reaches back into this object through its pointer.
  // With mouse_answers false only the mouse events stay without a reply.
  explicit FakePage(bool mouse_answers = true)
      : devtools_([this, mouse_answers](const FakeDevtools::Command& c) { return answer(c, mouse_answers); }) {
    Result<UniqueFd> socket = holder::connect_unix(devtools_.socket_path());
    EXPECT_TRUE(socket);
    connection_ = *cdp::cdp_wrap_socket(std::move(*socket));
    // The thread holds its own share of the connection, so the connection lives at least as long
    // as the loop reading it. Page events are ignored; the loop is there to bring the replies in.
    reader_ = std::thread([c = connection_] { cdp::cdp_reader(c, [](std::string_view, std::string_view, const Json&) {}); });
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = browser::agent_entry(reg, id_, "/tmp/P");
    browser::TabRecord tab;
    tab.id = 1;
    tab.target = "F1";
    tab.session = "S1";
    tab.url = "http://127.0.0.1:9/form";
    // Node 5 is the first entry and so becomes "@e1", node 6 "@e2" and node 7 "@e3". The quoted
    // part of each label is the name that the fill's report shows.
    tab.refs.assign(5, "textbox \"Name\"");
    tab.refs.assign(6, "textbox \"Email\"");
    tab.refs.assign(7, "textbox \"City\"");
    agent.tabs.push_back(tab);
    agent.active = 1;
    // Leads from the DevTools session back to the agent and its tab. The destructor has to remove
    // it together with the agent.
    reg.pages["S1"] = browser::PageRef{id_, 1};
  }
  ~FakePage() {
    // The shutdown must come before the join, since it is what ends the reader's loop; the join
    // would wait forever otherwise. The thread must be joined before its member is destroyed, or
    // the program is terminated.
    cdp::cdp_shutdown(*connection_);
    reader_.join();
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.agents.erase(id_);
    reg.pages.erase("S1");
  }

  browser::AgentPage page() const { return browser::AgentPage{connection_, "S1", id_, 1}; }
  FakeDevtools& devtools() { return devtools_; }
  // Called on the fake's thread when text is inserted, before the reply.
  void on_insert(std::function<void()> fn) {
    // The test sets the function on its own thread while the fake's thread may be reading it,
    // hence the lock.
    std::lock_guard<std::mutex> lock(mu_);
    on_insert_ = std::move(fn);
  }

  std::set<std::string> made() const {
    std::lock_guard<std::mutex> lock(mu_);
    return made_;
  }
  std::set<std::string> released() const {
    std::lock_guard<std::mutex> lock(mu_);
    return released_;
  }

 private:
  FakeDevtools::Answer answer(const FakeDevtools::Command& c, bool mouse_answers) {
    // Parsing without exceptions gives a discarded value for bad text, which is not an object, so
    // the parameters are then simply empty.
    const Json message = Json::parse(c.text, nullptr, false);
    const Json params = message.is_object() ? message.value("params", Json::object()) : Json::object();
    // Hands out an id such as "n1" or "a2" and notes it as made. Both prefixes share one counter,
    // so no id comes twice, and the sets of made and released ids can be compared directly.
    auto object = [&](const char* prefix) {
      std::lock_guard<std::mutex> lock(mu_);
      const std::string id = prefix + std::to_string(++count_);
      made_.insert(id);
      return id;
    };
    auto value = [](const Json& v) { return FakeDevtools::result(Json{{"result", Json{{"value", v}}}}.dump()); };
    if (c.method == "Runtime.releaseObject") {
      std::lock_guard<std::mutex> lock(mu_);
      released_.insert(params.value("objectId", ""));
      return FakeDevtools::result();
    }
    if (c.method == "DOM.resolveNode") return FakeDevtools::result(Json{{"object", {{"objectId", object("n")}}}}.dump());
    if (c.method == "Runtime.callFunctionOn") {
      const std::string f = params.value("functionDeclaration", "");
      // A call that does not ask for its result by value gets a handle to a remote object, as in a
      // browser. The caller then owes a release for it, so it is counted.
      if (!params.contains("returnByValue")) return FakeDevtools::result(Json{{"result", {{"objectId", object("a")}}}}.dump());
      // Page functions are recognised by a piece of their source, tried in this order. If one of
      // those pieces changes in the tools, the call falls through to the plain true at the end,
      // and this list has to change with it.
      if (f.find("this.isConnected; }") != std::string::npos) return value(true);
      if (f.find("connected: true") != std::string::npos) {
        return value(Json{{"connected", true}, {"disabled", false}, {"shown", true}, {"form", nullptr}});
      }
      if (f.find("let kind = 'text'") != std::string::npos) {
        return value(Json{{"kind", "text"}, {"type", "text"}, {"auto", ""}, {"checked", nullptr}, {"radio", false}});
      }
      if (f.find("function(x, y, deep)") != std::string::npos) return value(nullptr);
      // Reached only by functions that matched none above. The description is the text that
      // call_on_node is expected to return as its error.
      if (f.find("throw") != std::string::npos) {
        return FakeDevtools::result(R"({"result":{},"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: no"}}})");
      }
      return value(true);
    }
    if (c.method == "Runtime.getProperties") return FakeDevtools::result(R"({"result":[]})");
    // The corners run from (10,10) to (110,40), so the middle is x = (10 + 110) / 2 = 60 and y =
    // (10 + 40) / 2 = 25, the point MouseEventsInOrder expects.
    if (c.method == "DOM.getContentQuads") return FakeDevtools::result(R"({"quads":[[10,10,110,10,110,40,10,40]]})");
    if (c.method == "Page.getLayoutMetrics") {
      return FakeDevtools::result(
          R"({"cssLayoutViewport":{"clientWidth":1280,"clientHeight":800,"pageX":0,"pageY":0},)"
          R"("cssVisualViewport":{"offsetX":0,"offsetY":0,"scale":1}})");
    }
    if (c.method == "DOM.describeNode") {
      return FakeDevtools::result(R"({"node":{"backendNodeId":5,"localName":"input","attributes":["type","text"]}})");
    }
    if (c.method == "Accessibility.getFullAXTree") return FakeDevtools::result(R"({"nodes":[]})");
    if (c.method == "Page.createIsolatedWorld") return FakeDevtools::result(R"({"executionContextId":7})");
    if (c.method == "Runtime.evaluate") return value(true);
    if (c.method == "Input.dispatchMouseEvent" && !mouse_answers) return FakeDevtools::silence();
    if (c.method == "Input.insertText") {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The function is copied under the lock and called after it is released, so it may take
        // its time or use this object without blocking on mu_. The reply is sent only once it
        // returns.
        fn = on_insert_;
      }
      if (fn) fn();
    }
    return FakeDevtools::result();
  }

  proto::SessionId id_ = proto::SessionId::random();
  mutable std::mutex mu_;
  std::uint64_t count_ = 0;
  std::set<std::string> made_, released_;
  std::function<void()> on_insert_;
  // Declared after the mutex, the sets and the function because its handler uses them: they are
  // built before it and destroyed after it.
  FakeDevtools devtools_;
  std::shared_ptr<cdp::Connection> connection_;
  std::thread reader_;
};

TEST(browser_element_fake, AMouseEventWithoutAnswerFailsNamingTheMethod) {
  FakePage fake(false);
  Result<std::string> clicked = tools::click_on_page(fake.page(), "@e1", false);
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().text(), "Input.dispatchMouseEvent: the browser did not respond");
  // Only the move was sent: nothing follows an event that got no answer.
  std::size_t mouse = 0;
  for (const FakeDevtools::Command& c : fake.devtools().commands()) mouse += c.method == "Input.dispatchMouseEvent";
  EXPECT_EQ(mouse, 1u);
  browser::Registry& reg = browser::registry();
  // Declared after the fake, so it is released first when the test ends. The fake's destructor
  // takes the same mutex and would block if it were still held.
  std::lock_guard<std::mutex> lock(reg.mu);
  // The failed click must also take back the agent's waiting mark, or the agent would seem to be
  // waiting for a browser that it has given up on.
  EXPECT_FALSE(reg.agents.at(fake.page().agent).waiting);
}

TEST(browser_element_fake, EveryRemoteObjectIsReleased) {
  FakePage fake;
  vorod::DaemonState state;
  tools::FillRequest request;
  request.fields = {{"@e1", "Ada"}};
  request.project = "/tmp/P";
  for (int i = 0; i < 100; ++i) {
    Result<std::string> clicked = tools::click_on_page(fake.page(), "@e1", false);
    ASSERT_TRUE(clicked) << clicked.error().text();
    Result<std::string> filled = tools::fill_on_page(state, fake.page(), request);
    ASSERT_TRUE(filled) << filled.error().text();
  }
  // A page function that throws releases its node too.
  Result<Json> thrown = tools::call_on_node(fake.page(), 5, "function() { throw new Error('no'); }");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text(), "Error: no");
  // Two empty sets would be equal as well. More than 400 objects over 100 rounds of a click and a
  // fill shows that the comparison below has something to compare.
  ASSERT_GT(fake.made().size(), 400u);
  // Releases are sent without waiting: they come after the last reply.
  EXPECT_TRUE(test_support::wait_until([&] { return fake.released() == fake.made(); }, test_support::kPatience))
      << fake.made().size() << " made, " << fake.released().size() << " released";
}

TEST(browser_element_fake, MouseEventsInOrder) {
  FakePage fake;
  // The last argument asks for a double click: one move, then press and release twice, which makes
  // the five events. A single click would end after three.
  ASSERT_TRUE(tools::click_on_page(fake.page(), "@e1", true));
  std::vector<Json> events;
  for (const FakeDevtools::Command& c : fake.devtools().commands()) {
    if (c.method == "Input.dispatchMouseEvent") events.push_back(Json::parse(c.text)["params"]);
  }
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].dump(), R"({"type":"mouseMoved","x":60.0,"y":25.0,"button":"none","buttons":0,"clickCount":0})");
  // "buttons" is the state after the event, so it is 1 while the button is down and 0 again on
  // release, whereas "button" names the one that changed. "clickCount" goes up to 2 for the second
  // pair.
  EXPECT_EQ(events[1].dump(), R"({"type":"mousePressed","x":60.0,"y":25.0,"button":"left","buttons":1,"clickCount":1})");
  EXPECT_EQ(events[2].dump(), R"({"type":"mouseReleased","x":60.0,"y":25.0,"button":"left","buttons":0,"clickCount":1})");
  EXPECT_EQ(events[4].dump(), R"({"type":"mouseReleased","x":60.0,"y":25.0,"button":"left","buttons":0,"clickCount":2})");
}

// The user takes the browser over once the first of three fields is typed:
// the fill stops there, with what it did and what it left.
TEST(browser_element_fake, ATakeoverBetweenFieldsStopsTheFill) {
  FakePage fake;
  // Copied into the function by value, as that runs on the fake's thread in the middle of the
  // fill.
  const proto::SessionId id = fake.page().agent;
  // It runs before "Ada" gets its reply, so the user already has control when the fill goes on to
  // the second field.
  fake.on_insert([id] { control::take_over(vorod::StateHandle(), id, proto::ControlFrom::Mac, false); });
  vorod::DaemonState state;
  tools::FillRequest request;
  request.fields = {{"@e1", "Ada"}, {"@e2", "ada@x.test"}, {"@e3", "Lisbon"}};
  request.project = "/tmp/P";
  Result<std::string> filled = tools::fill_on_page(state, fake.page(), request);
  ASSERT_FALSE(filled);
  // The error itself carries the lists of what was done and what was left; an error of another
  // kind would give none and stop the test here.
  std::optional<tools::DoneLists> lists = tools::interrupted_lists(filled.error());
  ASSERT_TRUE(lists) << filled.error().text();
  // A filled field is shown with its reference, one that was not reached by its name only.
  EXPECT_EQ(tools::done_text(*lists), "done: filled \u201CName\u201D @e1; not done: \u201CEmail\u201D, \u201CCity\u201D");
  std::size_t inserted = 0;
  for (const FakeDevtools::Command& c : fake.devtools().commands()) inserted += c.method == "Input.insertText";
  // The report alone could be wrong about the page; a single insert sent shows that nothing was
  // typed into "@e2" or "@e3".
  EXPECT_EQ(inserted, 1u);
}

}  // namespace browser_element_fake_test
