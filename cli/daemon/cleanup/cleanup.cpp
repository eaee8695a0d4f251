/*
 * Lists the git worktrees that belong to sessions or lie under the worktrees folder, and removes
 * the ones asked for. A listing reads the sessions once, gathers repositories from them and from
 * the disk, asks git for each repository's worktrees, and measures the candidates on a few
 * threads. clean_worktrees makes a fresh listing and checks each requested path against it before
 * removing anything. Paths are matched by plain comparison, so both sides must go through
 * canonical first.
 */
#include "cli/daemon/cleanup/cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "cli/daemon/debug/slots.h"
#include "cli/daemon/devices/life.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/worktree.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace cleanup {
namespace {

namespace fs = std::filesystem;

using i18n::translate;

bool alive(proto::Status status) { return status != proto::Status::Exited && status != proto::Status::Lost; }

std::vector<SessionPlace> session_places(vorod::DaemonState& state, std::vector<proto::SessionInfo>& infos) {
  std::vector<SessionPlace> places;
  // `infos` is filled for the caller as well, so the places and the repositories come from the
  // same reading of the sessions.
  for (const vorod::SessionHandle& s : vorod::sessions(state)) infos.push_back(s->info());
  for (const proto::SessionInfo& info : infos) {
    SessionPlace place{cleanup::canonical(info.cwd), std::nullopt, info.id, alive(info.status)};
    if (info.worktree) place.worktree = cleanup::canonical(info.worktree->path);
    places.push_back(std::move(place));
  }
  return places;
}

// The directories inside `folder`, links not followed.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (const fs::directory_entry& entry : it) {
    // is_directory follows links, hence the second test. A folder that is missing or can't be read
    // gives an empty list.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) found.push_back(entry.path());
  }
  return found;
}

std::set<fs::path> repositories(const std::vector<proto::SessionInfo>& infos, const fs::path& worktrees_root) {
  std::set<fs::path> repos;
  for (const proto::SessionInfo& info : infos) {
    repos.insert(cleanup::canonical(info.project));
    if (info.worktree) repos.insert(cleanup::canonical(info.worktree->repo));
  }
  // Worktrees lie two levels down, as root/repository folder/worktree. Looking on disk finds those
  // whose session no longer exists; the set merges repositories reached by several ways.
  for (const fs::path& repo_folder : subfolders(worktrees_root)) {
    for (const fs::path& worktree : subfolders(repo_folder)) {
      repos.insert(cleanup::canonical(git::common_root(worktree)));
    }
  }
  return repos;
}

std::vector<WorktreeCandidate> candidates(const std::set<fs::path>& repos, const fs::path& worktrees_root,
                                          const std::vector<SessionPlace>& places) {
  std::vector<WorktreeCandidate> found;
  std::set<fs::path> seen;
  for (const fs::path& repo : repos) {
    std::optional<std::vector<git::WorktreeListing>> listed = git::worktrees(repo);
    if (!listed || listed->empty()) continue;
    // Git lists the main worktree first. The loop starts at 1, so the main checkout can never be
    // offered for removal.
    const fs::path main = listed->front().path;
    // The branch checked out in the main worktree is what "merged" is measured against. With a
    // detached HEAD there is none, and entry_for then leaves `merged` at its default.
    std::optional<std::string> base = git::output(main, {"symbolic-ref", "--short", "HEAD"});
    for (std::size_t i = 1; i < listed->size(); ++i) {
      const git::WorktreeListing& entry = (*listed)[i];
      fs::path path = cleanup::canonical(entry.path);
      // A worktree made elsewhere by hand, with no session of its own, is left out.
      const bool ours = worktree::inside(path, worktrees_root) ||
                        std::any_of(places.begin(), places.end(),
                                    [&](const SessionPlace& p) { return p.worktree && *p.worktree == path; });
      std::error_code ec;
      // The insert stands last, so a path is marked seen only after passing the other tests. Git
      // may still list a folder that was deleted, and one repository can be listed through two of
      // its paths.
      if (!ours || !fs::is_directory(path, ec) || !seen.insert(path).second) continue;
      found.push_back({main, path, entry.head, entry.branch, base});
    }
  }
  return found;
}

struct Walk {
  std::uint64_t bytes = 0;
  bool capped = false;
  std::uint64_t last_change_ms = 0;
};

// Walks with its own stack instead of recursion, so deep trees don't use up the thread's stack.
// Once a limit is reached the walk stops, and both the size and the last change cover only what
// was visited.
Walk measure(const fs::path& top) {
  Walk walk;
  std::uint64_t count = 0;
  std::vector<fs::path> stack{top};
  while (!stack.empty() && !walk.capped) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (const fs::directory_entry& entry : it) {
      if (folder == top && entry.path().filename() == ".git") continue;
      struct stat st{};
      // lstat describes a link itself, so its target is neither counted nor entered. Entries that
      // vanish during the walk are skipped.
      if (::lstat(entry.path().c_str(), &st) != 0) continue;
      walk.last_change_ms = std::max<std::uint64_t>(walk.last_change_ms,
                                                    static_cast<std::uint64_t>(std::max<time_t>(st.st_mtime, 0)) * 1000);
      if (S_ISDIR(st.st_mode)) stack.push_back(entry.path());
      // st_blocks counts units of 512 bytes and gives the space used on disk, not the file's
      // length: a 1-byte file holding 8 blocks adds 4096.
      walk.bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
      if (walk.bytes > kMaxWalkBytes || ++count >= kMaxWalkEntries) {
        walk.capped = true;
        break;
      }
    }
  }
  return walk;
}

