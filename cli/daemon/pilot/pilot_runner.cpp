/*
 * Takes a queued task from request to delivery. start_task takes a daily slot, builds and
 * validates the pipeline and starts a run; check_task later reads that run, and once decide has a
 * delivery it tells the user, records the outcome and returns it. Both change the project's entry
 * through edit_project and carry the result out in a local, because persist and the notices must
 * wait until its lock is released.
 */
#include "cli/daemon/pilot/pilot_runner.h"

#include "cli/daemon/launch/env.h"
#include "cli/daemon/notices/notices.h"
#include "cli/daemon/pilot/pilot.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pilot/pipeline.h"
#include "core/pilot/runner.h"
#include "core/proto/text.h"

namespace pilot {
namespace {

namespace fs = std::filesystem;
using i18n::translate;

std::string pause_body(const std::string& why) {
  return translate("%{why}. Turn it on again in the Task queue whenever you like.", {{"why", why}});
}

// To the session when it exists, else to the user.
void tell(vorod::DaemonState& daemon, const std::optional<proto::SessionId>& session, proto::NoticeKind kind,
          const std::string& title, const std::string& body) {
  if (session && vorod::session(daemon, *session)) {
    vorod::notify_session(daemon, *session, vorod::SessionNotice{kind, title, body});
  } else {
    vorod::notify_user(daemon, "", title, body, false);
  }
}

// The delivery once the run's verdict and, when every proof happened, the
// simulated merge are in; none while the run goes on.
std::optional<Delivery> decide(Proofs& proofs, const pipeline::Run& run) {
  PilotVerdict verdict = run_verdict(run);
  // The merge is simulated only for a run whose other proofs leave it pending, so a run already
  // held never costs one. A run without a subject goes into merge_verdict as a failed merge.
  if (verdict.kind == PilotVerdict::Kind::MergeCheckPending) {
    MergeOutcome merge = run.subject ? proofs.simulate_merge(*run.subject)
                                     : MergeOutcome::failed(translate("There is no agent with the work"));
    verdict = merge_verdict(verdict, merge);
  }
  switch (verdict.kind) {
    case PilotVerdict::Kind::None:
    case PilotVerdict::Kind::MergeCheckPending: return std::nullopt;
    case PilotVerdict::Kind::Clean: return Delivery{Delivery::Ready{}};
    case PilotVerdict::Kind::Held: return Delivery{Delivery::Held{verdict.reason}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProjectPilot> for_project(const fs::path& folder) {
  std::optional<ProjectPilot> out;
  // edit_project serves as a locked read here: the callback copies the entry, and when there is
  // none it does not run and the result stays empty.
  edit_project(project_key(folder), [&](ProjectPilot& p) { out = p; });
  return out;
}

Result<std::string> start_task(vorod::DaemonState& daemon, Proofs& proofs, const proto::CreateRequest& request) {
  const fs::path key = project_key(request.cwd);
  if (Status slot = proofs.take_daily_slot(key); !slot) {
    const std::string reason = upper_first(slot.error().text());
    bool paused = false;
    edit_project(key, [&](ProjectPilot& p) {
      // The first refusal wins. Later refused starts keep its reason and leave the local flag
      // false, so they bring no second log line, save or notice.
      if (p.paused) return;
      p.paused = reason;
      paused = true;
    });
    if (paused) {
      vorod::log("pilot paused in " + paths::tildify(key) + ": " + reason);
      persist(daemon);
      vorod::notify_user(daemon, "", translate("Pilot paused"), pause_body(reason), false);
    }
    return Error(reason);
  }
  const proto::AgentKind reviewer = reviewer_for(request.agent.kind, env::installed_agents(daemon.login_env));
  const pipeline::PipelineDef def = pipeline(request.agent.kind, model_of(request.agent.args), reviewer);
  if (Status valid = proofs.validate(def); !valid) {
    return Error(translate("Pipeline «%{name}» has an error: %{e}", {{"name", def.name}, {"e", valid.error().text()}}));
  }
  // A missing prompt and one of blanks alone both come out empty here and are refused.
  const std::string task(request.prompt ? proto::trim(*request.prompt) : std::string_view());
  if (task.empty()) return Error(translate("Tell the pipeline its task."));
  return proofs.start_run(key, def, task);
}

// Keeps no record of having reported a task. Once it returns a delivery the caller must stop
// asking about that task, or the user is told again and the outcome is counted twice.
std::optional<std::pair<Delivery, std::optional<proto::SessionId>>> check_task(vorod::DaemonState& daemon,
                                                                                Proofs& proofs,
                                                                                const proto::QueuedTask& task) {
  if (!task.run) return std::nullopt;
  const std::optional<pipeline::Run> run = proofs.get_run(*task.run);
  // Returns before the notices and the count, so a run that vanished is held without touching the
  // project's streak.
  if (!run) return std::make_pair(Delivery{Delivery::Held{translate("The pilot's pipeline no longer exists")}}, std::nullopt);
  const std::optional<proto::SessionId> session = run->subject;
  const std::optional<Delivery> delivery = decide(proofs, *run);
  if (!delivery) return std::nullopt;

  const bool ready = delivery->is<Delivery::Ready>();
  const std::string title = task_title(task.request.prompt);
  if (ready) {
    note_session(daemon, session,
                 translate("Pilot: ready for you to see. It passed the cross review, the check and the merge "
                           "simulation; nothing was merged."));
    tell(daemon, session, proto::NoticeKind::Done, translate("Ready for you to see"),
         translate("«%{title}» passed the proofs. Merge whenever you like.", {{"title", title}}));
  } else {
    // The pointer is not null here, since decide builds Ready or Held and nothing else.
    const std::string& why = delivery->get_if<Delivery::Held>()->why;
    note_session(daemon, session, translate("Pilot: not delivered. %{why}.", {{"why", why}}));
    tell(daemon, session, proto::NoticeKind::Warning, translate("The pilot did not deliver"),
         "«" + title + "»: " + why + ".");
  }
  const fs::path key = project_key(task.request.cwd);
  vorod::log("pilot in " + paths::tildify(key) + ": task " + task.id + (ready ? " ready" : " not delivered"));

  std::optional<std::string> paused_now;
  const bool piloted = edit_project(key, [&](ProjectPilot& p) {
    // The reason is copied out under the lock, and only when record_outcome returns true, so the
    // pause notice goes out after the unlock.
    if (p.record_outcome(ready)) paused_now = p.paused;
  });
  // If the pilot was turned off while the run went on there is no entry to count in and nothing to
  // save, though the user was still told above.
  if (piloted) {
    persist(daemon);
    if (paused_now) tell(daemon, session, proto::NoticeKind::Warning, translate("Pilot paused"), pause_body(*paused_now));
  }
  return std::make_pair(*delivery, session);
}

void note_session(vorod::DaemonState& daemon, const std::optional<proto::SessionId>& session, const std::string& text) {
  if (!session) return;
  vorod::SessionHandle found = vorod::session(daemon, *session);
  if (!found) return;
  vorod::Session::Guard core = found->lock();
  vorod::push_activity(*core, daemon, proto::ActivityKind::Note{text});
}

}  // namespace pilot
