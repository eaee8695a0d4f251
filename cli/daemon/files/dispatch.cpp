// The composers' file suggestions, searched on a thread of their own since
// listing a large repository takes a moment.
#include <utility>

#include "cli/daemon/files/files.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

std::optional<Status> dispatch_files(const RequestContext& r, const proto::ClientMsg& msg) {
  auto* m = msg.get_if<proto::ClientMsg::ProjectFiles>();
  if (m == nullptr) return std::nullopt;
  return start_detached("project-files", [to = r.reply, cwd = m->cwd, query = m->query] {
    std::vector<std::string> found = files::project_files(cwd, query);
    reply(to, proto::ServerMsg::ProjectFiles{cwd, query, std::move(found)});
  });
}

}  // namespace vorod
