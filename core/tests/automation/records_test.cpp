// The automation records on the wire and in automations.json: the byte
// forms a client or a saved file may hold, and what the readers refuse.
#include <gtest/gtest.h>

#include "core/proto/automation.h"
#include "core/tests/proto_support.h"

namespace {

using namespace proto_test;
using automation::Action;
using automation::Firing;
using automation::Rule;
using wire::WireError;

// A check_failed rule "r" named "N" with the given `then` bytes.
Bytes rule_bytes(std::uint8_t times, const Bytes& then) {
  // The bytes follow the wire order of a rule: id, name, then 0x01 for the trigger at index 1
  // (check_failed), and `times` after one more byte. `then` is spliced in raw, so callers supply
  // its count byte too. The 0x0a after it reads back as a cooldown of 10.
  return cat({text_bytes("r"), text_bytes("N"), {0x01, 0x00, times}, {0x00}, {0x00}, {0x00}, then, {0x00},
              {0x0a}, {0x06}});
}

TEST(AutomationRecordsWire, TimesIsOneRawByte) {
  // 200 is above 127, so a variable-length integer would need two bytes; one raw byte holds it as
  // c8. In "01 09 00" the 01 is the action count, 09 the index of Notify and 00 its absent text.
  auto rule = wire::decode<Rule>(rule_bytes(200, hex("01 09 00")));
  ASSERT_TRUE(rule) << rule.error().text();
  EXPECT_EQ(200, rule->times);
  EXPECT_EQ(std::vector<Action>{Action::Notify{}}, rule->then);
  EXPECT_EQ(10u, rule->cooldown);
  // Encoding the decoded rule must give the same bytes, so reader and writer cannot drift apart
  // together unnoticed.
  EXPECT_EQ(rule_bytes(200, hex("01 09 00")), bytes_of(*rule));
}

TEST(AutomationRecordsWire, RefusedActionsAndLists) {
  struct Case {
    const char* what;
    Bytes then;
    std::string error;
  };
  // Each `then` opens with a count, then the action's index: "01 07 02" is one OpenPr whose bool
  // byte is 2. With "02 09 00" the second action is taken from the bytes after the list, 00 0a 06:
  // index 0 is Tell, its text claims 10 bytes and one is left, hence UnexpectedEnd. An index out
  // of range gives only the general "Decoding failed".
  const Case cases[] = {
      {"action index 10", hex("01 0a"), "Decoding failed"},
      {"draft byte 2", hex("01 07 02"), wire_text(WireError::BadBool)},
      {"queue agent option byte 2", cat({{0x01, 0x03}, text_bytes("t"), {0x02}}), wire_text(WireError::BadOptionTag)},
      {"reviewer index 3", hex("01 01 03"), "Decoding failed"},
      {"hand-off to agent kind 10", hex("01 02 0a"), "Decoding failed"},
      {"a count far past the actions present", hex("ff ff ff ff 0f 09 00"), wire_text(WireError::UnexpectedEnd)},
      {"a count one past them", hex("02 09 00"), wire_text(WireError::UnexpectedEnd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error, wire_error<Rule>(rule_bytes(1, c.then)));
  }
}

// Shared by the object form and the array form of a subject in the tests below.
constexpr const char* kSubjectId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(AutomationRecordsJson, AFiringKeepsItsActionsAndOlderNames) {
  // Mixes the forms a saved file may hold: the older names Gemini and Captain, a variant without
  // fields as {"SyncWorktrees":null} or as a bare name, and a Notify whose text is left out.
  const std::string saved = std::string(R"({"id":"0123456789","at":7,"rule":"r","event":{"at":7,"when":"TurnDone",)") +
                            R"("project":"/w","agents":[{"id":")" + kSubjectId +
                            R"(","kind":"Gemini","name":"a","origin":null}],"changed":false,"streak":0,)"
                            R"("approved":null,"detail":null,"origin":null},"outcome":"Asked","notes":[],)"
                            R"("waiting":[{"Captain":{"text":"x"}},{"SyncWorktrees":null},"CleanWorktrees",)"
                            R"({"OpenPr":{"draft":false}},{"Notify":{}}],"started":[]})";
  auto firing = proto::from_json_text<Firing>(saved);
  ASSERT_TRUE(firing) << firing.error().text() << "\n" << saved;
  EXPECT_EQ(proto::AgentKind::Antigravity, firing->event.agents.at(0).kind);
  const std::vector<Action> waiting{Action::Orchestrator{"x"}, Action::SyncWorktrees{}, Action::CleanWorktrees{},
                                    Action::OpenPr{false}, Action::Notify{}};
  EXPECT_EQ(waiting, firing->waiting);
  const std::string written = json_of(*firing);
  // Writing uses one form whatever was read: current names, bare strings for variants without
  // fields, and an absent text spelled out as null.
  EXPECT_NE(std::string::npos, written.find(R"("kind":"Antigravity")")) << written;
  EXPECT_NE(std::string::npos, written.find(R"({"Orchestrator":{"text":"x"}},"SyncWorktrees","CleanWorktrees")"))
      << written;
  EXPECT_NE(std::string::npos, written.find(R"({"Notify":{"text":null}})")) << written;
  expect_round_trips(*firing);
}

