// The JSON readers of the stuck-agent record and of a pipeline run's steps
// and stages, held to the forms that saved state and other machines write:
// keys in any order, unknown keys skipped, a repeated key refused, the
// required keys named when missing, the array form, and enumeration values
// as a name or as a one-member object.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/conflicts.h"
#include "core/proto/pipeline.h"
#include "core/proto/session_parts.h"
#include "core/tests/proto_support.h"

namespace {

using namespace proto_test;

// Feeds hand-written JSON to the readers of the spin, suggestion, step and stage records and
// checks which forms are taken and which part of the error names the fault. Most tests go through
// `expect_cases`, a table of texts with the expected error fragment, and the others look at the
// fields that were read. Two wire tests sit among them, one on the place of the rule byte and one
// on list counts larger than the input. This constant holds a spin without its two omissible keys,
// `command` and `error`.
constexpr const char* kSevenKeys =
    R"({"key":"spin:1","rule":"Check","since":5,"what":".voro/check","signature":"s","repeats":3,"edits":0})";

struct Case {
  const char* text;
  const char* error;  // "" when the text reads; else a part of the error
};

// Looks for a part of the error and not the whole, so the rows don't depend on line and column. An
// accepted row goes on to the next by `continue`. A row that reads when it should fail ends the
// function at `ASSERT_FALSE`, since there would be no error to look into, and the rows after it
// are not run.
template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = proto::from_json_text<T>(c.text);
    if (!*c.error) {
      EXPECT_TRUE(read) << read.error().text();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_NE(std::string::npos, read.error().text().find(c.error)) << read.error().text();
  }
}

TEST(SpinJson, TheSevenRequiredKeysAreEnough) {
  auto spin = proto::from_json_text<intel::Spin>(kSevenKeys);
  ASSERT_TRUE(spin) << spin.error().text();
  EXPECT_EQ(intel::SpinRule::Check, spin->rule);
  // The two keys left out give different defaults: `command` is unset, whereas `error` is an empty
  // text.
  EXPECT_FALSE(spin->command);
  EXPECT_EQ("", spin->error);

  // A parsed value reads as its text does.
  auto parsed = proto::from_json<intel::Spin>(nlohmann::ordered_json::parse(kSevenKeys));
  // Reading from an already parsed value must give the same record as reading the text directly.
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(*spin, *parsed);
}

TEST(SpinJson, ObjectForms) {
  // Besides missing and repeated keys, the rows mark the limits of the values. `repeats` is a
  // 32-bit count, so 4294967296, one past the largest, and -1 are both an invalid value, while a
  // number in place of a text is an invalid type. A repeated key is refused even when both values
  // agree, as with `what`.
  expect_cases<intel::Spin>({
      // A key a later version added, and keys in another order.
      {R"({"edits":0,"repeats":3,"signature":"s","what":"w","since":5,"rule":"Retry","key":"k","seen_on":[1,2]})", ""},
      {R"({"key":"k","rule":{"Check":null},"since":5,"what":"w","signature":"s","repeats":3,"edits":0})", ""},
      {R"({"key":"k","rule":"Fixes","since":5,"what":"w","command":null,"signature":"s","repeats":3,"edits":0})", ""},
      {R"({"key":"k","rule":"check","since":5,"what":"w","signature":"s","repeats":3,"edits":0})",
       "unknown variant `check`, expected one of `Retry`, `Fixes`, `Check`"},
      {R"({"key":"k","rule":{"Check":null,"Retry":null},"since":5,"what":"w","signature":"s","repeats":3,"edits":0})",
       "invalid value"},
      {R"({"key":"k","rule":2,"since":5,"what":"w","signature":"s","repeats":3,"edits":0})", "invalid type"},
      {R"({"key":"k","rule":"Retry","since":5,"what":"w","signature":"s","repeats":4294967296,"edits":0})",
       "invalid value"},
      {R"({"key":"k","rule":"Retry","since":5,"what":"w","signature":"s","repeats":-1,"edits":0})", "invalid value"},
      {R"({"key":"k","rule":"Retry","since":5,"what":7,"signature":"s","repeats":3,"edits":0})", "invalid type"},
      {R"({"key":"k","rule":"Retry","since":5,"what":"w","command":3,"signature":"s","repeats":3,"edits":0})",
       "invalid type"},
      {R"({"key":"k","rule":"Retry","since":5,"what":"w","signature":"s","repeats":3,"edits":0,"what":"w"})",
       "duplicate field `what`"},
      {R"({"key":"k","rule":"Retry","since":5,"what":"w","signature":"s","edits":0})", "missing field `repeats`"},
      {R"({"rule":"Retry","since":5,"what":"w","signature":"s","repeats":3,"edits":0})", "missing field `key`"},
  });
}

