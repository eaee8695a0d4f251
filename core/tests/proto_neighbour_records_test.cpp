// Session ids read from text with errors that say what is wrong, and the
// wire forms of the records of other features written beside the
// settings catalogue's: the model credential, the result payloads, the
// colour theme, the pilot's states and an artifact's stored version.
#include <gtest/gtest.h>

#include <string>

#include "core/i18n.h"
#include "core/proto/artifacts.h"
#include "core/proto/client_msg.h"
#include "core/proto/pilot.h"
#include "core/proto/server_msg.h"
#include "core/tests/proto_support.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;
using proto_test::Bytes;
using proto_test::bytes_of;
using proto_test::cat;
using proto_test::hex;
using proto_test::text_bytes;

// The lowercase hyphenated form, which text() returns whichever form was read.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(SessionIdFromStr, ReadsEveryStandardFormAsTheSameId) {
  // The accepted lengths are 36 with hyphens, 32 without them, 38 in braces and 45 with the urn
  // prefix. Hexadecimal digits and the prefix may be in either case.
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",          "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",              "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    Result<proto::SessionId> id = proto::SessionId::from_str(form);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(kId, id->text());
    // parse and from_str have to accept the same texts, and differ in what they report on failure.
    EXPECT_EQ(proto::SessionId::parse(form), *id);
  }
}

TEST(SessionIdFromStr, SaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The length is judged first and selects the form, and only then are the characters read. The
  // text of 32 characters with one hyphen is therefore taken as the plain form, and its hyphen is
  // reported as a bad digit at place 9. Places count from 1: in the group 3 case, eight digits, a
  // hyphen, four digits, a hyphen and four digits fill 18 places, so a hyphen is due at 19. Length
  // and places count bytes, so the two-byte letter in the last case brings that text to 36.
  const Case cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "a session id has 32, 36, 38 or 45 characters, not 35"},
      {"", "a session id has 32, 36, 38 or 45 characters, not 0"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "character 36 of the session id, \"g\", is not a hexadecimal digit"},
      {"67e55044_10b1-426f-9247-bb680e5fe0c8",
       "group 1 of the session id ends at character 9 with a hyphen, not \"_\""},
      {"67e55044-10b1-426f9-247-bb680e5fe0c8",
       "group 3 of the session id ends at character 19 with a hyphen, not \"9\""},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8",
       "group 2 of the session id is cut short by a hyphen at character 13"},
      {"67e55044-10b1426f9247bb680e5fe0c", "character 9 of the session id, \"-\", is not a hexadecimal digit"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", "a session id of 38 characters is the hyphenated form in braces"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "a session id has 32, 36, 38 or 45 characters, not 37"},
      {"uri:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "a session id of 45 characters starts with \"urn:uuid:\""},
      // Places count in the whole text, the prefix included.
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz",
       "character 45 of the session id, \"z\", is not a hexadecimal digit"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0 8}", "character 36 of the session id, \" \", is not a hexadecimal digit"},
      // A byte that is not plain ASCII is shown by its value.
      {"67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9",
       "character 35 of the session id, \"\\xC3\", is not a hexadecimal digit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<proto::SessionId> id = proto::SessionId::from_str(c.text);
    // Stops here if the text was accepted, because the next line needs an error to read.
    ASSERT_FALSE(id);
    EXPECT_EQ(c.error, id.error().text());
    EXPECT_FALSE(proto::SessionId::parse(c.text));
  }
  // The language is set directly, so it must be put back by hand at the end. The checks in between
  // are EXPECTs, which do not leave the test when they fail, and the reset is reached.
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("un id de sesión tiene 32, 36, 38 o 45 caracteres, no 35",
            proto::SessionId::from_str("67e55044-10b1-426f-9247-bb680e5fe0c").error().text());
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ("o caractere 36 do id de sessão, \"g\", não é um dígito hexadecimal",
            proto::SessionId::from_str("67e55044-10b1-426f-9247-bb680e5fe0cg").error().text());
  i18n::set_thread_override(i18n::Lang::En);
}

TEST(NeighbourRecords, ModelCredentialReply) {
  // 0x23 is 35, the index of AiCredential. The 1 after it marks a failure, and the error text
  // follows.
  EXPECT_EQ(cat({hex("23 01"), text_bytes("signed out")}),
            bytes_of<ServerMsg>(ServerMsg::AiCredential{proto::Outcome<cloud::AiCredential>::failure("signed out")}));
  cloud::AiCredential own;
  own.source = cloud::AiSource::Own;
  const ServerMsg reply = ServerMsg::AiCredential{proto::Outcome<cloud::AiCredential>::success(own)};
  // After the index come 0 for success and 1 for the source Own. The three zeros are what the rest
  // of the credential writes when nothing else is set.
  EXPECT_EQ(hex("23 00 01 00 00 00"), bytes_of(reply));
  auto back = wire::decode<ServerMsg>(hex("23 00 01 00 00 00"));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(reply, *back);
  // A source past Own, and a result tag past the error.
  EXPECT_FALSE(wire::decode<ServerMsg>(hex("23 00 02 00 00 00")));
  EXPECT_FALSE(wire::decode<ServerMsg>(hex("23 02 01 00 00 00")));
}

