// The clients' HTTP requests: a request run for a session, on a thread of
// its own since the user may be asked and curl may take 30 s, and answered
// on the asking connection; and the user's save into a project's
// collection, answered only when it fails.
#include <utility>

#include "cli/daemon/http/tool_call.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

constexpr std::size_t kHttpRunStack = 512 * 1024;

Status run_http_call(const RequestContext& r, const proto::ClientMsg::HttpCall& m) {
  StateHandle state = r.state;
  FrameSender to = r.reply;
  const std::uint64_t req = m.request;
  const proto::SessionId id = m.id;
  const bool by_user = r.who.counts_as_user();
  return start_detached(
      "http-run",
      [state, to, req, id, by_user, request = m.http] {
        Result<http::HttpCall> call = http::handle_client_call(*state, id, request, by_user);
        proto::Outcome<http::HttpCall> result = call ? proto::Outcome<http::HttpCall>::success(std::move(*call))
                                                     : proto::Outcome<http::HttpCall>::failure(call.error().text());
        reply(to, proto::ServerMsg::HttpResult{req, std::move(result)});
      },
      kHttpRunStack);
}

Status save_http_request(const RequestContext& r, const proto::ClientMsg::SaveHttpRequest& m) {
  if (Status saved = http::handle_save(m.project, m.name, m.http); !saved) {
    reply(r.reply, proto::ServerMsg::Error{saved.error().text()});
  }
  return {};
}

}  // namespace

std::optional<Status> dispatch_http(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::HttpCall>()) return run_http_call(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::SaveHttpRequest>()) return save_http_request(r, *m);
  return std::nullopt;
}

}  // namespace vorod
