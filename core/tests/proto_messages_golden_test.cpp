// The byte examples of the protocol: requests, replies and the live-target,
// browser-call and keep-awake payloads, each written and read exactly.
#include <gtest/gtest.h>

#include <string>

#include "core/proto/awake_change.h"
#include "core/proto/browser_call.h"
#include "core/proto/client_msg.h"
#include "core/proto/live_target.h"
#include "core/proto/server_msg.h"
#include "core/proto/requests.h"
#include "core/proto/router.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;
using wire::Bytes;

using proto_test::bytes_of;

// Pins the wire format by comparing hand-written hex with what the codec writes and reads. hex()
// turns the text into bytes, expect_wire checks both directions for valid values, and wire_error
// supplies the error text for input that must be refused. A message starts with the index of its
// kind as a variable-length integer, seven bits per byte with the low group first, and its fields
// follow without names or padding. The tests share only this session id, which hex() inserts for
// "S". The instantiation at the end runs the generated checks over the payload records.
const proto::SessionId& kS = proto_test::test_id();

// The bytes of `hex` ("0E FF"); "S" stands for the 17 bytes of the session id kS.
Bytes hex(std::string_view text) {
  // The text must hold two-digit pairs, spaces and "S"; std::stoi throws on a pair that starts
  // with any other letter beyond F. Empty text gives an empty buffer, which the refusal tables use
  // as a frame without an index.
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (text[i] == 'S') {
      // The length 16 goes before the id's bytes, because an id travels as a counted byte string.
      // The prefix is fixed here, so it holds only while test_id() has 16 bytes.
      out.push_back(0x10);
      out.insert(out.end(), kS.bytes.begin(), kS.bytes.end());
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    // Steps over the pair's second digit; the loop's own increment passes the first.
    ++i;
  }
  return out;
}

// These texts are compared whole with the codec's error, so rewording a message there fails the
// tests here. They also tell apart input that ran out from input that was complete but held a bad
// value.
constexpr const char* kEnd = "Hit the end of buffer, expected more data";
constexpr const char* kRefused = "Decoding failed";
constexpr const char* kBadBool = "Found a bool that wasn't 0 or 1";
constexpr const char* kBadOption = "Found an Option discriminant that wasn't 0 or 1";
constexpr const char* kBadUtf8 = "Tried to parse invalid utf-8";

// Callers name T when they pass one alternative, such as ClientMsg::Ping. Deduction would
// otherwise pick the alternative itself, and the kind's index would be missing from the bytes.
template <class T>
void expect_wire(const T& value, const Bytes& want) {
  EXPECT_EQ(want, bytes_of(value)) << proto::debug_text(value);
  // Decoding starts from the expected bytes, not from the encoder's output, so a mistake made
  // alike in both directions still shows.
  auto back = wire::decode<T>(want);
  // ASSERT leaves this function on a failed decode, before the next line dereferences a missing
  // value. The calling test carries on with its next example.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(*back == value) << proto::debug_text(*back);
}

// --- Requests ---

