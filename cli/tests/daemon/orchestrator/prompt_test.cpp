// What a turn is told about each session, read from its activity log.
#include <gtest/gtest.h>

#include "cli/daemon/orchestrator/prompt.h"

namespace orchestrator {
namespace {

TEST(SessionView, TypedTextsAreTheUsersPromptsAfterTheLastTurnTheNewestThree) {
  using proto::ActivityKind;
  const proto::Typist user = proto::Typist::User{};
  std::vector<proto::ActivityEntry> log = {
      {100, ActivityKind::Prompt{"before", user}},
      {200, ActivityKind::TurnDone{"first answer"}},
  };
  for (int i = 1; i <= 4; ++i) {
    log.push_back({static_cast<std::uint64_t>(200 + i), ActivityKind::Prompt{"typed " + std::to_string(i), user}});
  }
  log.push_back({300, ActivityKind::Prompt{"from a tool", std::nullopt}});
  log.push_back({400, ActivityKind::TurnDone{std::nullopt}});
  const SessionView v = session_view(proto::SessionInfo{}, log, 200);
  EXPECT_EQ((std::vector<std::string>{"typed 2", "typed 3", "typed 4"}), v.typed);
  EXPECT_EQ("from a tool", v.last_request);
  EXPECT_EQ("first answer", v.last_answer);
}

}  // namespace
}  // namespace orchestrator
