// The arms of the conflict forecast; each answers its requests and leaves the others.
#include "cli/daemon/conflicts/dispatch.h"
#include "cli/daemon/conflicts/forecast_state.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

namespace {

// The merge runs git; the reading thread goes on meanwhile.
Status conflict_detail(const RequestContext& r, const proto::ClientMsg::GetConflictDetail& m) {
  return start_detached("conflict-detail", [state = r.state, to = r.reply, m] {
    Result<std::vector<intel::ConflictFile>> files = conflicts::detail(*state, m.id, m.other);
    proto::ServerMsg::ConflictDetail answer;
    answer.req = m.request;
    answer.result = files ? proto::Outcome<std::vector<intel::ConflictFile>>::success(std::move(*files))
                          : proto::Outcome<std::vector<intel::ConflictFile>>::failure(files.error().text());
    reply(to, proto::ServerMsg{std::move(answer)});
  });
}

}  // namespace

std::optional<Status> dispatch_conflicts(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::GetConflictDetail>()) return conflict_detail(r, *m);
  return std::nullopt;
}

}  // namespace vorod