TEST(RequestBytes, Examples) {
  expect_wire<ClientMsg>(ClientMsg::Resize{kS, 120, 40}, hex("06 S 78 28"));
  // One byte of index, 17 of session id and one for each size: 120 and 40 are below 128, so each
  // fits a single byte.
  EXPECT_EQ(20u, bytes_of<ClientMsg>(ClientMsg::Resize{kS, 120, 40}).size());
  expect_wire<ClientMsg>(ClientMsg::Ping{}, hex("12"));
  expect_wire<ClientMsg>(ClientMsg::ListSessions{}, hex("01"));
  // An absent optional is the single tag 00. A present one is 01 and then its value, so the next
  // example ends in 01 01.
  expect_wire<ClientMsg>(ClientMsg::SetPhoneAccess{}, hex("14 00"));
  expect_wire<ClientMsg>(ClientMsg::SetPhoneAccess{true}, hex("14 01 01"));
  expect_wire<ClientMsg>(ClientMsg::Hello{}, hex("00 42 01"));
  expect_wire<ClientMsg>(ClientMsg::ListPipelineRuns{}, hex("62"));
  // Indexes from 128 up need two bytes: 82 01 is 2 + 1 * 128 = 130.
  expect_wire<ClientMsg>(ClientMsg::ListMachines{}, hex("82 01"));
  expect_wire<ClientMsg>(ClientMsg::PairPhone{false}, hex("9D 01 00"));
  // 87 01 is index 135, 03 counts the letters of "vps", and B8 17 is the port: 56 + 23 * 128 =
  // 3000.
  expect_wire<ClientMsg>(ClientMsg::OpenPort{"vps", 3000}, hex("87 01 03 76 70 73 B8 17"));
  expect_wire<ClientMsg>(ClientMsg::GetCloudHandoff{}, hex("AD 01"));
  // A theme is written directly after the index: three colours of three bytes, then the palette.
  expect_wire<ClientMsg>(ClientMsg::SetTheme{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {{255, 0, 128}}}},
                         hex("10 01 02 03 04 05 06 07 08 09 01 FF 00 80"));
}

// Index 01 has no fields, so decoding is complete before FF is reached. What is left in the buffer
// is not an error.
TEST(RequestBytes, TrailingBytesAreIgnored) {
  auto v = wire::decode<ClientMsg>(hex("01 FF"));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is<ClientMsg::ListSessions>());
}

TEST(RequestBytes, Refusals) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* error;
  };
  // Most rows are valid up to the one byte or count under test, so the expected text shows which
  // check stopped the decoder. The 15-byte id is complete, so it fails for its length, while the
  // id cut short fails for missing data. Index 174 lies just past 173, which the examples above
  // accept.
  const Case cases[] = {
      {"index 174", "AE 01", kRefused},
      {"empty frame", "", kEnd},
      {"Shutdown with flag 2", "11 02", kBadBool},
      {"SetPhoneAccess with option tag 2", "14 02", kBadOption},
      {"Kill with an id of 15 bytes", "07 0F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E", kRefused},
      {"Kill with an id cut short", "07 10 00 01 02", kEnd},
      {"Rename with a name that is not UTF-8", "09 S 01 01 FF", kBadUtf8},
      {"HookEvent with agent kind 10", "0D S 0A 00", kRefused},
      {"Hello with client kind 7", "00 42 07", kRefused},
      {"ActOnDuplicate without its payload", "80 01", kEnd},
      {"JoinAccountFleet with flag 2", "AC 01 02", kBadBool},
      {"ContinueOnMachine with option tag 2", "9A 01 S 01 6D 02", kBadOption},
      {"SendText counting more ids than bytes", "1C FF FF FF FF 0F", kEnd},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since all rows share one assertion line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, proto_test::wire_error<ClientMsg>(hex(c.bytes)));
  }
}

TEST(RequestBytes, PayloadRecordsOfOtherFeatures) {
  expect_wire<ClientMsg>(ClientMsg::CliAction{proto::AgentKind::Claude, shipyard::Action::Pin{"1.2.3"}},
                         hex("65 00 02 05 31 2E 32 2E 33"));
  expect_wire<ClientMsg>(ClientMsg::ActOnDuplicate{"k", intel::SignalAct::Dismiss}, hex("80 01 01 6B 02"));
  // Dismiss is 02 and the value after it is refused, which marks the end of that enumeration.
  EXPECT_EQ(kRefused, proto_test::wire_error<ClientMsg>(hex("80 01 01 6B 03")));
  // A routine for a target past the last.
  Bytes routine = bytes_of<ClientMsg>(ClientMsg::AddRoutine{});
  // Patching by position from the end relies on the target and the flag being the last two bytes.
  // A field added behind them would move the target; this check can stop the test before a
  // different byte is changed.
  ASSERT_EQ(0x00, routine[routine.size() - 2]);  // the target Agent, then the flag
  routine[routine.size() - 2] = 0x02;
  EXPECT_EQ(kRefused, proto_test::wire_error<ClientMsg>(routine));
  // A package whose bundle claims more bytes than remain.
  EXPECT_EQ(kEnd, proto_test::wire_error<ClientMsg>(hex("9C 01 00 00 00 00 FF FF FF FF 0F 01 02")));
}