TEST(SpinJson, ArrayFormHoldsExactlyNineValues) {
  // The order is key, rule, since, what, command, signature, error, repeats, edits. Neither
  // default of the object form applies here: an absent command must be written as null.
  auto spin = proto::from_json_text<intel::Spin>(R"(["k","Fixes",5,"npm test","npm test","sig","boom",3,2])");
  ASSERT_TRUE(spin) << spin.error().text();
  EXPECT_EQ(intel::SpinRule::Fixes, spin->rule);
  EXPECT_EQ(std::optional<std::string>("npm test"), spin->command);
  EXPECT_EQ(2u, spin->edits);
  // Eight values, ten values and none at all: a count other than nine is refused at either side.
  for (const char* refused : {R"(["k","Fixes",5,"w",null,"sig","boom",3])",
                              R"(["k","Fixes",5,"w",null,"sig","boom",3,2,0])", "[]"}) {
    EXPECT_FALSE(proto::from_json_text<intel::Spin>(refused)) << refused;
  }
}

TEST(SpinWire, TheRuleFollowsTheKey) {
  intel::Spin spin;
  spin.key = "spin:x";
  spin.rule = intel::SpinRule::Check;
  spin.what = ".voro/check";
  const Bytes b = bytes_of(spin);
  ASSERT_GT(b.size(), 8u);
  // The key takes 1 length byte and 6 letters, so the rule is the eighth byte, 2 for `Check`, the
  // third name after `Retry` and `Fixes`.
  EXPECT_EQ(cat({text_bytes("spin:x"), {0x02}}), Bytes(b.begin(), b.begin() + 8));
  // With 8 bytes before it, `since` is at index 8 and the length of `what` at 9. Its 11 characters
  // end at 20, so the absent command's zero is at 21.
  EXPECT_EQ(0x00, b[9 + spin.what.size() + 1]);  // since 0, the length of `what` and its bytes, then no command
}

TEST(SuggestionJson, KeysAndSources) {
  // The first row gives null to optional keys and adds the unknown key `other`. The second repeats
  // `key` at the far end of the object, so a reader has to remember which keys it has seen and not
  // just the previous one.
  expect_cases<intel::Suggestion>({
      {R"({"key":"k","project":"/p","source":{"Todo":null},"title":"t","detail":"d","count":1,"first_at":1,)"
       R"("last_at":2,"owner":null,"request":"r","minutes":null,"other":null})", ""},
      {R"({"key":"k","project":"/p","source":"Todo","title":"t","detail":"d","count":1,"first_at":1,"last_at":2,)"
       R"("request":"r","key":"k"})", "duplicate field `key`"},
      {R"({"key":"k","project":"/p","source":"todo","title":"t","detail":"d","count":1,"first_at":1,"last_at":2,)"
       R"("request":"r"})", "unknown variant `todo`"},
      {R"({"key":"k","project":"/p","source":"Todo","title":"t","detail":"d","count":1,"first_at":1,"last_at":2,)"
       R"("request":"r","minutes":[1]})", "invalid"},
      {R"({"key":"k","project":"/p","source":"Todo","detail":"d","count":1,"first_at":1,"last_at":2,"request":"r"})",
       "missing field `title`"},
  });
}

TEST(ConflictWire, AListCountIsNotTrustedForMemory) {
  // A ConflictFile claiming 2^32 - 1 hunks in a few bytes fails as short
  // input, without reserving room for them first.
  const Bytes huge = cat({text_bytes("f"), {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}});
  EXPECT_NE("", wire_error<intel::ConflictFile>(huge));
  const Bytes many_paths = cat({text_bytes("/p"), kIdBytes, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}});
  EXPECT_NE("", wire_error<intel::Conflict>(many_paths));
}

constexpr const char* kStep =
    R"({"kind":"Implement","agents":["Claude","Gemini"],"count":2,"by":"You","draft":false})";

