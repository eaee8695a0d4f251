// The arms of alternative timelines: a fork and the keeping of a line wait on
// git and on the restore-point worker, so each runs on a thread of its own
// ("fork", "adopt") and answers on the client's connection when done.
#include "cli/daemon/fork/fork.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ServerMsg;

void run_fork_request(const StateHandle& state, const FrameSender& to, const proto::ClientMsg::ForkSession& m,
                      const std::optional<proto::SessionId>& parent) {
  Result<proto::SessionId> made = timeline::fork_session(state, m.id, m.point, m.agent, m.prompt, parent);
  if (made) {
    reply(to, ServerMsg::Created{*made});
  } else {
    reply(to, ServerMsg::Error{made.error().text()});
  }
}

void run_keep_request(const StateHandle& state, const FrameSender& to, const proto::SessionId& line) {
  auto kept = timeline::keep_line(state, line);
  if (kept) {
    reply(to, ServerMsg::Restored{kept->first, kept->second});
  } else {
    reply(to, ServerMsg::Error{kept.error().text()});
  }
}

}  // namespace

std::optional<Status> dispatch_timelines(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::ForkSession>()) {
    std::optional<proto::SessionId> parent = r.who.kind == caller::Kind::Agent ? r.who.session : std::nullopt;
    return start_detached("fork", [lang = i18n::current(), state = r.state, to = r.reply, fork = *m, parent] {
      i18n::set_thread_override(lang);
      run_fork_request(state, to, fork, parent);
    });
  }
  if (auto* m = msg.get_if<proto::ClientMsg::KeepLine>()) {
    return start_detached("adopt", [lang = i18n::current(), state = r.state, to = r.reply, line = m->id] {
      i18n::set_thread_override(lang);
      run_keep_request(state, to, line);
    });
  }
  return std::nullopt;
}

}  // namespace vorod
