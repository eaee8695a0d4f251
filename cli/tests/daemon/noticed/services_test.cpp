// The dev-service watcher on a driven clock with service copies handed in:
// labels, log prefixes, repeating errors, crash cards and their end, and the
// invitation a crash gives while the feed is off.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/tests/daemon/double/sessions.h"

namespace {

namespace nt = vorod::noticed;

constexpr std::uint64_t kT0 = 1'760'000'000'000;

TEST(StripLogPrefix, DropsLeadingDatesAndTimes) {
  struct Case {
    const char* line;
    const char* text;
  };
  // A stamp goes with its brackets, comma and AM/PM mark, but "PM" without a time before it stays.
  // A line that is nothing but a stamp is kept whole, and version or plain numbers do not pass for
  // dates.
  const std::vector<Case> cases = {
      {"  2025-01-02 10:11:12.345 Error: boom ", "Error: boom"},
      {"[10:11:12] TypeError: x", "TypeError: x"},
      {"1/2/2025, 10:11:12 PM Error: late", "Error: late"},
      {"PM Error: no stamp before", "PM Error: no stamp before"},
      {"2025-01-02T10:11:12Z", "2025-01-02T10:11:12Z"},
      {"v1.2 Error: a version is no stamp", "v1.2 Error: a version is no stamp"},
      {"12 Error: a plain number", "12 Error: a plain number"},
  };
  for (const Case& c : cases) EXPECT_EQ(nt::strip_log_prefix(c.line), c.text) << c.line;
}

class Services : public ::testing::Test {
 protected:
  Services() {
    web.folder = board.project;
    web.name = "web";
    web.command = "npm run dev";
    web.id = proto::SessionId::random();
    web.started_at = kT0 - 600'000;
    web.state = nt::ServiceState::Running;
    web.slug = "shop";
    web.project = board.project;
    // An ordinary line comes before the error on purpose: the request quotes both, while the
    // detail of a crash card picks the error.
    web.last_lines = {"> next dev", "Error: listen EADDRINUSE: address already in use :::3000"};
  }
  nt::RoundReport round(std::uint64_t now, bool on = true, bool app = false) {
    nt::RoundInput in;
    in.on = on;
    in.now = now;
    in.mono = now;
    in.views = vorod::culprit::session_views(*board.state);
    in.services = {web};
    in.app_following = app;
    // The input already holds its copy of web, so the errors of a test reach exactly one round.
    // Without this the next round would hand in the same lines again.
    web.new_errors.clear();
    return nt::noticed_loop(*board.state, in);
  }
  std::vector<intel::Suggestion> cards() { return nt::build_list(); }

