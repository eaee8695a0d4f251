// Automation rules, pipeline runs and operations on the wire and in JSON.
#include <gtest/gtest.h>

#include "core/proto/automation.h"
#include "core/proto/operation.h"
#include "core/proto/pipeline.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// Holds these records to exact bytes, exact JSON text and, for many refusals, the exact error. The
// three suites below run the shared `ProtoCodec` checks on each listed type; the tests after them
// pin what a plain round trip can't show, such as variant numbers, field order and names that are
// accepted but not written back. On the wire a variant is its position followed by its fields, and
// an optional value is a 0 or 1 byte before its contents. The two sample functions build a fresh
// record per call, so a test may alter its copy freely.
INSTANTIATE_TEST_SUITE_P(
    Automation, ProtoCodec,
    ::testing::Values(proto_checks::subject<automation::Action>(), proto_checks::subject<automation::Rule>(),
                      proto_checks::subject<automation::Subject>(), proto_checks::subject<automation::Event>(),
                      proto_checks::subject<automation::Outcome>(), proto_checks::subject<automation::Firing>(),
                      proto_checks::subject<automation::RuleState>(),
                      proto_checks::subject<automation::ProjectRules>()),
    proto_checks::subject_name);

INSTANTIATE_TEST_SUITE_P(
    Pipelines, ProtoCodec,
    ::testing::Values(proto_checks::subject<pipeline::Step>(), proto_checks::subject<pipeline::Stage>(),
                      proto_checks::subject<pipeline::Run>(), proto_checks::subject<pipeline::Control>()),
    proto_checks::subject_name);

INSTANTIATE_TEST_SUITE_P(Operations, ProtoCodec,
                         ::testing::Values(proto_checks::subject<operation::StepAction>(),
                                           proto_checks::subject<operation::OpState>(),
                                           proto_checks::subject<operation::Step>(),
                                           proto_checks::subject<operation::Operation>()),
                         proto_checks::subject_name);

