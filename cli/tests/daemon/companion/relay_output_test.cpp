// A terminal's output on its way to the phone: the relay writes its
// records itself, and they must be exactly what the phone's record of the
// same message is, whatever the bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/records.h"
#include "cli/daemon/companion/session.h"
#include "core/companion/frames.h"
#include "core/frame.h"
#include "core/json.h"
#include "core/proto/server_msg.h"

namespace {

using Json = nlohmann::ordered_json;
using proto::ServerMsg;

// Runs the relay on its own thread between two socket pairs, writes one Output message per case on
// the daemon's side and reads the phone's frames back in the same order. The expected text comes
// from event_json and a compact dump, so the relay's own writing is compared byte for byte with
// the general path.
const proto::SessionId kAgent = *proto::SessionId::parse("0f6b2c3e-8d1a-4b5c-9e7f-1a2b3c4d5e6f");

wire::Bytes bytes_of(std::string_view text) { return wire::Bytes(text.begin(), text.end()); }

std::string text_of(const companion::Frame& f) { return std::string(f.payload.begin(), f.payload.end()); }

TEST(RelayOutput, EachOutputRecordIsTheDumpOfItsPhoneRecordAndTheLanguageComesFirst) {
  int daemon[2], phone[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, daemon));
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, phone));
  UniqueFd daemon_side(daemon[0]), phone_side(phone[0]);
  auto link = companion::PhoneLink::open(phone[1]);
  ::close(phone[1]);
  ASSERT_TRUE(link);
  // The descriptor goes in as a number and is wrapped inside the thread, so the relay owns
  // daemon[1] and the test must not close it.
  std::thread relay([link = *link, fd = daemon[1]] { companion::relay(link, UniqueFd(fd)); });

  // All 256 values in order, so quotes, backslashes, control characters and bytes that are not
  // valid UTF-8 each pass through the record's escaping.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // What each output is, and what the phone is sent of it once its
  // pictures are out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text\r\n", "plain text\r\n"},
      {"", ""},
      {every_byte, every_byte},
      {"\xff\xfe not UTF-8 \xc3", "\xff\xfe not UTF-8 \xc3"},
      {"\x1b[31mred\x1b[0m \x1b]0;title\a", "\x1b[31mred\x1b[0m \x1b]0;title\a"},
      {"a\x1b_Ga=T;QUJD\x1b\\b", "ab"},
      {"x\x1b]1337;File=inline=1:QUJD\ay", "xy"},
      {std::string(100000, 'z') + "\"\\", std::string(100000, 'z') + "\"\\"},
  };
  // Every message is sent before the first read. Each must give exactly one record, even the empty
  // output.
  for (const auto& [sent, _] : cases) {
    ASSERT_TRUE(frame::write_message(daemon_side.get(), ServerMsg{ServerMsg::Output{kAgent, bytes_of(sent)}}));
  }
  Result<std::optional<companion::Frame>> first = companion::read_frame(phone_side.get());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(R"({"t":"lang","lang":"en"})", text_of(**first));
  for (const auto& [sent, seen] : cases) {
    Result<std::optional<companion::Frame>> got = companion::read_frame(phone_side.get());
    // Escaped to ASCII with bad bytes replaced, because a strict dump throws on text that is not
    // UTF-8.
    ASSERT_TRUE(got && *got) << "no record for " << Json(sent).dump(-1, ' ', true, Json::error_handler_t::replace);
    EXPECT_EQ(0, (*got)->kind);
    const std::optional<Json> record = companion::event_json(ServerMsg{ServerMsg::Output{kAgent, bytes_of(seen)}});
    ASSERT_TRUE(record);
    EXPECT_EQ(json::dump(*record, json::Layout::Compact), text_of(**got));
  }
  // The relay returns when the daemon's connection ends; without this close the join would wait
  // forever.
  daemon_side.reset();
  relay.join();
}

}  // namespace
