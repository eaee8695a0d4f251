// The artifact calls of clients (each on a thread of its own, so that a slow
// cloud request never holds the connection) and the handoff link that opens
// the cloud web app signed in.
#include "cli/daemon/artifacts/client.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace artifacts {

// One client call: its answer goes to the caller's queue only; a caller
// gone by then drops it.
void call_worker(vorod::StateHandle state, vorod::FrameSender to, caller::Caller who, std::uint64_t req,
                 artifact::ArtifactCall call, bool english) {
  if (english) i18n::set_thread_override(i18n::Lang::En);
  Result<artifact::ArtifactReply> done = artifacts_client(state, who, call);
  using Outcome = proto::Outcome<artifact::ArtifactReply>;
  vorod::reply(to, proto::ServerMsg::ArtifactResult{
                       req, done ? Outcome::success(std::move(*done)) : Outcome::failure(done.error().text())});
  if (english) i18n::clear_thread_override();
}

}  // namespace artifacts

namespace vorod {

std::optional<Status> dispatch_artifacts(const RequestContext& r, const proto::ClientMsg& msg) {
  using proto::ClientMsg;
  if (auto* m = msg.get_if<ClientMsg::ArtifactCall>()) {
    Status started = start_detached("artifact-call", [state = r.state, to = r.reply, who = r.who, req = m->request,
                                                      call = m->call, english = r.client_kind == 1] {
      artifacts::call_worker(state, to, who, req, call, english);
    });
    if (!started) log("could not start artifact-call: " + started.error().text());
    return Status{};
  }
  if (msg.is<ClientMsg::GetCloudHandoff>()) {
    Status started = start_detached("cloud-open", [to = r.reply] {
      using Outcome = proto::Outcome<std::string>;
      if (!cloud::is_signed_in()) {
        reply(to, proto::ServerMsg::CloudLink{Outcome::failure(artifacts::signed_out_text())});
        return;
      }
      // The link signs its opener in: it goes to the caller and nowhere else.
      cloud::CloudResult<std::string> link = artifacts::handoff_link("/");
      reply(to, proto::ServerMsg::CloudLink{std::holds_alternative<std::string>(link)
                                                ? Outcome::success(std::move(std::get<std::string>(link)))
                                                : Outcome::failure(std::get<cloud::CloudError>(link).fmt())});
    });
    if (!started) log("could not start cloud-open: " + started.error().text());
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
