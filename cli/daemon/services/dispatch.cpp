// The service tool's calls, each on a thread of its own since a restart
// waits for the server to end, and the clients' following of the services.
#include <utility>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/services/call.h"
#include "cli/daemon/services/overview.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

constexpr std::size_t kCallStack = 512 * 1024;

Status service_call(const RequestContext& r, const proto::ClientMsg::ServiceCall& m) {
  StateHandle state = r.state;
  FrameSender to = r.reply;
  const std::uint64_t req = m.request;
  return start_detached(
      "service-call",
      [state, to, req, agent = m.agent, call = m.call] {
        using Out = proto::Outcome<proto::ServiceOutput>;
        Result<proto::ServiceOutput> done = services::call(*state, agent, call);
        reply(to, proto::ServerMsg::ServiceResult{req, done ? Out::success(std::move(*done))
                                                            : Out::failure(done.error().text())});
      },
      kCallStack);
}

}  // namespace

std::optional<Status> dispatch_services(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::ServiceCall>()) return service_call(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::ListServices>()) {
    services::follow(*r.state, r.connection, r.reply, m->follow, m->id);
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
