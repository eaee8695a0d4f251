// One forecast pass: the project's candidate merges, the simulation of those
// not yet in the memo, and the project's new conflict records.
#include <algorithm>

#include "cli/daemon/conflicts/forecast_state.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace vorod::conflicts {
namespace fs = std::filesystem;

namespace {

// A session's info and its tip as read at the start of the pass; later steps use these copies even
// if the session moves on meanwhile.
struct Item {
  proto::SessionInfo info;
  ForecastTip tip;
};

// A merge to forecast. Two agents have b set and base empty; a merge with the base has b empty,
// the base's name in base and its commit in b_tip.
struct ForecastPair {
  std::string a_tip;
  std::string b_tip;
  std::optional<std::string> base;
  proto::SessionId a;
  std::optional<proto::SessionId> b;
};

using Key = std::pair<std::string, std::string>;

bool live_status(proto::Status s) { return s != proto::Status::Exited && s != proto::Status::Lost; }

fs::path working_path(const proto::SessionInfo& info) { return info.worktree ? info.worktree->path : info.project; }

// Sessions without a worktree or without git data count as not behind, so they get no base pair.
bool behind_base(const proto::SessionInfo& info) { return info.worktree && info.git && info.git->base_behind != 0; }

void log_failure(const fs::path& project, const Error& e) {
  std::string line = "conflitos: " + paths::tildify(project) + " · " + e.message();
  for (std::size_t i = 1; i < e.chain().size(); ++i) line += ": " + e.chain()[i];
  log(line);
}

// Simulates the jobs and stores what came out in the memo. A failed batch is
// rerun job by job; a job that fails on its own is logged and skipped, so one
// bad pair cannot keep the others of its project from being forecast.
void simulate(const fs::path& project, const std::vector<Item>& items, const std::vector<Key>& jobs, Memo& memo) {
  // The stores of all items are offered, not only those of the jobs at hand, since either side of
  // a merge may exist only in its session's own store. Sessions that share a repository add its
  // store once.
  std::vector<std::string> alternates;
  auto add = [&](const std::string& a) {
    if (std::find(alternates.begin(), alternates.end(), a) == alternates.end()) alternates.push_back(a);
  };
  for (const Item& item : items) {
    add(item.tip.repo_objects);
    add(item.tip.own_objects);
  }
  const fs::path objects = objects_dir(project);
  // Stores results only after the merge, the reading of blobs and the sorting have all succeeded.
  // An error returns before the memo is touched, so a failed batch leaves no partial results.
  auto run = [&](const std::vector<Key>& batch) -> Status {
    std::vector<MergePair> pairs;
    for (const Key& k : batch) pairs.push_back({k.first, k.second});
    Result<std::vector<MergeOutcome>> outcomes = merge_tree(project, objects, alternates, pairs);
    if (!outcomes) return std::move(outcomes).error();
    std::vector<BlobRequest> requests;
    for (const MergeOutcome& o : *outcomes) {
      if (o.clean) continue;
      for (const ConflictedPath& p : o.files) {
        // A text is needed only where both sides still have the file. Stages 1, 2 and 3 give 2 + 4
        // + 8 = 14 and pass; stages 1 and 2 give 6, lack bit 8 and are skipped. Generated files
        // are recognised by path alone.
        if (is_generated_file(p.path) || !(p.stages & kStage2) || !(p.stages & kStage3)) continue;
        requests.push_back({o.tree, p.path});
      }
    }
    Result<Blobs> blobs = read_blobs(project, objects, alternates, requests);
    if (!blobs) return std::move(blobs).error();
    std::vector<PairResult> results;
    classify(*outcomes, *blobs, results);
    // Results are matched to jobs by position, which holds because merge_tree and classify both
    // keep the order of their input.
    for (std::size_t i = 0; i < batch.size() && i < results.size(); ++i) memo[batch[i]] = std::move(results[i]);
    return {};
  };
  Status all = run(jobs);
  if (all) return;
  log_failure(project, all.error());
  // A lone job has just failed and been logged; running it again would only repeat that.
  if (jobs.size() < 2) return;
  for (const Key& job : jobs) {
    // A job that fails here gets no memo entry, so the next pass that needs it tries again.
    if (Status one = run({job}); !one) log_failure(project, one.error());
  }
}

// Tells which files the pair was last known to conflict in: from its old record, else from the
// latest matching activity entry of session a. The log covers the case where no record is in
// memory, as after a restart. Neither gives an empty list, meaning no conflict.
std::vector<std::string> previous_files(DaemonState& daemon, const std::vector<intel::Conflict>& old,
                                        const proto::SessionId& a, const std::optional<proto::SessionId>& b) {
  for (const intel::Conflict& c : old) {
    if (c.a == a && c.b == b) return c.real;
  }
  SessionHandle s = session(daemon, a);
  if (!s) return {};
  std::vector<proto::ActivityEntry> log = s->activity();
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (auto* c = it->kind.get_if<proto::ActivityKind::Conflict>(); c && c->with == b) return c->real;
  }
  return {};
}

