// The board stream against a real daemon: the stream runs in the test (as it
// runs inside the daemon) and reads a daemon of the test's home as a kind-6
// client; the phone is the test's end of a socket pair. Local time is São
// Paulo's.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/departures/stream.h"
#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/companion/frames.h"
#include "core/departures/build.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/times.h"
#include "cli/tests/daemon/fake_claude.h"
#include "core/proto/client_msg.h"
#include "core/proto/codec.h"
#include "core/proto/limits.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"
#include "tests/support/zone.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test_support::kPatience;
using test_support::wait_until;

// A clock the test moves. Until released it stands still and waits for
// real (briefly, for the daemon's first messages); released, every wait
// that finds nothing moves time on by the whole wait at once, until `end`,
// from where it stands still again.
class TestClock : public departures::StreamClock {
 public:
  explicit TestClock(std::uint64_t start) : now_(start) {}

  std::uint64_t now() override { return now_.load(); }
  std::optional<departures::StreamItem> recv_for(departures::StreamChannel& channel, std::uint64_t ms) override {
    if (hold_.load()) return held(channel);
    if (std::optional<departures::StreamItem> item = channel.try_recv()) return item;
    const std::uint64_t end = end_.load();
    if (end == 0 || now_.load() >= end) return channel.recv_for(std::chrono::milliseconds(std::min<std::uint64_t>(ms, 200)));
    ++wake_ups_;
    now_.store(std::min(now_.load() + ms, end));
    return std::nullopt;
  }

  void release_until(std::uint64_t end) { end_.store(end); }
  // Moves the standing clock to `at` (the stream sees it at its next look).
  void set(std::uint64_t at) { now_.store(at); }

  // Holding, the stream's next wait keeps what the daemon sends instead of
  // handing it over; let go, it hands everything kept over at once, as
  // messages that arrived together. `holding` says the stream waits held.
  void hold() { hold_.store(true); }
  bool holding() const { return holding_.load(); }
  void let_go() { hold_.store(false); }
  // Whether a message kept while holding satisfies `wanted`.
  bool kept(const std::function<bool(const proto::ServerMsg&)>& wanted) {
    std::lock_guard<std::mutex> lock(mu_);
    return std::any_of(kept_.begin(), kept_.end(),
                       [&](const departures::StreamItem& item) { return item.message && wanted(*item.message); });
  }
  bool done() const { return end_.load() != 0 && now_.load() >= end_.load(); }
  int wake_ups() const { return wake_ups_.load(); }

 private:
  std::optional<departures::StreamItem> held(departures::StreamChannel& channel) {
    holding_.store(true);
    while (hold_.load()) {
      std::optional<departures::StreamItem> item = channel.recv_for(std::chrono::milliseconds(10));
      std::lock_guard<std::mutex> lock(mu_);
      if (item) kept_.push_back(std::move(*item));
    }
    std::lock_guard<std::mutex> lock(mu_);
    while (std::optional<departures::StreamItem> item = channel.try_recv()) kept_.push_back(std::move(*item));
    holding_.store(false);
    if (kept_.empty()) return std::nullopt;
    // The first goes back now, the others wait on the channel, where the
    // stream takes them before it looks at the board.
    departures::StreamItem first = std::move(kept_.front());
    for (std::size_t i = 1; i < kept_.size(); ++i) (void)channel.send(std::move(kept_[i]));
    kept_.clear();
    return first;
  }

  std::atomic<std::uint64_t> now_;
  std::atomic<bool> hold_{false};
  std::atomic<bool> holding_{false};
  std::mutex mu_;
  std::vector<departures::StreamItem> kept_;  // guarded by mu_
  std::atomic<std::uint64_t> end_{0};
  std::atomic<int> wake_ups_{0};
};

class BoardStream : public ::testing::Test {
 protected:
  BoardStream() {
    test_support::become_terminal_user();
    // The stream reads the language as the daemon would.
    i18n::follow_settings();
  }
  void SetUp() override {
    before_the_daemon();
    daemon_.emplace(VORO_BINARY, 60s, 20s);
  }
  // What a test puts in place before its daemon starts.
  virtual void before_the_daemon() {}
  ~BoardStream() override {
    if (phone_.valid()) ::shutdown(phone_.get(), SHUT_RDWR);
    if (runner_.joinable()) runner_.join();
    holder::end_orphans();
  }

