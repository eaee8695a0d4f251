/*
 * Checks what the user or a running turn asks for and writes it to the store through update. tell
 * is the user's way in and wakes the loop; say and set_plan first go through own_turn_project, and
 * spawn_session looks up its turn directly. Creating a session additionally holds a lock for the
 * project, from counting the working sessions until the new one is marked as orchestrated.
 */
#include "cli/daemon/orchestrator/requests.h"

#include <map>
#include <memory>
#include <mutex>

#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/orchestrator/turn.h"
#include "cli/daemon/recording/secret_mask.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "core/i18n.h"
#include "core/keyed_locks.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace orchestrator {
namespace {

using i18n::tr;

// The project of the turn that sent a request, or the refusal.
Result<std::filesystem::path> own_turn_project(const caller::Caller& who) {
  if (who.kind != caller::Kind::Orchestrator) return Error(tr("Only the Orchestrator's own turn does this."));
  std::optional<std::filesystem::path> project = turn_project(who.turn);
  if (!project) return Error(tr("This turn of the Orchestrator has already ended."));
  return *project;
}

// Counting a project's working sessions and creating one are one step per
// project, so that two creations of one turn cannot both pass the limit.
std::shared_ptr<std::mutex> spawn_lock(const std::filesystem::path& project) {
  // One mutex per project, so creations in different projects do not wait for each other.
  static auto* locks = new KeyedLocks<std::filesystem::path>();  // used by detached threads until exit
  return locks->of(project);
}

std::size_t working_sessions(vorod::DaemonState& daemon, const std::filesystem::path& project) {
  std::size_t working = 0;
  for (const vorod::SessionHandle& s : vorod::sessions(daemon)) {
    vorod::Session::Guard core = s->lock();
    const proto::SessionInfo& info = core->info;
    // Sessions the user started do not count, nor do orchestrated ones in any status but Starting
    // or Working.
    if (info.orchestrated && paths::same_path(info.project, project) &&
        (info.status == proto::Status::Starting || info.status == proto::Status::Working)) {
      ++working;
    }
  }
  return working;
}

}  // namespace

// spawn_session returns this as its error, so the refusal also tells the agent what to do next.
std::string limit_text(std::size_t working) {
  return std::to_string(working) +
         " of your sessions are already working, the limit set in Settings. Do not start another now: keep the task "
         "in the plan and end this turn; you will be woken when one of them finishes.";
}

Status tell(vorod::DaemonState& daemon, const std::filesystem::path& project, std::string_view text) {
  // Trimming serves the test only; the text is passed on as it came.
  if (proto::trim(text).empty()) return Error(tr("The message is empty."));
  update(&daemon, project, [&](proto::OrchestratorState& state) {
    push_message(state, proto::Speaker::User, text, times::now_ms());
    state.user_waiting = true;
  });
  // Woken after update, so the pass finds user_waiting already set. During a running turn due
  // still refuses, and the flag stays in the state.
  wake();
  return {};
}

Status say(vorod::DaemonState& daemon, const caller::Caller& who, std::string_view text) {
  Result<std::filesystem::path> project = own_turn_project(who);
  if (!project) return std::move(project).error();
  std::shared_ptr<const vorod::SecretMask> mask = vorod::current_mask();
  // Masked before update, because update both saves the message to disk and broadcasts it to
  // clients.
  const std::string masked = vorod::mask_all(mask.get(), proto::trim(text));
  // Tested after masking, so the check applies to the text that would be stored.
  if (proto::trim(masked).empty()) return Error(tr("The reply is empty."));
  update(&daemon, *project, [&](proto::OrchestratorState& state) {
    push_message(state, proto::Speaker::Orchestrator, masked, times::now_ms());
  });
  return {};
}

Status set_plan(vorod::DaemonState& daemon, const caller::Caller& who, const std::vector<proto::PlanStep>& steps) {
  Result<std::filesystem::path> project = own_turn_project(who);
  if (!project) return std::move(project).error();
  std::vector<proto::PlanStep> kept;
  for (const proto::PlanStep& step : steps) {
    // The limit counts kept steps, not received ones: of 45 steps with 3 blank titles, the first
    // 40 titled ones stay and the last 2 are dropped.
    if (kept.size() == kMaxPlanSteps) break;
    if (!proto::trim(step.title).empty()) kept.push_back(step);
  }
  // Replaces the whole plan, so an empty list, or one with only blank titles, clears it.
  update(&daemon, *project, [&](proto::OrchestratorState& state) { state.plan = std::move(kept); });
  return {};
}

Result<vorod::SessionHandle> spawn_session(const vorod::StateHandle& daemon, std::uint64_t turn,
                                           proto::CreateRequest request) {
  std::optional<std::filesystem::path> project = turn_project(turn);
  if (!project) return Error(tr("This turn of the Orchestrator has already ended."));
  std::shared_ptr<std::mutex> project_lock = spawn_lock(*project);
  // Held until the function returns. project_lock is declared before it and so destroyed after it,
  // which keeps the mutex alive through the unlock.
  std::lock_guard<std::mutex> hold(*project_lock);
  const std::size_t working = working_sessions(*daemon, *project);
  // With a limit of 3, two working sessions let a third start, and three refuse a fourth.
  if (working >= settings().max_sessions) return Error(limit_text(working));
  // Started by the system, not by another agent: the limits on agents that
  // agents create do not apply, and it works in the project's own folder.
  request.parent.reset();
  // A different spelling of the project folder stays as sent; any other folder, even one inside
  // the project, is replaced.
  if (!paths::same_path(vorod::expand_tilde(request.cwd), *project)) request.cwd = *project;
  Result<vorod::SessionHandle> created =
      vorod::create_session(daemon, std::move(request), proto::Typist{proto::Typist::Voro{}});
  if (!created) return created;
  proto::SessionInfo info;
  {
    vorod::Session::Guard core = (*created)->lock();
    // Set while the project's lock is still held: working_sessions counts only marked sessions, so
    // the next creation could otherwise miss this one.
    core->info.orchestrated = true;
    // Copied under the session's lock so that the broadcast below runs without it.
    info = core->info;
  }
  vorod::broadcast_session(*daemon, info);
  vorod::save_soon(*daemon);
  return created;
}

}  // namespace orchestrator