void push_conflict(DaemonState& daemon, const proto::SessionId& to, const std::optional<proto::SessionId>& with,
                   const std::vector<std::string>& real, const std::vector<std::string>& adjacent) {
  SessionHandle s = session(daemon, to);
  if (!s) return;
  // The session stays locked while the entry is added, since push_activity works on its locked
  // core.
  auto core = s->lock();
  push_activity(*core, daemon, proto::ActivityKind{proto::ActivityKind::Conflict{with, real, adjacent}});
}

bool same_paths(const std::vector<std::string>& x, const std::vector<std::string>& y) { return x == y; }

// Compares every field that clients may show, including since and dismissed, so a dismissal alone
// is enough for a new broadcast. Path lists must match in order too.
bool same_record(const intel::Conflict& x, const intel::Conflict& y) {
  return paths::same_path(x.project, y.project) && x.a == y.a && x.b == y.b && x.base == y.base &&
         same_paths(x.real, y.real) && same_paths(x.adjacent, y.adjacent) && same_paths(x.generated, y.generated) &&
         x.hunks == y.hunks && x.deleted == y.deleted && x.binary == y.binary && x.since == y.since &&
         x.dismissed == y.dismissed;
}

}  // namespace

// Returns the number of distinct merges it had to simulate, failed ones included; 0 means the memo
// answered everything. The forecast lock is taken only for short copies, never while git runs.
std::uint32_t forecast_project(DaemonState& daemon, const fs::path& project, Memo& memo) {
  ForecastState& st = state();
  // 1. Items: the project's live sessions that have a tip, in session-id order.
  std::vector<proto::SessionInfo> infos;
  for (const SessionHandle& s : sessions(daemon)) {
    proto::SessionInfo info = s->info();
    if (paths::same_path(info.project, project) && live_status(info.status)) infos.push_back(std::move(info));
  }
  // The fixed order keeps the records of two passes comparable position by position in step 9.
  std::sort(infos.begin(), infos.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  std::vector<Item> items;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    for (proto::SessionInfo& info : infos) {
      // A session without a recorded tip has no commit to merge and is left out of this pass.
      if (auto it = st.tips.find(info.id); it != st.tips.end()) items.push_back({std::move(info), it->second});
    }
  }
  // 2. The base, only when some agent's branch lacks commits of it.
  std::optional<std::pair<std::string, std::string>> base;
  if (std::any_of(items.begin(), items.end(), [](const Item& i) { return behind_base(i.info); })) {
    base = base_of(project);
  }
  // 3, 4. Agent pairs, then base pairs.
  std::vector<ForecastPair> pairs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      const Item& x = items[i];
      const Item& y = items[j];
      // Sessions working in the same folder, or with the same top folder, share their files, so
      // there is nothing to merge between them. Members of one group are not compared either.
      if (paths::same_path(working_path(x.info), working_path(y.info))) continue;
      if (paths::same_path(x.tip.top, y.tip.top)) continue;
      if (x.info.group && y.info.group && x.info.group->id == y.info.group->id) continue;
      // The lower id always becomes a. Old records, activity entries and signal prefixes are
      // looked up by this order, so a swapped pair would not be found.
      const Item& a = x.info.id < y.info.id ? x : y;
      const Item& b = x.info.id < y.info.id ? y : x;
      pairs.push_back({a.tip.commit, b.tip.commit, std::nullopt, a.info.id, b.info.id});
    }
  }
  if (base) {
    for (const Item& item : items) {
      if (behind_base(item.info)) pairs.push_back({item.tip.commit, base->second, base->first, item.info.id, std::nullopt});
    }
  }
  // 5. Jobs: merges not yet simulated.
  std::vector<Key> jobs;
  for (const ForecastPair& p : pairs) {
    // The memo is keyed by the two commits, not by sessions, so an unchanged pair costs no git run
    // in later passes.
    if (!memo.contains({p.a_tip, p.b_tip})) jobs.push_back({p.a_tip, p.b_tip});
  }
  // Different pairs can hold the same two commits. Sorting brings such jobs together, which unique
  // needs to remove them.
  std::sort(jobs.begin(), jobs.end());
  jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
  // 6. Simulation.
  if (!jobs.empty()) simulate(project, items, jobs, memo);
  // 7. Rebuild the project's records.
  const std::uint64_t now = times::now_ms();
  std::vector<intel::Conflict> old;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    for (const intel::Conflict& c : st.conflicts) {
      if (paths::same_path(c.project, project)) old.push_back(c);
    }
  }
  auto tip_of = [&](const proto::SessionId& id) -> const ForecastTip* {
    for (const Item& i : items) {
      if (i.info.id == id) return &i.tip;
    }
    return nullptr;
  };
  std::vector<intel::Conflict> fresh;
  for (const ForecastPair& p : pairs) {
    auto found = memo.find({p.a_tip, p.b_tip});
    if (found == memo.end()) {
      // No result means the simulation failed. The old record is kept, so a failed git run does
      // not look like a resolved conflict.
      for (const intel::Conflict& c : old) {
        if (c.a == p.a && c.b == p.b) fresh.push_back(c);
      }
      continue;
    }
    const PairResult& r = found->second;
    if (r.clean()) continue;
    // Copied because the filter below depends on the current base, while the memo must keep the
    // unfiltered result for later passes.
    std::vector<PairFile> files = r.files;
    std::vector<std::string> adjacent = r.adjacent;
    std::vector<std::string> generated = r.generated;
    const ForecastTip* ta = tip_of(p.a);
    const ForecastTip* tb = p.b ? tip_of(*p.b) : nullptr;
    // For two agents, only files that both changed against the base are kept. If one changed x and
    // y and the other only y, a conflict in x is dropped. When the base or either list is
    // unavailable, nothing is filtered.
    if (ta && tb) {
      if (auto b = base_of(project)) {
        const fs::path objects = objects_dir(project);
        auto ca = changed_files(project, objects, *ta, b->second);
        auto cb = ca ? changed_files(project, objects, *tb, b->second) : std::nullopt;
        if (ca && cb) {
          auto both = [&](const std::string& path) {
            return std::find(ca->begin(), ca->end(), path) != ca->end() &&
                   std::find(cb->begin(), cb->end(), path) != cb->end();
          };
          std::erase_if(files, [&](const PairFile& f) { return !both(f.path); });
          std::erase_if(adjacent, [&](const std::string& f) { return !both(f); });
          std::erase_if(generated, [&](const std::string& f) { return !both(f); });
          if (files.empty() && adjacent.empty() && generated.empty()) continue;
        }
      }
    }
    intel::Conflict c;
    c.project = project;
    c.a = p.a;
    c.b = p.b;
    c.base = p.base;
    for (const PairFile& f : files) {
      c.real.push_back(f.path);
      if (f.kind == PairFileKind::Lines) c.hunks += f.hunks;
      if (f.kind == PairFileKind::Deleted) ++c.deleted;
      if (f.kind == PairFileKind::Binary) ++c.binary;
    }
    c.adjacent = std::move(adjacent);
    c.generated = std::move(generated);
    c.since = now;
    // The start time survives as long as the same pair conflicts in the same files. A different
    // number of hunks does not reset it; one more file does.
    for (const intel::Conflict& o : old) {
      if (o.a == c.a && o.b == c.b && o.real == c.real) {
        c.since = o.since;
        break;
      }
    }
    c.dismissed = signals::is_active(signal_key(c));
    fresh.push_back(std::move(c));
  }
  // 8. Activity entries and forgotten marks where a pair's files changed.
  using PairKey = std::pair<proto::SessionId, std::optional<proto::SessionId>>;
  std::vector<PairKey> keys;
  for (const intel::Conflict& c : old) keys.push_back({c.a, c.b});
  for (const intel::Conflict& c : fresh) keys.push_back({c.a, c.b});
  // Pairs without an old record are checked too, even when they are clean now, so a conflict known
  // only from the activity log can still be closed.
  for (const ForecastPair& p : pairs) {
    if (std::none_of(old.begin(), old.end(), [&](const intel::Conflict& c) { return c.a == p.a && c.b == p.b; })) {
      keys.push_back({p.a, p.b});
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const auto& [a, b] : keys) {
    const std::vector<std::string> previous = previous_files(daemon, old, a, b);
    std::vector<std::string> real, adjacent;
    for (const intel::Conflict& c : fresh) {
      if (c.a == a && c.b == b) {
        real = c.real;
        adjacent = c.adjacent;
        break;
      }
    }
    // Only the real files count as a change; a new adjacent file alone adds no activity entry.
    if (real == previous) continue;
    if (real.empty()) {
      // Once the conflict is gone, its marks are forgotten, so it is reported again if it returns.
      // For sessions A and B the prefixes are "conflict:A:B:" and "told:conflict:A:B:"; for the
      // base, "base" stands in place of B. The closing colon keeps a longer id from matching.
      const std::string prefix = "conflict:" + a.text() + ":" + (b ? b->text() : std::string("base")) + ":";
      signals::forget_prefixes({prefix, "told:" + prefix});
    }
    push_conflict(daemon, a, b, real, adjacent);
    // Each agent's log names the other one. A base conflict has only one session to write to.
    if (b) push_conflict(daemon, *b, a, real, adjacent);
  }
  // 9. Store, and tell the clients when the project's records changed.
  const bool changed = fresh.size() != old.size() ||
                       !std::equal(fresh.begin(), fresh.end(), old.begin(), same_record);
  std::vector<intel::Conflict> copy;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    // The list is rebuilt from what is stored now, not from the earlier copy, so changes to other
    // projects' records during the simulation are kept.
    std::vector<intel::Conflict> next;
    for (const intel::Conflict& c : st.conflicts) {
      if (!paths::same_path(c.project, project)) next.push_back(c);
    }
    next.insert(next.end(), fresh.begin(), fresh.end());
    st.conflicts = std::move(next);
    // Clients get the records of all projects, not just this one, in a copy that is sent after the
    // lock is released.
    if (changed) copy = st.conflicts;
  }
  if (changed) broadcast_to_kind0(daemon, proto::ServerMsg::Conflicts{std::move(copy)});
  return static_cast<std::uint32_t>(jobs.size());
}

}  // namespace vorod::conflicts
