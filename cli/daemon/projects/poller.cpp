/*
 * Refreshes what the daemon knows about its sessions and dev services, in one endless loop. Each
 * cycle copies the list of session handles once and passes it to the git pass, the pruning and the
 * ports pass in turn; the services pass works from its own registry. A session's record is written
 * only where a fresh value differs from the stored one. The git pass also fills a report, which
 * the loop hands to the conflict forecast, and the times of the last git checks live in the loop
 * so that they carry over between cycles.
 */
#include "cli/daemon/projects/poller.h"

#include <thread>

#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/procs/proc_info.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/loop_guard.h"
#include "cli/daemon/services/containers.h"
#include "cli/daemon/services/overview.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/session/session.h"
#include "core/git.h"

namespace poller {
namespace {

using vorod::DaemonState;
using vorod::SessionHandle;

// A session without an entry is due at once, unless it has no interval at all. Elapsed time is cut
// to whole seconds, and the loop sleeps 3 s, so a working session checked at 0 s is passed over at
// about 3 s (3 < 4) and checked again at about 6 s.
bool due(const LastChecked& last_checked, const proto::SessionInfo& info, Clock::time_point now) {
  std::optional<std::chrono::seconds> interval = check_interval(info.status, info.git.has_value());
  if (!interval) return false;
  auto last = last_checked.find(info.id);
  if (last == last_checked.end()) return true;
  auto since = last->second < now ? std::chrono::duration_cast<std::chrono::seconds>(now - last->second)
                                  : std::chrono::seconds(0);
  return since >= *interval;
}

bool project_changed(const std::optional<proto::GitInfo>& before, const std::optional<proto::GitInfo>& after) {
  if (before.has_value() != after.has_value()) return true;
  // Both sides are present or both absent here, so testing one is enough. Other differences in the
  // git state mark the session as changed but not its project.
  return before && before->base_behind != after->base_behind;
}

// Replaces one field of the session's record and announces it, the broadcast
// under the session's lock so that it carries exactly the stored record.
template <class Change>
void store(DaemonState& state, vorod::Session& session, Change&& change) {
  {
    vorod::Session::Guard core = session.lock();
    change(core->info);
    vorod::broadcast_session(state, core->info);
  }
  // Called after the inner block has released the session's lock.
  vorod::save_soon(state);
}

void git_pass(DaemonState& state, const std::vector<SessionHandle>& sessions, LastChecked& last_checked,
              Clock::time_point now, CycleReport& report) {
  for (const SessionHandle& session : sessions) {
    proto::SessionInfo info = session->info();
    if (!due(last_checked, info, now)) continue;
    // Noted before git runs and whatever it returns, so a check that finds nothing or no change
    // also starts a new interval.
    last_checked[info.id] = now;
    std::optional<proto::GitInfo> fresh = git_state(info);
    if (fresh == info.git) continue;
    report.changed_sessions.insert(info.id);
    if (project_changed(info.git, fresh)) report.changed_projects.insert(info.project);
    // Only the git field is replaced: `info` is a copy taken before git ran, and writing it back
    // whole would undo changes made to the record meanwhile.
    store(state, *session, [&](proto::SessionInfo& stored) { stored.git = fresh; });
  }
}

// Drops the times of sessions that are gone; without this the map would grow for as long as the
// daemon runs.
void prune(LastChecked& last_checked, const std::vector<SessionHandle>& sessions) {
  std::set<proto::SessionId> live;
  for (const SessionHandle& s : sessions) live.insert(s->id());
  std::erase_if(last_checked, [&](const auto& entry) { return !live.contains(entry.first); });
}

// The processes whose ports count for a session: the program in its terminal
// and the program's descendants, which is the holder's tree without the
// holder. Amp sessions count the holder as well.
std::vector<int> session_processes(vorod::Session& session) {
  std::uint32_t program = 0;
  proto::AgentKind kind;
  {
    // The process id and the agent kind are copied under one lock so that they belong together;
    // the process tree is read after its release.
    vorod::Session::Guard core = session.lock();
    if (!core->link) return {};
    program = core->link->pid();
    kind = core->info.agent.kind;
  }
  if (program == 0) return {};
  std::vector<int> ids = procs::tree(static_cast<int>(program));
  if (kind == proto::AgentKind::Amp) {
    std::optional<procs::StatInfo> stat = procs::stat_info(static_cast<int>(program));
    // A parent id of 1 is init, which adopts orphaned processes, so it is not counted as the
    // session's holder.
    if (stat && stat->ppid > 1) ids.insert(ids.begin(), stat->ppid);
  }
  return ids;
}

void ports_pass(DaemonState& state, const std::vector<SessionHandle>& sessions) {
  std::map<proto::SessionId, std::vector<int>> ids;
  std::vector<int> all;
  for (const SessionHandle& s : sessions) {
    std::vector<int> own = session_processes(*s);
    // Copied into the common list before the move below empties `own`. The common list lets one
    // lookup of listening ports serve all sessions.
    all.insert(all.end(), own.begin(), own.end());
    ids.emplace(s->id(), std::move(own));
  }
  store_ports(state, sessions, ids, procs::listening_ports(all));
}

// The ports the running dev servers listen on.
void services_pass(DaemonState& state) {
  std::vector<services::PortEntry> entries;
  std::vector<int> all;
  for (const services::ServiceHandle& s : services::running()) {
    std::vector<int> own = services::service_processes(*s);
    if (own.empty()) continue;
    all.insert(all.end(), own.begin(), own.end());
    entries.emplace_back(s, std::move(own));
  }
  // With no entries neither the port lookup nor the portal sync runs, and saving happens only when
  // the sync returns true. The container scan and the publishing below run in every cycle.
  if (!entries.empty() && services::sync_portals(entries, procs::listening_ports(all))) services::persist();
  services::scan_containers(state.login_env);
  services::publish(state);
}

}  // namespace

std::optional<std::chrono::seconds> check_interval(proto::Status status, bool has_git) {
  using std::chrono::seconds;
  switch (status) {
    case proto::Status::Starting:
    case proto::Status::Working:
    case proto::Status::NeedsInput:
      return seconds(4);
    case proto::Status::Idle:
      return seconds(15);
    case proto::Status::Exited:
    case proto::Status::Lost:
      break;
  }
  // An ended session without git state gets an interval of 0 s, so it is tried in each cycle until
  // a state is found, after which it has no interval.
  if (has_git) return std::nullopt;
  return seconds(0);
}

std::optional<proto::GitInfo> git_state(const proto::SessionInfo& info) {
  std::optional<proto::GitInfo> fresh = git::status(info.cwd);
  if (!fresh || !info.worktree) return fresh;
  std::optional<std::string> base = git::output(info.worktree->repo, {"symbolic-ref", "--short", "HEAD"});
  // When no branch name comes back, as with a detached HEAD in the main repository, both base
  // fields keep what git::status gave them.
  if (base && !base->empty()) {
    fresh->base = *base;
    fresh->base_behind = git::count_commits(info.worktree->path, "HEAD", *base).value_or(0);
  }
  return fresh;
}

// The set merges ports shared by several processes and sorts them: processes listening on {5173,
// 3000} and {3000} give 3000, 5173. The comparison with the stored list relies on that order,
// since the same ports in another order would count as a change.
void store_ports(DaemonState& state, const std::vector<SessionHandle>& sessions,
                 const std::map<proto::SessionId, std::vector<int>>& ids,
                 const std::map<int, std::set<std::uint16_t>>& listening) {
  for (const SessionHandle& session : sessions) {
    std::set<std::uint16_t> ports;
    static const std::vector<int> kNone;
    auto own = ids.find(session->id());
    for (int pid : own != ids.end() ? own->second : kNone) {
      auto found = listening.find(pid);
      if (found != listening.end()) ports.insert(found->second.begin(), found->second.end());
    }
    std::vector<std::uint16_t> fresh(ports.begin(), ports.end());
    if (session->info().ports == fresh) continue;
    store(state, *session, [&](proto::SessionInfo& stored) { stored.ports = fresh; });
  }
}

CycleReport cycle(DaemonState& state, LastChecked& last_checked, Clock::time_point now) {
  std::vector<SessionHandle> sessions = vorod::sessions(state);
  CycleReport report;
  git_pass(state, sessions, last_checked, now, report);
  prune(last_checked, sessions);
  ports_pass(state, sessions);
  services_pass(state);
  return report;
}

void run(vorod::StateHandle state) {
  LastChecked last_checked;
  vorod::LoopGuard guard;
  for (;;) {
    // Made anew in each round, so a cycle that does not complete leaves it empty and the forecast
    // is not given the previous cycle's changes a second time.
    CycleReport report;
    guard.run("project scan", [&] { report = cycle(*state, last_checked, Clock::now()); });
    if (vorod::conflicts::forecast_on()) {
      std::vector<proto::SessionInfo> live;
      for (const vorod::SessionHandle& s : vorod::sessions(*state)) live.push_back(s->info());
      guard.run("conflict forecast",
                [&] { vorod::conflicts::on_poll(live, report.changed_sessions, report.changed_projects); });
    }
    // sleep_for resumes a sleep that a signal cut short.
    std::this_thread::sleep_for(kSleep);
  }
}

}  // namespace poller
