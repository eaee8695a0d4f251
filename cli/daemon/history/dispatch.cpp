#include <system_error>
#include <thread>

#include "cli/daemon/history/history.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

// A search reads transcripts and may take a while: it runs on a worker of
// its own, so the connection's reading thread keeps serving requests.
std::optional<Status> dispatch_history(const RequestContext& r, const proto::ClientMsg& msg) {
  auto* m = msg.get_if<proto::ClientMsg::Search>();
  if (m == nullptr) return std::nullopt;
  try {
    std::thread(history::run_search, r.state, r.reply, m->query).detach();
  } catch (const std::system_error& e) {
    return Status(Error(e.what()));
  }
  return Status{};
}

}  // namespace vorod