TEST(RequestBytes, AutomationRules) {
  // SimulateRule of project "/p" with a rule whose every field is at its default.
  expect_wire<ClientMsg>(ClientMsg::SimulateRule{"/p", {}}, hex("5E 02 2F 70 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(kRefused, proto_test::wire_error<ClientMsg>(hex("5E 02 2F 70 00 00 0B 00 00 00 00 00 00 00 00 00")));  // when 11
  EXPECT_EQ(kBadBool, proto_test::wire_error<ClientMsg>(hex("5E 02 2F 70 00 00 00 02 00 00 00 00 00 00 00 00")));  // changed 2
  // The empty error text means the input decodes. 255 takes one plain byte here: read as a
  // variable-length integer, FF would run on into the next byte and leave the rule one byte short.
  EXPECT_EQ("", proto_test::wire_error<ClientMsg>(hex("5E 02 2F 70 00 00 00 00 FF 00 00 00 00 00 00 00")));        // times 255
  // The 01 announces one action, so this input is a byte longer than the others, and 0A is that
  // action's index.
  EXPECT_EQ(kRefused, proto_test::wire_error<ClientMsg>(hex("5E 02 2F 70 00 00 00 00 00 00 00 00 01 0A 00 00 00")));  // action 10
}

TEST(RequestBytes, DevicesAndWindows) {
  // Index 75, call number 1, the session, then the action: 01 for Grant and AC 02 for 44 + 2 * 128
  // = 300.
  expect_wire<ClientMsg>(ClientMsg::WindowCall{1, kS, window::WindowAction::Grant{300}}, hex("75 01 S 01 AC 02"));
  expect_wire<ClientMsg>(ClientMsg::DeviceCall{1, kS, device::DeviceAction::Logs{true, false}}, hex("66 01 S 07 01 00"));
  EXPECT_EQ(kBadBool, proto_test::wire_error<ClientMsg>(hex("66 01 S 07 01 02")));
  EXPECT_EQ(kRefused, proto_test::wire_error<ClientMsg>(hex("66 01 S 09")));
  // The first 01 says that an install is present and the second is Runtime. The refusal below
  // changes the second, so it reports a bad value and not a bad option tag.
  expect_wire<ClientMsg>(ClientMsg::Bench{false, device::BenchInstall::Runtime}, hex("67 00 01 01"));
  EXPECT_EQ(kRefused, proto_test::wire_error<ClientMsg>(hex("67 00 01 02")));
}

TEST(RequestBytes, PointedAreas) {
  // Floats are four raw bytes, lowest first: 1.5 is 0x3FC00000 and becomes 00 00 C0 3F. Both
  // numbers are exact in binary, so comparing for equality is sound.
  expect_wire<ClientMsg>(ClientMsg::PointAt{1, kS, point::Area::Point{1.5f, 2.0f}},
                         hex("78 01 S 00 00 00 C0 3F 00 00 00 40"));
  expect_wire<ClientMsg>(ClientMsg::PointAt{1, kS, point::Area::Stroke{}}, hex("78 01 S 02 00"));
}

TEST(RequestBytes, AnAnnouncedCountReservesNothing) {
  // The count is nine groups of seven set bits, 2^63 - 1, with no entries behind it. A decoder
  // that reserved memory from the count would ask for far more than the limit below.
  const Bytes huge = hex("1C FF FF FF FF FF FF FF FF 7F");
  // Tracking starts after the input is built and stops before the assertions, so that their own
  // allocations are not measured.
  proto_checks::start_tracking();
  auto v = wire::decode<ClientMsg>(huge);
  const std::size_t largest = proto_checks::stop_tracking();
  EXPECT_FALSE(v);
  EXPECT_LT(largest, 4096u);
}

TEST(RequestBytes, PathsThatAreNotUtf8CannotBeSent) {
  ClientMsg clean = ClientMsg::CleanWorktrees{{std::filesystem::path("/w/\xFF")}, false};
  // A path that cannot be written as UTF-8 makes encode return an error; the name is not altered
  // to fit.
  EXPECT_EQ("Encoding failed", wire::encode(clean).error().text());
}

TEST(RequestBytes, RequestsThatTheDispatcherJudgeStillDecode) {
  // RunPipeline with queue set decodes; whether an agent may send it is not the decoder's concern.
  for (const char* queue : {"00", "01"}) {
    auto v = wire::decode<ClientMsg>(hex(std::string("61 02 2F 77 01 70 01 74 00 ") + queue + " 00"));
    ASSERT_TRUE(v) << v.error().text();
    // The second character of "00" or "01" is the flag's digit, so the expected value comes from
    // the same text that was put into the frame.
    EXPECT_EQ(queue[1] == '1', v->get_if<ClientMsg::RunPipeline>()->queue);
  }
  // A subagent name of 81 characters, or with a dot, decodes; the daemon judges it.
  ClientMsg follow = ClientMsg::FollowSubagent{kS, std::string(81, 'a') + ".", true};
  // The expected bytes come from the encoder itself, so the byte comparison proves nothing here.
  // The value of this call lies in decoding the 82-character name and getting an equal request
  // back.
  expect_wire(follow, bytes_of(follow));
}

// --- Live targets, browser calls, keep-awake changes ---

TEST(PayloadBytes, Examples) {
  expect_wire<proto::LiveTarget>(proto::LiveTarget::Device{kS}, hex("01 S"));
  expect_wire<proto::BrowserCall>(proto::BrowserCall::Back{}, hex("01"));
  // 0A is Wait, 00 its Text form, 01 the number of strings, 05 the length of "hello", and 88 27
  // the time: 8 + 39 * 128 = 5000.
  expect_wire<proto::BrowserCall>(proto::BrowserCall::Wait{proto::WaitFor::Text{{"hello"}}, 5000},
                                  hex("0A 00 01 05 68 65 6C 6C 6F 88 27"));
  expect_wire<proto::BrowserCall>(proto::BrowserCall::Fill{{}, true, false}, hex("0F 00 01 00"));
  expect_wire<proto::AwakeChange>(proto::AwakeChange::Temp{}, hex("01 00"));
  // The three equal bytes mean different things: the kind Temp, an end that is present, and the
  // end QueueEmpty.
  expect_wire<proto::AwakeChange>(proto::AwakeChange::Temp{proto::AwakeEnd::QueueEmpty{}}, hex("01 01 01"));
  expect_wire<proto::AwakeChange>(proto::AwakeChange::Recheck{}, hex("05"));
  // A payload written directly after the request's index adds no bytes of its own.
  expect_wire<ClientMsg>(ClientMsg::SetAwake{proto::AwakeChange::Recheck{}}, hex("45 05"));
}

TEST(PayloadBytes, Refusals) {
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::LiveTarget>(hex("04 S")));
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::BrowserCall>(hex("18")));
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::BrowserCall>(hex("14 00 00 01 03")));  // Matrix with page theme 3
  // The accepted twin of the case above: page theme 2 passes where 3 is refused, so the refusal
  // comes from that last byte alone.
  EXPECT_EQ("", proto_test::wire_error<proto::BrowserCall>(hex("14 00 00 01 02")));
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::BrowserCall>(hex("17 01 06 00 00")));  // Mock with state 6
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::BrowserCall>(hex("0A 06 00")));        // WaitFor index 6
  // FF FF 04 is 127 + 127 * 128 + 4 * 16384 = 81919, above the 65535 that 16 bits hold. The third
  // byte has room for two bits of value, so this fails as an integer and not as a refused record.
  EXPECT_EQ("A variable-length integer did not end within the bytes its width allows",
            proto_test::wire_error<proto::BrowserCall>(hex("0D 01 FF FF 04 00")));  // Tab past 16 bits
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::AwakeChange>(hex("00 03")));
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::AwakeChange>(hex("02 03")));
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::AwakeChange>(hex("06")));
  EXPECT_EQ(kRefused, proto_test::wire_error<proto::AwakeChange>(hex("01 01 04")));
}

