/*
 * Pins down how question, reply and pilot records look as wire bytes and as JSON, and how a pilot
 * pauses after failures. The listed types first go through the shared ProtoCodec checks; the tests
 * below then compare hand-written bytes, JSON text and error messages with what the codec gives. A
 * wire record is its fields in order with no names, so moving a field or renumbering an enumerator
 * breaks these expectations. The last two tests leave the codec and drive record_outcome, whose
 * result depends on the failure count and on the language set for the thread.
 */
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/proto/pilot.h"
#include "core/proto/questions.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// The parameterized checks run once per listed type. subject_name supplies the suffix of each test
// name, which GoogleTest requires to be unique within the suite and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Ask, ProtoCodec,
                         ::testing::Values(proto_checks::subject<ask::Choice>(), proto_checks::subject<ask::Question>(),
                                           proto_checks::subject<ask::Reply>(), proto_checks::subject<ask::Outcome>(),
                                           proto_checks::subject<pilot::ProjectPilot>(),
                                           proto_checks::subject<pilot::Delivery>(),
                                           proto_checks::subject<proto::PilotState>()),
                         proto_checks::subject_name);

namespace {

using namespace proto_test;

// Absent optionals are written as null and the empty list as [], so a reader of this JSON finds
// the same keys whatever the record holds.
TEST(QuestionJson, EveryKeyWrittenAndNoneReadsBack) {
  ask::Question q;
  q.id = "q1";
  q.text = "Ship it?";
  q.asked_at = 5;
  const std::string text = json_of(q);
  EXPECT_EQ(R"({"id":"q1","session":null,"text":"Ship it?","detail":null,"options":[],"default":null,)"
            R"("urgency":"Normal","asked_at":5,"deadline":null,"show":null,"browser":false})",
            text);
  auto back = proto::from_json_text<ask::Question>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(q, *back);
}

// Reading is looser than writing: optional keys and browser may be absent, and the unknown key
// "later" is skipped. options has no such default, so leaving it out is an error even though an
// empty list is fine.
TEST(QuestionJson, Reading) {
  auto q = proto::from_json_text<ask::Question>(
      R"({"id":"q","text":"t","options":[{"label":"Yes"}],"urgency":"High","asked_at":1,"session":")" +
      std::string(kIdText) + R"(","later":true})");
  ASSERT_TRUE(q) << q.error().text();
  EXPECT_FALSE(q->browser);
  EXPECT_EQ(kIdText, q->session->text());
  EXPECT_EQ((ask::Choice{"Yes", std::nullopt, std::nullopt}), q->options.at(0));
  struct Case { const char* text; const char* error; };
  // Columns count from 1 and point at the character where the reader gave up. A missing field is
  // noticed at the closing brace, the 50th character here; a duplicate at the closing quote of the
  // second key, the 14th; a bad value at its own last character.
  const Case cases[] = {
      {R"({"id":"q","text":"t","urgency":"Low","asked_at":1})", "missing field `options` at line 1 column 50"},
      {R"({"id":"q","id":"r"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"q","text":"t","options":[],"urgency":"low","asked_at":1})",
       "unknown variant `low`, expected one of `Low`, `Normal`, `High` at line 1 column 49"},
      {R"({"id":"q","text":"t","options":[],"urgency":"Low","asked_at":1,"session":"s1"})",
       "invalid value: string \"s1\", expected a UUID string at line 1 column 77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<ask::Question>(c.text));
  }
}

