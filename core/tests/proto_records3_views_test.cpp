// The live view records and the other client views: live browser state,
// live input and service calls, developer services, approvals and phones,
// keep-awake, the debugger, the orchestrator and the small name tables.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/approvals.h"
#include "core/proto/awake.h"
#include "core/proto/cli_action.h"
#include "core/proto/debugger.h"
#include "core/proto/live.h"
#include "core/proto/live_input.h"
#include "core/proto/name_tables.h"
#include "core/proto/orchestrator.h"
#include "core/proto/services.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// Runs the shared ProtoCodec checks over the live browser, service, keep-awake, debugger and
// orchestrator records, then fixes their exact wire bytes, JSON texts and error messages. Values
// go through bytes_of and json_of to be compared with literals, while literals go through
// wire_error and json_error to show what is refused. Many byte checks start from a default value,
// which encodes as zeros, and change one field to show where it sits. The last tests call the name
// lookups directly, since JSON readers depend on them to turn names into indices. No test relies
// on another having run.
INSTANTIATE_TEST_SUITE_P(
    Live, ProtoCodec,
    ::testing::Values(proto_checks::subject<proto::LiveState>(),
                      proto_checks::subject<proto::LiveTab>(), proto_checks::subject<proto::LiveDialog>(),
                      proto_checks::subject<proto::LiveNote>(), proto_checks::subject<proto::LivePointer>(),
                      proto_checks::subject<proto::Control>(), proto_checks::subject<proto::Emulation>(),
                      proto_checks::subject<proto::Recording>(), proto_checks::subject<proto::BrowserOutput>(),
                      proto_checks::subject<proto::LiveInput>(), proto_checks::subject<shipyard::Action>()),
    proto_checks::subject_name);

// Approvals, fleet joining and phones share this prefix with the developer services; the prefix
// affects the reported test names and not what is checked.
INSTANTIATE_TEST_SUITE_P(
    Services, ProtoCodec,
    ::testing::Values(proto_checks::subject<proto::PortalInfo>(), proto_checks::subject<proto::ServiceInfo>(),
                      proto_checks::subject<proto::ContainerInfo>(), proto_checks::subject<proto::LogLine>(),
                      proto_checks::subject<proto::ServiceOutput>(), proto_checks::subject<proto::ServiceRef>(),
                      proto_checks::subject<proto::ServiceCall>(), proto_checks::subject<proto::ClientApproval>(),
                      proto_checks::subject<proto::ApprovalStep>(), proto_checks::subject<proto::FleetJoinView>(),
                      proto_checks::subject<proto::JoinStep>(), proto_checks::subject<proto::PhoneView>()),
    proto_checks::subject_name);

// The nested enumerations are listed beside AwakeState, so a failure in one of them is reported
// under its own name and not just as a failure of the whole state.
INSTANTIATE_TEST_SUITE_P(
    Awake, ProtoCodec,
    ::testing::Values(proto_checks::subject<awake::AwakeState>(), proto_checks::subject<awake::AwakeTemp>(),
                      proto_checks::subject<awake::Reason>(),
                      proto_checks::subject<awake::Released>(), proto_checks::subject<awake::Power>(),
                      proto_checks::subject<awake::Lid>(), proto_checks::subject<awake::SleepEpisode>(),
                      proto_checks::subject<awake::SleepCause>()),
    proto_checks::subject_name);

// Two unrelated groups share one instantiation; subject_name must still give each of the seven
// types a different name.
INSTANTIATE_TEST_SUITE_P(
    DebugAndOrchestrator, ProtoCodec,
    ::testing::Values(proto_checks::subject<debug::DebugState>(), proto_checks::subject<debug::DebugStop>(),
                      proto_checks::subject<debug::DebugFrame>(), proto_checks::subject<debug::DebugVar>(),
                      proto_checks::subject<proto::OrchestratorState>(), proto_checks::subject<proto::ChatMessage>(),
                      proto_checks::subject<proto::OrchestratorEvent>()),
    proto_checks::subject_name);

