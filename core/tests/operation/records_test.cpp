// The records of operations and pipeline runs in the forms they travel in:
// the step list of a run's JSON, the Operations message, and an operation's
// step action read back from operations.json text.
#include <gtest/gtest.h>

#include "core/proto/operation.h"
#include "core/proto/pipeline.h"
#include "core/proto/server_msg.h"
#include "core/tests/proto_support.h"

namespace {

using namespace proto_test;
using operation::OpState;
using operation::StepAction;
using wire::WireError;

// One operation as the Operations message carries it, and its bytes.
operation::Operation failed_at_two() {
  operation::Operation op;
  op.id = "op9";
  op.project = "/w";
  op.title = "T";
  operation::Step step;
  step.title = "s";
  step.posto = "db";
  // Without a CLI, the option takes a single 00 byte in the encoded form below.
  step.action = StepAction::Agent{"p", std::nullopt};
  step.gate = true;
  step.state = operation::StepState::Failed;
  step.output = "o";
  step.started_at = 5;
  op.steps = {step};
  op.state = OpState::Failed{2};
  op.by = "you";
  op.created_at = 1;
  op.ended_at = 6;
  return op;
}

// The fields follow each other without names. A text is its length and then its bytes, so "op9"
// takes 4 bytes. A list starts with its count, a variant with its index, and an option with 00 or
// 01, the value following only after 01. The tests below patch bytes at fixed offsets, so a change
// here moves those offsets.
Bytes failed_at_two_bytes() {
  return cat({text_bytes("op9"), text_bytes("/w"), text_bytes("T"), {0x01}, text_bytes("s"), text_bytes("db"),
              {0x01}, text_bytes("p"), {0x00},         // Agent without a CLI
              hex("00 00 01 03 01"), text_bytes("o"),  // no check, no undo, gate, Failed, output
              hex("01 05 00"),                         // started_at 5, no ended_at
              hex("03 02"), text_bytes("you"), hex("01 01 06")});
}

TEST(OperationsMessage, TheVariantIndexThenTheCountThenEachOperation) {
  // The variant index 104 is 68 in hex and below 128, so it fits in one byte. An empty list is
  // that byte and a count of 00.
  const Bytes want = cat({{104}, {0x01}, failed_at_two_bytes()});
  expect_wire(proto::ServerMsg{proto::ServerMsg::Operations{{failed_at_two()}}}, want);
  expect_wire(proto::ServerMsg{proto::ServerMsg::Operations{}}, hex("68 00"));

  operation::Operation bad_path = failed_at_two();
  // C3 opens a two-byte UTF-8 character that never ends here. One such path refuses the whole
  // message, although the first operation is fine.
  bad_path.project = "/w/\xC3";
  auto refused = wire::encode(proto::ServerMsg{proto::ServerMsg::Operations{{failed_at_two(), bad_path}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(wire_text(WireError::EncodeRefused), refused.error().text());
}

TEST(OperationRecordWire, ReadingStopsAtTheFirstFaultAndKeepsNothing) {
  const Bytes good = failed_at_two_bytes();
  // Counted from the end: of 38 bytes, 3 are the two time stamps, 4 are "you" with its length and
  // 2 are the state, so the state starts at 29.
  const std::size_t state_at = good.size() - 3 - text_bytes("you").size() - 2;  // the "03 02" of the state
  ASSERT_EQ(0x03, good[state_at]);
  // Builds a copy of the good bytes in which the given number of bytes from at on are swapped for
  // the replacement. The two lengths may differ, so a case can also make the message longer.
  auto with = [&](std::size_t at, const Bytes& replacement, std::size_t replaced) {
    Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at));
    b.insert(b.end(), replacement.begin(), replacement.end());
    b.insert(b.end(), good.begin() + static_cast<std::ptrdiff_t>(at + replaced), good.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // Each row breaks one place. With state_at at 29, the step's state is byte 22 and the output's
  // option byte is 23; the title starts at 7, after the 4 bytes of "op9" and the 3 of "/w". The
  // long numbers carry small values, 3 and 2, and are refused for their length: at 7 bits a byte,
  // 32 bits need at most five bytes and 64 bits at most ten.
  const Case cases[] = {
      {"a state past Interrupted", with(state_at, hex("08"), 2), "Decoding failed"},
      {"a state index of six bytes", with(state_at, hex("83 80 80 80 80 00"), 1),
       wire_text(WireError::BadVarint)},
      {"a step index of eleven bytes", with(state_at + 1, hex("82 80 80 80 80 80 80 80 80 80 00"), 1),
       wire_text(WireError::BadVarint)},
      {"a step state past Skipped", with(state_at - 7, hex("07"), 1), "Decoding failed"},
      {"an output option byte of 2", with(state_at - 6, hex("02"), 1), wire_text(WireError::BadOptionTag)},
      {"a title that is not UTF-8", with(7, hex("01 ff"), 2), wire_text(WireError::BadUtf8)},
      {"cut inside the last time stamp", Bytes(good.begin(), good.end() - 1), wire_text(WireError::UnexpectedEnd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, wire_error<operation::Operation>(c.bytes));
  }
  // Index 7 is the last valid state. Its step is 80 01, low seven bits first: 0 + 1 * 128 = 128,
  // which shows that a step index of two bytes is read whole.
  auto interrupted = wire::decode<operation::Operation>(with(state_at, hex("07 80 01"), 2));
  ASSERT_TRUE(interrupted) << interrupted.error().text();
  EXPECT_EQ(OpState(OpState::Interrupted{128}), interrupted->state);
}

TEST(PipelineRunJson, TheStepsSitBetweenTheTaskAndTheStages) {
  pipeline::Run run;
  run.id = "abcdef0123";
  run.project = "/w";
  run.task = "t";
  const std::string empty = json_of(run);
  EXPECT_NE(std::string::npos, empty.find(R"("task":"t","steps":[],"stages":[])")) << empty;
  run.steps = {pipeline::Step{}, pipeline::Step{}};
  run.steps[1].kind = pipeline::StepKind::Notify;
  const std::string two = json_of(run);
  // A default step has the kind Plan, so the first of the two opens the list and Notify follows.
  // If Notify were missing, find would give npos, the largest value, and the last comparison would
  // fail.
  const std::size_t steps = two.find(R"("steps":[{"kind":"Plan")");
  ASSERT_NE(std::string::npos, steps) << two;
  EXPECT_LT(steps, two.find(R"({"kind":"Notify")"));
  EXPECT_LT(two.find(R"({"kind":"Notify")"), two.find(R"("stages":[])"));
}

TEST(OperationStepActionJson, ReadsBothVariantsAndRefusesTheRest) {
  struct Good {
    const char* text;
    StepAction want;
  };
  // A variant's fields can come as an object in any order or as a list by position. Unknown keys
  // are skipped with whatever they nest, and a missing cli means the same as null.
  const Good good[] = {
      {R"({"Run": {"command": "make"}})", StepAction::Run{"make"}},
      {" \t\r\n{\"Run\" : {\"later\": [1, {\"x\": 2}], \"command\": \"make\"} } ", StepAction::Run{"make"}},
      {R"({"Run": ["make"]})", StepAction::Run{"make"}},
      {R"({"Agent": {"prompt": "tidy"}})", StepAction::Agent{"tidy", std::nullopt}},
      {R"({"Agent": {"cli": null, "prompt": "tidy"}})", StepAction::Agent{"tidy", std::nullopt}},
      {R"({"Agent": ["tidy", "codex"]})", StepAction::Agent{"tidy", "codex"}},
  };
  for (const Good& g : good) {
    auto read = proto::from_json_text<StepAction>(g.text);
    ASSERT_TRUE(read) << g.text << ": " << read.error().text();
    EXPECT_EQ(g.want, *read) << g.text;
  }
  struct Refused {
    const char* text;
    const char* error;
  };
  // The column counts characters from 1 up to where reading stopped: the closing quote in {"Shell"
  // is the 8th, and the inner closing brace in {"Run": {} the 10th. A map without exactly one key
  // is reported at its opening brace, column 1, and empty text at column 0.
  const Refused refused[] = {
      {R"("Run")", "invalid type: unit variant, expected struct variant StepAction::Run at line 1 column 5"},
      {R"("Shell")", "unknown variant `Shell`, expected `Run` or `Agent` at line 1 column 7"},
      {R"({"Shell": {"command": "x"}})", "unknown variant `Shell`, expected `Run` or `Agent` at line 1 column 8"},
      {"{}", "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({1: {"command": "x"}})", "unexpected number literal; expected string literal at line 1 column 3"},
      {R"({"Run" {"command": "x"}})", "unexpected '{'; expected ':' at line 1 column 8"},
      {R"({"Run": {}})", "missing field `command` at line 1 column 10"},
      {R"({"Agent": {"cli": "codex"}})", "missing field `prompt` at line 1 column 26"},
      {R"({"Run": {"command": "x"}, "Agent": {"prompt": "y"}})",
       "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({"Run": {"command": "x"} x)", "invalid literal; expected '}' at line 1 column 26"},
      {R"({"Run": {"command": "x"})", "unexpected end of input; expected '}' at line 1 column 24"},
      {"[]", "invalid type: sequence, expected string or map at line 1 column 1"},
      {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
  };
  for (const Refused& r : refused) EXPECT_EQ(r.error, json_error<StepAction>(r.text)) << r.text;
}

}  // namespace