TEST(QuestionWire, FieldsInOrder) {
  ask::Question q;
  q.id = "q";
  q.text = "t";
  q.options = {{"ok", std::nullopt, std::nullopt}};
  q.urgency = ask::Urgency::High;
  q.asked_at = 300;
  // An absent optional is one 0x00 byte, a list starts with its count, and integers take seven
  // bits per byte, lowest first, with the high bit meaning more follows: 300 = 2 * 128 + 44
  // becomes 0xAC 0x02. The session sits between id and text, so the tail is the same with and
  // without it.
  const Bytes tail = cat({text_bytes("t"), {0x00, 0x01}, text_bytes("ok"), {0x00, 0x00},  // detail, options
                          {0x00, 0x02, 0xAC, 0x02, 0x00, 0x00, 0x00}});        // default .. browser
  EXPECT_EQ(cat({text_bytes("q"), {0x00}, tail}), bytes_of(q));
  q.session = proto::SessionId::parse(kIdText);
  EXPECT_EQ(cat({text_bytes("q"), {0x01}, kIdBytes, tail}), bytes_of(q));
  expect_wire_round_trip(q);
}

TEST(QuestionWire, Refusals) {
  const Bytes good = bytes_of(ask::Question{});  // id, session, text, detail, options, default, urgency, ...
  // An unset question is eleven bytes, one per field, which is what makes the fixed indexes 6
  // (urgency) and 10 (browser) below valid. The 0x01 is urgency Normal. A new field or another
  // default shifts them, and this assertion stops the test first.
  ASSERT_EQ(Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}), good);
  Bytes urgency = good;
  urgency[6] = 0x03;
  EXPECT_EQ("Decoding failed", wire_error<ask::Question>(urgency));
  Bytes browser = good;
  browser[10] = 0x02;
  EXPECT_EQ("Found a bool that wasn't 0 or 1", wire_error<ask::Question>(browser));
  // The id claims 15 bytes and has exactly 15, and the nine bytes after it are well formed, so the
  // id's length is the sole reason for the refusal.
  Bytes short_id = cat({{0x00, 0x01, 0x0F}, Bytes(15, 0xAB), {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}});
  EXPECT_EQ("Decoding failed", wire_error<ask::Question>(short_id));
}

TEST(ReplyAndOutcome, Forms) {
  EXPECT_EQ(cat({{0x01, 0x02, 0x01}, text_bytes("x")}), bytes_of(ask::Reply{2, "x"}));
  EXPECT_EQ(R"({"choice":null,"text":null})", json_of(ask::Reply{}));
  // A record also reads from an array, by position. There an absent optional must still be spelled
  // null, which is why "[1]" fails while "{}" gives an empty reply.
  EXPECT_EQ((ask::Reply{1, std::nullopt}), *proto::from_json_text<ask::Reply>("[1, null]"));
  EXPECT_EQ(ask::Reply{}, *proto::from_json_text<ask::Reply>("{}"));
  EXPECT_EQ("invalid length 1, expected struct Reply with 2 elements at line 1 column 3",
            json_error<ask::Reply>("[1]"));
  EXPECT_EQ("invalid length 3, expected fewer elements in array at line 1 column 14",
            json_error<ask::Reply>("[1, null, null]"));
  EXPECT_EQ("invalid value: integer `-1`, expected u64 at line 1 column 13", json_error<ask::Reply>(R"({"choice": -1})"));

  // An alternative without data reads from its bare name or from an object holding null. One with
  // data needs the object form, and an object may name a single alternative.
  EXPECT_EQ(*proto::from_json_text<ask::Outcome>(R"("Expired")"),
            *proto::from_json_text<ask::Outcome>(R"({"Expired": null})"));
  auto answered = proto::from_json_text<ask::Outcome>(R"({"Answered": [1, null]})");
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ((ask::Reply{1, std::nullopt}), answered->get_if<ask::Outcome::Answered>()->reply);
  EXPECT_EQ(R"({"Answered":{"choice":1,"text":null}})", json_of(*answered));
  EXPECT_EQ(R"("Withdrawn")", json_of(ask::Outcome(ask::Outcome::Withdrawn{})));
  EXPECT_FALSE(proto::from_json_text<ask::Outcome>(R"({"Expired": 1})"));
  EXPECT_FALSE(proto::from_json_text<ask::Outcome>(R"("Answered")"));
  EXPECT_FALSE(proto::from_json_text<ask::Outcome>(R"({"Expired": null, "Withdrawn": null})"));
}

