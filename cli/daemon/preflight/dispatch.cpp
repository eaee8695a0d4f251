// The preflight arm: the check runs on a thread of its own and answers once.
#include "cli/daemon/preflight/check.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

Status start(const RequestContext& r, const ClientMsg::Preflight& m) {
  // A thread that cannot start answers nothing; the client gives up on its own.
  (void)start_detached("preflight", [reply_to = r.reply, req = m.request, requests = m.requests, flag = m.clarify] {
    reply(reply_to, ServerMsg::Preflight{req, preflight::check(requests, flag)});
  });
  return {};
}

}  // namespace

std::optional<Status> dispatch_preflight(const RequestContext& r, const ClientMsg& msg) {
  if (auto* m = msg.get_if<ClientMsg::Preflight>()) return start(r, *m);
  return std::nullopt;
}

}  // namespace vorod
