// New runs, their ids, pipelines.json, and the byte forms the clients read.
#include <gtest/gtest.h>

#include "core/pipeline/runs_file.h"
#include "core/proto/automation.h"
#include "core/proto/cloud.h"
#include "core/proto/pipeline_def.h"
#include "core/tests/proto_support.h"
#include "core/versioned.h"

namespace {

using namespace proto_test;
using pipeline::PipelineDef;
using pipeline::StageState;
using pipeline::Step;
using pipeline::StepKind;
using proto::AgentKind;

// Builds the definition directly, without the sequence rules, which lets a test below start with a
// Check, an order that a pipeline file could not have.
PipelineDef def_of(std::vector<StepKind> kinds) {
  PipelineDef def{"ship", "Ship", std::nullopt, {}};
  for (StepKind k : kinds) {
    Step s;
    s.kind = k;
    s.count = 1;
    def.steps.push_back(s);
  }
  return def;
}

TEST(PipelineRunNew, ContinuingAnAgentSettlesWhatMadeTheWork) {
  const proto::SessionId from = proto::SessionId::random();
  // The run takes over an agent that already has work, so Plan, Implement and Pick are settled at
  // creation and the run begins at index 3, the first step that acts on finished work.
  pipeline::Run run = pipeline::Run::new_("abc", "/w", def_of({StepKind::Plan, StepKind::Implement, StepKind::Pick, StepKind::Check}),
                      "task", pipeline::Run::From{from, std::string(70, 'n')}, std::nullopt, AgentKind::Codex, 42);
  EXPECT_EQ(3u, run.at);
  EXPECT_EQ(from, run.subject);
  EXPECT_EQ(from, run.from);
  EXPECT_EQ(StageState::Skipped, run.stages[0].state);
  EXPECT_EQ(StageState::Done, run.stages[1].state);
  // Implement is recorded as done by the given session, just as if the run had started it, so
  // later steps find the work in the usual place.
  EXPECT_EQ(std::vector{from}, run.stages[1].sessions);
  // The agent's name is cut to 60 characters: of the 70 letters 59 remain, and the ellipsis is the
  // last one.
  EXPECT_EQ("Done by «" + std::string(59, 'n') + "…»", run.stages[1].note);
  // The settled stages end at the time passed in, 42, while the stage still to come has no end
  // time.
  EXPECT_EQ(42u, run.stages[2].ended_at);
  EXPECT_EQ(StageState::Skipped, run.stages[2].state);
  EXPECT_EQ(StageState::Todo, run.stages[3].state);
  EXPECT_FALSE(run.stages[3].ended_at);

  // Settling goes step by step from the start and stops at the first one that does not make the
  // work. Here that is the very first, so the Implement after it stays to be done.
  pipeline::Run fresh = pipeline::Run::new_("abc", "/w", def_of({StepKind::Check, StepKind::Implement}), "task",
                        pipeline::Run::From{from, "n"}, std::nullopt, AgentKind::Claude, 42);
  EXPECT_EQ(0u, fresh.at);
  EXPECT_EQ(StageState::Todo, fresh.stages[1].state);
  pipeline::Run plain = pipeline::Run::new_("abc", "/w", def_of({StepKind::Implement}), "task", std::nullopt, std::nullopt,
                        AgentKind::Claude, 42);
  // With no agent to continue from, nobody holds the work yet.
  EXPECT_FALSE(plain.subject);
  EXPECT_EQ(42u, plain.created_at);
  EXPECT_EQ(pipeline::RunState::Running, plain.state);
}

TEST(PipelineRunNew, IdsAreTenLowerCaseHexDigits) {
  const std::string a = pipeline::new_run_id();
  EXPECT_EQ(10u, a.size());
  EXPECT_EQ(std::string::npos, a.find_first_not_of("0123456789abcdef")) << a;
  // Ten hex digits are 40 bits, about a million million values, so two equal ids in a row point to
  // a fixed seed and not to chance.
  EXPECT_NE(a, pipeline::new_run_id());
}

// The agent is Antigravity because a test below swaps its name in the text for the older one. The
// origin is set so that the trip to the file and back covers it too.
pipeline::Run sample(std::string id) {
  pipeline::Run run = pipeline::Run::new_(std::move(id), "/w", def_of({StepKind::Implement}), "t", std::nullopt, std::nullopt,
                      AgentKind::Antigravity, 5);
  run.origin = proto::Provenance{};
  return run;
}

TEST(PipelineRunsFile, ItemsThenVersionAndBack) {
  const std::vector<pipeline::Run> runs{sample("a"), sample("b")};
  Result<std::string> text = pipeline::runs_file_text(runs);
  ASSERT_TRUE(text) << text.error().text();
  // The exact layout is part of the format: two blanks for each level, the items before the
  // version, and no line break at the end.
  EXPECT_TRUE(text->starts_with("{\n  \"items\": [\n    {\n      \"id\": \"a\",")) << *text;
  EXPECT_TRUE(text->ends_with("  ],\n  \"version\": 1\n}")) << *text;
  Result<std::vector<pipeline::Run>> back = pipeline::read_runs_file(*text);
  ASSERT_TRUE(back) << back.error().text();
  // Whole runs are compared, so a field that is written but not read back would be noticed.
  EXPECT_EQ(runs, *back);
}

// The file put together from its runs' texts is the file written at once,
// whatever the runs hold (here a task of several lines and quotes).
TEST(PipelineRunsFile, TheRunsTextsMakeTheSameFile) {
  pipeline::Run odd = sample("c");
  // Line breaks, quotes and tabs must be escaped inside the run's text; a raw line break would be
  // mistaken for layout when the text is placed in the file.
  odd.task = "line one\nline \"two\"\n\tand a tab";
  odd.plan = "";
  // No runs, one run and three runs cover the empty list, an item without a comma and the commas
  // between items.
  for (const std::vector<pipeline::Run>& runs : {std::vector<pipeline::Run>{}, std::vector<pipeline::Run>{sample("a")},
                                                  std::vector<pipeline::Run>{sample("a"), odd, sample("b")}}) {
    std::vector<std::string> texts;
    for (const pipeline::Run& run : runs) texts.push_back(*pipeline::run_item_text(run));
    // The pointers are taken in a second loop, once the texts are complete. Growing the vector
    // afterwards would move the strings and leave the pointers dangling.
    std::vector<const std::string*> items;
    for (const std::string& t : texts) items.push_back(&t);
    EXPECT_EQ(*pipeline::runs_file_text(runs), pipeline::runs_file_from_items(items));
  }
}

TEST(PipelineRunsFile, ABrokenRunIsLeftOutAlone) {
  std::string good_a = *proto::to_json_text(sample("a"));
  std::string good_c = *proto::to_json_text(sample("c"));
  // "Gemini" is the older name of Antigravity; a stage may leave out `earlier`.
  good_c.replace(good_c.find("\"Antigravity\""), 13, "\"Gemini\"");
  // The replaced lengths are those of the exact texts, 13 here. If the output ever stops holding
  // one of them, find gives npos and replace throws, so the test cannot pass by changing nothing.
  good_c.replace(good_c.find(",\"earlier\":[]"), 13, "");
  std::string repeated = good_a;
  // The run now has the slug key twice, which is refused, not settled by taking the first or the
  // last.
  repeated.replace(repeated.find("\"task\""), 6, "\"slug\":\"x\",\"task\"");
  const std::string no_mark = std::string(good_a).replace(good_a.find("\"mark\":0,"), 9, "");
  // The three cases are a repeated key, a missing mark, which unlike the earlier list is required,
  // and an item that is no object.
  for (const std::string& broken : {repeated, no_mark, std::string("7")}) {
    SCOPED_TRACE(broken);
    // The counter lives on between cases, so the test compares it with its value from before the
    // read.
    const std::uint64_t skipped = versioned::skipped_count();
    // The broken run stands in the middle, so reading has to carry on after it to reach the last
    // one.
    Result<std::vector<pipeline::Run>> runs =
        pipeline::read_runs_file("{\"items\": [" + good_a + "," + broken + "," + good_c + "], \"version\": 1}");
    ASSERT_TRUE(runs) << runs.error().text();
    ASSERT_EQ(2u, runs->size());
    EXPECT_EQ("a", (*runs)[0].id);
    EXPECT_EQ("c", (*runs)[1].id);
    EXPECT_EQ(AgentKind::Antigravity, (*runs)[1].default_agent);
    EXPECT_EQ(skipped + 1, versioned::skipped_count());
  }
}

// A fault in the outer object refuses the whole text, unlike a fault in one run. The items must be
// a list given once, and the version must be there. An unknown key beside them is accepted.
TEST(PipelineRunsFile, RefusesWhatIsNoRunList) {
  for (const char* text : {"[", "[]", "{\"version\": 1}", "{\"items\": {}, \"version\": 1}", "{\"items\": []}",
                           "{\"items\": [], \"items\": [], \"version\": 1}"}) {
    EXPECT_FALSE(pipeline::read_runs_file(text)) << text;
  }
  EXPECT_TRUE(pipeline::read_runs_file("{\"items\": [], \"version\": 1, \"later\": {\"a\": 1}}"));
}

// The value 200 needs the eighth bit, which tells the two encodings apart: one raw byte is c8,
// while a variable-length number would be c8 01. The list count at the end is of the
// variable-length kind, and its five bytes give 4294967295 entries with none following.
TEST(PipelineRecordBytes, OneRawByteForEightBitNumbers) {
  Step step;
  step.kind = StepKind::Implement;
  step.count = 200;
  expect_wire(step, hex("01 00 c8 00 00 00 00 00"));
  automation::Rule rule;
  rule.times = 200;
  Result<wire::Bytes> bytes = wire::encode(rule);
  ASSERT_TRUE(bytes);
  Result<automation::Rule> back = wire::decode<automation::Rule>(*bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(200, back->times);
  // A count past what the bytes can hold is refused, not reserved for.
  EXPECT_FALSE(wire::decode<pipeline::Run>(cat({text_bytes("a"), text_bytes("/w"), text_bytes("s"), text_bytes("n"),
                                      text_bytes("t"), hex("ff ff ff ff 0f")})));
}

TEST(AccountEnumerations, LowerCaseNamesOnly) {
  EXPECT_EQ(auth::SessionScope::Pairing, *proto::from_json_text<auth::SessionScope>("\"pairing\""));
  // A value can also come as an object with the name as its key and null as its content, and both
  // forms read the same.
  EXPECT_EQ(auth::SessionScope::Pairing, *proto::from_json_text<auth::SessionScope>("{\"pairing\": null}"));
  EXPECT_FALSE(proto::from_json_text<auth::SessionScope>("\"Pairing\""));
  EXPECT_EQ(auth::OAuthProvider::Github, *proto::from_json_text<auth::OAuthProvider>("\"github\""));
  // On the wire each value is one byte with its position, so reordering the enumerators would
  // change what the clients read.
  expect_wire(auth::SessionScope::Pairing, hex("01"));
  expect_wire(auth::OAuthProvider::Google, hex("00"));
}

}  // namespace
