// The session view records: activity entries, project memory, provider
// limits, the task queue and routines, board posts and worktree entries.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/activity.h"
#include "core/proto/board.h"
#include "core/proto/limits.h"
#include "core/proto/memory.h"
#include "core/proto/queue.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// Runs the shared ProtoCodec checks over the record types of the activity, memory and queue views,
// then pins exact bytes, JSON texts and error messages with separate tests. A test builds a value,
// passes it to bytes_of or json_of and compares the result with literals, or feeds literals to
// wire_error and json_error and compares the failure text. Because the literals spell out field
// order and variant indices, reordering a field or an enumerator breaks them even when a round
// trip would still pass. The tests share no mutable state; entry, item and kRequest only supply
// starting values.
INSTANTIATE_TEST_SUITE_P(
    Activity, ProtoCodec,
    ::testing::Values(proto_checks::subject<proto::ActivityEntry>(), proto_checks::subject<proto::ActivityKind>(),
                      proto_checks::subject<proto::Typist>(), proto_checks::subject<proto::Lane>(),
                      proto_checks::subject<proto::SearchHit>(), proto_checks::subject<proto::BoardPost>(),
                      proto_checks::subject<proto::WorktreeEntry>()),
    proto_checks::subject_name);

// The prefix keeps these instances apart from the other instantiations of ProtoCodec. GoogleTest
// also needs the names from subject_name to be unique within one instantiation, so the same type
// must not be listed twice here.
INSTANTIATE_TEST_SUITE_P(
    Memory, ProtoCodec,
    ::testing::Values(proto_checks::subject<memory::Memory>(), proto_checks::subject<memory::Author>(),
                      proto_checks::subject<memory::Origin>(), proto_checks::subject<memory::Evidence>(),
                      proto_checks::subject<memory::Reach>(), proto_checks::subject<memory::Status>(),
                      proto_checks::subject<memory::Card>(), proto_checks::subject<memory::Issue>()),
    proto_checks::subject_name);

// The three limit records run under this prefix too, and pilot::Delivery is checked alone here as
// well as inside QueuedTask, which holds it as an optional field.
INSTANTIATE_TEST_SUITE_P(
    Queue, ProtoCodec,
    ::testing::Values(proto_checks::subject<proto::QueuedTask>(), proto_checks::subject<proto::Schedule>(),
                      proto_checks::subject<proto::When>(), proto_checks::subject<proto::ScheduleRun>(),
                      proto_checks::subject<proto::RunOutcome>(), proto_checks::subject<pilot::Delivery>(),
                      proto_checks::subject<proto::ProviderLimits>(), proto_checks::subject<proto::LimitWindow>(),
                      proto_checks::subject<proto::LimitStatus>()),
    proto_checks::subject_name);

