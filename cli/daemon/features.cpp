#include "cli/daemon/features.h"

#include <optional>

#include "cli/daemon/automations/runner.h"
#include "cli/daemon/browser/issues.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/central/mod.h"
#include "cli/daemon/check/check.h"
#include "cli/daemon/checkpoint/turns.h"
#include "cli/daemon/checkpoint/worker.h"
#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/consult/ask.h"
#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/debug/slots.h"
#include "cli/daemon/devices/life.h"
#include "cli/daemon/double/double.h"
#include "cli/daemon/extensions/events.h"
#include "cli/daemon/forecast/log.h"
#include "cli/daemon/forecast/names.h"
#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/remote.h"
#include "cli/daemon/history/history.h"
#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/inject.h"
#include "cli/daemon/memory/learner.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/oauth/renewal.h"
#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/permissions/describe.h"
#include "cli/daemon/pipelines/start.h"
#include "cli/daemon/portals/portals.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/push/queue.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "cli/daemon/spin/spin.h"
#include "cli/daemon/window/grants.h"
#include "cli/daemon/tasks/queue.h"
#include "core/times.h"

namespace vorod {

void wire_features() {
  // An agent's own events about a pipeline's session are the pipelines' to follow.
  events::claim_for_pipelines({pipelines::is_pipeline_session, [] { pipelines::wake(); }});

  life::Points& at = life::points();
  at.starting = [](DaemonState& state, const proto::SessionInfo& info) { memory::session_note(state, info); };
  at.created = [](const StateHandle& state, const proto::SessionId& id, const proto::CreateRequest& request) {
    forecast::spawn_name_job(state, id, request);
  };
  // Its ports and app address are free for another project.
  // Its dev servers end first.
  at.worktree_removed = [](const std::filesystem::path& folder) {
    services::stop_for(folder);
    (void)portals::close(folder);
  };
  at.leaving = [](const proto::SessionId& id) {
    history::forget_session(id);
    browser::release_for(id);
    debug::end_session(id);
    // Its phone goes with it, for good.
    devices::release(id, true);
    windows::forget(id);
    shipyard::forget_session(id);
  };
  // The agent CLI installer counts per version whether hooks and resumes work.
  at.launched = [](const proto::SessionId& id, proto::AgentKind kind, const std::string& program, bool resumed,
                   bool with_prompt) { shipyard::watch_session(id, kind, program, resumed, with_prompt); };
  at.program_ended = [](const proto::SessionId& id, std::optional<std::int32_t> code) {
    shipyard::note_session_end(id, code ? 1 : 0, code.value_or(0));
  };
  // Without a default set, the first agent CLI installed or pinned.
  settings::installed_agent() = [] { return shipyard::first_installed(); };
  at.gone = [](const proto::SessionId& id) { checkpoint::post(checkpoint::job::Forget{id}); };
  at.screen_request = [](const proto::SessionInfo& info, std::string_view screen) {
    return permissions::screen_request(info, screen);
  };
  at.activity = [](const proto::SessionInfo& info, const proto::ActivityKind& kind, std::uint64_t when) {
    learn::observe_activity(info, kind, when);
  };
  at.turn_began = [](const proto::SessionInfo& info) {
    checkpoint::turn_started(info.id, info.cwd);
    spin::turn_started(info.id);
    browser::turn_started(info.id);
  };
  at.turn_over = [](const proto::SessionInfo& info, bool idle, bool live, std::uint64_t now) {
    checkpoint::turn_ended(info.id, info.cwd, idle, live);
    spin::turn_ended(info.id, now);
    browser::turn_ended(info.id);
    pipelines::wake();
  };
  at.turn_timeline = [](const proto::SessionInfo& info, const forecast::Timeline& statuses) {
    forecast::record_turn(info.project.string(), info.agent.kind, info.turns == 1, statuses);
  };
  at.turn_recorded = [](DaemonState& state, const proto::SessionInfo& info) { check::turn_ended(state, info); };
  at.turn_ended = [](DaemonState& state, Session& session) { consult::on_turn_end(state, session, std::nullopt); };
  at.noticed = [](const proto::SessionId& id, proto::NoticeKind kind) { orchestrator::send_crew({id, kind}); };
  at.needs_input = [](const proto::SessionId& id, const std::string& title, const std::string& body) {
    push::queue_note({title, body, std::nullopt, id});
    // The router takes the project from the session.
    plugins::emit(plugin::Event{plugin::Topic::NeedsInput, times::now_ms(), {}, {id},
                                body.empty() ? title : body});
  };

  // The gateway's connections start the extension hosts and hand them their
  // requests; its remote servers take their access from the sign-in.
  gateway::extension_host() = {gateway::start_extension_process, gateway::answer_host_request_in_background};
  gateway::sign_in() = {mcp_oauth::refresh_token, mcp_oauth::on_unauthorized};

  // The Central tells memory of the plans applied; the learner's sweep and
  // the conflict forecast ask the restore-point worker for its work.
  central::points().plan_applied = [](DaemonState& state, std::uint64_t plan) {
    memory::finish_promotion(state, plan);
  };
  memory::learner_points().check_corrections = [] { checkpoint::post(checkpoint::job::CheckCorrections{}); };
  conflicts::points().snapshot = [](const std::filesystem::path& folder, const proto::SessionId& session) {
    checkpoint::post(checkpoint::job::Snapshot{folder, session});
  };

  // The noticed feed lists the culprit and duplicate-work cards.
  noticed::points() = {culprit::cards, duplicates::suggestions};

  // The task queue and the automation rules start pipeline runs.
  auto start_pipeline = [](DaemonState& daemon, const std::filesystem::path& folder, const std::string& slug,
                           const std::string& task, const std::optional<proto::Provenance>& origin) {
    return pipelines::start(daemon, folder, slug, task, std::nullopt, origin, std::nullopt);
  };
  tasks::points() = {start_pipeline, pipelines::run_active, pipelines::run_session};
  automations::points().start_pipeline = start_pipeline;
}

}  // namespace vorod