TEST(NeighbourRecords, ResultPayloadsAreOkOrErrorAndNothingElse) {
  struct Case {
    const char* name;
    ServerMsg failed;
    // One byte is enough because the indices used here are all below 128. A kind numbered higher
    // would take two bytes and shift the result tag that is altered below.
    std::uint8_t index;
  };
  const Case cases[] = {
      {"BrowserResult", ServerMsg::BrowserResult{7, proto::Outcome<proto::BrowserOutput>::failure("no")}, 47},
      {"ServiceResult", ServerMsg::ServiceResult{7, proto::Outcome<proto::ServiceOutput>::failure("no")}, 51},
      {"ConflictDetail",
       ServerMsg::ConflictDetail{7, proto::Outcome<std::vector<intel::ConflictFile>>::failure("no")}, 64},
      {"DeviceResult", ServerMsg::DeviceResult{7, proto::Outcome<proto::BrowserOutput>::failure("no")}, 74},
      {"ArtifactResult", ServerMsg::ArtifactResult{7, proto::Outcome<artifact::ArtifactReply>::failure("no")}, 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The layout is the kind's index, the request number 7, the tag 1 for a failure, and then the
    // error text.
    const Bytes bytes = cat({{c.index, 0x07, 0x01}, text_bytes("no")});
    EXPECT_EQ(bytes, bytes_of(c.failed));
    auto back = wire::decode<ServerMsg>(bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(c.failed, *back);
    Bytes two = bytes;
    // The third byte is the result tag, after one byte of index and one of request number. Only 0
    // and 1 are valid there, so 2 must be refused although the rest of the message is well formed.
    two[2] = 0x02;
    EXPECT_FALSE(wire::decode<ServerMsg>(two));
  }
  // A success is 0 and the value: an empty list of conflicting files.
  EXPECT_EQ(hex("40 07 00 00"),
            bytes_of<ServerMsg>(
                ServerMsg::ConflictDetail{7, proto::Outcome<std::vector<intel::ConflictFile>>::success({})}));
}

TEST(NeighbourRecords, ThemeIsNineBytesThenItsColours) {
  struct Case {
    const char* name;
    const char* bytes;
    std::size_t palette;  // colours read; npos when refused
  };
  // 0x10 is 16, the index of SetTheme. Three colours of three bytes follow without a count, and
  // then a counted list of further colours. In the last case the count promises two colours, or
  // six bytes, but only three bytes are left.
  const Case cases[] = {
      {"no further colour", "10 01 02 03 04 05 06 07 08 09 00", 0},
      {"two colours", "10 01 02 03 04 05 06 07 08 09 02 0A 0B 0C FF FE FD", 2},
      {"a colour cut short", "10 01 02 03 04 05 06 07 08", std::string::npos},
      {"a list longer than its bytes", "10 01 02 03 04 05 06 07 08 09 02 0A 0B 0C", std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = wire::decode<ClientMsg>(hex(c.bytes));
    if (c.palette == std::string::npos) {
      EXPECT_FALSE(msg);
      // A refused message has no value, so the checks below would have nothing to read.
      continue;
    }
    ASSERT_TRUE(msg) << msg.error().text();
    const auto* set = msg->get_if<ClientMsg::SetTheme>();
    ASSERT_NE(nullptr, set);
    EXPECT_EQ((proto::Rgb{1, 2, 3}), set->theme.foreground);
    EXPECT_EQ((proto::Rgb{4, 5, 6}), set->theme.background);
    EXPECT_EQ((proto::Rgb{7, 8, 9}), set->theme.cursor);
    ASSERT_EQ(c.palette, set->theme.palette.size());
    // Checking the second colour shows that the reader moved on by exactly three bytes after the
    // first.
    if (c.palette == 2) EXPECT_EQ((proto::Rgb{0xFF, 0xFE, 0xFD}), set->theme.palette[1]);
    // Encoding the decoded message must give back the very bytes it was read from.
    EXPECT_EQ(hex(c.bytes), bytes_of(*msg));
  }
}

// The leading byte is the state's place in the declaration, so reordering the states would change
// the wire form. Held adds its reason as a length and text: 0x11 is 17, the length of "two checks
// failed".
TEST(NeighbourRecords, PilotStatesInVariantOrder) {
  struct Case {
    pilot::Delivery state;
    const char* bytes;
    const char* debug;
  };
  const Case cases[] = {
      {pilot::Delivery::Proving{}, "00", "Proving"},
      {pilot::Delivery::Ready{}, "01", "Ready"},
      {pilot::Delivery::Held{"two checks failed"}, "02 11 74 77 6F 20 63 68 65 63 6B 73 20 66 61 69 6C 65 64",
       "Held(\"two checks failed\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    proto_test::expect_wire(c.state, hex(c.bytes));
    EXPECT_EQ(c.debug, proto::debug_text(c.state));
  }
  // Held is the last state at 2, so 3 is the first value to be refused.
  EXPECT_FALSE(wire::decode<pilot::Delivery>(hex("03")));
}

TEST(NeighbourRecords, ArtifactVersionFieldsInOrder) {
  artifacts::VersionInfo v;
  v.n = 3;
  // Chosen to need two bytes: 300 is 44 plus 2 times 128, written as AC 02.
  v.bytes = 300;
  // Signed numbers are folded so that small negative values stay short: 0, -1, 1, -2 become 0, 1,
  // 2, 3. The time -2 is therefore the single byte 03.
  v.at = -2;
  v.by = {"u", "Ana", std::nullopt};
  v.origin.machine = "m";
  v.origin.project = "p";
  // The 00 after the name is the author's absent last field. An optional value that is present
  // starts with 01, as machine and project do, and the three zeros between them belong to origin
  // fields left unset.
  proto_test::expect_wire(v, cat({hex("03 AC 02 03"), text_bytes("u"), text_bytes("Ana"), hex("00"), hex("01"),
                                  text_bytes("m"), hex("00 00 00 01"), text_bytes("p")}));
}

}  // namespace