TEST(AutomationRecordsJson, ArrayFormsReadLikeObjects) {
  // In an array the fields go by position, here id, kind, name and origin; the older kind name is
  // still understood there.
  auto subject = proto::from_json_text<automation::Subject>(std::string("[\"") + kSubjectId + R"(","Gemini","a",null])");
  ASSERT_TRUE(subject) << subject.error().text();
  EXPECT_EQ(proto::AgentKind::Antigravity, subject->kind);
  auto queue = proto::from_json_text<Action>(R"({"Queue":["t","Codex"]})");
  ASSERT_TRUE(queue) << queue.error().text();
  EXPECT_EQ((Action{Action::Queue{"t", proto::AgentKind::Codex}}), *queue);
}

TEST(AutomationRecordsJson, WhatTheReaderRefuses) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Gemini is refused as a reviewer although it is accepted above as the kind of an agent: the
  // older name belongs to agent kinds alone.
  const Case cases[] = {
      {"a repeated field", R"({"Review":{"by":"Codex","by":"Claude"}})"},
      {"a repeated notify text", R"({"Notify":{"text":"a","text":"b"}})"},
      {"two variant keys", R"({"Tell":{"text":"a"},"Notify":{}})"},
      {"no variant key", R"({})"},
      {"a number", "3"},
      {"a bare name for a variant with fields", R"("Notify")"},
      {"a notify text of another type", R"({"Notify":{"text":5}})"},
      {"a missing reviewer", R"({"Review":{}})"},
      {"an unknown reviewer", R"({"Review":{"by":"Gemini"}})"},
      {"an unknown agent kind", R"({"Handoff":{"to":"Copilot"}})"},
      {"fields not in an object", R"({"Tell":null})"},
  };
  // Only the presence of an error is checked, so the wording may change without touching this
  // table.
  for (const Case& c : cases) EXPECT_NE("", json_error<Action>(c.text)) << c.what;
  // JSON spells triggers like PrMerged; the lowercase "emit" belongs to the TOML file. As an
  // object key, a trigger without fields takes null and no other value tried here.
  EXPECT_NE("", json_error<automation::Trigger>(R"("emit")"));
  EXPECT_NE("", json_error<automation::Trigger>(R"({"PrMerged":true})"));
  EXPECT_EQ(automation::Trigger::PrMerged, *proto::from_json_text<automation::Trigger>(R"({"PrMerged":null})"));
  EXPECT_NE("", json_error<automation::Event>(
                    R"({"at":1,"at":2,"when":"TurnDone","project":"/p","agents":[],"changed":false,"streak":0})"));
}

}  // namespace
