// The arm of the browser sign-in of a remote tool server: the sign-in runs on
// a thread of its own and answers through progress events.
#include "cli/daemon/oauth/sign_in.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

std::optional<Status> dispatch_oauth(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::McpSignIn>()) {
    mcp_oauth::start_sign_in(r.state, m->server);
    return Status();
  }
  return std::nullopt;
}

}  // namespace vorod
