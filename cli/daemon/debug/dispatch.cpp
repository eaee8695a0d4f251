// The arm of the user's debug actions: carried out on a worker of its own,
// since a step waits for the adapter's reply.
#include <thread>

#include "cli/daemon/debug/handler.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

std::optional<Status> dispatch_debug(const RequestContext& r, const proto::ClientMsg& msg) {
  const auto* m = msg.get_if<proto::ClientMsg::DebugCall>();
  if (m == nullptr) return std::nullopt;
  std::thread([state = r.state, to = r.reply, call = *m] {
    Result<std::string> done = debug::app_action(*state, call.id, call.action);
    reply(to, proto::ServerMsg::DebugResult{call.request, done ? proto::Outcome<std::string>::success(*done)
                                                                : proto::Outcome<std::string>::failure(
                                                                      done.error().text())});
  }).detach();
  return Status{};
}

}  // namespace vorod
