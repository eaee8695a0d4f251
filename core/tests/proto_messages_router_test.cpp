// The router's memory of finished sessions: recording results, the 300-entry
// window, and router.json.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>

#include "core/proto/router.h"
#include "core/tests/proto_checks.h"
#include "tests/support/temp_home.h"

namespace {

using proto::AgentKind;
using router::History;
using router::Signal;
using router::TaskKind;

// Writes n big-endian into the last four bytes of the id, so different numbers give different ids.
// For 300, which is 0x12C, byte 15 becomes 0x2C and byte 14 becomes 0x01.
proto::SessionId session(std::uint32_t n) {
  proto::SessionId id;
  for (int i = 0; i < 4; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id;
}

// Results for one session are merged into one entry, with each signal filling its own field and
// leaving the other two alone.
TEST(RouterHistory, ThreeSignalsForOneSession) {
  History h;
  h.record(session(9), AgentKind::Claude, TaskKind::Tests, 1, 100, Signal::Check, false);  // an older session
  h.record(session(1), AgentKind::Codex, TaskKind::Fix, 4, 1000, Signal::Check, true);
  h.record(session(1), AgentKind::Codex, TaskKind::Fix, 7, 2000, Signal::Review, false);
  h.record(session(1), AgentKind::Codex, TaskKind::Fix, 5, 3000, Signal::Kept, true);
  // Four recordings of two sessions leave two entries. The session recorded last is at the back.
  ASSERT_EQ(2u, h.outcomes.size());
  const router::Outcome& o = h.outcomes.back();
  EXPECT_EQ(session(1), o.session);
  EXPECT_EQ(std::optional(true), o.check);
  EXPECT_EQ(std::optional(false), o.review);
  EXPECT_EQ(std::optional(true), o.kept);
  EXPECT_EQ(3000u, o.at);
  // The turn counts arrive as 4, 7 and 5, and the entry keeps the largest, whereas the time above
  // is that of the last recording.
  EXPECT_EQ(7u, o.turns);
}

// The second call names another agent and task kind, and both are ignored. Its check result does
// replace the earlier one, so true becomes false.
TEST(RouterHistory, TheFirstRecordingFixesAgentAndKind) {
  History h;
  h.record(session(1), AgentKind::Codex, TaskKind::Docs, 1, 1, Signal::Check, true);
  h.record(session(1), AgentKind::Amp, TaskKind::Refactor, 1, 2, Signal::Check, false);
  ASSERT_EQ(1u, h.outcomes.size());
  EXPECT_EQ(AgentKind::Codex, h.outcomes[0].agent);
  EXPECT_EQ(TaskKind::Docs, h.outcomes[0].kind);
  EXPECT_EQ(std::optional(false), h.outcomes[0].check);
  // A signal that was never recorded stays empty, which is distinct from a recorded false.
  EXPECT_EQ(std::nullopt, h.outcomes[0].review);
}

TEST(RouterHistory, KeepsTheLatestThreeHundred) {
  History h;
  // Sessions 0 to 299 fill the window exactly, so the next two recordings show the difference
  // between updating an entry and adding one.
  for (std::uint32_t n = 0; n < 300; ++n) h.record(session(n), AgentKind::Claude, TaskKind::Fix, 0, n, Signal::Kept, true);
  // A result for a session near the front moves it to the end and drops nothing.
  h.record(session(1), AgentKind::Claude, TaskKind::Fix, 0, 500, Signal::Check, true);
  ASSERT_EQ(300u, h.outcomes.size());
  EXPECT_EQ(session(0), h.outcomes.front().session);
  EXPECT_EQ(session(1), h.outcomes.back().session);
  // The 301st session drops the oldest.
  h.record(session(300), AgentKind::Claude, TaskKind::Fix, 0, 600, Signal::Check, true);
  ASSERT_EQ(300u, h.outcomes.size());
  // The earlier update left the order 0, 2, 3, up to 299, then 1. Adding session 300 therefore
  // drops 0 and puts 2 in front, while session 1 survives because it was refreshed.
  EXPECT_EQ(session(2), h.outcomes.front().session);
  EXPECT_EQ(session(300), h.outcomes.back().session);
}

// Leaving out the scope describes a window of the whole provider. Giving one limits the window to
// a single model, which the headline skips.
proto::LimitWindow window(std::string label, float used, bool blocked = false,
                         std::optional<std::string> scope = std::nullopt) {
  proto::LimitWindow w;
  w.label = std::move(label);
  w.used_percent = used;
  w.blocked = blocked;
  w.scope = std::move(scope);
  return w;
}

// The headline takes its label and percentage from the fullest unscoped window, but its blocked
// flag from any unscoped window. With a at 10 and blocked, and b at 90 and open, the result is b,
// 90, blocked.
TEST(RouterHeadline, FullestWindowOfTheWholeProvider) {
  using router::Headline;
  struct Case {
    const char* name;
    std::vector<proto::LimitWindow> windows;
    std::optional<Headline> want;
  };
  const Case cases[] = {
      {"no windows", {}, std::nullopt},
      {"only windows of one model", {window("opus", 99, true, "opus")}, std::nullopt},
      {"equal percentages: the later wins", {window("a", 80), window("b", 80)}, Headline{"b", 80, false}},
      {"blocked elsewhere still counts", {window("a", 10, true), window("b", 90)}, Headline{"b", 90, true}},
      {"scoped windows neither win nor block", {window("a", 5), window("m", 95, true, "m")}, Headline{"a", 5, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::ProviderLimits limits;
    limits.windows = c.windows;
    EXPECT_EQ(c.want, router::tightest_window(limits));
  }
}

// Ordinary comparisons with a NaN are false, so the winner depends on the ordering used. This case
// pins the NaN above both infinity and a negative percentage.
TEST(RouterHeadline, APositiveNanRanksAboveInfinity) {
  proto::ProviderLimits limits;
  limits.windows = {window("nan", std::numeric_limits<float>::quiet_NaN()),
                    window("inf", std::numeric_limits<float>::infinity()), window("low", -1)};
  auto got = router::tightest_window(limits);
  ASSERT_TRUE(got);
  // Only the label is compared, because a NaN is not equal even to itself and an equality check on
  // the percentage would fail.
  EXPECT_EQ("nan", got->label);
}

TEST(RouterFile, SavedFormAndBack) {
  test_support::TempDir dir;
  const auto file = dir.path() / "router.json";
  History h;
  // Only a review is recorded, so the saved form has to show the two other signals as null.
  h.record(*proto::SessionId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"), AgentKind::Antigravity, TaskKind::Interface,
           3, 42, Signal::Review, true);
  ASSERT_TRUE(router::save(file, h));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The text is compared exactly, which pins the key order, the two-space indent and the nulls.
  // Newlines at the end of the file are cut off first, so their number does not matter.
  EXPECT_EQ(R"({
  "outcomes": [
    {
      "session": "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "agent": "Antigravity",
      "kind": "Interface",
      "at": 42,
      "turns": 3,
      "check": null,
      "review": true,
      "kept": null
    }
  ],
  "version": 1
})",
            text.str().substr(0, text.str().find_last_not_of('\n') + 1));
  auto back = router::load(file);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(h, *back);
}

// The directory is new and nothing is saved in it. Loading must succeed with no outcomes, so a
// first run is not treated as an error.
TEST(RouterFile, MissingFileIsAnEmptyHistory) {
  test_support::TempDir dir;
  auto h = router::load(dir.path() / "router.json");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->outcomes.empty());
}

}  // namespace

// Each record named here needs its VORO_SUBJECT line in proto_messages_router_subjects.cpp, where
// its checks are compiled.
INSTANTIATE_TEST_SUITE_P(Router, ProtoCodec,
                         ::testing::Values(proto_checks::subject<router::Outcome>(),
                                           proto_checks::subject<router::History>()),
                         proto_checks::subject_name);
