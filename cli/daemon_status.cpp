#include "cli/daemon_status.h"

#include <utility>

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/states.h"
#include "core/paths.h"
#include "core/times.h"

namespace cli {

std::string status_line(const proto::Welcome& welcome, const std::vector<proto::SessionInfo>& sessions,
                        std::uint64_t now, const std::string& socket) {
  std::size_t alive = 0;
  for (const proto::SessionInfo& s : sessions) alive += states::is_live(s.status) ? 1 : 0;
  const std::uint64_t up = now > welcome.started_at ? now - welcome.started_at : 0;
  return output::tr("daemon pid %{pid} · up %{uptime} · %{sessions} sessions (%{alive} alive) · %{socket}",
                    {{"pid", welcome.pid},
                     {"uptime", times::duration_short(up)},
                     {"sessions", sessions.size()},
                     {"alive", alive},
                     {"socket", socket}}) +
         "\n";
}

Status status() {
  Found found = open_here();
  if (found.other_version) {
    const proto::Welcome& other = *found.other_version;
    return output::write(output::tr("daemon pid %{pid} is another version (protocol v%{protocol}, %{sessions} "
                                    "sessions); `voro stop --force` ends it along with the agents",
                                    {{"pid", other.pid}, {"protocol", other.version}, {"sessions", other.sessions}}) +
                         "\n");
  }
  if (!found.connection) {
    return output::write(output::tr("daemon stopped (%{reason})", {{"reason", found.connection.error().text()}}) +
                         "\n");
  }
  Result<std::vector<proto::SessionInfo>> sessions = fetch_sessions(*found.connection);
  if (!sessions) return std::move(sessions).error();
  return output::write(status_line(found.connection->welcome(), *sessions, times::now_ms(),
                                   paths::tildify(paths::socket_path())));
}

}  // namespace cli
