// The arm that asks which agent CLI should take a prompt.
#include "cli/daemon/router/router.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

std::optional<Status> dispatch_router(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::RoutePrompt>()) {
    reply(r.reply, proto::ServerMsg::Routed{m->request, router::route_prompt(*r.state, m->prompt)});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
