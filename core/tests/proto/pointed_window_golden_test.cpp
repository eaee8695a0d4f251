// The bytes of the two replies that answer an earlier request: the elements
// the user pointed at, and the user's answer about app windows.
#include <gtest/gtest.h>

#include <string>

#include "core/proto/point.h"
#include "core/proto/server_msg.h"
#include "core/proto/window.h"
#include "core/tests/proto_support.h"

namespace {

using proto::ServerMsg;
using proto_test::cat;
using proto_test::expect_wire;
using proto_test::text_bytes;
using wire::Bytes;

using Chips = proto::Outcome<std::vector<point::Chip>>;
using Reply = proto::Outcome<window::WindowReply>;

constexpr std::uint8_t kWindowResult = 87;
constexpr std::uint8_t kPointed = 89;

TEST(PointedBytes, ChipsOrTheError) {
  expect_wire<ServerMsg>(ServerMsg::Pointed{7, Chips::failure("gone")}, cat({{kPointed, 0x07, 0x01}, text_bytes("gone")}));
  expect_wire<ServerMsg>(ServerMsg::Pointed{7, Chips::success({})}, Bytes{kPointed, 0x07, 0x00, 0x00});
  const point::Chip chip{300, "Save", std::string("Button"), std::nullopt, {0xFF, 0xD8}, 640, 2};
  expect_wire<ServerMsg>(ServerMsg::Pointed{1, Chips::success({chip})},
                         cat({{kPointed, 0x01, 0x00, 0x01, 0xAC, 0x02}, text_bytes("Save"), {0x01}, text_bytes("Button"),
                              {0x00, 0x02, 0xFF, 0xD8, 0x80, 0x05, 0x02}}));
}

TEST(WindowResultBytes, DoneAndWindows) {
  expect_wire<ServerMsg>(ServerMsg::WindowResult{2, Reply::success(window::WindowReply::Done{""})},
                         Bytes{kWindowResult, 0x02, 0x00, 0x00, 0x00});
  expect_wire<ServerMsg>(ServerMsg::WindowResult{2, Reply::failure("no")}, cat({{kWindowResult, 0x02, 0x01}, text_bytes("no")}));

  const window::WindowInfo info{5, -1, "A", "", "T", {1.0f, 0.0f, 0.0f, 0.0f}};
  const Bytes info_bytes = cat({{0x05, 0x01}, text_bytes("A"), text_bytes(""), text_bytes("T"),
                                {0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  const window::WindowReply free_and_held = window::WindowReply::Windows{
      {{info, std::nullopt}, {info, proto_test::test_id()}}, {true, false, true}};
  expect_wire<ServerMsg>(ServerMsg::WindowResult{3, Reply::success(free_and_held)},
                         cat({{kWindowResult, 0x03, 0x00, 0x01, 0x02}, info_bytes, {0x00}, info_bytes, {0x01},
                              proto_test::kIdBytes, {0x01, 0x00, 0x01}}));
}

}  // namespace