namespace {

using namespace proto_test;
using Kind = proto::ActivityKind;

// Taking the kind by value lets a test pass a single variant such as Kind::Prompt, which converts
// to Kind and is then moved into place. The braces fill the fields in declaration order, which is
// also the order on the wire: time first, then kind.
proto::ActivityEntry entry(std::uint64_t at, Kind kind) { return {at, std::move(kind)}; }

// --- Activity entries ---

TEST(ActivityEntryCodec, EveryKindRoundTripsEmpty) {
  // The variants come back in wire order, so the loop position doubles as the expected variant
  // index.
  const auto kinds = each_variant<Kind>();
  // Adding a kind must change this count as well as the refusal test below, which uses index 25
  // (0x19) as the first one past the end.
  ASSERT_EQ(25u, kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(i);
    // The time 7 takes a single byte, which puts the kind's index in the second byte. A time of
    // 128 or more would take two bytes and shift it.
    const proto::ActivityEntry e = entry(7, kinds[i]);
    expect_round_trips(e);
    const Bytes b = bytes_of(e);
    // Must stop the test on failure, because the next check builds a range from the first two
    // bytes.
    ASSERT_LE(2u, b.size());
    // Just the prefix is compared, since what follows differs from kind to kind; the round trip
    // above covers the rest.
    EXPECT_EQ(Bytes({0x07, static_cast<std::uint8_t>(i)}), Bytes(b.begin(), b.begin() + 2));
  }
}

TEST(ActivityEntryCodec, PromptAndWhoTypedIt) {
  const proto::ActivityEntry nobody = entry(1, Kind::Prompt{"hi", std::nullopt});
  // Reads as time 1, kind index 1, text length 2, the letters 68 69, and 00 for the absent typist.
  EXPECT_EQ(hex("01 01 02 68 69 00"), bytes_of(nobody));
  EXPECT_EQ(R"({"at":1,"kind":{"Prompt":{"text":"hi","by":null}}})", json_of(nobody));

  const proto::ActivityEntry agent = entry(1, Kind::Prompt{"hi", proto::Typist::Agent{}});
  // After the text, 01 says a typist is present, 02 is the index of Agent and 00 says the agent
  // carries no session id. The two optionals are nested, so each has its own flag.
  EXPECT_EQ(hex("01 01 02 68 69 01 02 00"), bytes_of(agent));
  EXPECT_EQ(R"({"at":1,"kind":{"Prompt":{"text":"hi","by":{"Agent":null}}}})", json_of(agent));

  // With an id the last flag turns to 01 and the id follows; in JSON the id text replaces the null
  // directly, without an object around it.
  const proto::ActivityEntry known = entry(1, Kind::Prompt{"hi", proto::Typist::Agent{test_id()}});
  EXPECT_EQ(cat({hex("01 01 02 68 69 01 02 01"), kIdBytes}), bytes_of(known));
  EXPECT_EQ(std::string(R"({"at":1,"kind":{"Prompt":{"text":"hi","by":{"Agent":")") + kIdText + R"("}}}})",
            json_of(known));

  // A variant without a payload is written as its bare name, unlike Agent, which stays an object
  // even when its payload is null.
  EXPECT_EQ(R"({"at":1,"kind":{"Prompt":{"text":"hi","by":"Voro"}}})",
            json_of(entry(1, Kind::Prompt{"hi", proto::Typist::Voro{}})));
  // The optional payload does not make the bare name acceptable: a variant that can carry data
  // must be written as an object. Column 7 is the closing quote of the text.
  EXPECT_EQ("invalid type: unit variant, expected newtype variant Typist::Agent at line 1 column 7",
            json_error<proto::Typist>(R"("Agent")"));
}

TEST(ActivityEntryJson, EveryKeyIsWritten) {
  // Zeros, false and absent values are written out rather than dropped, so a reader can count on
  // finding each key.
  EXPECT_EQ(
      R"({"at":0,"kind":{"Changes":{"from":"a","to":"b","files":0,"added":0,"removed":0,"restore":false}}})",
      json_of(entry(0, Kind::Changes{"a", "b", 0, 0, 0, false})));
  EXPECT_EQ(R"({"at":3,"kind":{"Exited":{"code":null}}})", json_of(entry(3, Kind::Exited{})));
  EXPECT_EQ(R"({"at":3,"kind":{"Exited":{"code":-1}}})", json_of(entry(3, Kind::Exited{-1})));
  // Enumerations inside a kind are written by name in JSON, while the wire form uses their
  // indices.
  EXPECT_EQ(R"({"at":2,"kind":{"Recalled":{"memories":["m_1"],"via":"Session"}}})",
            json_of(entry(2, Kind::Recalled{{"m_1"}, memory::Delivery::Session})));
  EXPECT_EQ(R"({"at":2,"kind":{"Unstuck":{"key":"k","how":"LetGo"}}})",
            json_of(entry(2, Kind::Unstuck{"k", intel::SpinEnd::LetGo})));
  // The indented layout uses two spaces per level and puts no newline after the last brace.
  EXPECT_EQ("{\n  \"at\": 5,\n  \"kind\": {\n    \"TurnDone\": {\n      \"message\": \"ok\"\n    }\n  }\n}",
            json_of(entry(5, Kind::TurnDone{"ok"}), json::Layout::Indented));
}

TEST(ActivityEntryJson, KindsAreAlwaysObjects) {
  // An empty object is enough when the kind's one field is optional; the message then reads as
  // absent.
  auto turn = proto::from_json_text<Kind>(R"({"TurnDone":{}})");
  ASSERT_TRUE(turn) << turn.error().text();
  ASSERT_TRUE(turn->is<Kind::TurnDone>());
  EXPECT_FALSE(turn->get_if<Kind::TurnDone>()->message);

  // An empty error string here means that the text must be refused, with the wording left open.
  struct Case { const char* text; const char* error; };
  // The missing field is noticed when the inner object closes, hence column 11 for the first text.
  // Both bare names are refused although TurnDone has no required field. An object naming two
  // kinds is refused as well, since it would not say which one is meant.
  const Case cases[] = {
      {R"({"Error":{}})", "missing field `message` at line 1 column 11"},
      {R"("Started")", "invalid type: unit variant, expected struct variant ActivityKind::Started at line 1 column 9"},
      {R"("TurnDone")", "invalid type: unit variant, expected struct variant ActivityKind::TurnDone at line 1 column 10"},
      {R"({"Stopped":{}})", ""},
      {R"({"Note":{"text":"a"},"Error":{"message":"b"}})", ""},
      {"7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = json_error<Kind>(c.text);
    // Testing the first character tells an empty expectation from a full one, so the empty cases
    // demand some failure and do not demand success.
    if (*c.error) EXPECT_EQ(c.error, error);
    else EXPECT_NE("", error);
  }
}

TEST(ActivityEntryJson, EntryKeysAndArrayForm) {
  // Keys may come in any order, and unknown keys are skipped at both levels, the entry's and the
  // kind's. This lets a reader accept entries that carry more fields than it knows.
  auto extra = proto::from_json_text<proto::ActivityEntry>(
      R"({"kind":{"Note":{"text":"n","later":1}},"by_hand":[1,2],"at":9})");
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(entry(9, Kind::Note{"n"}), *extra);

  // A record may also be given as an array of its fields in declaration order. This holds for the
  // entry and for the nested Check alike, so field order matters to the JSON reader too.
  auto pair = proto::from_json_text<proto::ActivityEntry>(R"([9,{"Check":[true,12,"ok"]}])");
  ASSERT_TRUE(pair) << pair.error().text();
  EXPECT_EQ(entry(9, Kind::Check{true, 12, "ok"}), *pair);

  // Column 8 is the closing brace, where the reader learns that no more keys will come.
  EXPECT_EQ("missing field `kind` at line 1 column 8", json_error<proto::ActivityEntry>(R"({"at":1})"));
  // The second key is refused as soon as its name has been read, at column 12. Its value is not
  // looked at, and neither is the empty kind that follows.
  EXPECT_EQ("duplicate field `at` at line 1 column 12", json_error<proto::ActivityEntry>(R"({"at":1,"at":2,"kind":{}})"));
  // The time is unsigned, so a negative number is refused rather than wrapped into a large one.
  EXPECT_NE("", json_error<proto::ActivityEntry>(R"({"at":-1,"kind":{"Note":{"text":"n"}}})"));
  // The array form has no defaults for required fields: one element does not make an entry.
  EXPECT_NE("", json_error<proto::ActivityEntry>(R"([9])"));
}

TEST(ActivityEntryJson, ReviewedCarriesIssues) {
  // Covers a list of records inside a kind, with an absent fix that must show up as null in the
  // nested object.
  const proto::ActivityEntry e =
      entry(4, Kind::Reviewed{{memory::Issue{memory::Kind::Decision, "m_a", "src/a.rs", 7, "x;", std::nullopt}}, true});
  EXPECT_EQ(R"({"at":4,"kind":{"Reviewed":{"issues":[{"kind":"Decision","memory":"m_a","file":"src/a.rs",)"
            R"("line":7,"quote":"x;","fix":null}],"sent":true}}})",
            json_of(e));
  expect_round_trips(e);
}

TEST(ActivityEntryWire, Refusals) {
  // Index 0x19 is 25, one past the last of the 25 kinds.
  EXPECT_EQ("Decoding failed", wire_error<proto::ActivityEntry>(hex("01 19")));
  // The bytes before the typist index are all valid: time 1, Prompt, an empty text and a presence
  // flag. That leaves the index as the sole cause of the refusal.
  EXPECT_EQ("Decoding failed", wire_error<proto::ActivityEntry>(hex("01 01 00 01 03")));  // Typist index 3
  EXPECT_EQ("Decoding failed", wire_error<proto::ActivityEntry>(hex("01 10 00 04")));     // SpinEnd index 4
  // A bool must be 0 or 1 on the wire; 2 is not read as true, and it has an error text of its own.
  EXPECT_EQ("Found a bool that wasn't 0 or 1", wire_error<proto::ActivityEntry>(hex("01 07 02 00")));
  EXPECT_NE("", wire_error<proto::ActivityEntry>(hex("01 0A 0F")));  // an id of 15 bytes
  EXPECT_NE("", wire_error<proto::ActivityEntry>(hex("01 00 02 68")));
}

TEST(LaneWire, StatusPointsArePairs) {
  // The first time is above 127 on purpose, so that the pairs differ in length.
  proto::Lane lane{test_id(), {{300, proto::Status::Working}, {5, proto::Status::Idle}}};
  // A count of 2 comes first, then the pairs with nothing between them. AC 02 is 300: the low
  // seven bits of AC give 44, and 2 times 128 adds 256. Working has index 1 and Idle index 3.
  EXPECT_EQ(cat({kIdBytes, hex("02 AC 02 01 05 03")}), bytes_of(lane));
  // One pair with time 5 and status index 6, which is past the last status.
  EXPECT_EQ("Decoding failed", wire_error<proto::Lane>(cat({kIdBytes, hex("01 05 06")})));
}

TEST(SearchHitWire, IdentifierMustHaveSixteenBytes) {
  proto::SearchHit hit{test_id(), 1, "reply", "found it"};
  Bytes b = bytes_of(hit);
  EXPECT_EQ(cat({kIdBytes, hex("01"), text_bytes("reply"), text_bytes("found it")}), b);
  // The first byte is the identifier's own length, 16. Lowering it to 15 must fail by itself, or
  // the reader would take the last identifier byte for the start of the next field.
  b[0] = 0x0F;
  EXPECT_NE("", wire_error<proto::SearchHit>(b));
}

// --- Project memory ---

memory::Memory item() {
  // Sets just what the tests look for and leaves the rest at its defaults, among them the author
  // You, the origin Typed and the status Active. Changing a default here shows up in both the byte
  // and the JSON expectations.
  memory::Memory m;
  m.id = "m_abc123";
  m.kind = memory::Kind::Decision;
  m.text = "Use tabs";
  m.origin.quote = "q";
  return m;
}

TEST(MemoryWire, AuthorAndStatus) {
  memory::Memory m = item();
  const Bytes you = bytes_of(m);
  // The fields up to the author: id, kind index 1 for Decision, text, then three zeros for an
  // absent reason and two empty lists. Its length is the offset at which the author begins.
  const Bytes head = cat({text_bytes("m_abc123"), hex("01"), text_bytes("Use tabs"), hex("00 00 00")});
  ASSERT_EQ(head, Bytes(you.begin(), you.begin() + head.size()));
  EXPECT_EQ(0x00, you[head.size()]);  // by You: the index alone, then via Typed
  EXPECT_EQ(0x00, you[head.size() + 1]);

  // Only the author changes, so the bytes before it keep their length and the same offset can be
  // used again.
  m.origin.by = memory::Author::Agent{proto::AgentKind::Codex, "cx"};
  const Bytes agent = bytes_of(m);
  // The agent author takes five bytes: variant index 1, agent kind index 1, the name's length 2
  // and its two letters.
  EXPECT_EQ(cat({hex("01 01"), text_bytes("cx")}), Bytes(agent.begin() + head.size(), agent.begin() + head.size() + 5));

  // Stale has index 3 and writes its reason, then the time. Pending, checked next, has no payload
  // and is the index alone.
  EXPECT_EQ(cat({hex("03"), text_bytes("old"), hex("09")}),
            bytes_of(memory::Status(memory::Status::Stale{"old", 9})));
  EXPECT_EQ(hex("01"), bytes_of(memory::Status(memory::Status::Pending{})));
  EXPECT_EQ(cat({hex("04"), text_bytes("claude:rule"), hex("02")}),
            bytes_of(memory::Status(memory::Status::Promoted{"claude:rule", 2})));
}

TEST(MemoryWire, CardAndIssue) {
  // Nine positional fields, so the braces must follow the declaration order exactly. The two
  // absent optionals near the end become 00 00 before the final 5.
  memory::Card card{"k", "/p", memory::CardKind::Learned, "m_1", "t", "d", std::nullopt, std::nullopt, 5};
  EXPECT_EQ(cat({text_bytes("k"), text_bytes("/p"), hex("01"), text_bytes("m_1"), text_bytes("t"), text_bytes("d"),
                 hex("00 00 05")}),
            bytes_of(card));
  // The line number 300 needs two bytes, AC 02, which shows that it is written with variable
  // length.
  memory::Issue issue{memory::Kind::Fact, "m_1", "a.c", 300, "x", std::nullopt};
  EXPECT_EQ(cat({hex("00"), text_bytes("m_1"), text_bytes("a.c"), hex("AC 02"), text_bytes("x"), hex("00")}),
            bytes_of(issue));
}

TEST(MemoryWire, IndicesPastTheEnd) {
  // Each input stops right at the bad index. The error must therefore come from checking the index
  // at once, not from running out of bytes, which has a different message.
  EXPECT_EQ("Decoding failed", wire_error<memory::Issue>(hex("03")));
  EXPECT_EQ("Decoding failed", wire_error<memory::Status>(hex("05")));
  EXPECT_EQ("Decoding failed", wire_error<memory::Author>(hex("02")));
  EXPECT_EQ("Decoding failed", wire_error<memory::Card>(cat({text_bytes("k"), text_bytes("/p"), hex("02")})));
  // Author index 0 is valid here, so it is the second index, 7, that is refused.
  EXPECT_EQ("Decoding failed", wire_error<memory::Origin>(hex("00 07")));
}

TEST(MemoryJson, AbsentValuesAndRequiredKeys) {
  const memory::Memory m = item();
  // Kept as text because it is both compared in full and parsed again below to take keys away one
  // at a time.
  const std::string text = json_of(m);
  EXPECT_EQ(
      R"({"id":"m_abc123","kind":"Decision","text":"Use tabs","why":null,"files":[],"avoid":[],"origin":{"by":"You",)"
      R"("via":"Typed","session":null,"session_name":null,"turn":null,"at":0,"point":null,"head":null,"quote":"q"},)"
      R"("evidence":[],"seen":0,"against":0,"reach":{"deliveries":0,"reached_by":[],"last_at":null},)"
      R"("status":"Active","confirmed":false,"edited":false,"replaces":null})",
      text);
  expect_round_trips(m);

  // Editing a parsed value allows single keys to be removed without writing out a long text for
  // each case.
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  value->erase("edited");
  // Reading from a parsed value gives the message without a line and column, since those exist
  // only when reading from text.
  EXPECT_EQ("missing field `edited`", proto::from_json<memory::Memory>(*value).error().text());
  (*value)["edited"] = false;
  // Optional fields may be left out altogether. The key removed before was put back first, so
  // these are the only gaps left.
  value->erase("why");
  value->erase("replaces");
  (*value)["reach"] = nlohmann::ordered_json::parse(R"({"deliveries":2})");
  // The replaced reach object has just its count; its list then reads as empty and its last time
  // as absent.
  auto read = proto::from_json<memory::Memory>(*value);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(2u, read->reach.deliveries);
  EXPECT_TRUE(read->reach.reached_by.empty());
  EXPECT_FALSE(read->reach.last_at);

  // The count is the one required key of this record, and its absence is reported at the closing
  // brace, column 17.
  EXPECT_EQ("missing field `deliveries` at line 1 column 17", json_error<memory::Reach>(R"({"reached_by":[]})"));
  auto agent = proto::from_json_text<memory::Author>(R"({"Agent":{"kind":"Gemini","name":"g"}})");
  ASSERT_TRUE(agent) << agent.error().text();
  // The agent name in the text differs from the enumerator it reads as, so the reader accepts a
  // second spelling. Removing that spelling would make texts that contain it unreadable.
  EXPECT_EQ(proto::AgentKind::Antigravity, agent->get_if<memory::Author::Agent>()->kind);
  EXPECT_EQ(R"({"Superseded":{"by":null,"at":3}})", json_of(memory::Status(memory::Status::Superseded{std::nullopt, 3})));
  EXPECT_EQ(R"("Pending")", json_of(memory::Status(memory::Status::Pending{})));
  EXPECT_EQ(R"({"Stale":{"why":"old","at":9}})", json_of(memory::Status(memory::Status::Stale{"old", 9})));
  EXPECT_EQ(R"({"Promoted":{"to":"claude:rule","at":2}})",
            json_of(memory::Status(memory::Status::Promoted{"claude:rule", 2})));
  EXPECT_NE("", json_error<memory::Status>(R"("Retired")"));
  // Both fields of Stale are required. Column 22 is the brace that closes the inner object, not
  // the outer one.
  EXPECT_EQ("missing field `at` at line 1 column 22", json_error<memory::Status>(R"({"Stale":{"why":"old"}})"));
}

TEST(MemoryJson, Issue) {
  // Keys in reverse order with an unknown one at the end; the fix is left out and must read as
  // absent.
  auto issue = proto::from_json_text<memory::Issue>(
      R"({"quote":"x","line":3,"file":"f","memory":"m","kind":"Preference","extra":{}})");
  ASSERT_TRUE(issue) << issue.error().text();
  EXPECT_FALSE(issue->fix);
  EXPECT_EQ(memory::Kind::Preference, issue->kind);
  // Null still counts as a value given, so the same key twice is a duplicate even when both values
  // are null.
  EXPECT_EQ("duplicate field `fix` at line 1 column 76",
            json_error<memory::Issue>(
                R"({"kind":"Fact","memory":"m","file":"f","line":3,"quote":"x","fix":null,"fix":null})"));
  EXPECT_EQ("missing field `quote` at line 1 column 48",
            json_error<memory::Issue>(R"({"kind":"Fact","memory":"m","file":"f","line":3})"));
}

// --- Provider limits ---

TEST(ProviderLimitsWire, Examples) {
  // One zero for each field: agent index 0, no plan, no windows, status Pending with index 0, no
  // update time, and false.
  EXPECT_EQ(hex("00 00 00 00 00 00"), bytes_of(proto::ProviderLimits{}));

  proto::ProviderLimits stale;
  // Stale has an optional reason, so its index 2 is followed by a flag of 00. This makes the
  // record seven bytes long instead of six.
  stale.status = proto::LimitStatus::Stale{};
  EXPECT_EQ(hex("00 00 00 02 00 00 00"), bytes_of(stale));
  stale.status = proto::LimitStatus::Unavailable{"no"};
  EXPECT_EQ(cat({hex("00 00 00 03"), text_bytes("no"), hex("00 00")}), bytes_of(stale));
}

TEST(LimitWindowWire, PercentIsFourBytesAndMinutesFiveAtMost) {
  for (float percent : {0.0f, 100.0f, 12.5f}) {
    SCOPED_TRACE(percent);
    // The minutes are set to the largest 32-bit value to get the longest encoding that the field
    // can have.
    proto::LimitWindow w{"i", "l", percent, std::nullopt, 4294967295u, std::nullopt, false};
    const Bytes b = bytes_of(w);
    // The terms are the two one-letter texts with their lengths, the percentage, an absent reset
    // time, the flag with five bytes of minutes, an absent scope and the bool: 17 bytes, whatever
    // the percentage is.
    EXPECT_EQ(2u + 2u + 4u + 1u + 6u + 1u + 1u, b.size());
    expect_round_trips(w);
  }
  proto::LimitWindow w{"i", "l", 100.0f, std::nullopt, 4294967295u, std::nullopt, true};
  // 100.0 is 0x42C80000 as a float and is written with its low byte first, giving 00 00 C8 42.
  EXPECT_EQ(cat({text_bytes("i"), text_bytes("l"), hex("00 00 C8 42 00 01 FF FF FF FF 0F 00 01")}), bytes_of(w));
  Bytes too_big = bytes_of(w);
  // Offset 14 is the fifth byte of the minutes. Four bytes supply 28 bits, so the fifth may use
  // its low four only; 1F sets a fifth bit, which would be bit 32.
  too_big[14] = 0x1F;
  EXPECT_NE("", wire_error<proto::LimitWindow>(too_big));
}

TEST(ProviderLimitsJson, LimitsFile) {
  proto::ProviderLimits p;
  p.agent = proto::AgentKind::Codex;
  p.windows.push_back({"codex.primary", "Session (5h)", 50.0f, 1700000000000, 300, std::nullopt, false});
  p.status = proto::LimitStatus::Stale{};
  // The stored form is a plain array of records, so a list is checked rather than one record.
  const std::vector<proto::ProviderLimits> file{p};
  // The percentage keeps its decimal part as 50.0, which marks it as a float, and a stale status
  // without a reason is an object holding null.
  EXPECT_EQ(
      "[\n  {\n    \"agent\": \"Codex\",\n    \"plan\": null,\n    \"windows\": [\n      {\n"
      "        \"id\": \"codex.primary\",\n        \"label\": \"Session (5h)\",\n        \"used_percent\": 50.0,\n"
      "        \"resets_at\": 1700000000000,\n        \"window_minutes\": 300,\n        \"scope\": null,\n"
      "        \"blocked\": false\n      }\n    ],\n    \"status\": {\n      \"Stale\": null\n    },\n"
      "    \"updated_at\": null,\n    \"refreshing\": false\n  }\n]",
      json_of(file, json::Layout::Indented));
  auto back = proto::from_json_text<std::vector<proto::ProviderLimits>>(json_of(file, json::Layout::Indented));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(file, *back);

  proto::ProviderLimits empty;
  // Pending is a bare name, in contrast to the Stale object above, because it carries no payload.
  EXPECT_EQ(R"({"agent":"Claude","plan":null,"windows":[],"status":"Pending","updated_at":null,"refreshing":false})",
            json_of(empty));
}

TEST(ProviderLimitsJson, Reading) {
  // Leaves out the two optional keys, adds an unknown one and writes Live as an object with null,
  // which is accepted as equal to the bare name.
  auto minimal = proto::from_json_text<proto::ProviderLimits>(
      R"({"agent":"Claude","windows":[],"status":{"Live":null},"refreshing":true,"note":"x"})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_FALSE(minimal->plan || minimal->updated_at);
  EXPECT_TRUE(minimal->status.is<proto::LimitStatus::Live>());

  struct Case { const char* text; const char* error; };
  // The first text ends without a required flag. The next two name variants with a payload but
  // give no object. The duplicate id is found inside a window, and 4294967296 is 2 to the power of
  // 32, one above what the minutes can hold.
  const Case cases[] = {
      {R"({"agent":"Claude","windows":[],"status":"Live"})", "missing field `refreshing` at line 1 column 47"},
      {R"({"agent":"Claude","windows":[],"status":"Stale","refreshing":false})",
       "invalid type: unit variant, expected newtype variant LimitStatus::Stale at line 1 column 47"},
      {R"({"agent":"Claude","windows":[],"status":"Unavailable","refreshing":false})",
       "invalid type: unit variant, expected newtype variant LimitStatus::Unavailable at line 1 column 53"},
      {R"({"agent":"Claude","windows":[{"id":"a","id":"b","label":"l","used_percent":1,"blocked":false}],)"
       R"("status":"Live","refreshing":false})",
       "duplicate field `id` at line 1 column 43"},
      {R"({"agent":"Claude","windows":[{"id":"a","label":"l","used_percent":1,"window_minutes":4294967296,)"
       R"("blocked":false}],"status":"Live","refreshing":false})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<proto::ProviderLimits>(c.text));
  }
  auto stale = proto::from_json_text<proto::LimitStatus>(R"({"Stale":"probe failed"})");
  ASSERT_TRUE(stale);
  // A reason is written directly as the variant's value, so no inner key is expected.
  EXPECT_EQ("probe failed", stale->get_if<proto::LimitStatus::Stale>()->reason);
}

// --- Task queue and routines ---

TEST(WhenWire, Examples) {
  // FE 03 is 510 minutes: 126 from the low bits of FE plus 3 times 128. The day value 62 fits in
  // one byte, 3E.
  EXPECT_EQ(hex("02 3E FE 03"), bytes_of(proto::When(proto::When::Weekly{62, 510})));
  // 540 becomes 9C 04 (28 plus 512) and 1080 becomes B8 08 (56 plus 1024).
  EXPECT_EQ(hex("03 1E 9C 04 B8 08 7F"), bytes_of(proto::When(proto::When::Every{30, 540, 1080, 127})));
  // The largest 16-bit value needs three bytes, of which the last may hold two bits at most. The
  // next check raises that byte from 03 to 04, which stands for 65536 and no longer fits.
  EXPECT_EQ(hex("01 FF FF 03"), bytes_of(proto::When(proto::When::Daily{65535})));
  EXPECT_EQ("A variable-length integer did not end within the bytes its width allows", wire_error<proto::When>(hex("01 FF FF 04")));
  EXPECT_EQ("Decoding failed", wire_error<proto::When>(hex("04")));
  EXPECT_EQ(proto::When(proto::When::At{1}), *wire::decode<proto::When>(hex("00 01")));
}

TEST(WhenJson, AlwaysAnObject) {
  auto daily = proto::from_json_text<proto::When>(R"({"Daily":480})");
  ASSERT_TRUE(daily) << daily.error().text();
  EXPECT_EQ(proto::When(proto::When::Daily{480}), *daily);
  // The number of minutes is required, so a bare name is refused as it is for the other variants
  // with data.
  EXPECT_EQ("invalid type: unit variant, expected newtype variant When::Daily at line 1 column 7",
            json_error<proto::When>(R"("Daily")"));
  EXPECT_EQ(R"({"Weekly":{"days":62,"minutes":510}})", json_of(proto::When(proto::When::Weekly{62, 510})));
  EXPECT_EQ(R"({"Every":{"interval":30,"from":540,"to":1080,"days":127}})",
            json_of(proto::When(proto::When::Every{30, 540, 1080, 127})));
  EXPECT_EQ(R"({"At":1700000000000})", json_of(proto::When(proto::When::At{1700000000000})));
  // The range is checked at the number itself: column 21 is the last digit of 256, one above the
  // largest 8-bit value.
  EXPECT_EQ("invalid value: integer `256`, expected u8 at line 1 column 21",
            json_error<proto::When>(R"({"Weekly":{"days":256,"minutes":1}})"));
}

TEST(ScheduleRunCodec, Examples) {
  proto::ScheduleRun missed{5, std::nullopt, std::nullopt, proto::RunOutcome::Missed{}};
  // Time 5, two absent optionals and outcome index 3, which has no payload.
  EXPECT_EQ(hex("05 00 00 03"), bytes_of(missed));
  EXPECT_EQ(R"({"at":5,"due":null,"session":null,"outcome":"Missed"})", json_of(missed));

  // An empty failure message is still a message: it is written as a zero length after index 4, and
  // as an empty string in JSON.
  proto::ScheduleRun failed{5, 4, test_id(), proto::RunOutcome::Failed{""}};
  EXPECT_EQ(cat({hex("05 01 04 01"), kIdBytes, hex("04 00")}), bytes_of(failed));
  EXPECT_EQ(std::string(R"({"at":5,"due":4,"session":")") + kIdText + R"(","outcome":{"Failed":""}})", json_of(failed));
  expect_round_trips(failed);

  // The due time and the session may be left out, and an outcome without payload is also accepted
  // as an object with null.
  auto read = proto::from_json_text<proto::ScheduleRun>(R"({"outcome":{"Skipped":null},"at":1})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(read->outcome.is<proto::RunOutcome::Skipped>());
  // The identifier is checked while its string is read, so the error names the text found and
  // points at its closing quote.
  EXPECT_EQ("invalid value: string \"x\", expected a UUID string at line 1 column 40",
            json_error<proto::ScheduleRun>(R"({"at":1,"outcome":"Queued","session":"x"})"));
}

// A request object spliced into the texts of the next two tests. Its length of 67 characters is
// part of the expected error columns: for example, 21 before it and 16 after it give 104. Editing
// it means working those columns out again.
const char* kRequest = R"({"agent":{"kind":"Codex","args":[]},"cwd":"/w","cols":80,"rows":24})";

TEST(ScheduleJson, DefaultsOfMissingKeys) {
  const std::string text =
      std::string(R"({"id":"r1","request":)") + kRequest + R"(,"when":{"Daily":480},"created_at":2})";
  auto s = proto::from_json_text<proto::Schedule>(text);
  ASSERT_TRUE(s) << s.error().text();
  // When no target is given the schedule runs as Agent; the flags read as false and the list of
  // runs as empty.
  EXPECT_EQ(proto::ScheduleTarget::Agent, s->target);
  EXPECT_FALSE(s->paused || s->replace_previous || s->last_run);
  EXPECT_TRUE(s->runs.empty());

  std::string with_null = text;
  // Position 1 is just behind the opening brace, so the rest of the text stays valid.
  with_null.insert(1, R"("paused":null,)");
  // A flag with a default may be left out but not set to null, unlike the optional fields, which
  // accept both.
  EXPECT_EQ("invalid type: null, expected a boolean at line 1 column 14", json_error<proto::Schedule>(with_null));
  std::string orchestrated = text;
  orchestrated.insert(1, R"("target":"Orchestrator",)");
  EXPECT_EQ(proto::ScheduleTarget::Orchestrator, proto::from_json_text<proto::Schedule>(orchestrated)->target);
  // The schedule's own required keys are not covered by the defaults, and the gap is reported at
  // the last brace.
  EXPECT_EQ("missing field `when` at line 1 column 104",
            json_error<proto::Schedule>(std::string(R"({"id":"r1","request":)") + kRequest + R"(,"created_at":2})"));
}

TEST(QueuedTaskJson, OnlyThreeKeysAreRequired) {
  const std::string text = std::string(R"({"id":"0a1b2c3d","request":)") + kRequest + R"(,"created_at":7})";
  auto t = proto::from_json_text<proto::QueuedTask>(text);
  ASSERT_TRUE(t) << t.error().text();
  // Each of these is an optional, so none being set shows that a missing key and an absent value
  // are the same to the reader.
  EXPECT_FALSE(t->started_at || t->session || t->error || t->origin || t->pipeline || t->run || t->routed ||
               t->delivery);
  const std::string back = json_of(*t);
  // Writing brings the absent fields back as null, in declaration order. The brace at the end of
  // the searched text proves that delivery comes last, which the byte check in the next test
  // relies on.
  EXPECT_NE(std::string::npos,
            back.find(R"("created_at":7,"started_at":null,"session":null,"error":null,"origin":null,)"
                      R"("pipeline":null,"run":null,"routed":null,"delivery":null})"));
  // The text before the request has 27 characters, so 27 plus 67 plus the closing brace gives
  // column 95.
  EXPECT_EQ("missing field `created_at` at line 1 column 95",
            json_error<proto::QueuedTask>(std::string(R"({"id":"0a1b2c3d","request":)") + kRequest + "}"));
}

TEST(PilotDeliveryCodec, HeldCarriesItsReason) {
  // The reason is a plain text and not an optional, so an empty one is a zero length after index 2
  // and needs no flag.
  EXPECT_EQ(hex("02 00"), bytes_of(pilot::Delivery(pilot::Delivery::Held{})));
  EXPECT_EQ(hex("01"), bytes_of(pilot::Delivery(pilot::Delivery::Ready{})));
  EXPECT_EQ(R"("Proving")", json_of(pilot::Delivery(pilot::Delivery::Proving{})));
  EXPECT_EQ(R"({"Held":"busy"})", json_of(pilot::Delivery(pilot::Delivery::Held{"busy"})));
  EXPECT_EQ("Decoding failed", wire_error<pilot::Delivery>(hex("03")));

  proto::QueuedTask t;
  t.delivery = pilot::Delivery::Held{"x"};
  const Bytes b = bytes_of(t);
  // Delivery is the last field of the task, so its four bytes can be found from the end: flag 01,
  // index 2, length 1 and the letter.
  EXPECT_EQ(cat({hex("01 02"), text_bytes("x")}), Bytes(b.end() - 4, b.end()));
}

// --- Board posts and worktree entries ---

TEST(BoardPostJson, Lines) {
  proto::BoardPost post{1700000000000, std::nullopt, "claude", "I took the parser"};
  EXPECT_EQ(R"({"at":1700000000000,"from":null,"author":"claude","text":"I took the parser"})", json_of(post));
  expect_round_trips(post);

  // The sender may be left out and unknown keys are skipped, while the author and the text stay
  // required.
  auto no_from = proto::from_json_text<proto::BoardPost>(R"({"text":"t","author":"a","at":1,"pinned":true})");
  ASSERT_TRUE(no_from) << no_from.error().text();
  EXPECT_FALSE(no_from->from);
  // In the array form the sender takes its place by position, so it cannot be skipped the way a
  // key can.
  auto array = proto::from_json_text<proto::BoardPost>(std::string(R"([1,")") + kIdText + R"(","a","t"])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(test_id(), array->from);
  EXPECT_EQ("missing field `text` at line 1 column 21", json_error<proto::BoardPost>(R"({"at":1,"author":"a"})"));
  // A number in quotes is not converted; the time must be a JSON number.
  EXPECT_EQ("invalid type: string \"1\", expected u64 at line 1 column 9",
            json_error<proto::BoardPost>(R"({"at":"1","author":"a","text":"t"})"));
}

TEST(WorktreeEntryWire, AbsentBranchAndSession) {
  proto::WorktreeEntry w{"/r/w", "/r", std::nullopt, std::nullopt, true, false, true, 300, false, 2};
  // After the two paths come two absent optionals, the flags 01 00 01, then 300 as AC 02, another
  // false flag and 2.
  EXPECT_EQ(cat({text_bytes("/r/w"), text_bytes("/r"), hex("00 00 01 00 01 AC 02 00 02")}), bytes_of(w));
  // The byte FF never occurs in UTF-8. Both writers must refuse such a path instead of producing
  // output that their readers could not take back; the wire error is general, while the JSON one
  // names the field.
  w.path = "/r/\xFF";
  EXPECT_EQ("Encoding failed", wire::encode(w).error().text());
  EXPECT_EQ("path contains invalid UTF-8 characters", proto::to_json_text(w).error().text());
}

}  // namespace
