// Devices, app windows, the debugger, pointing and the browser settings on the wire.
#include <gtest/gtest.h>

#include "core/proto/browser.h"
#include "core/proto/debug_action.h"
#include "core/proto/debugger.h"
#include "core/proto/device.h"
#include "core/proto/point.h"
#include "core/proto/window.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// Pins the bytes that device, window, debugger, pointing and browser records take on the wire,
// plus some of their JSON. Listed records run through the shared ProtoCodec checks, while the
// tests below compare chosen values with literal bytes and feed in bad bytes to see the error
// text. Fields follow each other without names: integers are base-128 varints, signed ones
// zigzagged, floats are four little-endian bytes, texts and lists start with a length, and
// optionals and variants start with a tag. Moving a field or renumbering a variant therefore
// breaks these expectations.
INSTANTIATE_TEST_SUITE_P(
    Devices, ProtoCodec,
    ::testing::Values(proto_checks::subject<device::DeviceApp>(), proto_checks::subject<device::BuildEnd>(),
                      proto_checks::subject<device::BuildState>(), proto_checks::subject<device::DeviceTouch>(),
                      proto_checks::subject<device::HandoffAsk>(), proto_checks::subject<device::DeviceState>(),
                      proto_checks::subject<device::SideButton>(), proto_checks::subject<device::Cutout>(),
                      proto_checks::subject<device::DeviceModel>(), proto_checks::subject<device::IosReadiness>(),
                      proto_checks::subject<device::AndroidReadiness>(), proto_checks::subject<device::Helper>(),
                      proto_checks::subject<device::BenchInfo>(), proto_checks::subject<device::DeviceAction>(),
                      proto_checks::subject<proto::LiveNote>()),
    proto_checks::subject_name);

// The first argument becomes the prefix of the generated test names, so it has to differ from the
// other ProtoCodec instantiations. subject_name supplies the suffix, which googletest requires to
// be unique within one suite.
INSTANTIATE_TEST_SUITE_P(
    Windows, ProtoCodec,
    ::testing::Values(proto_checks::subject<window::WindowInfo>(), proto_checks::subject<window::WindowAccess>(),
                      proto_checks::subject<window::WindowAsk>(), proto_checks::subject<window::Pickable>(),
                      proto_checks::subject<window::WindowAction>(), proto_checks::subject<window::WindowReply>(),
                      proto_checks::subject<window::WindowState>(), proto_checks::subject<debug::DebugStop>(),
                      proto_checks::subject<debug::DebugFrame>(), proto_checks::subject<debug::DebugVar>(),
                      proto_checks::subject<debug::DebugState>(), proto_checks::subject<debug::DebugAction>()),
    proto_checks::subject_name);

INSTANTIATE_TEST_SUITE_P(
    Pages, ProtoCodec,
    ::testing::Values(proto_checks::subject<point::Area>(), proto_checks::subject<point::Chip>(),
                      proto_checks::subject<point::Route>(), proto_checks::subject<proto::LoginView>(),
                      proto_checks::subject<proto::FlowView>(), proto_checks::subject<proto::ProjectBrowser>(),
                      proto_checks::subject<proto::BrowserChange>(), proto_checks::subject<proto::Visit>(),
                      proto_checks::subject<proto::AgentDomains>()),
    proto_checks::subject_name);

