// The keep-awake request: the change runs in one update, whose state is the
// requester's answer.
#include "cli/daemon/awake/awake.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

std::optional<Status> dispatch_awake(const RequestContext& r, const proto::ClientMsg& msg) {
  const auto* m = msg.get_if<proto::ClientMsg::SetAwake>();
  if (m == nullptr) return std::nullopt;
  awake::update(*r.state, m->change, &r);
  return Status{};
}

}  // namespace vorod
