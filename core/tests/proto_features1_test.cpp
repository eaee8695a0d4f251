// The carry-over package, the secret names and the permission tallies.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/proto/handoff.h"
#include "core/proto/secrets.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// The records come from two headers but share one suite. Their VORO_SUBJECT lines are in
// proto_features1_subjects.cpp and must match this list.
INSTANTIATE_TEST_SUITE_P(Features1, ProtoCodec,
                         ::testing::Values(proto_checks::subject<handoff::Package>(),
                                           proto_checks::subject<vault::ProjectSecrets>(),
                                           proto_checks::subject<proto::Tally>(),
                                           proto_checks::subject<proto::Tallies>()),
                         proto_checks::subject_name);

namespace {

using namespace proto_test;

// One-letter texts take two bytes each on the wire, which keeps the offsets used in the refusal
// test easy to count. Optional parts stay unset, so a test adds just the ones it is about.
handoff::Package small_package() {
  handoff::Package p;
  p.name = "n";
  p.repo_name = "r";
  p.wip = "w";
  p.rel = "a";
  p.old_root = "/o";
  p.agent.kind = proto::AgentKind::Codex;
  p.briefing = "b";
  return p;
}

TEST(PackageWire, AbsentPartsAreSingleZeroBytes) {
  const handoff::Package p = small_package();
  // An absent branch and an empty bundle both come out as 00, though the first is a presence byte
  // and the second a count.
  const Bytes want = cat({text_bytes("n"), text_bytes("r"), {0x00}, text_bytes("w"), {0x00}, text_bytes("a"), text_bytes("/o"),
                          {0x01, 0x00, 0x00, 0x00},  // agent: Codex, no command, no args, no model
                          {0x00, 0x00}, text_bytes("b")});
  EXPECT_EQ(want, bytes_of(p));
  expect_wire_round_trip(p);
}

TEST(PackageWire, BundleAndTranscriptAreCountedBytes) {
  handoff::Package p = small_package();
  // A size of 200 passes the 127 that one length byte can hold, so the count becomes C8 01: 72
  // plus the continuation bit, then 1 for 128. The bytes FF and 80 are no valid text, which shows
  // that both parts travel as raw bytes.
  p.bundle.assign(200, 0xFF);
  p.transcript = wire::Bytes{0x00, 0x80};
  p.branch = "main";
  const Bytes b = bytes_of(p);
  const Bytes head = cat({text_bytes("n"), text_bytes("r"), {0x01}, text_bytes("main"), text_bytes("w"), {0xC8, 0x01}});
  ASSERT_GT(b.size(), head.size());
  EXPECT_EQ(head, Bytes(b.begin(), b.begin() + head.size()));
  // The last six bytes are the presence byte 01, the length 2, the two transcript bytes and the
  // briefing "b" with its length.
  EXPECT_EQ(cat({{0x01, 0x02, 0x00, 0x80}, text_bytes("b")}), Bytes(b.end() - 6, b.end()));
  expect_wire_round_trip(p);
}

TEST(PackageWire, Refusals) {
  // E8 07 announces a bundle of 104 + 7 * 128 = 1000 bytes, but two follow.
  EXPECT_EQ("Hit the end of buffer, expected more data",
            wire_error<handoff::Package>(cat({text_bytes("n"), text_bytes("r"), {0x00}, text_bytes("w"), {0xE8, 0x07, 0x01, 0x02}})));
  Bytes bad_kind = bytes_of(small_package());
  // Offset 13 is the sum of what precedes it: name and repo_name 4, branch 1, wip 2, bundle count
  // 1, rel 2 and old_root 3. Muse, 9, is the highest kind, so 0A is refused. A field added before
  // the agent moves this offset.
  bad_kind[13] = 0x0A;  // the agent's kind, right after old_root
  EXPECT_EQ("Decoding failed", wire_error<handoff::Package>(bad_kind));
  Bytes bad_tag = bytes_of(small_package());
  bad_tag[4] = 0x02;  // branch
  EXPECT_EQ("Found an Option discriminant that wasn't 0 or 1", wire_error<handoff::Package>(bad_tag));
  handoff::Package p = small_package();
  p.old_root = "/\xFF";
  EXPECT_EQ("Encoding failed", wire::encode(p).error().text());
}

TEST(ProjectSecretsWire, NamesOnly) {
  // A project path, a count and the names make up the whole record; it has no place for the
  // secrets' values.
  EXPECT_EQ(cat({text_bytes("/w"), {0x02}, text_bytes("A"), text_bytes("B")}), bytes_of(vault::ProjectSecrets{"/w", {"A", "B"}}));
}

TEST(TallyJson, ObjectOrArrayOfSixValues) {
  // `Gemini` is accepted as another name for Antigravity, but the record is written back as
  // `Antigravity`, so a file changes its spelling once it is saved.
  auto t = proto::from_json_text<proto::Tally>(
      R"({"project": "/w", "agent": "Gemini", "rule": "git push", "allowed": 3, "denied": 1, "last_at": 9})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ((proto::Tally{"/w", proto::AgentKind::Antigravity, "git push", 3, 1, 9}), *t);
  EXPECT_EQ(R"({"project":"/w","agent":"Antigravity","rule":"git push","allowed":3,"denied":1,"last_at":9})",
            json_of(*t));
  // The array form has no keys, so the values must stand in field order.
  EXPECT_EQ(*t, *proto::from_json_text<proto::Tally>(R"(["/w", "Antigravity", "git push", 3, 1, 9])"));
  EXPECT_EQ("invalid length 5, expected struct Tally with 6 elements at line 1 column 27",
            json_error<proto::Tally>(R"(["/w", "Claude", "r", 3, 1])"));
  EXPECT_EQ("missing field `last_at` at line 1 column 76",
            json_error<proto::Tally>(R"({"project": "/w", "agent": "Claude", "rule": "r", "allowed": 3, "denied": 1})"));
  // The error names the innermost record that failed, Tally, at the column of the bad element, and
  // not the list around it.
  EXPECT_EQ("invalid type: integer `5`, expected struct Tally at line 1 column 14",
            json_error<proto::Tallies>(R"({"tallies": [5]})"));
  EXPECT_EQ("invalid type: string \"none\", expected struct Tallies at line 1 column 6",
            json_error<proto::Tallies>(R"("none")"));
}

TEST(TalliesJson, TheFile) {
  // A file without `tallies` is an empty list and no error, and an unknown key does not disturb
  // it.
  auto empty = proto::from_json_text<proto::Tallies>(R"({"other": 1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tallies.empty());
  proto::Tallies file{{{"/w", proto::AgentKind::Claude, "r", 1, 0, 2}}};
  EXPECT_EQ(
      "{\n  \"tallies\": [\n    {\n      \"project\": \"/w\",\n      \"agent\": \"Claude\",\n      \"rule\": \"r\",\n"
      "      \"allowed\": 1,\n      \"denied\": 0,\n      \"last_at\": 2\n    }\n  ]\n}",
      *proto::to_json_text(file, json::Layout::Indented));
  // A single path that is not UTF-8 makes the whole file unwritable; its entry is not skipped.
  file.tallies[0].project = "/w/\xFF";
  EXPECT_EQ("path contains invalid UTF-8 characters", proto::to_json_text(file).error().text());
}

}  // namespace