namespace {

using namespace proto_test;  // hex(), text_bytes(), cat() and the other byte helpers
using wire::WireError;

// Literal bytes catch what a round trip cannot: if encoder and decoder changed in the same way, a
// value would still come back equal, but it would no longer match these examples.
TEST(DeviceWire, ExamplesOfTheRecords) {
  // 300 exceeds seven bits, so it splits into the low bits 0x2c with the continuation bit (ac) and
  // then 300 >> 7 = 2. The float 10.0 is 0x41200000, stored low byte first as 00 00 20 41.
  expect_wire(device::DeviceTouch{300, 10.0f, 20.5f}, hex("ac 02 00 00 20 41 00 00 a4 41"));
  expect_wire(device::SideButton{device::BodyButton::VolumeUp, device::Side::Left, 120.0f, 60.5f},
                  hex("01 00 00 00 f0 42 00 00 72 42"));
  // 45000 needs three varint bytes: c8 holds the low seven bits, df the next seven, and 02 the
  // rest. 130 takes two, 82 01.
  expect_wire(device::BuildEnd{true, 2, 130, 45000}, hex("01 02 82 01 c8 df 02"));
  // The variant index 4 comes first, then the optional's own tag, then 42 as 2a. With no number
  // inside, the message shrinks to 04 00 instead of carrying a placeholder value.
  expect_wire(device::IosReadiness{device::IosReadiness::NoRuntime{42}}, hex("04 01 2a"));
  expect_wire(device::IosReadiness{device::IosReadiness::NoRuntime{}}, hex("04 00"));
  expect_wire(device::Cutout{device::Cutout::Island{125, 37, 11}}, hex("00 00 00 fa 42 00 00 14 42 00 00 30 41"));
  expect_wire(device::BuildState{1000, std::nullopt}, hex("e8 07 00"));
  expect_wire(device::BuildState{1000, device::BuildEnd{true, 2, 130, 45000}}, hex("e8 07 01 01 02 82 01 c8 df 02"));
  // Failed and Ready carry the same text here, so the leading index, 3 or 2, is the sole
  // difference between them on the wire.
  expect_wire(device::Helper{device::Helper::Failed{"no"}}, cat({{0x03}, text_bytes("no")}));
  expect_wire(device::Helper{device::Helper::Ready{"no"}}, cat({{0x02}, text_bytes("no")}));
  device::DeviceModel bare;
  // Non-zero points make their place visible among the zeros: they are two varints, followed by
  // three four-byte floats.
  bare.points = {1, 2};
  expect_wire(bare, hex("00 00 00 00 01 02 00000000 00000000 00000000 00 00"));
}

// Checks the exact bytes of a state whose optionals are empty, then fills three of them and checks
// the round trip.
TEST(DeviceWire, StateWithNothingOptional) {
  device::DeviceState s;
  s.phase = proto::LivePhase::Live;
  s.platform = device::Platform::Android;
  s.os = "14";
  s.points = {402, 874};
  s.scale = 3.0f;
  s.bezel = 12.0f;
  // 402 becomes 92 03 and 874 becomes ea 06. The float between scale (3.0, 00004040) and bezel
  // (12.0, 00004041) stays zero, which fixes the order of the three.
  expect_wire(s, cat({hex("02 01 00"), text_bytes("14"), hex("00 92 03 ea 06 00004040 00000000 00004041"),
                          hex("00 00 00 00 00 00 00 00 00 00 00")}));
  s.build = device::BuildState{5, std::nullopt};
  s.action = proto::LiveNote{3, "tap", std::nullopt};
  s.handoff = device::HandoffAsk{"q", "login"};
  auto back = wire::decode<device::DeviceState>(bytes_of(s));
  // The assertion has to stop the test on a failed decode, since the next line dereferences the
  // result.
  ASSERT_TRUE(back);
  EXPECT_EQ(s, *back);
}

// Separates two kinds of refusal: a byte other than 0 or 1 in a bool gives the BadBool text, while
// an enum value or variant index out of range gives the general "Decoding failed".
TEST(DeviceWire, Refusals) {
  struct Case { const char* name; std::string error; };
  const Case cases[] = {
      {"build end with ok 2", wire_error<device::BuildEnd>(hex("02 00 00 00"))},
      {"app state 3", wire_error<device::DeviceApp>(cat({text_bytes("a"), text_bytes("b"), {0x03}}))},
      {"action index 9", wire_error<device::DeviceAction>(hex("09"))},
      {"turn on with choice 2", wire_error<device::DeviceAction>(hex("00 02 00"))},
      {"logs with a flag 2", wire_error<device::DeviceAction>(hex("07 02 00"))},
      {"bench install 2", wire_error<device::BenchInstall>(hex("02"))},
      {"platform 2", wire_error<device::Platform>(hex("02"))},
  };
  // Entries pair with cases by index and the loop runs over the length of cases, so a new case
  // needs its expected text at the same position here.
  const std::string want[] = {wire_text(WireError::BadBool), "Decoding failed", "Decoding failed",
                              "Decoding failed", wire_text(WireError::BadBool), "Decoding failed",
                              "Decoding failed"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(want[i], cases[i].error);
  }
  // These are the accepted neighbours of two refused inputs: the flag byte 02 after index 07 fails
  // where 01 passes, and BenchInstall stops at 1.
  expect_wire(device::DeviceAction{device::DeviceAction::Logs{true, false}}, hex("07 01 00"));
  expect_wire(device::BenchInstall::Runtime, hex("01"));
}

// Covers signed numbers, raw float frames, variants with and without payload, and a reply wrapped
// in proto::Outcome.
TEST(WindowWire, RecordsAndReplies) {
  window::WindowInfo w{7, -1, "Notes", "", "", {0.5f, -1440.0f, 800.0f, 600.0f}};
  // Zigzag coding maps -1 to 1, so the second number is the single byte 01. The frame has a fixed
  // size and therefore no count before its four floats; -1440.0 is 0000b4c4.
  expect_wire(w, cat({hex("07 01"), text_bytes("Notes"), hex("00 00 0000003f 0000b4c4 00004844 00001644")}));
  expect_wire(window::WindowAction{window::WindowAction::Grant{300}}, hex("01 ac 02"));
  expect_wire(window::WindowAction{window::WindowAction::Reopen{}}, hex("07"));
  EXPECT_EQ("Decoding failed", wire_error<window::WindowAction>(hex("08")));
  // Index 1, then an empty window list as count 00, then the three access bools. The next index,
  // 02, is refused below.
  expect_wire(window::WindowReply{window::WindowReply::Windows{{}, {true, false, true}}}, hex("01 00 01 00 01"));
  EXPECT_EQ("Decoding failed", wire_error<window::WindowReply>(hex("02")));
  EXPECT_EQ(wire_text(WireError::BadBool), wire_error<window::WindowAccess>(hex("01 02 00")));
  // A failed outcome is tag 01 followed by the error text, with nothing of the reply type after
  // it.
  expect_wire(proto::Outcome<window::WindowReply>::failure("no window"), cat({{0x01}, text_bytes("no window")}));
  expect_wire(window::WindowAsk{9, "read", std::nullopt}, cat({{0x09}, text_bytes("read"), {0x00}}));
}

// Equality compares the frame as floats, not as bytes, so a record holding NaN differs even from
// itself. A round-trip check by equality would fail on such a value although the bytes were right.
TEST(WindowFrame, NaNNeverEqualsItself) {
  window::WindowInfo a;
  a.frame[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(a, a);
}

// Follows one state as it gains a frame and an exit code, then checks the limits of the action and
// step indices.
TEST(DebugWire, StateAndActions) {
  debug::DebugState s;
  s.adapter = "Node";
  s.program = "x";
  // An absent exit code and an empty frame list each take one zero byte among the ten at the end.
  expect_wire(s, cat({{0x00}, text_bytes("Node"), text_bytes("x"), hex("00 00 00 00 00 00 00 00 00 00")}));
  s.exit_code = -1;
  s.frames = {{"main", "a.js", 300}};
  expect_wire(s, cat({{0x00}, text_bytes("Node"), text_bytes("x"), {0x00, 0x01}, text_bytes("main"), text_bytes("a.js"), hex("ac 02"),
                          hex("00 00 00 00 01 01 00 00 00")}));
  s.exit_code = 1;
  const Bytes one = bytes_of(s);
  // Three zero bytes follow the exit code, so it sits at end - 5 and end - 4. The value 1 zigzags
  // to 2, which keeps it distinct from -1 above.
  EXPECT_EQ(Bytes({0x01, 0x02}), Bytes(one.end() - 5, one.end() - 3));
  expect_wire(debug::DebugAction{debug::DebugAction::Step{debug::DebugStep::Out}}, hex("03 02"));
  expect_wire(debug::DebugAction{debug::DebugAction::Stop{}}, hex("04"));
  EXPECT_EQ("Decoding failed", wire_error<debug::DebugAction>(hex("05")));
  // Index 3 is a valid action, but its step stops at 2 (Out), so the refusal comes from the nested
  // enum.
  EXPECT_EQ("Decoding failed", wire_error<debug::DebugAction>(hex("03 03")));
  EXPECT_EQ("Decoding failed", wire_error<debug::DebugState>(cat({{0x04}, text_bytes("a"), text_bytes("b")})));
}

// Covers area variants, a chip with its optionals empty, and the length check on a session id
// inside a route.
TEST(PointWire, AreasChipsAndRoutes) {
  expect_wire(point::Area{point::Area::Point{1.5f, 2.0f}}, hex("00 0000c03f 00000040"));
  // A stroke carries a count before its points, so an empty one is still two bytes. A single point
  // needs no count.
  expect_wire(point::Area{point::Area::Stroke{}}, hex("02 00"));
  expect_wire(point::Area{point::Area::Stroke{{{1.0f, 2.0f}}}}, hex("02 01 0000803f 00000040"));
  expect_wire(point::Chip{9, "button", std::nullopt, std::nullopt, {}, 0, 0},
                  cat({{0x09}, text_bytes("button"), hex("00 00 00 00 00")}));
  expect_wire(point::Route{test_id(), std::string("a.tsx")}, cat({kIdBytes, {0x01}, text_bytes("a.tsx")}));

  Bytes short_id = cat({kIdBytes, {0x00}});
  // The id is written behind its length byte, 16. A length of 15 is refused by itself, whatever
  // could be read from the bytes after it.
  short_id[0] = 15;
  EXPECT_EQ("Decoding failed", wire_error<point::Route>(short_id));
  // The extra byte gives a 17-byte id enough data and still leaves an optional tag, so the refusal
  // is about the length and not about running out of input.
  Bytes long_id = cat({kIdBytes, {0x00, 0x00}});
  long_id[0] = 17;
  EXPECT_EQ("Decoding failed", wire_error<point::Route>(long_id));
  EXPECT_EQ(wire_text(WireError::BadOptionTag),
            wire_error<point::Route>(cat({kIdBytes, {0x02}})));

  using Pointed = proto::Outcome<std::vector<point::Chip>>;
  expect_wire(Pointed::success({}), hex("00 00"));
  // The list announces five chips but one byte remains, so decoding ends with UnexpectedEnd.
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd), wire_error<Pointed>(hex("00 05 01")));
}

