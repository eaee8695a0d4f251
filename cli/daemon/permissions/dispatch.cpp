#include "cli/daemon/permissions/answer.h"
#include "cli/daemon/permissions/permissions.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/session/session.h"
#include "core/audit/record.h"
#include "core/proto/client_msg.h"

namespace vorod {

using proto::ClientMsg;

// The answer reaches a waiting ask of a daemon feature, or else the agent's
// own prompt; either way it is counted and audited with the channel it came by.
std::optional<Status> dispatch_permissions(const RequestContext& r, const ClientMsg& msg) {
  auto* m = msg.get_if<ClientMsg::AnswerPermission>();
  if (!m) return std::nullopt;
  Result<SessionHandle> found = require_session(session(*r.state, m->id), m->id);
  if (!found) return std::move(found).error();
  const proto::SessionInfo snapshot = (*found)->info();
  const bool waiting = permissions::is_waiting(m->id);
  if (!waiting) {
    if (Status typed = permissions::answer_on_screen(*r.state, *found, m->allow); !typed) return typed;
    save_soon(*r.state);
  }
  permissions::handle_request(snapshot, snapshot.permission, m->allow, audit::via_word(r.client_kind));
  if (waiting) permissions::deliver_answer(m->id, m->allow ? permissions::kAllow : permissions::kDeny);
  return Status{};
}

}  // namespace vorod
