#include "cli/daemon/dispatch.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "cli/daemon/broadcast.h"
#include "cli/daemon/dispatch_arms.h"
#include "cli/daemon/session.h"
#include "cli/daemon/stop.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// Requests that are answered neither by a reply nor by an error: a repeated
// Hello, Detach, HookEvent (its context reply is optional), SetTheme,
// FocusApp, RemoveRoutine, RunCheck, RemoveTask, EndCloudDevice, SetAwake
// (the keep-awake service broadcasts), the live-view acknowledgement and
// input, SetOnScreen, AdmitPanel, RemoveMachine, the client-approval answers
// and JoinAccountFleet (their results are broadcast).
constexpr std::array<std::uint32_t, 18> kSilent = {0,  4,  13, 16, 21, 31,  43,  46,  55,
                                                   69, 72, 73, 76, 77, 132, 167, 168, 172};

using i18n::tr;

Status not_available(const RequestContext&, const ClientMsg& msg) {
  if (answers_nothing(static_cast<std::uint32_t>(msg.index()))) return {};
  return Error(tr("not available yet"));
}

Status list_sessions(const RequestContext& r) {
  const std::vector<SessionHandle> all = sessions(*r.state);
  std::vector<proto::SessionInfo> infos;
  infos.reserve(all.size());
  for (const SessionHandle& s : all) infos.push_back(s->info());
  // The records are large: their places are sorted, and each moves once.
  std::vector<std::size_t> order(infos.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return infos[a].created_at < infos[b].created_at; });
  std::vector<proto::SessionInfo> sorted;
  sorted.reserve(infos.size());
  for (std::size_t i : order) sorted.push_back(std::move(infos[i]));
  reply(r.reply, ServerMsg::Sessions{std::move(sorted)});
  return {};
}

Status shutdown(const RequestContext& r, const ClientMsg::Shutdown& m) {
  // Neither returns when it stops the daemon; both return at once while
  // another stop runs, and then nothing is answered.
  if (m.stop_agents) {
    stop_all(*r.state);
  } else {
    exit_keep_agents(*r.state);
  }
  return {};
}

bool app_connected(DaemonState& state) {
  std::lock_guard<std::mutex> lock(state.clients_mu);
  return std::any_of(state.clients.begin(), state.clients.end(),
                     [](const auto& entry) { return entry.second.kind == 0 && entry.second.follows; });
}

Status focus_app(const RequestContext& r, const ClientMsg::FocusApp& m) {
  if (app_connected(*r.state)) {
    broadcast_to_kind0(*r.state, ServerMsg::Focus{m.id});
  } else {
    std::lock_guard<std::mutex> lock(r.state->focus_mu);
    r.state->pending_focus = m.id;
  }
  return {};
}

}  // namespace

bool answers_nothing(std::uint32_t index) {
  return std::find(kSilent.begin(), kSilent.end(), index) != kSilent.end();
}

Status dispatch(const RequestContext& r, const ClientMsg& msg) {
  if (msg.is<ClientMsg::ListSessions>()) return list_sessions(r);
  if (std::optional<Status> done = dispatch_session(r, msg)) return *done;
  if (auto* m = msg.get_if<ClientMsg::Shutdown>()) return shutdown(r, *m);
  if (msg.is<ClientMsg::Ping>()) {
    reply(r.reply, ServerMsg::Pong{});
    return {};
  }
  if (msg.is<ClientMsg::SetPhoneAccess>()) {
    reply(r.reply, ServerMsg::Web{});
    return {};
  }
  if (auto* m = msg.get_if<ClientMsg::FocusApp>()) return focus_app(r, *m);
  return not_available(r, msg);
}

}  // namespace vorod
