/*
 * Answers the pilot's questions by passing them to the check approvals, the automations' daily
 * slots and the pipelines' own functions. bind_pilot hands the pilot one PipelineProofs object,
 * whose methods mostly delegate. simulate_merge does more: it finds the agent's worktree and the
 * main repository's current branch, and try_merge then runs git and judges its exit code and
 * output together.
 */
#include "cli/daemon/pipelines/pilot_proofs.h"

#include <sstream>

#include "cli/daemon/automations/state.h"
#include "cli/daemon/pilot/proofs.h"
#include "cli/daemon/pipelines/start.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/session/session.h"
#include "core/check/trust.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/checks.h"
#include "core/procs.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "core/times.h"

namespace pipelines {
namespace {

class PipelineProofs : public pilot::Proofs {
 public:
  explicit PipelineProofs(std::weak_ptr<vorod::DaemonState> daemon) : daemon_(std::move(daemon)) {}

  bool check_approved(const std::filesystem::path& key) override {
    // A folder without a check script counts as not approved.
    std::optional<std::filesystem::path> script = paths::check_script(key);
    return script && check::is_trusted(*script);
  }

  Status take_daily_slot(const std::filesystem::path& key) override {
    return automations::take_daily_slot(automations::daemon_state(), key, times::now_ms());
  }

  Status validate(const pipeline::PipelineDef& def) override {
    if (std::optional<std::string> wrong = pipeline::check_edited(def)) return Error(*wrong);
    return {};
  }

  Result<std::string> start_run(const std::filesystem::path& key, const pipeline::PipelineDef& def,
                                const std::string& task) override {
    // With no origin, take_automation_slot takes no slot for this run. create_run checks nothing
    // itself, so the definition must have passed validate before.
    return create_run(key, def, task, std::nullopt, std::nullopt, std::nullopt);
  }

  std::optional<pipeline::Run> get_run(const std::string& id) override { return pipelines::get_run(id); }

  pilot::MergeOutcome simulate_merge(const proto::SessionId& session) override {
    std::shared_ptr<vorod::DaemonState> daemon = daemon_.lock();
    vorod::SessionHandle s = daemon ? vorod::session(*daemon, session) : nullptr;
    if (!s) return pilot::MergeOutcome::failed(i18n::tr("The agent no longer exists"));
    const proto::SessionInfo info = s->info();
    if (!info.worktree) return pilot::MergeOutcome::failed(i18n::tr("This agent works in the main folder, not in its own worktree"));
    // On a detached HEAD symbolic-ref exits with an error. The branch name found here also
    // resolves in the worktree, because linked worktrees share their repository's branches.
    std::optional<std::string> base = git::output(info.worktree->repo, {"symbolic-ref", "--short", "HEAD"});
    if (!base) return pilot::MergeOutcome::failed(i18n::tr("The main repository has no branch (detached HEAD)"));
    // HEAD is resolved in the worktree, so it is the agent's last commit; uncommitted changes take
    // no part.
    return try_merge(info.worktree->path, std::string(proto::trim(*base)), "HEAD");
  }

 private:
  // Weak, so this object does not keep the daemon alive; simulate_merge treats a daemon that is
  // gone like a missing session.
  std::weak_ptr<vorod::DaemonState> daemon_;
};

}  // namespace

pilot::MergeOutcome try_merge(const std::filesystem::path& folder, const std::string& base, const std::string& head) {
  runner::Command command;
  command.program = "git";
  // --name-only and --no-messages limit the output to the tree id and bare file names; the loop
  // below would take anything more for conflicted files.
  command.args = {"-C", folder.string(), "merge-tree", "--write-tree", "--name-only", "--no-messages", base, head};
  Result<runner::Finished> done = runner::run(command);
  if (!done) return pilot::MergeOutcome::failed(done.error().text());
  // The merged tree's id, then the conflicted files, one a line. git also
  // ends with 1 when it could not merge at all; then no tree comes first.
  std::istringstream lines(text::lossy_utf8(done->out));
  std::string line;
  std::getline(lines, line);
  // A 40-digit SHA-1 or a 64-digit SHA-256 id passes; empty output leaves an empty line, which
  // fails on length.
  const bool tree = line.size() >= 40 && line.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (done->code == 0 && tree) return pilot::MergeOutcome::conflicting({});
  // Exit 1 with a tree id, then a.txt and b.txt, gives those two files; exit 128, or exit 0
  // without an id, is a failure.
  if (done->code != 1 || !tree)
    return pilot::MergeOutcome::failed("git merge-tree failed: " + std::string(proto::trim(text::lossy_utf8(done->err))));
  std::vector<std::string> files;
  while (std::getline(lines, line))
    if (!line.empty()) files.push_back(line);
  return pilot::MergeOutcome::conflicting(std::move(files));
}

void bind_pilot(const vorod::StateHandle& daemon) { pilot::bind_proofs(std::make_shared<PipelineProofs>(daemon)); }

}  // namespace pipelines
