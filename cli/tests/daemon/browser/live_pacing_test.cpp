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
#include "cli/daemon/browser/periodic.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/screencast.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/tests/daemon/browser/peer_link.h"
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
    connection_ = browser_test::peer_connection(devtools_);
    ASSERT_TRUE(connection_);
    // Replies (the captures') reach their calls; the peer sends no events.
    auto no_events = [](std::string_view, std::string_view, const Json&) {};
    ASSERT_TRUE(cdp::cdp_start_reader(connection_, "pacing-reader", no_events));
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
    // The frame's own time, as the stream noted it: a clock read here could
    // already be a millisecond later on a loaded machine.
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    const browser::live::LiveView* view = browser::live::view_of(agent_);
    if (view && view->stream && view->stream->last_frame_ms) return *view->stream->last_frame_ms;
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
  // The last `n` commands the browser got, test markers left out.
  std::vector<std::string> last_methods(std::size_t n) {
    (void)acked();
    std::vector<std::string> out;
    for (const auto& c : devtools_.commands()) {
      if (!c.method.starts_with("Test.")) out.push_back(c.method);
    }
    if (out.size() > n) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(n));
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
    browser_test::peer_caught_up(*connection_, devtools_, markers_);
    std::vector<long long> out;
    for (const auto& c : devtools_.commands()) {
      if (c.method == "Page.screencastFrameAck") out.push_back(Json::parse(c.text)["params"]["sessionId"]);
    }
    return out;
  }

  // A view of its own, casting the fixture's page with `viewers` free
  // viewers (kA, kB, ...), for the pacing rules on the test's clock alone.
  browser::live::LiveView cast(bool economy, int viewers) {
    browser::live::LiveView view;
    view.economy = economy;
    browser::live::Stream s;
    s.session = session_;
    s.width = 800;
    s.height = 600;
    s.economy = s.throttle = economy;
    view.stream = s;
    for (int i = 0; i < viewers; ++i) {
      queues_.push_back(std::make_shared<vorod::FrameQueue>());
      vorod::live::LiveViewer v;
      v.queue = vorod::FrameSender(queues_.back());
      v.client = kA + static_cast<vorod::ConnectionId>(i);
      view.viewers.viewers.push_back(v);
    }
    return view;
  }
  void give(browser::live::LiveView& view, int n, std::uint64_t at, const std::string& picture) {
    browser::screencast::receive_frame(view, connection_.get(), agent_, session_, n, 800, 600, picture, at);
  }
  // The frames acknowledged since the first `from` ones.
  std::vector<long long> acked_since(std::size_t from) {
    std::vector<long long> all = acked();
    return std::vector<long long>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  static constexpr std::uint64_t kT = 1'000'000;
  static constexpr vorod::ConnectionId kA = 9001, kB = 9002;
  // The page's captures come back as a small JPEG; everything else gets {}.
  test_support::FakeDevtools devtools_{[](const test_support::FakeDevtools::Command& c) {
    if (c.method != "Page.captureScreenshot") return test_support::FakeDevtools::result();
    return test_support::FakeDevtools::result(Json{{"data", base64::encode(std::string("\xff\xd8 sharp"))}}.dump());
  }};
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

TEST_F(browser_live_pacing, AViewerThatFellBehindPausesTheCastUntilItAnswersAndThenRestartsIt) {
  follow(kA);
  const std::size_t starts = qualities().size();
  std::uint64_t t = 0;
  // Four frames unanswered: each let go after 500 ms, four misses.
  for (int n = 1; n <= 4; ++n) {
    t = frame(n);
    ASSERT_NE(in_flight(kA), 0u) << n;
    tick(t + 500);
  }
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2, 3, 4}));
  // The viewer fell behind: the next frame reaches nobody and the browser
  // waits for it, however long.
  t = frame(5);
  EXPECT_EQ(in_flight(kA), 0u);
  tick(t + 5000);
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2, 3, 4}));
  EXPECT_EQ(qualities().size(), starts);
  // It answers again (whatever the number): the browser is let go of the
  // waiting frame and the cast starts again, and the next frame is its.
  ack(kA, 1, t + 5100);
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2, 3, 4, 5}));
  EXPECT_EQ(qualities().size(), starts + 1);
  EXPECT_EQ(last_methods(3),
            (std::vector<std::string>{"Page.screencastFrameAck", "Page.stopScreencast", "Page.startScreencast"}));
  frame(6);
  EXPECT_NE(in_flight(kA), 0u);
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

