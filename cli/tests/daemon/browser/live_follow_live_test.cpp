// A client following an agent's page live, as the app does, on its own
// connection to a real daemon driving Debian's chromium: the load progress
// it sees, frames that never come faster than it acknowledges them, a cast
// that stops while it does not acknowledge and comes back once it does.
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/daemon/browser/live_fixture.h"
#include "core/client.h"
#include "core/proto/server_msg.h"

namespace {

using ::browser_live::page;
using test_support::HttpServer;
using Clock = std::chrono::steady_clock;

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

class browser_live_follow : public ::browser_live::LiveBrowsers {
 protected:
  browser_live_follow() : LiveBrowsers("voro-live") {}

  // The next message within `limit`; none when nothing came.
  std::optional<proto::ServerMsg> next(client::Connection& c, std::chrono::milliseconds limit) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    Result<std::optional<proto::ServerMsg>> got = c.read();
    if (!got || !*got) {
      ended_ = true;
      return std::nullopt;
    }
    return std::move(**got);
  }

  HttpServer app_{[](const HttpServer::Request& r) {
    if (path_of(r.target) == "/clock.html") {
      // A page that changes all the time, so the cast always has a frame to send.
      return page("<!doctype html><title>Clock</title><link rel=icon href='data:,'><body style='font-size:60px'>"
                  "<div id=t></div><script>setInterval(() => t.textContent = performance.now().toFixed(1), 30)"
                  "</script>");
    }
    HttpServer::Response missing;
    missing.status = 404;
    return missing;
  }};
  bool ended_ = false;
};

TEST_F(browser_live_follow, AFollowerSetsThePace) {
  start_daemon();
  const proto::SessionId s = shell("S");
  const std::string url = "http://127.0.0.1:" + std::to_string(app_.port()) + "/clock.html";
  // The agent's browser first, then the follower, then the page it loads.
  ASSERT_TRUE(voro_run::dev({"browser-call", s.text(), "open", "about:blank"}).code == 0);
  Result<client::Connection> follower = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(follower) << follower.error().text();
  const proto::LiveTarget target = proto::LiveTarget::Browser{s};
  ASSERT_TRUE(follower->send(proto::ClientMsg::LiveOpen{target, true, 800, 600}));
  std::thread opening([&] { (void)voro_run::dev({"browser-call", s.text(), "open", url}); });

  // Each frame is acknowledged 100 ms after it came; no other frame may come
  // meanwhile.
  std::vector<int> progress;
  std::optional<std::uint32_t> unacked;
  std::optional<Clock::time_point> acked_at;
  Clock::time_point got_at;
  int frames = 0, doubled = 0;
  const Clock::time_point give_up = Clock::now() + test_support::kPatience;
  while (Clock::now() < give_up && !ended_ && (frames < 20 || progress.empty() || progress.back() != 0)) {
    std::optional<proto::ServerMsg> m = next(*follower, std::chrono::milliseconds(20));
    if (unacked && Clock::now() - got_at >= std::chrono::milliseconds(100)) {
      ASSERT_TRUE(follower->send(proto::ClientMsg::LiveAck{target, *unacked}));
      unacked.reset();
    }
    if (!m) continue;
    if (auto* state = m->get_if<proto::ServerMsg::LiveState>(); state && state->target == target) {
      const int p = state->state.progress;
      if (progress.empty() || progress.back() != p) progress.push_back(p);
    }
    if (auto* frame = m->get_if<proto::ServerMsg::LiveFrame>(); frame && frame->target == target) {
      if (unacked) ++doubled;
      unacked = frame->seq;
      got_at = Clock::now();
      ++frames;
    }
  }
  opening.join();
  EXPECT_GE(frames, 20);
  EXPECT_EQ(doubled, 0) << "a frame came while the one before waited for its acknowledgement";
  // 30, 70, 90 and 0, in this order (a state may be passed over between two
  // sends, never moved back).
  std::vector<int> load;
  for (int p : progress) {
    if (p == 30) load.clear();
    load.push_back(p);
  }
  EXPECT_EQ(load, (std::vector<int>{30, 70, 90, 0})) << ::testing::PrintToString(progress);

  // It stops acknowledging: after the frames it may still be given, the cast
  // goes quiet.
  if (unacked) ASSERT_TRUE(follower->send(proto::ClientMsg::LiveAck{target, *unacked}));
  std::uint32_t last = 0;
  int after_stop = 0;
  bool quiet = false;
  const Clock::time_point stop_limit = Clock::now() + test_support::kPatience;
  while (!quiet && Clock::now() < stop_limit && !ended_) {
    std::optional<proto::ServerMsg> m = next(*follower, std::chrono::milliseconds(1500));
    if (!m) {
      quiet = true;
      break;
    }
    if (auto* frame = m->get_if<proto::ServerMsg::LiveFrame>(); frame && frame->target == target) {
      last = frame->seq;
      ++after_stop;
    }
  }
  EXPECT_TRUE(quiet) << "frames kept coming without acknowledgements";
  EXPECT_GE(after_stop, 1);
  EXPECT_LE(after_stop, 5);

  // It acknowledges again: the cast comes back.
  ASSERT_TRUE(follower->send(proto::ClientMsg::LiveAck{target, last}));
  int again = 0;
  const Clock::time_point back_limit = Clock::now() + test_support::kPatience;
  while (again < 3 && Clock::now() < back_limit && !ended_) {
    std::optional<proto::ServerMsg> m = next(*follower, std::chrono::milliseconds(100));
    if (!m) continue;
    if (auto* frame = m->get_if<proto::ServerMsg::LiveFrame>(); frame && frame->target == target) {
      ++again;
      ASSERT_TRUE(follower->send(proto::ClientMsg::LiveAck{target, frame->seq}));
    }
  }
  EXPECT_EQ(again, 3) << "the cast did not come back";
}

}  // namespace
