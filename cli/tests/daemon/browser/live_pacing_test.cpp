// The pace of an agent's live view, on a clock the test gives: frames played
// into the daemon's event handling from a scripted DevTools peer that
// records the acknowledgements the browser would get, and viewers that
// acknowledge (or do not) when the test says.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/holder/holder_socket.h"
#include "core/base64.h"
#include "core/cdp/connection.h"
#include "core/times.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;

class browser_live_pacing : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<UniqueFd> socket = holder::connect_unix(devtools_.socket_path());
    ASSERT_TRUE(socket);
    Result<std::shared_ptr<cdp::Connection>> wrapped = cdp::cdp_wrap_socket(std::move(*socket));
    ASSERT_TRUE(wrapped);
    connection_ = *wrapped;
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = browser::agent_entry(reg, agent_, "/tmp/pacing-project");
    agent.key = "pacing-key";
    agent.generation = 9;
    agent.context = "ctx";
    agent.phase = proto::LivePhase::Live;
    browser::TabRecord tab;
    tab.id = 1;
    tab.target = "F1";
    tab.session = session_;
    tab.prepared = true;
    agent.tabs.push_back(tab);
    agent.active = 1;
    reg.pages[session_] = browser::PageRef{agent_, 1};
    browser::BrowserEntry entry;
    entry.key = agent.key;
    entry.connection = connection_;
    entry.generation = 9;
    reg.browsers[agent.key] = entry;
  }
  void TearDown() override {
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      for (vorod::ConnectionId c : {kA, kB}) browser::live::follow(reg, agent_, c, vorod::FrameSender(), false, 0, 0);
      reg.agents.erase(agent_);
      reg.pages.erase(session_);
      reg.browsers.erase("pacing-key");
    }
    if (connection_) cdp::cdp_shutdown(*connection_);
  }

  void follow(vorod::ConnectionId client) {
    queues_.push_back(std::make_shared<vorod::FrameQueue>());
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    browser::live::follow(browser::registry(), agent_, client, vorod::FrameSender(queues_.back()), true, 800, 600);
  }
  // The browser sends frame `n`; the time right after.
  std::uint64_t frame(int n) {
    Json params = Json::object();
    params["data"] = base64::encode(std::string("\xff\xd8 frame ") + std::to_string(n));
    params["sessionId"] = n;
    params["metadata"] = Json{{"deviceWidth", 800}, {"deviceHeight", 600}, {"pageScaleFactor", 1}};
    browser::page_events::route("pacing-key", 9, "Page.screencastFrame", session_, params);
    return times::now_ms();
  }
  // The sequence number of the frame the viewer holds; 0 when none.
  std::uint32_t in_flight(vorod::ConnectionId client) {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    const browser::live::LiveView* view = browser::live::view_of(agent_);
    if (!view) return 0;
    for (const auto& v : view->viewers.viewers) {
      if (v.client == client) return v.in_flight ? v.seq : 0;
    }
    return 0;
  }
  // Says the frame the viewer holds went out at `at`.
  void sent_at(vorod::ConnectionId client, std::uint64_t at) {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    for (auto& v : browser::live::view_of(agent_)->viewers.viewers) {
      if (v.client == client) v.sent_at = at;
    }
  }
  // The quality of each start of the cast so far.
  std::vector<int> qualities() {
    (void)acked();  // everything sent so far has reached the peer
    std::vector<int> out;
    for (const auto& c : devtools_.commands()) {
      if (c.method == "Page.startScreencast") out.push_back(Json::parse(c.text)["params"]["quality"]);
    }
    return out;
  }
  void ack(vorod::ConnectionId client, std::uint32_t seq, std::uint64_t now) {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    browser::live::acknowledge(browser::registry(), agent_, client, seq, now);
  }
  void tick(std::uint64_t now) {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    browser::live::check_late(browser::registry(), now);
  }
  // The frames the browser got acknowledged so far, in order.
  std::vector<long long> acked() {
    // Writes reach the peer in order: once it has a marker sent now, it has
    // everything sent before.
    const std::string marker = "Test.marker" + std::to_string(++markers_);
    (void)cdp::cdp_send(*connection_, "", marker, Json::object());
    test_support::wait_until(
        [&] {
          for (const auto& c : devtools_.commands()) {
            if (c.method == marker) return true;
          }
          return false;
        },
        test_support::kPatience);
    std::vector<long long> out;
    for (const auto& c : devtools_.commands()) {
      if (c.method == "Page.screencastFrameAck") out.push_back(Json::parse(c.text)["params"]["sessionId"]);
    }
    return out;
  }

  static constexpr vorod::ConnectionId kA = 9001, kB = 9002;
  test_support::FakeDevtools devtools_;
  std::shared_ptr<cdp::Connection> connection_;
  std::vector<std::shared_ptr<vorod::FrameQueue>> queues_;
  int markers_ = 0;
  proto::SessionId agent_ = proto::SessionId::random();
  std::string session_ = "S-pacing";
};

