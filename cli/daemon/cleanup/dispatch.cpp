// The cleanup arms: listing and removing agents' worktrees walks folders and
// runs git for each one, so both run on a worker of their own and the
// connection's reading thread keeps serving requests.
#include "cli/daemon/cleanup/cleanup.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

void send_listing(DaemonState& state, const FrameSender& to) {
  reply(to, proto::ServerMsg::Worktrees{cleanup::worktree_entries(state)});
}

}  // namespace

std::optional<Status> dispatch_cleanup(const RequestContext& r, const proto::ClientMsg& msg) {
  if (msg.get_if<proto::ClientMsg::ListWorktrees>()) {
    return start_detached("worktree-list", [state = r.state, to = r.reply] { send_listing(*state, to); });
  }
  if (auto* m = msg.get_if<proto::ClientMsg::CleanWorktrees>()) {
    return start_detached("worktree-clean", [state = r.state, to = r.reply, paths = m->paths, force = m->force] {
      cleanup::CleanResult done = cleanup::clean_worktrees(*state, paths, force);
      reply(to, proto::ServerMsg::Cleaned{done.removed, done.bytes, std::move(done.kept_branches),
                                          std::move(done.errors)});
      send_listing(*state, to);
    });
  }
  return std::nullopt;
}

}  // namespace vorod
