// The noticed feed in a real daemon: a page-error card saved in signals.json
// survives a restart, reaches the desktop app in its first list, and the
// user's Do types its request into the idle stand-in agent that reported it;
// the card is then gone from the next list and from the file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/tests/daemon/raw_client.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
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

constexpr const char* kAgent =
    "#!/bin/sh\n"
    "echo ready\n"
    "while IFS= read -r line; do echo \"got: $line\"; done\n";

class NoticedLive : public ::testing::Test {
 protected:
  NoticedLive() {
    test_support::become_terminal_user();
    // The agent is a Claude session whose `claude` is the stand-in script:
    // the feed only hands work to AI agents.
    const fs::path bin = user_home_.path() / ".local" / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "claude") << kAgent;
    fs::permissions(bin / "claude", fs::perms::owner_all);
    std::ofstream(paths::settings_path()) << R"({"noticed": true})";
    repo_.write("app.ts", "app\n");
    repo_.commit("base");
  }
  ~NoticedLive() override {
    daemon_.reset();
    holder::end_orphans();
  }

  // The next card list the app hears.
  std::optional<proto::ServerMsg::Suggestions> next_list(test_daemon::RawClient& app) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<proto::ServerMsg> msg = app.read();
      if (!msg) return std::nullopt;
      if (auto* s = msg->get_if<proto::ServerMsg::Suggestions>()) return *s;
    }
    return std::nullopt;
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-noticed-home"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::GitRepo repo_;
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(NoticedLive, ASavedCardReachesTheAppAndDoTypesItIntoItsAgent) {
  daemon_.emplace(VORO_BINARY, kPatience, 20s);
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Claude;
  request.cwd = repo_.path();
  request.name = "A";
  Result<proto::SessionId> made = daemon_->create(request);
  ASSERT_TRUE(made) << made.error().text();
  const proto::SessionId a = *made;
  ASSERT_TRUE(daemon_->screen_shows(a, "ready", kPatience)) << daemon_->capture(a);
  ASSERT_TRUE(wait_until([&] {
    std::optional<proto::SessionInfo> info = daemon_->info(a);
    return info && info->status == proto::Status::Idle;
  }, kPatience));
  ASSERT_TRUE(daemon_->launcher().stop());
  daemon_.reset();

  vorod::noticed::NoticedCard card;
  card.card.key = vorod::noticed::card_key(repo_.path(), intel::Source::Console, "TypeError: x is undefined");
  card.card.project = repo_.path();
  card.card.source = intel::Source::Console;
  card.card.title = "The page keeps showing an error";
  card.card.detail = "TypeError: x is undefined";
  card.card.count = 2;
  card.card.first_at = card.card.last_at = 1'760'000'000'000;
  card.card.owner = a;
  card.card.request = "Fix the page error TypeError: x is undefined";
  card.tree = repo_.path();
  card.agent = a;
  nlohmann::ordered_json signals;
  signals["version"] = 1;
  signals["noticed"]["cards"] = nlohmann::ordered_json::array({nlohmann::ordered_json::parse(*proto::to_json_text(card))});
  std::ofstream(paths::signals_path()) << signals.dump();

  daemon_.emplace(VORO_BINARY, kPatience, 20s);
  ASSERT_TRUE(wait_until([&] {
    std::optional<proto::SessionInfo> info = daemon_->info(a);
    return info && info->status == proto::Status::Idle;
  }, kPatience));
  test_daemon::RawClient app(paths::socket_path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.greet(proto::ClientKind::App));
  std::optional<proto::ServerMsg::Suggestions> heard = next_list(app);
  ASSERT_TRUE(heard);
  ASSERT_EQ(heard->cards.size(), 1u);
  EXPECT_EQ(heard->cards[0].key, card.card.key);
  EXPECT_EQ(heard->cards[0].request, card.card.request);
  EXPECT_FALSE(heard->invite);
  // A round that ran while the restored agent was not idle yet took its
  // ownership away; the first round that sees it idle gives it back.
  while (heard && heard->cards.size() == 1 && heard->cards[0].owner != a) heard = next_list(app);
  ASSERT_TRUE(heard && heard->cards.size() == 1);

  app.send(proto::ClientMsg(proto::ClientMsg::ActOnSignal{card.card.key, intel::SignalAct::Do}));
  do {
    heard = next_list(app);
  } while (heard && !heard->cards.empty());
  ASSERT_TRUE(heard) << "the card did not go";
  EXPECT_TRUE(daemon_->screen_shows(a, "got: Fix the page error TypeError: x is undefined", kPatience))
      << daemon_->capture(a);
  std::ifstream in(paths::signals_path());
  const nlohmann::json saved = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_TRUE(saved["noticed"]["cards"].empty()) << saved.dump();
  EXPECT_FALSE(saved["dismissed"].contains(card.card.key)) << "Do puts nothing away";

  // A key no handler knows is refused.
  app.send(proto::ClientMsg(proto::ClientMsg::ActOnSignal{"bogus:1", intel::SignalAct::Do}));
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    std::optional<proto::ServerMsg> msg = app.read();
    if (!msg) break;
    if (auto* e = msg->get_if<proto::ServerMsg::Error>()) {
      EXPECT_EQ(e->message, "Unknown signal: bogus:1");
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
}

}  // namespace