// --- Replies and events ---

TEST(ReplyBytes, Examples) {
  expect_wire<ServerMsg>(ServerMsg::Pong{}, hex("0E"));
  expect_wire<ServerMsg>(ServerMsg::Clipboard{"abc"}, hex("0C 03 61 62 63"));
  expect_wire<ServerMsg>(ServerMsg::Error{"x"}, hex("0D 01 78"));
  expect_wire<ServerMsg>(ServerMsg::Focus{}, hex("11 00"));
  // 66 is 42, 4242 is 92 21 (18 + 33 * 128), 1000 is E8 07 (104 + 7 * 128), and 3 is one byte.
  expect_wire<ServerMsg>(ServerMsg::Welcome{66, 4242, 1000, 3}, hex("00 42 92 21 E8 07 03"));
  expect_wire<ServerMsg>(ServerMsg::Resized{kS, 200, 50}, hex("07 S C8 01 32"));
  expect_wire<ServerMsg>(ServerMsg::Snapshot{kS, 80, 24, {}, true}, hex("05 S 50 18 00 01"));
  expect_wire<ServerMsg>(ServerMsg::Restored{kS, 300}, hex("14 S AC 02"));
  expect_wire<ServerMsg>(ServerMsg::Notice{kS, proto::NoticeKind::Warning, "hi", ""}, hex("0B S 05 02 68 69 00"));
  expect_wire<ServerMsg>(ServerMsg::Web{"u", std::nullopt}, hex("10 01 01 75 00"));
  expect_wire<ServerMsg>(ServerMsg::Cleaned{2, 300, {}, {"e"}}, hex("1D 02 AC 02 00 01 01 65"));
  expect_wire<ServerMsg>(ServerMsg::CentralFailed{7, "bad"}, hex("2A 01 07 03 62 61 64"));
  expect_wire<ServerMsg>(ServerMsg::PipelineStarted{}, hex("47 00"));
  expect_wire<ServerMsg>(ServerMsg::PipelineStarted{"r1"}, hex("47 01 02 72 31"));
  // An outcome is 00 and the value, or 01 and the error text. The port therefore appears twice on
  // success, and on failure the second one gives way to "x".
  expect_wire<ServerMsg>(ServerMsg::MachinePort{"m", 3000, proto::Outcome<std::uint16_t>::success(3000)},
                         hex("63 01 6D B8 17 00 B8 17"));
  expect_wire<ServerMsg>(ServerMsg::MachinePort{"m", 3000, proto::Outcome<std::uint16_t>::failure("x")},
                         hex("63 01 6D B8 17 01 01 78"));
  expect_wire<ServerMsg>(ServerMsg::ArtifactChanged{"a", 1}, hex("72 01 61 01"));
  expect_wire<ServerMsg>(ServerMsg::CloudLink{proto::Outcome<std::string>::failure("no")}, hex("77 01 02 6E 6F"));
  expect_wire<ServerMsg>(ServerMsg::Routed{5, std::nullopt}, hex("5B 05 00"));
  expect_wire<ServerMsg>(ServerMsg::Routed{300, std::nullopt}, hex("5B AC 02 00"));
  expect_wire<ServerMsg>(ServerMsg::FleetJoin{}, hex("76 00"));
  expect_wire<ServerMsg>(ServerMsg::Suggestions{{}, true}, hex("42 00 01"));
  // The two halves of a pair follow each other with no count: the session id, then the path as a
  // counted string.
  expect_wire<ServerMsg>(ServerMsg::Unpacked{proto::Outcome<std::pair<proto::SessionId, std::filesystem::path>>::success(
                             {kS, "/w"})},
                         hex("6C 00 S 02 2F 77"));
}