TEST_F(browser_live_pacing, AHeldFrameWaits100msAfterTheFirstViewerAndAtMost500ms) {
  follow(kA);
  follow(kB);
  const std::uint64_t t = frame(1);
  ASSERT_NE(in_flight(kA), 0u);
  ASSERT_NE(in_flight(kB), 0u);
  tick(t + 50);
  EXPECT_TRUE(acked().empty()) << "acknowledged before any viewer took it";
  ack(kA, in_flight(kA), t + 60);
  tick(t + 159);
  EXPECT_TRUE(acked().empty());
  tick(t + 160);
  EXPECT_EQ(acked(), std::vector<long long>{1});
  // The next frame goes only to the viewer that answered.
  frame(2);
  EXPECT_NE(in_flight(kA), 0u);

  // Nobody answers frame 2: it goes after 500 ms.
  const std::uint64_t u = times::now_ms();
  tick(u + 400);
  EXPECT_EQ(acked(), std::vector<long long>{1});
  tick(u + 1000);
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2}));
}

TEST_F(browser_live_pacing, AViewerThatStopsAnsweringStopsTheCastUntilItAnswersAgain) {
  follow(kA);
  std::uint64_t t = 0;
  // Four frames unanswered: four misses, the first three let go after
  // 500 ms each; at the fourth the viewer fell behind and the browser waits.
  for (int n = 1; n <= 4; ++n) {
    t = frame(n);
    ASSERT_NE(in_flight(kA), 0u) << n;
    tick(t + 500);
  }
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2, 3}));
  // A frame that comes anyway lets the held one go and reaches nobody.
  t = frame(5);
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2, 3, 4}));
  EXPECT_EQ(in_flight(kA), 0u);
  tick(t + 5000);
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2, 3, 4}));
  // It answers again: it gets the newest picture, and once it takes that
  // one the browser goes on.
  ack(kA, 1, t + 5100);
  const std::uint32_t again = in_flight(kA);
  ASSERT_NE(again, 0u);
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2, 3, 4}));
  ack(kA, again, t + 5200);
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2, 3, 4, 5}));
}

TEST_F(browser_live_pacing, TheQualityFollowsTheViewersAnswers) {
  follow(kA);
  ASSERT_EQ(qualities(), std::vector<int>{70});
  const std::uint64_t t = times::now_ms();
  // Answers 80 ms late for a second: one level lower.
  struct Answer {
    std::uint64_t sent, answered;
    std::vector<int> then;
  } answers[] = {
      {t, t + 80, {70}},
      {t + 500, t + 580, {70}},
      {t + 1000, t + 1080, {70, 55}},
      // In time from then on: back up after 3 s.
      {t + 2000, t + 2010, {70, 55}},
      {t + 4000, t + 4010, {70, 55}},
      {t + 5000, t + 5010, {70, 55, 70}},
  };
  int n = 0;
  for (const Answer& a : answers) {
    frame(++n);
    const std::uint32_t seq = in_flight(kA);
    ASSERT_NE(seq, 0u) << n;
    sent_at(kA, a.sent);
    ack(kA, seq, a.answered);
    EXPECT_EQ(qualities(), a.then) << "after frame " << n;
  }
}

}  // namespace
