// The automation arms: listing rules, pausing one, answering a firing and a
// signal from outside (a git hook, CI or an agent).
#include "cli/daemon/automations/control.h"
#include "cli/daemon/automations/engine.h"
#include "cli/daemon/automations/registry.h"
#include "cli/daemon/automations/state.h"
#include "cli/daemon/automations/work.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/automation/check.h"
#include "core/automation/validate.h"
#include "core/check/trust.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace vorod {
namespace {

using automations::AutomationState;

// The project is loaded before the list is taken. With a project in the request, the list is then
// narrowed to that one; without it, the whole list goes back.
Status list_automations(const RequestContext& r, const proto::ClientMsg::ListAutomations& m) {
  AutomationState& state = automations::daemon_state();
  automations::load_project(*r.state, state, m.project);
  std::vector<automation::ProjectRules> list = automations::project_list(state);
  if (m.project) {
    // The key is looked up under the state lock, which is released at the end of this block. The
    // filtering below works on the local copy of the list, so it needs no lock.
    std::filesystem::path key;
    {
      std::lock_guard<std::mutex> lock(state.mu);
      key = automations::find_project_key(state, *m.project);
    }
    std::erase_if(list, [&](const automation::ProjectRules& p) { return !paths::same_path(p.project, key); });
  }
  reply(r.reply, proto::ServerMsg::Automations{std::move(list)});
  return {};
}

Status pause_automation(const RequestContext& r, const proto::ClientMsg::PauseAutomation& m) {
  AutomationState& state = automations::daemon_state();
  // A failed change returns here, so nothing is logged or published for a pause that did not
  // happen.
  VORO_TRY_STATUS(automations::pause_rule(state, m.project, m.rule, m.paused, times::now_ms()));
  log("automation " + m.rule + (m.paused ? " paused" : " resumed"));
  automations::publish(*r.state, state);
  return {};
}

// Hands the answer to `answer_firing` and deals with three results: an error goes back to the
// caller with nothing published, a job is started, and an empty optional leaves nothing to run.
Status answer_automation(const RequestContext& r, const proto::ClientMsg::AnswerAutomation& m) {
  AutomationState& state = automations::daemon_state();
  Result<std::optional<automations::FiringJob>> job = automations::answer_firing(state, m.firing, m.approve);
  if (!job) return std::move(job).error();
  log("firing " + m.firing + ": " + (m.approve ? "do it" : "not now"));
  automations::publish(*r.state, state);
  // The save comes before the job starts, so the firing's new state is written before its actions
  // have any effect. A declined firing is saved too.
  automations::save(state, times::now_ms());
  // The outer Result was checked above; this tests the optional inside it.
  if (*job) automations::start_job(*r.state, state, std::move(**job));
  return {};
}

// The caller's own agent session, when it is one: an agent's signal speaks
// for itself, whatever `from` says.
Status emit(const RequestContext& r, const proto::ClientMsg::Emit& m) {
  // The name is checked before an event is built, so a refused signal never reaches the rules.
  if (!automation::valid_signal_name(m.signal)) {
    return Error(i18n::translate("Invalid signal «%{event}»: use lowercase letters, numbers, dot, hyphen or _",
                                 {{"event", m.signal}}));
  }
  automation::Event event;
  event.at = times::now_ms();
  event.when = automation::Trigger::Emit;
  event.project = m.project;
  event.detail = m.signal;
  const bool agent = r.who.kind == caller::Kind::Agent;
  std::optional<proto::SessionId> from = agent ? r.who.session : m.from;
  // A session that is not found is no error: the event is still queued, only without an agent.
  if (from) {
    if (SessionHandle s = session(*r.state, *from)) {
      automation::Subject subject = events::notify_session(s->info());
      // The origin is taken only when the caller is an agent, so a `from` given by another caller
      // does not set it. It must be read before the subject is moved on the next line.
      if (agent) event.origin = subject.origin;
      event.agents.push_back(std::move(subject));
    }
  }
  events::enqueue(std::move(event));
  return {};
}

// What the rule would have done over the project's logged events.
Status simulate_rule(const RequestContext& r, const proto::ClientMsg::SimulateRule& m) {
  std::string text = automations::simulate(automations::daemon_state(), m.project, m.rule, times::now_ms());
  // The reply names the main repository of the folder, which for a linked worktree differs from
  // the folder the client sent.
  reply(r.reply, proto::ServerMsg::Simulated{check::main_repo(m.project), m.rule.id, std::move(text)});
  return {};
}

// Git runs for a while: the sync goes on a thread of its own, which answers.
Status sync_session(const RequestContext& r, const proto::ClientMsg::SyncSession& m) {
  // The context and the id are captured by value, since the lambda may run after this function and
  // its message are gone. The returned status covers only starting the thread; a failed sync
  // reaches the client as an Error reply.
  return start_detached("sync", [r, id = m.id] {
    Result<automations::Synced> synced = automations::sync_worktrees(*r.state, id, std::nullopt);
    if (!synced) {
      reply(r.reply, proto::ServerMsg::Error{synced.error().text()});
      return;
    }
    reply(r.reply, proto::ServerMsg::Synced{id, synced->base, synced->commits, synced->conflicts});
  });
}

}  // namespace

// Tries each message type in turn. An empty optional means the message belongs to none of these
// arms, while a Status, even an error, means it was handled here.
std::optional<Status> dispatch_automations(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::ListAutomations>()) return list_automations(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::PauseAutomation>()) return pause_automation(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::AnswerAutomation>()) return answer_automation(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::Emit>()) return emit(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::Handoff>()) {
    Result<proto::SessionId> made = automations::hand_off(r.state, m->id, m->to, m->note);
    if (!made) return std::move(made).error();
    reply(r.reply, proto::ServerMsg::Created{*made});
    // The type is spelled out because a bare `{}` would make an empty optional, telling the caller
    // that the message was not handled.
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::SyncSession>()) return sync_session(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::SimulateRule>()) return simulate_rule(r, *m);
  return std::nullopt;
}

}  // namespace vorod
