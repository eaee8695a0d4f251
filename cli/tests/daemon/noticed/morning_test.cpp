// The morning summary on a driven clock over sessions made in memory: the
// 08:00 to 10:00 window, one attempt a morning, the overnight span from
// 20:00, the wording of both groups and the kind of the notice.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/session/session.h"
#include "cli/tests/daemon/observed_state.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

namespace nt = vorod::noticed;

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kHour = 60 * kMinute;

TEST(MorningNames, ListsThreeAndCountsTheRest) {
  EXPECT_EQ(nt::name_list({}), "");
  EXPECT_EQ(nt::name_list({"A"}), "A");
  EXPECT_EQ(nt::name_list({"A", "B", "C"}), "A, B, C");
  EXPECT_EQ(nt::name_list({"A", "B", "C", "D", "E"}), "A, B, C, and 2 more");
}

class Morning : public ::testing::Test {
 protected:
  // A session named `name` with `status` whose turns ended at `turns`.
  proto::SessionId add(const std::string& name, proto::Status status, std::vector<std::uint64_t> turns = {},
                       proto::SessionId id = proto::SessionId::random()) {
    proto::SessionInfo info;
    info.id = id;
    info.agent.kind = proto::AgentKind::Claude;
    info.name = name;
    info.status = status;
    std::vector<proto::ActivityEntry> activity;
    for (std::uint64_t at : turns) activity.push_back({at, proto::ActivityKind::TurnDone{}});
    vorod::insert_session(*seen.state,
                          std::make_shared<vorod::Session>(std::move(info), std::string_view{}, std::move(activity)));
    return id;
  }
  std::vector<proto::ServerMsg::Notice> notices() {
    std::vector<proto::ServerMsg::Notice> out;
    for (const proto::ServerMsg& m : seen.sent()) {
      if (const auto* n = m.get_if<proto::ServerMsg::Notice>()) out.push_back(*n);
    }
    return out;
  }

  test_support::TempHome home;
  test_state::ObservedState seen;
  // Today's 08:00 local time, or yesterday's before it.
  std::uint64_t eight = times::last_local(480, times::now_ms());
};

TEST_F(Morning, TellsOnceAtEightWhatFinishedAndWhoWaits) {
  add("A", proto::Status::Idle, {eight - 8 * kHour - 50 * kMinute});  // 23:10
  // The daemon's order is the order of the ids: B's comes first.
  proto::SessionId first = proto::SessionId::random();
  proto::SessionId second = proto::SessionId::random();
  if (second < first) std::swap(first, second);
  add("B", proto::Status::NeedsInput, {}, first);
  add("C", proto::Status::NeedsInput, {}, second);
  add("D", proto::Status::Idle, {eight - 12 * kHour - kMinute});  // 19:59 the day before

  nt::morning_summary(*seen.state, eight - kMinute);
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(std::filesystem::exists(nt::morning_path()));

  nt::morning_summary(*seen.state, eight);
  const std::vector<proto::ServerMsg::Notice> told = notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, "Good morning");
  EXPECT_EQ(told[0].body, "Overnight: 1 agent finished (A); 2 need you (B, C).");
  EXPECT_EQ(told[0].kind, proto::NoticeKind::NeedsInput);
  // The notice is about whichever waiting agent comes first in the daemon's order.
  for (const vorod::SessionHandle& s : vorod::sessions(*seen.state)) {
    const proto::SessionInfo info = s->info();
    if (info.status == proto::Status::NeedsInput) {
      EXPECT_EQ(told[0].id, info.id);
      break;
    }
  }
  std::ifstream in(nt::morning_path());
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, std::to_string(eight));

  nt::morning_summary(*seen.state, eight + kMinute);
  nt::morning_summary(*seen.state, eight + 90 * kMinute);
  EXPECT_TRUE(notices().empty()) << "one summary a morning";
}

TEST_F(Morning, OutsideTheWindowOrSwitchedOffNothingIsTried) {
  add("A", proto::Status::NeedsInput);
  nt::morning_summary(*seen.state, eight + 2 * kHour + 1);
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(std::filesystem::exists(nt::morning_path()));

  home.write("settings.json", R"({"morning_summary": false})");
  nt::morning_summary(*seen.state, eight + 30 * kMinute);
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(std::filesystem::exists(nt::morning_path()));

  // Started at 09:30 with the setting back on: sent at once.
  home.write("settings.json", "{}");
  nt::morning_summary(*seen.state, eight + 90 * kMinute);
  ASSERT_EQ(notices().size(), 1u);
}

TEST_F(Morning, AQuietNightWritesTheFileAndSendsNothing) {
  add("A", proto::Status::Idle, {eight - 13 * kHour});
  home.write("morning", "garbage");
  nt::morning_summary(*seen.state, eight + kMinute);
  EXPECT_TRUE(notices().empty());
  std::ifstream in(nt::morning_path());
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, std::to_string(eight + kMinute));
}

}  // namespace