// Leaving out `model`, `prompt` and `text` must equal writing them as null, which the last
// comparison checks on the whole record. The agent `Gemini` reads as `Antigravity`.
TEST(PipelineStepJson, OptionalTextsMayBeMissingOrNull) {
  auto missing = proto::from_json_text<pipeline::Step>(kStep);
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_FALSE(missing->model || missing->prompt || missing->text);
  EXPECT_EQ((std::vector{proto::AgentKind::Claude, proto::AgentKind::Antigravity}), missing->agents);
  auto null = proto::from_json_text<pipeline::Step>(
      R"({"kind":"Implement","agents":["Claude","Gemini"],"count":2,"model":null,"prompt":null,"by":"You",)"
      R"("draft":false,"text":null})");
  ASSERT_TRUE(null) << null.error().text();
  EXPECT_EQ(*missing, *null);
}

TEST(PipelineStepJson, RefusalsNameTheirFault) {
  // `count` fits one byte, so 256 and -1 are invalid values, yet 2.5 is an invalid type because it
  // isn't an integer at all. `prompt` given first as null and then as a text is still a duplicate:
  // a null key counts as seen. The array row lists all eight fields in order, nulls included.
  expect_cases<pipeline::Step>({
      {R"({"kind":"Plan","agents":[],"by":"You","draft":false})", "missing field `count`"},
      {R"({"kind":"Plan","agents":[],"count":256,"by":"You","draft":false})", "invalid value"},
      {R"({"kind":"Plan","agents":[],"count":-1,"by":"You","draft":false})", "invalid value"},
      {R"({"kind":"Plan","agents":[],"count":2.5,"by":"You","draft":false})", "invalid type"},
      {R"({"kind":"Plan","agents":[],"count":1,"by":{"You":null},"draft":false})", ""},
      {R"({"kind":"Plan","agents":[],"count":1,"by":"you","draft":false})",
       "unknown variant `you`, expected `You` or `Check`"},
      {R"({"kind":"Plan","agents":[],"count":1,"by":{"You":null,"Check":null},"draft":false})", "invalid value"},
      {R"({"kind":"Plan","agents":[],"count":1,"by":"You","draft":1})", "invalid type"},
      {R"({"kind":"Plan","agents":null,"count":1,"by":"You","draft":false})", "invalid type"},
      {R"({"kind":"Plan","agents":[],"count":1,"by":"You","draft":false,"later":[1,2]})", ""},
      {R"({"kind":"Plan","agents":[],"count":1,"by":"You","draft":false,"kind":"Plan"})", "duplicate field `kind`"},
      {R"({"kind":"Plan","agents":[],"count":1,"prompt":null,"prompt":"p","by":"You","draft":false})",
       "duplicate field `prompt`"},
      {R"(["Plan",[],1,null,null,"Check",true,null])", ""},
      {"7", "invalid type"},
  });
}

TEST(PipelineStageJson, ListsTimesAndRefusals) {
  // Both numbers are the largest their fields hold, 32 bits for `mark` and 8 for `phase`. The
  // table below takes each one higher, 4294967296 and 256, and expects a refusal.
  auto stage = proto::from_json_text<pipeline::Stage>(
      R"({"state":"Running","sessions":[],"started_at":null,"ended_at":null,"mark":4294967295,"phase":255,)"
      R"("busy":true})");
  ASSERT_TRUE(stage) << stage.error().text();
  EXPECT_FALSE(stage->started_at || stage->ended_at);
  EXPECT_EQ(4294967295u, stage->mark);
  // `earlier` may be missing but not null, unlike the two times, which take either. `started_at`
  // reads up to 18446744073709551615, the top of an unsigned 64-bit number, so a reader going
  // through a signed or floating type would fail that row.
  expect_cases<pipeline::Stage>({
      {R"({"state":"Done","sessions":[],"mark":0,"phase":0,"busy":false,"earlier":null})", "invalid type"},
      {R"({"state":"Done","sessions":[],"mark":4294967296,"phase":0,"busy":false})", "invalid value"},
      {R"({"state":"Done","sessions":[],"mark":0,"phase":256,"busy":false})", "invalid value"},
      {R"({"state":"Done","sessions":[],"started_at":18446744073709551615,"mark":0,"phase":0,"busy":false})", ""},
      {R"({"state":"Done","sessions":[],"started_at":-1,"mark":0,"phase":0,"busy":false})", "invalid value"},
      {R"({"state":{"Skipped":null},"sessions":[],"mark":0,"phase":0,"busy":false})", ""},
      {R"({"state":"Done","sessions":["not an id"],"mark":0,"phase":0,"busy":false})", "invalid"},
      {R"({"state":"Done","sessions":[],"mark":0,"phase":0,"busy":false,"busy":false})", "duplicate field `busy`"},
      {R"({"sessions":[],"mark":0,"phase":0,"busy":false})", "missing field `state`"},
  });
}

}  // namespace
