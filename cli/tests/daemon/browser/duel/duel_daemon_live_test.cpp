// A duel screen followed through a real daemon, as the app follows it: the
// daemon knows no way yet to start a worktree's app, so the screen says so,
// ends closed, and a later follow tries again.
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/daemon/browser/devtools_wire.h"
#include "cli/tests/daemon/browser/live_fixture.h"
#include "core/client.h"
#include "core/proto/server_msg.h"

namespace browser_duel_daemon_test {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoStart = "I do not know how to start this worktree's app: give the command in .voro/dev.";

class browser_duel_daemon : public ::browser_live::LiveBrowsers {
 protected:
  browser_duel_daemon() : LiveBrowsers("voro-duel") {}

  proto::SessionId grouped(const std::string& name) {
    proto::CreateRequest request = test_support::shell_request(name, project_);
    request.group = proto::Group{"duel-daemon", proto::GroupKind::Compare};
    Result<proto::SessionId> id = daemon_->create(request);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : proto::SessionId{};
  }

  // The states of the duel screen `target` that come on `c` until one
  // passes `done`; that one.
  static std::optional<proto::LiveState> state_until(client::Connection& c, const proto::LiveTarget& target,
                                                     const std::function<bool(const proto::LiveState&)>& done) {
    const Clock::time_point give_up = Clock::now() + test_support::kPatience;
    while (Clock::now() < give_up) {
      pollfd p{c.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      Result<std::optional<proto::ServerMsg>> got = c.read();
      if (!got || !*got) return std::nullopt;
      auto* state = (*got)->get_if<proto::ServerMsg::LiveState>();
      if (state && state->target == target && done(state->state)) return state->state;
    }
    return std::nullopt;
  }
};

TEST_F(browser_duel_daemon, a_worktree_without_a_start_command_says_so_on_its_screen) {
  if (!browser_test::chromium()) GTEST_SKIP() << browser_test::kNoChromium;
  start_daemon();
  const proto::SessionId a = grouped("A");
  grouped("B");
  Result<client::Connection> follower = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(follower) << follower.error().text();
  const proto::LiveTarget target = proto::LiveTarget::Duel{a};
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(follower->send(proto::ClientMsg::LiveOpen{target, true, 800, 500}));
    // The follow answers at once, and the opening starts again each time.
    std::optional<proto::LiveState> first =
        state_until(*follower, target, [](const proto::LiveState&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->phase, proto::LivePhase::Starting);
    std::optional<proto::LiveState> told = state_until(*follower, target, [](const proto::LiveState& s) {
      return s.phase == proto::LivePhase::Closed && s.notice;
    });
    ASSERT_TRUE(told);
    EXPECT_EQ(told->notice->text, kNoStart);
    EXPECT_TRUE(told->tabs.empty());
    ASSERT_TRUE(follower->send(proto::ClientMsg::LiveOpen{target, false, 0, 0}));
  }
  EXPECT_TRUE(logged("the duel did not open the screen of " + a.text().substr(0, 8) + ": " + kNoStart));
}

}  // namespace browser_duel_daemon_test
