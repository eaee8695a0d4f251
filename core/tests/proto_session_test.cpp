/*
 * Pins the exact bytes, JSON text and error messages of the session records, so a change to a
 * field's order, default or spelling fails a test. A shared parameterised suite runs over a list
 * of record types, and the hand-written tests below it add literal expected values. They share
 * small helpers that encode a value or return the error of a JSON read, plus one identifier and
 * one minimal saved session that several tests alter. Many tests go both ways: they write a value,
 * compare it with the literal, then read it back. The order of the fields matters in the wire form
 * and in the JSON array form, while JSON objects are read by key.
 */
#include "core/proto/session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/codec.h"
#include "core/proto/handshake.h"
#include "core/tests/proto_checks.h"

// The types here match, one for one, the VORO_SUBJECT lines in proto_session_subjects.cpp, so a
// record added to one list belongs in the other too. The last argument gives each instance its
// readable test name.
INSTANTIATE_TEST_SUITE_P(
    Session, ProtoCodec,
    ::testing::Values(proto_checks::subject<proto::SessionInfo>(), proto_checks::subject<proto::CreateRequest>(),
                      proto_checks::subject<proto::AgentSpec>(), proto_checks::subject<proto::WorktreeRequest>(),
                      proto_checks::subject<proto::Worktree>(), proto_checks::subject<proto::GitInfo>(),
                      proto_checks::subject<proto::Usage>(), proto_checks::subject<proto::SubagentRun>(),
                      proto_checks::subject<proto::Provenance>(), proto_checks::subject<proto::ProvenanceKind>(),
                      proto_checks::subject<proto::Group>(), proto_checks::subject<proto::PlanStep>(),
                      proto_checks::subject<permission::Request>(), proto_checks::subject<intel::Spin>(),
                      proto_checks::subject<proto::Hello>()),
    proto_checks::subject_name);

namespace {

using wire::Bytes;

// Encodes a value that is expected to encode. A failure is recorded with EXPECT, because ASSERT
// can't be used in a function that returns a value, and the empty result then lets the caller's
// comparison fail without dereferencing a missing one.
template <class T>
Bytes bytes_of(const T& v) {
  auto b = wire::encode(v);
  EXPECT_TRUE(b);
  return b ? *b : Bytes();
}

// Returns the error of reading the text as T, or an empty string if the read succeeds, so
// comparing with a message also fails when the text was wrongly accepted. Errors from text end in
// a line and column; those from an already parsed value, as in EachRequiredKeyIsRequired, don't.
template <class T>
std::string json_error(std::string_view text) {
  auto v = proto::from_json_text<T>(text);
  return v ? "" : v.error().text();
}

// Joins byte groups in order, which lets an expected encoding be laid out with one group of fields
// on each line.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The lower-case, hyphenated form that text() produces. kRequiredOnly spells the same identifier
// in upper case, so reading it also tests the conversion.
const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The 17 keys a saved session must have, and nothing else.
const char* kRequiredOnly = R"({
  "id": "67E55044-10B1-426F-9247-BB680E5FE0C8",
  "agent": {"kind": "Shell", "args": []},
  "cwd": "/w", "project": "/w", "status": "Idle", "unread": true,
  "created_at": 1, "status_since": 2, "last_output_at": 3, "working_ms": 4,
  "turns": 5, "tool_calls": 6, "cols": 80, "rows": 24, "ports": [3000],
  "subagents": 0, "pinned": false
})";

