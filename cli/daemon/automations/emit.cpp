#include "cli/daemon/automations/emit.h"

#include "cli/daemon/events.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/session.h"
#include "cli/daemon/state.h"
#include "core/times.h"

namespace automations {
namespace {

// TurnDone to AgentLost: what an agent itself does or undergoes.
bool is_agent_trigger(automation::Trigger when) {
  return static_cast<int>(when) <= static_cast<int>(automation::Trigger::AgentLost);
}

}  // namespace

void emit_session_event(const proto::SessionInfo& info, automation::Trigger when, std::optional<std::string> detail) {
  // What a pipeline's agent does at its stage is the pipeline's to follow:
  // the rules would otherwise answer the pipeline's own steps.
  if (is_agent_trigger(when) && pipelines::is_pipeline_session(info.id)) {
    pipelines::wake();
    return;
  }
  automation::Event event = events::session_event(when, info);
  event.detail = std::move(detail);
  events::enqueue(std::move(event));
}

void emit_project_event(vorod::DaemonState& daemon, const std::filesystem::path& project,
                        const std::vector<proto::SessionId>& ids, automation::Trigger when) {
  automation::Event event;
  event.at = times::now_ms();
  event.when = when;
  event.project = project;
  for (const proto::SessionId& id : ids) {
    if (vorod::SessionHandle s = vorod::session(daemon, id)) event.agents.push_back(events::notify_session(s->info()));
  }
  events::enqueue(std::move(event));
}

}  // namespace automations
