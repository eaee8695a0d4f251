// The routines' arms: adding or changing, removing, listing, pausing and
// running one now.
#include "cli/daemon/agenda/agenda.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

// Hands a routine request to the matching agenda function and passes its Status back. An empty
// optional means the message is not one of these requests, which differs from Status{}, a request
// handled with success, so a new arm must return a Status.
std::optional<Status> dispatch_agenda(const RequestContext& r, const proto::ClientMsg& msg) {
  using proto::ClientMsg;
  if (auto* m = msg.get_if<ClientMsg::AddRoutine>()) {
    return agenda::save_routine(r.state, m->id, m->request, m->when, m->target, m->replace_previous);
  }
  if (auto* m = msg.get_if<ClientMsg::RemoveRoutine>()) {
    agenda::remove_routine(r.state, m->id);
    return Status{};
  }
  if (msg.is<ClientMsg::ListRoutines>()) {
    // The list goes out through r.reply; the arms that change it rely on the broadcast made when
    // saving.
    reply(r.reply, proto::ServerMsg::Schedules{agenda::routines_snapshot()});
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::SetRoutinePaused>()) return agenda::set_paused(r.state, m->id, m->paused);
  if (auto* m = msg.get_if<ClientMsg::RunRoutine>()) return agenda::run_now(r.state, m->id);
  return std::nullopt;
}

}  // namespace vorod
