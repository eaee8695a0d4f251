/*
 * Moves an agent's work along in two ways: a new agent takes over the task in the same folder, or
 * the main repository's branch is merged into the agent's worktree. Both paths look up the
 * session, copy its info under its lock, run git with the lock released, and lock again to record
 * the result. A handoff condenses the old session's activity and git's output into one prompt for
 * the new agent. A sync sends the agent a message when the merge leaves conflicts.
 */
#include "cli/daemon/automations/work.h"

#include <algorithm>
#include <sstream>

#include "cli/daemon/projects/poller.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/spin/spin.h"
#include "core/git.h"
#include "core/git_work.h"
#include "core/i18n.h"
#include "core/procs.h"
#include "core/proto/activity.h"
#include "core/proto/create_request.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/runner.h"

namespace automations {
namespace {

using i18n::tr;

// The first `lines` lines of git's output in `folder`; "" when git fails.
std::string git_lines(const std::filesystem::path& folder, const std::vector<std::string>& args, std::size_t lines) {
  runner::Command command;
  command.program = "git";
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  Result<runner::Finished> done = runner::run(command);
  // A failed git gives the same empty text as no changes, and handoff_prompt leaves that section
  // out.
  if (!done || done->code != 0) return "";
  std::istringstream in(text::lossy_utf8(done->out));
  std::string out;
  std::string line;
  // The newline goes before each line but the first, so the result has none at the end: "a", "b",
  // "c" with a limit of 2 gives "a\nb".
  for (std::size_t n = 0; n < lines && std::getline(in, line); ++n) out += (n ? "\n" : "") + line;
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

std::string handoff_prompt(const proto::SessionInfo& info, const std::vector<std::string>& prompts,
                           const std::optional<std::string>& answer, const std::string& status,
                           const std::string& diff, const std::optional<std::string>& note) {
  std::string out = "You will continue work that another agent (" + std::string(proto::label(info.agent.kind)) +
                    ") started in this folder.\n";
  if (prompts.empty()) {
    // With no prompt in the activity, the task is the session's stored prompt, then its name, and
    // an empty text if it has neither.
    std::string task = info.prompt ? *info.prompt : (info.name && !info.name->empty() ? *info.name : "");
    out += "\nTask: " + task + "\n";
  } else {
    out += "\nOriginal task: " + prompts.front() + "\n";
    // The first prompt is already in as the original task; this keeps at most the last five of the
    // rest. Six prompts give from = 1, so all are told; nine give 9 - 5 = 4, so indexes 4 to 8 are
    // told and 1 to 3 are dropped.
    const std::size_t from = std::max<std::size_t>(1, prompts.size() > 6 ? prompts.size() - 5 : 1);
    for (std::size_t i = from; i < prompts.size(); ++i) out += "Next request: " + prompts[i] + "\n";
  }
  if (answer) out += "\nIts last answer:\n" + proto::clip_text(*answer, 1500) + "\n";
  // Blank sections are skipped, so a folder without changes does not produce a heading with
  // nothing under it.
  if (!proto::trim(status).empty()) out += "\nFiles changed so far (git status):\n" + status + "\n";
  if (!proto::trim(diff).empty()) out += "\nChanges summary (git diff --stat):\n" + diff + "\n";
  if (note && !proto::trim(*note).empty()) out += "\nWhat the user wants now: " + std::string(proto::trim(*note)) + "\n";
  out += "\nCheck the current state of the files before changing anything and carry on from here.";
  return out;
}

Result<proto::SessionId> hand_off(const std::shared_ptr<vorod::DaemonState>& daemon, const proto::SessionId& id,
                                  proto::AgentKind to, const std::optional<std::string>& note,
                                  std::optional<proto::SessionId> as) {
  vorod::SessionHandle old = vorod::session(*daemon, id);
  if (!old) return Error(tr("The agent no longer exists"));
  vorod::spin::stop(*daemon, id);
  proto::SessionInfo info;
  std::vector<std::string> prompts;
  std::optional<std::string> answer;
  {
    vorod::Session::Guard core = old->lock();
    // Everything the prompt needs is copied here, so the git commands and the creation of the new
    // session run without the old session's lock.
    info = core->info;
    for (const proto::ActivityEntry& e : core->activity) {
      if (const auto* p = e.kind.get_if<proto::ActivityKind::Prompt>()) prompts.push_back(p->text);
      // Each finished turn with a message replaces the one before, so the last answer wins; a turn
      // without a message keeps the earlier answer.
      if (const auto* done = e.kind.get_if<proto::ActivityKind::TurnDone>(); done && done->message)
        answer = done->message;
    }
  }
  // In this mode git shows a wholly untracked folder as one entry, so a large new folder does not
  // use up the 40 lines.
  const std::string status = git_lines(info.cwd, {"status", "--short", "--untracked-files=normal"}, 40);
  const std::string diff = git_lines(info.cwd, {"diff", "--stat"}, 20);
  proto::CreateRequest request;
  request.agent.kind = to;
  request.cwd = info.cwd;
  request.prompt = handoff_prompt(info, prompts, answer, status, diff, note);
  request.name = info.display_name() + " · " + std::string(proto::label(to));
  request.cols = info.cols;
  request.rows = info.rows;
  request.parent = info.parent;
  Result<vorod::SessionHandle> made = vorod::create_session(daemon, std::move(request), proto::Typist::Voro{}, as);
  if (!made) return std::move(made).error();
  {
    vorod::Session::Guard core = old->lock();
    // Added once the new session exists, so a failed creation leaves no handover note in the old
    // one.
    vorod::push_activity(*core, *daemon,
                         proto::ActivityKind::Note{tr("Handed over to %{label}", {{"label", std::string(proto::label(to))}})});
  }
  return (*made)->id();
}

Result<Synced> sync_worktrees(vorod::DaemonState& daemon, const proto::SessionId& id,
                              const std::optional<proto::Provenance>& origin) {
  vorod::SessionHandle s = vorod::session(daemon, id);
  if (!s) return Error(tr("The agent no longer exists"));
  const proto::SessionInfo info = s->info();
  if (!info.worktree) return Error(tr("This agent works in the main folder, not in its own worktree"));
  const std::string name = info.display_name();
  if (info.status == proto::Status::Starting)
    return Error(tr("%{name} is still starting; update when it is ready", {{"name", name}}));
  // The sync commits and merges in the agent's own folder, so during a turn it would capture
  // half-made edits and change files under the agent.
  if (info.status == proto::Status::Working || info.status == proto::Status::NeedsInput)
    return Error(tr("%{name} is in the middle of a turn; update when it finishes", {{"name", name}}));
  const proto::Worktree& worktree = *info.worktree;
  std::optional<std::string> branch = git::output(worktree.repo, {"symbolic-ref", "--short", "HEAD"});
  // The branch name is what gets merged, so a detached HEAD leaves nothing to name. The trim also
  // removes the newline that git prints.
  if (!branch || proto::trim(*branch).empty()) return Error(tr("The main repository has no branch (detached HEAD)"));
  Synced synced;
  synced.base = std::string(proto::trim(*branch));
  // Worktrees share their repository's branches, so the base name resolves inside the worktree
  // too. With nothing to bring in, the function returns a count of 0 before it commits or merges.
  std::optional<std::uint32_t> count = git::count_commits(worktree.path, "HEAD", synced.base);
  if (!count || *count == 0) return synced;
  synced.commits = *count;
  // The agent's edits are committed first because git refuses a merge that would overwrite
  // uncommitted changes. If the merge then fails, this commit stays on the worktree's branch.
  Result<bool> committed = git::commit_all(worktree.path, "voro: work in progress before bringing in " + synced.base);
  if (!committed) return std::move(committed).error();
  Result<std::vector<std::string>> merged = git::merge_in(worktree.path, synced.base, "voro: bring in " + synced.base);
  if (!merged) return std::move(merged).error();
  // Conflicts are a result, not an error: the files stay in conflict in the worktree, and the
  // agent is asked to resolve them and conclude the merge.
  synced.conflicts = std::move(merged).value();
  // Read before the lock is taken; if there is no summary, the session keeps the one it had.
  std::optional<proto::GitInfo> summary = poller::git_state(info);
  const std::string what = synced.commits == 1 ? tr("1 commit") : tr("%{n} commits", {{"n", std::to_string(synced.commits)}});
  // The count is worded twice: translated for the note in the activity, and in English for the
  // message typed to the agent.
  const std::string english = synced.commits == 1 ? "1 commit" : std::to_string(synced.commits) + " commits";
  {
    vorod::Session::Guard core = s->lock();
    if (summary) core->info.git = summary;
    if (synced.conflicts.empty()) {
      vorod::push_activity(*core, daemon,
                           proto::ActivityKind::Note{tr("Brought %{what} from %{base}", {{"what", what}, {"base", synced.base}})});
    } else {
      const std::string files = joined(synced.conflicts);
      vorod::push_activity(*core, daemon,
                           proto::ActivityKind::Note{tr("Brought %{what} from %{base}, with a conflict in %{files}",
                                                        {{"what", what}, {"base", synced.base}, {"files", files}})});
      const std::string message = proto::typeable(
          "I brought into this worktree what went into branch " + synced.base + " (" + english +
          ", via merge) and there was a conflict in: " + files +
          ". Resolve the conflicts keeping what both versions intend, check that the project still works and finish "
          "the merge with git commit --no-edit.");
      const bool typed = core->send_input(message);
      // Only a sync with an origin registers its message here. The turn count is read under the
      // same lock as the send, so it matches the moment of the attempt.
      if (origin) events::dispatch_pending(id, *origin, message, core->info.turns, typed);
      // A message that could not be typed goes to the front of the queue, ahead of requests
      // already waiting, since those would otherwise meet an unfinished merge.
      if (!typed) core->info.queue.insert(core->info.queue.begin(), message);
    }
    vorod::broadcast_session(daemon, core->info);
  }
  vorod::save_soon(daemon);
  vorod::log(id.short_id() + " updated with " + synced.base + ": " + std::to_string(synced.commits) + " commit(s), " +
             std::to_string(synced.conflicts.size()) + " conflict(s)");
  return synced;
}

}  // namespace automations
