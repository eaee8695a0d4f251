/*
 * Brings agents' work from their worktrees into the main folder. pick_winner() and merge_parts()
 * follow the same path: check the sessions, commit in the worktree, merge its branch under the
 * main folder's lock, then announce the result. The checks come before the first commit, so a
 * refusal there leaves everything as it was. The worktree's lock and the main folder's are taken
 * one after the other, never together, so two requests cannot each hold the lock the other waits
 * for. A commit or merge that fails ends the request, and merges made before it stay.
 */
#include "cli/daemon/finish/finish.h"

#include <algorithm>
#include <map>
#include <set>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_ops.h"
#include "cli/words.h"
#include "core/git.h"
#include "core/git_work.h"
#include "core/i18n.h"
#include "core/keyed_locks.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace finish {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Resolves links and dots in the part of the path that exists, so that two spellings of a folder
// compare equal. On an error the path goes on as it was given.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path found = fs::weakly_canonical(path, ec);
  return ec ? path : found;
}

// A record without a project counts as belonging to the folder its session runs in.
fs::path project_of(const proto::SessionInfo& info) {
  return canonical_or_same(info.project.empty() ? info.cwd : info.project);
}

// Copies of the other sessions' records, refused as pick_winner says.
Result<std::vector<proto::SessionInfo>> check_others(vorod::DaemonState& daemon, const proto::SessionInfo& winner,
                                                    const std::vector<proto::SessionId>& others) {
  std::vector<proto::SessionInfo> found;
  std::set<proto::SessionId> seen;
  const fs::path project = project_of(winner);
  for (const proto::SessionId& id : others) {
    if (id == winner.id) {
      return Error(tr("%{name} is the winner; it cannot also be discarded", {{"name", winner.display_name()}}));
    }
    vorod::SessionHandle other = vorod::session(daemon, id);
    // One already gone has nothing left to discard; its removal does nothing.
    proto::SessionInfo info = other ? other->info() : proto::SessionInfo{};
    // The blank record must carry the asked id: the messages, the later removal and the pick's
    // answer all take it from there.
    if (!other) info.id = id;
    // Sessions already gone are checked for repeats too; only the project test below needs a live
    // record.
    if (!seen.insert(id).second) return Error(tr("%{name} is named twice", {{"name", info.display_name()}}));
    if (other && project_of(info) != project) {
      return Error(tr("%{name} works on another project", {{"name", info.display_name()}}));
    }
    found.push_back(std::move(info));
  }
  return found;
}

}  // namespace

// The key is the canonical path, so a folder and a link to it share one mutex.
std::shared_ptr<std::mutex> worktree_lock(const fs::path& folder) {
  static auto* locks = new KeyedLocks<fs::path>();  // used by detached threads until exit
  return locks->of(canonical_or_same(folder));
}

// Judges the record it is given, which is a copy; it does not keep the session from starting a
// turn afterwards.
Status not_working(const proto::SessionInfo& info) {
  if (info.status != proto::Status::Working) return {};
  return Error(tr("%{name} is in the middle of a turn; wait for it to finish", {{"name", info.display_name()}}));
}

std::string task_line(const proto::SessionInfo& info) {
  std::string_view source = info.prompt ? std::string_view(*info.prompt)
                            : info.name ? std::string_view(*info.name)
                                        : std::string_view("task");
  return proto::first_line(source, 72);
}

Result<bool> commit_worktree(const proto::Worktree& worktree, const std::string& line) {
  // Declared before the guard and so destroyed after it: the mutex must outlive the lock on it.
  std::shared_ptr<std::mutex> held = worktree_lock(worktree.path);
  std::lock_guard<std::mutex> lock(*held);
  return git::commit_all(worktree.path, "voro: " + line);
}

// Several sessions make one event, not one each: the first gives the event its shape, and the
// others are added to its agents. The broadcast carries the ids of them all.
void announce_merged(vorod::DaemonState& daemon, const fs::path& project,
                     const std::vector<proto::SessionInfo>& merged) {
  // front() below needs at least one session.
  if (merged.empty()) return;
  automation::Event event = events::session_event(automation::Trigger::WorkMerged, merged.front());
  event.project = project;
  for (std::size_t i = 1; i < merged.size(); ++i) event.agents.push_back(events::notify_session(merged[i]));
  events::enqueue(std::move(event));
  std::vector<proto::SessionId> ids;
  for (const proto::SessionInfo& info : merged) ids.push_back(info.id);
  vorod::broadcast(daemon, proto::ServerMsg::WorkMerged{std::move(ids)}, false);
}

