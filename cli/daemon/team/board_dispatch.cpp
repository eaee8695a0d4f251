// The board's arms: a note posted, a board read.
#include "cli/daemon/broadcast.h"
#include "cli/daemon/dispatch_arms.h"
#include "cli/daemon/orchestrator/turn.h"
#include "cli/daemon/team/board.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

// Gives nullopt for a message that is neither of the two board kinds, so the caller can tell an
// unhandled message from an arm that ran and failed.
std::optional<Status> dispatch_board(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::PostToBoard>()) {
    // A post that names an agent takes the path below, even from an Orchestrator turn.
    if (!m->agent && r.who.kind == caller::Kind::Orchestrator) {
      return board::post_for_orchestrator(*r.state, ::orchestrator::turn_project(r.who.turn), m->project, m->text);
    }
    return board::post_as(*r.state, m->project, m->agent, m->text);
  }
  if (auto* m = msg.get_if<proto::ClientMsg::ReadBoard>()) {
    reply(r.reply, proto::ServerMsg::Board{m->project, board::load(m->project)});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
