// The arms of this feature; each answers its requests and leaves the others.
#include "cli/daemon/orchestrator/requests.h"
#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

// A returned Status, good or bad, means the message was one of these kinds and has been dealt
// with; nullopt at the end leaves it to another arm.
std::optional<Status> dispatch_orchestrator(const RequestContext& r, const proto::ClientMsg& msg) {
  using proto::ClientMsg;
  using proto::ServerMsg;
  if (auto* m = msg.get_if<ClientMsg::TellOrchestrator>()) return orchestrator::tell(*r.state, m->project, m->text);
  if (auto* m = msg.get_if<ClientMsg::GetOrchestrator>()) {
    reply(r.reply, ServerMsg::Orchestrator{m->project, orchestrator::state_of(m->project)});
    return Status{};
  }
  // This message and OrchestratorPlan pass r.who on, from which the project is found. A failure
  // returns through VORO_TRY_STATUS before the reply, so Pong goes out only once the change was
  // accepted.
  if (auto* m = msg.get_if<ClientMsg::OrchestratorSay>()) {
    VORO_TRY_STATUS(orchestrator::say(*r.state, r.who, m->text));
    reply(r.reply, ServerMsg::Pong{});
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::OrchestratorPlan>()) {
    VORO_TRY_STATUS(orchestrator::set_plan(*r.state, r.who, m->steps));
    reply(r.reply, ServerMsg::Pong{});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
