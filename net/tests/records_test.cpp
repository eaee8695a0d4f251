/*
 * Pins down the JSON text of the network's records and the framing and hashing helpers beside
 * them. Writers are compared byte for byte with literals, readers are given reordered, partial and
 * array forms, and refused inputs are matched against part of their error text. The status case
 * also reads its own output back, so that writer and reader agree.
 */
#include "net/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proto/codec.h"

namespace {

using testing::HasSubstr;

constexpr char kKey[] = "ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12";

TEST(NetRecords, EmptyFilesAreWrittenBareWithoutAFinalNewline) {
  EXPECT_EQ(*net::peers_text({}), "[]");
  EXPECT_EQ(*net::invites_text({}), "[]");
  // Unlike the two bare lists, this one keeps its line breaks when empty: the outer object is
  // still indented and just the inner arrays collapse to [].
  EXPECT_EQ(*net::dials_text({}), "{\n  \"machines\": [],\n  \"ports\": []\n}");
  EXPECT_EQ(*net::status_text(net::Status{"e", std::nullopt, 7, {}}),
            "{\n  \"endpoint\": \"e\",\n  \"relay\": null,\n  \"pid\": 7,\n  \"machines\": {}\n}");
}

TEST(NetRecords, PeersArePrettyInTheirKeyOrderAndInvitesCompact) {
  const std::vector<net::Peer> peers{{kKey, "lab", net::PeerKind::machine, false, 5}};
  EXPECT_EQ(*net::peers_text(peers), std::string("[\n  {\n    \"endpoint\": \"") + kKey +
                                         "\",\n    \"name\": \"lab\",\n    \"kind\": \"machine\",\n"
                                         "    \"full\": false,\n    \"added_at\": 5\n  }\n]");
  EXPECT_EQ(*net::invites_text({{"h", 9}, {"i", 10}}), R"([{"hash":"h","expires_at":9},{"hash":"i","expires_at":10}])");
}

TEST(NetRecords, StatusListsMachinesInIdOrder) {
  net::Status s{"e", "https://relay.test", 1, {}};
  // b is inserted before a, so the order in the text comes from the ids and not from insertion.
  s.machines["b"] = {true, true, std::nullopt, 2};
  s.machines["a"] = {false, false, "refused", 3};
  const std::string text = *net::status_text(s);
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_EQ(*proto::from_json_text<net::Status>(text), s);
}

TEST(NetRecords, ReadersAcceptWhatTheFormatAllows) {
  // Keys in any order, unknown keys skipped, the enumeration's object form.
  Result<std::vector<net::Peer>> peers = net::read_peers_text(
      R"([{"added_at":1,"note":"x","full":true,"kind":{"machine":null},"name":"n","endpoint":"e"}])");
  ASSERT_TRUE(peers) << peers.error().text();
  EXPECT_EQ(peers->at(0), (net::Peer{"e", "n", net::PeerKind::machine, true, 1}));
  EXPECT_EQ(*proto::from_json_text<net::Dials>("{}"), net::Dials{});
  // 65535 is the largest port a u16 holds; the refusals further down try 70000.
  EXPECT_EQ(proto::from_json_text<net::DialPort>(R"({"machine":"m","endpoint":"e","remote":1,"local":65535})")->local,
            65535);
  EXPECT_EQ(*proto::from_json_text<net::DialMachine>(R"({"id":"i","endpoint":"e","socket":"/s"})"),
            (net::DialMachine{"i", "e", std::nullopt, "/s"}));
  EXPECT_EQ(*proto::from_json_text<net::PairReply>(R"({"ok":true})"), (net::PairReply{true, "", ""}));
  // The op that selects the variant may come after the variant's own fields, so the reader cannot
  // depend on meeting it first.
  Result<net::Control> info = proto::from_json_text<net::Control>(R"({"endpoint":"e","op":"info"})");
  ASSERT_TRUE(info) << info.error().text();
  ASSERT_TRUE(info->is<net::Control::Info>());
  EXPECT_EQ(info->get_if<net::Control::Info>()->endpoint, "e");
  // In array form the op comes first and the fields follow by position: e is the endpoint, /p the
  // path.
  Result<net::Control> upload = proto::from_json_text<net::Control>(R"(["upload","e","/p"])");
  ASSERT_TRUE(upload) << upload.error().text();
  EXPECT_EQ(upload->get_if<net::Control::Upload>()->path, "/p");
  EXPECT_EQ(*proto::to_json_text(net::Control{net::Control::Upload{"e", "/p"}}),
            R"({"op":"upload","endpoint":"e","path":"/p"})");
}

// Gives the error text of a failed read, or "read" on success. None of the expected fragments in
// the table occurs in "read", so an input accepted by mistake fails its case.
template <class T>
std::string refusal(std::string_view text) {
  Result<T> read = proto::from_json_text<T>(text);
  return read ? "read" : read.error().text();
}

TEST(NetRecords, ReadersRefuseWhatTheFormatDoesNot) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // The fields after endpoint, shared so that the case with the repeated key is otherwise a
  // complete peer and fails for the repetition.
  const std::string peer_tail = R"("name":"n","kind":"device","full":true,"added_at":1})";
  // Each expectation is a fragment of the message, enough to tell which check refused the input.
  // The pid 4294967296 is 2^32, one more than a u32 holds.
  const Case cases[] = {
      {refusal<net::Peer>(R"({"endpoint":"e","name":"n","full":true,"added_at":1})"), "missing field `kind`"},
      {refusal<net::Peer>(R"({"endpoint":"e","endpoint":"f",)" + peer_tail), "duplicate field `endpoint`"},
      {refusal<net::Peer>(R"(["e","n","device",true])"), "invalid length 4, expected struct Peer with 5 elements"},
      {refusal<net::Peer>(R"(["e","n","device",true,1,2])"), "invalid length"},
      {refusal<net::Peer>(R"({"endpoint":"e","name":"n","kind":"Machine","full":true,"added_at":1})"), "device"},
      {refusal<net::Peer>(R"({"endpoint":"e","name":"n","kind":1,"full":true,"added_at":1})"), "invalid type: integer `1`"},
      {refusal<net::Peer>("3"), "struct Peer"},
      {refusal<net::Invite>(R"(["h"])"), "invalid length 1, expected struct Invite with 2 elements"},
      {refusal<net::Invite>(R"({"hash":"h","expires_at":-1})"), "expected u64"},
      {refusal<net::PairRequest>(R"({"secret":"s","name":"n","kind":"tablet","endpoint":"e"})"), "tablet"},
      {refusal<net::PairRequest>(R"(["s","n","phone"])"), "struct PairRequest with 4 elements"},
      {refusal<net::PairReply>("[]"), "struct PairReply with 3 elements"},
      {refusal<net::DialPort>(R"({"machine":"m","endpoint":"e","remote":1,"local":70000})"), "expected u16"},
      {refusal<net::DialMachine>(R"(["i","e",null])"), "struct DialMachine with 4 elements"},
      {refusal<net::Status>(R"({"endpoint":"e","pid":4294967296,"machines":{}})"), "expected u32"},
      {refusal<net::Status>(R"({"endpoint":"e","pid":1})"), "missing field `machines`"},
      {refusal<net::DialState>(R"({"connected":true,"at":1})"), "missing field `direct`"},
      {refusal<net::Control>(R"({"endpoint":"e"})"), "missing field `op`"},
      {refusal<net::Control>(R"({"op":"reboot","endpoint":"e"})"), "upload"},
      {refusal<net::Control>(R"({"op":"upload","endpoint":"e"})"), "missing field `path`"},
      {refusal<net::Control>(R"(["info"])"), "struct variant Control::Info with 1 element"},
      {refusal<net::Control>(R"(["upload","e"])"), "struct variant Control::Upload with 2 elements"},
      {refusal<net::UploadReply>(R"({"ok":true})"), "missing field `message`"},
  };
  for (const Case& c : cases) EXPECT_THAT(c.got, HasSubstr(c.expected));
}

TEST(NetRecords, AControlPathThatIsNotUtf8IsNotWritten) {
  // The byte 0xff occurs nowhere in valid UTF-8, and JSON text must be Unicode, so the writer
  // reports an error instead of replacing the byte.
  Result<std::string> text = proto::to_json_text(net::Control{net::Control::Upload{"e", "/tmp/\xff"}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
}

TEST(NetRecords, HeaderAndBodyAndHex) {
  const std::vector<std::uint8_t> body{9, 8};
  // The header's length comes first as four bytes, highest first, and the body follows without a
  // length of its own: "hello" gives 0 0 0 5, an empty header four zeros.
  EXPECT_EQ(net::pack_with_header("", body), (std::vector<std::uint8_t>{0, 0, 0, 0, 9, 8}));
  EXPECT_EQ(net::pack_with_header("hello", {}), (std::vector<std::uint8_t>{0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'}));
  std::string hex = "x";
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0};
  // The digits are added to what the string holds already, so the x stays, and each byte takes two
  // digits: 0x0f becomes 0f.
  net::append_hex(bytes, hex);
  EXPECT_EQ(hex, "x000fa0");
  EXPECT_EQ(net::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
