/*
 * Turns one action of a fired rule into work: a prompt, a review, a queued task, a pull request, a
 * cleanup and so on. run_action chooses the function by the action's variant and returns either a
 * report, with notes and any sessions started, or an error holding the text to show. Reviews,
 * queued tasks and handoffs first take one of the project's daily slots. Work given to agents
 * carries firing_origin, whose depth grows with each automation that sets off another. Pipelines
 * are reached through the hook in points(), which has to be set before such an action can succeed.
 */
#include "cli/daemon/automations/runner.h"

#include <algorithm>

#include "cli/daemon/automations/started.h"
#include "cli/daemon/automations/state.h"
#include "cli/daemon/automations/work.h"
#include "cli/daemon/cleanup/cleanup.h"
#include "cli/daemon/finish/ship.h"
#include "cli/daemon/notices/notices.h"
#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/tasks/queue.h"
#include "cli/daemon/team/review.h"
#include "core/automation/check.h"
#include "core/automation/describe.h"
#include "core/check/trust.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/texts.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace automations {
namespace {

using automation::Action;

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks ends here; going on would call substr with npos as its start, which
  // throws.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The origin the sessions and texts of this firing carry: one level below
// the deepest origin the event already had.
proto::Provenance firing_origin(const automation::Event& event, const automation::Rule& rule) {
  std::uint8_t deepest = event.origin ? event.origin->depth : 0;
  // An event of depth 1 with an agent of depth 2 gives deepest 2, so this firing gets depth 3.
  // Where neither the event nor an agent has an origin, the depth is 1.
  deepest = automation::deepest_origin(deepest, event.agents);
  const bool any = event.origin || std::any_of(event.agents.begin(), event.agents.end(),
                                               [](const automation::Subject& s) { return s.origin.has_value(); });
  proto::Provenance origin;
  origin.by = proto::ProvenanceKind::Rule{event.project, rule.id};
  origin.depth = static_cast<std::uint8_t>(any ? deepest + 1 : 1);
  return origin;
}

Result<ActionReport> tell(vorod::DaemonState& daemon, const automation::Event& event, const automation::Rule& rule,
                          const Action::Tell& action) {
  if (event.agents.empty()) return Error(i18n::translate("the event has no agent"));
  // Only the first agent of the event is addressed, even if it names several.
  const automation::Subject& agent = event.agents.front();
  vorod::SessionHandle session = vorod::session(daemon, agent.id);
  if (!session) return Error(i18n::translate("the agent no longer exists"));
  const std::string text = proto::typeable(action.text);
  bool typed = false;
  {
    // The guard is held from the check of the kind to the broadcast, so the typed text, the queue
    // and the turn count given to dispatch_pending all describe the same moment of the session.
    // The error return below leaves before anything was typed or noted.
    vorod::Session::Guard core = session->lock();
    const proto::AgentKind kind = core->info.agent.kind;
    // A terminal would run the text as a command.
    if (kind == proto::AgentKind::Shell || kind == proto::AgentKind::Custom) {
      return Error(i18n::translate("“%{name}” is a terminal, not an AI agent", {{"name", agent.name}}));
    }
    // Noted before it is sent, so the text is already attributed to kTypedByVoro when the agent
    // receives it.
    core->note_typed(text, vorod::kTypedByVoro);
    typed = core->send_input(text);
    // Input the session does not take now is queued instead of lost. The same flag then tells
    // dispatch_pending and both notes which of the two happened.
    if (!typed) core->info.queue.push_back(text);
    events::dispatch_pending(agent.id, firing_origin(event, rule), text, core->info.turns, typed);
    const std::string note = typed ? "Automation “%{name}”: sent a request"
                                   : "Automation “%{name}”: left a request in the queue";
    vorod::push_activity(*core, daemon,
                         proto::ActivityKind::Note{i18n::translate(note, {{"name", rule.name}})});
    vorod::broadcast_session(daemon, core->info);
  }
  vorod::save_soon(daemon);
  const std::string note = typed ? "Asked “%{name}”: %{text}" : "Left in the queue of “%{name}”: %{text}";
  return ActionReport{{i18n::translate(note, {{"name", agent.name}, {"text", quote(text)}})}, {}};
}

// A pull request for each agent of the event: opened, or the open one found
// again. A failure alongside an opened one is a note; alone it fails.
Result<ActionReport> open_pr(vorod::DaemonState& daemon, const automation::Event& event, const Action::OpenPr& action) {
  ActionReport report;
  // Holds only the latest failure: if two of three agents fail, the report has the one opened PR
  // and the second error.
  std::optional<Error> failed;
  for (const automation::Subject& agent : event.agents) {
    vorod::SessionHandle session = vorod::session(daemon, agent.id);
    // An agent whose session is gone is passed over without a note, so an event whose agents have
    // all gone gives an empty report, not an error.
    if (!session) continue;
    const proto::SessionInfo info = session->info();
    // A finished queue ships only work whose check passed.
    if (event.when == automation::Trigger::QueueDone && paths::check_script(paths::project_root(info.cwd)) &&
        info.check != proto::CheckState::Passed) {
      report.notes.push_back(
          i18n::translate("Did not open a PR for “%{name}”: the check did not pass", {{"name", agent.name}}));
      continue;
    }
    Result<std::string> url = finish::open_pull_request(daemon, agent.id, action.draft);
    if (!url) {
      failed = std::move(url).error();
      continue;
    }
    report.notes.push_back(
        i18n::translate("Opened the PR for “%{name}”: %{url}", {{"name", agent.name}, {"url", *url}}));
  }
  // The error is returned only when there is no note at all; otherwise it joins the notes, so that
  // what was done for the other agents is still reported.
  if (failed && report.notes.empty()) return std::move(*failed);
  if (failed) report.notes.push_back(i18n::translate("A PR did not open: %{error}", {{"error", failed->text()}}));
  return report;
}

ActionReport tell_orchestrator(vorod::DaemonState& daemon, const automation::Event& event,
                               const automation::Rule& rule, const Action::Orchestrator& action) {
  // This text goes to the Orchestrator, not the user, and is built without translation; only the
  // note in the report is translated.
  const std::string message = "Automation \"" + rule.name + "\" (" + automation::describe_event(event) +
                              "): " + proto::typeable(trimmed(action.text));
  proto::RunOutcome posted = orchestrator::post_event(daemon, event.project, message, false);
  // A queued message counts as delivered too; the outcome changes nothing but the wording of the
  // note.
  const bool waits = posted.is<proto::RunOutcome::Queued>();
  return ActionReport{{i18n::translate(waits ? "Left a note in the Orchestrator's queue" : "Notified the Orchestrator")},
                      {}};
}

// The daemon's state lives until the process ends (the job threads already
// hold it by reference), so the queue and the review may keep this handle
// without owning it.
vorod::StateHandle handle_of(vorod::DaemonState& daemon) { return vorod::StateHandle(vorod::StateHandle(), &daemon); }

// The newest failed check's output in the session's activity, if any.
std::optional<std::string> failed_check_output(vorod::DaemonState& daemon, const proto::SessionId& id) {
  vorod::SessionHandle session = vorod::session(daemon, id);
  if (!session) return std::nullopt;
  const std::vector<proto::ActivityEntry> activity = session->activity();
  // Walks from the newest entry back and skips checks that passed, so a failure is found even if a
  // later check succeeded.
  for (auto it = activity.rbegin(); it != activity.rend(); ++it) {
    const auto* check = it->kind.get_if<proto::ActivityKind::Check>();
    if (check && !check->ok) return check->output;
  }
  return std::nullopt;
}

// What the reviewer is told about why it was asked.
std::optional<std::string> review_reason(vorod::DaemonState& daemon, const automation::Event& event) {
  // Needs an event with at least one agent when the trigger is CheckFailed, because front() is
  // called unguarded; ask_review tests for that before it calls.
  if (event.when != automation::Trigger::CheckFailed) {
    return pipeline::upper_first(automation::describe_event(event)) + ".";
  }
  if (!vorod::session(daemon, event.agents.front().id)) return std::nullopt;
  // A streak of 3 reads "failed 3 times in a row"; a first failure, with a streak below 2, adds
  // nothing.
  const std::string streak = event.streak >= 2 ? " " + std::to_string(event.streak) + " times in a row" : "";
  std::optional<std::string> output = failed_check_output(daemon, event.agents.front().id);
  if (!output) return "the project check (.voro/check) failed" + streak + ".";
  // The reviewer is another agent: the output reaches it without the secrets it may print.
  return "the project check (.voro/check) failed" + streak + ". End of the output:\n```\n" +
         vault::mask_known_secrets(*output) + "\n```";
}

Result<ActionReport> ask_review(vorod::DaemonState& daemon, AutomationState& state, const automation::Event& event,
                                const automation::Rule& rule, const Action::Review& action) {
  if (event.agents.empty()) return Error(i18n::translate("the event has no agent"));
  // Taken before the review starts, so a project without a slot left starts nothing. Nothing in
  // this function gives the slot back if the start then fails.
  VORO_TRY_STATUS(take_daily_slot(state, event.project, times::now_ms()));
  const automation::Subject& agent = event.agents.front();
  // Other means a reviewer of a different kind: work by Claude goes to Codex, and work by Codex or
  // any other kind goes to Claude. A reviewer named outright is used even when it is the same kind
  // as the agent.
  const bool codex = action.by == automation::Reviewer::Codex ||
                     (action.by == automation::Reviewer::Other && agent.kind == proto::AgentKind::Claude);
  const proto::AgentKind by = codex ? proto::AgentKind::Codex : proto::AgentKind::Claude;
  // Kept in a local because review::start gets only a view of it. Without a reason, as when the
  // session is gone, the review is requested with none.
  const std::optional<std::string> reason = review_reason(daemon, event);
  Result<proto::SessionId> reviewer =
      review::start(handle_of(daemon), agent.id, by, reason ? std::optional<std::string_view>(*reason) : std::nullopt);
  if (!reviewer) return std::move(reviewer).error();
  // Possible only now that the session id is known: it ties the reviewer to this rule and origin.
  // The id also goes into the report's started list.
  mark_started(daemon, *reviewer, firing_origin(event, rule), rule);
  const std::string label(proto::label(by));
  note_on_session(daemon, rule, agent.id, i18n::translate("asked %{agent} for a review", {{"agent", label}}));
  return ActionReport{
      {i18n::translate("Asked %{agent} for a review of “%{name}”", {{"agent", label}, {"name", agent.name}})},
      {*reviewer}};
}

Result<ActionReport> queue_task(vorod::DaemonState& daemon, AutomationState& state, const automation::Event& event,
                                const automation::Rule& rule, const Action::Queue& action) {
  // The slot is taken now: the queue takes none when the task starts.
  VORO_TRY_STATUS(take_daily_slot(state, event.project, times::now_ms()));
  // The agent named by the action wins, then the kind of the event's first agent, then the default
  // from the settings. A Shell or Custom agent is a terminal that cannot take a task, so such an
  // event falls back to the default.
  proto::AgentKind kind = settings::default_agent();
  if (action.agent) {
    kind = *action.agent;
  } else if (!event.agents.empty() && event.agents.front().kind != proto::AgentKind::Shell &&
             event.agents.front().kind != proto::AgentKind::Custom) {
    kind = event.agents.front().kind;
  }
  proto::CreateRequest request;
  request.agent.kind = kind;
  request.cwd = event.project;
  // The request is moved into the queue below, so the text is kept apart for the note.
  const std::string text = proto::typeable(action.text);
  request.prompt = text;
  request.cols = 120;
  request.rows = 36;
  tasks::enqueue(handle_of(daemon), std::move(request), firing_origin(event, rule));
  return ActionReport{
      {i18n::translate("Queued for %{agent}: %{text}", {{"agent", proto::label(kind)}, {"text", quote(text)}})}, {}};
}

ActionReport clean_worktrees(vorod::DaemonState& daemon, const automation::Event& event) {
  std::vector<std::filesystem::path> merged;
  for (const proto::WorktreeEntry& entry : cleanup::worktree_entries(daemon)) {
    // All four conditions guard against losing work: the worktree belongs to this project, no live
    // session uses it, its branch is merged and it is not dirty. Dropping one would let the
    // cleanup remove something still needed.
    if (paths::same_path(entry.repo, event.project) && !entry.session_alive && entry.merged && !entry.dirty) {
      merged.push_back(entry.path);
    }
  }
  if (merged.empty()) return ActionReport{{i18n::translate("Cleanup: nothing to clean")}, {}};
  cleanup::CleanResult done = cleanup::clean_worktrees(daemon, merged, false);
  // Open Cleanup views show what is left.
  vorod::broadcast(daemon, proto::ServerMsg::Worktrees{cleanup::worktree_entries(daemon)}, true);
  std::string note = i18n::translate("Cleanup: %{n} worktree(s) removed, %{size}",
                                     {{"n", done.removed}, {"size", proto::format_bytes(done.bytes)}});
  // Errors do not undo the removals already counted, so the note gives both, with only the first
  // error to keep it short.
  if (!done.errors.empty()) note += "; " + done.errors.front();
  return ActionReport{{std::move(note)}, {}};
}

ActionReport notify_action(vorod::DaemonState& daemon, const automation::Event& event, const automation::Rule& rule,
                           const Action::Notify& action) {
  // The action's own text is used as written; without one the event is described, with a capital
  // since it stands as a sentence.
  std::string body = action.text ? *action.text : pipeline::upper_first(automation::describe_event(event));
  vorod::notify_user(daemon, "", i18n::translate("Automation “%{name}”", {{"name", rule.name}}), body, false);
  return ActionReport{{i18n::translate("Notified you")}, {}};
}

Result<ActionReport> hand_over(vorod::DaemonState& daemon, AutomationState& state, const automation::Event& event,
                               const automation::Rule& rule, const Action::Handoff& action) {
  if (event.agents.empty()) return Error(i18n::translate("the event has no agent"));
  VORO_TRY_STATUS(take_daily_slot(state, event.project, times::now_ms()));
  // The note tells the receiving agent which rule handed the work over and after what event, as it
  // did not see either.
  const std::string note = i18n::tr("The automation “%{name}” hands this over after: %{event}",
                                    {{"name", rule.name}, {"event", automation::describe_event(event)}});
  Result<proto::SessionId> made = hand_off(handle_of(daemon), event.agents.front().id, action.to, note);
  if (!made) return std::move(made).error();
  // As with a review, the new session gets its origin and rule once its id exists.
  mark_started(daemon, *made, firing_origin(event, rule), rule);
  return ActionReport{{i18n::tr("Handed over to %{label}", {{"label", std::string(proto::label(action.to))}})},
                      {*made}};
}

Result<ActionReport> run_pipeline(vorod::DaemonState& daemon, const automation::Event& event,
                                  const automation::Rule& rule, const Action::Pipeline& action) {
  const std::string task = action.text ? proto::typeable(*action.text) : pipeline::upper_first(automation::describe_event(event));
  const auto& start_pipeline = points().start_pipeline;
  // An empty std::function tests false, and calling it would throw std::bad_function_call; this
  // turns an unset hook into an ordinary failure of the action.
  if (!start_pipeline) return Error(i18n::tr("not available yet"));
  Result<std::string> run = start_pipeline(daemon, event.project, action.pipeline, task, firing_origin(event, rule));
  if (!run) return std::move(run).error();
  // The run's id appears only in the note, because the started list holds session ids.
  return ActionReport{{i18n::tr("Started pipeline «%{slug}» (%{id})", {{"slug", action.pipeline}, {"id", *run}})}, {}};
}

// Every idle agent with a worktree of its own in the project takes in the
// project's branch; the others are left alone.
Result<ActionReport> sync_all(vorod::DaemonState& daemon, const automation::Event& event,
                              const automation::Rule& rule) {
  const proto::Provenance origin = firing_origin(event, rule);
  // Both sides are reduced to their main repository before comparing, so an event that names a
  // linked worktree still matches the agents of the same repository.
  const std::filesystem::path repo = check::main_repo(event.project);
  ActionReport report;
  std::uint32_t commits = 0;
  std::size_t synced = 0;
  std::vector<std::string> failures;
  for (const vorod::SessionHandle& s : vorod::sessions(daemon)) {
    const proto::SessionInfo info = s->info();
    // Agents that are not idle are skipped because a merge would change files under them while
    // they work.
    if (!info.worktree || info.status != proto::Status::Idle || check::main_repo(info.worktree->repo) != repo) continue;
    Result<Synced> done = sync_worktrees(daemon, info.id, origin);
    if (!done) {
      failures.push_back(info.display_name() + ": " + done.error().text());
      continue;
    }
    ++synced;
    commits += done->commits;
  }
  // Two synced and one failed is a success whose notes give the count and then the failure. None
  // synced and one failed is an error. With no agent that qualifies, the report simply says 0
  // worktrees.
  if (!failures.empty() && synced == 0) return Error(failures.front());
  report.notes.push_back(i18n::tr("Updated %{n} worktree(s) with %{commits} commit(s)",
                                  {{"n", std::to_string(synced)}, {"commits", std::to_string(commits)}}));
  for (std::string& f : failures) report.notes.push_back(std::move(f));
  return report;
}

}  // namespace

