/*
 * Gathers what one turn end gives the learner and sends it as a single job; an unknown session
 * sends nothing.
 */
#include "cli/daemon/checkpoint/review_step.h"

#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/learn/review_queries.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "core/check/trust.h"
#include "core/paths.h"

namespace vorod::checkpoint {

void post_review(DaemonState& state, const proto::SessionId& id, const RepoPaths* repo, std::string_view from,
                 std::string_view to, const std::vector<std::string>& files) {
  SessionHandle s = session(state, id);
  if (!s) return;
  std::optional<std::string> text;
  if (repo) {
    // No path list or a failed diff leaves `text` empty without an error, and the flags below then
    // decide.
    if (std::optional<std::vector<std::string>> paths = learn::review_paths(state, id, files)) {
      if (Result<std::string> diff_text = diff(*repo, from, to, *paths)) text = std::move(*diff_text);
    }
  }
  // A job with a diff goes whatever the flags say here; one without needs both, and
  // memory_reviewer is off by default.
  if (!text && !(settings::flag("memory", true) && settings::flag("memory_reviewer", false))) return;
  const proto::SessionInfo info = s->info();
  std::optional<std::filesystem::path> script = paths::check_script(paths::project_root(info.cwd));
  const bool check_pending = script && ::check::is_trusted(*script);
  learn::send_job(learn::ReviewTurn{std::move(text), id, info.turns, check_pending});
}

}  // namespace vorod::checkpoint
