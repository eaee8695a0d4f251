// The user's phone requests: the paired phones with a new pairing link, and
// the removal of one phone here and from the fleet.
#include <mutex>
#include <optional>
#include <string>

#include "cli/daemon/cloud/phones.h"
#include "cli/daemon/phones/message.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

bool follows_events(DaemonState& state, ConnectionId connection) {
  std::lock_guard<std::mutex> lock(state.clients_mu);
  auto it = state.clients.find(connection);
  return it != state.clients.end() && it->second.follows;
}

// Every follower gets the list after the removal, and so does the requester
// when it does not follow: it waits for this answer. Nobody gets it twice.
Status remove_phone(const RequestContext& r, const ClientMsg::RemovePhone& m) {
  std::optional<std::string> error;
  Result<bool> forgotten = forget_client(m.phone);
  if (!forgotten) {
    error = forgotten.error().text();
  } else if (!*forgotten) {
    error = i18n::tr("no paired phone is named %{who}", {{"who", m.phone}});
  }
  const ServerMsg answer = phones_message(false, std::move(error));
  const bool requester_follows = follows_events(*r.state, r.connection);
  broadcast(*r.state, answer, true);
  if (!requester_follows) reply(r.reply, answer);
  return {};
}

}  // namespace

std::optional<Status> dispatch_phones(const RequestContext& r, const ClientMsg& msg) {
  if (const auto* m = msg.get_if<ClientMsg::PairPhone>()) {
    reply(r.reply, phones_message(m->pair, std::nullopt));
    return Status{};
  }
  if (const auto* m = msg.get_if<ClientMsg::RemovePhone>()) return remove_phone(r, *m);
  return std::nullopt;
}

}  // namespace vorod
