#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/usage/days.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"

namespace vorod {

// A scan can take long: it runs on a thread of its own so that the asking
// connection goes on serving its next requests.
std::optional<Status> dispatch_usage(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::GetUsageDays>()) {
    return start_detached("usage-days", [lang = i18n::current(), to = r.reply, since = m->since] {
      i18n::set_thread_override(lang);
      usage::days_request(since, to);
    });
  }
  return std::nullopt;
}

}  // namespace vorod
