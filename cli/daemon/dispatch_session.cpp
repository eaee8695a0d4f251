// The arms of the session and terminal requests, the timeline and the queue.
#include <algorithm>
#include <type_traits>

#include "cli/daemon/launch/env.h"
#include "cli/daemon/orchestrator/requests.h"
#include "cli/daemon/posto/posto.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/session/session_ops.h"
#include "cli/daemon/session/session_run.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// Runs `arm` on the session `id`, or fails with "Session %{id} does not exist".
template <class Arm>
Status with_session(const RequestContext& r, const proto::SessionId& id, Arm arm) {
  Result<SessionHandle> found = require_session(session(*r.state, id), id);
  if (!found) return std::move(found).error();
  if constexpr (std::is_void_v<decltype(arm(*found))>) {
    arm(*found);
    return {};
  } else {
    return arm(*found);
  }
}

// Who typed the first prompt of a session a caller creates, and the parent
// the request may name: an agent's own session, or the user's choice.
proto::Typist creator(const caller::Caller& who, proto::CreateRequest& request) {
  if (who.counts_as_user()) return proto::Typist{proto::Typist::User{}};
  request.parent = who.kind == caller::Kind::Agent ? who.session : std::nullopt;
  return proto::Typist{proto::Typist::Agent{request.parent}};
}

Status create(const RequestContext& r, const ClientMsg::CreateSession& m) {
  if (r.who.kind == caller::Kind::Orchestrator) {
    Result<SessionHandle> spawned = orchestrator::spawn_session(r.state, r.who.turn, m.request);
    if (!spawned) return std::move(spawned).error();
    reply(r.reply, ServerMsg::Created{(*spawned)->id()});
    return {};
  }
  proto::CreateRequest request = m.request;
  proto::Typist typist = creator(r.who, request);
  Result<SessionHandle> created = create_session(r.state, std::move(request), std::move(typist));
  if (!created) return std::move(created).error();
  // Before the reply, so that the machine may attach as soon as it knows the id.
  if (posto::is_remote(r.who)) posto::note_started((*created)->id(), r.who.slot);
  reply(r.reply, ServerMsg::Created{(*created)->id()});
  return {};
}

Status input(const RequestContext& r, const ClientMsg::Input& m) {
  return with_session(r, m.id, [&](const SessionHandle& s) -> Status {
    VORO_TRY_STATUS(agent_may_type(s, r.who));
    client_input(s, r.state, r.who, std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
    return {};
  });
}

// Who asked for a text to be typed, as the typed-input ring keeps it.
std::optional<proto::Typist> typing_origin(const caller::Caller& who) {
  if (who.counts_as_user()) return proto::Typist{proto::Typist::User{}};
  if (who.kind == caller::Kind::Agent) return proto::Typist{proto::Typist::Agent{who.session}};
  return std::nullopt;
}

// Types the text into every named session that exists. A session that waits
// for the user's answer refuses an agent; the others still get the text, and
// the last refusal is the answer.
Status send_text(const RequestContext& r, const ClientMsg::SendText& m) {
  const std::optional<proto::Typist> origin = typing_origin(r.who);
  Status refused;
  for (const proto::SessionId& id : m.ids) {
    SessionHandle s = session(*r.state, id);
    if (!s) continue;
    if (Status may = agent_may_type(s, r.who); !may) {
      refused = std::move(may);
      continue;
    }
    {
      Session::Guard core = s->lock();
      core->note_typed(m.text, kTypedByVoro, origin);
      core->paste(m.text);
    }
    if (!r.who.counts_as_user()) note_agent_typed(s, *r.state);
  }
  return refused;
}

Status timeline(const RequestContext& r, const ClientMsg::Timeline& m) {
  std::vector<proto::Lane> lanes;
  for (const SessionHandle& s : sessions(*r.state)) {
    if (std::optional<proto::Lane> lane = timeline_lane(s, m.since)) lanes.push_back(std::move(*lane));
  }
  reply(r.reply, ServerMsg::Timeline{std::move(lanes)});
  return {};
}

}  // namespace

std::optional<Status> dispatch_session(const RequestContext& r, const ClientMsg& msg) {
  if (auto* m = msg.get_if<ClientMsg::CreateSession>()) return create(r, *m);
  if (auto* m = msg.get_if<ClientMsg::Attach>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      attach(s, *r.state, r.connection, r.reply, m->cols, m->rows);
    });
  }
  if (auto* m = msg.get_if<ClientMsg::Detach>()) {
    if (SessionHandle s = session(*r.state, m->id)) detach(s, r.connection);
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::Input>()) return input(r, *m);
  if (auto* m = msg.get_if<ClientMsg::SendText>()) return send_text(r, *m);
  if (auto* m = msg.get_if<ClientMsg::Resize>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      resize_session(s, m->cols, m->rows);
    });
  }
  if (auto* m = msg.get_if<ClientMsg::Kill>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      begin_stop(s);
    });
  }
  if (auto* m = msg.get_if<ClientMsg::Remove>()) {
    return remove_session(r.state, m->id, m->delete_worktree ? RemoveMode::Checked : RemoveMode::Kept);
  }
  if (auto* m = msg.get_if<ClientMsg::Rename>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      rename(s, *r.state, m->name);
    });
  }
  if (auto* m = msg.get_if<ClientMsg::SetPinned>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      set_pinned(s, *r.state, m->pinned);
    });
  }
  if (auto* m = msg.get_if<ClientMsg::MarkRead>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      mark_read(s, *r.state);
    });
  }
  if (auto* m = msg.get_if<ClientMsg::Restart>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) { return resume_session(s, r.state); });
  }
  if (auto* m = msg.get_if<ClientMsg::Capture>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      reply(r.reply, ServerMsg::Captured{m->id, s->screen_lines(*r.state, m->scrollback)});
    });
  }
  if (auto* m = msg.get_if<ClientMsg::History>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      reply(r.reply, ServerMsg::History{m->id, s->activity()});
    });
  }
  if (auto* m = msg.get_if<ClientMsg::SetTheme>()) {
    std::unique_lock<std::shared_mutex> lock(r.state->theme_mu);
    r.state->theme = m->theme;
    return Status{};
  }
  if (msg.is<ClientMsg::ListAgents>()) {
    reply(r.reply, ServerMsg::Agents{env::installed_agents(r.state->login_env)});
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::Timeline>()) return timeline(r, *m);
  if (auto* m = msg.get_if<ClientMsg::SetQueue>()) {
    return with_session(r, m->id, [&](const SessionHandle& s) {
      set_queue(s, *r.state, m->texts);
    });
  }
  return std::nullopt;
}

}  // namespace vorod
