/*
 * Words the reply to an undecodable frame, turns an optional reply into text, and joins the
 * codec's two 60-kind halves, which together must cover all 120 kinds.
 */
#include "core/proto/server_msg.h"

#include "core/i18n.h"
#include "core/proto/split_codec.h"

namespace proto {

ServerMsg invalid_message(std::string_view error) {
  return ServerMsg::Error{
      i18n::translate("invalid message (protocol v%{v}): %{e}", {{"v", kProtocolVersion}, {"e", error}})};
}

std::string reply_text(const std::optional<ServerMsg>& reply) {
  return reply ? "Some(" + debug_text(*reply) + ")" : "None";
}

}  // namespace proto

VORO_SPLIT_CODEC(proto::ServerMsg, 60, server_msg_part_a, 60, server_msg_part_b);
