// The daemon's side of the visited-domain log: the names of its sessions for
// the day files, and the answer to GetDomains.
#include "core/audit/domains.h"

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/session/session.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

domains::LookUp session_labels(DaemonState& state) {
  return [&state](const proto::SessionId& id) -> std::optional<domains::SessionLabels> {
    SessionHandle found = session(state, id);
    if (!found) return std::nullopt;
    proto::SessionInfo info = found->info();
    return domains::SessionLabels{info.display_name(), std::string(proto::label(info.agent.kind)),
                                  info.project.native()};
  };
}

}  // namespace

std::optional<Status> dispatch_domains(const RequestContext& r, const proto::ClientMsg& msg) {
  auto* m = msg.get_if<proto::ClientMsg::GetDomains>();
  if (m == nullptr) return std::nullopt;
  reply(r.reply, proto::ServerMsg::Domains{domains::for_agent(m->id, session_labels(*r.state))});
  return Status{};
}

}  // namespace vorod
