/*
 * Collects the facts for one turn and passes them to snapshot, which makes the text. session_views
 * picks the project's sessions and session_view condenses each one's activity. The sources are
 * read one after another, not under a common lock, so they may reflect slightly different moments.
 */
#include "cli/daemon/orchestrator/prompt.h"
#include "cli/daemon/limits/table.h"

#include "cli/daemon/launch/env.h"
#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/board/board.h"
#include "core/paths.h"

namespace orchestrator {

SessionView session_view(const proto::SessionInfo& info, const std::vector<proto::ActivityEntry>& activity,
                         std::uint64_t since) {
  SessionView view;
  view.info = info;
  for (const proto::ActivityEntry& e : activity) {
    // Any prompt replaces last_request, whoever wrote it; only those the user typed after since
    // are also listed in typed.
    if (const auto* prompt = e.kind.get_if<proto::ActivityKind::Prompt>()) {
      view.last_request = prompt->text;
      if (e.at > since && prompt->by && prompt->by->is<proto::Typist::User>()) view.typed.push_back(prompt->text);
    } else if (const auto* done = e.kind.get_if<proto::ActivityKind::TurnDone>(); done && done->message) {
      view.last_answer = done->message;
    }
  }
  // With five typed texts the first two are erased and three remain. The size test keeps end() -
  // kTypedShown from pointing before the beginning.
  if (view.typed.size() > kTypedShown) view.typed.erase(view.typed.begin(), view.typed.end() - kTypedShown);
  return view;
}

std::vector<SessionView> session_views(vorod::DaemonState& daemon, const std::filesystem::path& project,
                                       std::uint64_t since) {
  std::vector<SessionView> views;
  for (const vorod::SessionHandle& s : vorod::sessions(daemon)) {
    vorod::Session::Guard core = s->lock();
    if (!paths::same_path(core->info.project, project)) continue;
    views.push_back(session_view(core->info, {core->activity.begin(), core->activity.end()}, since));
  }
  return views;
}

std::string project_snapshot(vorod::DaemonState& daemon, const TurnStart& start, std::uint32_t max_sessions,
                             std::uint64_t now) {
  const proto::OrchestratorState state = state_of(start.project);
  // The previous turn's time comes from start, because pass has already set the state's
  // last_turn_at to the present turn.
  const std::vector<SessionView> sessions = session_views(daemon, start.project, start.previous_turn_at);
  const std::vector<proto::BoardPost> board = board::load(start.project);
  const std::vector<proto::AgentKind> installed = env::installed_agents(daemon.login_env);
  const std::vector<proto::ProviderLimits> limits = limits::snapshot();
  // The events also come from start: pass emptied the state's inbox when it claimed the turn.
  return snapshot(SnapshotInput{sessions, start.project, state, start.events, board, installed, limits,
                                start.previous_turn_at, max_sessions, now});
}

}  // namespace orchestrator
