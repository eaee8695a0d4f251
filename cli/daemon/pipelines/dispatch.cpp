// The pipeline runs' arms: starting one (now or through the task queue),
// their list, and the user's commands to one run.
#include "cli/daemon/pipelines/start.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/tasks/queue.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

// What started the calling agent, so that a run it asks for counts in the
// chain of what started what; none for the user.
std::optional<proto::Provenance> caller_provenance(const RequestContext& r) {
  if (r.who.kind != caller::Kind::Agent || !r.who.session) return std::nullopt;
  SessionHandle agent = session(*r.state, *r.who.session);
  if (!agent) return std::nullopt;
  return events::notify_session(agent->info()).origin;
}

Status run_pipeline(const RequestContext& r, const proto::ClientMsg::RunPipeline& m) {
  if (m.queue) {
    if (m.follow) return Error(i18n::tr("A pipeline that follows an agent starts now, not in the queue"));
    VORO_TRY_STATUS(tasks::queue_pipeline(r.state, m.project, m.pipeline, m.task, caller_provenance(r)));
    reply(r.reply, proto::ServerMsg::PipelineStarted{});
    return {};
  }
  std::optional<proto::SessionId> by;
  if (r.who.kind == caller::Kind::Agent) by = r.who.session;
  Result<std::string> run =
      pipelines::start(*r.state, m.project, m.pipeline, m.task, m.follow, caller_provenance(r), by);
  if (!run) return std::move(run).error();
  reply(r.reply, proto::ServerMsg::PipelineStarted{*run});
  return {};
}

}  // namespace

std::optional<Status> dispatch_pipelines(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::RunPipeline>()) return run_pipeline(r, *m);
  if (msg.is<proto::ClientMsg::ListPipelineRuns>()) {
    reply(r.reply, proto::ServerMsg::PipelineRuns{pipelines::list_runs()});
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::ControlPipeline>()) return pipelines::control_pipeline(m->run, m->control);
  return std::nullopt;
}

}  // namespace vorod
