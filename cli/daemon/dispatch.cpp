#include "cli/daemon/dispatch.h"

#include <algorithm>
#include <array>

#include "cli/daemon/conflicts/dispatch.h"
#include "cli/daemon/posto/posto.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/stop.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// Requests that are answered neither by a reply nor by an error: a repeated
// Hello, Detach, HookEvent (its context reply is optional), SetTheme,
// FocusApp, RemoveRoutine, RunCheck, RemoveTask, EndCloudDevice, the
// live-view acknowledgement and
// input, SetOnScreen, AdmitPanel, RemoveMachine, the client-approval answers
// and JoinAccountFleet (their results are broadcast).
constexpr std::array<std::uint32_t, 17> kSilent = {0,  4,  13, 16, 21,  31,  43,  46, 55,
                                                   72, 73, 76, 77, 132, 167, 168, 172};

using i18n::tr;

Status not_available(const RequestContext&, const ClientMsg& msg) {
  if (answers_nothing(static_cast<std::uint32_t>(msg.index()))) return {};
  return Error(tr("not available yet"));
}

// The answer is encoded straight from each session's record under its lock,
// each record once: copying every record out first cost more than the
// encoding, and `voro ls` pays it on every call.
Status list_sessions(const RequestContext& r) {
  const std::vector<SessionHandle> all = sessions(*r.state);
  struct Encoded {
    std::uint64_t created_at;
    std::size_t begin, end;  // its bytes in `records`
  };
  std::vector<Encoded> encoded;
  encoded.reserve(all.size());
  wire::Writer records;
  for (const SessionHandle& s : all) {
    // A remote machine sees only the agents it started here.
    if (posto::is_remote(r.who) && !posto::visible_to(r.who, s->id())) continue;
    Session::Guard core = s->lock();
    const std::size_t begin = records.out().size();
    proto::Codec<proto::SessionInfo>::encode(records, core->info);
    encoded.push_back({core->info.created_at, begin, records.out().size()});
  }
  if (records.failed()) {
    // Only a path that is not valid UTF-8 gets here: the usual path logs it.
    std::vector<proto::SessionInfo> infos;
    for (const SessionHandle& s : all) {
      if (posto::visible_to(r.who, s->id())) infos.push_back(s->info());
    }
    reply(r.reply, ServerMsg::Sessions{std::move(infos)});
    return {};
  }
  std::stable_sort(encoded.begin(), encoded.end(),
                   [](const Encoded& a, const Encoded& b) { return a.created_at < b.created_at; });
  wire::Writer head;
  head.index(static_cast<std::uint32_t>(ServerMsg::Alternatives::index_of<ServerMsg::Sessions>));
  head.count(encoded.size());
  const wire::Bytes& body = records.out();
  const std::size_t length = head.out().size() + body.size();
  auto frame = std::make_shared<wire::Bytes>();
  frame->reserve(4 + length);
  for (int shift = 24; shift >= 0; shift -= 8) frame->push_back(static_cast<std::uint8_t>(length >> shift));
  frame->insert(frame->end(), head.out().begin(), head.out().end());
  for (const Encoded& e : encoded) frame->insert(frame->end(), body.begin() + e.begin, body.begin() + e.end);
  r.reply.send(std::move(frame));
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
  if (std::optional<Status> done = posto::handle_request(r, msg)) return *done;
  if (msg.is<ClientMsg::ListSessions>()) return list_sessions(r);
  if (std::optional<Status> done = dispatch_session(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_vault(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_domains(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_browser(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_gateway(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_oauth(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_extensions(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_store(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_hooks(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_permissions(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_chat(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_history(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_preflight(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_checkpoint(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_spin(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_orchestrator(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_team(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_handoff(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_asks(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_router(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_tasks(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_limits(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_awake(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_cloud(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_artifacts(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_usage(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_report(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_central(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_cleanup(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_check(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_agenda(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_automations(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_finish(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_timelines(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_conflicts(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_operations(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_duplicates(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_memory(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_pipelines(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_machines(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_phones(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_devices(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_debug(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_window(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_http(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_shipyard(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_services(r, msg)) return *done;
  if (std::optional<Status> done = dispatch_files(r, msg)) return *done;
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
