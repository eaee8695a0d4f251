// The arm of restore points: undoing a turn. The undo runs on the checkpoint
// worker; its answer reaches the client from there.
#include "cli/daemon/checkpoint/worker.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

namespace {

Status restore_turn(const RequestContext& r, const proto::ClientMsg::RestoreTurn& m) {
  using i18n::tr;
  SessionHandle s = session(*r.state, m.id);
  if (!s) return Error(tr("Session not found"));
  proto::SessionInfo info = s->info();
  // Files the agent is writing now would be overwritten under it.
  if (info.status == proto::Status::Working) {
    return Error(tr("%{name} is working right now; wait for the turn to finish", {{"name", info.display_name()}}));
  }
  FrameSender to = r.reply;
  proto::SessionId id = m.id;
  auto answer = [to, id](Result<std::uint32_t> files) {
    if (files) {
      reply(to, proto::ServerMsg::Restored{id, *files});
    } else {
      reply(to, proto::ServerMsg::Error{files.error().text()});
    }
  };
  if (!checkpoint::post(checkpoint::job::Restore{info.cwd, m.point, std::nullopt, m.id, answer})) {
    return Error(i18n::translate_in(i18n::cli_table, "not available yet"));
  }
  return {};
}

}  // namespace

std::optional<Status> dispatch_checkpoint(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::RestoreTurn>()) return restore_turn(r, *m);
  return std::nullopt;
}

}  // namespace vorod
