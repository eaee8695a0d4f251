#include "cli/daemon/report/report.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/team/digest.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

// Gathering reads every session's activity file: a worker of its own does
// it, in the asking connection's language, and always answers.
std::optional<Status> dispatch_report(const RequestContext& r, const proto::ClientMsg& msg) {
  auto* m = msg.get_if<proto::ClientMsg::Digest>();
  if (m == nullptr) return std::nullopt;
  return start_detached("digest", [state = r.state, to = r.reply, since = m->since, lang = i18n::current()] {
    i18n::set_thread_override(lang);
    std::vector<report::SessionDay> days;
    for (team::DayDigest& d : team::day_digests(*state, since)) {
      days.push_back({std::move(d.info), std::move(d.entries), d.worked_ms});
    }
    reply(to, proto::ServerMsg::Digest{report::day_report(since, days)});
  });
}

}  // namespace vorod