TEST(ReplyBytes, LiveFrameFloatsAreLittleEndian) {
  ServerMsg frame = ServerMsg::LiveFrame{proto::LiveTarget::Browser{kS}, 1, {0xFF}, 2, 3, 1280.0f, 0.5f};
  // 01 FF is the frame's data with its length. The floats end the message: 1280 is 0x44A00000,
  // written 00 00 A0 44, and 0.5 is 0x3F000000.
  expect_wire(frame, hex("30 00 S 01 01 FF 02 03 00 00 A0 44 00 00 00 3F"));
}

TEST(ReplyBytes, PluginPanelWithoutSessionOrProject) {
  ServerMsg panel = ServerMsg::PluginPanel{1, "p", "q", std::nullopt, std::nullopt, {}};
  // decltype takes the result's type from the field, so the test need not spell it out. The two 00
  // bytes in the expected text are the absent session and project; 01 01 78 is this failure.
  panel.get_if<ServerMsg::PluginPanel>()->result = decltype(ServerMsg::PluginPanel::result)::failure("x");
  expect_wire(panel, hex("53 01 01 70 01 71 00 00 01 01 78"));
}

TEST(ReplyBytes, Refusals) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* error;
  };
  // Replies number their kinds apart from requests: 78 is refused here, while as a request it is
  // PointAt.
  const Case cases[] = {
      {"index 120", "78", kRefused},
      {"empty payload", "", kEnd},
      {"Notice of kind 6", "0B S 06 00 00", kRefused},
      {"Resized cut after cols", "07 S C8 01", kEnd},
      {"Snapshot with live 2", "05 S 50 18 00 02", kBadBool},
      {"Web with option tag 2", "10 02", kBadOption},
      {"CloudLink with outcome index 2", "77 02", kRefused},
      {"Firing whose asks is 2", "44 01 69 01 74 01 62 02", kBadBool},
      {"Routed with option tag 2", "5B 05 02", kBadOption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, proto_test::wire_error<ServerMsg>(hex(c.bytes)));
  }
}

