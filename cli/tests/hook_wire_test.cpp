// The hook's own frames and reply reading against the message codec: the
// bytes a hook writes are the codec's, and every reply reads as the codec
// reads it, or fails where the codec fails.
#include <gtest/gtest.h>

#include "cli/hook.h"
#include "core/frame.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;

constexpr const char* kId = "0b8d2c3e-1f2a-4b5c-9d8e-7f6a5b4c3d2e";

wire::Bytes codec_frames(const hook::Event& e) {
  ClientMsg::HookEvent sent;
  sent.id = *proto::SessionId::parse(kId);
  sent.agent_kind = e.source == hook::Source::Codex ? proto::AgentKind::Codex : proto::AgentKind::Claude;
  sent.event = e.text;
  Result<wire::Bytes> frames = frame::encode_frame(ClientMsg(sent));
  Result<wire::Bytes> ping = frame::encode_frame(ClientMsg(ClientMsg::Ping{}));
  EXPECT_TRUE(frames && ping);
  if (!frames || !ping) return {};
  frames->insert(frames->end(), ping->begin(), ping->end());
  return *frames;
}

TEST(HookWire, TheRequestIsTheCodecsEventAndPing) {
  // Texts whose lengths take one, two and three bytes, and text past ASCII.
  const std::vector<std::pair<hook::Source, std::string>> cases = {
      {hook::Source::Claude, R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})"},
      {hook::Source::Codex, R"({"type":"agent-turn-complete"})"},
      {hook::Source::Claude, std::string(200, 'x')},
      {hook::Source::Claude, "{\"prompt\":\"" + std::string(70000, 'y') + "\"}"},
      {hook::Source::Codex, "{\"message\":\"caf\u00e9 \u2713 \U0001F600\"}"},
  };
  for (const auto& [source, text] : cases) {
    const hook::Event e{*vorod::parse_session_key(kId), source, text};
    std::optional<wire::Bytes> ours = hook::request_frames(e);
    ASSERT_TRUE(ours);
    EXPECT_EQ(codec_frames(e), *ours) << text.substr(0, 40);
  }
}

TEST(HookWire, RepliesReadAsTheCodecReadsThem) {
  struct Case {
    ServerMsg sent;
    hook::Reply::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {ServerMsg(ServerMsg::HookContext{"Remember the tests."}), hook::Reply::Kind::Context, "Remember the tests."},
      {ServerMsg(ServerMsg::HookContext{std::string(300, 'z') + "\u00e9"}), hook::Reply::Kind::Context,
       std::string(300, 'z') + "\u00e9"},
      {ServerMsg(ServerMsg::HookContext{""}), hook::Reply::Kind::Context, ""},
      {ServerMsg(ServerMsg::Pong{}), hook::Reply::Kind::Pong, ""},
      {ServerMsg(ServerMsg::Error{"not available yet"}), hook::Reply::Kind::Error, "not available yet"},
      {ServerMsg(proto::Welcome{66, 4242, 1, 2}), hook::Reply::Kind::Other, ""},
      {ServerMsg(ServerMsg::Removed{*proto::SessionId::parse(kId)}), hook::Reply::Kind::Other, ""},
  };
  for (const Case& c : cases) {
    Result<wire::Bytes> payload = wire::encode(c.sent);
    ASSERT_TRUE(payload);
    Result<hook::Reply> got = hook::read_reply(*payload);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(c.kind, got->kind);
    EXPECT_EQ(c.text, got->text);
    // Cut short, neither reads it.
    for (std::size_t cut = 0; cut < payload->size(); cut += std::max<std::size_t>(1, payload->size() / 16)) {
      std::span<const std::uint8_t> part(payload->data(), cut);
      EXPECT_EQ(bool(wire::decode<ServerMsg>(part)), bool(hook::read_reply(part))) << "cut at " << cut;
    }
  }
  // A text that is not UTF-8, and a variant past the last one.
  wire::Bytes bad_text = *wire::encode(ServerMsg(ServerMsg::HookContext{"ab"}));
  bad_text.back() = 0xFF;
  EXPECT_FALSE(wire::decode<ServerMsg>(bad_text));
  EXPECT_FALSE(hook::read_reply(bad_text));
  const wire::Bytes past_the_last{0xFF, 0xFF, 0x0F};
  EXPECT_FALSE(hook::read_reply(past_the_last));
}

}  // namespace