Points& points() {
  // Built on the first call, which C++ makes thread-safe. The reference lets the startup code fill
  // in the hook, but no lock protects later writes, so it must be set before firings can read it.
  static Points set;
  return set;
}

std::string failure_label(automation::ActionKind kind) {
  using K = automation::ActionKind;
  // There is no default case, so a compiler that warns about unhandled enumerators will point here
  // when a kind is added. The empty string after the switch covers values outside the enum.
  switch (kind) {
    case K::Tell: return i18n::translate("send the request");
    case K::Review: return i18n::translate("ask for the review");
    case K::Handoff: return i18n::translate("hand over");
    case K::Queue: return i18n::translate("put it in the queue");
    case K::Orchestrator: return i18n::translate("notify the Orchestrator");
    case K::Pipeline: return i18n::translate("run the pipeline");
    case K::SyncWorktrees: return i18n::translate("update the worktrees");
    case K::OpenPr: return i18n::translate("open the PR");
    case K::CleanWorktrees: return i18n::translate("do the cleanup");
    case K::Notify: return i18n::translate("notify you");
  }
  return {};
}

// Trimmed before it is cut, so leading blanks do not use up the 120 characters.
std::string quote(std::string_view text) { return "“" + proto::truncate(trimmed(text), 120) + "”"; }

