// The dev services as the service watcher reads them: a copy of each one's
// record taken under its own lock, its recorded error lines moved out.

#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/portals/portals.h"
#include "cli/daemon/services/service.h"
#include "core/paths.h"

namespace vorod::noticed {
namespace {

constexpr std::size_t kLastLines = 30;

// Each state maps to its namesake. The return after the switch is reached only for a value outside
// the four, which is read as Stopped.
ServiceState state_of(proto::ServiceState s) {
  switch (s) {
    case proto::ServiceState::Stopped:
      return ServiceState::Stopped;
    case proto::ServiceState::Starting:
      return ServiceState::Starting;
    case proto::ServiceState::Running:
      return ServiceState::Running;
    case proto::ServiceState::Crashed:
      return ServiceState::Crashed;
  }
  return ServiceState::Stopped;
}

// The last lines since the service's last start, which logged "$ command".
std::vector<std::string> lines_since_start(const ::services::Service& s) {
  const std::deque<proto::LogLine>& lines = s.log.lines;
  const std::string start = "$ " + s.command;
  // Walks back from the newest line and stops at the start line, which is kept, or after
  // kLastLines lines. With 100 lines and the start at index 90, `from` ends at 90 and 10 lines
  // come back; with the start at index 40 it ends at 70 and 30 come back.
  std::size_t from = lines.size();
  while (from > 0 && lines.size() - from < kLastLines) {
    --from;
    if (lines[from].text == start) break;
  }
  std::vector<std::string> out;
  out.reserve(lines.size() - from);
  for (std::size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].text);
  return out;
}

}  // namespace

std::vector<ServiceSnapshot> service_snapshots(const std::vector<std::shared_ptr<::services::Service>>& services) {
  std::vector<ServiceSnapshot> out;
  out.reserve(services.size());
  for (const std::shared_ptr<::services::Service>& s : services) {
    ServiceSnapshot snap;
    snap.folder = s->cwd;
    snap.name = s->name;
    snap.id = s->id;
    // The project and portal lookups come before the lock, so the service's mutex is not held
    // while they run.
    snap.project = paths::project_root(s->cwd);
    const std::optional<portals::Portal> portal = portals::get(s->cwd);
    snap.slug = portal ? portal->slug : s->cwd.filename().string();
    {
      // One lock covers the command, output and state, so that a snapshot never mixes two runs of
      // the service.
      std::lock_guard<std::mutex> lock(s->mu);
      snap.command = s->command;
      // Each recorded error is handed out once: a caller that drops the snapshot loses them. The
      // clear below is needed because moving leaves the emptied entries in place.
      snap.new_errors.assign(std::make_move_iterator(s->log.errors.begin()),
                             std::make_move_iterator(s->log.errors.end()));
      s->log.errors.clear();
      snap.last_lines = lines_since_start(*s);
      snap.exit_code = s->exit_code;
      snap.since = s->since;
      snap.started_at = s->started_at;
      snap.state = state_of(s->state);
      snap.started_by = s->started_by;
    }
    out.push_back(std::move(snap));
  }
  return out;
}

}  // namespace vorod::noticed