  // Starts the stream on the daemon's socket, with `clock` when given.
  void open_board(departures::StreamClock* clock = nullptr) {
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    phone_ = UniqueFd(pair[0]);
    UniqueFd board(pair[1]);
    Result<std::shared_ptr<companion::SharedWriter>> writer = companion::SharedWriter::open(board.get());
    ASSERT_TRUE(writer);
    departures::StreamOptions options;
    const std::filesystem::path socket = daemon_->launcher().socket();
    options.connect = [socket] { return client::Connection::open_at(socket, proto::ClientKind::Panel, 5s); };
    options.clock = clock;
    runner_ = std::thread([this, options, board = std::make_shared<UniqueFd>(std::move(board)),
                           writer = std::move(*writer)]() mutable {
      ended_with_ = departures::stream(std::move(*board), std::move(writer), options);
      ended_ = true;
    });
  }

  // The phone's next JSON record, or none at the end or after `patience`.
  std::optional<Json> next(std::chrono::milliseconds patience = kPatience) {
    pollfd p{phone_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) return std::nullopt;
    Result<std::optional<companion::Frame>> frame = companion::read_frame(phone_.get());
    if (!frame || !*frame) return std::nullopt;
    const std::vector<std::uint8_t>& bytes = (*frame)->payload;
    return Json::parse(bytes.begin(), bytes.end());
  }

  // Whether the phone's connection ends within the patience (records before
  // the end are passed over).
  bool phone_ends() {
    for (;;) {
      pollfd p{phone_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) return false;
      Result<std::optional<companion::Frame>> frame = companion::read_frame(phone_.get());
      if (!frame || !*frame) return true;
    }
  }

  // The next board for which `wanted` holds, passing over others and pings.
  std::optional<Json> board_where(const std::function<bool(const Json&)>& wanted) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<Json> record = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (!record) return std::nullopt;
      if ((*record)["t"] == "board" && wanted(*record)) return record;
    }
    return std::nullopt;
  }

  proto::SessionId shell(const std::string& name) {
    Result<proto::SessionId> id = daemon_->create(test_support::shell_request(name, project_.path()));
    if (!id) ADD_FAILURE() << id.error().text();
    return id ? *id : proto::SessionId{};
  }

  // The session's agent says it waits for the user's permission.
  void ask(const proto::SessionId& id) {
    test_support::ScopedEnv marker("VORO_SESSION_ID", id.text());
    const voro_run::Ran hooked = voro_run::run_with_input(
        {"hook", "claude"}, R"({"hook_event_name":"Notification","notification_type":"permission_prompt",)"
                            R"("message":"Claude needs your permission to use Bash"})");
    ASSERT_EQ(0, hooked.code) << hooked.out << hooked.err;
  }

  // The session's agent takes a prompt (it works) or starts (it idles).
  void hook(const proto::SessionId& id, const Json& event) {
    test_support::ScopedEnv marker("VORO_SESSION_ID", id.text());
    const voro_run::Ran hooked = voro_run::run_with_input({"hook", "claude"}, event.dump());
    ASSERT_EQ(0, hooked.code) << hooked.out << hooked.err;
  }
  void prompt(const proto::SessionId& id) {
    hook(id, Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "tidy the module"}});
  }
  void settle(const proto::SessionId& id) { hook(id, Json{{"hook_event_name", "SessionStart"}}); }

  bool listed_as(const proto::SessionId& id, proto::Status status) {
    return wait_until([&] {
      std::optional<proto::SessionInfo> info = daemon_->info(id);
      return info && info->status == status;
    }, kPatience);
  }

  static std::vector<std::string> row_ids(const Json& board) {
    std::vector<std::string> ids;
    for (const Json& row : board["board"]["rows"]) ids.push_back(row["id"]);
    return ids;
  }

  static const Json* row_of(const Json& board, const proto::SessionId& id) {
    for (const Json& row : board["board"]["rows"]) {
      if (row["id"] == id.text()) return &row;
    }
    return nullptr;
  }

  test_support::Zone zone_{"America/Sao_Paulo"};
  test_support::TempHome home_;
  test_support::TempDir project_{"voro-board"};
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  std::optional<test_support::LiveDaemon> daemon_;
  std::unique_ptr<TestClock> clock_;
  UniqueFd phone_;
  std::thread runner_;
  std::atomic<bool> ended_{false};
  Status ended_with_;
};