Result<PickAnswer> pick_winner(const vorod::StateHandle& daemon, const proto::SessionId& winner_id,
                               const std::vector<proto::SessionId>& others) {
  vorod::SessionHandle winner = vorod::session(*daemon, winner_id);
  if (!winner) return Error(tr("The winner no longer exists"));
  const proto::SessionInfo info = winner->info();
  // A Status is true when all is well, so !busy means that the winner is in a turn.
  if (Status busy = not_working(info); !busy) return std::move(busy).error();
  Result<std::vector<proto::SessionInfo>> losers = check_others(*daemon, info, others);
  if (!losers) return std::move(losers).error();
  // Without a worktree there is nothing to merge, so there must be someone to discard. The last
  // branch below relies on this when it takes losers->back().
  if (!info.worktree && losers->empty()) return Error(tr("say which agents to discard"));

  PickAnswer answer;
  if (const std::optional<proto::Worktree>& wt = info.worktree) {
    Result<bool> committed = commit_worktree(*wt, task_line(info));
    if (!committed) return std::move(committed).error();
    const std::string message =
        "voro: pick " + wt->branch + " (" + std::string(proto::label(info.agent.kind)) + ")";
    // The lambda bounds the lock to the merge itself, so the main folder is free again while
    // sessions are removed and clients are told.
    Result<std::string> into = [&] {
      std::shared_ptr<std::mutex> held = worktree_lock(wt->repo);
      std::lock_guard<std::mutex> lock(*held);
      return git::merge_branch(wt->repo, wt->branch, message);
    }();
    // The others are removed only past this point: a merge that fails leaves them and their
    // branches in place.
    if (!into) return std::move(into).error();
    vorod::log("winner " + wt->branch + " merged into " + *into + " (new commit: " + (*committed ? "true" : "false") +
               ")");
    answer.merged = Merged{{wt->branch}, *into};
  }
  for (const proto::SessionInfo& loser : *losers) {
    if (loser.worktree) {
      // Read before the removal takes the branch away. With the commit's id in the log, the branch
      // can be made again for as long as git keeps the commit.
      std::optional<std::string> tip = git::output(loser.worktree->path, {"rev-parse", "HEAD"});
      vorod::log("discarding " + loser.worktree->branch + " of " + loser.id.short_id() + " at " +
                 tip.value_or("an unknown commit"));
    }
    Status removed = vorod::remove_session(daemon, loser.id, vorod::RemoveMode::Forced);
    if (!removed) return std::move(removed).error();
  }
  if (answer.merged) {
    announce_merged(*daemon, project_of(info), {info});
  } else {
    answer.last_removed = losers->back().id;
  }
  // Comes last, when the merge and the removals are done.
  events::wake_pipelines();
  return answer;
}

Result<Merged> merge_parts(const vorod::StateHandle& daemon, const std::vector<proto::SessionId>& ids) {
  // Every part is looked at before the first merge, so that an agent in a
  // turn stops the request before anything changed.
  std::vector<proto::SessionInfo> parts;
  for (const proto::SessionId& id : ids) {
    vorod::SessionHandle found = vorod::session(*daemon, id);
    if (!found) continue;
    proto::SessionInfo info = found->info();
    if (!info.worktree) continue;
    if (Status busy = not_working(info); !busy) return std::move(busy).error();
    parts.push_back(std::move(info));
  }
  Merged merged;
  std::vector<proto::SessionInfo> went_in;
  // Each part is committed and merged before the next one starts, so a later part meets the
  // earlier ones' changes, and a conflict between two parts shows at the second.
  for (const proto::SessionInfo& info : parts) {
    const proto::Worktree& wt = *info.worktree;
    Result<std::string> into = [&]() -> Result<std::string> {
      Result<bool> committed = commit_worktree(wt, task_line(info));
      if (!committed) return std::move(committed).error();
      std::shared_ptr<std::mutex> held = worktree_lock(wt.repo);
      std::lock_guard<std::mutex> lock(*held);
      return git::merge_branch(wt.repo, wt.branch, "voro: junta " + wt.branch + " (" + info.display_name() + ")");
    }();
    if (!into) {
      // When the first part fails, its own error says enough. Later the message must also tell
      // what stays merged: with a and b in and c failing, it lists "a, b" and names c's session.
      if (merged.branches.empty()) return std::move(into).error();
      return Error(tr("%{branches} already went in; I stopped at %{name}: %{e}",
                      {{"branches", words::join(merged.branches, ", ")},
                       {"name", info.display_name()},
                       {"e", into.error().text()}}));
    }
    merged.branches.push_back(wt.branch);
    merged.into = *into;
    went_in.push_back(info);
  }
  // Reached without a merge only when no given session was both present and in a worktree, because
  // a failed merge has returned above.
  if (merged.branches.empty()) return Error(tr("No part is in a worktree; there is nothing to merge"));
  vorod::log("agentes mesclados em " + merged.into + ": " + words::join(merged.branches, ", "));
  // went_in has an entry for each merged branch, so after the check above it has a front.
  announce_merged(*daemon, project_of(went_in.front()), went_in);
  return merged;
}

}  // namespace finish
