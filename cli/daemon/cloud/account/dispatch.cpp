/*
 * Maps the clients' cloud messages to the account, directory, fleet join and approval code. Work
 * that may wait on the network goes to detached workers, while answers built from present state
 * are sent at once from the calling thread. A handled message yields an empty Status even if its
 * work fails later; such failures travel by reply, broadcast or log. Lambdas copy what they need
 * out of the request, because the message and context are only borrowed for the call.
 */
#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/clients/table.h"
#include "cli/daemon/cloud/directory/directory.h"
#include "cli/daemon/cloud/join/join.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// The cloud's exchanges run beside the connection, which only starts them.
void beside(const char* what, std::function<void()> body) {
  // A worker that cannot start is only logged; the request still counts as handled and the client
  // gets no error reply.
  if (Status started = start_detached(what, std::move(body)); !started) {
    log(std::string("could not start ") + what + ": " + started.error().text());
  }
}

}  // namespace

std::optional<Status> dispatch_cloud(const RequestContext& r, const ClientMsg& msg) {
  if (auto* m = msg.get_if<ClientMsg::CloudLogin>()) {
    // Called directly, without beside(), because login starts its own worker for the exchanges.
    cloud::login(r.state, m->cloud);
    return Status{};
  }
  if (msg.is<ClientMsg::CloudLogout>()) {
    beside("cloud-sign-out", [] { cloud::sign_out(); });
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::GetCloudAccount>()) {
    // A refresh sends no reply to the asker: its result arrives as the broadcast record. Without
    // it, the current record goes to the asker alone.
    if (m->refresh) {
      beside("cloud-account", [] { cloud::refresh_account(); });
    } else {
      reply(r.reply, ServerMsg::Cloud{cloud::account_snapshot()});
    }
    return Status{};
  }
  if (msg.is<ClientMsg::EndCloudDevice>()) return Status{};
  if (msg.is<ClientMsg::ListAccountMachines>()) {
    // One request brings two replies, the machines first and then the state of the fleet join.
    auto [here, list] = directory::view();
    reply(r.reply, ServerMsg::AccountMachines{std::move(here), std::move(list)});
    reply(r.reply, ServerMsg::FleetJoin{join::view_message()});
    return Status{};
  }
  if (msg.is<ClientMsg::ListClientApprovals>()) {
    reply(r.reply, ServerMsg::ClientApprovals{clients::approvals_message()});
    return Status{};
  }
  // These answer nothing: the followers see the new table or join state.
  if (auto* m = msg.get_if<ClientMsg::ClaimClientApproval>()) {
    beside("client-approvals", [state = r.state, id = m->id] { clients::claim_request(state, id); });
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::AnswerClientApproval>()) {
    beside("client-approvals", [state = r.state, id = m->id, yes = m->allow] { clients::answer_request(state, id, yes); });
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::JoinAccountFleet>()) {
    beside("fleet-join", [state = r.state, cancel = m->cancel] {
      if (cancel) {
        join::cancel(state);
      } else {
        join::start(state);
      }
    });
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::RenameAccountMachine>()) {
    beside("machine-rename", [state = r.state, to = r.reply, machine = m->machine, name = m->name,
                              lang = i18n::current()] {
      // The language is captured on the dispatching thread and set again on the worker, so that
      // the error sentence of a failed rename is made in it.
      i18n::set_thread_override(lang);
      if (Status renamed = directory::rename_machine(state, machine, name); !renamed) {
        reply(to, ServerMsg::Error{renamed.error().text()});
      } else {
        reply(to, ServerMsg::Machines{directory::fleet_views()});
      }
    });
    return Status{};
  }
  if (msg.is<ClientMsg::GetAiCredential>()) {
    beside("cloud-credential", [to = r.reply] {
      Result<cloud::AiCredential> credential = cloud::ai_credential();
      // The log notes only that a credential was handed over, never its content; a failure goes to
      // the client as the outcome's error text.
      if (credential) log("AI credential handed to the app");
      reply(to, ServerMsg::AiCredential{credential ? proto::Outcome<cloud::AiCredential>::success(std::move(*credential))
                                                    : proto::Outcome<cloud::AiCredential>::failure(credential.error().text())});
    });
    return Status{};
  }
  // No arm matched, which is different from an empty Status: the message was not handled here.
  return std::nullopt;
}

}  // namespace vorod
