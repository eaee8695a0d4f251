// A recording's intake as the DevTools reader feeds it, without a browser:
// the script's binding calls and the tab's navigations played into the
// event handling; what is kept, what is dropped, and the cap of 2000.
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/flows/recording.h"
#include "cli/tests/daemon/browser/registry_tab.h"
#include "tests/support/temp_home.h"

namespace browser_flows_recording_test {

using Json = nlohmann::ordered_json;
using flows::FlowEvent;

class browser_flows_recording : public ::testing::Test {
 protected:
  void SetUp() override {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = reg.agents.at(tab_.id());
    agent.control = proto::Control{proto::Control::Person{}};
    ASSERT_TRUE(flows::begin_recording(agent, agent.tabs[0], "__voroFlow1_abcdef01", "voro-flow-1"));
    EXPECT_FALSE(flows::begin_recording(agent, agent.tabs[0], "__voroFlow2_abcdef01", "voro-flow-2"));
  }
  void TearDown() override {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    (void)flows::stop_recording(reg, tab_.id());
  }
  void call(const Json& payload, const std::string& binding = "__voroFlow1_abcdef01") const {
    tab_.event("Runtime.bindingCalled", Json{{"name", binding}, {"payload", payload.dump()}, {"executionContextId", 3}});
  }
  std::vector<FlowEvent> events() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    std::vector<FlowEvent> out;
    if (const flows::AgentRecording* r = flows::recording_of(tab_.id())) {
      for (const auto& [address, event] : r->events) out.push_back(event);
    }
    return out;
  }
  template <class Fn>
  void with_agent(Fn fn) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    fn(reg.agents.at(tab_.id()));
  }

  test_support::TempHome home_;  // what giving the browser back saves
  browser_test::RegistryTab tab_{"S1", "T1", "http://127.0.0.1:9/login"};
};

TEST_F(browser_flows_recording, KeepsTheUsersActionsAndThePagesItWentTo) {
  const Json click = {{"k", "click"}, {"role", "button"}, {"name", "Sign in"}};
  call(click);
  call(click, "__voroFlow9_00000000");        // another binding
  call({{"k", "click"}, {"role", "button"}});  // no name
  tab_.event("Runtime.bindingCalled", Json{{"name", "__voroFlow1_abcdef01"}, {"payload", "{"}});
  tab_.event("Page.frameNavigated", Json{{"frame", {{"id", "T1"}, {"url", "http://127.0.0.1:9/account"}}}});
  tab_.event("Page.frameNavigated", Json{{"frame", {{"id", "T1"}, {"url", "http://127.0.0.1:9/account"}}}});
  with_agent([](browser::AgentEntry& agent) { flows::mark_open(agent); });
  tab_.event("Page.frameNavigated", Json{{"frame", {{"id", "T1"}, {"url", "http://127.0.0.1:9/cart"}}}});
  with_agent([](browser::AgentEntry& agent) { flows::add_note(agent, "  the  usual\n"); });
  EXPECT_EQ(events(), (std::vector<FlowEvent>{{FlowEvent::Open{"http://127.0.0.1:9/login"}},
                                              {FlowEvent::Click{{"button", "Sign in"}}},
                                              {FlowEvent::WentTo{"http://127.0.0.1:9/account"}},
                                              {FlowEvent::Open{"http://127.0.0.1:9/cart"}},
                                              {FlowEvent::Note{"the usual"}}}));

  // While the agent holds its browser nothing is kept.
  with_agent([](browser::AgentEntry& agent) { agent.control = proto::Control{proto::Control::Agent{}}; });
  call(click);
  EXPECT_EQ(events().size(), 5u);
  with_agent([](browser::AgentEntry& agent) {
    agent.control = proto::Control{proto::Control::Person{}};
    const std::optional<proto::Recording> shown = flows::recording_view(agent);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->steps, 3u);  // open, click, open
    EXPECT_FALSE(shown->sign_in);
  });
}

TEST_F(browser_flows_recording, ASiteSealedWhileRecordingKeepsOnlyTheShape) {
  const Json email = {{"k", "fill"}, {"role", "textbox"}, {"name", "Email"}, {"type", "email"},
                      {"value", "ada@x.test"}};
  const Json password = {{"k", "fill"}, {"role", "textbox"}, {"name", "Password"}, {"type", "password"},
                         {"value", "pw"}};
  const Json sign_in = {{"k", "click"}, {"role", "button"}, {"name", "Sign in"}};
  call(email);
  with_agent([](browser::AgentEntry& agent) { agent.sealed.push_back("http://127.0.0.1:9"); });  // the password typed
  call(password);
  call(sign_in);
  call({{"k", "notice"}, {"text", "Welcome back, Ada"}});
  // Recorded before the seal, the e-mail keeps its value in memory; saving
  // applies the seal to every event of the site.
  using flows::FieldKind;
  using Fill = FlowEvent::Fill;
  EXPECT_EQ(events(), (std::vector<FlowEvent>{{FlowEvent::Open{"http://127.0.0.1:9/login"}},
                                              {Fill{{"textbox", "Email"}, "ada@x.test", FieldKind::Identity}},
                                              {Fill{{"textbox", "Password"}, std::nullopt, FieldKind::Password}},
                                              {FlowEvent::Click{{"button", "Sign in"}}}}));
  with_agent([](browser::AgentEntry& agent) {
    const std::optional<proto::Recording> shown = flows::recording_view(agent);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->steps, 1u);
    EXPECT_TRUE(shown->sign_in);
  });

  // A recording begun on a site sealed already keeps nothing of it.
  with_agent([](browser::AgentEntry& agent) {
    browser::Registry& reg = browser::registry();
    (void)flows::stop_recording(reg, agent.id);
    ASSERT_TRUE(flows::begin_recording(agent, agent.tabs[0], "__voroFlow1_abcdef01", "voro-flow-1"));
  });
  call(sign_in);
  EXPECT_EQ(events(), std::vector<FlowEvent>{});
}

TEST_F(browser_flows_recording, KeepsAtMost2000Events) {
  for (int i = 1; i < 2000; ++i) call({{"k", "click"}, {"role", "button"}, {"name", "Item " + std::to_string(i)}});
  ASSERT_EQ(events().size(), 2000u);  // the page's own address, then 1999 clicks
  call({{"k", "click"}, {"role", "button"}, {"name", "One too many"}});
  tab_.event("Page.frameNavigated", Json{{"frame", {{"id", "T1"}, {"url", "http://127.0.0.1:9/more"}}}});
  const std::vector<FlowEvent> kept = events();
  ASSERT_EQ(kept.size(), 2000u);
  EXPECT_EQ(kept.back(), (FlowEvent{FlowEvent::Click{{"button", "Item 1999"}}}));

  // A mark cleared on the entry ends it: the view shows none.
  with_agent([](browser::AgentEntry& agent) {
    agent.recording = false;
    EXPECT_FALSE(flows::recording_view(agent));
  });
}

TEST_F(browser_flows_recording, GivingTheBrowserBackTakesTheRecordingOffAtOnce) {
  call({{"k", "click"}, {"role", "button"}, {"name", "Sign in"}});
  control::give_back(std::make_shared<vorod::DaemonState>(), tab_.id(), std::nullopt);
  // Taken off, not left for the next event to find: the page was told to
  // stop reporting to it then.
  with_agent([](browser::AgentEntry& agent) {
    EXPECT_FALSE(agent.recording);
    EXPECT_EQ(flows::recording_of(agent.id), nullptr);
    EXPECT_TRUE(agent.control.is<proto::Control::Agent>());
  });
}

}  // namespace browser_flows_recording_test
