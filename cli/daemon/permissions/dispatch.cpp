#include "cli/daemon/dispatch_arms.h"
#include "cli/daemon/permissions/answer.h"
#include "cli/daemon/permissions/permissions.h"
#include "cli/daemon/session.h"
#include "cli/daemon/term/snapshot.h"
#include "core/audit/record.h"
#include "core/i18n.h"
#include "core/permission/choices.h"
#include "core/proto/client_msg.h"
#include "core/times.h"

namespace vorod {
namespace permissions {

Status answer_on_screen(DaemonState& state, const SessionHandle& session, bool allow) {
  Session::Guard core = session->lock();
  std::optional<std::string> keys;
  if (core->info.status == proto::Status::NeedsInput && core->has_input()) {
    keys = permission::answer_keys(term::screen_lines(core->terminal, false), allow);
  }
  if (!keys) {
    return Error(i18n::tr("%{name} is no longer waiting for that answer", {{"name", core->info.display_name()}}));
  }
  core->link->send({holder::TerminalInput::Kind::Bytes, std::move(*keys)});
  const std::uint64_t now = times::now_ms();
  core->info.agent_typed_at = now;
  core->last_input_at = now;
  core->info.permission.reset();
  core->pending_hook.reset();
  broadcast_session(state, core->info);
  return {};
}

}  // namespace permissions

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