TEST(ReplyBytes, LastKindAndTrailingBytes) {
  auto last = wire::decode<ServerMsg>(hex("77 01 02 6E 6F"));
  ASSERT_TRUE(last);
  // 77 is 119, the highest index accepted. Together with the refusal of 120 above it fixes where
  // the list ends, so a new reply kind at the end means changing both tests.
  EXPECT_EQ(119u, last->index());
  auto pong = wire::decode<ServerMsg>(hex("0E FF"));
  ASSERT_TRUE(pong);
  EXPECT_TRUE(pong->is<ServerMsg::Pong>());
}

TEST(ReplyBytes, BoardWithAPathThatIsNotUtf8CannotBeSent) {
  // The bad byte sits in the board's own path and the rest is empty, so the path is what stops the
  // encoder.
  ServerMsg board = ServerMsg::Board{std::filesystem::path("/p/\xFF"), {}};
  EXPECT_EQ("Encoding failed", wire::encode(board).error().text());
}

}  // namespace

// Runs the ProtoCodec suite once per record. subject_name supplies the test names, which
// GoogleTest requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Payloads, ProtoCodec,
                         ::testing::Values(proto_checks::subject<proto::BrowserCall>(),
                                           proto_checks::subject<proto::LiveTarget>(),
                                           proto_checks::subject<proto::WaitFor>(),
                                           proto_checks::subject<proto::FillField>(),
                                           proto_checks::subject<proto::AwakeChange>(),
                                           proto_checks::subject<proto::AwakeEnd>(),
                                           proto_checks::subject<proto::ColorTheme>(),
                                           proto_checks::subject<memory::Edit>(),
                                           proto_checks::subject<proto::Welcome>(),
                                           proto_checks::subject<router::Pick>()),
                         proto_checks::subject_name);