Result<ActionReport> run_action(vorod::DaemonState& daemon, AutomationState& state, const automation::Event& event,
                                const automation::Rule& rule, const Action& action) {
  // At most one branch matches, as the action holds a single alternative. The functions that
  // return a plain ActionReport cannot fail as a whole, and their value converts to a successful
  // Result.
  if (const auto* a = action.get_if<Action::Tell>()) return tell(daemon, event, rule, *a);
  if (const auto* a = action.get_if<Action::Review>()) return ask_review(daemon, state, event, rule, *a);
  if (const auto* a = action.get_if<Action::Queue>()) return queue_task(daemon, state, event, rule, *a);
  if (const auto* a = action.get_if<Action::Orchestrator>()) return tell_orchestrator(daemon, event, rule, *a);
  if (action.is<Action::CleanWorktrees>()) return clean_worktrees(daemon, event);
  if (const auto* a = action.get_if<Action::OpenPr>()) return open_pr(daemon, event, *a);
  if (const auto* a = action.get_if<Action::Notify>()) return notify_action(daemon, event, rule, *a);
  if (const auto* a = action.get_if<Action::Handoff>()) return hand_over(daemon, state, event, rule, *a);
  if (const auto* a = action.get_if<Action::Pipeline>()) return run_pipeline(daemon, event, rule, *a);
  if (action.is<Action::SyncWorktrees>()) return sync_all(daemon, event, rule);
  // Reached by an action without a branch above, so a new kind needs a line here as well as a
  // label in failure_label.
  return Error(i18n::tr("not available yet"));
}

}  // namespace automations
