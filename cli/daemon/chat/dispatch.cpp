#include "cli/daemon/chat/chat.h"

#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

using proto::ClientMsg;

// Neither request gets a reply of the dispatcher's: the chat view queues
// what it has on the connection itself, and nothing for a request it ignores.
std::optional<Status> dispatch_chat(const RequestContext& r, const ClientMsg& msg) {
  if (auto* m = msg.get_if<ClientMsg::GetChat>()) {
    chat::get_chat(r.state, r.connection, r.reply, m->id, m->follow);
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::FollowSubagent>()) {
    chat::watch_subagent(r.state, r.connection, r.reply, m->id, m->agent, m->follow);
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
