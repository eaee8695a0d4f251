/*
 * Fixes the wire bytes and JSON of conflict, suggestion and preflight records. After the shared
 * ProtoCodec checks over the listed types, each test fills a record with telling values, such as
 * 300 for a two-byte integer, and compares the result with bytes written by hand. Damaged copies
 * then show where enumerations end. The suggestion tests cover which JSON keys may be absent, and
 * the preflight test covers the two field kinds that are not variable-length: a raw byte and
 * floats.
 */
#include "core/proto/conflicts.h"

#include <gtest/gtest.h>

#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

INSTANTIATE_TEST_SUITE_P(Conflicts, ProtoCodec,
                         ::testing::Values(proto_checks::subject<intel::Suggestion>(),
                                           proto_checks::subject<intel::Conflict>(),
                                           proto_checks::subject<intel::ConflictHunk>(),
                                           proto_checks::subject<intel::ConflictFile>(),
                                           proto_checks::subject<intel::Question>(),
                                           proto_checks::subject<intel::LimitNote>(),
                                           proto_checks::subject<intel::PreflightReport>()),
                         proto_checks::subject_name);

namespace {

using namespace proto_test;

TEST(ConflictWire, AgainstTheBaseBranch) {
  intel::Conflict c;
  c.project = "/p";
  c.a = *proto::SessionId::parse(kIdText);
  c.base = "main";
  c.real = {"x"};
  c.hunks = 2;
  c.since = 300;
  c.dismissed = true;
  // The first session is required, so its 0x10 length follows the project at once with no option
  // byte. The 0x00 after it is the absent second side, and 0x01 before "main" marks the base as
  // present.
  EXPECT_EQ(cat({text_bytes("/p"), kIdBytes, {0x00, 0x01}, text_bytes("main"), {0x01}, text_bytes("x"), {0x00, 0x00},
                 {0x02, 0x00, 0x00, 0xAC, 0x02, 0x01}}),
            bytes_of(c));
  expect_wire_round_trip(c);
}

TEST(ConflictFileWire, HunksAndKinds) {
  // The bytes 0x04 0x01 0x07 0x01 are Binary, one hunk, its number 7 and one line in its first
  // list. The hunk's fourth list is empty and gives the 0x00 before the closing 3.
  intel::ConflictFile f{"a.txt", intel::ConflictKind::Binary, {{7, {"c"}, {"x"}, {"y"}, {}}}, 3};
  EXPECT_EQ(cat({text_bytes("a.txt"), {0x04, 0x01, 0x07, 0x01}, text_bytes("c"), {0x01}, text_bytes("x"), {0x01}, text_bytes("y"),
                 {0x00, 0x03}}),
            bytes_of(f));
  EXPECT_EQ("Decoding failed", wire_error<intel::ConflictFile>(cat({text_bytes("a"), {0x05}})));
  EXPECT_EQ("Decoding failed", wire_error<intel::SignalAct>({0x03}));
  EXPECT_EQ(Bytes{0x02}, bytes_of(intel::SignalAct::Dismiss));
}

TEST(SuggestionJson, OptionalKeysMayBeMissing) {
  auto s = proto::from_json_text<intel::Suggestion>(
      R"({"key":"double:1","project":"/p","source":"Double","title":"t","detail":"d","count":2,"first_at":1,)"
      R"("last_at":3,"request":"r"})");
  ASSERT_TRUE(s) << s.error().text();
  // False only when all three are empty, so one check covers the optional keys left out of the
  // input.
  EXPECT_FALSE(s->owner || s->minutes || s->other);
  EXPECT_EQ(intel::Source::Double, s->source);
  EXPECT_EQ("missing field `request` at line 1 column 102",
            json_error<intel::Suggestion>(R"({"key":"k","project":"/p","source":"Todo","title":"t","detail":"d",)"
                                          R"("count":2,"first_at":1,"last_at":3})"));
  EXPECT_EQ("unknown variant `Tv`, expected one of `Service`, `Console`, `Todo`, `Culprit`, `Double` at line 1 "
            "column 39",
            json_error<intel::Suggestion>(R"({"key":"k","project":"/p","source":"Tv"})"));
  s->minutes = std::pair{5u, 9u};
  s->owner = proto::SessionId::parse(kIdText);
  const std::string text = json_of(*s);
  // owner and minutes appear at their declared places although they were set last, and the unset
  // other is written as null.
  EXPECT_EQ(R"({"key":"double:1","project":"/p","source":"Double","title":"t","detail":"d","count":2,"first_at":1,)"
            R"("last_at":3,"owner":"67e55044-10b1-426f-9247-bb680e5fe0c8","request":"r","minutes":[5,9],"other":null})",
            text);
  auto back = proto::from_json_text<intel::Suggestion>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*s, *back);
}

TEST(SuggestionWire, MinutesAsAPair) {
  intel::Suggestion s;
  s.source = intel::Source::Culprit;
  s.minutes = std::pair{1u, 300u};
  // The first ten bytes are one per field from key to request, which puts source at index 2 for
  // the damaged copy below. There 0x05 is one past Double, the last of the five sources.
  EXPECT_EQ(cat({{0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x01, 0x01, 0xAC, 0x02, 0x00}}),
            bytes_of(s));
  Bytes bad = bytes_of(s);
  bad[2] = 0x05;
  EXPECT_EQ("Decoding failed", wire_error<intel::Suggestion>(bad));
}

TEST(PreflightWire, DefaultIsOneRawByte) {
  // 256 empty options cost one zero byte each after the two-byte count 0x80 0x02. The default 255
  // is a single 0xFF; as a variable-length integer it would take two bytes, 0xFF 0x01, and the
  // size would be 267 instead of 266.
  intel::Question q{"Which?", std::vector<std::string>(256, ""), 255};
  const Bytes b = bytes_of(q);
  EXPECT_EQ(cat({text_bytes("Which?"), {0x80, 0x02}}), Bytes(b.begin(), b.begin() + 9));
  EXPECT_EQ(0xFF, b.back());
  EXPECT_EQ(9u + 256u + 1u, b.size());

  intel::PreflightReport report{{}, intel::LimitNote{proto::AgentKind::Codex, "week", 50.0f, 0.5f, std::nullopt,
                                                     std::nullopt, proto::AgentKind::Claude}};
  // Floats are four raw bytes, lowest first: 50.0 is 0x42480000 and 0.5 is 0x3F000000. The second
  // is optional, hence the 0x01 before it.
  EXPECT_EQ(cat({{0x00, 0x01, 0x01}, text_bytes("week"), {0x00, 0x00, 0x48, 0x42, 0x01, 0x00, 0x00, 0x00, 0x3F},
                 {0x00, 0x00, 0x01, 0x00}}),
            bytes_of(report));
  expect_wire_round_trip(report);
}

}  // namespace
