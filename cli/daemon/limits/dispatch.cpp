#include "cli/daemon/limits/table.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

using proto::ClientMsg;

// A pass that broadcast Limits reached this caller too; otherwise it is
// answered with the table as it stands.
std::optional<Status> dispatch_limits(const RequestContext& r, const ClientMsg& msg) {
  if (auto* m = msg.get_if<ClientMsg::GetLimits>()) {
    if (!limits::refresh(r.state, m->now ? limits::RefreshMode::Forced : limits::RefreshMode::Normal))
      reply(r.reply, proto::ServerMsg::Limits{limits::snapshot()});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
