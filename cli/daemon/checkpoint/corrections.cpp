/*
 * Decides whether a change made after an agent's turn can be learned from, and gathers the two
 * diffs that show it. Sessions and radar entries of the same work tree are consulted first, since
 * either can make the author of the later change uncertain. The watched files that remain limit
 * both diffs, which then go on to the learning step.
 */
#include "cli/daemon/checkpoint/corrections.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "cli/daemon/checkpoint/learn_steps.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"

namespace vorod::checkpoint {
namespace {

namespace fs = std::filesystem;

// Whether `inner` is `outer` or lies inside it, by whole components.
bool inside(const fs::path& inner, const fs::path& outer) {
  fs::path a = inner.lexically_normal(), b = outer.lexically_normal();
  auto ia = a.begin();
  for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
    // A trailing slash gives the outer path an empty last component; stopping there lets "/r"
    // count as inside "/r/".
    if (ib->empty() && std::next(ib) == b.end()) break;  // a trailing "/"
    if (ia == a.end() || *ia != *ib) return false;
  }
  return true;
}

}  // namespace

bool generated_file(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  static constexpr std::string_view kLocks[] = {"package-lock.json", "yarn.lock",  "pnpm-lock.yaml", "Cargo.lock",
                                                "Gemfile.lock",      "poetry.lock", "composer.lock",  "go.sum",
                                                "bun.lockb",         "uv.lock",     "Pipfile.lock",   "flake.lock"};
  for (std::string_view l : kLocks) {
    if (name == l) return true;
  }
  // The first test catches a snapshot folder at the very start of the path, where no slash
  // precedes it.
  return path.starts_with("__snapshots__/") || path.find("/__snapshots__/") != std::string_view::npos;
}

std::optional<CorrectionDiffs> correction_diffs(DaemonState& state, const proto::SessionId& session,
                                                const RepoPaths& repo, const CorrectionWatch& watch,
                                                const std::string& now_commit, const Radar& radar) {
  // The later change may be another agent's.
  for (const SessionHandle& s : sessions(state)) {
    if (s->id() == session) continue;
    proto::SessionInfo info = s->info();
    // One working session anywhere in the tree rejects the whole watch, whichever files it edits.
    if (info.status == proto::Status::Working && inside(info.cwd, repo.top)) return std::nullopt;
  }
  std::set<std::string> others;
  for (const auto& [id, entry] : radar) {
    if (id == session || !same_root(entry.top, repo.top)) continue;
    for (const TouchedFile& t : entry.touched) {
      // A touch at exactly the watch's time counts as later, so a tie excludes the file.
      if (t.at >= watch.at) others.insert(t.path);
    }
  }
  CorrectionDiffs out;
  for (const std::string& f : watch.files) {
    if (!generated_file(f) && !others.contains(f)) out.files.push_back(f);
  }
  if (out.files.empty()) return std::nullopt;
  Result<std::string> agent = diff(repo, watch.before.commit, watch.after.commit, out.files);
  // This diff starts at the commit where the agent's ends, so the two never cover the same step.
  Result<std::string> later = diff(repo, watch.after.commit, now_commit, out.files);
  if (!agent || !later) return std::nullopt;
  out.agent = std::move(*agent);
  out.later = std::move(*later);
  return out;
}

void learn_corrections(DaemonState& state, const proto::SessionId& session, const RepoPaths& repo,
                       const CorrectionWatch& watch, const std::string& now_commit, const Radar& radar) {
  std::optional<CorrectionDiffs> diffs = correction_diffs(state, session, repo, watch, now_commit, radar);
  // No material is a normal outcome, so the watch is passed over silently.
  if (!diffs) return;
  learn_rewrites(session, watch.turns, *diffs);
}

}  // namespace vorod::checkpoint