// Fields have no names or tags on the wire, so their order is the format. An unset optional takes
// one zero byte, and so do an empty string and an empty list.
TEST(SessionInfoWire, FieldsInOrder) {
  proto::SessionInfo s;
  s.id = *proto::SessionId::parse(kId);
  s.agent.kind = proto::AgentKind::Codex;
  s.cwd = "/w";
  s.status = proto::Status::Exited;
  s.exit_code = -1;
  s.cols = 80;
  s.ports = {3000};
  s.review_by = proto::AgentKind::Muse;
  s.orchestrated = true;
  s.sends = 3;
  s.sends_taken = 2;
  // Integers take seven bits to a byte, low bits first: 3000 is 23 * 128 + 56, so it becomes 0xB8
  // (56 with the continuation bit) and then 0x17 (23). Signed values are zigzag coded first, which
  // turns the exit code -1 into 1. The identifier carries its length, 0x10, before its 16 bytes.
  const Bytes want = cat({
      {0x10, 0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8},  // id
      {0x01, 0x00, 0x00, 0x00},   // agent: Codex, no command, no args, no model
      {0x00, 0x00, 0x00},         // name, title, prompt
      {0x02, '/', 'w', 0x00},     // cwd, project
      {0x00, 0x00},               // worktree, git
      {0x04},                     // status Exited
      {0x01, 0x01},               // exit code -1: present, zigzag 1
      {0x00, 0x00, 0x00},         // unread, attention, last_message
      {0x00, 0x00, 0x00, 0x00},   // created_at .. working_ms
      {0x00, 0x00, 0x00, 0x00},   // turns, tool_calls, pid, agent_session
      {0x50, 0x00},               // cols 80, rows 0
      {0x01, 0xB8, 0x17},         // ports [3000]
      {0x00, 0x00, 0x00, 0x00},   // usage, subagents, parent, pinned
      {0x00, 0x00, 0x00},         // group, review_of, queue
      {0x01, 0x09},               // review_by Muse
      {0x00, 0x00, 0x00, 0x00},   // plan, check, plan_since, permission
      {0x00, 0x00, 0x00, 0x00},   // spin, origin, agent_typed_at, subagent_runs
      {0x01},                     // orchestrated
      {0x03, 0x02},               // sends, sends_taken
  });
  EXPECT_EQ(want, bytes_of(s));
  auto back = wire::decode<proto::SessionInfo>(want);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(s, *back);
}

TEST(SessionInfoWire, RefusesBadIdentifierAndBool) {
  // With the default session each field after the identifier has its shortest form, which keeps
  // the offset used below a plain sum.
  Bytes b = bytes_of(proto::SessionInfo{});
  Bytes short_id = b;
  // Claims 15 bytes of identifier where exactly 16 are needed.
  short_id[0] = 0x0F;
  EXPECT_EQ("Decoding failed", wire::decode<proto::SessionInfo>(short_id).error().text());
  Bytes bad_pin = b;
  // The terms follow the groups in FieldsInOrder: 17 for the identifier, 4 for the agent, and so
  // on, with the exit code only 1 byte here because it is absent. They add up to 47, the index of
  // pinned. A field added before pinned, or one whose default size changes, must be counted here
  // too.
  bad_pin[17 + 4 + 3 + 2 + 2 + 1 + 1 + 3 + 4 + 4 + 2 + 1 + 3] = 0x02;  // pinned
  EXPECT_EQ("Found a bool that wasn't 0 or 1", wire::decode<proto::SessionInfo>(bad_pin).error().text());
}

// Both encoders refuse a path with a byte that isn't valid UTF-8 instead of altering it. Only the
// display helper project_name() substitutes a replacement character.
TEST(SessionInfoWire, PathsThatAreNotUtf8CannotBeEncoded) {
  proto::SessionInfo s;
  s.cwd = "/home/\xFF";
  EXPECT_FALSE(wire::encode(s));
  EXPECT_EQ("path contains invalid UTF-8 characters", proto::to_json_text(s).error().text());
}

// Unset optionals are written as null and empty lists as [], so no key is left out even when the
// reader could do without it. The key order is the same as the field order on the wire.
TEST(SessionInfoJson, WritesEveryKeyInOrder) {
  auto text = proto::to_json_text(proto::SessionInfo{});
  ASSERT_TRUE(text);
  EXPECT_EQ(
      R"({"id":"00000000-0000-0000-0000-000000000000","agent":{"kind":"Claude","command":null,"args":[],)"
      R"("openrouter_model":null},"name":null,"title":null,"prompt":null,"cwd":"","project":"","worktree":null,)"
      R"("git":null,"status":"Starting","exit_code":null,"unread":false,"attention":null,"last_message":null,)"
      R"("created_at":0,"status_since":0,"last_output_at":0,"working_ms":0,"turns":0,"tool_calls":0,"pid":null,)"
      R"("agent_session":null,"cols":0,"rows":0,"ports":[],"usage":null,"subagents":0,"parent":null,"pinned":false,)"
      R"("group":null,"review_of":null,"queue":[],"review_by":null,"plan":[],"check":null,"plan_since":[],)"
      R"("permission":null,"spin":null,"origin":null,"agent_typed_at":0,"subagent_runs":[],"orchestrated":false,)"
      R"("sends":0,"sends_taken":0})",
      *text);
  auto back = proto::from_json_text<proto::SessionInfo>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(proto::SessionInfo{}, *back);
}