namespace {

using namespace proto_test;  // hex(), text_bytes(), cat() and the other byte helpers
using wire::WireError;
using automation::Action;

TEST(AutomationActionWire, VariantsAndTheirFields) {
  struct Case { const char* name; Action action; Bytes bytes; };
  // Read a row as position, then fields: "queue for codex" is 03 for `Queue`, the text `t` behind
  // its length, 01 for "an agent follows" and 01 for Codex. Without an agent the last two bytes
  // shrink to a single 00.
  const Case cases[] = {
      {"tell", Action::Tell{"go"}, cat({{0x00}, text_bytes("go")})},
      {"review by codex", Action::Review{automation::Reviewer::Codex}, hex("01 02")},
      {"hand-off to muse", Action::Handoff{proto::AgentKind::Muse}, hex("02 09")},
      {"queue without agent", Action::Queue{"t", std::nullopt}, cat({{0x03}, text_bytes("t"), {0x00}})},
      {"queue for codex", Action::Queue{"t", proto::AgentKind::Codex}, cat({{0x03}, text_bytes("t"), {0x01, 0x01}})},
      {"pipeline without task", Action::Pipeline{"ship", std::nullopt}, cat({{0x05}, text_bytes("ship"), {0x00}})},
      {"sync", Action::SyncWorktrees{}, hex("06")},
      {"draft pr", Action::OpenPr{true}, hex("07 01")},
      {"clean", Action::CleanWorktrees{}, hex("08")},
      {"notify without text", Action::Notify{}, hex("09 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_wire(c.action, c.bytes);
  }
  // `Notify` sits at position 9, so 0x0a is the first number with no variant behind it. A variant
  // appended to `Action` would take this number, and the refusal would have to be tested one
  // higher.
  EXPECT_EQ("Decoding failed", wire_error<Action>(hex("0a")));
}

TEST(AutomationActionJson, ExternallyTaggedWithTheOlderOrchestratorName) {
  // `Captain` is accepted as another name for `Orchestrator` when reading, but writing gives the
  // current name, so a value read and saved again changes its tag. Dropping the alias would make
  // JSON that still uses it unreadable.
  auto captain = proto::from_json_text<Action>(R"({"Captain":{"text":"x"}})");
  ASSERT_TRUE(captain) << captain.error().text();
  ASSERT_TRUE(captain->is<Action::Orchestrator>());
  EXPECT_EQ("x", captain->get_if<Action::Orchestrator>()->text);
  EXPECT_EQ(R"({"Orchestrator":{"text":"x"}})", json_of(*captain));
  EXPECT_EQ(R"({"Queue":{"text":"t","agent":null}})", json_of(Action{Action::Queue{"t", std::nullopt}}));
  EXPECT_EQ(R"({"Notify":{"text":null}})", json_of(Action{Action::Notify{}}));
  EXPECT_EQ(R"("CleanWorktrees")", json_of(Action{Action::CleanWorktrees{}}));
  EXPECT_EQ(R"({"Review":{"by":"Other"}})", json_of(Action{Action::Review{}}));
  EXPECT_NE("", json_error<Action>(R"({"Captian":{"text":"x"}})"));
  // A bare string fits only a variant without fields, as `CleanWorktrees` above. `Tell` needs its
  // text, so its name alone is refused.
  EXPECT_NE("", json_error<Action>(R"("Tell")"));
}

// The numbers are picked for their encoding: 255 fills the single raw byte of `times`, and 300
// needs two bytes in the variable-length form of `cooldown`.
automation::Rule sample_rule() {
  automation::Rule r;
  r.id = "r1";
  r.name = "N";
  r.when = automation::Trigger::CheckFailed;
  r.times = 255;
  r.then = {Action::Tell{"fix"}};
  r.ask_first = true;
  r.cooldown = 300;
  r.per_hour = 4;
  return r;
}

TEST(AutomationRuleWire, FieldsInOrder) {
  automation::Rule r = sample_rule();
  // In order: id, name, trigger 1 (`CheckFailed`), `changed` false, `times` 255, no verdict, two
  // more zero bytes of which the second is the absent `of`, one action at position 0 with its
  // text, `ask_first`, the cooldown and `per_hour`. The cooldown 300 is 44 + 2 * 128, hence ac 02.
  const Bytes without_verdict = cat({text_bytes("r1"), text_bytes("N"), {0x01, 0x00, 0xFF}, {0x00}, {0x00, 0x00},
                                     {0x01, 0x00}, text_bytes("fix"), {0x01}, hex("ac 02"), {0x04}});
  expect_wire(r, without_verdict);
  // A verdict of false is not the same as no verdict: it becomes 01 00, present and false, where
  // the absent one was a single 00.
  r.approved = false;
  r.of = proto::AgentKind::Codex;
  expect_wire(r, cat({text_bytes("r1"), text_bytes("N"), {0x01, 0x00, 0xFF}, {0x01, 0x00}, {0x00}, {0x01, 0x01},
                          {0x01, 0x00}, text_bytes("fix"), {0x01}, hex("ac 02"), {0x04}}));

  Bytes late = without_verdict;
  // The id takes 3 bytes and the name 2, so the trigger lies at index 5. Eleven triggers use 0 to
  // 10, which makes 11 the first invalid one. A longer id or name in the sample would move both
  // this index and the next.
  late[5] = 11;  // `when`
  EXPECT_EQ("Decoding failed", wire_error<automation::Rule>(late));
  Bytes bad_flag = without_verdict;
  bad_flag[6] = 2;  // `changed`
  EXPECT_EQ(wire_text(WireError::BadBool), wire_error<automation::Rule>(bad_flag));
}

TEST(AutomationFiringCodec, SkippedCarriesItsReason) {
  automation::Firing f;
  f.id = "0123456789";
  f.outcome = automation::Outcome::Skipped{"cooling down"};
  const Bytes b = bytes_of(f);
  const Bytes outcome = cat({{0x05}, text_bytes("cooling down")});
  // The outcome is looked up inside the encoded record, so the check doesn't depend on how many
  // bytes the other fields of `Firing` take.
  EXPECT_NE(b.end(), std::search(b.begin(), b.end(), outcome.begin(), outcome.end()));
  auto back = wire::decode<automation::Firing>(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(f, *back);
  EXPECT_EQ(R"({"Skipped":"cooling down"})", json_of(f.outcome));
  EXPECT_EQ(R"({"Failed":"no"})", json_of(automation::Outcome{automation::Outcome::Failed{"no"}}));
  EXPECT_EQ(R"("Held")", json_of(automation::Outcome{automation::Outcome::Held{}}));
}

// Apart from the agent's kind, this text must match the writer's output byte for byte: keys in
// written order, no spaces, and absent values as null. One test below compares against it
// directly.
constexpr const char* kEventObject =
    R"({"at":5,"when":"Emit","project":"/w","agents":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
    R"("kind":"Gemini","name":"a","origin":{"by":{"Rule":{"project":"/w","id":"r"}},"depth":2}}],)"
    R"("changed":true,"streak":3,"approved":null,"detail":"deploy","origin":null})";

TEST(AutomationEventJson, ObjectAndArrayFormsReadAlike) {
  auto object = proto::from_json_text<automation::Event>(kEventObject);
  ASSERT_TRUE(object) << object.error().text();
  ASSERT_EQ(1u, object->agents.size());
  EXPECT_EQ(proto::AgentKind::Antigravity, object->agents[0].kind);
  EXPECT_EQ(2, object->agents[0].origin->depth);
  // The array form drops the keys and goes by position, in nested records too: an agent becomes
  // four values and its origin becomes `by` and `depth`. The `Rule` variant keeps its tag, since
  // the position of a value can't tell which variant it is.
  auto array = proto::from_json_text<automation::Event>(
      R"([5,"Emit","/w",[["67e55044-10b1-426f-9247-bb680e5fe0c8","Antigravity","a",)"
      R"([{"Rule":{"project":"/w","id":"r"}},2]]],true,3,null,"deploy",null])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*object, *array);
  // `Gemini` is read as `Antigravity` and written back under that name, so the expected text is
  // the input with those 6 letters exchanged.
  EXPECT_EQ(std::string(kEventObject).replace(std::string(kEventObject).find("Gemini"), 6, "Antigravity"),
            json_of(*object));
}

TEST(AutomationEventJson, WhatMayBeLeftOut) {
  auto short_form = proto::from_json_text<automation::Event>(
      R"({"at":1,"when":"TurnDone","project":"/p","agents":[],"changed":false,"streak":0})");
  ASSERT_TRUE(short_form) << short_form.error().text();
  EXPECT_FALSE(short_form->approved || short_form->detail || short_form->origin);
  // Column 69 is the closing brace: a missing key is known only once the object ends.
  EXPECT_EQ("missing field `streak` at line 1 column 69",
            json_error<automation::Event>(R"({"at":1,"when":"TurnDone","project":"/p","agents":[],"changed":false})"));
  // Leaving out the trailing `origin` is fine in the object form but not here: the array form of
  // this record takes all nine values, even where the last ones are null.
  EXPECT_EQ("invalid length 8, expected struct Event with 9 elements at line 1 column 40",
            json_error<automation::Event>(R"([1,"TurnDone","/p",[],false,0,null,null])"));
  EXPECT_EQ("invalid type: unit variant, expected struct variant ProvenanceKind::Rule at line 1 column 6",
            json_error<proto::ProvenanceKind>(R"("Rule")"));
  EXPECT_EQ("unknown variant `Lost`, expected one of `TurnDone`, `CheckFailed`, `CheckPassed`, `ReviewDone`, "
            "`LimitHit`, `AgentLost`, `PrOpened`, `PrMerged`, `WorkMerged`, `QueueDone`, `Emit` at line 1 column 6",
            json_error<automation::Trigger>(R"("Lost")"));
  // The object form of a plain name must hold one member, so two valid names together are refused
  // although each would read alone.
  EXPECT_NE("", json_error<automation::Trigger>(R"({"Emit":null,"TurnDone":null})"));
  EXPECT_EQ(automation::Trigger::Emit, *proto::from_json_text<automation::Trigger>(R"({"Emit":null})"));
}

TEST(PipelineWire, StepAgentsAndControls) {
  pipeline::Step s;
  s.kind = pipeline::StepKind::Implement;
  s.agents = {proto::AgentKind::Muse};
  // After the kind, the agent count and Muse's 9 come six zero bytes: `count`, `model`, `prompt`,
  // `by`, `draft` and `text`, each at its default. The next line raises the agent to 10, which
  // names no kind.
  expect_wire(s, hex("01 01 09 00 00 00 00 00 00"));
  EXPECT_EQ("Decoding failed", wire_error<pipeline::Step>(hex("01 01 0a 00 00 00 00 00 00")));

  expect_wire(pipeline::Control{pipeline::Control::Choose{test_id()}}, cat({{0x00}, kIdBytes}));
  // One byte for the variant and 17 for the id.
  EXPECT_EQ(18u, bytes_of(pipeline::Control{pipeline::Control::Choose{test_id()}}).size());
  expect_wire(pipeline::Control{pipeline::Control::Stop{}}, hex("03"));
}

TEST(PipelineRunJson, AbsentValuesAreNullAndReadBack) {
  pipeline::Run run;
  run.id = "abcdef0123";
  run.project = "/w";
  run.steps = {pipeline::Step{}};
  run.stages = {pipeline::Stage{}};
  const std::string text = json_of(run);
  // The search runs over the whole text, steps and stages included. The step writes its own `by`
  // as a name, so the null one has to come from elsewhere in the run.
  for (const char* key : {"ended_at", "from", "origin", "by", "subject", "plan", "pr"}) {
    EXPECT_NE(std::string::npos, text.find("\"" + std::string(key) + "\":null")) << key;
  }
  auto back = proto::from_json_text<pipeline::Run>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(run, *back);
}

// A stage without `earlier` reads as having an empty list, so such JSON stays readable, while the
// absence of `mark` is an error that names the key.
TEST(PipelineStageJson, EarlierMayBeMissingButMarkMayNot) {
  auto stage = proto::from_json_text<pipeline::Stage>(
      R"({"state":"Done","sessions":[],"mark":3,"phase":1,"busy":false})");
  ASSERT_TRUE(stage) << stage.error().text();
  EXPECT_TRUE(stage->earlier.empty());
  EXPECT_EQ(3u, stage->mark);
  EXPECT_EQ("missing field `mark` at line 1 column 53",
            json_error<pipeline::Stage>(R"({"state":"Done","sessions":[],"phase":1,"busy":false})"));
}

TEST(PipelineStepKindJson, NamesAndRefusals) {
  for (const char* good : {R"("Tell")", R"({"Tell": null})"}) {
    EXPECT_EQ(pipeline::StepKind::Tell, *proto::from_json_text<pipeline::StepKind>(good)) << good;
  }
  EXPECT_EQ(pipeline::StepKind::OpenPr, *proto::from_json_text<pipeline::StepKind>(R"({"OpenPr": null})"));
  struct Case { const char* text; const char* error; };
  // The column depends on the fault: a map of the wrong size is reported at its opening brace,
  // column 1, whereas a wrong scalar is reported at its last character, as with the 1 in `{"Plan":
  // 1}` at column 10.
  const Case refused[] = {
      {R"("tell")", "unknown variant `tell`, expected one of `Plan`, `Implement`, `Pick`, `Review`, `Check`, `Tell`, "
                    "`Handoff`, `OpenPr`, `Notify` at line 1 column 6"},
      {"{}", "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({"Plan": null, "Pick": null})", "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({"Plan": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {"7", "invalid type: integer `7`, expected string or map at line 1 column 1"},
      {"null", "invalid type: null, expected string or map at line 1 column 4"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<pipeline::StepKind>(c.text));
  }
}

// The failure code 300 takes two bytes on the wire, so a reader that took just one would lose its
// place in the fields that follow.
operation::Operation sample_operation() {
  operation::Operation op;
  op.id = "op1";
  op.project = "/w";
  op.title = "T";
  op.steps = {{"s", "db", operation::StepAction::Run{"ls"}}};
  op.state = operation::OpState::Failed{300};
  op.by = "you";
  op.created_at = 7;
  return op;
}

TEST(OperationWire, StatesStepsAndActions) {
  expect_wire(operation::OpState{operation::OpState::Failed{2}}, hex("03 02"));
  expect_wire(operation::OpState{operation::OpState::Failed{300}}, hex("03 ac 02"));
  expect_wire(operation::OpState{}, hex("00"));
  expect_wire(operation::StepAction{operation::StepAction::Run{"ls"}}, cat({{0x00}, text_bytes("ls")}));
  expect_wire(operation::StepAction{operation::StepAction::Agent{"do it", std::nullopt}},
                  cat({{0x01}, text_bytes("do it"), {0x00}}));
  EXPECT_EQ("Decoding failed", wire_error<operation::OpState>(hex("08")));

  // After the three texts comes the step count 01, then the step: title, `posto`, position 0 for
  // `Run` and its command. The seven zeros are the step's remaining fields at their defaults. Then
  // follow the state, `by`, the time 7 and an absent `ended_at`.
  const Bytes op = cat({text_bytes("op1"), text_bytes("/w"), text_bytes("T"), {0x01}, text_bytes("s"), text_bytes("db"), {0x00}, text_bytes("ls"),
                        hex("00 00 00 00 00 00 00"), hex("03 ac 02"), text_bytes("you"), {0x07}, {0x00}});
  expect_wire(sample_operation(), op);
  // The last byte is the presence byte of `ended_at`. Just 0 and 1 are valid there, and 2 gets its
  // own error instead of counting as present.
  Bytes bad_end = op;
  bad_end.back() = 0x02;
  EXPECT_EQ(wire_text(WireError::BadOptionTag), wire_error<operation::Operation>(bad_end));
  // c0 84 3d is 64 + 4 * 128 + 61 * 16384 = 1000000, a step count far beyond the few bytes that
  // follow. Reading has to stop with a short-input error.
  const Bytes many_steps = cat({text_bytes("op1"), text_bytes("/w"), text_bytes("T"), hex("c0 84 3d"), text_bytes("s")});
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd), wire_error<operation::Operation>(many_steps));
  operation::Operation bad_path = sample_operation();
  // 0xFF can't occur in UTF-8, so encoding reports failure instead of sending a path that the
  // other side couldn't read as text.
  bad_path.project = "/w/\xFF";
  EXPECT_FALSE(wire::encode(bad_path));
}

TEST(OperationJson, StepDefaultsAndRequiredKeys) {
  // `gate`, `state` and `cli` are left out and fall back to false, `Pending` and nothing, and the
  // unknown key `later` is skipped.
  auto step = proto::from_json_text<operation::Step>(
      R"({"title":"t","posto":"db","action":{"Agent":{"prompt":"p"}},"later":1})");
  ASSERT_TRUE(step) << step.error().text();
  EXPECT_FALSE(step->gate);
  EXPECT_EQ(operation::StepState::Pending, step->state);
  EXPECT_FALSE(step->action.get_if<operation::StepAction::Agent>()->cli);
  auto run = proto::from_json_text<operation::StepAction>(R"({"Run":{"command":"make"}})");
  ASSERT_TRUE(run);
  EXPECT_EQ("make", run->get_if<operation::StepAction::Run>()->command);
  EXPECT_EQ("invalid type: unit variant, expected struct variant StepAction::Run at line 1 column 5",
            json_error<operation::StepAction>(R"("Run")"));
  EXPECT_EQ("unknown variant `Shell`, expected `Run` or `Agent` at line 1 column 8",
            json_error<operation::StepAction>(R"({"Shell":{"command":"x"}})"));

  EXPECT_EQ(R"({"Running":{"step":2}})", json_of(operation::OpState{operation::OpState::Running{2}}));
  std::string text = json_of(sample_operation());
  const std::size_t by = text.find(R"("by":"you",)");
  ASSERT_NE(std::string::npos, by);
  // Eleven characters are `"by":"you",` with its comma, so the text stays well-formed and the
  // failure comes from the missing key. The 16 erased below include the leading comma for the same
  // reason.
  EXPECT_NE("", json_error<operation::Operation>(std::string(text).erase(by, 11)));
  const std::size_t ended = text.find(R"(,"ended_at":null)");
  ASSERT_NE(std::string::npos, ended);
  EXPECT_EQ("", json_error<operation::Operation>(std::string(text).erase(ended, 16)));
}

TEST(PlanStepWire, AsRequestsCarryThem) {
  expect_wire(proto::PlanStep{"ship", proto::StepState::Blocked, std::nullopt}, cat({text_bytes("ship"), {0x03, 0x00}}));
  expect_wire(std::vector<proto::PlanStep>{}, hex("00"));
  expect_wire(std::vector<proto::PlanStep>{{"a", proto::StepState::Doing, test_id()}},
                  cat({{0x01}, text_bytes("a"), {0x01, 0x01}, kIdBytes}));
}

}  // namespace
