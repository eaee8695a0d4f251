// The detail of one predicted conflict: the conflicting files with their
// first hunks, both sides' lines and a little context.
#include <algorithm>

#include "cli/daemon/conflicts/forecast_state.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"

namespace vorod::conflicts {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDetailFiles = 5;
constexpr std::size_t kDetailHunks = 3;

std::optional<ForecastTip> tip_copy(const proto::SessionId& id) {
  ForecastState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  auto it = st.tips.find(id);
  if (it == st.tips.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Result<std::vector<intel::ConflictFile>> detail_of(const fs::path& folder, const fs::path& objects,
                                                   const std::vector<std::string>& alternates, const std::string& left,
                                                   const std::string& right) {
  Result<std::vector<MergeOutcome>> outcomes = merge_tree(folder, objects, alternates, {{left, right}});
  if (!outcomes) return std::move(outcomes).error();
  std::vector<intel::ConflictFile> out;
  if (outcomes->empty() || outcomes->front().clean) return out;
  const MergeOutcome& o = outcomes->front();
  std::vector<ConflictedPath> kept = o.files;
  std::stable_partition(kept.begin(), kept.end(), [](const ConflictedPath& p) { return !is_generated_file(p.path); });
  if (kept.size() > kDetailFiles) kept.resize(kDetailFiles);
  auto both_sides = [](const ConflictedPath& p) { return (p.stages & kStage2) && (p.stages & kStage3); };
  std::vector<BlobRequest> requests;
  for (const ConflictedPath& p : kept) {
    if (!is_generated_file(p.path) && both_sides(p)) requests.push_back({o.tree, p.path});
  }
  Result<Blobs> blobs = read_blobs(folder, objects, alternates, requests);
  if (!blobs) return std::move(blobs).error();
  for (const ConflictedPath& p : kept) {
    intel::ConflictFile file;
    file.path = p.path;
    if (is_generated_file(p.path)) {
      file.kind = intel::ConflictKind::Generated;
    } else if (!both_sides(p)) {
      file.kind = intel::ConflictKind::Deleted;
    } else {
      auto it = blobs->find({o.tree, p.path});
      std::vector<ParsedHunk> hunks;
      if (it != blobs->end() && it->second.kind == BlobText::Kind::Text) hunks = parse_hunks(it->second.text);
      if (hunks.empty()) {
        file.kind = intel::ConflictKind::Binary;
      } else {
        const bool adjacent = (p.stages & kStage1) && std::all_of(hunks.begin(), hunks.end(), [](const ParsedHunk& h) {
                                return h.ancestor.empty();
                              });
        file.kind = adjacent ? intel::ConflictKind::Adjacent : intel::ConflictKind::Lines;
        for (std::size_t i = 0; i < hunks.size() && i < kDetailHunks; ++i) {
          ParsedHunk& h = hunks[i];
          file.hunks.push_back({h.line, std::move(h.before), std::move(h.a), std::move(h.b), std::move(h.after)});
        }
        file.more = hunks.size() > kDetailHunks ? static_cast<std::uint32_t>(hunks.size() - kDetailHunks) : 0;
      }
    }
    out.push_back(std::move(file));
  }
  return out;
}

Result<std::vector<intel::ConflictFile>> detail(DaemonState& daemon, const proto::SessionId& a,
                                                const std::optional<proto::SessionId>& b) {
  SessionHandle s = session(daemon, a);
  if (!s) return Error(i18n::tr("the agent no longer exists"));
  const fs::path project = s->info().project;
  std::optional<ForecastTip> ta = tip_copy(a);
  if (!ta) return Error(i18n::tr("this agent has no restore point yet"));
  std::optional<ForecastTip> tb;
  if (b) {
    tb = tip_copy(*b);
    if (!tb) return Error(i18n::tr("the other agent has no restore point yet"));
  }
  std::string right;
  if (tb) {
    right = tb->commit;
  } else {
    auto base = base_of(project);
    if (!base) return Error(i18n::tr("could not find the base branch"));
    right = base->second;
  }
  std::vector<std::string> alternates{ta->repo_objects, ta->own_objects};
  if (tb) alternates.push_back(tb->own_objects);
  return detail_of(project, objects_dir(project), alternates, ta->commit, right);
}

}  // namespace vorod::conflicts
