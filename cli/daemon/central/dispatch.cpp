// The central arms: the catalogue requests go to the `central` thread, which
// answers on the connection's queue.
#include "cli/daemon/central/mod.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

std::optional<Status> dispatch_central(const RequestContext& r, const proto::ClientMsg& msg) {
  using M = proto::ClientMsg;
  if (msg.is<M::CentralIndex>() || msg.is<M::CentralOp58>() || msg.is<M::CentralOp59>() || msg.is<M::CentralDoc>() ||
      msg.is<M::CentralSearch>() || msg.is<M::CentralOp67>() || msg.is<M::CentralOp68>() ||
      msg.is<M::CentralPlan>() || msg.is<M::CentralApply>() || msg.is<M::CentralVersions>() ||
      msg.is<M::CentralRestore>() || msg.is<M::CentralUndo>()) {
    central::submit(r.connection, r.reply, std::make_shared<const proto::ClientMsg>(msg));
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