// Each key left out takes its default: optionals are unset, lists empty, counters 0 and flags
// false. This is what lets a session saved without the later fields still load.
TEST(SessionInfoJson, RequiredKeysAloneRead) {
  auto s = proto::from_json_text<proto::SessionInfo>(kRequiredOnly);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(kId, s->id.text());
  EXPECT_EQ(proto::AgentKind::Shell, s->agent.kind);
  EXPECT_EQ(std::vector<std::uint16_t>{3000}, s->ports);
  EXPECT_FALSE(s->name || s->review_by || s->check || s->permission || s->origin);
  EXPECT_TRUE(s->queue.empty() && s->plan.empty() && s->subagent_runs.empty());
  EXPECT_EQ(0u, s->agent_typed_at);
  EXPECT_FALSE(s->orchestrated);
  EXPECT_EQ(0u, s->sends);
  EXPECT_EQ(0u, s->sends_taken);
}

TEST(SessionInfoJson, EachRequiredKeyIsRequired) {
  auto full = json::parse(kRequiredOnly);
  ASSERT_TRUE(full);
  for (const auto& [key, value] : full->items()) {
    SCOPED_TRACE(key);
    // Works on a fresh copy for each key, because erasing from the object being iterated would
    // break the loop and leave more than one key missing.
    nlohmann::ordered_json without = *full;
    without.erase(key);
    auto s = proto::from_json<proto::SessionInfo>(without);
    ASSERT_FALSE(s);
    EXPECT_EQ("missing field `" + key + "`", s.error().text());
  }
}

TEST(SessionInfoJson, NullOnlyForOptionalKeys) {
  auto with = [](const char* extra) { return std::string(kRequiredOnly).insert(1, extra); };
  EXPECT_TRUE(proto::from_json_text<proto::SessionInfo>(with(R"("check": null, "origin": null, "name": null,)")));
  // A list may be left out but may not be null. Column 14 is the last letter of null in the text
  // {"queue": null.
  EXPECT_EQ("invalid type: null, expected a sequence at line 1 column 14",
            json_error<proto::SessionInfo>(with(R"("queue": null,)")));
  auto gemini = proto::from_json_text<proto::SessionInfo>(with(R"("review_by": "Gemini",)"));
  ASSERT_TRUE(gemini);
  EXPECT_EQ(proto::AgentKind::Antigravity, gemini->review_by);
}

// A record can also be read from an array of its values in field order. Writing the session first
// gives all 44 values, including the ones kRequiredOnly leaves out, and ordered_json keeps them in
// field order; a sorted object would scramble them.
TEST(SessionInfoJson, ArrayForm) {
  auto full = json::parse(kRequiredOnly);
  ASSERT_TRUE(full);
  auto s = proto::from_json<proto::SessionInfo>(*full);
  ASSERT_TRUE(s);
  nlohmann::ordered_json value;
  ASSERT_TRUE(proto::to_json(*s, value));
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [key, v] : value.items()) array.push_back(v);
  ASSERT_EQ(44u, array.size());
  auto whole = proto::from_json<proto::SessionInfo>(array);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*s, *whole);
  // The 13 last fields may be left off the end; nothing before them.
  array.erase(array.begin() + 31, array.end());
  EXPECT_TRUE(proto::from_json<proto::SessionInfo>(array));
  // Drops the last of the 31 remaining values, at index 30, which is review_of. An object may omit
  // that key, but an array may not: only the tail from queue onwards has defaults by position.
  array.erase(array.begin() + 30);
  EXPECT_EQ("invalid length 30, expected struct SessionInfo with 44 elements",
            proto::from_json<proto::SessionInfo>(array).error().text());
}

