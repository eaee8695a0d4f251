// The pipeline runs' arms: their list and the user's commands to one run.
#include "cli/daemon/broadcast.h"
#include "cli/daemon/dispatch_arms.h"
#include "cli/daemon/pipelines/store.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

std::optional<Status> dispatch_pipelines(const RequestContext& r, const proto::ClientMsg& msg) {
  if (msg.is<proto::ClientMsg::ListPipelineRuns>()) {
    reply(r.reply, proto::ServerMsg::PipelineRuns{pipelines::list_runs()});
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::ControlPipeline>()) return pipelines::control_pipeline(m->run, m->control);
  return std::nullopt;
}

}  // namespace vorod