// The pointer leads into `entries` and holds only while that vector is alive and unchanged.
const proto::WorktreeEntry* entry_at(const std::vector<proto::WorktreeEntry>& entries, const fs::path& path) {
  for (const proto::WorktreeEntry& e : entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

}  // namespace

fs::path canonical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  // A path that can't be resolved, such as a deleted folder, is kept as given.
  return ec ? path : resolved;
}

proto::WorktreeEntry entry_for(const WorktreeCandidate& candidate, const std::vector<SessionPlace>& places) {
  proto::WorktreeEntry entry;
  entry.path = candidate.path;
  entry.repo = candidate.repo;
  entry.branch = candidate.branch;

  auto own = std::find_if(places.begin(), places.end(),
                          [&](const SessionPlace& p) { return p.worktree && *p.worktree == candidate.path; });
  const SessionPlace* first_inside = nullptr;
  const SessionPlace* alive_inside = nullptr;
  for (const SessionPlace& p : places) {
    if (!worktree::inside(p.cwd, candidate.path)) continue;
    if (!first_inside) first_inside = &p;
    if (p.alive && !alive_inside) alive_inside = &p;
  }
  // The session the worktree was made for is named first, then a live one working inside, then
  // whichever was found first. Being alive is judged separately: if the owner has exited but
  // another agent runs in a subfolder, the entry names the owner and still has session_alive true,
  // which blocks the removal.
  if (own != places.end()) {
    entry.session = own->id;
  } else if (const SessionPlace* chosen = alive_inside ? alive_inside : first_inside) {
    entry.session = chosen->id;
  }
  entry.session_alive = (own != places.end() && own->alive) || alive_inside != nullptr;

  if (candidate.head && candidate.base) {
    entry.merged =
        git::output(candidate.repo, {"merge-base", "--is-ancestor", *candidate.head, *candidate.base}).has_value();
  }
  Walk walk = measure(candidate.path);
  entry.bytes = walk.bytes;
  entry.bytes_capped = walk.capped;
  entry.last_change_ms = walk.last_change_ms;
  std::optional<std::string> changes = git::output(candidate.path, {"status", "--porcelain", "--untracked-files=normal"});
  // If git status fails, the worktree counts as dirty, so it can't be removed without force.
  entry.dirty = !changes || !changes->empty();
  return entry;
}

std::vector<proto::WorktreeEntry> worktree_entries(vorod::DaemonState& state) {
  std::vector<proto::SessionInfo> infos;
  const std::vector<SessionPlace> places = session_places(state, infos);
  const fs::path root = cleanup::canonical(paths::worktrees_dir());
  const std::vector<WorktreeCandidate> found = candidates(repositories(infos, root), root, places);

  std::vector<proto::WorktreeEntry> entries;
  std::mutex entries_mu;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add gives each index to one thread. The slow git calls and the walk run outside the
    // lock, which covers only the push.
    for (std::size_t i; (i = next.fetch_add(1)) < found.size();) {
      proto::WorktreeEntry entry = entry_for(found[i], places);
      std::lock_guard<std::mutex> lock(entries_mu);
      entries.push_back(std::move(entry));
    }
  };
  {
    // The jthreads join at the end of this block, so `entries` is complete before the sort reads
    // it without the lock.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < std::min(found.size(), kMaxWorkers); ++i) workers.emplace_back(work);
  }
  // The threads finish in no fixed order; sorting groups the entries by repository, the latest
  // change first.
  std::sort(entries.begin(), entries.end(), [](const proto::WorktreeEntry& a, const proto::WorktreeEntry& b) {
    if (a.repo != b.repo) return a.repo < b.repo;
    return a.last_change_ms > b.last_change_ms;
  });
  return entries;
}

CleanResult clean_worktrees(vorod::DaemonState& state, const std::vector<fs::path>& requested, bool force) {
  const std::vector<proto::WorktreeEntry> entries = worktree_entries(state);
  CleanResult result;
  for (const fs::path& asked : requested) {
    const fs::path path = cleanup::canonical(asked);
    const std::string name = paths::tildify(path);
    const proto::WorktreeEntry* entry = entry_at(entries, path);
    if (!entry) {
      result.errors.push_back(translate("%{name} is not a Voro worktree", {{"name", name}}));
      continue;
    }
    // Tested before `force` is looked at: force gives up unsaved changes but never a folder with a
    // live agent.
    if (entry->session_alive) {
      result.errors.push_back(translate("%{name}: an agent is using it", {{"name", name}}));
      continue;
    }
    if (entry->dirty && !force) {
      result.errors.push_back(translate("%{name} has unsaved changes", {{"name", name}}));
      continue;
    }
    // A dirty entry gets this far only with force. Passing `dirty` instead of `force` means a
    // worktree listed as clean is removed the ordinary way even in a forced request.
    Status removed = git::worktree_remove(proto::Worktree{entry->repo, entry->path, "", std::nullopt}, entry->dirty);
    if (!removed) {
      result.errors.push_back(name + ": " + removed.error().text());
      continue;
    }
    if (const auto& gone = vorod::life::points().worktree_removed) gone(entry->path);
    result.bytes += entry->bytes;
    // A program debugged in the folder that went ends with it.
    if (entry->session) debug::end_session(state, *entry->session);
    // The agent it named keeps no phone, though it may come back for another.
    if (entry->session) devices::release(*entry->session, false);
    if (entry->branch && entry->branch->size() > 4 && entry->branch->starts_with("voro/")) {
      // Comes after the removal because git won't delete a branch that a worktree has checked out.
      // `-d` refuses a branch with unmerged commits; it is then reported as kept, not as an error,
      // and the worktree still counts as removed.
      if (!git::output(entry->repo, {"branch", "-d", "--end-of-options", *entry->branch})) {
        result.kept_branches.push_back(*entry->branch);
      }
    }
    ++result.removed;
  }
  return result;
}

}  // namespace cleanup
