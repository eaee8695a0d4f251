// What the board keeps of the daemon's messages, apart from the board tests
// because only this one needs the daemon's whole message set.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/departures/board.h"
#include "core/proto/server_msg.h"

namespace {

using namespace departures;
using proto::SessionInfo;
using proto::Status;

proto::SessionId id_of(std::uint32_t n) {
  proto::SessionId id;
  for (int i = 0; i < 4; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id;
}

SessionInfo session(std::uint32_t n, Status status, std::uint64_t since) {
  SessionInfo s;
  s.id = id_of(n);
  s.agent.kind = proto::AgentKind::Claude;
  s.name = "task " + std::to_string(n);
  s.project = "/home/u/app";
  s.status = status;
  s.created_at = since - 60 * 60'000 + n;
  s.status_since = since;
  return s;
}

TEST(DepartureInputs, FollowTheDaemonsMessages) {
  using proto::ServerMsg;
  BoardInputs in;
  SessionInfo a = session(1, Status::Idle, 100);
  in.apply(ServerMsg{ServerMsg::Sessions{{a}}}, 1'000);
  EXPECT_EQ(in.last_active, 0u);
  SessionInfo working = a;
  working.status = Status::Working;
  working.status_since = 200;
  in.apply(ServerMsg{ServerMsg::Changed{working}}, 2'000);
  EXPECT_EQ(in.working_since[a.id], 200u);
  EXPECT_EQ(in.last_active, 2'000u);
  proto::ActivityEntry tool{300, proto::ActivityKind::Tool{"Read", "src/main.rs"}};
  in.apply(ServerMsg{ServerMsg::Activity{a.id, tool}}, 3'000);
  EXPECT_EQ(in.doing[a.id], "Reading src/main.rs");
  // Back from waiting keeps the trip and its line.
  SessionInfo asking = working;
  asking.status = Status::NeedsInput;
  in.apply(ServerMsg{ServerMsg::Changed{asking}}, 4'000);
  working.status_since = 500;
  in.apply(ServerMsg{ServerMsg::Changed{working}}, 5'000);
  EXPECT_EQ(in.working_since[a.id], 200u);
  EXPECT_TRUE(in.doing.contains(a.id));
  // A prompt in the history starts the trip again and ends the line.
  proto::ActivityEntry prompt{600, proto::ActivityKind::Prompt{"go", std::nullopt}};
  in.apply(ServerMsg{ServerMsg::History{a.id, {tool, prompt}}}, 6'000);
  EXPECT_EQ(in.working_since[a.id], 600u);
  EXPECT_FALSE(in.doing.contains(a.id));
  in.apply(ServerMsg{ServerMsg::History{a.id, {prompt, tool}}}, 6'500);
  EXPECT_EQ(in.doing[a.id], "Reading src/main.rs");
  in.apply(ServerMsg{ServerMsg::WorkMerged{{a.id, id_of(9)}}}, 7'000);
  EXPECT_EQ(in.merged_at[id_of(9)], 7'000u);
  // Removing the last active session still counts it as active this once.
  in.apply(ServerMsg{ServerMsg::Removed{a.id}}, 8'000);
  EXPECT_TRUE(in.sessions.empty());
  EXPECT_FALSE(in.working_since.contains(a.id));
  EXPECT_FALSE(in.merged_at.contains(a.id));
  EXPECT_EQ(in.last_active, 8'000u);
  in.apply(ServerMsg{ServerMsg::Removed{id_of(9)}}, 9'000);
  EXPECT_FALSE(in.merged_at.contains(id_of(9)));
  EXPECT_EQ(in.last_active, 8'000u);
}

}  // namespace