TEST(SessionIdText, AcceptsTheUsualForms) {
  // Hyphenated, plain hex, braced and URN spellings are accepted in either case, and all of them
  // come back from text() as kId.
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",     "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* f : forms) {
    SCOPED_TRACE(f);
    auto id = proto::SessionId::parse(f);
    ASSERT_TRUE(id);
    EXPECT_EQ(kId, id->text());
  }
  // In order: empty, one digit short, an underscore for a hyphen, braces around the form without
  // hyphens, a letter that isn't a hex digit, and a wrong prefix.
  const char* bad[] = {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1-426f-9247-bb680e5fe0c8",
                       "{67e5504410b1426f9247bb680e5fe0c8}", "67e55044-10b1-426f-9247-bb680e5fe0cg",
                       "uri:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"};
  for (const char* b : bad) EXPECT_FALSE(proto::SessionId::parse(b)) << b;
  EXPECT_EQ("67e55044", proto::SessionId::parse(kId)->short_id());
  EXPECT_EQ("67e5504410b1426f9247bb680e5fe0c8", proto::SessionId::parse(kId)->hex());
  EXPECT_NE(proto::SessionId::random(), proto::SessionId::random());
  // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen), where
  // a UUID holds its version; 4 marks a random one.
  EXPECT_EQ('4', proto::SessionId::random().text()[14]);
}

// The first candidate with visible text wins, in the order name, title, prompt, label of the agent
// kind. The test sets them from the weakest to the strongest, so each step has to override the one
// before.
TEST(SessionInfoDisplay, NameTitlePromptThenLabel) {
  proto::SessionInfo s;
  s.agent.kind = proto::AgentKind::Shell;
  EXPECT_EQ("Terminal", s.display_name());
  // Leading blank lines of the prompt are skipped and only its first line with text is used. The
  // name of two spaces counts as empty, so it doesn't hide the prompt.
  s.prompt = "\n\nRefactor the parser\nthen test";
  s.name = "  ";
  EXPECT_EQ("Refactor the parser", s.display_name());
  // A long line is cut to 79 characters plus the ellipsis, 80 in all.
  s.prompt = std::string(100, 'x');
  EXPECT_EQ(std::string(79, 'x') + "…", s.display_name());
  s.title = " A title ";
  EXPECT_EQ("A title", s.display_name());
  s.name = "\tmine\n";
  EXPECT_EQ("mine", s.display_name());
  s = {};
  s.agent.kind = proto::AgentKind::Grok;
  EXPECT_EQ("Grok Build", s.display_name());
}

