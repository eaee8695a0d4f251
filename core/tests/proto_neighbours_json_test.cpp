// JSON names of records that several features share: questions' urgency and
// replies, routines and their runs, a session's status and worktree.
#include <gtest/gtest.h>

#include "core/proto/questions.h"
#include "core/proto/queue.h"
#include "core/proto/session_parts.h"
#include "core/tests/proto_support.h"

namespace {

using namespace proto_test;

// A variant without a payload can be read as its bare name or as an object whose only key is that
// name, with null as the value.
TEST(NeighbourRecordsJson, UnitEnumsReadAsNamesOrSingleKeyObjects) {
  EXPECT_EQ(ask::Urgency::Low, *proto::from_json_text<ask::Urgency>(R"({"Low": null})"));
  EXPECT_EQ(ask::Urgency::High, *proto::from_json_text<ask::Urgency>(R"("High")"));
  EXPECT_EQ(proto::Status::NeedsInput, *proto::from_json_text<proto::Status>(R"({"NeedsInput": null})"));
  // Two keys are refused even though both are valid names, and an empty object gives the same
  // message.
  EXPECT_EQ("invalid value: map, expected map with a single key at line 1 column 1",
            json_error<ask::Urgency>(R"({"Low": null, "High": null})"));
  EXPECT_EQ("invalid value: map, expected map with a single key at line 1 column 1", json_error<proto::Status>("{}"));
  // Column 8 is the closing quote of the eight-character text, so the error is placed where the
  // string ends.
  EXPECT_EQ("unknown variant `Urgent`, expected one of `Low`, `Normal`, `High` at line 1 column 8",
            json_error<ask::Urgency>(R"("Urgent")"));
  // These variants carry no payload, so a value other than null is an error. Only its presence is
  // checked, not its wording.
  EXPECT_NE("", json_error<proto::Status>(R"({"Idle": 1})"));
  for (proto::Status s : {proto::Status::Starting, proto::Status::Working, proto::Status::NeedsInput,
                          proto::Status::Idle, proto::Status::Exited, proto::Status::Lost}) {
    // Writing uses the bare name, whichever of the two forms was read.
    EXPECT_EQ("\"" + std::string(proto::enum_name(s)) + "\"", *proto::to_json_text(s, json::Layout::Compact));
  }
}

// A variant without a payload is written as a string, and one with a payload as an object with a
// single key.
TEST(NeighbourRecordsJson, RunOutcomesAndRoutineRules) {
  EXPECT_EQ(R"("Missed")", *proto::to_json_text(proto::RunOutcome{proto::RunOutcome::Missed{}}, json::Layout::Compact));
  EXPECT_EQ(R"({"Failed":"no agent"})",
            *proto::to_json_text(proto::RunOutcome{proto::RunOutcome::Failed{"no agent"}}, json::Layout::Compact));
  proto::When every{proto::When::Every{30, 540, 1080, 255}};
  // The fields appear in declaration order, so this text also pins that order.
  EXPECT_EQ(R"({"Every":{"interval":30,"from":540,"to":1080,"days":255}})",
            *proto::to_json_text(every, json::Layout::Compact));
}

// The extra keys label and why must be skipped without an error, and the known fields around them
// must still be filled.
TEST(NeighbourRecordsJson, RepliesAndWorktreesSkipUnknownKeys) {
  Result<proto::Worktree> worktree = proto::from_json_text<proto::Worktree>(
      R"({"repo":"/p/shop","path":"/w/a","branch":"voro/a","base":"main","label":"x"})");
  ASSERT_TRUE(worktree) << worktree.error().text();
  EXPECT_EQ("/p/shop", worktree->repo.string());
  EXPECT_EQ("/w/a", worktree->path.string());
  EXPECT_EQ("voro/a", worktree->branch);
  EXPECT_EQ("main", worktree->base);
  Result<ask::Reply> reply = proto::from_json_text<ask::Reply>(R"({"text":"yes","choice":1,"why":"x"})");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(1u, reply->choice);
  EXPECT_EQ("yes", reply->text);
}

}  // namespace