  test_double::Board board;
  nt::ServiceSnapshot web;
};

TEST_F(Services, LabelsAndRepeatingErrors) {
  web.new_errors = {{kT0, "10:00:00 Error: cannot connect to db"}, {kT0 + 500, "10:00:00 Error: cannot connect to db"}};
  round(kT0);
  EXPECT_TRUE(cards().empty());
  // The stamp differs from the earlier lines. The sightings still match because the text is
  // compared without its log prefix.
  web.new_errors = {{kT0 + 30'000, "10:00:30 Error: cannot connect to db"}};
  round(kT0 + 30'000);
  ASSERT_EQ(cards().size(), 1u);
  const intel::Suggestion card = cards()[0];
  EXPECT_EQ(card.title, "The dev server of shop keeps repeating an error");
  EXPECT_EQ(card.detail, "Error: cannot connect to db");
  EXPECT_EQ(card.count, 2u);
  // The fence quotes the service's last lines, not the repeating error, which stands in the detail
  // instead.
  EXPECT_EQ(card.request,
            "The dev server of shop (`npm run dev`) keeps repeating an error:\n```\n> next dev\nError: listen "
            "EADDRINUSE: address already in use :::3000\n```\nFind the cause, fix it, start the server again and "
            "confirm the error is gone.");
  // A new id and name make this a second service, so the same error text gets a card of its own.
  // The label changes too: "web" is called the dev server, "api" is named as a service.
  web.name = "api";
  web.id = proto::SessionId::random();
  // Both sightings arrive in one round. Their own times, 40 s apart, decide, not the number of
  // rounds.
  web.new_errors = {{kT0 + 40'000, "Error: cannot connect to db"}, {kT0 + 80'000, "Error: cannot connect to db"}};
  round(kT0 + 80'000);
  ASSERT_EQ(cards().size(), 2u);
  EXPECT_EQ(cards()[1].title, "The api service of shop keeps repeating an error");
}

TEST_F(Services, ACrashCardComesAfterAMinuteAndGoesWithTheRestart) {
  struct Case {
    std::optional<std::int32_t> code;
    std::size_t cards;
  };
  // By shell convention 130 and 143 are 128 plus SIGINT (2) and SIGTERM (15), so a service stopped
  // that way is not reported as crashed. Code 1 comes last so that its card is left for the checks
  // after the loop.
  for (const Case& c : std::vector<Case>{{130, 0}, {143, 0}, {1, 1}}) {
    // A fresh id keeps each case apart from the service of the case before.
    web.id = proto::SessionId::random();
    web.state = nt::ServiceState::Crashed;
    web.exit_code = c.code;
    web.since = kT0;
    round(kT0 + 59'999);
    EXPECT_TRUE(cards().empty()) << "before a minute";
    round(kT0 + 60'000);
    EXPECT_EQ(cards().size(), c.cards) << *c.code;
  }
  const intel::Suggestion card = cards()[0];
  EXPECT_EQ(card.title, "The dev server of shop crashed");
  EXPECT_EQ(card.detail, "Error: listen EADDRINUSE: address already in use :::3000");
  EXPECT_EQ(card.first_at, kT0);
  // It stays while the service is down, counted once per exit.
  round(kT0 + 120'000);
  ASSERT_EQ(cards().size(), 1u);
  // A second round over the same exit keeps the card but does not raise its count.
  EXPECT_EQ(cards()[0].count, 1u);
  web.state = nt::ServiceState::Running;
  web.since = kT0 + 130'000;
  // The card goes in the first round that sees the service running, with no waiting time.
  round(kT0 + 130'000);
  EXPECT_TRUE(cards().empty());
}

TEST_F(Services, BusyAgentsHoldTheWatcherBack) {
  vorod::Session& a = board.add("A", board.project, {{1, "fix the server"}});
  {
    vorod::Session::Guard core = a.lock();
    core->info.status = proto::Status::Working;
  }
  web.new_errors = {{kT0, "Error: cannot connect to db"}};
  round(kT0);
  EXPECT_TRUE(nt::lock().state.trackers.empty());
  web.state = nt::ServiceState::Crashed;
  web.exit_code = 1;
  web.since = kT0;
  // The crash is a full minute old here, so only the working agent holds the card back.
  round(kT0 + 60'000);
  EXPECT_TRUE(cards().empty());
  {
    vorod::Session::Guard core = a.lock();
    core->info.status = proto::Status::Idle;
    core->info.status_since = kT0 + 60'000;
  }
  // The agent has now been idle for exactly a minute. The held-back round must not have marked the
  // crash as dealt with, or no card could appear now.
  round(kT0 + 120'000);
  ASSERT_EQ(cards().size(), 1u) << "looked at again once the agent is idle";
  EXPECT_EQ(cards()[0].owner, a.id());
}

TEST_F(Services, WithTheFeedOffACrashInvitesTheAppOnce) {
  web.state = nt::ServiceState::Crashed;
  web.exit_code = 1;
  web.since = kT0;
  // The feed is off but an app is following, which is the case that yields an invitation.
  round(kT0 + 60'000, false, true);
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(cards()[0].title, "The dev server of shop crashed");
  // The listed card comes from the invitation alone: with the feed off, neither the stored cards
  // nor the record of services that are down is filled.
  EXPECT_TRUE(nt::lock().state.invitation);
  EXPECT_TRUE(nt::lock().state.cards.empty());
  EXPECT_TRUE(nt::lock().state.down_services.empty());
  EXPECT_TRUE(signals::is_active("noticed:invite"));
}

}  // namespace
