// The check arms.
#include "cli/daemon/check/check.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"

namespace vorod {
namespace {

// Starts the session's check; the result comes as session events. An
// unknown session is no error: the request answers nothing either way.
Status run_check(const RequestContext& r, const proto::ClientMsg::RunCheck& m) {
  SessionHandle s = session(*r.state, m.id);
  if (!s) return {};
  check::start(*r.state, m.id, paths::project_root(s->info().cwd));
  return {};
}

}  // namespace

std::optional<Status> dispatch_check(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::RunCheck>()) return run_check(r, *m);
  return std::nullopt;
}

}  // namespace vorod
