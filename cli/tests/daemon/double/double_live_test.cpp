// Duplicate work in a real daemon: two stand-in agents of one project, asked
// the same thing in English and in Portuguese, give the desktop app one card;
// the user's Do hands B's work to A and stops B, a second answer is refused,
// and a duel puts both agents of a new pair in one Compare group.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

constexpr auto kPatience = 30s;

// An agent that answers what it reads and works on it for two seconds, so
// that the daemon sees a turn begin and end on its screen.
constexpr const char* kAgent =
    "#!/bin/sh\n"
    "echo ready\n"
    "while IFS= read -r line; do\n"
    "  echo \"got: $line\"\n"
    "  for i in 1 2 3 4 5 6 7 8 9 10; do echo working; sleep 0.2; done\n"
    "done\n";

class DoubleLive : public ::testing::Test {
 protected:
  DoubleLive() {
    test_support::become_terminal_user();
    std::ofstream(dir_.path() / "agent.sh") << kAgent;
    repo_.write("login.ts", "form\n");
    repo_.commit("base");
    daemon_.emplace(VORO_BINARY, kPatience, 20s);
  }
  ~DoubleLive() override {
    daemon_.reset();
    holder::end_orphans();
  }

  proto::SessionId start(const std::string& name, const std::string& prompt) {
    proto::CreateRequest request = test_support::fake_agent_request(dir_.path() / "agent.sh", repo_.path());
    request.name = name;
    request.prompt = prompt;
    Result<proto::SessionId> id = daemon_->create(request);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    if (!id) return {};
    EXPECT_TRUE(daemon_->screen_shows(*id, "got: " + prompt, kPatience)) << daemon_->capture(*id);
    EXPECT_TRUE(wait_until([&] {
      std::optional<proto::SessionInfo> info = daemon_->info(*id);
      return info && info->status == proto::Status::Idle && info->turns > 0;
    }, kPatience)) << "the first turn did not end";
    return *id;
  }

  // The next card list the app hears that holds `n` cards.
  std::optional<std::vector<intel::Suggestion>> cards(test_daemon::RawClient& app, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<proto::ServerMsg> msg = app.read();
      if (!msg) return std::nullopt;
      if (auto* s = msg->get_if<proto::ServerMsg::Suggestions>(); s && s->cards.size() == n) {
        EXPECT_FALSE(s->invite);
        return s->cards;
      }
    }
    return std::nullopt;
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-double-home"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv no_key_{"OPENROUTER_API_KEY", std::nullopt};
  test_support::TempDir dir_{"voro-double"};
  test_support::GitRepo repo_;
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(DoubleLive, OneProblemInTwoLanguagesIsMergedOnceAndDueledAfter) {
  test_daemon::RawClient app(paths::socket_path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.greet(proto::ClientKind::App));
  const proto::SessionId a = start("A", "fix the login bug: the password field clears");
  const proto::SessionId b = start("B", "corrija o bug do login: o campo de senha apaga");

  std::optional<std::vector<intel::Suggestion>> heard = cards(app, 1);
  ASSERT_TRUE(heard);
  const intel::Suggestion card = heard->front();
  EXPECT_EQ(card.title, "A and B seem to be solving the same problem");
  EXPECT_EQ(card.owner, a);
  EXPECT_EQ(card.other, b);
  // An app that connects later is told the open card at once.
  test_daemon::RawClient late(paths::socket_path());
  ASSERT_TRUE(late.greet(proto::ClientKind::App));
  std::optional<std::vector<intel::Suggestion>> told = cards(late, 1);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->front().key, card.key);

  voro_run::Ran done = voro_run::dev({"duplicate", card.key, "do"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_TRUE(daemon_->screen_shows(a, "got: The agent \"B\" was solving the same problem as you", kPatience))
      << daemon_->capture(a);
  EXPECT_TRUE(daemon_->screen_shows(a, "got: - corrija o bug do login: o campo de senha apaga", kPatience))
      << daemon_->capture(a);
  EXPECT_TRUE(wait_until([&] {
    std::optional<proto::SessionInfo> info = daemon_->info(b);
    return info && info->status == proto::Status::Exited;
  }, kPatience));
  std::optional<proto::SessionInfo> kept = daemon_->info(a);
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->status, proto::Status::Exited);

  voro_run::Ran again = voro_run::dev({"duplicate", card.key, "do"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("that duplicate-work notice is no longer open"), std::string::npos) << again.err;

  // A new agent on the same problem: its pair with A becomes a duel.
  const proto::SessionId c = start("C", "fix the login bug: the password field clears");
  heard = cards(app, 1);
  ASSERT_TRUE(heard);
  ASSERT_EQ(heard->front().key, a.text() < c.text() ? "double:" + a.text() + ":" + c.text()
                                                      : "double:" + c.text() + ":" + a.text());
  voro_run::Ran duel = voro_run::dev({"duplicate", heard->front().key, "dismiss"});
  ASSERT_EQ(duel.code, 0) << duel.err;
  std::optional<proto::SessionInfo> ia = daemon_->info(a);
  std::optional<proto::SessionInfo> ic = daemon_->info(c);
  ASSERT_TRUE(ia && ic && ia->group && ic->group);
  EXPECT_EQ(ia->group->id, ic->group->id);
  EXPECT_EQ(ia->group->kind, proto::GroupKind::Compare);

  // The feed's own answers: Later puts one card away, Dismiss the other.
  const proto::SessionId d = start("D", "fix the login bug: the password field clears");
  heard = cards(app, 2);
  ASSERT_TRUE(heard);
  auto key_of = [](const proto::SessionId& x, const proto::SessionId& y) {
    return x.text() < y.text() ? "double:" + x.text() + ":" + y.text() : "double:" + y.text() + ":" + x.text();
  };
  app.send(proto::ClientMsg(proto::ClientMsg::ActOnSignal{key_of(a, d), intel::SignalAct::Later}));
  heard = cards(app, 1);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->front().key, key_of(c, d));
  app.send(proto::ClientMsg(proto::ClientMsg::ActOnSignal{key_of(c, d), intel::SignalAct::Dismiss}));
  ASSERT_TRUE(cards(app, 0));
  std::optional<proto::SessionInfo> id = daemon_->info(d);
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->group) << "putting cards away changes no agent";
  EXPECT_NE(id->status, proto::Status::Exited);
}

}  // namespace