TEST_F(browser_live_pacing, TheThrottleLetsOneAcknowledgementGoPer150ms) {
  // 'f': frame n comes at kT + at; 'u': the round's upkeep at kT + at. Then
  // the frames acknowledged so far in the case.
  struct Step {
    char what;
    int n;
    std::uint64_t at;
    std::vector<long long> acked;
  };
  struct Case {
    const char* name;
    bool throttle;
    std::vector<Step> steps;
  } cases[] = {
      {"off: every frame at once", false, {{'f', 1, 0, {1}}, {'f', 2, 100, {1, 2}}}},
      {"two frames 100 ms apart: the second waits for the round 150 ms after the first",
       true,
       {{'f', 1, 0, {1}}, {'f', 2, 100, {1}}, {'u', 0, 149, {1}}, {'u', 0, 150, {1, 2}}, {'u', 0, 400, {1, 2}}}},
      {"a third before the second went: the second goes at once, the third waits",
       true,
       {{'f', 1, 0, {1}}, {'f', 2, 50, {1}}, {'f', 3, 100, {1, 2}}, {'u', 0, 150, {1, 2, 3}}}},
      {"150 ms after the last: at once", true, {{'f', 1, 0, {1}}, {'f', 2, 150, {1, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser::live::LiveView view = cast(c.throttle, 0);
    const std::size_t before = acked().size();
    for (const Step& step : c.steps) {
      if (step.what == 'f') {
        give(view, step.n, kT + step.at, "\xff\xd8 frame " + std::to_string(step.n));
      } else {
        EXPECT_FALSE(browser::screencast::upkeep(view, connection_.get(), kT + step.at));
      }
      EXPECT_EQ(acked_since(before), step.acked) << step.what << " at " << step.at;
    }
  }
}

TEST_F(browser_live_pacing, ARepeatedPictureIsDroppedUnderEconomyUntilAViewerResynchronises) {
  auto free_viewer = [](const browser::live::LiveView& view) { return !view.viewers.viewers.front().in_flight; };
  browser::live::LiveView view = cast(true, 1);
  give(view, 1, kT, "\xff\xd8 same");
  ASSERT_FALSE(free_viewer(view));
  browser::screencast::viewer_ack(view, connection_.get(), kA, view.viewers.viewers.front().seq, kT + 10);
  // The same picture again: acknowledged, not shown.
  give(view, 2, kT + 200, "\xff\xd8 same");
  EXPECT_TRUE(free_viewer(view));
  EXPECT_EQ(acked(), (std::vector<long long>{1, 2}));
  give(view, 3, kT + 400, "\xff\xd8 other");
  ASSERT_FALSE(free_viewer(view));
  browser::screencast::viewer_ack(view, connection_.get(), kA, view.viewers.viewers.front().seq, kT + 410);
  give(view, 4, kT + 600, "\xff\xd8 other");
  EXPECT_TRUE(free_viewer(view));
  // The viewer fell behind and comes back: the cast restarts and the same
  // picture goes out again.
  view.viewers.viewers.front().misses = 4;
  browser::screencast::viewer_ack(view, connection_.get(), kA, 0, kT + 800);
  EXPECT_EQ(last_methods(2), (std::vector<std::string>{"Page.stopScreencast", "Page.startScreencast"}));
  give(view, 5, kT + 1000, "\xff\xd8 other");
  EXPECT_FALSE(free_viewer(view));

  // Without economy a repeated picture is shown like any other.
  browser::live::LiveView plain = cast(false, 1);
  give(plain, 1, kT, "\xff\xd8 same");
  browser::screencast::viewer_ack(plain, connection_.get(), kA, plain.viewers.viewers.front().seq, kT + 10);
  give(plain, 2, kT + 200, "\xff\xd8 same");
  EXPECT_FALSE(free_viewer(plain));
}

TEST_F(browser_live_pacing, ASharpStillIsAskedForOnceAfter300msStillAtAReducedQuality) {
  struct Case {
    const char* name;
    std::uint8_t level;
    std::vector<std::uint64_t> frames;                     // when frames come
    std::vector<std::pair<std::uint64_t, bool>> upkeeps;  // a round, and whether it asks
  } cases[] = {
      {"full quality: never", 0, {0}, {{300, false}, {1000, false}}},
      {"before any frame: never", 1, {}, {{300, false}, {1000, false}}},
      {"level 1: once, 300 ms after the frame", 1, {0}, {{299, false}, {300, true}, {301, false}, {2000, false}}},
      {"a new frame asks again", 2, {0, 1000}, {{300, true}, {1001, false}, {1299, false}, {1300, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser::live::LiveView view = cast(false, 0);
    view.stream->level = c.level;
    std::size_t next = 0;
    for (const auto& [at, asks] : c.upkeeps) {
      for (; next < c.frames.size() && c.frames[next] < at; ++next) {
        give(view, static_cast<int>(next + 1), kT + c.frames[next], "\xff\xd8 x");
      }
      EXPECT_EQ(browser::screencast::upkeep(view, connection_.get(), kT + at), asks) << "at " << at;
    }
  }
}

TEST_F(browser_live_pacing, TheTickCapturesTheSharpStillForTheViewers) {
  follow(kA);
  {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    browser::live::view_of(agent_)->stream->level = 1;
  }
  const std::uint64_t t = frame(1);
  const std::uint32_t first = in_flight(kA);
  ASSERT_NE(first, 0u);
  ack(kA, first, t + 5);
  std::vector<browser::live::SharpStill> stills;
  {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    EXPECT_TRUE(browser::upkeep_agents(browser::registry(), t + 299).empty());
    stills = browser::upkeep_agents(browser::registry(), t + 300);
  }
  ASSERT_EQ(stills.size(), 1u);
  EXPECT_EQ(stills[0].session, session_);
  EXPECT_EQ(stills[0].width, 800);
  EXPECT_EQ(stills[0].height, 600);
  browser::live::send_sharp_still(stills[0]);
  EXPECT_GT(in_flight(kA), first) << "the still did not reach the viewer";
  int quality = -1;
  for (const auto& c : devtools_.commands()) {
    if (c.method == "Page.captureScreenshot") quality = Json::parse(c.text)["params"]["quality"];
  }
  EXPECT_EQ(quality, 90);
}

}  // namespace
