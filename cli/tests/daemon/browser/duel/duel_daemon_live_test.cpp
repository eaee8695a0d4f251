// A duel screen followed through a real daemon, as the app follows it: a
// worktree without a start command says so on its screen, ends closed, and a
// later follow tries again; two worktrees with their own .voro/dev each show
// their own app, started by the daemon.
#include <poll.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/daemon/browser/devtools_wire.h"
#include "cli/tests/daemon/browser/live_fixture.h"
#include "core/client.h"
#include "core/proto/server_msg.h"
#include "tests/support/git_repo.h"
#include "tests/support/own_loopback.h"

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
  // passes `done`; that one. The last one seen is kept in `last_state_`.
  std::optional<proto::LiveState> state_until(client::Connection& c, const proto::LiveTarget& target,
                                              const std::function<bool(const proto::LiveState&)>& done) {
    const Clock::time_point give_up = Clock::now() + test_support::kPatience;
    while (Clock::now() < give_up) {
      pollfd p{c.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      Result<std::optional<proto::ServerMsg>> got = c.read();
      if (!got || !*got) return std::nullopt;
      auto* state = (*got)->get_if<proto::ServerMsg::LiveState>();
      if (!state || !(state->target == target)) continue;
      last_state_ = proto::debug_text(**got);
      if (done(state->state)) return state->state;
    }
    return std::nullopt;
  }

  std::string last_state_ = "none";
  // The app proxy's ten ports serve every daemon of the machine: in a
  // network of its own the test's daemon finds them free.
  test_support::OwnLoopback network_;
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
    EXPECT_EQ(first->phase, proto::LivePhase::Starting) << last_state_;
    std::optional<proto::LiveState> told = state_until(*follower, target, [](const proto::LiveState& s) {
      return s.phase == proto::LivePhase::Closed && s.notice;
    });
    ASSERT_TRUE(told) << "the last state: " << last_state_;
    EXPECT_EQ(told->notice->text, kNoStart);
    EXPECT_TRUE(told->tabs.empty());
    ASSERT_TRUE(follower->send(proto::ClientMsg::LiveOpen{target, false, 0, 0}));
  }
  EXPECT_TRUE(logged("the duel did not open the screen of " + a.text().substr(0, 8) + ": " + kNoStart));
}

TEST_F(browser_duel_daemon, two_worktrees_each_show_the_app_their_own_command_starts) {
  if (!browser_test::chromium()) GTEST_SKIP() << browser_test::kNoChromium;
  using test_support::run_git;
  run_git(project_, {"init", "-q", "-b", "main"});
  std::ofstream(project_ / "README") << "duel\n";
  run_git(project_, {"add", "-A"});
  run_git(project_, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "first"});
  start_daemon({{"VORO_CHROME", browser_test::chromium()->string()}});
  std::vector<std::pair<std::string, proto::SessionId>> sides;
  for (const std::string name : {"A", "B"}) {
    const std::filesystem::path tree = user_home_.path() / ("wt-" + name);
    run_git(project_, {"worktree", "add", "-q", "-b", "voro/side-" + name, tree.string()});
    // Each worktree's own page and command; the server takes any free port.
    std::ofstream(tree / "index.html") << "<!doctype html><title>App " << name << "</title><p>" << name << "</p>";
    std::filesystem::create_directories(tree / ".voro");
    std::ofstream(tree / ".voro" / "dev") << "#!/bin/sh\nexec python3 -m http.server 0\n";
    ::chmod((tree / ".voro" / "dev").c_str(), 0755);
    proto::CreateRequest request = test_support::shell_request(name, tree);
    request.group = proto::Group{"duel-apps", proto::GroupKind::Compare};
    Result<proto::SessionId> id = daemon_->create(request);
    ASSERT_TRUE(id) << id.error().text();
    sides.emplace_back(name, *id);
  }
  // Where the test could not have a network of its own, other daemons may
  // hold every proxy port: there is nothing to check then.
  if (daemon_->launcher().log().find("proxy: no free port between 47780 and 47789") != std::string::npos) {
    GTEST_SKIP() << "every proxy port is in use on this machine";
  }
  Result<client::Connection> follower = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(follower) << follower.error().text();
  for (const auto& [name, id] : sides) {
    SCOPED_TRACE(name);
    const proto::LiveTarget target = proto::LiveTarget::Duel{id};
    ASSERT_TRUE(follower->send(proto::ClientMsg::LiveOpen{target, true, 800, 500}));
    std::optional<proto::LiveState> live = state_until(*follower, target, [&](const proto::LiveState& s) {
      if (s.phase == proto::LivePhase::Closed && s.notice) return true;
      return s.phase == proto::LivePhase::Live && !s.tabs.empty() && s.tabs[0].title == "App " + name;
    });
    ASSERT_TRUE(live) << "the last state: " << last_state_;
    EXPECT_FALSE(live->notice) << live->notice->text;
    ASSERT_FALSE(live->tabs.empty());
    EXPECT_NE(live->tabs[0].url.find(".voro.localhost:"), std::string::npos) << live->tabs[0].url;
  }
}

}  // namespace browser_duel_daemon_test
