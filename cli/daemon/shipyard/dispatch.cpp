// The Shipyard's arms: the listing of the agent CLIs (with a fresh look when
// asked) and a CliAction, which answers nothing when its job started: the
// Clis events carry the rest.
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "core/proto/client_msg.h"

namespace vorod {

std::optional<Status> dispatch_shipyard(const RequestContext& r, const proto::ClientMsg& msg) {
  using M = proto::ClientMsg;
  if (const auto* list = msg.get_if<M::ListClis>()) {
    shipyard::list_clis(r.reply);
    if (list->look) shipyard::look_again(r.state);
    return Status{};
  }
  if (const auto* action = msg.get_if<M::CliAction>()) {
    return shipyard::handle_action(r.state, action->agent, action->action);
  }
  return std::nullopt;
}

}  // namespace vorod
