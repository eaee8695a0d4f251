// The arms of this feature; each answers its requests and leaves the others.
#include "cli/daemon/operations/operations.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// Who a new operation is shown as written by: "you" for the user, an
// agent's session name while it is known, "an agent" for anyone else.
std::string creator_label(DaemonState& state, const caller::Caller& who) {
  if (who.counts_as_user()) return i18n::translate("you");
  if (who.identified_agent()) {
    if (SessionHandle s = session(state, *who.session)) return s->info().display_name();
  }
  return i18n::tr("an agent");
}

}  // namespace

std::optional<Status> dispatch_operations(const RequestContext& r, const ClientMsg& msg) {
  if (msg.is<ClientMsg::ListOperations>()) {
    reply(r.reply, ServerMsg::Operations{operations::list()});
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::CreateOperation>()) {
    Result<std::string> id =
        operations::create(r.state, m->operation, creator_label(*r.state, r.who), r.who.counts_as_user());
    if (!id) return Status(std::move(id).error());
    reply(r.reply, ServerMsg::OperationCreated{*id});
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::RunOperation>()) return operations::run(r.state, m->id);
  if (auto* m = msg.get_if<ClientMsg::CancelOperation>()) return operations::cancel(r.state, m->id);
  if (auto* m = msg.get_if<ClientMsg::UndoOperation>()) return operations::undo(r.state, m->id);
  return std::nullopt;
}

}  // namespace vorod
