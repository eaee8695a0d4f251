// The arms of this feature; each answers its requests and leaves the others.
#include "cli/daemon/asks/asks.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

bool app_follows(DaemonState& state) {
  std::lock_guard<std::mutex> lock(state.clients_mu);
  for (const auto& [id, client] : state.clients) {
    if (client.kind == 0 && client.follows) return true;
  }
  return false;
}

// A question that shows its agent when answered with its first choice, plain
// ("Take over now"), hands that agent's browser to the user, and the app
// comes to that agent. Any other answer ("Not now") leaves the browser to the
// agent: handed over, it would hold every action of the agent at the gate.
void open_agent_page(const RequestContext& r, const std::string& id, const ask::Reply& reply) {
  if (reply.choice != std::optional<std::uint64_t>(0) || reply.text) return;
  for (const ask::Question& q : asks::open_questions()) {
    if (q.id != id || !q.browser || !q.session) continue;
    control::open_url(r.state, *q.session, r.client_kind == 4, false);
    if (r.client_kind != 4 && app_follows(*r.state)) broadcast_to_kind0(*r.state, proto::ServerMsg::Focus{*q.session});
    return;
  }
}

}  // namespace

std::optional<Status> dispatch_asks(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::AnswerQuestion>()) {
    open_agent_page(r, m->id, m->reply);
    if (!asks::answer_question(*r.state, m->id, m->reply)) return Error(i18n::tr("That answer does not fit the question"));
    return Status{};
  }
  if (msg.is<proto::ClientMsg::ListOpenQuestions>()) {
    reply(r.reply, proto::ServerMsg::Questions{asks::open_questions()});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