TEST(SessionInfoDisplay, ProjectName) {
  struct Case { const char* path; const char* name; };
  // Trailing slashes and a trailing "/." are ignored when the last component is taken. A path with
  // no usable last name, such as "/", "." or "a/..", is shown whole. An invalid byte becomes
  // U+FFFD, here the bytes EF BF BD, since the name is only for display.
  const Case cases[] = {{"/home/u/app/", "app"}, {"/home/u/app", "app"}, {"/home/u/app/.", "app"}, {"/", "/"},
                        {"a/..", "a/.."},        {"", ""},                 {"app", "app"},         {"//x//", "x"},
                        {".", "."},              {"/a/b\xFF", "b\xEF\xBF\xBD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    proto::SessionInfo s;
    s.project = c.path;
    EXPECT_EQ(c.name, s.project_name());
  }
}

// Gemini is an old JSON spelling of Antigravity: it is accepted when read but never written, and
// both share wire value 2. Hence the error lists eleven names for ten kinds, numbered 0 to 9, and
// 0x0A is the first value refused.
TEST(AgentKindCodec, TenKindsAndTheOldName) {
  EXPECT_EQ(Bytes({0x03}), bytes_of(proto::AgentKind::OpenCode));
  EXPECT_EQ(Bytes({0x09}), bytes_of(proto::AgentKind::Muse));
  EXPECT_EQ("Decoding failed", wire::decode<proto::AgentKind>(Bytes{0x0A}).error().text());
  auto gemini = proto::from_json_text<proto::AgentKind>(R"("Gemini")");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(proto::AgentKind::Antigravity, *gemini);
  EXPECT_EQ(Bytes({0x02}), bytes_of(*gemini));
  EXPECT_EQ(R"("Antigravity")", *proto::to_json_text(*gemini));
  const std::string all = "`Claude`, `Codex`, `Antigravity`, `Gemini`, `OpenCode`, `Amp`, `Shell`, `Custom`, `Cursor`, `Grok`, `Muse`";
  // Names are matched exactly, including case, and the display label isn't accepted either. The
  // column is that of the closing quote.
  EXPECT_EQ("unknown variant `gemini`, expected one of " + all + " at line 1 column 8",
            json_error<proto::AgentKind>(R"("gemini")"));
  EXPECT_EQ("unknown variant `Claude Code`, expected one of " + all + " at line 1 column 13",
            json_error<proto::AgentKind>(R"("Claude Code")"));
  EXPECT_EQ("invalid type: boolean `true`, expected string or map at line 1 column 4",
            json_error<proto::AgentKind>("true"));
}

TEST(CreateRequestJson, MinimalObjectReadsAndWritesEveryKey) {
  // The nested agent follows the same rule as the outer object: it leaves out command and
  // openrouter_model, and both are written back as null.
  auto r = proto::from_json_text<proto::CreateRequest>(
      R"({"agent": {"kind": "Gemini", "args": []}, "cwd": "/w", "cols": 80, "rows": 24})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(proto::AgentKind::Antigravity, r->agent.kind);
  EXPECT_FALSE(r->prompt || r->name || r->worktree || r->parent || r->group || r->review_by);
  EXPECT_EQ(
      R"({"agent":{"kind":"Antigravity","command":null,"args":[],"openrouter_model":null},"cwd":"/w","prompt":null,)"
      R"("name":null,"worktree":null,"cols":80,"rows":24,"parent":null,"group":null,"review_by":null})",
      *proto::to_json_text(*r));
}

TEST(CreateRequestJson, Refusals) {
  struct Case { const char* text; const char* error; };
  // A missing key is only known once its object closes, so the column is that of the closing
  // brace: 65 for the outer object, but 43 for the agent inside it. A bad value is reported at its
  // own last character, as with 70000, which is over the u16 limit of 65535 and ends at column 67.
  const Case cases[] = {
      {R"({"agent": {"kind": "Codex", "args": []}, "cwd": "/w", "rows": 24})", "missing field `cols` at line 1 column 65"},
      {R"({"agent": {"kind": "Codex", "args": []}, "cwd": "/w", "cols": 70000, "rows": 24})",
       "invalid value: integer `70000`, expected u16 at line 1 column 67"},
      {R"({"agent": {"kind": "Codex", "command": "x"}, "cwd": "/w", "cols": 1, "rows": 1})",
       "missing field `args` at line 1 column 43"},
      {R"({"agent": {"kind": "Codex", "args": []}, "cwd": 5, "cols": 1, "rows": 1})",
       "invalid type: integer `5`, expected path string at line 1 column 49"},
      {R"({"agent": {"kind": "Codex", "args": []}, "cwd": "/w", "cols": 1, "rows": 1, "parent": "nope"})",
       "invalid value: string \"nope\", expected a UUID string at line 1 column 92"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<proto::CreateRequest>(c.text));
  }
}

TEST(AgentSpecJson, ArrayFormAndExtraKeys) {
  // Only openrouter_model, the last field, may be left off the array. Two values are too few
  // because args is required, and a fifth is refused rather than ignored.
  auto three = proto::from_json_text<proto::AgentSpec>(R"(["Codex", null, []])");
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_FALSE(three->openrouter_model);
  EXPECT_EQ("invalid length 2, expected struct AgentSpec with 4 elements at line 1 column 15",
            json_error<proto::AgentSpec>(R"(["Codex", null])"));
  EXPECT_EQ("invalid length 5, expected fewer elements in array at line 1 column 27",
            json_error<proto::AgentSpec>(R"(["Codex", null, [], null, 1])"));
  // Unknown keys in an object are skipped, whatever their value, so text with keys added later can
  // still be read.
  auto later = proto::from_json_text<proto::AgentSpec>(R"({"kind": "Amp", "args": ["-x"], "added_later": {"a": 1}})");
  ASSERT_TRUE(later);
  EXPECT_EQ(std::vector<std::string>{"-x"}, later->args);
}

TEST(CreateRequestWire, OptionalRecords) {
  proto::CreateRequest r;
  // A worktree request that is present but empty differs from none at all: it takes 0x01 and then
  // two zero bytes for its own unset fields, where an absent one is a single 0x00.
  r.worktree = proto::WorktreeRequest{};
  r.group = proto::Group{"g", proto::GroupKind::Compare};
  r.review_by = proto::AgentKind::Codex;
  const Bytes want = {0x00, 0x00, 0x00, 0x00,  // agent
                      0x00,                    // cwd
                      0x00, 0x00,              // prompt, name
                      0x01, 0x00, 0x00,        // a worktree with no branch and no base
                      0x00, 0x00,              // cols, rows
                      0x00,                    // parent
                      0x01, 0x01, 'g', 0x00,   // group "g", Compare
                      0x01, 0x01};             // review_by Codex
  EXPECT_EQ(want, bytes_of(r));
  Bytes other_group = want;
  // Index 16 is the group's kind, after 13 bytes up to parent, the presence byte, the length and
  // the letter g. Compare is 0 and the only kind, so 1 must be refused.
  other_group[16] = 0x01;
  EXPECT_EQ("Decoding failed", wire::decode<proto::CreateRequest>(other_group).error().text());
}

TEST(GroupJson, Refusals) {
  // The repeat is reported at the second key itself, column 14, before its value is read; neither
  // the first nor the last value wins.
  EXPECT_EQ("duplicate field `id` at line 1 column 14", json_error<proto::Group>(R"({"id":"a","id":"b","kind":"Compare"})"));
  EXPECT_EQ("unknown variant `Other`, expected `Compare` at line 1 column 24",
            json_error<proto::Group>(R"({"id":"a","kind":"Other"})"));
  EXPECT_EQ("invalid length 1, expected struct Group with 2 elements at line 1 column 5", json_error<proto::Group>(R"(["a"])"));
}

TEST(SessionPartsJson, DefaultsOfMissingKeys) {
  auto git = proto::from_json_text<proto::GitInfo>(
      R"({"branch":"main","added":1,"removed":2,"changed_files":3,"untracked":4,"ahead":5,"behind":6})");
  ASSERT_TRUE(git) << git.error().text();
  EXPECT_FALSE(git->base);
  EXPECT_EQ(0u, git->base_behind);
  // The text lacks branch and base as well, yet the error names ahead: those two are allowed to be
  // missing.
  EXPECT_EQ("missing field `ahead` at line 1 column 66",
            json_error<proto::GitInfo>(R"({"added":1,"removed":2,"changed_files":3,"untracked":4,"behind":6})"));

  auto spin = proto::from_json_text<intel::Spin>(
      R"({"key":"k","rule":"Fixes","since":1,"what":"w","signature":"s","repeats":3,"edits":0})");
  ASSERT_TRUE(spin) << spin.error().text();
  // A missing error reads as an empty string, not as an unset optional.
  EXPECT_EQ("", spin->error);
  EXPECT_EQ(intel::SpinRule::Fixes, spin->rule);
  EXPECT_EQ("missing field `edits` at line 1 column 75",
            json_error<intel::Spin>(R"({"key":"k","rule":"Fixes","since":1,"what":"w","signature":"s","repeats":3})"));

  auto request = proto::from_json_text<permission::Request>(
      R"({"sentence":"s","risk":"High","undo":"No","allowed":1,"denied":2})");
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_FALSE(request->held);
  EXPECT_EQ(risk::Risk::Unknown, request->verdict);
  // The JSON named five keys, which take the first bytes and the two counts. Fields it left out
  // still have their place on the wire, filled with their defaults.
  EXPECT_EQ(Bytes({0x01, 's', 0x02, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01}), bytes_of(*request));
}

TEST(ProvenanceCodec, DepthIsOneRawByte) {
  proto::Provenance p{proto::ProvenanceKind::Pipeline{"/p", "r"}, 200};
  // A depth of 200 tells the two integer forms apart: as a raw byte it is 0xC8 alone, while the
  // seven-bit form would need 0xC8 0x01. The leading 0x01 selects Pipeline.
  EXPECT_EQ(Bytes({0x01, 0x02, '/', 'p', 0x01, 'r', 0xC8}), bytes_of(p));
  EXPECT_EQ(R"({"by":{"Pipeline":{"project":"/p","run":"r"}},"depth":200})", *proto::to_json_text(p));
  EXPECT_EQ("invalid value: integer `256`, expected u8 at line 1 column 52",
            json_error<proto::Provenance>(R"({"by":{"Rule":{"project":"/p","id":"i"}},"depth":256})"));
}

TEST(ProvenanceCodec, VariantsWithFieldsNeedTheirObject) {
  // The keys inside the variant come in the reverse of the field order, which an object allows.
  auto rule = proto::from_json_text<proto::ProvenanceKind>(R"({"Rule":{"id":"i","project":"/p"}})");
  ASSERT_TRUE(rule) << rule.error().text();
  ASSERT_TRUE(rule->is<proto::ProvenanceKind::Rule>());
  EXPECT_EQ("i", rule->get_if<proto::ProvenanceKind::Rule>()->id);
  EXPECT_EQ("invalid type: unit variant, expected struct variant ProvenanceKind::Rule at line 1 column 6",
            json_error<proto::ProvenanceKind>(R"("Rule")"));
  // An object stands for exactly one variant, so a second key makes it invalid even though each
  // half would read on its own.
  EXPECT_FALSE(proto::from_json_text<proto::ProvenanceKind>(
      R"({"Rule":{"project":"/p","id":"i"},"Pipeline":{"project":"/p","run":"r"}})"));
  EXPECT_EQ("Decoding failed", wire::decode<proto::ProvenanceKind>(Bytes{0x02}).error().text());
}

TEST(StatusCodec, StringOrSingleKeyObject) {
  EXPECT_EQ(proto::Status::Working, *proto::from_json_text<proto::Status>(R"("Working")"));
  // A variant without fields may also be written as an object with its name as the key and null as
  // the value.
  EXPECT_EQ(proto::Status::Working, *proto::from_json_text<proto::Status>(R"({"Working":null})"));
  EXPECT_EQ("Decoding failed", wire::decode<proto::Status>(Bytes{0x06}).error().text());
}

TEST(PlanStepCodec, AgentIsOptional) {
  proto::PlanStep step{"Write tests", proto::StepState::Doing, std::nullopt};
  // 0x0B is the length of the title, 11 bytes; the state Doing is 1 and the closing zero is the
  // unset agent.
  EXPECT_EQ(Bytes({0x0B, 'W', 'r', 'i', 't', 'e', ' ', 't', 'e', 's', 't', 's', 0x01, 0x00}), bytes_of(step));
  EXPECT_EQ(R"({"title":"Write tests","state":"Doing","agent":null})", *proto::to_json_text(step));
  auto read = proto::from_json_text<proto::PlanStep>(R"({"state":"Done","title":"t"})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->agent);
  EXPECT_EQ("missing field `state` at line 1 column 13", json_error<proto::PlanStep>(R"({"title":"t"})"));
  // An unknown state is refused instead of falling back to a default. The same goes for agent: it
  // may be left out, but a value that is given has to be valid.
  EXPECT_FALSE(proto::from_json_text<proto::PlanStep>(R"({"title":"t","state":"Finished"})"));
  EXPECT_FALSE(proto::from_json_text<proto::PlanStep>(R"({"title":"t","state":"Done","agent":"x"})"));
}

TEST(SessionInfoDebug, NamesEveryField) {
  proto::SessionInfo s;
  s.name = "n";
  const std::string text = proto::debug_text(s);
  // Position 0 means the text starts with this, so the test fixes the type name, the first fields
  // and how set and unset optionals are shown.
  EXPECT_EQ(0u, text.find("SessionInfo { id: SessionId(00000000-0000-0000-0000-000000000000), agent: AgentSpec { kind: "
                          "Claude, command: None, args: [], openrouter_model: None }, name: Some(\"n\"), title: None"));
  // Checks the last fields along with the closing brace, so a field added at the end has to be
  // added here as well.
  EXPECT_NE(std::string::npos, text.find(", orchestrated: false, sends: 0, sends_taken: 0 }"));
}

}  // namespace
