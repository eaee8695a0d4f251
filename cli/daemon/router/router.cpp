#include "cli/daemon/router/router.h"
#include "cli/daemon/limits/table.h"

#include <mutex>

#include "cli/daemon/launch/env.h"
#include "cli/daemon/pilot/pilot.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/router/pick.h"
#include "core/times.h"

namespace router {
namespace {

struct Shared {
  std::mutex mu;
  History history;
};

// Loaded by its first user; the others wait for that load.
Shared& shared() {
  static Shared* s = [] {
    auto* made = new Shared;
    Result<History> loaded = load(paths::router_path());
    if (loaded) {
      made->history = std::move(loaded).value();
    } else {
      vorod::log(loaded.error().text() + "; router without history");
    }
    return made;
  }();
  return *s;
}

}  // namespace

std::vector<Outcome> history() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.history.outcomes;
}

void record_result(vorod::DaemonState& daemon, const proto::SessionId& id, std::uint8_t source, bool good) {
  vorod::SessionHandle found = vorod::session(daemon, id);
  if (!found || source > 2) return;
  const proto::SessionInfo info = found->info();
  const proto::AgentKind agent = info.agent.kind;
  if (agent == proto::AgentKind::Shell || agent == proto::AgentKind::Custom || info.review_of) return;
  const TaskKind kind = task_kind(info.prompt.value_or(""));
  // One save at a time, each of the copy taken under it: an older copy never
  // lands after a newer one.
  static std::mutex save_mu;
  std::lock_guard<std::mutex> saving(save_mu);
  History copy;
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    s.history.record(id, agent, kind, info.turns, times::now_ms(), static_cast<Signal>(source), good);
    copy = s.history;
  }
  if (Status saved = save(paths::router_path(), copy); !saved) vorod::log(saved.error().text());
}

std::optional<Pick> route_prompt(vorod::DaemonState& daemon, std::string_view prompt) {
  if (!pilot::router_on()) return std::nullopt;
  // Sign-in states are not known here yet. A provider's limit is its
  // fullest window over the whole plan, and blocked when any window is.
  const std::vector<proto::ProviderLimits> table = limits::snapshot();
  std::vector<Candidate> candidates;
  for (proto::AgentKind kind : env::installed_agents(daemon.login_env)) {
    if (kind == proto::AgentKind::Shell || kind == proto::AgentKind::Custom) continue;
    Candidate c{std::nullopt, 0, false, SignedIn::Unknown, kind};
    for (const proto::ProviderLimits& row : table) {
      if (row.agent != kind || row.status.is<proto::LimitStatus::Unavailable>()) continue;
      for (const proto::LimitWindow& w : row.windows) {
        c.blocked = c.blocked || w.blocked;
        if (w.scope || (c.window && w.used_percent <= c.used_percent)) continue;
        c.window = w.label;
        c.used_percent = w.used_percent;
      }
    }
    candidates.push_back(std::move(c));
  }
  return pick_agent(task_kind(prompt), candidates, history(), settings::default_agent());
}

}  // namespace router
