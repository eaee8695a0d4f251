// Activity lines as activity.jsonl holds them: what reads and what does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/proto/activity.h"

namespace {

using proto::ActivityEntry;
using K = proto::ActivityKind;

// A Note line whose extra key nests `levels` deep in all, the entry counted.
std::string nested_line(int levels) {
  // For 127 levels this gives 124 arrays inside three objects. `levels` must be at least 3, as a
  // negative count cannot size a string.
  const int arrays = levels - 3;  // the entry, "kind" and the Note's fields
  return R"({"at":1,"kind":{"Note":{"text":"x","extra":)" + std::string(arrays, '[') + std::string(arrays, ']') +
         "}}}";
}

// Folds success and failure into one string, so a table row needs a single expected value.
std::string read_error(const std::string& line) {
  Result<ActivityEntry> entry = proto::from_json_text<ActivityEntry>(line);
  return entry ? "read" : entry.error().text();
}

TEST(ActivityLines, APromptMayLeaveItsTypistOffTheArray) {
  // An array fills the fields in order, so its one element is the text and the typist stays unset.
  Result<ActivityEntry> entry = proto::from_json_text<ActivityEntry>(R"({"at":1,"kind":{"Prompt":["hi"]}})");
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->kind, K(K::Prompt{"hi", std::nullopt}));
  Result<ActivityEntry> agent =
      proto::from_json_text<ActivityEntry>(R"({"at":1,"kind":{"Prompt":{"text":"hi","by":{"Agent":null}}}})");
  ASSERT_TRUE(agent) << agent.error().text();
  EXPECT_EQ(agent->kind, K(K::Prompt{"hi", proto::Typist{proto::Typist::Agent{}}}));
}

TEST(ActivityLines, RefusalsOfALine) {
  struct Case {
    std::string line;
    std::string error;  // "read" when the line reads
  };
  // The first two rows pin the nesting limit from both sides: 127 levels read, 128 do not. The
  // exit code 2147483648 is one more than the largest i32.
  const Case cases[] = {
      {nested_line(127), "read"},
      {nested_line(128), "recursion limit exceeded"},
      {R"({"at":1,"kind":{"Prompt":[]}})", "invalid length 0, expected struct variant ActivityKind::Prompt"},
      {R"({"at":1,"kind":{"Started":[]}})", "struct variant ActivityKind::Started with 1 element"},
      {R"({"at":1,"kind":{"TurnDone":[]}})", "invalid length 0"},
      {R"({"at":1,"kind":{"Subagent":[true]}})", "invalid length 1"},
      {R"({"at":1,"kind":{"Tool":{"tool":"a","tool":"a","detail":"d"}}})", "duplicate field `tool`"},
      {R"({"at":1,"kind":{"Exited":{"code":2147483648}}})", "expected i32"},
      {R"({"at":1,"kind":"Started"})", "Started"},
  };
  // Matches part of the message, so a row names only the piece that matters; the line is printed
  // to show which row failed.
  for (const Case& c : cases) EXPECT_THAT(read_error(c.line), testing::HasSubstr(c.error)) << c.line;
}

}  // namespace
