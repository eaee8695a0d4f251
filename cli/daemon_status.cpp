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
  return "daemon pid " + std::to_string(welcome.pid) + " · up " + times::duration_short(up) + " · " +
         std::to_string(sessions.size()) + " sessions (" + std::to_string(alive) + " alive) · " + socket + "\n";
}

Status status() {
  Found found = open_here();
  if (found.other_version) {
    const proto::Welcome& other = *found.other_version;
    return output::write("daemon pid " + std::to_string(other.pid) + " is another version (protocol v" +
                         std::to_string(other.version) + ", " + std::to_string(other.sessions) +
                         " sessions); `voro stop --force` ends it along with the agents\n");
  }
  if (!found.connection) return output::write("daemon stopped (" + found.connection.error().text() + ")\n");
  Result<std::vector<proto::SessionInfo>> sessions = fetch_sessions(*found.connection);
  if (!sessions) return std::move(sessions).error();
  return output::write(status_line(found.connection->welcome(), *sessions, times::now_ms(),
                                   paths::tildify(paths::socket_path())));
}

}  // namespace cli