// Fixes the order of the lists in a project record and the two-byte form of a long list count.
TEST(BrowserSettingsWire, ProjectsLoginsAndFlows) {
  proto::ProjectBrowser bare;
  bare.project = "/p";
  expect_wire(bare, cat({text_bytes("/p"), hex("00 00 00 00")}));
  proto::ProjectBrowser p = bare;
  p.flows = {{"f", "d", {}, 2, std::nullopt}};
  p.logins = {{"me", {"a.io"}, 5, true}};
  // Logins precede flows on the wire, whatever order the test fills them in. The 00 after the
  // project text is the empty sites list.
  expect_wire(p, cat({text_bytes("/p"), {0x00, 0x01}, text_bytes("me"), {0x01}, text_bytes("a.io"), {0x05, 0x01}, {0x01},
                          text_bytes("f"), text_bytes("d"), {0x00, 0x02, 0x00}, {0x00}}));
  p.sites.assign(200, "x");
  const Bytes b = bytes_of(p);
  // The text "/p" takes three bytes with its length, so the sites count starts at offset 3. 200 is
  // c8 01: 72 with the continuation bit, then 1.
  EXPECT_EQ(Bytes({0xc8, 0x01}), Bytes(b.begin() + 3, b.begin() + 5));
  // The JSON key is "default", a C++ keyword, so it cannot be the name of the member itself.
  EXPECT_EQ(R"({"name":"me","sites":["a.io"],"updated_at":5,"default":true})", json_of(p.logins[0]));
}

