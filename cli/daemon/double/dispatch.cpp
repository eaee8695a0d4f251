// The arm of the user's answer to a duplicate-work notice. Success sends
// nothing back: the sessions it changes reach every client as updates.
#include "cli/daemon/double/double.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

std::optional<Status> dispatch_duplicates(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::ActOnDuplicate>()) {
    return duplicates::act_on_duplicate(*r.state, m->key, m->act);
  }
  return std::nullopt;
}

}  // namespace vorod