TEST_F(BoardStream, TheSpecComesFirstThenABoardOfThreeDigitFlights) {
  const proto::SessionId ids[] = {shell("alpha"), shell("beta"), shell("gamma")};
  open_board();
  std::optional<Json> spec = next();
  ASSERT_TRUE(spec);
  EXPECT_EQ((*spec)["t"], "spec");
  EXPECT_EQ((*spec)["lang"], "en");
  EXPECT_EQ((*spec)["spec"]["status"].size(), 15u);
  EXPECT_EQ((*spec)["spec"]["timing"]["ghost"].dump(), "0.30000001192092896");
  std::optional<Json> board = board_where([](const Json& b) { return b["board"]["rows"].size() == 3; });
  ASSERT_TRUE(board);
  EXPECT_EQ(std::vector<std::string>({"t", "lang", "board", "mac", "now", "offset"}),
            [&] {
              std::vector<std::string> keys;
              for (auto it = board->begin(); it != board->end(); ++it) keys.push_back(it.key());
              return keys;
            }());
  EXPECT_EQ((*board)["lang"], "en");
  EXPECT_EQ((*board)["offset"], -10'800'000);
  EXPECT_FALSE((*board)["mac"].get<std::string>().empty());
  for (const proto::SessionId& id : ids) {
    const Json* row = row_of(*board, id);
    ASSERT_NE(row, nullptr) << board->dump();
    const std::string flight = (*row)["flight"];
    EXPECT_EQ(flight.size(), 3u);
    EXPECT_EQ(flight.find_first_not_of("0123456789"), std::string::npos) << flight;
    EXPECT_EQ((*row)["kind"], "Shell");
  }
}

TEST_F(BoardStream, ASessionThatAsksShowsNeedsYouWithItsLampAndTheCounter) {
  const proto::SessionId asker = shell("asker");
  shell("other");
  open_board();
  ASSERT_TRUE(board_where([](const Json& b) { return b["board"]["rows"].size() == 2; }));
  ask(asker);
  std::optional<Json> board = board_where([&](const Json& b) {
    const Json* row = row_of(b, asker);
    return row && (*row)["state"] == "NeedsYou";
  });
  ASSERT_TRUE(board);
  const Json& row = *row_of(*board, asker);
  EXPECT_TRUE(row["lamp"].is_number_unsigned()) << row.dump();
  EXPECT_EQ(row["eta"], "WAITING");
  EXPECT_TRUE(row["sub"].contains("Request")) << row.dump();
  EXPECT_EQ((*board)["board"]["counts"]["needs_you"], 1);
}

TEST_F(BoardStream, SpanishReachesTheNextBoardAndItsPlateWords) {
  const proto::SessionId asker = shell("asker");
  open_board();
  ask(asker);
  ASSERT_TRUE(board_where([&](const Json& b) {
    const Json* row = row_of(b, asker);
    return row && (*row)["eta"] == "WAITING";
  }));
  home_.write("settings.json", R"({"language":"es"})");
  shell("another");  // something for the board to show
  // The asker still waits ("ESPERANDO"), or its shell has answered since and
  // it has landed ("viaje de N min").
  std::optional<Json> board = board_where([&](const Json& b) {
    const Json* row = row_of(b, asker);
    if (b["lang"] != "es" || !row) return false;
    const Json& sub = (*row)["sub"];
    return (*row)["eta"] == "ESPERANDO" ||
           (sub.is_object() && sub.contains("Arrived") && sub["Arrived"]["trip"].get<std::string>().starts_with("viaje de "));
  });
  ASSERT_TRUE(board);
}

TEST_F(BoardStream, WhenTheDaemonClosesTheConnectionTheStreamEndsAndThePhoneCloses) {
  open_board();
  ASSERT_TRUE(board_where([](const Json&) { return true; }));
  ASSERT_TRUE(daemon_->launcher().stop());
  EXPECT_TRUE(wait_until([&] { return ended_.load(); }, kPatience));
  EXPECT_TRUE(ended_with_) << ended_with_.error().text();
  EXPECT_TRUE(phone_ends());
}

