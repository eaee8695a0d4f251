// What a client of the user's own is told of the agents' browsers as soon as
// it connects: the live state of every agent whose browser showed anything,
// without changing what the tick compares new states with.
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/view.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"

namespace {

// Fills the process-wide registry with a live agent, a parked one and one without tabs, lets
// send_views put its messages on a frame queue, then decodes that queue and checks the states
// found in it. The registry is filled under its mutex, in a block that ends before send_views is
// called, and the mutex is taken again for the last check and the removal of the agents.
TEST(browser_live_states, AConnectingClientGetsTheStateOfEveryAgentThatShowedAPage) {
  const proto::SessionId live = proto::SessionId::random();
  const proto::SessionId parked = proto::SessionId::random();
  const proto::SessionId empty = proto::SessionId::random();
  browser::Registry& reg = browser::registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& a = browser::agent_entry(reg, live, "/tmp/states-project");
    a.phase = proto::LivePhase::Live;
    browser::TabRecord tab;
    tab.id = 3;
    tab.url = "http://127.0.0.1:3000/";
    tab.title = "App";
    tab.progress = 70;
    a.tabs.push_back(tab);
    // The active tab is named by its id, 3, and not by its place in the list, which is 0.
    a.active = 3;
    browser::AgentEntry& p = browser::agent_entry(reg, parked, "/tmp/states-project");
    p.phase = proto::LivePhase::Parked;
    p.saved_tabs.push_back({5, "http://127.0.0.1:3000/cart", "Cart"});
    (void)browser::agent_entry(reg, empty, "/tmp/states-project");
  }
  auto queue = std::make_shared<vorod::FrameQueue>();
  browser::send_views(vorod::FrameSender(queue));

  std::vector<proto::ServerMsg::LiveState> got;
  // try_recv ends the loop at the first empty result, so this counts on send_views having queued
  // its messages by the time it returns.
  while (std::optional<vorod::SharedFrame> frame = queue->try_recv()) {
    // The encoded message starts after the first four bytes of a frame.
    auto msg = wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
    ASSERT_TRUE(msg);
    if (const auto* s = msg->get_if<proto::ServerMsg::LiveState>()) got.push_back(*s);
  }
  std::optional<proto::ServerMsg::LiveState> of_live, of_parked;
  for (const auto& s : got) {
    EXPECT_NE(s.target, proto::LiveTarget{proto::LiveTarget::Browser{empty}}) << "an agent that never showed a page";
    if (s.target == proto::LiveTarget{proto::LiveTarget::Browser{live}}) of_live = s;
    if (s.target == proto::LiveTarget{proto::LiveTarget::Browser{parked}}) of_parked = s;
  }
  ASSERT_TRUE(of_live);
  EXPECT_EQ(of_live->state.progress, 70);
  EXPECT_EQ(of_live->state.active, 3u);
  EXPECT_EQ(of_live->state.width, 1280) << "no viewport: the default size";
  EXPECT_EQ(of_live->state.height, 800);
  ASSERT_TRUE(of_parked);
  ASSERT_EQ(of_parked->state.tabs.size(), 1u) << "a parked agent shows the tabs it was parked with";
  EXPECT_EQ(of_parked->state.tabs[0].title, "Cart");

  std::lock_guard<std::mutex> lock(reg.mu);
  EXPECT_FALSE(reg.agents.at(live).last_sent) << "the tick would then miss a change";
  // The registry is not this test's own, so the three agents are taken out again for whatever runs
  // next in the process.
  for (const proto::SessionId& id : {live, parked, empty}) reg.agents.erase(id);
}

}  // namespace
