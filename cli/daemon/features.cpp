#include "cli/daemon/features.h"

#include <optional>

#include "cli/daemon/checkpoint/worker.h"
#include "cli/daemon/consult/ask.h"
#include "cli/daemon/forecast/names.h"
#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/remote.h"
#include "cli/daemon/history/history.h"
#include "cli/daemon/memory/inject.h"
#include "cli/daemon/oauth/renewal.h"
#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/permissions/describe.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/life.h"

namespace vorod {

void wire_features() {
  // An agent's own events about a pipeline's session are the pipelines' to follow.
  events::claim_for_pipelines({pipelines::is_pipeline_session, [] { pipelines::wake(); }});

  life::Points& at = life::points();
  at.starting = [](DaemonState& state, const proto::SessionInfo& info) { memory::session_note(state, info); };
  at.created = [](const StateHandle& state, const proto::SessionId& id, const proto::CreateRequest& request) {
    forecast::spawn_name_job(state, id, request);
  };
  at.leaving = [](const proto::SessionId& id) { history::forget_session(id); };
  at.gone = [](const proto::SessionId& id) { checkpoint::post(checkpoint::job::Forget{id}); };
  at.screen_request = [](const proto::SessionInfo& info, std::string_view screen) {
    return permissions::screen_request(info, screen);
  };
  at.turn_ended = [](DaemonState& state, Session& session) { consult::on_turn_end(state, session, std::nullopt); };
  at.noticed = [](const proto::SessionId& id, proto::NoticeKind kind) { orchestrator::send_crew({id, kind}); };

  // The gateway's connections start the extension hosts and hand them their
  // requests; its remote servers take their access from the sign-in.
  gateway::extension_host() = {gateway::start_extension_process, gateway::answer_host_request_in_background};
  gateway::sign_in() = {mcp_oauth::refresh_token, mcp_oauth::on_unauthorized};
}

}  // namespace vorod