TEST_F(BoardStream, AQuietBoardGetsOnlyAPingEveryThirtySeconds) {
  // Local noon, far from the night's steps.
  const std::uint64_t start = departures::local_day_start(times::now_ms()) + 12 * 3'600'000;
  clock_ = std::make_unique<TestClock>(start);
  TestClock& clock = *clock_;
  open_board(&clock);
  ASSERT_TRUE(next());  // the spec
  ASSERT_TRUE(board_where([](const Json&) { return true; }));
  clock.release_until(start + 600'000);
  ASSERT_TRUE(wait_until([&] { return clock.done(); }, kPatience));
  int pings = 0, boards = 0;
  while (std::optional<Json> record = next(2s)) {
    if ((*record)["t"] == "ping") ++pings;
    if ((*record)["t"] == "board") ++boards;
  }
  EXPECT_EQ(pings, 20);
  EXPECT_EQ(boards, 0);
  EXPECT_LE(clock.wake_ups(), 25);
}

// A Claude session (a stand-in on the user's PATH) and the quota reading
// saved by an earlier daemon: the saved row reaches the board's usage.
class BoardStreamWithLimits : public BoardStream {
 protected:
  void before_the_daemon() override {
    test_daemon::install_agent(user_home_, "claude", "#!/bin/sh\nwhile :; do sleep 1; done\n");
    proto::ProviderLimits saved;
    saved.agent = proto::AgentKind::Claude;
    proto::LimitWindow window;
    window.id = "five_hour";
    window.label = "Session (5h)";
    window.used_percent = 80;
    saved.windows.push_back(window);
    saved.updated_at = times::now_ms() - 60'000;
    Json row;
    ASSERT_TRUE(proto::to_json(saved, row));
    home_.write("limits.json", Json::array({row}).dump());
  }

  test_support::TempDir user_home_{"voro-user"};
  test_support::ScopedEnv home_variable_{"HOME", user_home_.path().string()};
};

TEST_F(BoardStreamWithLimits, TheSavedQuotaShowsInUsage) {
  Result<proto::SessionId> id = daemon_->create(test_daemon::agent_request(proto::AgentKind::Claude, project_.path()));
  ASSERT_TRUE(id) << id.error().text();
  open_board();
  std::optional<Json> board = board_where([](const Json& b) { return !b["board"]["usage"].empty(); });
  ASSERT_TRUE(board);
  const Json& line = (*board)["board"]["usage"][0];
  EXPECT_EQ(line["kind"], "Claude");
  EXPECT_EQ(line["label"], "Claude");
  EXPECT_EQ(line["percent"], 80.0);
  EXPECT_EQ(line["warn"], false);
}

// A board of three idle shells (docked, in seat order) at local noon, a
// 20-second boundary, with the stream's clock then standing at 10 s into
// the slot: changes from here are merged into the board the phone shows.
class BoardStreamInSlot : public BoardStream {
 protected:
  void SetUp() override {
    BoardStream::SetUp();
    for (const char* name : {"alpha", "beta", "delta"}) {
      const proto::SessionId id = shell(name);
      settle(id);
      ASSERT_TRUE(listed_as(id, proto::Status::Idle));
      docked_.push_back(id);
    }
    // Local noon (the day's start keeps the clock's milliseconds).
    slot_ = (departures::local_day_start(times::now_ms()) + 12 * 3'600'000) / 20'000 * 20'000;
    clock_ = std::make_unique<TestClock>(slot_);
    open_board(clock_.get());
    ASSERT_TRUE(next());  // the spec
    std::optional<Json> first = board_where([&](const Json& b) {
      return row_ids(b) == ids_of(docked_) &&
             std::all_of(b["board"]["rows"].begin(), b["board"]["rows"].end(),
                         [](const Json& row) { return row["state"] == "Docked"; });
    });
    ASSERT_TRUE(first);
    clock_->set(mid());
  }

  std::uint64_t mid() const { return slot_ + 10'000; }
  std::uint64_t next_slot() const { return slot_ + 20'000; }

  // A new session that is already working when the stream first hears of
  // it: its creation and its prompt reach the stream together.
  proto::SessionId new_working_session(const std::string& name) {
    clock_->hold();
    EXPECT_TRUE(wait_until([&] { return clock_->holding(); }, kPatience));
    const proto::SessionId id = shell(name);
    prompt(id);
    EXPECT_TRUE(wait_until([&] {
      return clock_->kept([&](const proto::ServerMsg& m) {
        const auto* changed = m.get_if<proto::ServerMsg::Changed>();
        return changed && changed->session.id == id && changed->session.status == proto::Status::Working;
      });
    }, kPatience));
    clock_->let_go();
    return id;
  }

  void remove(const proto::SessionId& id) {
    ASSERT_TRUE(daemon_->connection().send(proto::ClientMsg::Remove{id, false}));
    ASSERT_TRUE(wait_until([&] { return !daemon_->info(id); }, kPatience));
  }

  static std::vector<std::string> ids_of(const std::vector<proto::SessionId>& ids) {
    std::vector<std::string> texts;
    for (const proto::SessionId& id : ids) texts.push_back(id.text());
    return texts;
  }

  std::vector<proto::SessionId> docked_;  // alpha, beta, delta
  std::uint64_t slot_ = 0;
};

TEST_F(BoardStreamInSlot, ANewWorkingSessionBoardsAtOnceWithNoEstimate) {
  const proto::SessionId gamma = new_working_session("gamma");
  std::optional<Json> board = board_where([&](const Json& b) { return row_of(b, gamma) != nullptr; });
  ASSERT_TRUE(board);
  // Shown with the clock still where the change came, not at the flip.
  EXPECT_EQ((*board)["now"], mid());
  const Json& row = *row_of(*board, gamma);
  EXPECT_EQ(row["state"], "Boarding") << row.dump();
  EXPECT_EQ(row["eta"], "") << row.dump();
  EXPECT_FALSE(row["flight"].get<std::string>().empty()) << row.dump();
  // It leads the new board (the docked rows sink), so it goes on top; the
  // rest stays as it was, and the counter follows the rows shown.
  EXPECT_EQ(row_ids(*board), ids_of({gamma, docked_[0], docked_[1], docked_[2]}));
  EXPECT_EQ((*board)["board"]["counts"]["en_route"], 1);
}

TEST_F(BoardStreamInSlot, ARemovedSessionKeepsItsRowUntilTheSlotEnds) {
  const proto::SessionId beta = docked_[1];
  remove(beta);
  // The next urgent change shows at once, with the removed row still there.
  ask(docked_[0]);
  std::optional<Json> board = board_where([&](const Json& b) {
    const Json* row = row_of(b, docked_[0]);
    return row && (*row)["state"] == "NeedsYou";
  });
  ASSERT_TRUE(board);
  EXPECT_EQ((*board)["now"], mid());
  EXPECT_EQ(row_ids(*board), ids_of(docked_)) << board->dump();
  EXPECT_EQ((*row_of(*board, beta))["state"], "Docked");
  // Its row goes with the slot.
  clock_->release_until(next_slot());
  board = board_where([&](const Json& b) { return row_of(b, beta) == nullptr; });
  ASSERT_TRUE(board);
  EXPECT_EQ((*board)["now"], next_slot());
}

TEST_F(BoardStreamInSlot, AtTheNextSlotTheWholeBoardFlips) {
  const proto::SessionId alpha = docked_[0], beta = docked_[1], delta = docked_[2];
  // Mid-slot: delta starts working (not urgent: its docked row stays), beta
  // is removed (its row stays), gamma comes working (shown boarding).
  prompt(delta);
  ASSERT_TRUE(listed_as(delta, proto::Status::Working));
  remove(beta);
  const proto::SessionId gamma = new_working_session("gamma");
  std::optional<Json> merged = board_where([&](const Json& b) { return row_of(b, gamma) != nullptr; });
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["now"], mid());
  EXPECT_EQ(row_ids(*merged), ids_of({alpha, beta, delta, gamma})) << merged->dump();
  EXPECT_EQ((*row_of(*merged, delta))["state"], "Docked");
  EXPECT_EQ((*row_of(*merged, gamma))["state"], "Boarding");

  // At the boundary the phone gets the new board whole: beta gone, the
  // flying rows first in seat order, the docked one last.
  clock_->release_until(next_slot());
  std::optional<Json> flipped = board_where([](const Json&) { return true; });
  ASSERT_TRUE(flipped);
  EXPECT_EQ((*flipped)["now"], next_slot());
  EXPECT_EQ(row_ids(*flipped), ids_of({delta, gamma, alpha})) << flipped->dump();
  EXPECT_EQ((*row_of(*flipped, delta))["state"], "EnRoute");
  EXPECT_EQ((*row_of(*flipped, gamma))["state"], "EnRoute");
  EXPECT_EQ((*row_of(*flipped, alpha))["state"], "Docked");
  EXPECT_EQ((*flipped)["board"]["counts"]["en_route"], 2);
}

}  // namespace