namespace {

using namespace proto_test;

// --- Live browser view ---

TEST(LiveStateWire, EmptyStateIsAllAbsent) {
  // Each empty field takes one byte, be it an absent optional, an empty text, an empty list or a
  // zero. The length of 29 therefore changes when a field is added to the record.
  EXPECT_EQ(Bytes(29, 0x00), bytes_of(proto::LiveState{}));
  EXPECT_EQ(Bytes(6, 0x00), bytes_of(proto::Emulation{}));
  proto::LiveState s;
  s.recording = proto::Recording{3, true};
  // 255 tells a plain byte from a variable-length number, which would need two bytes, FF 01.
  s.progress = 255;
  Bytes want(29, 0x00);
  // The progress sits at offset 3 and the flag of the recording at offset 28, the end of the empty
  // form. The recording's two bytes, 3 and true, are then appended and nothing before them moves.
  want[3] = 0xFF;
  want[28] = 0x01;
  want.insert(want.end(), {0x03, 0x01});
  EXPECT_EQ(want, bytes_of(s));
}

TEST(LivePointerWire, FloatsAreFourBytesEach) {
  // The values are exact in binary, so their bytes can be written down: 1.0 is 3F800000, stored
  // with the low byte first as 00 00 80 3F.
  proto::LivePointer p{1, 1.0f, 2.0f, {0.0f, 0.5f, 10.0f, -1.0f}, proto::PointerKind::Hover, "ok"};
  const Bytes want = cat({hex("01 00 00 80 3F 00 00 00 40"), hex("00 00 00 00 00 00 00 3F 00 00 20 41 00 00 80 BF"),
                          hex("02"), text_bytes("ok")});
  const Bytes b = bytes_of(p);
  EXPECT_EQ(want, b);
  EXPECT_EQ(1u + 24u + 1u + 3u, b.size());  // seq, six floats, kind, label
  // The rectangle takes bytes 9 to 24, so these cuts range from none of it to all but its last
  // byte. Cuts between two floats, such as 13, must fail as well: the four floats cannot be partly
  // present.
  for (std::size_t cut = 9; cut < 25; ++cut)
    EXPECT_EQ("Hit the end of buffer, expected more data", wire_error<proto::LivePointer>(Bytes(b.begin(), b.begin() + cut)));
  Bytes bad_kind = b;
  // Offset 25 is the kind, after one byte of sequence number and six floats of four bytes. Hover
  // is index 2 and the last valid one.
  bad_kind[25] = 0x03;
  EXPECT_EQ("Decoding failed", wire_error<proto::LivePointer>(bad_kind));
}

TEST(ControlWire, PersonWithNothingOptional) {
  proto::Control c = proto::Control::Person{proto::ControlFrom::Phone, 300, true, std::nullopt, {}};
  // Variant 1, sender index 1, 300 as AC 02, waiting as 01, then zeros for the absent return time
  // and the empty list.
  EXPECT_EQ(hex("01 01 AC 02 01 00 00"), bytes_of(c));
  // A default-made control belongs to the agent, which is index 0 and has no payload.
  EXPECT_EQ(hex("00"), bytes_of(proto::Control{}));
  EXPECT_EQ("invalid type: unit variant, expected struct variant Control::Person at line 1 column 8",
            json_error<proto::Control>(R"("Person")"));
  // The fields are checked in declaration order at the closing brace, so since is the one reported
  // even though waiting and signed_in are absent too.
  EXPECT_EQ("missing field `since` at line 1 column 24", json_error<proto::Control>(R"({"Person":{"from":"Mac"}})"));
}

TEST(ControlJson, TheSavedForms) {
  using proto::Control;
  // Left default-made on purpose, so the cases below also show that the default equals the Agent
  // read from text.
  const Control agent;
  const Control lean = Control::Person{proto::ControlFrom::Mac, 5, false, std::nullopt, {"a"}};
  const Control full = Control::Person{proto::ControlFrom::Phone, 5, true, 9, {}};
  // Successes and failures share one table; whether a value is expected is told by the optional
  // and not by the error text.
  struct Case {
    const char* text;
    std::optional<Control> read;  // none: the reading fails
    const char* error_part;       // a part of the failure's text
  };
  // The accepted texts show the freedom a reader gives: a unit variant as a name or an object with
  // null, keys in any order, unknown keys with nested values, and an array of exactly five
  // elements. A null return time equals none, but the list of sign-ins is required even when
  // empty. Four or six array elements, fractions, negative times and repeated keys are refused.
  const Case cases[] = {
      {R"("Agent")", agent, ""},
      {R"( {"Agent":null} )", agent, ""},
      {R"({"Person":{"from":"Mac","since":5,"waiting":false,"signed_in":["a"]}})", lean, ""},
      {R"({"Person":{"signed_in":["a"],"extra":{"x":[1]},"waiting":false,"since":5,"from":{"Mac":null}}})", lean, ""},
      {R"({"Person":["Phone",5,true,9,[]]})", full, ""},
      {R"({"Person":{"from":"Phone","since":5,"waiting":true,"returns_at":null,"signed_in":[]}})",
       Control::Person{proto::ControlFrom::Phone, 5, true, std::nullopt, {}}, ""},
      {R"({"Person":{"from":"Mac","since":5,"waiting":false}})", std::nullopt, "missing field `signed_in`"},
      {R"({"Person":["Phone",5,true,9]})", std::nullopt, "Control::Person with 5 elements"},
      {R"({"Person":["Phone",5,true,9,[],1]})", std::nullopt, ""},
      {R"({"Person":{"from":"Mac","since":-1,"waiting":false,"signed_in":[]}})", std::nullopt, ""},
      {R"({"Person":{"from":"Mac","since":1.5,"waiting":false,"signed_in":[]}})", std::nullopt, ""},
      {R"({"Person":{"from":"Mac","from":"Mac","since":1,"waiting":false,"signed_in":[]}})", std::nullopt,
       "duplicate field `from`"},
      {R"("Someone")", std::nullopt, "Agent"},
      {R"({"Agent":null,"Person":null})", std::nullopt, ""},
      {"7", std::nullopt, "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = proto::from_json_text<Control>(c.text);
    // Compares success with expectation in both directions and must end the test on a mismatch,
    // because the branches below take the value or the error without checking again.
    ASSERT_EQ(static_cast<bool>(got), c.read.has_value()) << (got ? "" : got.error().text());
    if (got) {
      EXPECT_EQ(*c.read, *got);
    } else {
      // Searches for a part of the message only. An empty part is found in any text, so those
      // cases accept whatever wording the failure has.
      EXPECT_NE(got.error().text().find(c.error_part), std::string::npos) << got.error().text();
    }
  }
}

TEST(EmulationCodec, ViewportIsAFixedGroup) {
  proto::Emulation e;
  // A tuple is used because the size and the flag are present together or not at all, under a
  // single optional flag.
  e.viewport = std::tuple<std::uint16_t, std::uint16_t, bool>{390, 844, true};
  // After the flag come 390 as 86 03 (6 plus 384), 844 as CC 06 (76 plus 768) and true. No count
  // is written since the group has a fixed size. Five zeros follow for the other settings.
  EXPECT_EQ(hex("01 86 03 CC 06 01 00 00 00 00 00"), bytes_of(e));
  // JSON has no tuples, so the group becomes an array whose elements are told apart by position.
  EXPECT_EQ(R"({"viewport":[390,844,true],"theme":null,"reduced_motion":null,"locale":null,"timezone":null,)"
            R"("network":null})",
            json_of(e));
  e.theme = proto::Theme::Dark;
  e.network = proto::NetworkSpeed::Offline;
  e.locale = "pt-BR";
  EXPECT_EQ(R"({"viewport":[390,844,true],"theme":"Dark","reduced_motion":null,"locale":"pt-BR","timezone":null,)"
            R"("network":"Offline"})",
            json_of(e));
  expect_round_trips(e);
}

TEST(EmulationJson, Reading) {
  // All the settings are optional, so an object with nothing but an unknown key reads as the empty
  // emulation.
  auto none = proto::from_json_text<proto::Emulation>(R"({"later":1})");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(proto::Emulation{}, *none);
  // Null and a missing key both mean that a setting is absent, as the viewport shows here.
  auto some = proto::from_json_text<proto::Emulation>(R"({"theme":"Light","viewport":null,"reduced_motion":true})");
  ASSERT_TRUE(some) << some.error().text();
  EXPECT_EQ(proto::Theme::Light, some->theme);
  EXPECT_EQ(true, some->reduced_motion);

  // Column 22 is the end of the second key, so the duplicate is found before its value is read.
  EXPECT_EQ("duplicate field `locale` at line 1 column 22",
            json_error<proto::Emulation>(R"({"locale":"a","locale":"b"})"));
  EXPECT_EQ("invalid type: string \"yes\", expected a boolean at line 1 column 23",
            json_error<proto::Emulation>(R"({"reduced_motion":"yes"})"));
  // Two elements are too few for the viewport; the flag is not filled in with a default.
  EXPECT_NE("", json_error<proto::Emulation>(R"({"viewport":[390,844]})"));
  // Names must match in case as well, so a lower-case theme is not accepted.
  EXPECT_NE("", json_error<proto::Emulation>(R"({"theme":"dark"})"));
}

TEST(LiveWire, IndicesPastTheEnd) {
  // The zeros after the index would be enough for empty fields, which leaves the index 4 as the
  // cause.
  EXPECT_EQ("Decoding failed", wire_error<proto::LiveDialog>(hex("04 00 00 00")));
  // The state begins with an enumeration, so a single byte is enough to have its index refused.
  EXPECT_EQ("Decoding failed", wire_error<proto::LiveState>(hex("07")));
  EXPECT_EQ("Decoding failed", wire_error<proto::BrowserOutput>(hex("02")));
  EXPECT_EQ("Found a bool that wasn't 0 or 1", wire_error<proto::Recording>(hex("00 02")));
}

TEST(BrowserOutputWire, ShotAndText) {
  proto::BrowserOutput shot = proto::BrowserOutput::Shot{"t", "/s.jpg", {0xFF, 0xD8}, 300, 2};
  // The image bytes are written raw behind their count of 2. They are not treated as text, so FF
  // is allowed here although it is refused in a path.
  EXPECT_EQ(cat({hex("01"), text_bytes("t"), text_bytes("/s.jpg"), hex("02 FF D8 AC 02 02")}), bytes_of(shot));
  EXPECT_EQ(cat({hex("00"), text_bytes("done")}), bytes_of(proto::BrowserOutput(proto::BrowserOutput::Text{"done"})));
}

// --- Live input and client payloads ---

TEST(LiveInputWire, PayloadSizes) {
  const Bytes wheel = bytes_of(proto::LiveInput(proto::LiveInput::Wheel{1, 2, 3, 4, 8}));
  // One byte of variant index, four floats of four bytes and one final byte make 18, which puts
  // the last field at offset 17.
  ASSERT_EQ(18u, wheel.size());
  EXPECT_EQ(0x01, wheel[0]);
  EXPECT_EQ(0x08, wheel[17]);
  // Index 0, mouse kind 1, two floats, then one byte for each of the last four fields. The right
  // button has index 3.
  const Bytes mouse = bytes_of(proto::LiveInput(proto::LiveInput::Mouse{
      proto::MouseKind::Released, 1, 2, proto::MouseButton::Right, 1, 2, 4}));
  EXPECT_EQ(cat({hex("00 01 00 00 80 3F 00 00 00 40 03 01 02 04")}), mouse);
  // The same bytes as above with the mouse kind raised from 1 to 3, so nothing else can cause the
  // refusal.
  EXPECT_EQ("Decoding failed", wire_error<proto::LiveInput>(hex("00 03 00 00 80 3F 00 00 00 40 03 01 02 04")));
  EXPECT_EQ("Decoding failed", wire_error<proto::LiveInput>(hex("10 05")));
  // 0x1E is 30, one past the last input; the next test holds the matching count.
  EXPECT_EQ("Decoding failed", wire_error<proto::LiveInput>(hex("1E")));
}

TEST(LiveInputWire, EveryVariantInOrder) {
  const auto all = each_variant<proto::LiveInput>();
  // Inserting a variant anywhere but at the end shifts the indices behind it and changes what
  // existing peers read. The count and the indices checked below bring such a change to light.
  ASSERT_EQ(30u, all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    // Indices below 128 take one byte, so with 30 variants the first byte is the whole index.
    EXPECT_EQ(i, bytes_of(all[i])[0]);
    expect_round_trips(all[i]);
  }
  // 0x14 is index 20, followed by the six zeros of an empty emulation: the record is embedded
  // without a length or a flag of its own.
  EXPECT_EQ(hex("14 00 00 00 00 00 00"), bytes_of(proto::LiveInput(proto::LiveInput::Emulate{})));
  // The key code 65 is 0x41 and still fits in one byte; the last zero is the empty final field.
  EXPECT_EQ(cat({hex("02 01"), text_bytes("a"), text_bytes("KeyA"), hex("41 02 00")}),
            bytes_of(proto::LiveInput(proto::LiveInput::Key{true, "a", "KeyA", 65, 2, {}})));
  // 0x1D is 29, the last valid index.
  EXPECT_EQ(hex("1D 00"), bytes_of(proto::LiveInput(proto::LiveInput::Open{})));
}

TEST(LiveInputWire, FilePathsMustBeUtf8) {
  // The first path is valid, which shows that one bad entry makes the whole list fail and is not
  // left out.
  proto::LiveInput files = proto::LiveInput::Files{{"/a", "/b\xFF"}};
  EXPECT_EQ("Encoding failed", wire::encode(files).error().text());
}

TEST(ClientPayloadWire, ShipyardAction) {
  // The version is a plain text: when empty it gives a zero length, and when set its length
  // follows the index at once, without an optional flag.
  EXPECT_EQ(hex("02 00"), bytes_of(shipyard::Action(shipyard::Action::Pin{})));
  EXPECT_EQ(cat({hex("02"), text_bytes("1.2.3")}), bytes_of(shipyard::Action(shipyard::Action::Pin{"1.2.3"})));
  EXPECT_EQ(hex("03"), bytes_of(shipyard::Action(shipyard::Action::Unpin{})));
  EXPECT_EQ("Decoding failed", wire_error<shipyard::Action>(hex("04")));
}

TEST(ServiceCallWire, Examples) {
  // Calls index 5 with a reference inside it, so two variant indices stand at the front: 05 for
  // Logs and 00 for a reference by id.
  proto::ServiceCall logs = proto::ServiceCall::Logs{proto::ServiceRef::Id{test_id()}, std::nullopt, std::nullopt, true, 0};
  EXPECT_EQ(cat({hex("05 00"), kIdBytes, hex("00 00 01 00")}), bytes_of(logs));
  // A container is named by text and not by a reference, so its length follows the index directly.
  EXPECT_EQ(cat({hex("06"), text_bytes("web-1"), hex("AC 02")}),
            bytes_of(proto::ServiceCall(proto::ServiceCall::ContainerLogs{"web-1", 300})));
  // Index 3 for Stop and index 1 for a named reference, then the folder and the name.
  EXPECT_EQ(cat({hex("03 01"), text_bytes("/p"), text_bytes("web")}),
            bytes_of(proto::ServiceCall(proto::ServiceCall::Stop{proto::ServiceRef::Named{"/p", "web"}})));
  EXPECT_EQ(hex("09"), bytes_of(proto::ServiceCall(proto::ServiceCall::StopAll{})));
  EXPECT_EQ("Decoding failed", wire_error<proto::ServiceCall>(hex("0A")));

  proto::ServiceRef bad = proto::ServiceRef::Named{"/p/\xFF", "web"};
  EXPECT_EQ("Encoding failed", wire::encode(bad).error().text());
  // The failure of the nested reference must pass through the call that holds it, so that no
  // half-written call is sent.
  EXPECT_FALSE(wire::encode(proto::ServiceCall(proto::ServiceCall::Restart{bad})));
}

TEST(ServiceCallLines, LimitsAndContainerNames) {
  using Logs = proto::ServiceCall::Logs;
  using Container = proto::ServiceCall::ContainerLogs;
  // One asked number is tried on both calls because they treat zero differently and share the same
  // upper bound.
  struct Case { std::uint32_t asked, logs, tail; };
  // Zero gives 80 lines for service logs but is raised to 1 for a container. Requests above 2000,
  // such as 5000, are cut to 2000 for both, and values in between stay as asked.
  const Case cases[] = {{0, 80, 1}, {1, 1, 1}, {2000, 2000, 2000}, {5000, 2000, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(c.logs, (Logs{{}, std::nullopt, std::nullopt, false, c.asked}.lines()));
    EXPECT_EQ(c.tail, (Container{"db", c.asked}.lines()));
  }
  // Letters, digits, underscore, dot and hyphen are accepted, and a name may begin with a digit.
  for (const char* name : {"db", "app_web.1-x", "0f3a"}) EXPECT_TRUE((Container{name, 1}.valid())) << name;
  // Refuses the empty name, path separators, the two dot names, a leading hyphen, spaces, bytes
  // outside ASCII and a question mark. A leading hyphen could otherwise be taken for an option,
  // and dots or slashes for a path.
  for (const char* name : {"", "a/b", "..", ".", "-x", "a b", "caf\xC3\xA9", "a?b"})
    EXPECT_FALSE((Container{name, 1}.valid())) << name;
}

// --- Developer services ---

TEST(PortalInfoWire, EmptyAndFull) {
  // Fourteen one-byte empty fields; the offsets in the larger examples below follow from this
  // layout.
  EXPECT_EQ(Bytes(14, 0x00), bytes_of(proto::PortalInfo{}));

  proto::PortalInfo p;
  // 4000 is written as A0 1F: 32 from the low bits plus 31 times 128. The port 4001 further down
  // differs in the first byte only.
  p.base = 4000;
  p.extras = {{"api", "npm run api"}};
  p.agent_ports = {{test_id(), 4001}};
  p.docker = proto::DockerState::Running;
  const Bytes b = bytes_of(p);
  // The extra command is a count of 1 and two texts, and the agent port a count of 1, the id and
  // the port. The 02 after it is the index of Running.
  EXPECT_EQ(cat({hex("00 00 00 00 A0 1F 00 00 00 01"), text_bytes("api"), text_bytes("npm run api"), hex("00 01"),
                 kIdBytes, hex("A1 1F 02 00 00")}),
            b);
  expect_round_trips(p);

  // 80 80 04 stands for 65536, one above the largest port. The rest of the record is valid, so the
  // message is about the number's width.
  Bytes big_port = cat({hex("00 00 00 00 A0 1F 00 00 00 00 00 01"), kIdBytes, hex("80 80 04 02 00 00")});
  EXPECT_EQ("A variable-length integer did not end within the bytes its width allows",
            wire_error<proto::PortalInfo>(big_port));
  // In an empty record eleven bytes come before the container state, so the 03 falls on its index,
  // one past Running.
  EXPECT_EQ("Decoding failed", wire_error<proto::PortalInfo>(cat({Bytes(11, 0x00), hex("03 00 00")})));
}

TEST(ServiceInfoWire, SignedAndFloatFields) {
  proto::ServiceInfo s;
  s.id = test_id();
  // A negative code checks the signed encoding, which maps small numbers of either sign to small
  // bytes: -1 becomes 1 and 1 becomes 2.
  s.exit_code = -1;
  s.cpu = 1.5f;
  // After six zeros come the flag and the code, then the flag and the float 1.5, whose value
  // 3FC00000 is stored with the low byte first.
  EXPECT_EQ(cat({kIdBytes, hex("00 00 00 00 00 00 01 01 01 00 00 C0 3F 00 00")}), bytes_of(s));
  s.exit_code = 1;
  EXPECT_EQ(cat({kIdBytes, hex("00 00 00 00 00 00 01 02 01 00 00 C0 3F 00 00")}), bytes_of(s));
  EXPECT_EQ("Decoding failed", wire_error<proto::ServiceInfo>(cat({kIdBytes, hex("00 00 04")})));
}

TEST(ServiceOutputWire, Variants) {
  EXPECT_EQ(hex("00"), bytes_of(proto::ServiceOutput{}));
  // Shared carries a payload whose empty form is one zero, so it takes two bytes where the default
  // output takes one.
  EXPECT_EQ(hex("03 00"), bytes_of(proto::ServiceOutput(proto::ServiceOutput::Shared{})));
  EXPECT_EQ(cat({hex("02"), text_bytes("http://x")}), bytes_of(proto::ServiceOutput(proto::ServiceOutput::Url{"http://x"})));
  EXPECT_EQ("Decoding failed", wire_error<proto::ServiceOutput>(hex("04")));
  // Time 5, level index 2 for Error, the text and the final number. The refusal below uses level
  // 3, which makes Error the last level.
  EXPECT_EQ(cat({hex("05 02"), text_bytes("x"), hex("03")}),
            bytes_of(proto::LogLine{5, proto::LogLevel::Error, "x", 3}));
  EXPECT_EQ("Decoding failed", wire_error<proto::LogLine>(hex("05 03 00 00")));
}

// --- Approvals, fleet join and phones ---

TEST(ApprovalWire, StepsAndJoin) {
  proto::ClientApproval a{"r", "Ana's Mac", std::nullopt, 1, proto::ApprovalStep::Compare{"123"}, std::nullopt, true};
  // The zero after the two texts is an absent optional and 01 the time. Then 03 is the index of
  // Compare with its code, followed by another absent optional and true.
  EXPECT_EQ(cat({text_bytes("r"), text_bytes("Ana's Mac"), hex("00 01 03"), text_bytes("123"), hex("00 01")}),
            bytes_of(a));
  // Verifying has no payload, so its index 2 is followed at once by the remaining fields.
  a.step = proto::ApprovalStep::Verifying{};
  EXPECT_EQ(cat({text_bytes("r"), text_bytes("Ana's Mac"), hex("00 01 02 00 01")}), bytes_of(a));
  EXPECT_EQ("Decoding failed", wire_error<proto::ApprovalStep>(hex("04")));

  proto::FleetJoinView join{proto::JoinStep::Compare{"42", "Mac mini"}, std::nullopt};
  // Compare has index 2 here but index 3 among the approval steps; the two enumerations are
  // numbered separately and must not be mixed.
  EXPECT_EQ(cat({hex("02"), text_bytes("42"), text_bytes("Mac mini"), hex("00")}), bytes_of(join));
  // An absent view is a single zero flag, which is how a reader tells it from a view at its first
  // step.
  EXPECT_EQ(hex("00"), bytes_of(std::optional<proto::FleetJoinView>{}));
  EXPECT_EQ("Decoding failed", wire_error<proto::JoinStep>(hex("06")));
  EXPECT_EQ(cat({text_bytes("https://push"), text_bytes("Pixel"), hex("07")}),
            bytes_of(proto::PhoneView{"https://push", "Pixel", 7}));
}

// --- Keep-awake ---

awake::AwakeState quiet_state() {
  // The mains flag is set so that one byte differs from zero and marks where the power record
  // begins; the other fields keep their defaults.
  awake::AwakeState s;
  s.power.on_ac = true;
  return s;
}

TEST(AwakeStateWire, QuietState) {
  // The 01 at offset 8 is the mains flag. Seventeen bytes are one for each field, with the power
  // record counting as three.
  EXPECT_EQ(hex("00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"), bytes_of(quiet_state()));
  EXPECT_EQ(R"({"mode":"Agents","temp":null,"battery":"Down20","keep_screen":false,"for_routines":false,)"
            R"("holding":false,"why":[],"released":null,"power":{"on_ac":true,"percent":null,"minutes_left":null},)"
            R"("lid":null,"hot":false,"silent":[],"last_sleep":null,"others":[],"long":[]})",
            json_of(quiet_state()));
}

TEST(AwakeStateWire, Released) {
  struct Case { std::optional<awake::Released> released; const char* bytes; const char* json; };
  const Case cases[] = {
      {awake::Released::Battery{19}, "01 00 13", R"({"Battery":19})"},
      {awake::Released::Battery{20}, "01 00 14", R"({"Battery":20})"},
      {awake::Released::OnBattery{}, "01 01", R"("OnBattery")"},
      {std::nullopt, "00", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    awake::AwakeState s = quiet_state();
    // Each round starts from a fresh quiet state, so that only this field can differ between the
    // cases.
    s.released = c.released;
    const Bytes b = bytes_of(s);
    const Bytes want = hex(c.bytes);
    // The field begins at offset 7, after seven one-byte fields. Its length varies from one to
    // three bytes, so the width of the comparison is taken from the expectation.
    EXPECT_EQ(want, Bytes(b.begin() + 7, b.begin() + 7 + want.size()));
    // The optional is written by itself here, which shows null for none and a bare name for the
    // variant without a payload.
    EXPECT_EQ(c.json, json_of(c.released));
  }
}

TEST(AwakeEndCodec, Examples) {
  // The time takes six bytes of seven bits each after the index 0, since it needs more than 35
  // bits and fewer than 43.
  EXPECT_EQ(hex("00 80 F8 A5 F9 C1 32"), bytes_of(awake::AwakeEnd(awake::AwakeEnd::At{1735689600000})));
  EXPECT_EQ(R"({"At":1735689600000})", json_of(awake::AwakeEnd(awake::AwakeEnd::At{1735689600000})));
  EXPECT_EQ(hex("01"), bytes_of(awake::AwakeEnd(awake::AwakeEnd::QueueEmpty{})));
  const awake::AwakeEnd idle = awake::AwakeEnd::SessionsIdle{{test_id()}};
  // The sessions are a list: index 2, a count of 1 and then the identifiers, each with its own
  // length.
  EXPECT_EQ(cat({hex("02 01"), kIdBytes}), bytes_of(idle));
  EXPECT_EQ(std::string(R"({"SessionsIdle":[")") + kIdText + R"("]})", json_of(idle));
  EXPECT_EQ("Decoding failed", wire_error<proto::AwakeEnd>(hex("04")));
  // A time after 2038 needs more than 32 bits and still fits.
  const awake::AwakeEnd late = awake::AwakeEnd::At{4102444800000};
  // The value takes 42 bits, so a 32-bit step anywhere in writing or reading would lose its upper
  // part and fail here.
  expect_round_trips(late);
}

TEST(AwakeReasonJson, Forms) {
  // One list mixes bare names and an object, since the form depends on each reason and not on the
  // list.
  EXPECT_EQ(R"(["Temp","Always","Phone",{"Grace":{"until":9,"needs_you":0}}])",
            json_of(std::vector<awake::Reason>{awake::Reason::Temp{}, awake::Reason::Always{}, awake::Reason::Phone{},
                                               awake::Reason::Grace{9, 0}}));
  EXPECT_EQ(R"({"Work":{"agents":2,"terminals":1,"checks":0,"projects":["app"]}})",
            json_of(awake::Reason(awake::Reason::Work{2, 1, 0, {"app"}})));
  // The end of a hold is an enumeration inside an enumeration, and its unit variant keeps the bare
  // form at that depth. On the wire, below, it is the single index 01 after the label.
  EXPECT_EQ(R"({"Hold":{"label":"build","end":"QueueEmpty"}})",
            json_of(awake::Reason(awake::Reason::Hold{"build", awake::AwakeEnd::QueueEmpty{}})));
  EXPECT_EQ(cat({hex("02"), text_bytes("build"), hex("01")}),
            bytes_of(awake::Reason(awake::Reason::Hold{"build", awake::AwakeEnd::QueueEmpty{}})));
  EXPECT_EQ("Decoding failed", wire_error<awake::Reason>(hex("09")));
  EXPECT_NE("", json_error<awake::Reason>(R"("temp")"));
}

TEST(SleepEpisodeCodec, StoredForms) {
  awake::SleepEpisode open{5, std::nullopt, awake::SleepCause::Battery{7}, 3, 1};
  // Time 5, no waking time, cause index 1 with the percentage 7, then the two counts.
  EXPECT_EQ(hex("05 00 01 07 03 01"), bytes_of(open));
  EXPECT_EQ(R"({"at":5,"woke":null,"cause":{"Battery":7},"working":3,"terminals":1})", json_of(open));

  // The waking time and the terminal count may be left out; the count then reads as zero. The
  // agents at work have no such default, as the next check shows.
  auto lean = proto::from_json_text<awake::SleepEpisode>(R"({"at":5,"cause":"Lid","working":2})");
  ASSERT_TRUE(lean) << lean.error().text();
  EXPECT_FALSE(lean->woke);
  EXPECT_EQ(0u, lean->terminals);
  EXPECT_EQ("missing field `working` at line 1 column 22",
            json_error<awake::SleepEpisode>(R"({"at":5,"cause":"Lid"})"));
  // The percentage is an 8-bit number, so 256 is refused at its last digit and not cut down to 0.
  EXPECT_EQ("invalid value: integer `256`, expected u8 at line 1 column 30",
            json_error<awake::SleepEpisode>(R"({"at":5,"cause":{"Battery":256},"working":2})"));
  EXPECT_NE("", json_error<awake::SleepEpisode>(R"({"at":5,"cause":"lid","working":2})"));
  // The end of a temporary hold is not enough on its own; the time it began must be given too.
  EXPECT_EQ("missing field `since` at line 1 column 20", json_error<awake::AwakeTemp>(R"({"end":"QueueEmpty"})"));
}

TEST(AwakeTempJson, EndThenSince) {
  EXPECT_EQ(R"({"end":"QueueEmpty","since":1735689600000})",
            json_of(awake::AwakeTemp{awake::AwakeEnd::QueueEmpty{}, 1735689600000}));
  // The same record with an end that carries data: the end becomes an object, while a start of
  // zero is still written.
  EXPECT_EQ(R"({"end":{"At":9},"since":0})", json_of(awake::AwakeTemp{awake::AwakeEnd::At{9}, 0}));
  // No hold is null, never an empty object.
  awake::AwakeState s = quiet_state();
  EXPECT_NE(json_of(s).find(R"("temp":null,)"), std::string::npos);
  s.temp = awake::AwakeTemp{awake::AwakeEnd::QueueEmpty{}, 3};
  // The comma at the end of the searched text shows that the object closes right after these two
  // keys.
  EXPECT_NE(json_of(s).find(R"("temp":{"end":"QueueEmpty","since":3},)"), std::string::npos) << json_of(s);
}

TEST(AwakeWire, Refusals) {
  EXPECT_EQ("Found a bool that wasn't 0 or 1", wire_error<awake::Lid>(hex("00 02")));
  EXPECT_EQ("Decoding failed", wire_error<awake::SleepCause>(hex("05")));
  EXPECT_EQ("Decoding failed", wire_error<awake::Released>(hex("02")));
  // The mode is valid, so the 02 lands on the optional flag of the temporary hold. Flags have an
  // error text of their own, different from that of bools.
  EXPECT_EQ("Found an Option discriminant that wasn't 0 or 1",
            wire_error<awake::AwakeState>(hex("00 02")));
  // After the mains flag, an absent percentage and a presence flag, the minutes start. Their fifth
  // byte 10 sets bit 32, which a 32-bit number does not have.
  EXPECT_EQ("A variable-length integer did not end within the bytes its width allows",
            wire_error<awake::Power>(hex("01 00 01 FF FF FF FF 10")));
}

// --- Debugger ---

TEST(DebugStateWire, Examples) {
  EXPECT_EQ(Bytes(13, 0x00), bytes_of(debug::DebugState{}));
  debug::DebugState s;
  // The phase is the first byte, so this change must leave offset 3 at zero; a stop and its frames
  // are not implied by the running phase.
  s.phase = debug::DebugPhase::Running;
  EXPECT_EQ(0x01, bytes_of(s)[0]);
  EXPECT_EQ(0x00, bytes_of(s)[3]);
  s.phase = debug::DebugPhase::Ended;
  s.exit_code = -1;
  // The exit code begins at offset 9 with its flag 01. The code -1 is then written as 01, and the
  // code 1 below as 02, by the same signed encoding that services use.
  EXPECT_EQ(hex("03 00 00 00 00 00 00 00 00 01 01 00 00 00"), bytes_of(s));
  s.exit_code = 1;
  EXPECT_EQ(hex("03 00 00 00 00 00 00 00 00 01 02 00 00 00"), bytes_of(s));
  EXPECT_EQ(cat({text_bytes("main"), text_bytes("a.go"), hex("AC 02")}), bytes_of(debug::DebugFrame{"main", "a.go", 300}));
  EXPECT_EQ("Decoding failed", wire_error<debug::DebugState>(hex("04")));
  // With no exit code the flag at offset 9 is the only byte that field takes, which puts the next
  // bool at offset 10, where the 02 stands.
  EXPECT_EQ("Found a bool that wasn't 0 or 1", wire_error<debug::DebugState>(hex("00 00 00 00 00 00 00 00 00 00 02")));
}

// --- Orchestrator ---

TEST(OrchestratorWire, Examples) {
  EXPECT_EQ(Bytes(7, 0x00), bytes_of(proto::OrchestratorState{}));
  // Time 5 and speaker index 1 come before the text. Index 2, tried next, is already past the last
  // speaker.
  EXPECT_EQ(cat({hex("05 01"), text_bytes("on it")}), bytes_of(proto::ChatMessage{5, proto::Speaker::Orchestrator, "on it"}));
  EXPECT_EQ("Decoding failed", wire_error<proto::ChatMessage>(hex("05 02 00")));
  EXPECT_EQ(R"({"at":5,"text":"ci failed"})", json_of(proto::OrchestratorEvent{5, "ci failed"}));
  proto::OrchestratorState s;
  s.plan.push_back({"Ship", proto::StepState::Doing, std::nullopt});
  s.messages.push_back({1, proto::Speaker::User, "hi"});
  // The plan was filled first, yet the messages come first: the order follows the record's
  // declaration and not the order of the assignments.
  EXPECT_EQ(R"({"messages":[{"at":1,"from":"User","text":"hi"}],"plan":[{"title":"Ship","state":"Doing","agent":null}],)"
            R"("inbox":[],"thinking_since":null,"last_error":null,"last_turn_at":0,"user_waiting":false})",
            json_of(s));
}

// --- Name tables ---

TEST(VariantTag, NamesAndIndices) {
  // The value is held as parsed JSON because the lookup accepts a name or a number, and the
  // expected index counts only when the error is empty.
  struct Case { nlohmann::ordered_json value; std::size_t index; const char* error; };
  // Indices may be signed or unsigned JSON integers from 0 to 4. The number 5 is a range error,
  // but -1 and true are type errors, as neither can be an index at all. Names are compared with
  // their case, so Open is unknown although open exists.
  const Case flow_cases[] = {
      {"sign_in", 1, ""},
      {1, 1, ""},
      {std::uint64_t{4}, 4, ""},
      {5, 0, "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"Open", 0, "unknown variant `Open`, expected one of `open`, `sign_in`, `click`, `fill`, `press`"},
      {true, 0, "invalid type: boolean `true`, expected variant identifier"},
      {-1, 0, "invalid type: integer `-1`, expected variant identifier"},
  };
  for (const Case& c : flow_cases) {
    SCOPED_TRACE(c.value.dump());
    auto got = proto::variant_tag(c.value, flow::kActionNames);
    if (*c.error) {
      // Must end the test here, since asking a successful result for its error would not be valid.
      ASSERT_FALSE(got);
      EXPECT_EQ(c.error, got.error().text());
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(c.index, *got);
    }
  }
  // The name table is taken from the type by passing a default value, and constexpr makes the
  // compiler build it, so a table that needs run-time work would not compile.
  constexpr auto purposes = voro_json_names(proto::ImagePurpose{});
  EXPECT_EQ(2u, *proto::variant_tag("og", purposes));
  EXPECT_EQ("unknown variant `OG`, expected one of `icon`, `favicon`, `og`, `image`",
            proto::variant_tag("OG", purposes).error().text());
  // The bound in the message comes from the table that was passed: four names here, five in the
  // cases above.
  EXPECT_EQ("invalid value: integer `4`, expected variant index 0 <= i < 4", proto::variant_tag(4, purposes).error().text());
}

TEST(ImagePurposeJson, LowerCaseNames) {
  EXPECT_EQ(R"("favicon")", json_of(proto::ImagePurpose::Favicon));
  EXPECT_EQ(proto::ImagePurpose::Og, *proto::from_json_text<proto::ImagePurpose>(R"("og")"));
  // The same message as from the lookup itself, with the position added by the text reader; column
  // 4 is the closing quote.
  EXPECT_EQ("unknown variant `OG`, expected one of `icon`, `favicon`, `og`, `image` at line 1 column 4",
            json_error<proto::ImagePurpose>(R"("OG")"));
  EXPECT_EQ(std::optional<std::size_t>(3), proto::name_index(proto::kDiagramKeys, "image_dark"));
  // An unknown key gives an empty result and no error text, so a caller can skip it or report it
  // as it sees fit.
  EXPECT_FALSE(proto::name_index(proto::kDiagramKeys, "theme"));
}

}  // namespace