TEST(PilotJson, PausedMayBeMissingFailsMayNot) {
  auto state = proto::from_json_text<proto::PilotState>(R"({"router": true, "projects": [{"project": "/w", "fails": 2}]})");
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_FALSE(state->projects.at(0).paused);
  EXPECT_EQ(R"({"router":true,"projects":[{"project":"/w","paused":null,"fails":2}]})", json_of(*state));
  EXPECT_EQ("missing field `fails` at line 1 column 47",
            json_error<proto::PilotState>(R"({"router": true, "projects": [{"project": "/w"}]})"));
  EXPECT_EQ("missing field `router` at line 1 column 16", json_error<proto::PilotState>(R"({"projects": []})"));
  EXPECT_TRUE(proto::from_json_text<proto::PilotState>(R"([false, []])"));
  EXPECT_EQ("invalid value: integer `4294967296`, expected u32 at line 1 column 37",
            json_error<pilot::ProjectPilot>(R"({"project": "/w", "fails": 4294967296})"));
  proto::PilotState bad;
  // The byte 0xFF never occurs in UTF-8, so this path has no JSON form, and writing it returns an
  // error instead of altered text.
  bad.projects = {{"/w/\xFF", std::nullopt, 0}};
  EXPECT_EQ("path contains invalid UTF-8 characters", proto::to_json_text(bad).error().text());
}

TEST(PilotWire, Forms) {
  proto::PilotState state{true, {{"/w", "why", 300}}};
  EXPECT_EQ(cat({{0x01, 0x01}, text_bytes("/w"), {0x01}, text_bytes("why"), {0xAC, 0x02}}), bytes_of(state));
  EXPECT_EQ("Found a bool that wasn't 0 or 1", wire_error<proto::PilotState>({0x02, 0x00}));
  EXPECT_EQ(Bytes({0x02, 0x00}), bytes_of(pilot::Delivery(pilot::Delivery::Held{})));
  EXPECT_EQ(Bytes({0x01}), bytes_of(pilot::Delivery(pilot::Delivery::Ready{})));
  EXPECT_EQ("Decoding failed", wire_error<pilot::Delivery>({0x03}));
  EXPECT_EQ(R"({"Held":"busy"})", json_of(pilot::Delivery(pilot::Delivery::Held{"busy"})));
  EXPECT_EQ(R"("Proving")", json_of(pilot::Delivery{}));
  EXPECT_EQ("Held(\"busy\")", proto::debug_text(pilot::Delivery(pilot::Delivery::Held{"busy"})));
}

// record_outcome returns true just on the call that pauses. The third failure still counts but
// returns false and keeps the first reason. A success resets fails to 0 yet leaves paused set, so
// lifting the pause is a separate step.
TEST(ProjectPilot, PausesAtTheSecondFailureInARow) {
  pilot::ProjectPilot p{"/w", std::nullopt, 0};
  EXPECT_FALSE(p.record_outcome(false));
  EXPECT_FALSE(p.paused);
  EXPECT_TRUE(p.record_outcome(false));
  EXPECT_EQ("2 tasks in a row did not pass their proofs", p.paused);
  EXPECT_FALSE(p.record_outcome(false));
  EXPECT_EQ(3u, p.fails);
  EXPECT_EQ("2 tasks in a row did not pass their proofs", p.paused);
  EXPECT_FALSE(p.record_outcome(true));
  EXPECT_EQ(0u, p.fails);
  EXPECT_TRUE(p.paused);
}

TEST(ProjectPilot, ReasonInTheUsersLanguage) {
  i18n::set_thread_override(i18n::Lang::Es);
  // Starting at one failure makes the next call the pausing one. The language goes back to English
  // before the comparison, which shows that the reason is stored as finished text, not translated
  // when read.
  pilot::ProjectPilot p{"/w", std::nullopt, 1};
  EXPECT_TRUE(p.record_outcome(false));
  i18n::set_thread_override(i18n::Lang::En);
  EXPECT_EQ("2 tareas seguidas no pasaron sus pruebas", p.paused);
}

}  // namespace
