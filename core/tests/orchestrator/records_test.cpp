// The chat and the inbox keep their newest entries; the inbox refuses a text
// that already waits, compared after trimming.
#include <gtest/gtest.h>

#include "core/orchestrator/records.h"

namespace orchestrator {
namespace {

TEST(OrchestratorRecords, ListsKeepTheirNewest) {
  proto::OrchestratorState s;
  for (std::uint64_t i = 0; i <= kMaxMessages; ++i) push_message(s, proto::Speaker::User, " m" + std::to_string(i), i);
  ASSERT_EQ(kMaxMessages, s.messages.size());
  EXPECT_EQ("m1", s.messages.front().text);
  EXPECT_EQ("m500", s.messages.back().text);
  for (std::uint64_t i = 0; i <= kMaxEvents; ++i) EXPECT_TRUE(push_event(s, "e" + std::to_string(i), i));
  ASSERT_EQ(kMaxEvents, s.inbox.size());
  EXPECT_EQ("e1", s.inbox.front().text);
}

TEST(OrchestratorRecords, AnEventThatAlreadyWaitsIsRefusedAndKeepsItsMoment) {
  proto::OrchestratorState s;
  ASSERT_TRUE(push_event(s, "build done", 10));
  EXPECT_FALSE(push_event(s, "  build done\n", 20));
  EXPECT_TRUE(push_event(s, "build  done", 30));  // differs inside: a new text
  ASSERT_EQ(2u, s.inbox.size());
  EXPECT_EQ(10u, s.inbox[0].at);
  // Messages are never refused, not even empty ones.
  push_message(s, proto::Speaker::Orchestrator, "  ", 1);
  push_message(s, proto::Speaker::Orchestrator, "  ", 2);
  ASSERT_EQ(2u, s.messages.size());
  EXPECT_EQ("", s.messages[1].text);
}

}  // namespace
}  // namespace orchestrator