// Index 6 takes a bool, so 06 02 fails on the payload with BadBool, while 07 fails on the index
// with the general text.
TEST(BrowserChangeWire, VariantsAndRefusals) {
  expect_wire(proto::BrowserChange{proto::BrowserChange::RenameLogin{"a", "b"}}, cat({{0x02}, text_bytes("a"), text_bytes("b")}));
  expect_wire(proto::BrowserChange{proto::BrowserChange::DefaultLogin{}}, hex("03 00"));
  expect_wire(proto::BrowserChange{proto::BrowserChange::VisualAudit{true}}, hex("06 01"));
  EXPECT_EQ("Decoding failed", wire_error<proto::BrowserChange>(hex("07")));
  EXPECT_EQ(wire_text(WireError::BadBool), wire_error<proto::BrowserChange>(hex("06 02")));
}

// Shows which keys a reader may leave out: `other` becomes 0 and three more stay unset, while
// `hosts` and `opened` are required. The unknown key `later` is ignored.
TEST(AgentDomainsJson, WhatMayBeMissing) {
  auto d = proto::from_json_text<proto::AgentDomains>(
      R"({"session":"67e55044-10b1-426f-9247-bb680e5fe0c8","hosts":[{"host":"a.io","first":1,"last":2,)"
      R"("count":3,"agent":1,"person":1,"page":1,"opened":true,"later":0}]})");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(0u, d->other);
  EXPECT_FALSE(d->agent || d->cli || d->project);
  EXPECT_EQ(3u, d->hosts[0].count);
  // A missing field is noticed when the object closes, so column 50 is the position of the final
  // brace.
  EXPECT_EQ("missing field `hosts` at line 1 column 50",
            json_error<proto::AgentDomains>(R"({"session":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"));
  EXPECT_EQ("missing field `opened` at line 1 column 71",
            json_error<proto::Visit>(R"({"host":"a","first":1,"last":2,"count":3,"agent":1,"person":1,"page":1})"));
}

}  // namespace
